// The station's main job on a simulated module: the host's verdict from the
// steps it ran, the summary read back from the result file, and reconnection
// by the station's device thread when the module comes back on the bus.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hardware/sim/operator.h"
#include "hardware/sim/station.h"
#include "host/module_run.h"
#include "host/plan_steps.h"
#include "host/station_app.h"
#include "tests/support/host_capture.h"
#include "tests/support/sim_clock.h"
#include "tests/support/temp_station.h"

namespace {

// The demo station's main plan, as the README's main job runs it.
std::vector<PlanStep> MainPlan() {
    const std::string source = __FILE__;
    const std::string plan = source.substr(0, source.rfind("/tests/")) + "/station/main.plan";
    std::vector<PlanStep> steps;
    std::string error;
    EXPECT_TRUE(ReadPlanFile(plan, &steps, &error)) << error;
    return steps;
}

// The board library keeps its device records for the life of the process (a
// host unloads it only when it ends); the station programs of these tests load
// and unload the test library that needs it, so the tests pin it once.
void PinBoardLibrary() {
    static void* pinned = [] {
        const std::string library = FP_TESTAPI_LIBRARY;
        const std::string path = library.substr(0, library.rfind('/')) + "/libOrmelFpSensorApi.so";
        return dlopen(path.c_str(), RTLD_NOW | RTLD_NODELETE);
    }();
    ASSERT_NE(pinned, nullptr) << dlerror();
}

class StationModuleRun : public ::testing::Test {
  protected:
    StationModuleRun() {
        PinBoardLibrary();
        folder_.WriteAppConfig(0, "6112");
    }
    StationOptions Options(bool watch = true) {
        StationOptions o;
        o.stationDir = folder_.Path();
        o.libraryPath = FP_TESTAPI_LIBRARY;
        o.colours = false;
        o.qrCode = "QR-TEST-7";
        o.watchDevices = watch;
        o.testWindowHook = [this](UINT message, WPARAM wParam) {
            if (hook_) hook_(message, wParam);
        };
        return o;
    }
    // Runs the steps on a fresh station program; returns what it printed.
    std::string RunSteps(const std::vector<PlanStep>& steps, int* failed = nullptr) {
        testing::internal::CaptureStdout();
        {
            StationApp app(Options());
            EXPECT_TRUE(app.Start());
            const int n = app.Run(steps);
            if (failed) *failed = n;
        }
        return testing::internal::GetCapturedStdout();
    }
    static bool Printed(const std::string& out, const std::string& text) {
        return out.find(text) != std::string::npos;
    }

