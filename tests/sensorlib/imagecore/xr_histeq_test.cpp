// Normalisation to bytes, the 27-row mirror extension and the local
// equalisation: hand-worked values, window sizes at the edges, images lower
// than the extension, independence of the mask, in-place use and the error exits.
#include <gtest/gtest.h>

#include <vector>

#include "sensorlib/imagecore/xr_histeq.h"
#include "tests/sensorlib/imagecore/xr_filter_test_support.h"

namespace {

// Each case feeds small arrays, whose right answers can be worked out by hand, to the normalisers,
// the row extension or the equalisation and compares the bytes that come back. The cases share no
// state and build their own input. Buffers are filled beforehand wherever a call is expected to
// write nothing, so that a stray write shows. The equalisation cases move from exact values to
// comparisons between runs and then to refused calls.
TEST(XrNormalize, SixteenBitToBytes) {
    // The range is 103 - 100 = 3, so 101 becomes 1 * 255 / 3 = 85 and 102 becomes 170.
    const uint16_t src[4] = {100, 101, 102, 103};
    uint8_t out[4];
    XrNormalize_16u8u(src, 2, 2, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0, 85, 170, 255}));
    // Equal minimum and maximum leave no range to divide by; the expected result is 0.
    const uint16_t flat[3] = {500, 500, 500};
    XrNormalize_16u8u(flat, 1, 3, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0, 0, 0}));
    // The pixel count is taken in 16 bits: 65536 pixels count as none.
    std::vector<uint16_t> big(65536, 7);
    std::vector<uint8_t> bigOut(65536, 42);
    XrNormalize_16u8u(big.data(), 256, 256, bigOut.data());
    EXPECT_EQ(bigOut[0], 42);
}

TEST(XrNormalize, FloatToBytes) {
    const float src[3] = {0.0f, 1.5f, 3.0f};
    uint8_t out[3];
    // 1.5 is half of the range 0 to 3 and lands on half of 250, which is 125.
    XrNormalize_32f8u(src, 1, 3, 0.0f, 250.0f, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0, 125, 250}));
    const float flat[2] = {4.0f, 4.0f};
    // A flat float image takes the lower output bound, here 7, and not 0.
    XrNormalize_32f8u(flat, 2, 1, 7.0f, 250.0f, out);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[1], 7);
    uint8_t untouched = 5;
    XrNormalize_32f8u(src, 0, 3, 0.0f, 250.0f, &untouched);
    XrNormalize_32f8u(nullptr, 1, 3, 0.0f, 250.0f, &untouched);
    EXPECT_EQ(untouched, 5);
}

TEST(XrPadRows27, MirrorsWithTheEdgeRowRepeated) {
    const int rows = 30, cols = 2;
    std::vector<uint8_t> src(rows * cols);
    // Each row holds its own index, so a padded value names the source row it was copied from.
    for (int y = 0; y < rows; ++y) src[y * cols] = src[y * cols + 1] = static_cast<uint8_t>(y);
    std::vector<uint8_t> pad((rows + 54) * cols);
    XrPadRows27_u8(src.data(), rows, cols, pad.data());
    EXPECT_EQ(pad[26 * cols], 0);
    EXPECT_EQ(pad[0], 26);
    EXPECT_EQ(pad[27 * cols], 0);
    EXPECT_EQ(pad[(rows + 26) * cols], rows - 1);
    EXPECT_EQ(pad[(rows + 27) * cols], rows - 1);
    // Padded row 83 is the 27th below the image and mirrors to row 30 - 27 = 3.
    EXPECT_EQ(pad[(rows + 53) * cols], rows - 27);
    // Five rows mirror again at the far edge: 0 1 2 3 4 | 4 3 2 1 0 | 0 1 ...
    std::vector<uint8_t> few(5);
    for (int y = 0; y < 5; ++y) few[y] = static_cast<uint8_t>(y);
    std::vector<uint8_t> fpad(5 + 54);
    XrPadRows27_u8(few.data(), 5, 1, fpad.data());
    EXPECT_EQ(fpad[26], 0);
    // Padded row 22 lies five above the image and reaches source row 4, the last one. Row 21 needs
    // a second reflection, which repeats row 4.
    EXPECT_EQ(fpad[22], 4);
    EXPECT_EQ(fpad[21], 4);
    EXPECT_EQ(fpad[32], 4);
    EXPECT_EQ(fpad[37], 0);
}

