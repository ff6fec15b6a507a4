// The module commands (see module_commands.h): payloads, the reading routine of
// each command and the decoding of its answer.
//
// Every routine zeroes its answer buffer, sends, and returns the failure value at
// once when the send fails; otherwise it reads with the 5000 ms time-out and
// decodes. The chip id and the foundry decode their zeroed buffer when the answer
// is missing, as callers of the module have always seen them do.
#include "testapi/board/module_commands.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/codepage.h"
#include "testapi/board/module_protocol.h"

namespace {

// Each value goes out as byte 3 of the frame, after the start byte and the two length bytes. Where
// a command covers several operations (0x32, 0x37, 0x3D, 0x80, 0x82), the first payload byte
// selects one.
constexpr std::uint8_t kCmdMcuFwVersion = 0x30;
constexpr std::uint8_t kCmdSecondFwVersion = 0x31;
constexpr std::uint8_t kCmdBootloader = 0x32;
constexpr std::uint8_t kCmdWakeUp = 0x34;
constexpr std::uint8_t kCmdSleep = 0x35;
constexpr std::uint8_t kCmdPin = 0x37;
constexpr std::uint8_t kCmdMcuStatus = 0x38;
constexpr std::uint8_t kCmdSignature = 0x39;
constexpr std::uint8_t kCmdMeasure = 0x3D;
constexpr std::uint8_t kCmdInfo = 0x80;
constexpr std::uint8_t kCmdImage = 0x81;
constexpr std::uint8_t kCmdTestMode = 0x82;
constexpr std::uint8_t kCmdSecurityState = 0xC0;
constexpr std::uint8_t kCmdPublicKey = 0xC1;
constexpr std::uint8_t kCmdCertificate = 0xC2;
constexpr std::uint8_t kCmdKeySignature = 0xC3;
constexpr std::uint8_t kCmdBuildVerify = 0xC4;
constexpr std::uint8_t kCmdVerify = 0xC5;

// These are upper limits, not expected lengths. ReadModuleData refuses an answer with more data
// than the capacity instead of cutting it, so a version text of 51 bytes comes out empty.
constexpr std::uint32_t kVersionCapacity = 50;
constexpr std::uint32_t kUidCapacity = 30;
constexpr std::uint32_t kPublicKeyCapacity = 128;

// Sends without reading. BuildModuleFrame accepts a null payload only with length 0, which is what
// an empty list becomes. The list's bytes need to live only for this call, because they are copied
// into the frame.
bool Send(std::uint8_t command, std::initializer_list<std::uint8_t> payload) {
    return SendModuleFrame(payload.size() ? payload.begin() : nullptr,
                           static_cast<std::uint32_t>(payload.size()), command);
}

// A command answered by an acknowledgement.
bool AckCommand(std::uint8_t command, std::initializer_list<std::uint8_t> payload) {
    // The lock is recursive, so the send and the read below can take it again on this thread. A
    // failed send skips the read and its wait.
    ModuleTransportLock hold;  // the answer read is this command's
    return Send(command, payload) && ReadModuleAck(kModuleAnswerTimeoutMs);
}

// A command answered by data: the data count (0 on failure), the data in `out`.
template <std::size_t N>
std::uint32_t DataCommand(std::uint8_t command, std::initializer_list<std::uint8_t> payload,
                          std::array<std::uint8_t, N>& out) {
    ModuleTransportLock hold;
    // CopyAnswerData writes only the bytes that arrived, so a short answer leaves the rest of
    // `out` zero, and a failure leaves all of it zero.
    out.fill(0);
    if (!Send(command, payload)) return 0;
    return ReadModuleData(out.data(), static_cast<std::uint32_t>(N), kModuleAnswerTimeoutMs);
}

// Data byte 0 of a data answer of capacity N, 0 on failure.
template <std::size_t N>
std::uint8_t FirstDataByte(std::uint8_t command, std::initializer_list<std::uint8_t> payload) {
    // N is the largest answer accepted, not the number of bytes required. A result of 0 can be a
    // real data byte or a failure; callers cannot tell which.
    std::array<std::uint8_t, N> data{};
    return DataCommand(command, payload, data) ? data[0] : 0;
}

// 8-bit version text (active code page) up to the first zero byte.
std::wstring VersionCommand(std::uint8_t command) {
    std::array<std::uint8_t, kVersionCapacity> data{};
    const std::uint32_t count = DataCommand(command, {}, data);
    std::uint32_t length = 0;
    while (length < count && data[length] != 0) ++length;
    // The length is passed explicitly because a full 50-byte answer has no zero byte to end it.
    return PlatMultiByteToWide(CP_ACP, std::string_view(reinterpret_cast<const char*>(data.data()), length));
}

// The count must be exactly 2, so a one-byte answer fails even if that byte matches. Taking the
// expected bytes by array reference lets the compiler refuse an array of another size.
bool FixedTwoByteAnswer(std::uint8_t command, const std::uint8_t (&expected)[2]) {
    std::array<std::uint8_t, 2> data{};
    return DataCommand(command, {}, data) == 2 && data[0] == expected[0] && data[1] == expected[1];
}

// Reads a raw measurement, high byte first: 01 90 gives 1 * 256 + 144 = 400. `raw` must not be
// null and is left unchanged on failure.
bool MeasureCommand(std::uint8_t channel, std::uint32_t* raw) {
    std::array<std::uint8_t, 2> data{};
    if (!DataCommand(kCmdMeasure, {channel}, data)) return false;
    *raw = static_cast<std::uint32_t>(data[0]) * 256u + data[1];
    return true;
}

// The size arrives in 64 bits so that it can be checked before it is narrowed: 65536 * 65536 would
// become 0 in 32 bits, but here it is 4294967296 and is refused before anything is sent. Success
// means that some data was copied, not that the image is complete.
bool BulkCommand(std::uint8_t command, const std::uint8_t* payload, std::uint32_t length,
                 std::uint8_t* buffer, std::uint64_t size) {
    ModuleTransportLock hold;
    if (size > UINT32_MAX || !SendModuleFrame(payload, length, command)) return false;
    return ReadModuleBulk(buffer, static_cast<std::uint32_t>(size), kModuleAnswerTimeoutMs) > 0;
}

// Counts above 2044 also fail, since SendModuleFrame refuses them; the bytes are never split over
// several frames.
bool SendBytesAck(std::uint8_t command, const std::uint8_t* bytes, std::uint32_t count) {
    if (bytes == nullptr || count == 0) return false;
    ModuleTransportLock hold;
    return SendModuleFrame(bytes, count, command) && ReadModuleAck(kModuleAnswerTimeoutMs);
}

}  // namespace

