// The GPIO test on the simulated station: PowerKey press and release with the
// operator's prompts, the EC lines in both directions (good, stuck, crossed,
// a pin command that fails), and the RST pulse that re-enumerates the module,
// reconnected by the host's device watch.
#include <gtest/gtest.h>

#include "testapi/board/module_protocol.h"
#include "tests/testapi/burn/burn_station.h"

namespace {

std::vector<BurnSetting> Items(const char* key, const std::vector<BurnSetting>& more = {}) {
    std::vector<BurnSetting> s = {{"GpioTest", key, "1"}};
    s.insert(s.end(), more.begin(), more.end());
    return s;
}

TEST(GpioTest, NoItemOnlyReentersTheAppTestMode) {
    BurnStation st;
    EXPECT_EQ(FP_GpioTest(0), 1);
    EXPECT_EQ(st.Requests(0x82, 'u'), (std::vector<std::vector<std::uint8_t>>{{'u', 1}}));
    EXPECT_TRUE(st.Requests(0x37).empty());
}

TEST(GpioTest, PowerKeyPressAndRelease) {
    BurnStation st(BurnProfile(), Items("PowerKeyTest"));
    EXPECT_EQ(FP_GpioTest(0), 1);
    using P = std::pair<UINT, WPARAM>;
    EXPECT_EQ(st.Prompts(),
              (std::vector<P>{{kMsgWaitStart, 0}, {kMsgWaitEnd, 1}, {kMsgWaitStart, 1}, {kMsgWaitEnd, 2}}));
    EXPECT_EQ(st.ColourOf(L"PowerKey test OK"), static_cast<long>(kColourPass));
    EXPECT_EQ(g_PressState, 0);
    EXPECT_TRUE(g_ErrorCodes[13].empty());
}

TEST(GpioTest, PowerKeyFailures) {
    {  // held down before the test: no prompt at all
        SimModuleProfile p = BurnProfile();
        p.lines.stuckPowerKey = true;
        BurnStation st(p, Items("PowerKeyTest"));
        EXPECT_EQ(FP_GpioTest(0), 0);
        EXPECT_TRUE(st.Logged(L"Before press, the PowerKey level is low"));
        EXPECT_TRUE(st.Prompts().empty());
        EXPECT_EQ(g_ErrorCodes[13], L"B20");
    }
    {  // never pressed: the countdown runs out
        BurnStation st(BurnProfile(), Items("PowerKeyTest", {{"TestOption", "CountdownTime", "2"}}));
        st.pressKey = false;
        const DWORD start = GetTickCount();
        EXPECT_EQ(FP_GpioTest(0), 0);
        EXPECT_GE(GetTickCount() - start, 3000u);  // more than 2 whole seconds
        EXPECT_EQ(st.ColourOf(L"Wait timeout!!"), static_cast<long>(kColourFail));
        EXPECT_EQ(g_ErrorCodes[7], L"B11");
        EXPECT_EQ(g_ErrorCodes[13], L"B20");
        EXPECT_EQ(g_PressState, 2);
        EXPECT_EQ(st.Prompts().back(), (std::pair<UINT, WPARAM>{kMsgWaitEnd, 0}));
    }
    {  // the host closes the form: no time-out code, the module leaves its test mode
        BurnStation st(BurnProfile(), Items("PowerKeyTest"));
        st.pressKey = false;
        g_ForceClose = 1;
        EXPECT_EQ(FP_GpioTest(0), 0);
        g_ForceClose = 0;
        EXPECT_TRUE(g_ErrorCodes[7].empty());
        EXPECT_EQ(g_ErrorCodes[13], L"B20");
        EXPECT_FALSE(st.module().InTestMode());
    }
}

TEST(GpioTest, EcLines) {
    struct Case {
        const char* name;
        SimLineFaults lines;
        std::vector<BurnSetting> items;
        int result;
        const wchar_t* message;
        std::vector<int> codes;  // indexes of g_ErrorCodes that must be set
    };
    const std::vector<BurnSetting> both = {{"GpioTest", "EcStatePinTest", "1"},
                                           {"GpioTest", "EcControlPinTest", "1"}};
    SimLineFaults stuckControl, stuckState, crossed;
    stuckControl.stuckEcControl = 1;
    stuckState.stuckEcState = 0;
    crossed.crossedEc = true;
    const Case cases[] = {
        {"good lines", {}, both, 1, L"Both EC_STATE and EC_CONTROL pin test OK!!", {}},
        {"only EC_CONTROL", {}, Items("EcControlPinTest"), 1, L"EC_CONTROL pin test OK!!", {}},
        {"EC_CONTROL stuck high", stuckControl, both, 0, L"EC_CONTROL pin test failed!!", {16}},
        {"EC_STATE stuck low", stuckState, Items("EcStatePinTest"), 0, L"EC_STATE pin test failed!!", {15}},
        {"lines crossed", crossed, both, 0, L"Both EC_STATE and EC_CONTROL pin test failed!!", {15, 16}},
    };
    for (const Case& c : cases) {
        SimModuleProfile p = BurnProfile();
        p.lines = c.lines;
        BurnStation st(p, c.items);
        EXPECT_EQ(FP_GpioTest(0), c.result) << c.name;
        EXPECT_TRUE(st.Logged(c.message)) << c.name;
        for (int i : c.codes) EXPECT_FALSE(g_ErrorCodes[i].empty()) << c.name << " code " << i;
        if (c.codes.empty()) {
            EXPECT_TRUE(g_ErrorCodes[15].empty() && g_ErrorCodes[16].empty()) << c.name;
        }
        EXPECT_EQ(GetTransportDevice(), &g_DeviceConnected) << c.name;
    }
}

TEST(GpioTest, FailedPinCommandIsACommunicationFault) {
    BurnStation st(BurnProfile(), Items("EcControlPinTest"));
    st.station().Siu()->InjectFault(SimFault::Of(SimFaultKind::NoAnswer).On(0x37));
    EXPECT_EQ(FP_GpioTest(0), 0);
    EXPECT_TRUE(st.Logged(L"USB communication abnormality!!"));
    EXPECT_EQ(g_ErrorCodes[0], L"B00");
    EXPECT_EQ(GetTransportDevice(), &g_DeviceConnected);
}

TEST(GpioTest, RstPulseRestartsTheModuleWhichIsConnectedAgain) {
    BurnStation st(BurnProfile(), Items("McuResetPinTest"));
    const std::uintptr_t before = g_DeviceConnected;
    EXPECT_EQ(FP_GpioTest(0), 1);
    EXPECT_EQ(st.ColourOf(L"MCU RST pin test OK"), static_cast<long>(kColourPass));
    EXPECT_FALSE(st.Logged(L"WaitForSingleObject: No device detected."));
    EXPECT_EQ(st.station().Reenumerator().Returns(), 1u);
    EXPECT_NE(g_DeviceConnected, 0u);
    EXPECT_NE(g_DeviceConnected, before);  // a new handle of the new generation
    EXPECT_TRUE(st.module().InTestMode());
    EXPECT_EQ(g_DownloadEvent.load(), INVALID_HANDLE_VALUE);
    // Pulse low, then released on the measuring board.
    const auto pins = [&] {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& r : st.station().Siu()->Requests())
            if (r.command == 0x37 && r.payload[0] == 0x01) out.push_back(r.payload);
        return out;
    }();
    EXPECT_EQ(pins, (std::vector<std::vector<std::uint8_t>>{{1, 3, 0}, {1, 3, 1}}));
}

