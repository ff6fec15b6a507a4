// Box mean, local range stretch and white-area measure: the mean and the
// reflect-101 pad against plain loops at the sensor sizes, the worked 2 x 2
// example and the sizes that used to read outside; the range stretch against
// the scan rule written out (including the windows whose first pixel is
// their only minimum); the region limits of the white-area measure.
#include <gtest/gtest.h>

#include <algorithm>

#include "sensorlib/enhance/xr_mean_quati.h"
#include "tests/sensorlib/enhance/xr_enhance_test_support.h"

namespace {

using enhtest::Bytes;
using enhtest::Reflect101;

Bytes RefMean(const Bytes& img, int rows, int cols, int r) {
    const int k = 2 * r + 1;
    const float scale = 1.0f / static_cast<float>(k * k);
    Bytes out(img.size());
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            int s = 0;
            for (int dy = -r; dy <= r; ++dy) {
                for (int dx = -r; dx <= r; ++dx)
                    s += img[Reflect101(y + dy, rows) * cols + Reflect101(x + dx, cols)];
            }
            out[y * cols + x] =
                static_cast<uint8_t>(std::min(255, static_cast<int>(scale * static_cast<float>(s))));
        }
    }
    return out;
}

TEST(XrMeanImage, MatchesTheWindowSumAtSensorSizesAndRadii) {
    for (const auto s : enhtest::kSensorSizes) {
        for (int r : {0, 1, 2, 4, 9}) {
            const Bytes img = enhtest::RandomBytes(s.cols, s.rows, static_cast<uint32_t>(s.cols + r));
            Bytes out(img.size(), 0xEE);
            ASSERT_EQ(XrMeanImage(img.data(), s.rows, s.cols, r, out.data()), 0);
            EXPECT_EQ(out, RefMean(img, s.rows, s.cols, r)) << s.cols << "x" << s.rows << " r" << r;
            Bytes inPlace = img;  // dst may be src
            ASSERT_EQ(XrMeanImage(inPlace.data(), s.rows, s.cols, r, inPlace.data()), 0);
            EXPECT_EQ(inPlace, out);
        }
    }
}

TEST(XrMeanImage, TwoByTwoMirrorsWithoutRepeatingTheEdge) {
    const Bytes img = {10, 20, 30, 41};  // a b / c d
    Bytes out(4);
    ASSERT_EQ(XrMeanImage(img.data(), 2, 2, 1, out.data()), 0);
    // Window of (0, 0): a once, b and c twice, d four times.
    EXPECT_EQ(out[0], static_cast<uint8_t>((10 + 2 * 20 + 2 * 30 + 4 * 41) * (1.0f / 9.0f)));
    EXPECT_EQ(out[0], 30);  // 274 / 9
}

TEST(XrMeanImage, RefusesNullBuffersAndRadiiTheImageCannotMirror) {
    const Bytes img(5 * 3, 7);
    Bytes out(img.size(), 1);
    EXPECT_EQ(XrMeanImage(nullptr, 3, 5, 1, out.data()), -1);
    EXPECT_EQ(XrMeanImage(img.data(), 3, 5, 1, nullptr), -1);
    EXPECT_EQ(XrMeanImage(img.data(), 3, 5, 3, out.data()), -1);  // r = rows
    EXPECT_EQ(XrMeanImage(img.data(), 5, 3, 3, out.data()), -1);  // r = cols
    EXPECT_EQ(XrMeanImage(img.data(), 0, 5, 0, out.data()), -1);
    EXPECT_EQ(out, Bytes(img.size(), 1));
    Bytes pad(64);
    EXPECT_EQ(XrPadReflect101_u8(img.data(), 3, 5, 3, pad.data()), -1);
}

TEST(XrMeanImage, PaddedSizesBeyondSixteenBitsDoNotWrap) {
    // 300 x 300 padded by 1 is 90604 bytes: a 16-bit size would wrap to 25068.
    const Bytes img = enhtest::RandomBytes(300, 300, 3);
    Bytes out(img.size());
    ASSERT_EQ(XrMeanImage(img.data(), 300, 300, 1, out.data()), 0);
    EXPECT_EQ(out, RefMean(img, 300, 300, 1));
}