// --- System commands ------------------------------------------------------------

std::wstring ModuleCmdGetMcuFwVersion() { return VersionCommand(kCmdMcuFwVersion); }
std::wstring ModuleCmdGetSecondFwVersion() { return VersionCommand(kCmdSecondFwVersion); }
bool ModuleCmdEnterBootloader() { return AckCommand(kCmdBootloader, {0x01}); }
bool ModuleCmdExitBootloader() { return AckCommand(kCmdBootloader, {0x00}); }
// The result reports only the send. No lock is needed here because SendModuleFrame takes it itself
// and no answer read has to stay paired with it.
bool ModuleCmdBootloaderMode2() { return Send(kCmdBootloader, {0x02}); }
bool ModuleCmdWakeUp() { return FixedTwoByteAnswer(kCmdWakeUp, kFirmwareWakeUpAnswer); }
bool ModuleCmdEnterSleep() { return FixedTwoByteAnswer(kCmdSleep, kFirmwareSleepAnswer); }

bool ModuleCmdSetPinLevel(std::uint8_t pin, std::uint8_t level) {
    return AckCommand(kCmdPin, {0x01, pin, level});
}

// The level travels through the pointer, so a low pin (0) stays distinct from a failed read. On
// failure `level` is left unchanged; null is allowed when only the success matters.
bool ModuleCmdReadPinLevel(std::uint8_t pin, std::uint8_t* level) {
    std::array<std::uint8_t, 2> data{};
    if (!DataCommand(kCmdPin, {0x02, pin, 0x00}, data)) return false;
    if (level) *level = data[0];
    return true;
}

bool ModuleCmdGetMcuStatus(std::uint8_t* status) {
    std::array<std::uint8_t, 2> data{};
    if (!DataCommand(kCmdMcuStatus, {}, data)) return false;
    if (status) *status = data[0];
    return true;
}

bool ModuleCmdWriteSignature(const std::uint8_t* digest, const std::uint8_t* signature) {
    // Starts as 544 zero bytes. The digest fills bytes 0 to 31 and the signature bytes 32 to 543;
    // if either pointer is null, neither is copied. Callers must supply the full 32 and 512 bytes,
    // as no length is passed.
    std::array<std::uint8_t, kModuleDigestSize + kModuleSignatureSize> payload{};
    if (digest && signature) {
        std::memcpy(payload.data(), digest, kModuleDigestSize);
        std::memcpy(payload.data() + kModuleDigestSize, signature, kModuleSignatureSize);
    }
    ModuleTransportLock hold;
    return SendModuleFrame(payload.data(), static_cast<std::uint32_t>(payload.size()), kCmdSignature) &&
           ReadModuleAck(kModuleAnswerTimeoutMs);
}

