// The station on the module-direct tool: the shipped folder station/direct
// (AppConfig.ini with ToolType=1, its MachineSetting file and main plan) runs
// the older tests on a simulated module on its own driver; the simulated
// operator places the finger at the SNR and image-quality prompts, and the
// verdict names the test
// that the module's fault fails.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "hardware/sim/operator.h"
#include "host/console.h"
#include "host/station_app.h"
#include "tests/support/host_capture.h"
#include "tests/support/sim_module_fixture.h"
#include "tests/support/temp_station.h"

namespace {

std::string Shipped(const std::string& relative) {
    const std::string here = __FILE__;  // <source>/tests/host/direct_station_test.cpp
    return here.substr(0, here.size() - std::string("tests/host/direct_station_test.cpp").size()) +
           "station/direct/" + relative;
}

TEST(DirectStation, RunsTheOlderTestsOnTheModuleDirectTool) {
    struct Case {
        const char* module;
        const char* failedStep;  // null: the module passes
    };
    for (const Case c :
         {Case{"good", nullptr}, Case{"low_snr", "FP_SNRTest"}, Case{"reset_ignored", "FP_ResetTest"}}) {
        SCOPED_TRACE(c.module);
        TempStation folder;
        for (const char* file : {"AppConfig.ini", "MachineSetting/TestSet6112.ini"}) {
            std::ifstream in(Shipped(file), std::ios::binary);
            folder.WriteFile(
                file, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        }
        std::vector<PlanStep> steps;
        std::string error;
        ASSERT_TRUE(ReadPlanFile(Shipped("main.plan"), &steps, &error)) << error;
        SimModuleProfile profile;
        ASSERT_TRUE(SimLoadModuleProfile(
            PlatToWindowsPath(Shipped(std::string("modules/") + c.module + ".ini")), &profile, &error))
            << error;
        MessageBoxCapture boxes;
        SimModuleFixture sim(profile);
        SimOperator person(sim.module(), SimOperatorOptions{true, 300, 60000, [](const std::string& t) {
                                                                ConsolePrint(ConsoleColour::Dim, t);
                                                            }});

        // The board library keeps its records for the life of the process.
        const std::string library = FP_TESTAPI_LIBRARY;
        static void* pinned =
            dlopen((library.substr(0, library.rfind('/')) + "/libOrmelFpSensorApi.so").c_str(),
                   RTLD_NOW | RTLD_NODELETE);
        ASSERT_NE(pinned, nullptr);
        StationOptions options;
        options.stationDir = folder.Path();
        options.libraryPath = FP_TESTAPI_LIBRARY;
        options.colours = false;
        options.watchDevices = false;
        options.testWindowHook = [&person](UINT message, WPARAM wParam) {
            person.OnTestMessage(message, wParam);
        };
        testing::internal::CaptureStdout();
        std::vector<std::string> failed;
        {
            StationApp app(options);
            ASSERT_TRUE(app.Start());
            EXPECT_EQ(app.Run(steps), 0);
            failed = app.Record().FailedSteps();
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("< FP_SensorInitial = 0"), std::string::npos) << out;
        EXPECT_NE(out.find("SensorW: 80, SensorH: 128"), std::string::npos);
        EXPECT_NE(out.find("[operator] presses in 300 ms"), std::string::npos);
        EXPECT_NE(out.find("< FP_ImgQualityTest = 1"), std::string::npos) << out;
        EXPECT_NE(out.find("[test window] image shown"), std::string::npos);
        EXPECT_EQ(failed, c.failedStep ? std::vector<std::string>{c.failedStep} : std::vector<std::string>{});
        EXPECT_FALSE(folder.Exists("TestResult"));  // no result file on this tool
        EXPECT_NE(folder.ReadFile("testresult.txt").find(c.failedStep ? "result=Fail" : "result=Pass"),
                  std::string::npos);
    }
}

}  // namespace