TEST(XrMeanImage, RefusedMemoryLeavesDstAndLeaksNothing) {
    const Bytes img = enhtest::RandomBytes(64, 80, 5);
    Bytes out(img.size());
    const int allocs = xrtest::WalkStatusFailures<uint8_t>(
        out, 0xAB, [&] { return XrMeanImage(img.data(), 80, 64, 1, out.data()); }, {-2});
    EXPECT_GE(allocs, 1);
}

TEST(XrPadReflect101, EveryPaddedPixelFollowsTheIndexRule) {
    const int rows = 5, cols = 7;
    const Bytes img = enhtest::RandomBytes(cols, rows, 9);
    for (int r : {0, 1, 3, 4}) {
        const int pw = cols + 2 * r, ph = rows + 2 * r;
        Bytes pad(static_cast<size_t>(pw) * ph);
        ASSERT_EQ(XrPadReflect101_u8(img.data(), rows, cols, r, pad.data()), 0);
        for (int y = 0; y < ph; ++y) {
            for (int x = 0; x < pw; ++x) {
                ASSERT_EQ(pad[y * pw + x], img[Reflect101(y - r, rows) * cols + Reflect101(x - r, cols)])
                    << r;
            }
        }
    }
}

// The definition: one row-order scan of the clipped window per pixel.
Bytes RefQuati(const Bytes& src, int rows, int cols, const Bytes& before) {
    Bytes out = before;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            int hi = 0, lo = 255;
            for (int yy = std::max(y - 7, 0); yy <= std::min(y + 7, rows - 1); ++yy) {
                for (int xx = std::max(x - 7, 0); xx <= std::min(x + 7, cols - 1); ++xx) {
                    const int v = src[yy * cols + xx];
                    if (v > hi) {
                        hi = v;
                    } else if (v < lo) {
                        lo = v;
                    }
                }
            }
            const int range = hi - lo;
            if (range > 1) {
                const int v = static_cast<int>(static_cast<float>(src[y * cols + x] - lo) * 254.0f /
                                               static_cast<float>(range));
                out[y * cols + x] = static_cast<uint8_t>(std::max(v, 0));
            }
        }
    }
    return out;
}

TEST(XrLocalQuati, MatchesTheScanRuleAtSensorSizes) {
    for (const auto s : enhtest::kSensorSizes) {
        // Random texture, and a ramp rising in scan order, where a window's
        // first pixel is often its only minimum.
        Bytes noise = enhtest::RandomBytes(s.cols, s.rows, static_cast<uint32_t>(s.rows));
        Bytes ramp(noise.size());
        for (int y = 0; y < s.rows; ++y) {
            for (int x = 0; x < s.cols; ++x)
                ramp[y * s.cols + x] = static_cast<uint8_t>(20 + (x + 2 * y) % 200);
        }
        for (const Bytes* img : {&noise, &ramp}) {
            const Bytes before(img->size(), 0x5A);
            Bytes out = before;
            ASSERT_EQ(XrLocalQuati_u8(img->data(), s.rows, s.cols, 12345, out.data()), 0);
            EXPECT_EQ(out, RefQuati(*img, s.rows, s.cols, before)) << s.cols << "x" << s.rows;
        }
    }
}

