// The Siu board as the test library reaches it: version, the module's supply
// current and voltage (following its sleep), the signal lines it shares with the
// module, and the RST pulse that restarts the module's controller.
#include "hardware/sim/siu_board.h"

#include <gtest/gtest.h>

#include "hardware/ormel_fp_sensor_api.h"
#include "platform/clock.h"
#include "tests/hardware/sim_answers.h"
#include "tests/support/sim_module_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class SiuBoardTest : public ::testing::Test {
  protected:
    SiuBoardTest() {
        uintptr_t ref = 0;
        if (UT_FindSensorDeviceW(&ref, L"VID_C251&PID_2203") == 0) siu_ = UT_ConnectSensorDeviceW(ref);
        if (UT_FindSensorDeviceW(&ref, L"VID_7A3C&PID_9E69") == 0) module_ = UT_ConnectSensorDeviceW(ref);
    }
    ~SiuBoardTest() override {
        UT_CloseSensorDevice(siu_);
        UT_CloseSensorDevice(module_);
    }
    SimTestAnswer Ask(uintptr_t board, std::uint8_t command, const Bytes& payload) {
        return SimTestAskBoard(board, command, payload);
    }
    SimModuleFixture sim_;
    uintptr_t siu_ = 0, module_ = 0;
};

TEST_F(SiuBoardTest, VersionCurrentAndVoltage) {
    ASSERT_NE(siu_, 0u);
    Bytes version(50, 0);
    const std::string v = "SIU_APP_V1.2_20230105";
    std::copy(v.begin(), v.end(), version.begin());
    EXPECT_EQ(Ask(siu_, 0x30, {}).data, version);
    EXPECT_EQ(Ask(siu_, 0x3D, {0x01}).data, (Bytes{0x03, 0xE8}));  // 1000: 5.0 mA
    EXPECT_EQ(Ask(siu_, 0x3D, {0x02}).data, (Bytes{0x0A, 0x50}));  // 2640: 3.3 V
    EXPECT_EQ(Ask(siu_, 0x3D, {0x03}).status, kModuleStatusBadPayload);
    EXPECT_EQ(Ask(siu_, 0x80, {0x05}).status, kModuleStatusUnknown);
}

TEST_F(SiuBoardTest, SleepCurrentSettlesAfterTheSleepCommand) {
    SimModuleSupply s = sim_.module().Supply();
    s.sleepSettleMs = 1000;
    sim_.module().SetSupply(s);
    EXPECT_EQ(Ask(module_, 0x35, {}).data, (Bytes{kModuleSleepAnswer[0], kModuleSleepAnswer[1]}));
    const std::uint16_t early = sim_.station().Siu()->CurrentRaw();
    EXPECT_GT(early, 20);
    EXPECT_LE(early, 1000);
    Sleep(1000);
    EXPECT_EQ(Ask(siu_, 0x3D, {0x01}).data, (Bytes{0x00, 20}));  // 0.1 mA once settled
    Ask(module_, 0x34, {});
    EXPECT_EQ(Ask(siu_, 0x3D, {0x01}).data, (Bytes{0x03, 0xE8}));
}

TEST_F(SiuBoardTest, SignalLinesBetweenTheBoards) {
    // EC_CONTROL: the module drives, the Siu board reads.
    EXPECT_EQ(Ask(module_, 0x37, {0x01, 1, 0}).status, kModuleStatusOk);
    EXPECT_EQ(Ask(siu_, 0x37, {0x02, 1, 0}).data[0], 0);
    // EC_STATE: the Siu board drives, the module reads.
    EXPECT_EQ(Ask(siu_, 0x37, {0x01, 2, 0}).status, kModuleStatusOk);
    EXPECT_EQ(Ask(module_, 0x37, {0x02, 2, 0}).data[0], 0);
    // PowerKey: 1 released, 0 pressed.
    EXPECT_EQ(Ask(siu_, 0x37, {0x02, 5, 0}).data[0], 1);
    sim_.station().PressPowerKey(true);
    EXPECT_EQ(Ask(siu_, 0x37, {0x02, 5, 0}).data[0], 0);
    EXPECT_EQ(Ask(siu_, 0x37, {0x01, 5, 0}).status, kModuleStatusBadPayload);  // a key is not driven
}

TEST_F(SiuBoardTest, RstPulseRestartsTheController) {
    Ask(module_, 0x38, {});  // clear the power-up flag
    Ask(module_, 0x82, {'u', 1});
    ASSERT_TRUE(sim_.module().InTestMode());
    EXPECT_EQ(Ask(siu_, 0x37, {0x01, 3, 0}).status, kModuleStatusOk);
    EXPECT_TRUE(sim_.module().InTestMode());  // held in reset, restarts on release
    EXPECT_EQ(Ask(siu_, 0x37, {0x02, 3, 0}).data[0], 0);
    EXPECT_EQ(Ask(siu_, 0x37, {0x01, 3, 1}).status, kModuleStatusOk);
    EXPECT_FALSE(sim_.module().InTestMode());
    // The restarted controller leaves the bus and comes back: the old handle is dead.
    EXPECT_FALSE(Ask(module_, 0x38, {}).answered);
    ASSERT_TRUE(sim_.station().Reenumerator().WaitSettled(5000));
    UT_CloseSensorDevice(module_);
    uintptr_t ref = 0;
    ASSERT_EQ(UT_FindSensorDeviceW(&ref, L"VID_7A3C&PID_9E69"), 0);
    module_ = UT_ConnectSensorDeviceW(ref);
    const SimTestAnswer status = Ask(module_, 0x38, {});
    ASSERT_TRUE(status.answered);
    EXPECT_EQ(status.data[0] & 1, 1);
}

TEST_F(SiuBoardTest, StuckRstLineNeverRestartsTheController) {
    {
        std::lock_guard<std::mutex> g(sim_.station().Lines().lock);
        sim_.station().Lines().faults.stuckRst = 1;
    }
    Ask(module_, 0x82, {'u', 1});
    Ask(siu_, 0x37, {0x01, 3, 0});
    EXPECT_EQ(Ask(siu_, 0x37, {0x02, 3, 0}).data[0], 1);
    Ask(siu_, 0x37, {0x01, 3, 1});
    EXPECT_TRUE(sim_.module().InTestMode());
    EXPECT_TRUE(sim_.station().ModulePresent());
    EXPECT_EQ(sim_.station().Reenumerator().Returns(), 0u);
}

}  // namespace
