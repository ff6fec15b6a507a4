// The module command protocol: frame building, the transport choice and the
// three reading routines (see module_protocol.h for the frame formats).
//
// Every read waits 2 ms, then issues exactly one read of its whole buffer. When
// the transport reports failure the buffer is watched without reading again, in
// steps of 100 ms, until a success answer appears, something else appears, or
// the time-out has passed: a transport may complete a read after its call
// returned, and the buffer is ours until the routine returns. All waits go
// through the platform clock.
#include "testapi/board/module_protocol.h"

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "hardware/ormel_fp_sensor_api.h"
#include "platform/clock.h"
#include "platform/device_io.h"
#include "platform/sync.h"
#include "testapi/core/globals.h"

namespace {

PlatMutex& TransportMutex() {
    static PlatMutex lock;
    return lock;
}

bool TransportWrite(const std::uint8_t* bytes, std::uint32_t count) {
    if (g_ToolType == 0) return UT_BulkWrite(g_TransportHandle, bytes, count) == 0;
    DWORD returned = 0;
    return DeviceIoControl(reinterpret_cast<HANDLE>(g_TransportHandle), kModuleCtlSendFrame,
                           const_cast<std::uint8_t*>(bytes), count, nullptr, 0, &returned, nullptr) == TRUE;
}

bool TransportRead(std::uint8_t* buffer, std::uint32_t size) {
    if (g_ToolType == 0) return UT_BulkRead(g_TransportHandle, buffer, size) == 0;
    DWORD returned = 0;
    return DeviceIoControl(reinterpret_cast<HANDLE>(g_TransportHandle), kModuleCtlReadAnswer, nullptr, 0,
                           buffer, size, &returned, nullptr) == TRUE;
}

// A byte of an answer buffer that a transport may still be filling.
std::uint8_t WatchedByte(std::uint8_t* buffer, std::size_t index) {
    return std::atomic_ref<std::uint8_t>(buffer[index]).load(std::memory_order_acquire);
}

bool IsSuccessAnswer(std::uint8_t start, std::uint8_t status) {
    return start == kModuleFrameStart && status == kModuleAnswerOk;
}

// One read into `buffer` (size >= 4) and its judgement: true for a success answer.
bool ReadAnswer(std::uint8_t* buffer, std::uint32_t size, std::uint32_t timeoutMs) {
    ModuleTransportLock hold;
    if (g_TransportHandle == 0) return false;
    std::memset(buffer, 0, size);
    Sleep(2);
    if (TransportRead(buffer, size)) return IsSuccessAnswer(buffer[0], buffer[3]);
    for (std::uint32_t elapsed = 0;;) {
        if (elapsed > timeoutMs) return false;
        Sleep(100);
        elapsed += 100;
        const std::uint8_t start = WatchedByte(buffer, 0);
        const std::uint8_t status = WatchedByte(buffer, 3);
        if (IsSuccessAnswer(start, status)) return true;
        if (start != 0 || status != 0) return false;
    }
}

// The data of a success answer held in `answer` (answerSize bytes), copied into
// `out`: the count, or 0 when the length field is 0 or 1 or announces more data
// than the caller's capacity or the answer buffer holds.
std::uint32_t CopyAnswerData(const std::uint8_t* answer, std::uint32_t answerSize, std::uint8_t* out,
                             std::uint32_t capacity) {
    const std::uint32_t length = (static_cast<std::uint32_t>(answer[1]) << 8) | answer[2];
    if (length == 0) return 0;  // not even a status byte: never wrap into a huge count
    const std::uint32_t count = length - 1;
    if (count == 0 || count > capacity || count > answerSize - 4 || out == nullptr) return 0;
    std::memcpy(out, answer + 4, count);
    return count;
}

}  // namespace

ModuleTransportLock::ModuleTransportLock() { TransportMutex().lock(); }
ModuleTransportLock::~ModuleTransportLock() { TransportMutex().unlock(); }

void SetTransportDevice(std::uintptr_t* variable) {
    ModuleTransportLock hold;
    g_TransportDevice = variable;
    g_TransportHandle = variable ? *variable : 0;
}

std::uintptr_t* GetTransportDevice() { return g_TransportDevice; }

std::uint8_t ModuleFrameChecksum(const std::uint8_t* bytes, std::uint16_t count) {
    std::uint8_t x = 0;
    for (std::uint16_t i = 0; i < count; ++i) x ^= bytes[i];
    return x;
}

std::size_t BuildModuleFrame(std::uint8_t command, const std::uint8_t* payload, std::uint32_t length,
                             std::uint8_t* out, std::size_t outSize) {
    if (length > kModuleMaxPayload || (payload == nullptr && length != 0)) return 0;
    const std::size_t frameSize = length + kModuleFrameOverhead;
    if (out == nullptr || outSize < frameSize) return 0;
    const std::uint32_t l = length + 1;
    out[0] = kModuleFrameStart;
    out[1] = static_cast<std::uint8_t>(l >> 8);
    out[2] = static_cast<std::uint8_t>(l & 0xFF);
    out[3] = command;
    if (length) std::memcpy(out + 4, payload, length);
    out[4 + length] = ModuleFrameChecksum(out + 1, static_cast<std::uint16_t>(length + 3));
    return frameSize;
}

bool SendModuleFrame(const std::uint8_t* payload, std::uint32_t length, std::uint8_t command) {
    ModuleTransportLock hold;
    if (g_TransportHandle == 0) return false;
    std::array<std::uint8_t, kModuleMaxPayload + kModuleFrameOverhead> frame{};
    const std::size_t size = BuildModuleFrame(command, payload, length, frame.data(), frame.size());
    if (size == 0) return false;
    return TransportWrite(frame.data(), static_cast<std::uint32_t>(size));
}

bool ReadModuleAck(std::uint32_t timeoutMs) {
    std::array<std::uint8_t, kModuleAckBufferSize> answer{};
    return ReadAnswer(answer.data(), static_cast<std::uint32_t>(answer.size()), timeoutMs);
}

std::uint32_t ReadModuleData(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t timeoutMs) {
    std::array<std::uint8_t, kModuleDataBufferSize> answer{};
    const auto size = static_cast<std::uint32_t>(answer.size());
    if (!ReadAnswer(answer.data(), size, timeoutMs)) return 0;
    return CopyAnswerData(answer.data(), size, buffer, capacity);
}

std::uint32_t ReadModuleBulk(std::uint8_t* buffer, std::uint32_t size, std::uint32_t timeoutMs) {
    if (size > UINT32_MAX - kModuleBulkExtra) return 0;
    const std::uint32_t answerSize = size + kModuleBulkExtra;
    std::unique_ptr<std::uint8_t[]> answer(new (std::nothrow) std::uint8_t[answerSize]);
    std::uint32_t count = 0;
    if (answer && ReadAnswer(answer.get(), answerSize, timeoutMs))
        count = CopyAnswerData(answer.get(), answerSize, buffer, size);
    return count;
}
