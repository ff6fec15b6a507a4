// The station program: plan files, command-line steps, and a run of the demo
// station's main plan against the built test library.
#include <gtest/gtest.h>

#include "host/plan_steps.h"
#include "host/station_app.h"
#include "platform/usb_bus.h"
#include "platform/window.h"
#include "tests/support/host_capture.h"
#include "tests/support/sim_clock.h"
#include "tests/support/temp_station.h"

namespace {

TEST(StationPlan, FileAndCommandLineForms) {
    TempStation station;
    station.WriteFile("p.plan",
                      "# comment\n\nFP_UpdateConfigFilePath\n  FP_GetQRCode  QR-1 # scanned\nsleep 5\n");
    std::vector<PlanStep> steps;
    std::string error;
    ASSERT_TRUE(ReadPlanFile(station.Path("p.plan"), &steps, &error));
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].name, "FP_UpdateConfigFilePath");
    EXPECT_EQ(steps[1].name, "FP_GetQRCode");
    EXPECT_EQ(steps[1].args, std::vector<std::string>{"QR-1"});
    EXPECT_EQ(steps[1].line, 4);
    EXPECT_FALSE(ReadPlanFile(station.Path("none.plan"), &steps, &error));
    EXPECT_NE(error.find("none.plan"), std::string::npos);

    PlanStep s = ParseCommandLineStep("FP_SetPort_Data:1,0x20");
    EXPECT_EQ(s.name, "FP_SetPort_Data");
    EXPECT_EQ(s.args, (std::vector<std::string>{"1", "0x20"}));
    EXPECT_TRUE(ParseCommandLineStep("FP_IntTest").args.empty());
}

TEST(StationPlan, EveryExportOfTheLibraryHasAStep) {
    // The list of built exports names what the station must be able to call.
    for (const char* name :
         {"FP_UpdateConfigFilePath", "FP_SetLogger", "FP_DeleteLogger", "FP_SetWindowsHandle"})
        EXPECT_NE(FindPlanExport(name), nullptr) << name;
    EXPECT_EQ(FindPlanExport("FP_NoSuchExport"), nullptr);
}

TEST(StationRun, MainPlanRunsAndMissingStepsAreCounted) {
    TempStation station;
    station.WriteAppConfig(0, "6112");
    MessageBoxCapture boxes;
    StationOptions options;
    options.stationDir = station.Path();
    options.libraryPath = FP_TESTAPI_LIBRARY;
    options.colours = false;
    testing::internal::CaptureStdout();
    int failed;
    {
        StationApp app(options);
        ASSERT_TRUE(app.Start());
        failed = app.Run({{"FP_UpdateConfigFilePath", {}, 1}, {"FP_NoSuchExport", {}, 2}, {"pump", {}, 3}});
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(failed, 1);
    EXPECT_NE(out.find("> FP_UpdateConfigFilePath()"), std::string::npos);
    EXPECT_NE(out.find("unknown step FP_NoSuchExport (plan line 2)"), std::string::npos);
    EXPECT_TRUE(boxes.boxes().empty());
}

// A plan step that sets the logger gives the library the station's own log
// window again (a step called without its window argument would leave the
// library posting to whatever the register held).
TEST(StationRun, SetLoggerStepPassesTheStationsLogWindow) {
    TempStation station;
    station.WriteAppConfig(0, "6112");
    MessageBoxCapture boxes;
    SimClock clock;
    PlatUsbReset();
    StationOptions options;
    options.stationDir = station.Path();
    options.libraryPath = FP_TESTAPI_LIBRARY;
    options.colours = false;
    testing::internal::CaptureStdout();
    int failed;
    {
        StationApp app(options);
        ASSERT_TRUE(app.Start());
        failed = app.Run({{"FP_DeleteLogger", {}, 1},
                          {"FP_SetLogger", {}, 2},
                          {"FP_ConnectToUSBDevice", {}, 3},
                          {"pump", {}, 4}});
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(failed, 0);
    EXPECT_NE(out.find("No device detected"), std::string::npos) << out;
}

}  // namespace
