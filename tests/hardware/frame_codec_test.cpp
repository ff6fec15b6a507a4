// The firmware's frame codec: fixed frames decode to their command and payload,
// each malformed transfer is rejected for its own reason, and answers carry the
// length, status and checksum the host checks.
#include "hardware/sim/frame_codec.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Tests that look only at the error leave r null, so the decoder has to accept a null request.
SimFrameError Decode(const Bytes& b, SimRequest* r = nullptr) {
    return SimDecodeRequest(b.data(), b.size(), r);
}

// The length, high byte first, counts the command and payload. The checksum is the XOR of
// everything between the start byte and itself: 00^03^82^75^01 = F5 in the first frame.
TEST(FrameCodec, DecodesFixedFrames) {
    struct Case {
        Bytes frame;
        std::uint8_t command;
        Bytes payload;
    } cases[] = {
        {{0x02, 0x00, 0x03, 0x82, 0x75, 0x01, 0xF5}, 0x82, {0x75, 0x01}},  // 'u' 1
        {{0x02, 0x00, 0x01, 0x30, 0x31}, 0x30, {}},                        // firmware version
        {{0x02, 0x00, 0x06, 0x82, 0x70, 0x08, 0xF7, 0xFD, 0x00, 0xF6}, 0x82, {0x70, 0x08, 0xF7, 0xFD, 0x00}},
        {{0x02, 0x00, 0x06, 0x82, 0x70, 0x09, 0xF6, 0xFD, 0x3A, 0xCC}, 0x82, {0x70, 0x09, 0xF6, 0xFD, 0x3A}},
    };
    for (const Case& c : cases) {
        SimRequest r;
        ASSERT_EQ(Decode(c.frame, &r), SimFrameError::None);
        EXPECT_EQ(r.command, c.command);
        EXPECT_EQ(r.payload, c.payload);
        EXPECT_EQ(SimEncodeRequest(c.command, c.payload), c.frame);
    }
}

// The zero-length, start-byte and announced-too-long frames carry matching checksums, so only the
// named rule can reject them. The surplus 00 also equals the XOR of the bytes after the start
// byte, which leaves the length check alone to catch it.
TEST(FrameCodec, RejectsMalformedTransfers) {
    struct Case {
        Bytes frame;
        SimFrameError error;
    } cases[] = {
        {{}, SimFrameError::TooShort},
        {{0x02, 0x00, 0x01, 0x30}, SimFrameError::TooShort},
        {{0x03, 0x00, 0x01, 0x30, 0x31}, SimFrameError::StartByte},
        {{0x02, 0x00, 0x00, 0x30, 0x30}, SimFrameError::LengthZero},
        {{0x02, 0x00, 0x02, 0x30, 0x32}, SimFrameError::LengthMismatch},  // announces a payload byte it lacks
        {{0x02, 0x00, 0x01, 0x30, 0x31, 0x00}, SimFrameError::LengthMismatch},  // one byte too many
        {{0x02, 0x00, 0x03, 0x82, 0x75, 0x01, 0xF4}, SimFrameError::Checksum},
        {{0x02, 0x00, 0x03, 0x82, 0x75, 0x00, 0xF5},
         SimFrameError::Checksum},  // payload changed, checksum kept
    };
    for (const Case& c : cases) EXPECT_EQ(Decode(c.frame), c.error) << SimFrameErrorText(c.error);
}

// Five bytes surround the payload: start, two length bytes, command and checksum, hence 2049. The
// encoder still builds a frame for 2045 bytes; it is the decoder that enforces the limit.
TEST(FrameCodec, PayloadLimitIs2044Bytes) {
    Bytes frame = SimEncodeRequest(0x39, Bytes(2044, 0xA5));
    EXPECT_EQ(frame.size(), 2049u);
    SimRequest r;
    EXPECT_EQ(Decode(frame, &r), SimFrameError::None);
    EXPECT_EQ(r.payload.size(), 2044u);
    EXPECT_EQ(Decode(SimEncodeRequest(0x39, Bytes(2045, 0xA5))), SimFrameError::TooLong);
}

// An answer has the request's layout with the status in the command's place, so the length is one
// more than the data: 300 bytes give 301, or 0x012D.
TEST(FrameCodec, AnswersCarryLengthStatusAndChecksum) {
    EXPECT_EQ(SimEncodeAnswer(0x04, {}), (Bytes{0x02, 0x00, 0x01, 0x04, 0x05}));
    EXPECT_EQ(SimEncodeAnswer(0x04, {0x03, 0xE8}), (Bytes{0x02, 0x00, 0x03, 0x04, 0x03, 0xE8, 0xEC}));
    const Bytes big = SimEncodeAnswer(0x04, Bytes(300, 0x11));
    EXPECT_EQ(big[1], 0x01);
    EXPECT_EQ(big[2], 0x2D);  // 301
    EXPECT_EQ(big.size(), 305u);
}

}  // namespace
