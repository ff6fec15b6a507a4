// Test fixture: a simulated station on a clean USB bus with the virtual clock.
//
// Builds the station of a module profile (by default a good 6112 module on the
// sensor test board with the Siu board beside it; or one of the shipped
// profiles of station/modules/ by name), puts the platform clock in its virtual
// mode (SimClock: a 5-second time-out costs no real time) and takes everything
// off the bus again at the end. Header-only: a test executable that uses it links fpsim (and, to talk to
// the boards as the test library does, OrmelFpSensorApi).
//
//   SimModuleFixture sim;                        // good module + Siu board
//   SimModuleFixture sim("stuck_iap");           // a shipped faulty profile
//   sim.module().PlaceFinger();
//   sim.module().InjectFault(SimFault::Of(SimFaultKind::ReadFails).On(0x30));
//   sim.station().UnplugModule();
//   sim.module().Requests();                     // what the module received
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hardware/sim/station.h"
#include "platform/files.h"
#include "platform/usb_bus.h"
#include "tests/support/sim_clock.h"

class SimModuleFixture {
  public:
    explicit SimModuleFixture(const SimModuleProfile& profile = SimModuleProfile()) {
        PlatUsbReset();
        station_ = std::make_unique<SimStation>(profile);
    }
    // A profile of station/modules/ by its name ("good", "no_answer", ...).
    explicit SimModuleFixture(const std::string& profileName) : SimModuleFixture(Profile(profileName)) {}
    ~SimModuleFixture() {
        station_.reset();
        PlatUsbReset();
    }
    SimModuleFixture(const SimModuleFixture&) = delete;
    SimModuleFixture& operator=(const SimModuleFixture&) = delete;

    SimStation& station() { return *station_; }
    SimModule& module() { return station_->Module(); }
    SimClock& clock() { return clock_; }

    // The Windows-form path of a shipped profile.
    static std::wstring ProfilePath(const std::string& name) {
        std::string here = __FILE__;  // <source>/tests/support/sim_module_fixture.h
        const std::string tail = "tests/support/sim_module_fixture.h";
        const std::string root = here.substr(0, here.size() - tail.size());
        return PlatToWindowsPath(root + "station/modules/" + name + ".ini");
    }
    // A shipped profile; a profile that does not load fails the test.
    static SimModuleProfile Profile(const std::string& name) {
        SimModuleProfile p;
        std::string error;
        EXPECT_TRUE(SimLoadModuleProfile(ProfilePath(name), &p, &error)) << error;
        return p;
    }

  private:
    SimClock clock_;
    std::unique_ptr<SimStation> station_;
};
