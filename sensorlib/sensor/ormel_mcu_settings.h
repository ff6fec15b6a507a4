// Controller settings operations: finger detection (normal and factory), the
// image bit mode, the MCU state check mode, the interrupt mode, the fixed
// gain and DAC values of IC type 7 with their switch, the packed 12-bit
// fast-mode conversion, and the public entries of the configuration
// interface that forward to them.
//
// Callers: the host through the public entries (ormel_SetImageBit,
// ormel_SetMcuStateCheckMode, the getters, the two finger detections); the
// enrolment flows' finger-status getters.
//
// What always holds: each operation reads the IC type of the SPI instance at
// the call and waits only through the host's delay callback; without the
// transfer callbacks it runs to the end without touching a device. A busy
// controller (a non-zero busy query, also -1 for unknown IC types) stores
// nothing. Finger results: 0 finger on, 1 finger off, 2 MCU busy, 3 force
// wake (normal detection on IC type 7 only).
#pragma once

#include <cstdint>

// ---- operations ----
uint8_t ormel_fp_finger_detect(void);
uint8_t ormel_fp_factory_finger_detect(void);
// 0, or -1 when the controller is busy (nothing sent, nothing stored).
int32_t SetImageBit(uint8_t bit);
uint8_t GetImageBit(void);                   // 0xFF when busy
uint8_t SetMcuStateCheckMode(uint8_t mode);  // 0, or 0xFF when busy
uint8_t GetMcuStateCheckMode(void);          // 0xFF when busy
// Sends the mode (no busy test), stores it in the SPI instance and returns
// the transfer result.
int32_t SetMcuInterrupMode(uint8_t mode);
uint8_t GetMcuInterrupMode(void);
// Sends the base's gains lowered by `steps` (agc4 first, then agc3, agc2;
// agc1 never) and the DACs, then reads them back (IC type 7).
void ormel_fp_sensor_fix_mode_set_value(uint8_t steps);
void Fix_agc_switch(uint8_t enable, uint8_t steps);
// Bit mode 2 only: expands groups of 6 bytes (four 12-bit samples) in place
// to 8 bytes (four 16-bit samples, high byte first) over 2 x frame columns x
// frame rows output bytes; the buffer must hold that many.
void AppFastModeDataConvent(uint8_t* buffer);

// ---- public entries ----
// Stores the bit in the configuration record (when it exists), then SetImageBit.
int32_t ormel_SetImageBit(uint8_t bit);
uint8_t ormel_GetImageBit(void);
uint8_t ormel_SetMcuStateCheckMode(uint8_t mode);
uint8_t ormel_GetMcuStateCheckMode(void);
uint8_t ormel_get_mcu_state_check_mode(void);  // a second entry of the same query
uint8_t ormel_GetMcuInterruptMode(void);
uint8_t ormel_FingerDetect(void);
uint8_t ormel_FactoryFingerDetect(void);