TEST(XrLocalQuati, EdgeCasesOfTheScanRule) {
    {  // Flat, or two levels 1 apart: untouched.
        const Bytes flat(20 * 20, 90);
        Bytes out(flat.size(), 3);
        ASSERT_EQ(XrLocalQuati_u8(flat.data(), 20, 20, 0, out.data()), 0);
        EXPECT_EQ(out, Bytes(flat.size(), 3));
        Bytes two(20 * 20);
        for (size_t i = 0; i < two.size(); ++i) two[i] = static_cast<uint8_t>(90 + (i & 1));
        ASSERT_EQ(XrLocalQuati_u8(two.data(), 20, 20, 0, out.data()), 0);
        EXPECT_EQ(out, Bytes(two.size(), 3));
    }
    {  // Brightest 254, darkest 0 when the minimum is not scanned first.
        Bytes img(16 * 16, 100);
        img[8 * 16 + 8] = 200;
        img[8 * 16 + 9] = 40;
        Bytes out(img.size(), 0);
        ASSERT_EQ(XrLocalQuati_u8(img.data(), 16, 16, 0, out.data()), 0);
        EXPECT_EQ(out[8 * 16 + 8], 254);
        EXPECT_EQ(out[8 * 16 + 9], 0);
    }
    {  // The top-left pixel alone darkest: raising hi it is never lo, so its
        // value would be negative; it is stored as 0.
        Bytes img(10 * 10, 120);
        img[0] = 50;
        img[1] = 200;
        img[2] = 100;
        Bytes out(img.size(), 77);
        ASSERT_EQ(XrLocalQuati_u8(img.data(), 10, 10, 0, out.data()), 0);
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], 254);
    }
    Bytes out(4);
    EXPECT_EQ(XrLocalQuati_u8(nullptr, 2, 2, 0, out.data()), -1);
    EXPECT_EQ(XrLocalQuati_u8(out.data(), 0, 2, 0, out.data()), -1);
    EXPECT_EQ(XrLocalQuati_u8(out.data(), 2, 0, 0, out.data()), -1);
}

TEST(XrLocalQuati, WithoutMemoryItScansDirectlyAndGivesTheSameResult) {
    // A random image, two levels 1 apart (range 1 keeps dst) and a top-left
    // pixel that alone is the darkest (stored as 0).
    Bytes two(30 * 40), dark(30 * 40, 120);
    for (size_t i = 0; i < two.size(); ++i) two[i] = static_cast<uint8_t>(90 + (i & 1));
    dark[0] = 50;
    dark[1] = 200;
    for (const Bytes& img : {enhtest::RandomBytes(40, 30, 21), two, dark}) {
        Bytes expect(img.size(), 9), out(img.size(), 9);
        ASSERT_EQ(XrLocalQuati_u8(img.data(), 30, 40, 0, expect.data()), 0);
        XrSafeAllocFailAt(1);
        ASSERT_EQ(XrLocalQuati_u8(img.data(), 30, 40, 0, out.data()), 0);
        EXPECT_TRUE(XrSafeAllocFailureFired());
        XrSafeAllocFailAt(0);
        EXPECT_EQ(out, expect);
    }
}

// A mask of `count` separate squares of side `side` on a grid of pitch side + 1.
Bytes Squares(int rows, int cols, int side, int count) {
    Bytes m(static_cast<size_t>(rows) * cols, 0);
    int placed = 0;
    for (int y0 = 0; y0 + side <= rows && placed < count; y0 += side + 1) {
        for (int x0 = 0; x0 + side <= cols && placed < count; x0 += side + 1, ++placed) {
            for (int y = y0; y < y0 + side; ++y) {
                for (int x = x0; x < x0 + side; ++x) m[y * cols + x] = 1;
            }
        }
    }
    return m;
}