// The controller may be back before the test starts to wait: the event was
// armed before the pulse, so the arrival still ends the wait.
TEST(GpioTest, RstArrivalBeforeTheWaitIsNotLost) {
    SimModuleProfile p = BurnProfile();
    p.burn.arrivalDelayMs = 0;
    BurnStation st(p, Items("McuResetPinTest"));
    EXPECT_EQ(FP_GpioTest(0), 1);
    EXPECT_FALSE(st.Logged(L"WaitForSingleObject: No device detected."));
}

TEST(GpioTest, RstFailures) {
    {  // the line does not move: no restart, no reset flag
        SimModuleProfile p = BurnProfile();
        p.lines.stuckRst = 1;
        BurnStation st(p, Items("McuResetPinTest"));
        EXPECT_EQ(FP_GpioTest(0), 0);
        EXPECT_TRUE(st.Logged(L"WaitForSingleObject: No device detected."));
        EXPECT_TRUE(st.Logged(L"Get the mcu status value: 0x00"));
        EXPECT_EQ(g_ErrorCodes[14], L"B21");
    }
    {  // back later than the 5-second wait: the status read finds no module
        SimModuleProfile p = BurnProfile();
        p.burn.arrivalDelayMs = 8000;
        BurnStation st(p, Items("McuResetPinTest"));
        EXPECT_EQ(FP_GpioTest(0), 0);
        EXPECT_TRUE(st.Logged(L"WaitForSingleObject: No device detected."));
        EXPECT_EQ(g_ErrorCodes[14], L"B21");
        st.Settle();
    }
}

TEST(GpioTest, KnownSiuVersionsSkipTheRstRead) {
    SimModuleProfile p = BurnProfile();
    p.siu.version = "SIU_APP_V1.0_20221205";
    BurnStation st(p, Items("McuResetPinTest"));
    EXPECT_EQ(FP_GpioTest(0), 1);
    for (const auto& r : st.station().Siu()->Requests())
        EXPECT_FALSE(r.command == 0x37 && r.payload[0] == 0x02) << "pin read";
}

}  // namespace
