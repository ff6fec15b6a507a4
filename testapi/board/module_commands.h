// The module commands: one small routine per operation that the test library
// asks of the module's controller (or of the measuring board, which speaks the
// same protocol).
//
// Each routine builds its payload, sends one frame on the current transport
// (testapi/board/module_protocol.h), reads the answer with one reading routine and a
// time-out of 5000 ms, and decodes it. Callers: connection, initialisation and
// identity, the result collection and every test. The routines keep no state and
// never retry: they fail (false, 0 or empty text) when the send fails or the
// answer is missing or unsuccessful, and the callers decide on retries.
//
// Invariants: no routine looks at answer data after a failed read except where
// its comment names the value that then results (chip id, foundry); text results
// are built only from the module's bytes (8-bit version text, hexadecimal ids).
#pragma once

#include <cstdint>
#include <string>

// --- System commands ------------------------------------------------------------
// 0x30: the controller's firmware version ("_IAP_" in it while the controller runs
// its in-application programmer, "_APP_" while it runs the application); the data
// up to the first zero byte, at most 50 characters; empty on failure.
std::wstring ModuleCmdGetMcuFwVersion();
// 0x31: the second version text, decoded as 0x30.
std::wstring ModuleCmdGetSecondFwVersion();
// 0x32 01 / 00: enter or leave the in-application programmer (ack).
bool ModuleCmdEnterBootloader();
bool ModuleCmdExitBootloader();
// 0x32 02: sent without reading an answer; the send's success.
bool ModuleCmdBootloaderMode2();
// 0x34 / 0x35: wake up from sleep, enter sleep. True when the two data bytes
// equal the firmware's fixed answer of the command.
inline constexpr std::uint8_t kFirmwareWakeUpAnswer[2] = {0x5A, 0xA5};
inline constexpr std::uint8_t kFirmwareSleepAnswer[2] = {0xA5, 0x5A};
bool ModuleCmdWakeUp();
bool ModuleCmdEnterSleep();
// 0x37 01 pin level: sets a pin (pin 3 is the module's RST pin).
inline constexpr std::uint8_t kModulePinRst = 3;
inline constexpr std::uint8_t kModulePinPowerKey = 5;
bool ModuleCmdSetPinLevel(std::uint8_t pin, std::uint8_t level);
// 0x37 02 pin 00: reads a pin's level (pin 5 is the PowerKey).
bool ModuleCmdReadPinLevel(std::uint8_t pin, std::uint8_t* level);
// 0x38: the controller's status byte.
bool ModuleCmdGetMcuStatus(std::uint8_t* status);
// 0x39: the 32-byte digest and the 512-byte signature (544 zero bytes when
// either pointer is null).
inline constexpr std::uint32_t kModuleDigestSize = 32;
inline constexpr std::uint32_t kModuleSignatureSize = 512;
bool ModuleCmdWriteSignature(const std::uint8_t* digest, const std::uint8_t* signature);
// 0x3D 01: current in mA = raw * 2.5 / 500; 0x3D 02: voltage in V = raw * 0.00125
// (raw = byte 0 * 256 + byte 1).
bool ModuleCmdReadCurrent(float* mA);
bool ModuleCmdReadVoltage(float* volts);

// --- Information commands (0x80 and a sub-code) ----------------------------------
// 02: data byte 0 (1 = a finger on the sensor), 0 on failure.
std::uint8_t ModuleCmdGetFingerState();
// 03 / 04: the sensor's image width / height (byte 0), 0 on failure.
std::uint8_t ModuleCmdGetSensorWidth();
std::uint8_t ModuleCmdGetSensorHeight();
// 05: "XR%x%x" of data byte 1, then byte 0; empty when the send fails, "XR00"
// when the answer is missing.
std::wstring ModuleCmdGetChipId();
// 06: the unique id as upper-case hexadecimal, two digits a byte (up to 60
// characters); empty on failure.
std::wstring ModuleCmdGetChipUid();
// 08: the sensor's current DAC value, 0 on failure.
std::uint8_t ModuleCmdGetDac();
// 09: (byte 0 << 8) | byte 1, 0 on failure.
std::uint16_t ModuleCmdReadInfo9();
// 0A: the wafer foundry: byte 0 1 "SMIC", 2 "DB", 3 "NEXCHIP", then byte 1 0..5
// "A".."F"; empty when the send fails, "A" when the answer is missing.
std::wstring ModuleCmdGetFoundry();
// The foundry text of the two answer bytes of 0A, as ModuleCmdGetFoundry
// decodes them.
std::wstring ModuleFoundryText(std::uint8_t maker, std::uint8_t lot);

// --- Image command ------------------------------------------------------------------
// 0x81: an image of `size` bytes; the number of bytes copied, 0 on failure.
std::uint32_t ModuleCmdReadImage(std::uint8_t* buffer, std::uint32_t size);

// --- Test-mode commands (0x82 and an operation byte) ------------------------------
bool ModuleCmdEnterAppTestMode();      // 'u' 01
bool ModuleCmdExitAppTestMode();       // 'u' 00
bool ModuleCmdEnterFdtDownMode();      // 'q' 02: finger-detect mode
bool ModuleCmdWakeSensor();            // 'q' 01
bool ModuleCmdStopMode();              // 'x'
bool ModuleCmdResetSensor();           // 'r'
bool ModuleCmdResetApp();              // 't'
std::uint8_t ModuleCmdGetIntStatus();  // 's': data byte 0, 0 on failure
std::uint8_t ModuleCmdQueryY();        // 'y': data byte 0, 0 on failure
// 'p' 08 F7 reg 00: the register's value, 0 on failure.
std::uint8_t ModuleCmdReadRegister(std::uint8_t reg);
// 'p' 09 F6 reg value.
bool ModuleCmdWriteRegister(std::uint8_t reg, std::uint8_t value);
// 'w' n: a 16-bit image of width * height * 2 bytes; true when image bytes came.
bool ModuleCmdReadRawImage16(std::uint8_t* buffer, std::uint32_t width, std::uint32_t height, std::uint8_t n);
// 82 a b (a and b high byte first): an 8-bit image of width * height bytes.
bool ModuleCmdReadImageAt(std::uint16_t a, std::uint16_t b, std::uint8_t* buffer, std::uint32_t width,
                          std::uint32_t height);
// 80 01: data byte 0, 0 on failure.
std::uint8_t ModuleCmdReadFdtState();
// 80 02: five little-endian u16 values.
bool ModuleCmdReadFdtValues(std::uint16_t values[5]);
// 80 00 value: sets the finger-detect DAC.
bool ModuleCmdSetFdtDac(std::uint8_t value);

// --- Security-data commands ---------------------------------------------------------
std::uint8_t ModuleCmdGetSecurityState();  // 0xC0: data byte 0, 0 on failure
// 0xC1: the public key (up to 128 bytes); the count copied, 0 when the answer
// failed, the buffer is null or the capacity is smaller than the data.
std::uint32_t ModuleCmdReadPublicKey(std::uint8_t* buffer, std::uint32_t capacity);
// 0xC2 / 0xC3: the caller's bytes; false without sending for null bytes or count 0.
bool ModuleCmdSendCertificate(const std::uint8_t* bytes, std::uint32_t count);
bool ModuleCmdSendKeySignature(const std::uint8_t* bytes, std::uint32_t count);
bool ModuleCmdBuildVerifyData();     // 0xC4
bool ModuleCmdVerifySecurityData();  // 0xC5
