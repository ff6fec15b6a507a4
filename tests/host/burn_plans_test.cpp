// The demo station's burning and line/signature plans, as a host runs them on
// the simulated hardware: each road of firmware burning (in-application
// upgrade, USB bridge, removable download drive) writes the firmware that the
// module then reports; the device watch reconnects the module each time it
// re-enumerates.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hardware/sim/station.h"
#include "host/plan_steps.h"
#include "host/station_app.h"
#include "platform/files.h"
#include "tests/support/host_capture.h"
#include "tests/support/sim_clock.h"
#include "tests/support/temp_station.h"

namespace {

// Cuts this source's path at its last "/tests/" and puts "/station" and `sub` in place of the
// rest: ".../tests/host/burn_plans_test.cpp" with "/gx" gives ".../station/gx", and an empty `sub`
// gives the station folder itself.
std::string DemoStation(const std::string& sub = "") {
    const std::string source = __FILE__;
    return source.substr(0, source.rfind("/tests/")) + "/station" + sub;
}

struct Road {
    const char* name;
    const char* folder;  // below the demo station
    const char* plan;
    const char* profile;  // in the folder's modules/
    // Each text must occur somewhere in the road's captured output; their order is not checked.
    std::vector<std::string> printed;
};

TEST(StationBurnPlans, EveryRoadBurnsAndTheModuleReportsTheNewVersion) {
    // The static handle with RTLD_NODELETE keeps the board library loaded, with its state, while
    // each road's StationApp comes and goes.
    static void* pinned = [] {
        const std::string library = FP_TESTAPI_LIBRARY;
        return dlopen((library.substr(0, library.rfind('/')) + "/libOrmelFpSensorApi.so").c_str(),
                      RTLD_NOW | RTLD_NODELETE);
    }();
    ASSERT_NE(pinned, nullptr);
    const Road roads[] = {
        {"in-application upgrade",
         "",
         "burn.plan",
         "good",
         {"Download APP succeeded.", "MCU firmware version: XR6112_APP_V1.1.0_20240101",
          "verdict:          Pass"}},
        {"USB bridge",
         "",
         "burn.plan",
         "blank_bridge",
         {"Download IAP and APP succeeded.", "MCU firmware version: XR6112_APP_V1.1.0_20240101",
          "verdict:          Pass"}},
        {"download drive",
         "/gx",
         "main.plan",
         "blank_drive",
         {"Download data complete", "MCU firmware version: XR6112_APP_V2.0.0_20240101",
          "verdict:          Pass"}},
        {"lines and signature",
         "",
         "gpio_signature.plan",
         "good",
         {"< FP_GpioTest = 1", "MCU RST pin test OK", "Signature and verify test OK",
          "verdict:          Pass"}},
    };
    for (const Road& road : roads) {
        // Declared before the hardware and the app, so the clock and the folder outlive both.
        SimClock clock;
        TempStation folder;
        MessageBoxCapture boxes;
        // The road runs on a recursive copy, which brings modules/ along and keeps files written
        // to the station folder out of the source tree.
        std::filesystem::copy(DemoStation(road.folder), folder.Path(),
                              std::filesystem::copy_options::recursive);
        std::string error;
        auto hardware =
            SimStation::FromFile(PlatToWindowsPath(folder.Path("modules/") + road.profile + ".ini"), &error);
        ASSERT_TRUE(hardware) << error;
        std::vector<PlanStep> steps;
        ASSERT_TRUE(ReadPlanFile(folder.Path(road.plan), &steps, &error)) << error;
        StationOptions o;
        o.stationDir = folder.Path();
        o.libraryPath = FP_TESTAPI_LIBRARY;
        o.colours = false;
        testing::internal::CaptureStdout();
        int failed = -1;
        {
            // EXPECT and not ASSERT, since a fatal failure would return with stdout still
            // captured. The inner scope destroys the app before the capture is read, so output
            // from its shutdown is included too.
            StationApp app(o);
            EXPECT_TRUE(app.Start());
            failed = app.Run(steps);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(failed, 0) << road.name << "\n" << out;
        for (const std::string& text : road.printed)
            EXPECT_NE(out.find(text), std::string::npos) << road.name << ": " << text << "\n" << out;
        // Ends this road's simulated station before the next pass builds another from its own
        // profile.
        hardware.reset();
    }
}

}  // namespace