TEST(XrWhiteArea, CountsOnlyRegionsAboveOneHundredPixels) {
    const int rows = 40, cols = 50;
    struct Case {
        int width, height;  // one rectangle
        uint8_t percent;
    };
    for (const Case c : {Case{10, 10, 0}, Case{101, 1, 0}, Case{51, 2, 5}, Case{20, 20, 20}}) {
        if (c.width > cols) continue;
        Bytes m(static_cast<size_t>(rows) * cols, 0);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) m[(y + 3) * cols + x] = 1;
        }
        uint8_t percent = 99;
        ASSERT_EQ(XrGetConnectedArea_v6_getWhiteAbnormal(m.data(), rows, cols, 0, 0, &percent), 0);
        EXPECT_EQ(percent, c.percent) << c.width << "x" << c.height;
    }
    {  // 100 pixels contribute nothing, 101 do (an L of 101 = 100 + 1).
        Bytes m(static_cast<size_t>(rows) * cols, 0);
        for (int i = 0; i < 100; ++i) m[(i / 10) * cols + i % 10] = 1;
        uint8_t percent = 99;
        ASSERT_EQ(XrGetConnectedArea_v6_getWhiteAbnormal(m.data(), rows, cols, 0, 0, &percent), 0);
        EXPECT_EQ(percent, 0);
        m[10 * cols] = 1;
        ASSERT_EQ(XrGetConnectedArea_v6_getWhiteAbnormal(m.data(), rows, cols, 0, 0, &percent), 0);
        EXPECT_EQ(percent, 101 * 100 / (rows * cols));
    }
    {  // No 1-pixel: percent stays.
        const Bytes m(static_cast<size_t>(rows) * cols, 0);
        uint8_t percent = 42;
        ASSERT_EQ(XrGetConnectedArea_v6_getWhiteAbnormal(m.data(), rows, cols, 7, 8, &percent), 0);
        EXPECT_EQ(percent, 42);
    }
}

TEST(XrWhiteArea, RegionsAfterTheSixHundredNinetyNinthStayUncounted) {
    // 699 single pixels, then one region of 150 pixels that is never labelled.
    const int rows = 60, cols = 100;
    Bytes m = Squares(rows, cols, 1, 699);
    for (int y = 55; y < 58; ++y) {
        for (int x = 0; x < 50; ++x) m[y * cols + x] = 1;
    }
    uint8_t percent = 99;
    ASSERT_EQ(XrGetConnectedArea_v6_getWhiteAbnormal(m.data(), rows, cols, 0, 0, &percent), 0);
    EXPECT_EQ(percent, 0);
    // With 698 small regions first, the large one is labelled and counts.
    m = Squares(rows, cols, 1, 698);
    for (int y = 55; y < 58; ++y) {
        for (int x = 0; x < 50; ++x) m[y * cols + x] = 1;
    }
    ASSERT_EQ(XrGetConnectedArea_v6_getWhiteAbnormal(m.data(), rows, cols, 0, 0, &percent), 0);
    EXPECT_EQ(percent, 150 * 100 / (rows * cols));
}

// Only pixels still at 1 start a region: the 799 later pixels of a region
// already labelled must not take labels, or a second large region further
// down would fall beyond the last label and go uncounted.
TEST(XrWhiteArea, LabelledPixelsDoNotStartNewRegions) {
    const int rows = 20, cols = 100;
    Bytes m(static_cast<size_t>(rows) * cols, 0);
    for (int y = 0; y < 8; ++y) std::fill_n(m.begin() + y * cols, cols, uint8_t{1});   // 800 pixels
    for (int y = 9; y < 13; ++y) std::fill_n(m.begin() + y * cols, cols, uint8_t{1});  // 400 pixels
    uint8_t percent = 99;
    ASSERT_EQ(XrGetConnectedArea_v6_getWhiteAbnormal(m.data(), rows, cols, 0, 0, &percent), 0);
    EXPECT_EQ(percent, 1200 * 100 / 2000);
}

TEST(XrWhiteArea, BadArgumentsAndRefusedMemory) {
    const Bytes m(12, 1);
    uint8_t percent = 0;
    EXPECT_EQ(XrGetConnectedArea_v6_getWhiteAbnormal(nullptr, 3, 4, 0, 0, &percent), -1);
    EXPECT_EQ(XrGetConnectedArea_v6_getWhiteAbnormal(m.data(), 0, 4, 0, 0, &percent), -1);
    EXPECT_EQ(XrGetConnectedArea_v6_getWhiteAbnormal(m.data(), 3, 4, 0, 0, nullptr), -1);
    const Bytes big = Squares(30, 30, 12, 1);
    xrtest::WalkAllocFailures(
        [&] {
            percent = 77;
            return XrGetConnectedArea_v6_getWhiteAbnormal(big.data(), 30, 30, 0, 0, &percent);
        },
        [&](int r) { return r == -2 && percent == 77; }, [](int) {});
}

}  // namespace
