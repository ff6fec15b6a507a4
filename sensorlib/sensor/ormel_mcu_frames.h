// Controller command frames: the short request frames (opcode, its
// complement, address or command bytes, length or value bytes, high byte
// first) that the sensor library hands to the host's transfer callbacks, and
// one operation per controller command with its layout per IC type.
//
// Callers: the controller settings (finger detection, image bit, state check,
// interrupt mode, fixed gain), the base compensation (calibration read) and
// the flows; the image reads build their own frames with the same opcodes.
//
// What always holds: every operation reads the IC type of the SPI instance at
// the call (no instance counts as IC type 0), builds its frame on the stack
// with every unnamed byte 0, and sends nothing when the callback it needs is
// missing. IC type 0 or above 12 returns -1 (0xFF for 8-bit results) without a
// transfer; a known type without the command returns 0. A read that could not
// be sent, or whose transfer failed, never reports a value: the plain
// primitives return -1, the one-error-code primitives -4, the controller
// queries -1 or 0xFF, and an out value is written only after a transfer
// result of 0. Nothing waits except the finger-state read of IC types 2 and 3.
#pragma once

#include <cstdint>

// IC types (the chip numbers of chip selection).
enum : uint8_t {
    kIcXR6101 = 1,
    kIcXR6102 = 2,
    kIcXR6103 = 3,
    kIcQV6104 = 4,
    kIcQV61A5K = 5,
    kIcQV6106 = 6,
    kIcQV6107 = 7,
    kIcQV6108 = 8,
    kIcQV6109 = 9,
    kIcQV6110 = 10,
    kIcQV6111 = 11,
    kIcQV6112 = 12,
};

// Register addresses of IC types 2 and 3 (16-bit word registers).
inline constexpr uint16_t kXrRegImageBit = 0x8500;
inline constexpr uint16_t kXrRegFingerState = 0x850E;
inline constexpr uint16_t kXrRegStateCheck = 0x850F;
inline constexpr uint16_t kXrRegReady = 0x8510;  // A5 5A while idle
inline constexpr uint16_t kXrRegInterrupt = 0x8520;
inline constexpr uint16_t kXrRegMailbox = 0x85C0;
inline constexpr uint8_t kXrRegMailboxTrigger = 0xA4;  // 8-bit register

// IC type of the SPI instance, 0 without one.
uint8_t ormel_fp_ic_type(void);

// ---- primitives ----
int32_t ormel_fp_delay_ms(uint32_t ms);                        // 0 without a callback
int32_t ormel_fp_spi_write(const uint8_t* buf, uint16_t len);  // 0 without a callback
uint32_t ormel_fp_get_time_ms(void);                           // 0 without a callback
// 08 F7 a 00 00 (5): transfer result; *out = reply byte 4 after a 0 result; -1 without a callback.
int32_t ormel_fp_reg_read_8(uint8_t addr, uint8_t* out);
// 08 F7 a 00 (4): reply byte 3; -1 without a callback.
int32_t ormel_fp_reg_read_8_short(uint8_t addr, uint8_t* out);
int32_t ormel_fp_reg_write_8(uint8_t addr, uint8_t value);  // 09 F6 a v (4)
// 04 FB aH aL 00 02 00 00 (8): *out = reply 6 x 256 + reply 7; -1 without a callback.
int32_t ormel_fp_reg_read_16(uint16_t addr, uint16_t* out);
int32_t ormel_fp_reg_write_16(uint16_t addr, uint16_t value);  // 05 FA aH aL 00 02 vH vL (8)
// Mailbox command 10 EF c v of IC types 2 and 3 (the frame goes out whatever
// the IC type): the 10-byte mailbox write, then the trigger 09 F6 A4 01 only
// when it returned 0; the first non-zero result, else the trigger's.
int32_t ormel_fp_mcu_cmd(uint8_t cmd, uint8_t value);
int32_t ormel_fp_send_cmd70(void);  // 70 (1), any IC type

// One error code: -4 for a negative transfer result (or a read that could not
// be sent), 0 otherwise.
int8_t ormel_fp_reg_read_8_rc(uint8_t addr, uint8_t* out);
int8_t ormel_fp_reg_write_8_rc(uint8_t addr, uint8_t value);
int8_t ormel_fp_reg_read_16_rc(uint16_t addr, uint16_t* out);
int8_t ormel_fp_reg_write_16_rc(uint16_t addr, uint16_t value);
int8_t ormel_fp_mcu_cmd_rc(uint8_t cmd, uint8_t value);

// ---- controller commands by IC type ----
// IC 1/7: g_pfnMcuBusy (-1 without it); IC 2/3: 0 when the ready word reads
// A5 5A, else 1 (also when it could not be read).
int32_t ormel_fp_GetMcuBusy(void);
int32_t ormel_fp_set_work_state_6B(void);
int32_t ormel_fp_set_work_state_6E(void);  // IC 7: -1
int32_t ormel_fp_set_work_state_6C(void);
// IC 1/7: reply byte 4 of command 0x1D; IC 2/3: 0 when the finger register's
// low byte is 1, else 1.
int32_t ormel_fp_GetFingerOff(void);
int32_t ormel_fp_start_finger_detect(void);  // IC 9, 10: -1
// IC 1: reply byte 4; IC 2/3: mailbox 11 EE 1D 01, 1000 ms, mailbox read-back,
// reply byte 6 or 0xFF; IC 7: -1.
int32_t ormel_fp_get_finger_state(void);
uint8_t ormel_fp_set_state_check_mode(uint8_t mode);
uint8_t ormel_fp_get_state_check_mode(void);
int32_t ormel_fp_set_image_bit_1(void);
int32_t ormel_fp_set_image_bit_0(void);
int32_t ormel_fp_set_image_bit_0_ic4(void);  // IC 4 only
int32_t ormel_fp_set_image_bit_2(void);      // IC 7 only
int32_t ormel_fp_get_image_bit(void);
int32_t ormel_fp_set_interrupt_mode(uint8_t mode);  // IC 7: -1
uint8_t ormel_fp_GetInterruptMode(void);            // IC 7: 0xFF

// ---- IC type 7 only (others -1, 0xFF for 8-bit results) ----
int32_t ormel_fp_get_wake_state(void);  // 8: woken by force
// The 10-byte calibration block (command 0x03, 14-byte transfer) into out:
// 10; a failed transfer's result; 0 without a callback (out untouched).
int32_t ormel_fp_read_wb_csv_info(uint8_t* out);
int32_t ormel_fp_sensor_fix_mode_set_value_hl(int32_t agc1, int32_t agc2, int32_t agc3, int32_t agc4,
                                              int32_t dac1, int32_t dac2);
void ormel_fp_log_fix_values(void);
int32_t ormel_fp_set_fix_agc_enable(uint8_t value);
int32_t ormel_fp_start_finger_detect_6(void);
int32_t ormel_fp_set_work_state_90(uint8_t flag);
uint8_t ormel_fp_set_work_state_73(void);
uint8_t ormel_fp_send_cmd70_ic7(void);
int32_t ormel_fp_sensor_get_FW_Workstate(void);
uint8_t ormel_fp_sensor_get_Block_Num(void);
uint8_t ormel_fp_sensor_Set_Force_Wake_EN(uint8_t enable);
