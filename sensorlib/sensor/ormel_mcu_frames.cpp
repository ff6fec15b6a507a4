// Controller command frames (see ormel_mcu_frames.h). Direct frames of IC
// types 1 and 7 go to the write callback (11 EE) or the write-read callback
// (10 EF, the answer in reply byte 4); IC types 2 and 3 reach the same
// commands through the mailbox at word register 0x85C0 and read their state
// registers with a word read whose length field is 00 00.
#include "sensorlib/sensor/ormel_mcu_frames.h"

#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/sensor/ormel_callbacks.h"
#include "sensorlib/sensor/ormel_sensor_instance.h"

namespace {

// Builds short SPI frames on the stack, sends them through the host's callbacks and turns the
// replies into state values. Apart from the 0x70 frames, each starts with an operation byte and
// its complement, such as 0x11 0xEE. The command functions look up the IC type on each call and
// choose a direct frame, a mailbox write or a state register read, so the SPI instance must be set
// up first. In the commands shared by several types, a type from 1 to 12 without a frame mostly
// gets 0 with nothing sent, and one outside that range gets -1 or 0xFF.
constexpr int32_t kUnknownIc = -1;

// Type 0, which ormel_fp_ic_type gives when there is no instance, falls outside the range and so
// ends as unknown.
bool KnownIc(uint8_t ic) { return ic >= 1 && ic <= 12; }
bool IsMailboxIc(uint8_t ic) { return ic == kIcXR6102 || ic == kIcXR6103; }
bool IsDirectIc(uint8_t ic) { return ic == kIcXR6101 || ic == kIcQV6107; }

// Without a write callback the result is 0, the same as for a completed write; Transfer below
// reports a missing callback as false instead.
int32_t Write(const uint8_t* buf, uint32_t len) { return g_pfnSpiWrite ? g_pfnSpiWrite(buf, len) : 0; }

// Full-duplex transfer in place; false when the callback is missing.
bool Transfer(uint8_t* buf, uint32_t len, int32_t* rc) {
    // rc stays untouched on this path, so callers preset it. On the other path the reply
    // overwrites the request, which means a frame must be built anew for each transfer.
    if (g_pfnSpiWriteRead == nullptr) return false;
    *rc = g_pfnSpiWriteRead(buf, buf, len);
    return true;
}

// 11 EE c v, then zeros, len bytes.
int32_t CmdWrite(uint8_t cmd, uint8_t value, uint32_t len) {
    // The array bounds len at 8; the callers here use 5 or 6.
    uint8_t b[8] = {0x11, 0xEE, cmd, value, 0, 0, 0, 0};
    return Write(b, len);
}

// 10 EF c arg, then zeros, len bytes: reply byte 4, or -1 when the read could
// not be sent or its transfer failed.
int32_t CmdRead(uint8_t cmd, uint8_t arg, uint32_t len) {
    uint8_t b[8] = {0x10, 0xEF, cmd, arg, 0, 0, 0, 0};
    int32_t rc = 0;
    // A positive callback result still counts as success here, while the register reads below
    // store a value for 0 alone. The answer is 0 to 255, so -1 cannot be mistaken for one; len
    // must be at least 5 to reach byte 4.
    if (!Transfer(b, len, &rc) || rc < 0) return -1;
    return b[4];
}

// 04 FB aH aL 00 00 00 00 (8), the state query of IC types 2 and 3; false
// when it could not be sent or failed. The reply stays in b.
bool StateRead(uint16_t addr, uint8_t b[8]) {
    // The address goes out high byte first: 0x85C0 becomes 85 C0. Callers find the answer in b[6]
    // and b[7], and which of the two matters depends on the register.
    const uint8_t req[8] = {0x04, 0xFB, static_cast<uint8_t>(addr >> 8), static_cast<uint8_t>(addr), 0, 0,
                            0,    0};
    // The size is written out because b is a pointer here, so sizeof b would not give 8.
    std::memcpy(b, req, 8);
    int32_t rc = 0;
    return Transfer(b, 8, &rc) && rc >= 0;
}

// Mailbox write of op (~op) c v, then the trigger after a 0 result.
int32_t Mailbox(uint8_t op, uint8_t cmd, uint8_t value) {
    // The length field 00 04 covers the last four bytes. Mailbox(0x10, 0x00, 0x6B) sends 05 FA 85
    // C0 00 04 10 EF 00 6B.
    const uint8_t box[10] = {0x05, 0xFA, 0x85, 0xC0, 0x00, 0x04, op, static_cast<uint8_t>(0xFF - op),
                             cmd,  value};
    const int32_t rc = Write(box, sizeof box);
    // Any result but 0 stops here, so the trigger is not sent for a mailbox whose write did not
    // report success.
    if (rc != 0) return rc;
    const uint8_t trigger[4] = {0x09, 0xF6, kXrRegMailboxTrigger, 0x01};
    return Write(trigger, sizeof trigger);
}

// Keeps the low eight bits, which is how the functions returning a byte report failure: -1 becomes
// 0xFF, the same value as a reply of 255.
uint8_t Byte(int32_t v) { return static_cast<uint8_t>(v); }

}  // namespace

