// The programmer's receiver of 0x33 payloads: layout, numbering, length and
// CRC-32 checks, and the version an image names.
#include "hardware/sim/firmware_image.h"

#include <gtest/gtest.h>

#include <cstring>

#include "hardware/device_classes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the header frame that opens a transfer: type 1, the name from byte 2, then length and
// CRC-32 at 66 and 70, high byte first. A 2049-byte file puts 00 00 08 01 at 66 to 69. A non-zero
// crcDelta spoils only the announced CRC.
Bytes Header(const Bytes& file, std::uint32_t crcDelta = 0) {
    Bytes h(SimIapReceiver::kHeaderSize, 0);
    h[0] = 1;
    std::memcpy(&h[2], "app.bin", 7);
    const std::uint32_t n = static_cast<std::uint32_t>(file.size());
    const std::uint32_t crc = SimCrc32(file.data(), file.size()) + crcDelta;
    for (int i = 0; i < 4; ++i)
        h[66 + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i)),
               h[70 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return h;
}

Bytes Block(const Bytes& file, std::uint8_t type, std::uint8_t number, std::size_t offset) {
    Bytes b(SimIapReceiver::kBlockSize + 2, 0);
    b[0] = type;
    b[1] = number;
    // The inner min keeps the subtraction from wrapping below zero when offset lies past the end.
    // Offset 2048 of a 2049-byte file leaves one byte to copy, and the rest of the block stays
    // zero padding.
    const std::size_t n = std::min(SimIapReceiver::kBlockSize, file.size() - std::min(offset, file.size()));
    if (n) std::memcpy(&b[2], file.data() + offset, n);
    return b;
}

// Header() computes its CRC with SimCrc32 too, so a wrong polynomial would go unnoticed in the
// transfer tests; this standard check value pins it.
TEST(FirmwareImageTest, Crc32IsTheZlibOne) {
    const char* text = "123456789";
    EXPECT_EQ(SimCrc32(reinterpret_cast<const std::uint8_t*>(text), 9), 0xCBF43926u);
}

TEST(FirmwareImageTest, ImagesNameTheirVersion) {
    std::string version;
    EXPECT_TRUE(SimFirmwareVersion(SimMakeFirmwareImage("XR6112_APP_V9", 4000), &version));
    EXPECT_EQ(version, "XR6112_APP_V9");
    EXPECT_EQ(SimMakeFirmwareImage("V", 4000).size(), 4000u);
    EXPECT_FALSE(SimFirmwareVersion(Bytes(100, 0x41), &version));
}

TEST(FirmwareImageTest, ReceiverTakesAWellNumberedImage) {
    const Bytes file = SimMakeFirmwareImage("XR6112_APP_V9", 2049);
    SimIapReceiver r;
    Bytes image;
    bool complete = false;
    EXPECT_EQ(r.Take(Header(file), &image, &complete), kModuleStatusOk);
    EXPECT_EQ(r.FileName(), "app.bin");
    EXPECT_EQ(r.Take(Block(file, 2, 1, 0), &image, &complete), kModuleStatusOk);
    EXPECT_EQ(r.Take(Block(file, 2, 2, 1024), &image, &complete), kModuleStatusOk);
    EXPECT_FALSE(complete);
    // Type 4 marks the last block, type 2 the ones before it. It carries one file byte plus
    // padding, so the image equals the file only if the receiver cuts it to the header's length.
    EXPECT_EQ(r.Take(Block(file, 4, 3, 2048), &image, &complete), kModuleStatusOk);
    EXPECT_TRUE(complete);
    EXPECT_EQ(image, file);
}

TEST(FirmwareImageTest, ReceiverRefusesBrokenTransfers) {
    const Bytes file = SimMakeFirmwareImage("V", 2049);
    struct Case {
        const char* name;
        std::vector<Bytes> frames;  // the last one is refused with `status`
        std::uint8_t status;
    };
    // The CRC case has every block in order and fails only on the last, since the sum can't be
    // checked before the whole file has arrived.
    const Case cases[] = {
        {"block before a header", {Block(file, 2, 1, 0)}, kModuleStatusWrongMode},
        {"block number skipped", {Header(file), Block(file, 2, 2, 0)}, kModuleStatusBadPayload},
        {"last block too early", {Header(file), Block(file, 4, 1, 0)}, kModuleStatusBadPayload},
        {"short block", {Header(file), Bytes(100, 2)}, kModuleStatusBadPayload},
        {"crc mismatch",
         {Header(file, 1), Block(file, 2, 1, 0), Block(file, 2, 2, 1024), Block(file, 4, 3, 2048)},
         kModuleStatusCrcMismatch},
    };
    for (const Case& c : cases) {
        SimIapReceiver r;
        Bytes image;
        bool complete = false;
        // Runs all frames but the last, which must be accepted; a case with a single frame skips
        // this loop.
        for (std::size_t i = 0; i + 1 < c.frames.size(); ++i)
            ASSERT_EQ(r.Take(c.frames[i], &image, &complete), kModuleStatusOk) << c.name;
        EXPECT_EQ(r.Take(c.frames.back(), &image, &complete), c.status) << c.name;
        EXPECT_FALSE(complete) << c.name;
        // A refused transfer starts over with a header.
        EXPECT_EQ(r.Take(Block(file, 2, 1, 0), &image, &complete), kModuleStatusWrongMode) << c.name;
    }
}

TEST(FirmwareImageTest, EmptyFileIsOneLastBlock) {
    SimIapReceiver r;
    // The image starts non-empty, so the final check shows that the receiver replaces old content
    // even when there are no file bytes.
    Bytes image{1}, empty;
    bool complete = false;
    ASSERT_EQ(r.Take(Header(empty), &image, &complete), kModuleStatusOk);
    EXPECT_EQ(r.Take(Block(empty, 4, 1, 0), &image, &complete), kModuleStatusOk);
    EXPECT_TRUE(complete);
    EXPECT_TRUE(image.empty());
}

}  // namespace
