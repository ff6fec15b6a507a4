// The firmware's frame codec: see frame_codec.h. Checks run in the order a
// receiver can make them: size, start byte, length field, total size, checksum.
#include "hardware/sim/frame_codec.h"

namespace {

std::uint8_t XorRun(const std::uint8_t* p, std::size_t n) {
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < n; ++i) x ^= p[i];
    return x;
}

}  // namespace

SimFrameError SimDecodeRequest(const std::uint8_t* bytes, std::size_t count, SimRequest* out) {
    // Five bytes hold the start byte, two length bytes, the command and the checksum, so the fixed
    // positions read below exist.
    if (bytes == nullptr || count < 5) return SimFrameError::TooShort;
    if (bytes[0] != 0x02) return SimFrameError::StartByte;
    const std::size_t length = (static_cast<std::size_t>(bytes[1]) << 8) | bytes[2];
    if (length == 0) return SimFrameError::LengthZero;
    // The zero check has to come first: 0 - 1 would wrap to a huge unsigned value and be reported
    // as TooLong.
    if (length - 1 > kSimMaxPayload) return SimFrameError::TooLong;
    // The 4 bytes outside the length are the start byte, the length field itself and the checksum.
    if (count != length + 4) return SimFrameError::LengthMismatch;
    // The run leaves out both the start byte and the checksum, which makes it count - 2 bytes
    // long.
    if (XorRun(bytes + 1, count - 2) != bytes[count - 1]) return SimFrameError::Checksum;
    if (out != nullptr) {
        out->command = bytes[3];
        out->payload.assign(bytes + 4, bytes + 4 + (length - 1));
    }
    return SimFrameError::None;
}

const char* SimFrameErrorText(SimFrameError error) {
    switch (error) {
        case SimFrameError::None:
            return "good frame";
        case SimFrameError::TooShort:
            return "shorter than a frame";
        case SimFrameError::StartByte:
            return "wrong start byte";
        case SimFrameError::LengthZero:
            return "length field 0";
        case SimFrameError::TooLong:
            return "payload longer than 2044 bytes";
        case SimFrameError::LengthMismatch:
            return "length field does not match the transfer";
        case SimFrameError::Checksum:
            return "wrong checksum";
    }
    // Reached only for a value that matches no enumerator, such as one made by a cast.
    return "unknown";
}

// Requests and answers share one layout: 0x02, length of (byte 3 + body), byte 3, body, XOR.
static std::vector<std::uint8_t> Frame(std::uint8_t third, const std::vector<std::uint8_t>& body) {
    // The extra 1 is byte 3. Command 0x34 without payload gives n = 1 and the frame 02 00 01 34
    // 35, where 35 is 00 ^ 01 ^ 34.
    const std::size_t n = body.size() + 1;
    std::vector<std::uint8_t> f;
    f.reserve(n + 4);
    f.push_back(0x02);
    f.push_back(static_cast<std::uint8_t>((n >> 8) & 0xFF));
    f.push_back(static_cast<std::uint8_t>(n & 0xFF));
    f.push_back(third);
    f.insert(f.end(), body.begin(), body.end());
    // The XOR is worked out before the push, so it covers the length field, byte 3 and the body
    // but not itself.
    f.push_back(XorRun(f.data() + 1, f.size() - 1));
    return f;
}

std::vector<std::uint8_t> SimEncodeAnswer(std::uint8_t status, const std::vector<std::uint8_t>& data) {
    return Frame(status, data);
}

std::vector<std::uint8_t> SimEncodeRequest(std::uint8_t command, const std::vector<std::uint8_t>& payload) {
    return Frame(command, payload);
}
