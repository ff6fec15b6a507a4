// A simulated test station on the USB bus: the module (behind the sensor test
// board, or on its own driver), the Siu board beside it and, when the profile
// asks for it, the USB bridge — the control API through which tests and the
// station program build the hardware, place a finger, press the power key,
// plug and unplug, inject faults and read what the devices received.
//
//   SimModuleProfile p;                       // a good module, or:
//   SimLoadModuleProfile(L"Z:\\...\\modules\\no_answer.ini", &p, &error);
//   SimStation station(p);                    // devices arrive on the bus
//   station.Module().PlaceFinger();
//   station.Module().InjectFault(SimFault::Of(SimFaultKind::NoAnswer).On(0x80, 0x06));
//   station.UnplugModule();  station.PlugModule();
//   station.Module().Requests();              // every good frame the module got
//
// Re-enumeration: the module leaves the bus when it switches programs or its
// RST line is pulsed and comes back after the profile's arrival delay
// (Reenumerator()). A blank module (profile [Burn] Blank) starts off the bus; a
// firmware written through the USB bridge or the download drive brings it on.
//
// Invariants: the devices are on the bus from construction to destruction (the
// destructor takes them off; a blank module is on it once it holds firmware); an unplug drops the answers in flight; a device
// that leaves because of an injected UnplugAfter fault does so on the thread of
// the read that delivered the last answer, inside that read — bus listeners run
// there too, so a host that reacts to removals must hand the event to its own
// thread (as a real host gets WM_DEVICECHANGE in its message loop). Two stations
// may share the bus when their profiles give different USB instance ids.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hardware/sim/burn_devices.h"
#include "hardware/sim/lines.h"
#include "hardware/sim/module.h"
#include "hardware/sim/module_profile.h"
#include "hardware/sim/reenumeration.h"
#include "hardware/sim/siu_board.h"
#include "hardware/sim/usb_functions.h"
#include "platform/usb_bus.h"

class FPSIM_API SimStation {
  public:
    explicit SimStation(const SimModuleProfile& profile);
    ~SimStation();
    SimStation(const SimStation&) = delete;
    SimStation& operator=(const SimStation&) = delete;

    // Loads a profile file and builds its station; null with a reason in `error`.
    static std::unique_ptr<SimStation> FromFile(const std::wstring& profilePath, std::string* error);

    const SimModuleProfile& Profile() const { return profile_; }
    SimModule& Module() { return *module_; }
    std::shared_ptr<SimModule> ModuleShared() { return module_; }
    SimLines& Lines() { return *lines_; }
    SimSiuBoard* Siu() { return siu_.get(); }                       // null without a Siu board
    SimBoardFunction* SensorBoard() { return sensorBoard_.get(); }  // null on the direct driver
    SimBoardFunction* SiuBoard() { return siuBoard_.get(); }
    SimDirectFunction* DirectDriver() { return direct_.get(); }  // null on the sensor board

    // Bus ids (0 for a part the station does not have).
    PlatUsbDeviceId ModuleDevice() const { return moduleId_; }
    PlatUsbDeviceId SiuDevice() const { return siuId_; }
    PlatUsbDeviceId BridgeDevice() const { return bridgeId_; }
    // The module's record as enumeration shows it (interface path, hardware ids).
    PlatUsbDeviceRecord ModuleRecord() const;

    bool PlugModule();
    bool UnplugModule();
    bool ModulePresent() const;
    bool PlugSiu();
    bool UnplugSiu();
    bool PlugBridge();
    bool UnplugBridge();

    void PressPowerKey(bool pressed);

    // Re-enumeration of the module, the USB bridge's face (null without a
    // bridge) and the download drive (null without one).
    SimReenumerator& Reenumerator() { return *reenumerator_; }
    SimBridgeFunction* Bridge() { return bridgeFunction_.get(); }
    SimDownloadDrive* DownloadDrive() { return drive_.get(); }

  private:
    SimModuleProfile profile_;
    std::shared_ptr<SimLines> lines_;
    std::shared_ptr<SimModule> module_;
    std::shared_ptr<SimSiuBoard> siu_;
    std::shared_ptr<SimBoardFunction> sensorBoard_, siuBoard_;
    std::shared_ptr<SimDirectFunction> direct_;
    PlatUsbDeviceId moduleId_ = 0, siuId_ = 0, bridgeId_ = 0;
    std::shared_ptr<SimBridgeFunction> bridgeFunction_;
    std::shared_ptr<SimDownloadDrive> drive_;
    std::unique_ptr<SimReenumerator> reenumerator_;
};
