// The 16-to-8-bit conversions on small images whose output is worked out by
// hand, their border rule, maximum filter and percentile helpers, and the grey
// BMP writer.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/codepage.h"
#include "testapi/core/globals.h"
#include "testapi/direct/image_depth.h"
#include "testapi/direct/module_comm.h"
#include "tests/support/temp_station.h"

namespace {

using U8 = std::vector<std::uint8_t>;

std::string Narrow(const std::wstring& path) { return PlatWideToMultiByte(CP_ACP, path); }

TEST(Convert16To8Bit, InvertsAndStretchesToTheCut) {
    struct Case {
        const char* name;
        std::vector<std::int16_t> image;
        U8 expected;
    };
    const Case cases[] = {
        // Shifted values 300, 200, 100, 0; the histogram never thins out after a
        // dense run, so the cut stays at 250 and the limit at the top: g = u x
        // 255 / 300.000001, truncated.
        {"full range", {100, 200, 300, 400}, {254, 169, 84, 0}},
        // Shifted values 0, 88, 88, 100: most of the mass lies in bins 200..249,
        // so the upper bound is 200 and the limit 100 x 200 / 250 = 80; all above
        // it saturate.
        {"bright top", {100, 12, 12, 0}, {0, 255, 255, 255}},
        // A span of 65535 must not wrap: the extremes still map to 0 and 254.
        {"whole 16-bit range", {-32768, 32767}, {254, 0}},
        {"flat", {500, 500, 500, 500}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        U8 out(c.image.size(), 0);
        Convert16To8Bit(c.image.data(), static_cast<std::uint32_t>(c.image.size()), 1, out.data());
        EXPECT_EQ(out, c.expected);
    }
}

TEST(Convert16To8BitMasked, StretchesWithoutABrightRegion) {
    // 4 x 4 ramp 0, 100, ..., 1500: inverted to 1024 - v x 1024 / 1500; no 8 x 8
    // window fits, so no mask; the range is 0 .. 1021 (the 1 per-mille high
    // side), and g = v x 250 / 1022.
    std::vector<std::uint16_t> image(16);
    for (int k = 0; k < 16; ++k) image[k] = static_cast<std::uint16_t>(100 * k);
    U8 out(16, 0);
    Convert16To8BitMasked(image.data(), out.data(), 4, 4);
    EXPECT_EQ(out, (U8{250, 233, 217, 200, 183, 167, 150, 133, 116, 100, 83, 67, 50, 33, 16, 0}));
}

TEST(Convert16To8BitMasked, KeepsASmallTrustedBrightRegionOutOfTheRange) {
    // 64 x 64 at raw 3000 with a 4 x 4 spot at raw 0: inverted, the spot is the
    // only bright region (a mask of 21 x 21 pixels, 11 %, with modest edges), so
    // the grey range is the background's and the saturated spot becomes 254.
    const int n = 64;
    std::vector<std::uint16_t> image(n * n, 3000);
    for (int r = 30; r < 34; ++r)
        for (int c = 30; c < 34; ++c) image[r * n + c] = 0;
    U8 out(n * n, 0x77);
    Convert16To8BitMasked(image.data(), out.data(), n, n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            const bool spot = r >= 30 && r < 34 && c >= 30 && c < 34;
            ASSERT_EQ(out[r * n + c], spot ? 254 : 0) << r << "," << c;
        }
}

TEST(Convert16To8BitMasked, LeavesTheOutputWhenItCannotConvert) {
    for (const auto& [rows, value] : {std::pair{4, 700}, std::pair{3, -1}}) {
        SCOPED_TRACE(rows);
        std::vector<std::uint16_t> image(rows * 4);
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<std::uint16_t>(value >= 0 ? value : 50 * i);  // flat, or too few rows
        U8 out(image.size(), 0x77);
        Convert16To8BitMasked(image.data(), out.data(), static_cast<std::uint8_t>(rows), 4);
        EXPECT_EQ(out, U8(image.size(), 0x77));
    }
}

TEST(ImageDepthHelpers, BorderInterpolate) {
    struct Case {
        int index, length, mode, expected;
    };
    const Case cases[] = {
        {-1, 5, 4, 1},  {5, 5, 4, 3},  {-6, 5, 4, 2}, {-1, 5, 2, 0},  {5, 5, 2, 4},
        {-1, 5, 0, -1}, {-2, 5, 1, 0}, {6, 5, 1, 4},  {-1, 5, 3, 4},  {5, 5, 3, 0},
        {-3, 1, 4, 0},  {2, 1, 2, 0},  {2, 5, 4, 2},  {-3, 5, 9, -3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BorderInterpolate(c.index, c.length, c.mode), c.expected)
            << c.index << " " << c.length << " " << c.mode;
}

TEST(ImageDepthHelpers, MaxFilterWithReflect101Borders) {
    // A 9 in the corner of a 4 x 5 image spreads over the 3 x 3 windows that hold
    // it: rows 0-1, columns 0-1; the filter works in place.
    U8 image(20, 0);
    image[0] = 9;
    image[19] = 4;
    ASSERT_EQ(MaxFilter2D(image.data(), 3, 3, image.data(), 4, 5), 0);
    const U8 expected = {9, 9, 0, 0, 0,  //
                         9, 9, 0, 0, 0,  //
                         0, 0, 0, 4, 4,  //
                         0, 0, 0, 4, 4};
    EXPECT_EQ(image, expected);
    EXPECT_EQ(MaxFilter2D(image.data(), 0, 3, image.data(), 4, 5), -1);
    EXPECT_EQ(MaxFilter2D(nullptr, 3, 3, image.data(), 4, 5), -1);
}

TEST(ImageDepthHelpers, PercentileRangeOverTheUnmaskedPixels) {
    // 16 values 0..15 x 64, the largest masked: the range is 0..896 and the 1
    // per-mille target 0, so each side steps one bin in from its extreme.
    std::vector<std::uint16_t> v(16);
    U8 mask(16, 0);
    for (int i = 0; i < 16; ++i) v[i] = static_cast<std::uint16_t>(64 * i);
    mask[15] = 255;
    std::uint32_t high = 0, low = 0;
    PercentileRange(v.data(), mask.data(), &high, &low, 1, 4, 4);
    EXPECT_EQ(high, (896u * 398 + 200) / 399);  // 894
    EXPECT_EQ(low, 0u);                         // never below the smallest value
    std::fill(mask.begin(), mask.end(), 255);
    PercentileRange(v.data(), mask.data(), &high, &low, 1, 4, 4);  // nothing unmasked
    EXPECT_EQ(high, 0u);
}

TEST(ImageDepthHelpers, GradientAndSquareRoots) {
    // A vertical step of 10: gx = 40, gy = 0 at the centre, border pixels 0.
    const U8 image = {0, 0, 10, 0, 0, 10, 0, 0, 10};
    std::uint32_t g[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(SobelMagnitude(image.data(), nullptr, g, 3, 3), 0);
    EXPECT_TRUE(g[4] == 39 || g[4] == 40) << g[4];
    EXPECT_EQ(g[0], 7u);
    for (float x : {2.0f, 100.0f, 1600.0f, 65025.0f, 1.0e6f}) {
        EXPECT_NEAR(FastSqrt(x), std::sqrt(x), std::sqrt(x) * 0.002f) << x;
        EXPECT_NEAR(FastSqrt3(x), std::sqrt(x), std::sqrt(x) * 1e-6f) << x;
    }
    EXPECT_LT(FastSqrt(0.0f), 1e-6f);
    std::uint16_t w[2] = {0x1234, 0xABCD};
    SwapBytes16(w, 2);
    EXPECT_EQ(w[0], 0x3412);
    EXPECT_EQ(w[1], 0xCDAB);
}

TEST(ImageDepthHelpers, HistogramHelpers) {
    const std::int32_t values[4] = {0, 100, 200, 300};
    std::uint32_t counts[4];
    BuildHistogram16(values, 4, 4, counts);  // the largest value falls into the last bin
    EXPECT_EQ(std::vector<std::uint32_t>(counts, counts + 4), (std::vector<std::uint32_t>{1, 1, 1, 1}));
    float h[5] = {0, 0, 5, 0, 0};
    SmoothHistogram(h, 5, 1);
    EXPECT_EQ(std::vector<float>(h, h + 5), (std::vector<float>{0, 5.0f / 3, 5.0f / 3, 5.0f / 3, 0}));
    EXPECT_FLOAT_EQ(SumRange(h, 1, 3), 5.0f);
}

TEST(SaveGrayBmp, WritesAPaddedBottomUpGreyFile) {
    TempStation folder;
    const U8 pixels = {1, 2, 3, 4, 5, 6};  // 3 x 2: rows padded to 4 bytes
    ASSERT_TRUE(g_ModuleComm.SaveGrayBmp(Narrow(folder.WinPath("g.bmp")).c_str(), pixels.data(), 3, 2));
    const std::string file = folder.ReadFile("g.bmp");
    ASSERT_EQ(file.size(), 1078u + 8u);
    EXPECT_EQ(file.substr(0, 2), "BM");
    EXPECT_EQ(static_cast<unsigned char>(file[10]), 0x36);
    EXPECT_EQ(static_cast<unsigned char>(file[11]), 0x04);
    EXPECT_EQ(static_cast<unsigned char>(file[54 + 4 * 200]), 200);
    EXPECT_EQ(file.substr(1078), std::string("\x04\x05\x06\x00\x01\x02\x03\x00", 8));
    EXPECT_FALSE(g_ModuleComm.SaveGrayBmp(Narrow(folder.WinPath("none/g.bmp")).c_str(), pixels.data(), 3, 2));
}

}  // namespace