    std::function<void(UINT, WPARAM)> hook_;
    SimClock clock_;
    TempStation folder_;
    MessageBoxCapture boxes_;
};

TEST(StationVerdict, InitialisationAndEveryTestMustPass) {
    struct Case {
        std::vector<std::pair<std::string, long>> results;
        int verdict;
    };
    const Case cases[] = {
        {{}, 0},  // nothing initialised
        {{{"FP_SensorInitial", 0}}, 1},
        {{{"FP_SensorInitial", 2}}, 0},
        {{{"FP_SensorInitial", 0}, {"FP_GetFirmwareInfo", 0}}, 0},
        {{{"FP_SensorInitial", 0}, {"FP_SensorCurrentTest", 1}, {"FP_IntTest", 1}}, 1},
        {{{"FP_SensorInitial", 0}, {"FP_SensorCurrentTest", 0}}, 0},
        // Connection, ports and the result call do not decide the verdict.
        {{{"FP_ConnectToUSBDevice", 0}, {"FP_SensorInitial", 0}, {"FP_GetPort_Data", 3}}, 1},
    };
    for (const Case& c : cases) {
        ModuleRun run;
        for (const auto& [name, result] : c.results) run.RecordResult(name, result);
        EXPECT_EQ(run.Verdict(), c.verdict) << testing::PrintToString(c.results);
    }
}

// The demo station's module: a 6112 of 80 x 128 pixels showing a synthetic
// finger, with the size in the test settings.
SimModuleProfile DemoModule(TempStation& folder) {
    SimModuleProfile p;
    p.identity.width = 80;
    p.identity.height = 128;
    p.image.finger = 12;
    p.image.impression = 3;
    folder.WriteTestSettings("6112", "[TestOption]\nSensorW=80\nSensorh=128\n");
    return p;
}

TEST_F(StationModuleRun, MainJobRunsAModuleFromConnectionToResultFile) {
    SimStation hardware{DemoModule(folder_)};
    // The operator presses the finger at the image-quality test's prompt.
    SimOperator person(hardware.Module(), SimOperatorOptions{});
    hook_ = [&person](UINT message, WPARAM wParam) { person.OnTestMessage(message, wParam); };
    int failed = -1;
    const std::string out = RunSteps(MainPlan(), &failed);
    EXPECT_TRUE(Printed(out, "< FP_ImgQualityTest = 1")) << out;
    EXPECT_TRUE(Printed(out, "[test window] image shown")) << "the rated image";
    EXPECT_EQ(folder_.EntryCount("images"), 1u);
    EXPECT_EQ(failed, 0) << out;
    const std::string file = folder_.ReadFile("TestResult/TestResult_XR6112.csv");
    EXPECT_NE(file.find("\t01AB005C37129E04,\tQR-TEST-7,Pass,,"), std::string::npos) << file;
    EXPECT_TRUE(Printed(out, "module id:        01AB005C37129E04")) << out;
    EXPECT_TRUE(Printed(out, "library version:  V2.0.13_Mar 10 2023"));
    EXPECT_TRUE(Printed(out, "mcu firmware:     XR6112_APP_V1.0.6_20230301"));
    EXPECT_TRUE(Printed(out, "sensor firmware:  XR6112_SEN_V2.1.0"));
    EXPECT_TRUE(Printed(out, "verdict:          Pass"));
    EXPECT_TRUE(Printed(out, "\\TestResult\\TestResult_XR6112.csv (row saved as Pass)"));
}

TEST_F(StationModuleRun, FailingModuleIsRatedFailByTheHost) {
    SimModuleProfile profile;
    profile.behaviour.startInIap = true;
    profile.faults.push_back(SimFault::Of(SimFaultKind::StuckInIap));
    SimStation hardware(profile);
    const std::string out = RunSteps(MainPlan());
    EXPECT_TRUE(Printed(out, "< FP_SensorInitial = 2"));
    EXPECT_TRUE(Printed(out, "verdict:          Fail (failed: FP_SensorInitial FP_ImgQualityTest)")) << out;
    EXPECT_TRUE(Printed(out, "[test window] failed items: "));
    EXPECT_NE(folder_.ReadFile("TestResult/TestResult_XR6112.csv").find("\t,\tQR-TEST-7,Fail,,"),
              std::string::npos);
}

// The module leaves the bus and comes back: the station's device thread
// disconnects and connects again, so the next module run finds it.
TEST_F(StationModuleRun, DeviceThreadReconnectsOnArrival) {
    for (bool watch : {true, false}) {
        SimStation hardware{SimModuleProfile()};
        testing::internal::CaptureStdout();
        {
            StationApp app(Options(watch));
            ASSERT_TRUE(app.Start());
            app.Run({{"FP_UpdateConfigFilePath", {}, 0}, {"FP_ConnectToUSBDevice", {}, 0}});
            hardware.UnplugModule();
            hardware.PlugModule();
            if (watch) {
                ASSERT_NE(app.Watch(), nullptr);
                EXPECT_TRUE(app.Watch()->WaitHandled(2, 3600000));
            } else {
                EXPECT_EQ(app.Watch(), nullptr);
            }
            app.Run({{"FP_SensorInitial", {}, 0}});
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(Printed(out, "< FP_SensorInitial = 0"), watch) << out;
        EXPECT_EQ(Printed(out, "Device disconnect USB"), watch);
    }
}

}  // namespace
