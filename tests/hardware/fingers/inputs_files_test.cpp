// No-finger inputs and image files: each no-finger kind looks as named (an
// empty sensor is even, a flat object is dark without texture, a grating has
// a period far above a ridge's, a smudge darkens part of the sensor without
// ridges), and the BMP and PNG encoders write files a reader can take apart.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "hardware/sim/fingers/fingers.h"
#include "tests/hardware/fingers/measure.h"

namespace {

using fingers::GreyImage;
using fingers::NoFingerKind;

struct Moments {
    double mean = 0, deviation = 0;
};

Moments Of(const GreyImage& img, int r0, int c0, int rows, int cols) {
    double s = 0, s2 = 0;
    for (int r = r0; r < r0 + rows; ++r)
        for (int c = c0; c < c0 + cols; ++c) {
            const double v = img.pixels[static_cast<std::size_t>(r) * img.cols + c];
            s += v, s2 += v * v;
        }
    const double n = static_cast<double>(rows) * cols;
    return {s / n, std::sqrt(std::max(0.0, s2 / n - (s / n) * (s / n)))};
}

TEST(FingersNoFinger, EachKindLooksAsNamed) {
    for (NoFingerKind kind :
         {NoFingerKind::Empty, NoFingerKind::Flat, NoFingerKind::Periodic, NoFingerKind::Smudge}) {
        SCOPED_TRACE(fingers::NoFingerKindName(kind));
        const GreyImage img = fingers::NoFinger(kind, 128, 80, 3);
        ASSERT_EQ(img.pixels.size(), 128u * 80u);
        EXPECT_EQ(fingers::NoFinger(kind, 128, 80, 3).pixels, img.pixels);
        const Moments all = Of(img, 0, 0, 128, 80), centre = Of(img, 48, 24, 32, 32);
        switch (kind) {
            case NoFingerKind::Empty:
                EXPECT_GT(all.mean, 220);
                EXPECT_LT(all.deviation, 5);
                break;
            case NoFingerKind::Flat:
                EXPECT_LT(centre.mean, 130);
                EXPECT_LT(centre.deviation, 5);  // pressed, but no texture
                break;
            case NoFingerKind::Periodic: {
                EXPECT_GT(all.deviation, 30);
                const double theta = fingertest::MeasuredOrientation(img.pixels, 128, 80, 40, 64, 12);
                const double period = fingertest::MeasuredPeriod(img.pixels, 128, 80, 40, 64, theta, 36);
                EXPECT_GE(period, 18);
                EXPECT_LE(period, 30);
                break;
            }
            case NoFingerKind::Smudge: {
                EXPECT_LT(all.mean, 225);
                // No ridge-sized texture: neighbouring pixels differ by little more than the noise.
                double step = 0;
                for (int r = 0; r < 128; ++r)
                    for (int c = 1; c < 80; ++c)
                        step += std::fabs(double(img.pixels[r * 80 + c]) - img.pixels[r * 80 + c - 1]);
                EXPECT_LT(step / (128 * 79), 6);
                break;
            }
        }
    }
    // A finger, for contrast, has ridge-sized steps.
    fingers::ImpressionDesc d;
    const GreyImage finger = fingers::Impression(1, 1, d);
    double step = 0;
    for (int r = 0; r < 128; ++r)
        for (int c = 1; c < 80; ++c)
            step += std::fabs(double(finger.pixels[r * 80 + c]) - finger.pixels[r * 80 + c - 1]);
    EXPECT_GT(step / (128 * 79), 15);
}

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint32_t Be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

TEST(FingersFiles, BmpIsBottomUpGreyWithPaddedRows) {
    // 3 columns x 2 rows: rows padded to 4 bytes, the last row first.
    const std::uint8_t px[] = {1, 2, 3, 4, 5, 6};
    const std::vector<std::uint8_t> b = fingers::EncodeBmp8(px, 2, 3);
    ASSERT_EQ(b.size(), 14u + 40u + 1024u + 8u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(Le32(b, 2), b.size());
    EXPECT_EQ(Le32(b, 10), 1078u);  // pixels after the headers and palette
    EXPECT_EQ(Le32(b, 14), 40u);
    EXPECT_EQ(Le32(b, 18), 3u);
    EXPECT_EQ(Le32(b, 22), 2u);
    EXPECT_EQ(b[28], 8);
    EXPECT_EQ(Le32(b, 30), 0u);
    EXPECT_EQ(Le32(b, 46), 256u);
    EXPECT_EQ(Le32(b, 54 + 4 * 200), 200u | 200u << 8 | 200u << 16);  // grey palette entry 200
    const std::vector<std::uint8_t> rows(b.begin() + 1078, b.end());
    EXPECT_EQ(rows, (std::vector<std::uint8_t>{4, 5, 6, 0, 1, 2, 3, 0}));
    EXPECT_TRUE(fingers::EncodeBmp8(px, 0, 3).empty());
    EXPECT_TRUE(fingers::EncodeBmp8(nullptr, 2, 3).empty());
}

TEST(FingersFiles, PngChunksAndStoredRowsReadBack) {
    std::vector<std::uint8_t> px(300 * 250);  // more than one stored block of 65535 bytes
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7);
    const std::vector<std::uint8_t> p = fingers::EncodePng8(px.data(), 300, 250);
    ASSERT_GT(p.size(), 8u + 25u + 12u);
    EXPECT_EQ(std::vector<std::uint8_t>(p.begin(), p.begin() + 8),
              (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    EXPECT_EQ(Be32(p, 8), 13u);
    EXPECT_EQ(std::string(p.begin() + 12, p.begin() + 16), "IHDR");
    EXPECT_EQ(Be32(p, 16), 250u);
    EXPECT_EQ(Be32(p, 20), 300u);
    EXPECT_EQ(p[24], 8);  // bit depth
    EXPECT_EQ(p[25], 0);  // grey
    // The IEND chunk and its well-known CRC close the file.
    EXPECT_EQ(std::vector<std::uint8_t>(p.end() - 12, p.end()),
              (std::vector<std::uint8_t>{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
    // Take the stored deflate blocks apart again: filter byte 0, then the row.
    const std::size_t idat = 8 + 25;
    ASSERT_EQ(std::string(p.begin() + idat + 4, p.begin() + idat + 8), "IDAT");
    std::size_t at = idat + 8 + 2;  // after the zlib header
    std::vector<std::uint8_t> raw;
    for (bool last = false; !last;) {
        last = p[at] & 1;
        const std::size_t len = p[at + 1] | p[at + 2] << 8, nlen = p[at + 3] | p[at + 4] << 8;
        ASSERT_EQ(len ^ 0xFFFF, nlen);
        raw.insert(raw.end(), p.begin() + at + 5, p.begin() + at + 5 + len);
        at += 5 + len;
    }
    ASSERT_EQ(raw.size(), 300u * 251u);
    for (int r = 0; r < 300; ++r) {
        ASSERT_EQ(raw[r * 251u], 0);
        ASSERT_TRUE(std::equal(px.begin() + r * 250, px.begin() + (r + 1) * 250, raw.begin() + r * 251 + 1))
            << r;
    }
}

TEST(FingersFiles, FileIsWrittenWholeOrNotAtAll) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("fingers_files_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "a.bmp").string();
    std::string error;
    ASSERT_TRUE(fingers::WriteFileAtomically(path, {1, 2, 3}, &error)) << error;
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::vector<char>(std::istreambuf_iterator<char>(in), {}), (std::vector<char>{1, 2, 3}));
    EXPECT_FALSE(fingers::WriteFileAtomically((dir / "missing" / "b.bmp").string(), {1}, &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1);  // no temporary left behind
    std::filesystem::remove_all(dir);
}

}  // namespace