uint8_t ormel_fp_ic_type(void) { return g_spiInstance != nullptr ? g_spiInstance->ic_type : 0; }

// ---- primitives ----

int32_t ormel_fp_delay_ms(uint32_t ms) { return g_pfnDelayMs ? g_pfnDelayMs(ms) : 0; }

int32_t ormel_fp_spi_write(const uint8_t* buf, uint16_t len) { return Write(buf, len); }

// Without a time callback this stays at 0, so a difference between two calls is 0 as well.
uint32_t ormel_fp_get_time_ms(void) { return g_pfnGetTimeMs ? static_cast<uint32_t>(g_pfnGetTimeMs()) : 0; }

int32_t ormel_fp_reg_read_8(uint8_t addr, uint8_t* out) {
    uint8_t b[5] = {0x08, 0xF7, addr, 0, 0};
    int32_t rc = 0;
    if (!Transfer(b, 5, &rc)) return -1;
    // Five bytes are clocked and the value is in the last. The short form below clocks four and
    // takes byte 3, so frame length and reply position must be changed together. out keeps its old
    // value unless the result is 0.
    if (rc == 0 && out) *out = b[4];
    return rc;
}

int32_t ormel_fp_reg_read_8_short(uint8_t addr, uint8_t* out) {
    uint8_t b[4] = {0x08, 0xF7, addr, 0};
    int32_t rc = 0;
    if (!Transfer(b, 4, &rc)) return -1;
    if (rc == 0 && out) *out = b[3];
    return rc;
}

int32_t ormel_fp_reg_write_8(uint8_t addr, uint8_t value) {
    const uint8_t b[4] = {0x09, 0xF6, addr, value};
    return Write(b, 4);
}

int32_t ormel_fp_reg_read_16(uint16_t addr, uint16_t* out) {
    uint8_t b[8] = {0x04, 0xFB, static_cast<uint8_t>(addr >> 8), static_cast<uint8_t>(addr), 0x00, 0x02,
                    0,    0};
    int32_t rc = 0;
    if (!Transfer(b, 8, &rc)) return -1;
    // The high byte arrives first: 0x12 and 0x34 give 18 * 256 + 52 = 4660, or 0x1234.
    if (rc == 0 && out) *out = static_cast<uint16_t>(b[6] * 256 + b[7]);
    return rc;
}

