// Controller command frames against the simulated sensor: the bytes of each
// frame per IC type (worked out from the frame layouts by hand), the mailbox
// of IC types 2 and 3, the busy query, results with missing callbacks and
// failed transfers, unknown IC types.
#include <functional>

#include "tests/sensorlib/sensor/sim_sensor_fixture.h"

namespace xrtest {
namespace {

using McuFramesTest = AcquireTest;

// Runs controller commands against a simulated sensor and compares the recorded transfers, written
// as hex text, with expected frames. Configure selects the IC type, which decides whether a
// command goes out as one direct frame, through the mailbox of types 2 and 3, or not at all.
// Failures are produced by swapping the transfer callbacks: a null one stands for a missing
// callback, and FailingWriteRead, which returns -7, for a transfer that went wrong. The calls
// differ in how they report such failures, so the tests fix the exact value for each.
int32_t FailingWriteRead(uint8_t*, uint8_t*, uint32_t) { return -7; }

// An empty frames list means the operation must send nothing. The result is 32 bits wide so that a
// byte answer of 0xFF stays 255 and is not mixed up with -1.
struct FrameCase {
    const char* name;
    uint8_t ic;
    std::function<int32_t()> op;
    int32_t result;
    std::vector<std::string> frames;
};

// A mailbox command is a register write followed by a second frame. In 05 FA 85 C0 00 04 10 EF 00
// 6B, 85 C0 is the address, 00 04 the length and the last four bytes the command; 09 F6 A4 01
// comes after it.
TEST_F(McuFramesTest, FramesPerIcType) {
    // A refused type gives -1 with no frames. Start detect on IC 8 also sends nothing but reports
    // 0, so a result of 0 does not prove that a frame went out.
    const std::vector<FrameCase> cases = {
        {"6B IC1", 1, [] { return ormel_fp_set_work_state_6B(); }, 0, {"11 EE 00 6B 00 00"}},
        {"6B IC2 mailbox",
         2,
         [] { return ormel_fp_set_work_state_6B(); },
         0,
         {"05 FA 85 C0 00 04 10 EF 00 6B", "09 F6 A4 01"}},
        {"6E IC1", 1, [] { return ormel_fp_set_work_state_6E(); }, 0, {"11 EE 00 6E 00 00"}},
        {"6C IC7", 7, [] { return ormel_fp_set_work_state_6C(); }, 0, {"11 EE 00 6C 00"}},
        {"6E IC7 refused", 7, [] { return ormel_fp_set_work_state_6E(); }, -1, {}},
        {"6E IC2 mailbox",
         2,
         [] { return ormel_fp_set_work_state_6E(); },
         0,
         {"05 FA 85 C0 00 04 10 EF 00 6E", "09 F6 A4 01"}},
        {"state check IC3",
         3,
         [] { return int32_t(ormel_fp_set_state_check_mode(1)); },
         0,
         {"05 FA 85 C0 00 04 10 EF 1F 01", "09 F6 A4 01"}},
        {"finger off IC1", 1, [] { return ormel_fp_GetFingerOff(); }, 1, {"10 EF 1D 00 00 00"}},
        {"finger off IC2", 2, [] { return ormel_fp_GetFingerOff(); }, 1, {"04 FB 85 0E 00 00 00 00"}},
        {"finger state IC1", 1, [] { return ormel_fp_get_finger_state(); }, 1, {"10 EF 1D 01 00"}},
        {"finger state IC7", 7, [] { return ormel_fp_get_finger_state(); }, -1, {}},
        {"start detect IC1", 1, [] { return ormel_fp_start_finger_detect(); }, 0, {"11 EE 1E 01 00 00"}},
        {"start detect IC9", 9, [] { return ormel_fp_start_finger_detect(); }, -1, {}},
        {"start detect IC10", 10, [] { return ormel_fp_start_finger_detect(); }, -1, {}},
        {"start detect IC8", 8, [] { return ormel_fp_start_finger_detect(); }, 0, {}},
        {"image bit 2 IC7", 7, [] { return ormel_fp_set_image_bit_2(); }, 0, {"11 EE 01 02 00"}},
        {"image bit 2 IC1", 1, [] { return ormel_fp_set_image_bit_2(); }, -1, {}},
        {"image bit 0 IC4", 4, [] { return ormel_fp_set_image_bit_0_ic4(); }, 0, {"11 EE 01 00 00"}},
        {"image bit 0 IC4 on IC2", 2, [] { return ormel_fp_set_image_bit_0_ic4(); }, -1, {}},
        {"get image bit IC2", 2, [] { return ormel_fp_get_image_bit(); }, 0, {"04 FB 85 00 00 00 00 00"}},
        {"interrupt IC7", 7, [] { return ormel_fp_set_interrupt_mode(1); }, -1, {}},
        {"interrupt IC1", 1, [] { return ormel_fp_set_interrupt_mode(1); }, 0, {"11 EE 40 01 00"}},
        {"get interrupt IC7", 7, [] { return int32_t(ormel_fp_GetInterruptMode()); }, 0xFF, {}},
        {"wake IC7", 7, [] { return ormel_fp_get_wake_state(); }, 0, {"10 EF 3D 00 00 00"}},
        {"wake IC1", 1, [] { return ormel_fp_get_wake_state(); }, -1, {}},
        {"work 90 off", 7, [] { return ormel_fp_set_work_state_90(0); }, 0, {"11 EE 00 00 00"}},
        {"work 90 on", 7, [] { return ormel_fp_set_work_state_90(5); }, 0, {"11 EE 00 90 00"}},
        {"cmd70 IC7", 7, [] { return int32_t(ormel_fp_send_cmd70_ic7()); }, 0, {"70 00 00 00 00"}},
        {"cmd70 any", 5, [] { return ormel_fp_send_cmd70(); }, 0, {"70"}},
        {"force wake",
         7,
         [] { return int32_t(ormel_fp_sensor_Set_Force_Wake_EN(1)); },
         1,
         {"11 EE 46 01 00", "10 EF 46 00 00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(c.ic, 96, 96);
        // Frames are compared as a complete list, so transfers left from earlier cases must be
        // dropped first.
        sim_.ClearLog();
        // Both finger-off cases expect 1 from opposite raw values: IC 1 passes its reply 1 on,
        // while IC 2 turns register value 0 into 1.
        sim_.SetFingerPresent(c.ic == 1);  // IC 1: reply byte 4 of 0x1D is 1; IC 2: finger register 0
        EXPECT_EQ(c.op(), c.result);
        EXPECT_EQ(Frames(), c.frames);
    }
}

TEST_F(McuFramesTest, UnknownIcTypeSendsNothingAndFails) {
    // These two values lie just outside the types 1 to 12.
    for (uint8_t ic : {uint8_t{0}, uint8_t{13}}) {
        Configure(ic, 96, 96);
        sim_.ClearLog();
        EXPECT_EQ(ormel_fp_GetMcuBusy(), -1);
        EXPECT_EQ(ormel_fp_set_work_state_6B(), -1);
        EXPECT_EQ(ormel_fp_GetFingerOff(), -1);
        EXPECT_EQ(ormel_fp_get_finger_state(), -1);
        // Failure is 0xFF for some of these calls and -1 for others; a caller must test for the
        // value that fits the call.
        EXPECT_EQ(ormel_fp_set_state_check_mode(1), 0xFF);
        EXPECT_EQ(ormel_fp_get_state_check_mode(), 0xFF);
        EXPECT_EQ(ormel_fp_set_image_bit_1(), -1);
        EXPECT_EQ(ormel_fp_get_image_bit(), -1);
        EXPECT_EQ(ormel_fp_GetInterruptMode(), 0xFF);
        EXPECT_EQ(ormel_fp_get_wake_state(), -1);
        EXPECT_EQ(ormel_fp_sensor_get_Block_Num(), 0xFF);
        EXPECT_TRUE(sim_.Transfers().empty());
    }
}

TEST_F(McuFramesTest, BusyQueryOfEachFamily) {
    Configure(2, 96, 96);
    // The script is used up in order, one entry per query: first idle, then busy.
    sim_.ScriptBusy({false, true});
    EXPECT_EQ(ormel_fp_GetMcuBusy(), 0);  // A5 5A
    EXPECT_EQ(ormel_fp_GetMcuBusy(), 1);  // A5 00
    EXPECT_EQ(Frames()[0], "04 FB 85 10 00 00 00 00");
    ormel_SetSpiWriteReadCallback(nullptr);
    // On IC 2 a query that cannot be sent counts as busy, so a caller that polls keeps waiting and
    // does not go on to a controller that may not be ready.
    EXPECT_EQ(ormel_fp_GetMcuBusy(), 1);  // not sent: busy

    Configure(7, 96, 96);
    sim_.ScriptBusy({true, false});
    EXPECT_EQ(ormel_fp_GetMcuBusy(), 1);
    EXPECT_EQ(ormel_fp_GetMcuBusy(), 0);
    // IC 7 asks through its own busy callback, and when that is missing the answer is -1, not
    // busy.
    ormel_SetMcuBusyCallback(nullptr);
    EXPECT_EQ(ormel_fp_GetMcuBusy(), -1);
}

TEST_F(McuFramesTest, MailboxStopsAfterAFailedWrite) {
    Configure(3, 96, 96);
    sim_.SetWriteResult(5);
    // The write's own result is handed back unchanged, and the second mailbox frame must not
    // follow a command that did not arrive.
    EXPECT_EQ(ormel_fp_mcu_cmd(0x1F, 1), 5);
    EXPECT_EQ(Frames(), (std::vector<std::string>{"05 FA 85 C0 00 04 10 EF 1F 01"}));
    ormel_SetSpiWriteCallback(nullptr);
    EXPECT_EQ(ormel_fp_mcu_cmd(0x1F, 1), 0);  // nothing sent
}

TEST_F(McuFramesTest, MailboxSettingsReadBack) {
    Configure(2, 96, 96);
    EXPECT_EQ(ormel_fp_set_interrupt_mode(3), 0);
    EXPECT_EQ(ormel_fp_GetInterruptMode(), 3);  // high byte of 0x8520
    EXPECT_EQ(ormel_fp_set_state_check_mode(1), 0);
    EXPECT_EQ(ormel_fp_get_state_check_mode(), 1);
    // The bit is set to 0 and then to 1, so a read that gives a constant cannot pass both checks.
    EXPECT_EQ(ormel_fp_set_image_bit_0(), 0);
    EXPECT_EQ(ormel_fp_get_image_bit(), 0);
    EXPECT_EQ(ormel_fp_set_image_bit_1(), 0);
    EXPECT_EQ(ormel_fp_get_image_bit(), 1);
}

TEST_F(McuFramesTest, FingerStateOfTheMailboxWaitsOneSecond) {
    Configure(2, 96, 96);
    sim_.SetFingerPresent(true);
    EXPECT_EQ(ormel_fp_get_finger_state(), 1);
    // The clock still stood at 0 before the call, so 1000 ms is the whole wait.
    EXPECT_EQ(sim_.NowMs(), 1000u);
    // The answer is read from 0x85C0, the same address the command was written to, after both
    // mailbox frames have gone out.
    EXPECT_EQ(Frames(), (std::vector<std::string>{"05 FA 85 C0 00 04 11 EE 1D 01", "09 F6 A4 01",
                                                  "04 FB 85 C0 00 00 11"}));
    ormel_SetSpiWriteReadCallback(FailingWriteRead);
    // A failed read gives 0xFF, which stays apart from the finger answers 0 and 1.
    EXPECT_EQ(ormel_fp_get_finger_state(), 0xFF);
}

TEST_F(McuFramesTest, FixValuesSplitTheDacWords) {
    Configure(7, 96, 96);
    EXPECT_EQ(ormel_fp_sensor_fix_mode_set_value_hl(1, 2, 3, 0, 0x01F4, 0x0203), 0);
    // The first four values go to commands 3 to 6 as they are. The two 16-bit ones are split high
    // byte first: 0x01F4 becomes 0x01 for command 7 and 0xF4 for command 8.
    const std::vector<std::pair<uint8_t, uint8_t>> expected = {{3, 1},    {4, 2},    {5, 3},    {6, 0},
                                                               {7, 0x01}, {8, 0xF4}, {9, 0x02}, {10, 0x03}};
    EXPECT_EQ(sim_.Commands(), expected);
    for (const auto& t : sim_.Transfers()) EXPECT_EQ(t.request.size(), 5u);
}

TEST_F(McuFramesTest, CalibrationBlock) {
    Configure(7, 96, 96);
    sim_.SetCalibration({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    uint8_t out[10] = {};
    // Success is the number of values read, 10. The other outcomes below are -7 for a failed
    // transfer, 0 with no callback and -1 for a type without this block.
    EXPECT_EQ(ormel_fp_read_wb_csv_info(out), 10);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(out[k], k + 1);
    // The request is 14 bytes for 10 values, four more than the data itself.
    EXPECT_EQ(sim_.Transfers().back().request.size(), 14u);

    uint8_t untouched[10] = {0xEE};
    ormel_SetSpiWriteReadCallback(FailingWriteRead);
    EXPECT_EQ(ormel_fp_read_wb_csv_info(untouched), -7);
    EXPECT_EQ(untouched[0], 0xEE);
    ormel_SetSpiWriteReadCallback(nullptr);
    EXPECT_EQ(ormel_fp_read_wb_csv_info(untouched), 0);
    EXPECT_EQ(untouched[0], 0xEE);
    Configure(1, 96, 96);
    EXPECT_EQ(ormel_fp_read_wb_csv_info(untouched), -1);
}

// Reads that cannot be sent or fail report an error and leave the output.
TEST_F(McuFramesTest, RegisterPrimitives) {
    Configure(2, 96, 96);
    EXPECT_EQ(ormel_fp_reg_write_16(0x1234, 0xBEEF), 0);
    uint16_t w = 0;
    EXPECT_EQ(ormel_fp_reg_read_16(0x1234, &w), 0);
    EXPECT_EQ(w, 0xBEEF);
    // Address, length and data all go high byte first: 0x1234 is sent as 12 34. The read frame
    // carries two zero bytes where the write carries its data.
    EXPECT_EQ(Frames(), (std::vector<std::string>{"05 FA 12 34 00 02 BE EF", "04 FB 12 34 00 02 00 00"}));
    EXPECT_EQ(ormel_fp_reg_write_8(0x20, 0x5C), 0);
    uint8_t b = 0, s = 0, rc8 = 0;
    EXPECT_EQ(ormel_fp_reg_read_8(0x20, &b), 0);
    EXPECT_EQ(ormel_fp_reg_read_8_short(0x20, &s), 0);
    EXPECT_EQ(ormel_fp_reg_read_8_rc(0x20, &rc8), 0);
    EXPECT_EQ(b, 0x5C);
    EXPECT_EQ(s, 0x5C);
    EXPECT_EQ(rc8, 0x5C);

    ormel_SetSpiWriteReadCallback(FailingWriteRead);
    uint8_t keep8 = 0xAA;
    uint16_t keep16 = 0xAAAA;
    // The plain reads pass the transfer's own error on, while the rc reads turn it into -4. With
    // no callback the plain ones give -1 and the rc ones again -4.
    EXPECT_EQ(ormel_fp_reg_read_8(0x20, &keep8), -7);
    EXPECT_EQ(ormel_fp_reg_read_16(0x20, &keep16), -7);
    EXPECT_EQ(ormel_fp_reg_read_16_rc(0x20, &keep16), -4);
    EXPECT_EQ(ormel_fp_reg_read_8_rc(0x20, &keep8), -4);

    ormel_SetSpiWriteReadCallback(nullptr);
    EXPECT_EQ(ormel_fp_reg_read_8(0x20, &keep8), -1);
    EXPECT_EQ(ormel_fp_reg_read_8_short(0x20, &keep8), -1);
    EXPECT_EQ(ormel_fp_reg_read_16(0x20, &keep16), -1);
    EXPECT_EQ(ormel_fp_reg_read_8_rc(0x20, &keep8), -4);
    EXPECT_EQ(ormel_fp_reg_read_16_rc(0x20, &keep16), -4);
    // The two variables went through the failing reads above, so one store on an error path would
    // change them.
    EXPECT_EQ(keep8, 0xAA);
    EXPECT_EQ(keep16, 0xAAAA);

    ormel_SetSpiWriteCallback(nullptr);
    // Writes without a callback report 0, unlike reads, since there is no output a caller could
    // mistake for a value.
    EXPECT_EQ(ormel_fp_reg_write_8(1, 2), 0);
    EXPECT_EQ(ormel_fp_reg_write_16_rc(1, 2), 0);
    EXPECT_EQ(ormel_fp_delay_ms(5), 0);
    ormel_SetDelayCallback(nullptr);
    EXPECT_EQ(ormel_fp_delay_ms(5), 0);
    // Only the first delay moved the clock; the one without a callback returns 0 at once.
    EXPECT_EQ(sim_.NowMs(), 5u);
}

// IC 1 and 7 direct reads: a query that cannot be sent or whose transfer
// failed is not a value (0 would read as "finger off" or mode 0).
TEST_F(McuFramesTest, DirectReadsWithoutAnswerFail) {
    Configure(7, 96, 96);
    ormel_SetSpiWriteReadCallback(nullptr);
    EXPECT_EQ(ormel_fp_GetFingerOff(), -1);
    EXPECT_EQ(ormel_fp_get_state_check_mode(), 0xFF);
    EXPECT_EQ(ormel_fp_get_image_bit(), -1);
    // The transfer's -7 is not passed on by these calls; it becomes -1, unlike in the calibration
    // read.
    ormel_SetSpiWriteReadCallback(FailingWriteRead);
    EXPECT_EQ(ormel_fp_get_wake_state(), -1);
    EXPECT_EQ(ormel_fp_sensor_get_FW_Workstate(), -1);
}

}  // namespace
}  // namespace xrtest
