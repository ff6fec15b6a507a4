// The module firmware's side of the frame format: decoding what the host sent and
// encoding what the firmware answers.
//
// Used by every simulated device that speaks the module command protocol (the
// module, the Siu board). Written apart from the test library's codec, so that a
// fault on one side is not mirrored on the other. A request is 0x02, a big-endian
// length L (command byte and payload), the command byte, L - 1 payload bytes
// (at most 2044) and the XOR of every byte after the start byte. An answer is
// 0x02, a big-endian length M (status byte and data), the status byte, M - 1 data
// bytes and the XOR of every byte after the start byte. Decoding accepts a
// transfer only when it is exactly one well-formed frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hardware/sim/sim_export.h"

inline constexpr std::size_t kSimMaxPayload = 2044;

enum class SimFrameError : std::uint8_t {
    None,
    TooShort,        // fewer than the 5 bytes of a frame without payload
    StartByte,       // byte 0 is not 0x02
    LengthZero,      // the length field is 0 (no room for the command byte)
    TooLong,         // the length field announces more than 2044 payload bytes
    LengthMismatch,  // the transfer is not length + 4 bytes long
    Checksum,        // the last byte is not the XOR of the bytes after the start byte
};

struct SimRequest {
    std::uint8_t command = 0;
    std::vector<std::uint8_t> payload;
};

// Decodes one transfer; `out` is filled only for a good frame.
FPSIM_API SimFrameError SimDecodeRequest(const std::uint8_t* bytes, std::size_t count, SimRequest* out);
FPSIM_API const char* SimFrameErrorText(SimFrameError error);
// The answer frame for a status and its data (data of at most 65534 bytes).
FPSIM_API std::vector<std::uint8_t> SimEncodeAnswer(std::uint8_t status,
                                                    const std::vector<std::uint8_t>& data);
// A request frame as the host builds it; for tests and for devices that talk to
// devices. Payloads longer than 2044 bytes are framed anyway (to build bad frames).
FPSIM_API std::vector<std::uint8_t> SimEncodeRequest(std::uint8_t command,
                                                     const std::vector<std::uint8_t>& payload);