int32_t ormel_fp_reg_write_16(uint16_t addr, uint16_t value) {
    const uint8_t b[8] = {0x05, 0xFA, static_cast<uint8_t>(addr >> 8),  static_cast<uint8_t>(addr),
                          0x00, 0x02, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return Write(b, 8);
}

// Uses the mailbox whatever the IC type, so the caller must know that the chip has one.
int32_t ormel_fp_mcu_cmd(uint8_t cmd, uint8_t value) { return Mailbox(0x10, cmd, value); }

// A single byte without complement or type check; the type 7 variant further down pads it to five
// bytes.
int32_t ormel_fp_send_cmd70(void) {
    const uint8_t b[1] = {0x70};
    return Write(b, 1);
}

namespace {
// Folds a callback result into two values: -1 or -7 becomes -4, while 0 and positive results
// become 0.
int8_t Rc(int32_t rc) { return rc < 0 ? -4 : 0; }
}  // namespace

int8_t ormel_fp_reg_read_8_rc(uint8_t addr, uint8_t* out) {
    uint8_t b[4] = {0x08, 0xF7, addr, 0};
    int32_t rc = 0;
    if (!Transfer(b, 4, &rc)) return -4;
    // Same four-byte frame as ormel_fp_reg_read_8_short, hence byte 3.
    if (rc == 0 && out) *out = b[3];
    return Rc(rc);
}

int8_t ormel_fp_reg_write_8_rc(uint8_t addr, uint8_t value) { return Rc(ormel_fp_reg_write_8(addr, value)); }

int8_t ormel_fp_reg_read_16_rc(uint16_t addr, uint16_t* out) {
    if (g_pfnSpiWriteRead == nullptr) return -4;
    return Rc(ormel_fp_reg_read_16(addr, out));
}

int8_t ormel_fp_reg_write_16_rc(uint16_t addr, uint16_t value) {
    return Rc(ormel_fp_reg_write_16(addr, value));
}

int8_t ormel_fp_mcu_cmd_rc(uint8_t cmd, uint8_t value) { return Rc(ormel_fp_mcu_cmd(cmd, value)); }

// ---- controller commands by IC type ----

int32_t ormel_fp_GetMcuBusy(void) {
    const uint8_t ic = ormel_fp_ic_type();
    if (IsDirectIc(ic)) return g_pfnMcuBusy ? g_pfnMcuBusy() : -1;
    if (IsMailboxIc(ic)) {
        uint8_t b[8];
        // A failed read counts as busy, so a caller that polls does not take a broken transfer for
        // a ready controller.
        if (!StateRead(kXrRegReady, b)) return 1;
        // Both bytes must match; a half-matching pair such as A5 00 is still busy.
        return (b[6] == 0xA5 && b[7] == 0x5A) ? 0 : 1;
    }
    return KnownIc(ic) ? 0 : kUnknownIc;
}

int32_t ormel_fp_set_work_state_6B(void) {
    const uint8_t ic = ormel_fp_ic_type();
    if (IsDirectIc(ic)) return CmdWrite(0x00, 0x6B, 6);
    if (IsMailboxIc(ic)) return Mailbox(0x10, 0x00, 0x6B);
    return KnownIc(ic) ? 0 : kUnknownIc;
}

int32_t ormel_fp_set_work_state_6E(void) {
    const uint8_t ic = ormel_fp_ic_type();
    if (ic == kIcXR6101) return CmdWrite(0x00, 0x6E, 6);
    // This type is refused with -1 before the last line, which would otherwise answer 0 as if the
    // command were merely not needed.
    if (ic == kIcQV6107) return -1;
    if (IsMailboxIc(ic)) return Mailbox(0x10, 0x00, 0x6E);
    return KnownIc(ic) ? 0 : kUnknownIc;
}

int32_t ormel_fp_set_work_state_6C(void) {
    const uint8_t ic = ormel_fp_ic_type();
    // Five bytes here, but six for states 6B and 6E: the frame length belongs to the command and
    // should not be unified.
    if (IsDirectIc(ic)) return CmdWrite(0x00, 0x6C, 5);
    if (IsMailboxIc(ic)) return Mailbox(0x10, 0x00, 0x6C);
    return KnownIc(ic) ? 0 : kUnknownIc;
}

int32_t ormel_fp_GetFingerOff(void) {
    const uint8_t ic = ormel_fp_ic_type();
    // The direct types return the raw reply byte, or -1 on failure, without the mapping to 0 and 1
    // done below.
    if (IsDirectIc(ic)) return CmdRead(0x1D, 0x00, 6);
    if (IsMailboxIc(ic)) {
        uint8_t b[8];
        if (!StateRead(kXrRegFingerState, b)) return 1;
        // The register value is inverted: 1 gives 0, and any other value gives 1, as does a failed
        // read above.
        return b[7] == 1 ? 0 : 1;
    }
    return KnownIc(ic) ? 0 : kUnknownIc;
}

int32_t ormel_fp_start_finger_detect(void) {
    const uint8_t ic = ormel_fp_ic_type();
    if (IsDirectIc(ic)) return CmdWrite(0x1E, 0x01, 6);
    if (IsMailboxIc(ic)) return Mailbox(0x10, 0x1E, 0x01);
    // Must stand before the KnownIc line, which would give 0 for a type in its range.
    if (ic == kIcQV6109 || ic == kIcQV6110) return -1;
    return KnownIc(ic) ? 0 : kUnknownIc;
}

int32_t ormel_fp_get_finger_state(void) {
    const uint8_t ic = ormel_fp_ic_type();
    if (ic == kIcXR6101) return CmdRead(0x1D, 0x01, 5);
    if (ic == kIcQV6107) return -1;
    if (IsMailboxIc(ic)) {
        (void)Mailbox(0x11, 0x1D, 0x01);
        // The wait lies between the request and the read of its answer, so with a delay callback
        // set this call blocks for about a second on the mailbox types.
        ormel_fp_delay_ms(1000);
        // Reads the mailbox register back with seven bytes; the 0x11 in b[6] is replaced by the
        // reply, which is then the answer.
        uint8_t b[7] = {0x04, 0xFB, 0x85, 0xC0, 0x00, 0x00, 0x11};
        int32_t rc = 0;
        // Failure is 255 here but -1 on the direct path, so a test for a negative result covers
        // the direct path alone.
        if (!Transfer(b, 7, &rc) || rc < 0) return 0xFF;
        return b[6];
    }
    return KnownIc(ic) ? 0 : kUnknownIc;
}

uint8_t ormel_fp_set_state_check_mode(uint8_t mode) {
    const uint8_t ic = ormel_fp_ic_type();
    if (IsDirectIc(ic)) return Byte(CmdWrite(0x1F, mode, 5));
    if (IsMailboxIc(ic)) return Byte(Mailbox(0x10, 0x1F, mode));
    return KnownIc(ic) ? 0 : 0xFF;
}

uint8_t ormel_fp_get_state_check_mode(void) {
    const uint8_t ic = ormel_fp_ic_type();
    if (IsDirectIc(ic)) return Byte(CmdRead(0x1F, 0x00, 5));
    if (IsMailboxIc(ic)) {
        uint8_t b[8];
        if (!StateRead(kXrRegStateCheck, b)) return 0xFF;
        // The low byte of the register word holds the mode, whereas ormel_fp_GetInterruptMode
        // takes the high byte, b[6].
        return b[7];
    }
    return KnownIc(ic) ? 0 : 0xFF;
}

int32_t ormel_fp_set_image_bit_1(void) {
    const uint8_t ic = ormel_fp_ic_type();
    if (IsDirectIc(ic)) return CmdWrite(0x01, 0x01, 5);
    if (IsMailboxIc(ic)) return Mailbox(0x10, 0x01, 0x01);
    return KnownIc(ic) ? 0 : kUnknownIc;
}

int32_t ormel_fp_set_image_bit_0(void) {
    const uint8_t ic = ormel_fp_ic_type();
    if (IsDirectIc(ic)) return CmdWrite(0x01, 0x00, 5);
    if (IsMailboxIc(ic)) return Mailbox(0x10, 0x01, 0x00);
    return KnownIc(ic) ? 0 : kUnknownIc;
}

int32_t ormel_fp_set_image_bit_0_ic4(void) {
    // This type is not among the direct ones, so ormel_fp_set_image_bit_0 sends it nothing; this
    // function sends the direct frame itself.
    if (ormel_fp_ic_type() != kIcQV6104) return -1;
    return CmdWrite(0x01, 0x00, 5);
}

int32_t ormel_fp_set_image_bit_2(void) {
    if (ormel_fp_ic_type() != kIcQV6107) return -1;
    return CmdWrite(0x01, 0x02, 5);
}

int32_t ormel_fp_get_image_bit(void) {
    const uint8_t ic = ormel_fp_ic_type();
    if (IsDirectIc(ic)) return CmdRead(0x01, 0x00, 5);
    if (IsMailboxIc(ic)) {
        uint8_t b[8];
        // As in ormel_fp_get_finger_state, failure is 255 for the mailbox types and -1 for the
        // direct ones.
        if (!StateRead(kXrRegImageBit, b)) return 0xFF;
        return b[7];
    }
    return KnownIc(ic) ? 0 : kUnknownIc;
}

int32_t ormel_fp_set_interrupt_mode(uint8_t mode) {
    const uint8_t ic = ormel_fp_ic_type();
    if (ic == kIcXR6101) return CmdWrite(0x40, mode, 5);
    if (ic == kIcQV6107) return -1;
    if (IsMailboxIc(ic)) return Mailbox(0x10, 0x40, mode);
    return KnownIc(ic) ? 0 : kUnknownIc;
}

uint8_t ormel_fp_GetInterruptMode(void) {
    const uint8_t ic = ormel_fp_ic_type();
    if (ic == kIcXR6101) {
        // Byte turns a failed read into 0xFF, in line with the other failure results of this
        // function.
        const uint8_t v = Byte(CmdRead(0x40, 0x00, 5));
        XR_LOG(XR_LOG_TRACE, "brenvolta-lib:ormel_fp_GetInterruptMode: %d \n\n", v);
        return v;
    }
    if (ic == kIcQV6107) return 0xFF;
    if (IsMailboxIc(ic)) {
        uint8_t b[8];
        if (!StateRead(kXrRegInterrupt, b)) return 0xFF;
        return b[6];
    }
    return KnownIc(ic) ? 0 : 0xFF;
}

// ---- IC type 7 only ----

int32_t ormel_fp_get_wake_state(void) {
    if (ormel_fp_ic_type() != kIcQV6107) return -1;
    return CmdRead(0x3D, 0x00, 6);
}

int32_t ormel_fp_read_wb_csv_info(uint8_t* out) {
    if (ormel_fp_ic_type() != kIcQV6107) return -1;
    if (g_pfnSpiWriteRead == nullptr) {
        XR_LOG(XR_LOG_TRACE, "brenvolta-lib:wb_csv_info read failed!!!\n");
        return 0;
    }
    // Four header bytes plus ten of payload. Only the first three are set below; the rest go out
    // as XrSafeAlloc left them.
    uint8_t* b = static_cast<uint8_t*>(XrSafeAlloc(14));
    if (b == nullptr) return -1;
    int32_t result = 0;
    b[0] = 0x10;
    b[1] = 0xEF;
    b[2] = 0x03;
    const int32_t rc = g_pfnSpiWriteRead(b, b, 14);
    // Any result but 0 is passed on as a failure, stricter than CmdRead. Success returns 10, the
    // payload size, even when out is null; otherwise out needs room for ten bytes.
    if (rc != 0) {
        result = rc;
    } else {
        if (out) std::memcpy(out, b + 4, 10);
        XR_LOG(XR_LOG_TRACE, "brenvolta-lib:wb_csv_info read value = %d\n", b[4]);
        result = 10;
    }
    XrSafeFree(b);
    return result;
}

int32_t ormel_fp_sensor_fix_mode_set_value_hl(int32_t agc1, int32_t agc2, int32_t agc3, int32_t agc4,
                                              int32_t dac1, int32_t dac2) {
    if (ormel_fp_ic_type() != kIcQV6107) return -1;
    // The first four values keep their low byte, the last two are split high byte first: dac1 =
    // 0x0123 sends 0x01 with command 0x07 and 0x23 with command 0x08.
    const uint8_t values[8] = {Byte(agc1),      Byte(agc2), Byte(agc3),      Byte(agc4),
                               Byte(dac1 >> 8), Byte(dac1), Byte(dac2 >> 8), Byte(dac2)};
    int32_t rc = 0;
    // Value k goes to command 0x03 + k, so the range is 0x03 to 0x0A and the order of the array
    // must match it. The result returned is that of the last write.
    for (uint8_t k = 0; k < 8; ++k) rc = CmdWrite(static_cast<uint8_t>(0x03 + k), values[k], 5);
    XR_LOG(
        XR_LOG_TRACE,
        "brenvolta-lib:bren volta ormel_fp_sensor_fix_mode_set_value agc1 = %d agc2 = %d agc3 = %d agc4 = %d "
        "dac1h = %d dac1l = %d,dac2h = %d dac2l = %d\n\n",
        values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7]);
    return rc;
}

