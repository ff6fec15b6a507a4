// Re-enumeration of the simulated module: a program switch makes it leave the
// bus once its answer was read and come back after the arrival delay as a new
// generation; the programmer takes an image whose version the application then
// reports.
#include "hardware/sim/reenumeration.h"

#include <gtest/gtest.h>

#include <atomic>

#include "hardware/ormel_fp_sensor_api.h"
#include "platform/clock.h"
#include "tests/hardware/sim_answers.h"
#include "tests/support/sim_module_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The destructor body runs before the members are destroyed, so the board handle is closed while
// the simulated station still exists. A board_ of 0 means that none is open.
class ReenumerationTest : public ::testing::Test {
  protected:
    // Can be called again after a re-enumeration: it closes the old handle, then looks the module
    // up afresh. If the module is not on the bus, board_ becomes 0.
    void Open() {
        if (board_) UT_CloseSensorDevice(board_);
        uintptr_t ref = 0;
        board_ = UT_FindSensorDeviceW(&ref, L"VID_7A3C&PID_9E69") == 0 ? UT_ConnectSensorDeviceW(ref) : 0;
    }
    ~ReenumerationTest() override {
        if (board_) UT_CloseSensorDevice(board_);
    }
    SimTestAnswer Ask(std::uint8_t command, const Bytes& payload) {
        return SimTestAskBoard(board_, command, payload);
    }
    // Cuts the zero padding off the version field. If there is no zero, the whole answer is the
    // version.
    std::string Version() {
        const SimTestAnswer a = Ask(0x30, {});
        return std::string(a.data.begin(), std::find(a.data.begin(), a.data.end(), 0));
    }
    SimModuleFixture sim_;
    uintptr_t board_ = 0;
};

TEST_F(ReenumerationTest, ProgramSwitchLeavesAfterTheAnswerAndComesBack) {
    // Atomic, so the counts hold even if the notifications come from another thread.
    std::atomic<int> arrivals{0}, removals{0};
    const int token = PlatUsbAddListener(
        [&](PlatUsbDeviceId, bool arrived, const std::wstring&) { (arrived ? arrivals : removals)++; });
    Open();
    EXPECT_EQ(Ask(0x32, {0x01}).status, kModuleStatusOk);  // the answer is read before the module leaves
    EXPECT_FALSE(sim_.station().ModulePresent());
    EXPECT_FALSE(Ask(0x30, {}).answered);
    ASSERT_TRUE(sim_.station().Reenumerator().WaitSettled(5000));
    EXPECT_TRUE(sim_.station().ModulePresent());
    EXPECT_FALSE(Ask(0x30, {}).answered);  // the old handle stays dead
    Open();
    EXPECT_EQ(Version(), sim_.station().Profile().identity.iapVersion);
    // The listener refers to local counters, so it has to be removed before the test returns.
    PlatUsbRemoveListener(token);
    EXPECT_EQ(removals.load(), 1);
    EXPECT_EQ(arrivals.load(), 1);
}

TEST_F(ReenumerationTest, WrittenImageBecomesTheApplication) {
    // Starts in the programmer directly, so no switch command and no trip off the bus come before
    // the download.
    sim_.module().SetProgram(SimProgram::Programmer);
    Open();
    // 1500 bytes do not fit one 1024-byte block, so the image needs a full block and a last one
    // with 476 bytes.
    const Bytes file = SimMakeFirmwareImage("XR6112_APP_V7.7.7", 1500);
    Bytes header(130, 0);
    header[0] = 1;
    const std::uint32_t crc = SimCrc32(file.data(), file.size());
    // Size and checksum go in most significant byte first, at offsets 66 and 70. For 1500 (0x5DC)
    // the size bytes are 00 00 05 DC.
    for (int i = 0; i < 4; ++i)
        header[66 + i] = static_cast<std::uint8_t>(file.size() >> (24 - 8 * i)),
                    header[70 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    EXPECT_EQ(Ask(0x33, header).status, kModuleStatusOk);
    // Two leading bytes, kind and block number, then 1024 bytes of data. The first block is kind
    // 2, number 1; the closing one is kind 4, number 2.
    Bytes block(1026, 0);
    block[0] = 2, block[1] = 1;
    std::copy(file.begin(), file.begin() + 1024, block.begin() + 2);
    EXPECT_EQ(Ask(0x33, block).status, kModuleStatusOk);
    // Clears the first block's data, so the 548 bytes after the short remainder go out as zeros.
    std::fill(block.begin(), block.end(), 0);
    block[0] = 4, block[1] = 2;
    std::copy(file.begin() + 1024, file.end(), block.begin() + 2);
    EXPECT_EQ(Ask(0x33, block).status, kModuleStatusOk);
    EXPECT_EQ(Ask(0x32, {0x00}).status, kModuleStatusOk);
    ASSERT_TRUE(sim_.station().Reenumerator().WaitSettled(5000));
    Open();
    EXPECT_EQ(Version(), "XR6112_APP_V7.7.7");
    // The stored image equals the file exactly, so the zero padding of the last block must not be
    // kept.
    EXPECT_EQ(sim_.module().Firmware(), file);
}

TEST_F(ReenumerationTest, StuckProgrammerDoesNotReenumerate) {
    sim_.module().SetProgram(SimProgram::Programmer);
    sim_.module().InjectFault(SimFault::Of(SimFaultKind::StuckInIap));
    Open();
    EXPECT_EQ(Ask(0x32, {0x00}).status, kModuleStatusOk);
    EXPECT_TRUE(sim_.station().ModulePresent());
    // The command is acknowledged but the program does not change, so the module stays on the bus
    // and no return is scheduled.
    EXPECT_FALSE(sim_.station().Reenumerator().Pending());
}

TEST_F(ReenumerationTest, ArrivalDelayIsTheProfiles) {
    sim_.station().Reenumerator().SetArrivalDelayMs(SimReenumerator::kNeverReturns);
    Open();
    Ask(0x32, {0x01});
    // With this setting the module leaves and no arrival is queued. Nothing pending therefore does
    // not mean that the module is present.
    EXPECT_FALSE(sim_.station().Reenumerator().Pending());
    EXPECT_FALSE(sim_.station().ModulePresent());
    sim_.station().Reenumerator().SetArrivalDelayMs(8000);  // later than a 5-second wait
    // Taken before the return is scheduled, so the measured span covers the whole delay.
    const long long start = PlatClockNowNs();
    sim_.station().Reenumerator().ReturnLater();
    ASSERT_TRUE(sim_.station().Reenumerator().WaitSettled(60000));
    // The clock counts nanoseconds: 8000 ms is 8,000,000,000, too large for 32 bits, hence the LL.
    EXPECT_GE(PlatClockNowNs() - start, 8000LL * 1000000);
    EXPECT_TRUE(sim_.station().ModulePresent());
}

}  // namespace
