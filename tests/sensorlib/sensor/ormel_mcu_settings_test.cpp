// Controller settings against the simulated sensor: the two finger
// detections with their waits on the simulated clock, the image bit and
// state check settings with a busy controller, the public entries, the
// fixed-gain steps and the fast-mode conversion.
#include "tests/sensorlib/sensor/sim_sensor_fixture.h"

namespace xrtest {
namespace {

using McuSettingsTest = AcquireTest;

TEST_F(McuSettingsTest, FingerDetectOnIc7) {
    Configure(7, 96, 96);
    sim_.SetWakeState(8);
    EXPECT_EQ(ormel_FingerDetect(), 3);
    EXPECT_EQ(Frames(), (std::vector<std::string>{"10 EF 3D 00 00 00"}));  // no finger query
    sim_.SetWakeState(0);
    sim_.SetFingerPresent(true);
    EXPECT_EQ(ormel_FingerDetect(), 0);
    sim_.SetFingerPresent(false);
    EXPECT_EQ(ormel_FingerDetect(), 1);
    EXPECT_EQ(sim_.NowMs(), 0u);
}

// A query that cannot be sent is no answer: without the write-read callback
// IC 7 reports busy (2), never "finger off" (1).
TEST_F(McuSettingsTest, FingerDetectOnIc7WithoutTransferCallbackIsBusyNotFingerOff) {
    Configure(7, 96, 96);
    sim_.SetFingerPresent(false);
    const size_t sent = sim_.Transfers().size();
    ormel_SetSpiWriteReadCallback(nullptr);
    EXPECT_EQ(ormel_FingerDetect(), 2);
    ormel_SetSpiWriteReadCallback(SimSensorWriteRead);
    EXPECT_EQ(sim_.Transfers().size(), sent);
    EXPECT_EQ(ormel_FingerDetect(), 1);  // the same sensor, answered: finger off
}

TEST_F(McuSettingsTest, FingerDetectOnIc2WaitsAndPolls) {
    Configure(2, 96, 96);
    // Idle at the first query, busy ever after: 20 polls, then busy.
    sim_.ScriptBusy({false}, true);
    EXPECT_EQ(ormel_FingerDetect(), 2);
    EXPECT_EQ(sim_.NowMs(), 1000u + 5000u + 20u * 1000u);
    EXPECT_EQ(sim_.BusyQueries(), 21u);

    SimSensor busyAtOnce;
    busyAtOnce.Reconfigure(sim_.Desc());
    busyAtOnce.ScriptBusy({true});
    EXPECT_EQ(ormel_FingerDetect(), 2);
    EXPECT_EQ(busyAtOnce.NowMs(), 1000u);

    SimSensor finger;
    finger.Reconfigure(sim_.Desc());
    finger.ScriptBusy({false, true, true, false});  // idle, then two busy polls
    finger.SetFingerPresent(true);
    EXPECT_EQ(ormel_FingerDetect(), 0);
    // 1000, 5000, two busy polls of 1000, then the mailbox finger read (1000).
    EXPECT_EQ(finger.NowMs(), 9000u);
    EXPECT_EQ(finger.Commands().front(), (std::pair<uint8_t, uint8_t>{0x1E, 0x01}));
    finger.SetFingerPresent(false);
    EXPECT_EQ(ormel_FingerDetect(), 1);
    EXPECT_TRUE(busyAtOnce.Violations().empty());
    EXPECT_TRUE(finger.Violations().empty());
}

TEST_F(McuSettingsTest, FingerDetectOfTypesWithoutIt) {
    Configure(5, 96, 96);
    EXPECT_EQ(ormel_FingerDetect(), 0);
    EXPECT_EQ(ormel_FactoryFingerDetect(), 0);
    Configure(4, 96, 96);
    EXPECT_EQ(ormel_FactoryFingerDetect(), 0);
    EXPECT_TRUE(sim_.Transfers().empty());
    Configure(13, 96, 96);
    EXPECT_EQ(ormel_FactoryFingerDetect(), 2);  // the busy query gives -1
}

TEST_F(McuSettingsTest, FactoryFingerDetect) {
    Configure(2, 96, 96);
    sim_.SetFingerPresent(true);
    EXPECT_EQ(ormel_FactoryFingerDetect(), 0);
    EXPECT_EQ(sim_.NowMs(), 5000u);
    EXPECT_EQ(sim_.Commands().back(), (std::pair<uint8_t, uint8_t>{0x00, 0x6E}));
    sim_.SetFingerPresent(false);
    EXPECT_EQ(ormel_FactoryFingerDetect(), 1);
    sim_.ScriptBusy({true});
    EXPECT_EQ(ormel_FactoryFingerDetect(), 2);

    Configure(1, 96, 96);
    sim_.SetFingerPresent(false);  // reply byte 4 of 0x1D is 0: read as finger on
    EXPECT_EQ(ormel_FactoryFingerDetect(), 0);
    ormel_SetMcuBusyCallback(nullptr);
    EXPECT_EQ(ormel_FactoryFingerDetect(), 2);
}

TEST_F(McuSettingsTest, SetImageBit) {
    struct Case {
        uint8_t ic, bit;
        std::vector<std::string> writes;
    };
    const Case cases[] = {
        {4, 2, {"11 EE 01 00 00"}},
        {2, 2, {}},
        {7, 2, {"11 EE 01 02 00"}},
        {2, 3, {}},
        {4, 3, {}},
        {7, 3, {}},  // bit 3: nothing sent
        {1, 1, {"11 EE 01 01 00"}},
        {2, 0, {"05 FA 85 C0 00 04 10 EF 01 00", "09 F6 A4 01"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "IC " << int(c.ic) << " bit " << int(c.bit));
        Configure(c.ic, 96, 96, 7);
        sim_.ClearLog();
        EXPECT_EQ(ormel_SetImageBit(c.bit), 0);
        std::vector<std::string> writes;
        for (const auto& t : sim_.Transfers()) {
            if (!t.duplex) writes.push_back(HexBytes(t.request));
        }
        EXPECT_EQ(writes, c.writes);
        EXPECT_EQ(g_spiInstance->imagebit, c.bit);
        EXPECT_EQ(Cfg().image_bit, c.bit);
    }
    Configure(2, 96, 96, 1);
    sim_.ScriptBusy({true});
    EXPECT_EQ(SetImageBit(0), -1);
    EXPECT_EQ(g_spiInstance->imagebit, 1u);  // nothing stored
    sim_.ScriptBusy({true, false});
    EXPECT_EQ(ormel_GetImageBit(), 0xFF);  // busy
    EXPECT_EQ(ormel_GetImageBit(), 0);     // bit 0 of the mailbox case above
}

// The test library's per-model setup runs ormel_SetImageBit (2) and
// ormel_SetMcuStateCheckMode (1) with no callback registered.
TEST_F(McuSettingsTest, SettingsWithoutCallbacks) {
    ClearCallbacks();
    for (uint8_t ic : {uint8_t{6}, uint8_t{8}, uint8_t{12}}) {
        Configure(ic, 56, 56, 1);
        EXPECT_EQ(ormel_SetImageBit(2), 0);
        EXPECT_EQ(g_spiInstance->imagebit, 2u);
        EXPECT_EQ(ormel_SetMcuStateCheckMode(1), 0);
        EXPECT_EQ(ormel_GetMcuStateCheckMode(), 0);
        EXPECT_EQ(ormel_GetMcuInterruptMode(), 0);
    }
    Configure(2, 56, 56, 1);
    EXPECT_EQ(ormel_SetImageBit(2), -1);  // the ready word cannot be read: busy
    EXPECT_EQ(ormel_SetMcuStateCheckMode(1), 0xFF);
    EXPECT_EQ(ormel_GetMcuStateCheckMode(), 0xFF);
    EXPECT_EQ(ormel_GetMcuInterruptMode(), 0xFF);
}

TEST_F(McuSettingsTest, StateCheckAndInterruptModes) {
    Configure(3, 96, 96);
    EXPECT_EQ(ormel_SetMcuStateCheckMode(1), 0);
    EXPECT_EQ(ormel_GetMcuStateCheckMode(), 1);
    sim_.ScriptBusy({true, true});
    EXPECT_EQ(ormel_SetMcuStateCheckMode(0), 0xFF);
    EXPECT_EQ(ormel_GetMcuStateCheckMode(), 0xFF);
    EXPECT_EQ(ormel_GetMcuStateCheckMode(), 1);
    // The second entry point is the same query: the mode, or 0xFF when busy.
    EXPECT_EQ(ormel_get_mcu_state_check_mode(), 1);
    sim_.ScriptBusy({true});
    EXPECT_EQ(ormel_get_mcu_state_check_mode(), 0xFF);
    EXPECT_EQ(ormel_get_mcu_state_check_mode(), 1);

    EXPECT_EQ(SetMcuInterrupMode(2), 0);
    EXPECT_EQ(g_spiInstance->mcuInterruptMode, 2u);
    EXPECT_EQ(GetMcuInterrupMode(), 2);
    EXPECT_EQ(ormel_GetMcuInterruptMode(), 2);
    Configure(7, 96, 96);
    EXPECT_EQ(SetMcuInterrupMode(4), -1);  // IC 7 has no interrupt command; the mode is stored
    EXPECT_EQ(g_spiInstance->mcuInterruptMode, 4u);
}

TEST_F(McuSettingsTest, FixModeLowersGainsFromTheLast) {
    Configure(7, 96, 96);
    SetFactordValue(7, 3, 2, 1, 0x0123, 0x0456, 0);
    struct Case {
        uint8_t steps;
        std::vector<uint8_t> agc;
    };
    const Case cases[] = {{4, {7, 2, 0, 0}}, {0, {7, 3, 2, 1}}, {9, {7, 0, 0, 0}}};
    for (const Case& c : cases) {
        sim_.ClearLog();
        Fix_agc_switch(1, c.steps);
        const auto& cmds = sim_.Commands();
        ASSERT_EQ(cmds.size(), 9u);  // the switch, then eight values
        EXPECT_EQ(cmds[0], (std::pair<uint8_t, uint8_t>{0x02, 1}));
        for (int k = 0; k < 4; ++k) EXPECT_EQ(cmds[1 + k].second, c.agc[k]) << "agc" << k + 1;
        EXPECT_EQ(cmds[5].second, 0x01);
        EXPECT_EQ(cmds[6].second, 0x23);
        EXPECT_EQ(cmds[7].second, 0x04);
        EXPECT_EQ(cmds[8].second, 0x56);
    }
    EXPECT_EQ(g_baseFactor.agc4, 1);  // the record itself is unchanged
    sim_.ClearLog();
    Fix_agc_switch(0, 4);
    EXPECT_EQ(sim_.Commands().size(), 1u);
}

TEST_F(McuSettingsTest, FastModeExpandsGroupsOfSix) {
    Configure(7, 2, 2, 2);  // 4 samples: one group, Length 8
    uint8_t buf[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0, 0};
    AppFastModeDataConvent(buf);
    const uint8_t expected[8] = {0x02, 0x34, 0x06, 0x78, 0x0A, 0xBC, 0x01, 0x59};
    EXPECT_EQ(0, std::memcmp(buf, expected, 8));
    ormel_set_imagebit(1);
    AppFastModeDataConvent(buf);  // other modes: nothing
    EXPECT_EQ(0, std::memcmp(buf, expected, 8));
}

// 255 x 255 gives 130050 output bytes: the work block holds them all (the
// 51200-byte block overflowed), and the last group is converted too.
TEST_F(McuSettingsTest, FastModeOfTheLargestFrame) {
    Configure(7, 255, 255, 2);
    const uint32_t length = 2u * 255 * 255;
    std::vector<uint8_t> buf(length, 0);
    const uint32_t last = length / 8 - 1;
    const uint8_t in[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    std::memcpy(buf.data() + 6 * last, in, 6);
    AppFastModeDataConvent(buf.data());
    EXPECT_EQ(buf[8 * last + 6], 0x01);
    EXPECT_EQ(buf[8 * last + 7], 0x59);
}

}  // namespace
}  // namespace xrtest
