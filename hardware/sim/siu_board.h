// The simulated measuring board ("Siu board", VID_C251&PID_2203): its firmware
// answers the module command protocol with its version (0x30), the module's
// supply current and voltage as raw readings (0x3D 01 and 02: mA x 200 and
// V x 800, so raw 1000 is 5.0 mA and raw 2640 is 3.3 V) and the levels of the
// signal lines it reads or drives (0x37: it drives EC_STATE, pin 2, and RST,
// pin 3; it reads EC_CONTROL, pin 1, and the PowerKey, pin 5).
//
// Reached through its USB face (usb_functions.h); built by the station with the
// lines and the module it shares them with. A pulse on RST (low, then high)
// restarts the module's controller. The current follows the module: the working
// current while it is awake, after a sleep command the sleep current, reached
// linearly over the module's settle time; 0 without a module.
#pragma once

#include <memory>
#include <string>

#include "hardware/sim/lines.h"
#include "hardware/sim/module.h"
#include "hardware/sim/responder.h"

class FPSIM_API SimSiuBoard : public SimResponder {
  public:
    SimSiuBoard(const SimSiuProfile& profile, std::shared_ptr<SimLines> lines,
                std::shared_ptr<SimModule> module);

    std::string Version() const;
    void SetVersion(const std::string& version);
    // The raw readings the board would answer now.
    std::uint16_t CurrentRaw() const;
    std::uint16_t VoltageRaw() const;

  protected:
    Reply Handle(const SimRequest& request) override;

  private:
    std::string version_;
    std::shared_ptr<SimLines> lines_;
    std::shared_ptr<SimModule> module_;
};
