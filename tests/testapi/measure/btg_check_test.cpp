// The bubble, gradient and thickness test on the simulated station: the
// operator presses the rubber head at the prompt; a good module passes with its
// messages, data block and picture; each image fault fails its own code; the
// waits end on a time-out (B11) or the host's close flag; the PowerKey check
// catches a key that does not follow the head (B20).
#include <gtest/gtest.h>

#include <string>

#include "hardware/sim/btg_image.h"
#include "tests/testapi/measure/measure_station.h"

namespace {

const char* kPassFile = "TestResult/Pass/SensorComBTGTest_XR6112.csv";

TEST(BtgTest, GoodModulePassesAfterThePress) {
    MeasureStation st(MeasureProfile(), {{"TestOption", "SaveTestPic", "1"}});
    EXPECT_EQ(FP_SensorComBTGTest(7), 1);
    // Prompt, press detected, image shown with the export's value.
    const auto& got = st.Received();
    ASSERT_EQ(st.ReceivedIds(), (std::vector<UINT>{kMsgWaitStart, kMsgWaitEnd, kMsgShowImage}));
    EXPECT_EQ(got[0].wParam, 0u);
    EXPECT_EQ(got[1].wParam, 1u);
    EXPECT_EQ(got[2].lParam, 7);
    EXPECT_EQ(st.ShownImage(), SimBtgImage(st.module().BtgDesc()));
    EXPECT_EQ(g_PressState, 0);
    for (const wchar_t* line :
         {L"\nStart bubble impurity detection", L"Please press the rubber head for test", L"Hold on!!",
          L"Thickness Detect : calculated thickness is 560"})
        EXPECT_TRUE(st.Logged(line)) << line;
    EXPECT_EQ(st.ColourOf(L"Bubble: OK, Gradient: OK, Thickness: OK"), static_cast<long>(kColourPass));
    EXPECT_EQ(st.ColourOf(L"FPBTG test OK"), static_cast<long>(kColourPass));
    // The image command carries thicknessdiv 25 and Sensorscore 52, high byte first.
    EXPECT_EQ(st.ModuleRequests(0x82, 0x82).at(0), (std::vector<std::uint8_t>{0x82, 0, 25, 0, 52}));
    EXPECT_EQ(g_ResultValues[4], L"60,60,60,0.00,0.00,560,0");
    // The data block: the report, then the status line in CR CR LF.
    const std::string data = st.folder().ReadFile(kPassFile);
    EXPECT_EQ(data.rfind("SensorSN:01AB005C37129E04\r\nAve Value of Screen is  ", 0), 0u);
    EXPECT_NE(data.find("Gradient Detect : calculated gradient is 0.00\r\n\r\r\nTest Result OK\r\r\n"),
              std::string::npos);
    // The picture, named after the chip's unique id: 64 x 80 grey.
    EXPECT_EQ(st.folder().ReadFile("TestResult/Pass/01AB005C37129E04.bmp").size(), 1078u + 64u * 80u);
}

struct ImageFault {
    const char* name;
    void (*apply)(SimBtgImageDesc&);
    int index;  // of the code in the error table
    const wchar_t* code;
};

class BtgImageFault : public ::testing::TestWithParam<ImageFault> {};

TEST_P(BtgImageFault, FailsWithItsCode) {
    SimModuleProfile p = MeasureProfile();
    GetParam().apply(p.btg);
    MeasureStation st(p);
    EXPECT_EQ(FP_SensorComBTGTest(0), 0);
    EXPECT_EQ(g_ErrorCodes[GetParam().index], GetParam().code);
    for (int index : {8, 9, 10}) {
        if (index != GetParam().index) {
            EXPECT_TRUE(g_ErrorCodes[index].empty()) << index;
        }
    }
    EXPECT_EQ(st.ColourOf(L"FPBTG test NG"), static_cast<long>(kColourFail));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BtgImageFault,
    ::testing::Values(ImageFault{"Bubble",
                                 [](SimBtgImageDesc& s) {
                                     s.spots.push_back({40, 32, 4, 100});
                                 },
                                 8, L"B12"},
                      ImageFault{"Impurities",
                                 [](SimBtgImageDesc& s) {
                                     s.spots.push_back({10, 10, 3, 140});
                                     s.spots.push_back({70, 50, 3, 140});
                                 },
                                 8, L"B12"},
                      ImageFault{"Ramp", [](SimBtgImageDesc& s) { s.rampAmplitude = 40; }, 9, L"B13"},
                      ImageFault{"Thin", [](SimBtgImageDesc& s) { s.white = 90; }, 10, L"B14"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BtgTest, NoPressTimesOutWithB11) {
    MeasureStation st;
    st.press = false;
    EXPECT_EQ(FP_SensorComBTGTest(0), 0);
    EXPECT_EQ(g_ErrorCodes[7], L"B11");
    EXPECT_EQ(g_PressState, 2);
    EXPECT_EQ(st.ColourOf(L"Wait timeout!!"), static_cast<long>(kColourFail));
    EXPECT_EQ(st.ReceivedIds(), (std::vector<UINT>{kMsgWaitStart, kMsgWaitEnd}));
    EXPECT_EQ(st.Received()[1].wParam, 0u);
    EXPECT_TRUE(st.ModuleRequests(0x82, 0x82).empty());
}

TEST(BtgTest, HostCloseEndsTheWaitWithoutACode) {
    MeasureStation st;
    st.closeOnPrompt = true;
    EXPECT_EQ(FP_SensorComBTGTest(0), 0);
    for (const auto& code : g_ErrorCodes) EXPECT_TRUE(code.empty());
    EXPECT_EQ(st.ReceivedIds(), (std::vector<UINT>{kMsgWaitStart}));
    EXPECT_FALSE(st.module().InTestMode());  // the module left its app test mode
}

TEST(BtgTest, FdtModeRefusedTwiceEndsTheTest) {
    MeasureStation st;
    st.module().InjectFault(SimFault::Of(SimFaultKind::Status).On(0x82, 'q').Times(2));
    EXPECT_EQ(FP_SensorComBTGTest(0), 0);
    EXPECT_EQ(st.ColourOf(L"Enter FDT down mode fail."), static_cast<long>(kColourFail));
    EXPECT_TRUE(st.Received().empty());
}

TEST(BtgTest, EmptyWindowFailsEveryVerdict) {
    MeasureStation st(MeasureProfile(), {{"TestOption", "SCREENL", "40"}, {"TestOption", "SCREENR", "40"}});
    EXPECT_EQ(FP_SensorComBTGTest(0), 0);
    EXPECT_TRUE(st.LoggedPart(L"No pixel left to test: image 64 x 80"));
    EXPECT_EQ(g_ErrorCodes[8], L"B12");
    EXPECT_EQ(g_ErrorCodes[9], L"B13");
    EXPECT_EQ(g_ErrorCodes[10], L"B14");
}

TEST(BtgTest, PowerKeyFollowingTheHeadPasses) {
    SimModuleProfile p = MeasureProfile();
    p.behaviour.sensorOnPowerKey = true;
    MeasureStation st(p, {{"ComBTGTest", "PowerKeyTest", "1"}});
    st.holdMs = 4000;  // lifted after the analysis: the release ends the second wait
    EXPECT_EQ(FP_SensorComBTGTest(0), 1);
    EXPECT_TRUE(st.Logged(L"\nRelease the pressed button of PowerKey"));
    EXPECT_TRUE(
        st.Logged(L"Before pressing the key, status: OK; \nPressing the key, status: OK; \n"
                  L"Release the key, status: OK"));
    EXPECT_EQ(st.ColourOf(L"PowerKey pin test OK"), static_cast<long>(kColourPass));
    EXPECT_EQ(g_PressState, 0);
}

TEST(BtgTest, PowerKeyFaultsFailWithB20) {
    struct Case {
        const char* name;
        bool onKey;        // the sensor sits on the key
        bool keyHeldDown;  // the key is down before the press
        std::uint32_t holdMs;
        const wchar_t* check;
    } cases[] = {
        {"key does not follow the head", false, false, 4000, L"PowerKey pin test NG, powerKeyCheck=0x02"},
        {"key down before the press", true, true, 4000, L"PowerKey pin test NG, powerKeyCheck=0x05"},
    };
    for (const Case& c : cases) {
        SimModuleProfile p = MeasureProfile();
        p.behaviour.sensorOnPowerKey = c.onKey;
        MeasureStation st(p, {{"ComBTGTest", "PowerKeyTest", "1"}, {"TestOption", "CountdownTime", "6"}});
        st.holdMs = c.holdMs;  // the head is lifted after the analysis
        if (c.keyHeldDown) st.station().PressPowerKey(true);
        EXPECT_EQ(FP_SensorComBTGTest(0), 0) << c.name;
        EXPECT_EQ(st.ColourOf(c.check), static_cast<long>(kColourFail)) << c.name;
        EXPECT_EQ(g_ErrorCodes[13], L"B20") << c.name;
        EXPECT_TRUE(g_ErrorCodes[8].empty() && g_ErrorCodes[9].empty() && g_ErrorCodes[10].empty()) << c.name;
    }
}

}  // namespace