// A raw value of 400 gives 400 * 2.5 / 500 = 2 mA. `mA` is written only on success.
bool ModuleCmdReadCurrent(float* mA) {
    std::uint32_t raw = 0;
    if (!MeasureCommand(0x01, &raw)) return false;
    if (mA) *mA = static_cast<float>(raw * 2.5 / 500.0);
    return true;
}

// The bytes 0A 50 give raw 2640, and 2640 * 0.00125 = 3.3 V.
bool ModuleCmdReadVoltage(float* volts) {
    std::uint32_t raw = 0;
    if (!MeasureCommand(0x02, &raw)) return false;
    if (volts) *volts = static_cast<float>(raw * 0.00125);
    return true;
}

// --- Information commands -----------------------------------------------------------

std::uint8_t ModuleCmdGetFingerState() { return FirstDataByte<2>(kCmdInfo, {0x02}); }
std::uint8_t ModuleCmdGetSensorWidth() { return FirstDataByte<5>(kCmdInfo, {0x03}); }
std::uint8_t ModuleCmdGetSensorHeight() { return FirstDataByte<5>(kCmdInfo, {0x04}); }

// Sends and reads separately because DataCommand returns 0 both for a failed send and for a
// missing answer, and the two give different texts here. The lock must therefore be held by hand
// across both steps.
std::wstring ModuleCmdGetChipId() {
    std::array<std::uint8_t, 5> data{};
    ModuleTransportLock hold;
    if (!Send(kCmdInfo, {0x05})) return std::wstring();
    ReadModuleData(data.data(), static_cast<std::uint32_t>(data.size()), kModuleAnswerTimeoutMs);
    wchar_t text[16];
    // %x does not pad, so the text varies in length: byte 1 = 75 and byte 0 = 06 give "XR756". The
    // longest result, "XRffff", fits the 16 characters.
    std::swprintf(text, 16, L"XR%x%x", data[1], data[0]);
    return text;
}

std::wstring ModuleCmdGetChipUid() {
    std::array<std::uint8_t, kUidCapacity> data{};
    const std::uint32_t count = DataCommand(kCmdInfo, {0x06}, data);
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring text;
    for (std::uint32_t i = 0; i < count; ++i) {
        // High digit first, in the order the bytes arrive. Leading zeros stay, unlike in the chip
        // id: 0A becomes "0A".
        text += kHex[data[i] >> 4];
        text += kHex[data[i] & 0x0F];
    }
    return text;
}

std::uint8_t ModuleCmdGetDac() { return FirstDataByte<5>(kCmdInfo, {0x08}); }

// High byte first: 12 34 gives 0x1234.
std::uint16_t ModuleCmdReadInfo9() {
    std::array<std::uint8_t, 5> data{};
    if (!DataCommand(kCmdInfo, {0x09}, data)) return 0;
    return static_cast<std::uint16_t>((data[0] << 8) | data[1]);
}

std::wstring ModuleCmdGetFoundry() {
    std::array<std::uint8_t, 5> data{};
    ModuleTransportLock hold;
    if (!Send(kCmdInfo, {0x0A})) return std::wstring();
    // The count is ignored on purpose: without an answer both bytes stay 0, which
    // ModuleFoundryText decodes as no maker and lot "A".
    ReadModuleData(data.data(), static_cast<std::uint32_t>(data.size()), kModuleAnswerTimeoutMs);
    return ModuleFoundryText(data[0], data[1]);
}

std::wstring ModuleFoundryText(std::uint8_t maker, std::uint8_t lot) {
    static const wchar_t* const kFoundries[] = {L"SMIC", L"DB", L"NEXCHIP"};
    std::wstring text;
    // Makers count from 1, hence the index maker - 1. The two parts are independent: 2 and 3 give
    // "DBD", 3 and 9 give "NEXCHIP", 7 and 9 give an empty text.
    if (maker >= 1 && maker <= 3) text = kFoundries[maker - 1];
    if (lot <= 5) text += static_cast<wchar_t>(L'A' + lot);
    return text;
}

// --- Image command ------------------------------------------------------------------

std::uint32_t ModuleCmdReadImage(std::uint8_t* buffer, std::uint32_t size) {
    ModuleTransportLock hold;
    if (!SendModuleFrame(nullptr, 0, kCmdImage)) return 0;
    // An answer with more than `size` data bytes yields 0, a shorter one its own count, so callers
    // can compare the result with `size`. The 16-bit length field limits one answer to 65534 data
    // bytes.
    return ReadModuleBulk(buffer, size, kModuleAnswerTimeoutMs);
}

// --- Test-mode commands -------------------------------------------------------------

