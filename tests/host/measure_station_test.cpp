// The station during the operator-guided tests: the simulated operator presses
// the rubber head at the prompt (or, when told not to, lets the wait time out),
// and every image the library shows is kept as a BMP file named in the log.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hardware/sim/operator.h"
#include "host/console.h"
#include "host/station_app.h"
#include "tests/support/host_capture.h"
#include "tests/support/sim_module_fixture.h"
#include "tests/support/temp_station.h"

namespace {

// The board library keeps its device records for the life of the process, as
// a host that unloads it only at its end expects: pin it across the station
// programs that load and unload the test library here.
void PinBoardLibrary() {
    static void* pinned = [] {
        const std::string library = FP_TESTAPI_LIBRARY;
        return dlopen((library.substr(0, library.rfind('/')) + "/libOrmelFpSensorApi.so").c_str(),
                      RTLD_NOW | RTLD_NODELETE);
    }();
    ASSERT_NE(pinned, nullptr) << dlerror();
}

std::string RunBtg(TempStation& folder, SimModuleFixture& sim, bool press) {
    PinBoardLibrary();
    // The head stays down far longer than the test takes to read its image.
    SimOperator person(sim.module(), SimOperatorOptions{press, 300, 600000, [](const std::string& t) {
                                                            ConsolePrint(ConsoleColour::Dim, t);
                                                        }});
    StationOptions options;
    options.stationDir = folder.Path();
    options.libraryPath = FP_TESTAPI_LIBRARY;
    options.colours = false;
    options.watchDevices = false;
    options.testWindowHook = [&person](UINT message, WPARAM wParam) {
        person.OnTestMessage(message, wParam);
    };
    testing::internal::CaptureStdout();
    {
        StationApp app(options);
        EXPECT_TRUE(app.Start());
        EXPECT_EQ(app.Run({{"FP_UpdateConfigFilePath", {}, 1},
                           {"FP_ConnectToUSBDevice", {}, 2},
                           {"FP_SensorInitial", {}, 3},
                           {"FP_SensorComBTGTest", {"5"}, 4}}),
                  0);
    }
    return testing::internal::GetCapturedStdout();
}

TEST(StationOperator, PressesAtThePromptAndKeepsTheShownImage) {
    TempStation folder;
    folder.WriteAppConfig(0, "6112");
    folder.WriteTestSettings("6112", "[TestOption]\nSensorW=64\nSensorh=80\n");
    MessageBoxCapture boxes;
    SimModuleFixture sim;
    const std::string out = RunBtg(folder, sim, true);
    EXPECT_NE(out.find("[operator] presses in 300 ms"), std::string::npos) << out;
    EXPECT_NE(out.find("[test window] press detected"), std::string::npos);
    EXPECT_NE(out.find("< FP_SensorComBTGTest = 1"), std::string::npos);
    // "[test window] image shown (argument 5), saved as Z:\...\images\shown_<time>_1.bmp"
    const std::string marker = "image shown (argument 5), saved as ";
    const size_t at = out.find(marker);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string winPath = out.substr(at + marker.size(), out.find('\n', at) - at - marker.size());
    const std::string name = winPath.substr(winPath.rfind('\\') + 1);
    EXPECT_EQ(name.rfind("shown_", 0), 0u) << name;
    EXPECT_EQ(folder.ReadFile("images/" + name).size(), 6198u);  // 64 x 80 grey
}

TEST(StationOperator, WithoutPressTheWaitTimesOut) {
    TempStation folder;
    folder.WriteAppConfig(0, "6112");
    folder.WriteTestSettings("6112", "[TestOption]\nSensorW=64\nSensorh=80\nCountdownTime=1\n");
    MessageBoxCapture boxes;
    SimModuleFixture sim;
    const std::string out = RunBtg(folder, sim, false);
    EXPECT_NE(out.find("[operator] does not press"), std::string::npos) << out;
    EXPECT_NE(out.find("[test window] wait timed out"), std::string::npos);
    EXPECT_NE(out.find("Wait timeout!!"), std::string::npos);
    EXPECT_NE(out.find("< FP_SensorComBTGTest = 0"), std::string::npos);
    EXPECT_FALSE(folder.Exists("images"));
}

}  // namespace