void ormel_fp_log_fix_values(void) {
    if (ormel_fp_ic_type() != kIcQV6107) return;
    // The order mirrors the values array above: entry 4, "4H", is read with command 0x07. A failed
    // read is logged as -1.
    static const char* const kNames[8] = {"0", "1", "2", "3", "4H", "4L", "5H", "5L"};
    for (uint8_t k = 0; k < 8; ++k) {
        const int32_t v = CmdRead(static_cast<uint8_t>(0x03 + k), 0x00, 5);
        XR_LOG(XR_LOG_TRACE, "brenvolta-lib:ormel get_Value %s = %d \n\n", kNames[k], v);
    }
}

int32_t ormel_fp_set_fix_agc_enable(uint8_t value) {
    if (ormel_fp_ic_type() != kIcQV6107) return -1;
    return CmdWrite(0x02, value, 5);
}

int32_t ormel_fp_start_finger_detect_6(void) {
    if (ormel_fp_ic_type() != kIcQV6107) return -1;
    return CmdWrite(0x1E, 0x06, 5);
}

int32_t ormel_fp_set_work_state_90(uint8_t flag) {
    if (ormel_fp_ic_type() != kIcQV6107) return -1;
    // Any nonzero flag sends 0x90, and 0 sends 0x00; the flag's own value does not reach the chip.
    return CmdWrite(0x00, flag != 0 ? 0x90 : 0x00, 5);
}

