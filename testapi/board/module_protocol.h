// The module command protocol: command frames to the module's controller, its
// answers, and the one transport that carries both.
//
// A command frame is 02, a big-endian length L (command byte + payload), the
// command byte, up to 2044 payload bytes and an XOR checksum over everything
// after the start byte. An answer is 02, a big-endian length M (status byte +
// data), the status byte (04 = success) and M - 1 data bytes; whatever follows
// the data is not examined.
//
// Callers: the module commands (testapi/board/module_commands.h), the connection code,
// and every test that switches the transport between the sensor board and the
// measuring board. The host's connect thread may run while a download thread
// sends: every send, every read and every switch of the transport takes the
// transport lock, and a command holds it across its send and its read
// (ModuleTransportLock), so frames of two threads never interleave.
//
// Invariants: every send and every read goes to g_TransportHandle, which only
// SetTransportDevice changes; the transport (board library or device-control
// requests) is chosen by g_ToolType at each call; a read never copies more than
// both the caller's capacity and the answer buffer hold, and an answer whose
// length field is 0 or 1 delivers no data.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint8_t kModuleFrameStart = 0x02;
inline constexpr std::uint8_t kModuleAnswerOk = 0x04;
inline constexpr std::uint32_t kModuleMaxPayload = 2044;
inline constexpr std::uint32_t kModuleFrameOverhead = 5;  // start, two length bytes, command, checksum
inline constexpr std::uint32_t kModuleAnswerTimeoutMs = 5000;
// Device-control codes of the module's driver (module-direct tool).
inline constexpr std::uint32_t kModuleCtlSendFrame = 0x442034;
inline constexpr std::uint32_t kModuleCtlReadAnswer = 0x442038;
// Answer buffers of the reading routines.
inline constexpr std::uint32_t kModuleAckBufferSize = 32;
inline constexpr std::uint32_t kModuleDataBufferSize = 512;
inline constexpr std::uint32_t kModuleBulkExtra = 10;

// The transport is g_TransportHandle, taken from the handle variable that
// g_TransportDevice names (g_DeviceConnected or g_SiuDevice; testapi/core/globals.h).

// The transport lock (recursive): held for the life of the object. A caller that
// points the transport at another board and back holds it across the whole
// sequence.
class ModuleTransportLock {
  public:
    ModuleTransportLock();
    ~ModuleTransportLock();
    ModuleTransportLock(const ModuleTransportLock&) = delete;
    ModuleTransportLock& operator=(const ModuleTransportLock&) = delete;
};

// Remembers `variable` and copies its current value into g_TransportHandle.
// Callers set it again after they changed the variable. A null address clears
// the transport.
void SetTransportDevice(std::uintptr_t* variable);
// The remembered address, null when never set.
std::uintptr_t* GetTransportDevice();

// XOR of `count` bytes; 0 for count 0.
std::uint8_t ModuleFrameChecksum(const std::uint8_t* bytes, std::uint16_t count);

// Builds a command frame into `out` (room for length + 5 bytes). Returns the
// frame's length, or 0 when the payload is longer than 2044 bytes, `out` is too
// small, or a null payload is given a nonzero length.
std::size_t BuildModuleFrame(std::uint8_t command, const std::uint8_t* payload, std::uint32_t length,
                             std::uint8_t* out, std::size_t outSize);

// Builds and sends one frame as one transfer; false when no transport is set, the
// payload is too long, or the transport refused the bytes.
bool SendModuleFrame(const std::uint8_t* payload, std::uint32_t length, std::uint8_t command);

// Reads one answer into a 32-byte buffer: true for a success answer.
bool ReadModuleAck(std::uint32_t timeoutMs);
// Reads one answer into a 512-byte buffer and copies its data into `buffer`:
// the data count, 0 on failure (no answer, not a success answer, a length field
// of 0, more data than `capacity` or than the answer buffer holds).
std::uint32_t ReadModuleData(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t timeoutMs);
// As ReadModuleData with an answer buffer of size + 10 bytes from the heap.
std::uint32_t ReadModuleBulk(std::uint8_t* buffer, std::uint32_t size, std::uint32_t timeoutMs);