TEST(XrLocalEqualizeHist, HandWorkedWindows) {
    const int rows = 60, cols = 5;
    std::vector<uint8_t> img(rows * cols, 100), out(img.size());
    ASSERT_EQ(curved_surface_img_localequalizehist_v2(img.data(), nullptr, rows, cols, out.data()), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 255));

    // Unique smallest inside (165-pixel window): 255 / 165 = 1; at column 0
    // the window holds 110 pixels: 255 / 110 = 2. Unique largest: 255.
    img[30 * cols + 2] = 10;
    // The window at column 0 holds only columns 0 and 1, so the 10 at column 2 stays outside and
    // 20 is the smallest value there.
    img[30 * cols + 0] = 20;
    img[10 * cols + 2] = 200;
    ASSERT_EQ(curved_surface_img_localequalizehist_v2(img.data(), nullptr, rows, cols, out.data()), 0);
    EXPECT_EQ(out[30 * cols + 2], 1);
    EXPECT_EQ(out[30 * cols + 0], 2);
    EXPECT_EQ(out[10 * cols + 2], 255);
}

TEST(XrLocalEqualizeHist, MaskIndependenceInPlaceAndLowImages) {
    const int rows = 40, cols = 12;
    const auto img = xrtest::RandomImage<uint8_t>(rows * cols, 4, 255);
    const auto maskA = xrtest::RandomImage<uint8_t>(rows * cols, 5, 1);
    const std::vector<uint8_t> maskB(rows * cols, 1);
    std::vector<uint8_t> a(img.size()), b(img.size());
    ASSERT_EQ(curved_surface_img_localequalizehist_v2(img.data(), maskA.data(), rows, cols, a.data()), 0);
    ASSERT_EQ(curved_surface_img_localequalizehist_v2(img.data(), maskB.data(), rows, cols, b.data()), 0);
    EXPECT_EQ(a, b);
    // Writing over the source gives the same bytes only if the windows still see original values
    // and not pixels already equalised.
    std::vector<uint8_t> inPlace = img;
    ASSERT_EQ(
        curved_surface_img_localequalizehist_v2(inPlace.data(), maskA.data(), rows, cols, inPlace.data()), 0);
    EXPECT_EQ(inPlace, a);
    // Fewer rows than the extension: the window stays inside the padded copy.
    std::vector<uint8_t> low(3 * 4, 50), lowOut(12);
    ASSERT_EQ(curved_surface_img_localequalizehist_v2(low.data(), nullptr, 3, 4, lowOut.data()), 0);
    EXPECT_EQ(lowOut, std::vector<uint8_t>(12, 255));
}

TEST(XrLocalEqualizeHist, ErrorExits) {
    std::vector<uint8_t> img(30 * 4, 1), out(img.size());
    EXPECT_EQ(curved_surface_img_localequalizehist_v2(nullptr, nullptr, 30, 4, out.data()), -1);
    EXPECT_EQ(curved_surface_img_localequalizehist_v2(img.data(), nullptr, 30, 4, nullptr), -1);
    xrtest::LogCapture log;
    const int n = xrtest::WalkStatusFailures<uint8_t>(
        out, 9,
        [&] { return curved_surface_img_localequalizehist_v2(img.data(), img.data(), 30, 4, out.data()); },
        {-2});
    // Two allocations can be refused, each ending in -2; an added work buffer changes this count.
    EXPECT_EQ(n, 2);
    EXPECT_TRUE(
        log.Has("brenvolta-lib:'curved_surface_img_localequalizehist_v2' malloc memory fail, ret = -2\n"));
}

}  // namespace