uint8_t ormel_fp_set_work_state_73(void) {
    if (ormel_fp_ic_type() != kIcQV6107) return 0xFF;
    return Byte(CmdWrite(0x00, 0x73, 5));
}

uint8_t ormel_fp_send_cmd70_ic7(void) {
    if (ormel_fp_ic_type() != kIcQV6107) return 0xFF;
    const uint8_t b[5] = {0x70, 0, 0, 0, 0};
    return Byte(Write(b, 5));
}

int32_t ormel_fp_sensor_get_FW_Workstate(void) {
    if (ormel_fp_ic_type() != kIcQV6107) return -1;
    // Reads with command 0x00, the one the work state functions write.
    const int32_t v = CmdRead(0x00, 0x00, 5);
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:ormel_6107 ormel_fp_sensor_get_FW_Workstate:%d\n\n", v);
    return v;
}

uint8_t ormel_fp_sensor_get_Block_Num(void) {
    if (ormel_fp_ic_type() != kIcQV6107) return 0xFF;
    const uint8_t v = Byte(CmdRead(0x3F, 0x00, 5));
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:ormel_6107 ormel_fp_sensor_get_Block_Num:%d\n\n", v);
    return v;
}

uint8_t ormel_fp_sensor_Set_Force_Wake_EN(uint8_t enable) {
    if (ormel_fp_ic_type() != kIcQV6107) return 0xFF;
    (void)CmdWrite(0x46, enable, 5);
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:ormel_6107 ormel_fp_sensor_Set_Force_Wake_EN Enable:%d\n\n", enable);
    // The result is what the chip reports after the write, not the outcome of the write itself, so
    // a caller can compare it with enable; 0xFF also stands for a failed read.
    const uint8_t v = Byte(CmdRead(0x46, 0x00, 5));
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:ormel_6107 ormel_fp_sensor_Set_Force_Wake_EN ret:%d\n\n", v);
    return v;
}