bool ModuleCmdEnterAppTestMode() { return AckCommand(kCmdTestMode, {'u', 0x01}); }
bool ModuleCmdExitAppTestMode() { return AckCommand(kCmdTestMode, {'u', 0x00}); }
bool ModuleCmdEnterFdtDownMode() { return AckCommand(kCmdTestMode, {'q', 0x02}); }
bool ModuleCmdWakeSensor() { return AckCommand(kCmdTestMode, {'q', 0x01}); }
bool ModuleCmdStopMode() { return AckCommand(kCmdTestMode, {'x'}); }
bool ModuleCmdResetSensor() { return AckCommand(kCmdTestMode, {'r'}); }
bool ModuleCmdResetApp() { return AckCommand(kCmdTestMode, {'t'}); }
std::uint8_t ModuleCmdGetIntStatus() { return FirstDataByte<2>(kCmdTestMode, {'s'}); }
std::uint8_t ModuleCmdQueryY() { return FirstDataByte<2>(kCmdTestMode, {'y'}); }

// The second and third payload bytes are bitwise complements (08 and F7), as are 09 and F6 in the
// write. A result of 0 may be the register's value or a failed read, which matters to a caller
// that changes bits and writes the value back.
std::uint8_t ModuleCmdReadRegister(std::uint8_t reg) {
    return FirstDataByte<3>(kCmdTestMode, {'p', 0x08, 0xF7, reg, 0x00});
}

// True means the controller acknowledged the command; the register is not read back.
bool ModuleCmdWriteRegister(std::uint8_t reg, std::uint8_t value) {
    return AckCommand(kCmdTestMode, {'p', 0x09, 0xF6, reg, value});
}

bool ModuleCmdReadRawImage16(std::uint8_t* buffer, std::uint32_t width, std::uint32_t height,
                             std::uint8_t n) {
    const std::uint8_t payload[] = {'w', n};
    return BulkCommand(kCmdTestMode, payload, sizeof payload, buffer, std::uint64_t{width} * height * 2);
}

bool ModuleCmdReadImageAt(std::uint16_t a, std::uint16_t b, std::uint8_t* buffer, std::uint32_t width,
                          std::uint32_t height) {
    // The leading 0x82 is the operation byte within the payload and merely equals the command
    // byte. Both numbers go high byte first: a = 0x1234 is sent as 12 34.
    const std::uint8_t payload[] = {0x82, static_cast<std::uint8_t>(a >> 8),
                                    static_cast<std::uint8_t>(a & 0xFF), static_cast<std::uint8_t>(b >> 8),
                                    static_cast<std::uint8_t>(b & 0xFF)};
    return BulkCommand(kCmdTestMode, payload, sizeof payload, buffer, std::uint64_t{width} * height);
}

std::uint8_t ModuleCmdReadFdtState() { return FirstDataByte<3>(kCmdTestMode, {0x80, 0x01}); }

bool ModuleCmdReadFdtValues(std::uint16_t values[5]) {
    std::array<std::uint8_t, 10> data{};
    if (!DataCommand(kCmdTestMode, {0x80, 0x02}, data)) return false;
    // Low byte first, the opposite of the other two-byte values here: 34 12 gives 0x1234. `values`
    // needs room for five entries, which the compiler does not check for an array parameter.
    for (int i = 0; i < 5; ++i) values[i] = static_cast<std::uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return true;
}

bool ModuleCmdSetFdtDac(std::uint8_t value) { return AckCommand(kCmdTestMode, {0x80, 0x00, value}); }

// --- Security-data commands -------------------------------------------------------

std::uint8_t ModuleCmdGetSecurityState() { return FirstDataByte<2>(kCmdSecurityState, {}); }

// The key is read into a local buffer first, so a caller's buffer that is too small stays
// untouched: 64 key bytes with capacity 32 return 0. The command is sent even when the buffer is
// null.
std::uint32_t ModuleCmdReadPublicKey(std::uint8_t* buffer, std::uint32_t capacity) {
    std::array<std::uint8_t, kPublicKeyCapacity> data{};
    const std::uint32_t count = DataCommand(kCmdPublicKey, {}, data);
    if (count == 0 || buffer == nullptr || capacity < count) return 0;
    std::memcpy(buffer, data.data(), count);
    return count;
}

bool ModuleCmdSendCertificate(const std::uint8_t* bytes, std::uint32_t count) {
    return SendBytesAck(kCmdCertificate, bytes, count);
}

bool ModuleCmdSendKeySignature(const std::uint8_t* bytes, std::uint32_t count) {
    return SendBytesAck(kCmdKeySignature, bytes, count);
}

// Without a payload the frame is only the 5 bytes of overhead: 02 00 01 C4 C5, where the checksum
// is 00 ^ 01 ^ C4 = C5.
bool ModuleCmdBuildVerifyData() { return AckCommand(kCmdBuildVerify, {}); }
// The result rests on the start and status bytes alone; data in the answer is not looked at.
bool ModuleCmdVerifySecurityData() { return AckCommand(kCmdVerify, {}); }
