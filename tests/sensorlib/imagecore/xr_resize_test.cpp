// Resizing: cubic weights, nearest neighbour on strided 8-bit images, float
// decimation, cubic doubling (against a per-pixel reference and at its size
// limits) and 2 x 2 halving.
#include <gtest/gtest.h>

#include <vector>

#include "sensorlib/imagecore/xr_resize.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

// Rows come before columns here, while F takes x before y. The caller owns the image and hands it
// back through XrReleaseImage.
XrImage* Make(int32_t rows, int32_t cols, uint32_t depth) {
    XrSize s{rows, cols};
    return XrCreateImage(&s, depth);
}
// widthStep counts bytes, so the row offset is added before the cast; x then counts floats.
float& F(XrImage* img, int x, int y) {
    return reinterpret_cast<float*>(img->imageData + y * img->widthStep)[x];
}

TEST(XrResize, CubicWeights) {
    float w[4];
    // At fraction 0 the sample point lies on the second tap, so the other three weights must be
    // exactly zero.
    XrInterpolateCubic(w, 0.0f);
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_EQ(w[1], 1.0f);
    EXPECT_EQ(w[2], 0.0f);
    EXPECT_EQ(w[3], 0.0f);
    // The four weights are -27, 225, 67 and -9 over 256. They sum to 1 and floats hold them
    // exactly, so equality needs no tolerance.
    XrInterpolateCubic(w, 0.25f);
    EXPECT_EQ(w[0], -0.10546875f);
    EXPECT_EQ(w[1], 0.87890625f);
    EXPECT_EQ(w[2], 0.26171875f);
    EXPECT_EQ(w[3], -0.03515625f);
    // Fraction 0.75 mirrors 0.25, so the outer weights trade places.
    XrInterpolateCubic(w, 0.75f);
    EXPECT_EQ(w[0], -0.03515625f);
    EXPECT_EQ(w[3], -0.10546875f);
    xrtest::LogCapture log;
    XrInterpolateCubic(nullptr, 0.5f);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrInterpolateCubic...coeffs == NULL\n"));
}

TEST(XrResize, NearestPicksSourcePixelsThroughTheStride) {
    // Width 7 has a stride of 8: dense addressing would shift every row.
    XrImage* src = Make(5, 7, DEPTH_8U);
    for (int y = 0; y < 5; ++y) {
        // Each value names its own position: 24 can only come from row 2, column 4.
        for (int x = 0; x < 7; ++x) src->imageData[y * src->widthStep + x] = static_cast<uint8_t>(10 * y + x);
    }
    XrImage* dst = Make(2, 3, DEPTH_8U);
    ASSERT_EQ(XrResize(src, dst), 0);
    // The source index is rounded down: columns 0, 7/3 and 14/3 give 0, 2 and 4, and rows 0 and
    // 5/2 give 0 and 2. Rounding to nearest would pick column 5 for the last one.
    const uint8_t want[2][3] = {{0, 2, 4}, {20, 22, 24}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(dst->imageData[y * dst->widthStep + x], want[y][x]) << x << "," << y;
    }
    XrReleaseImage(&dst);
    XrReleaseImage(&src);
}

TEST(XrResize, Refusals) {
    XrImage* s16 = Make(4, 4, DEPTH_16U);
    XrImage* d16 = Make(2, 2, DEPTH_16U);
    // A marker byte, checked after the call to show that a refused resize leaves the destination's
    // first byte alone.
    d16->imageData[0] = 77;
    xrtest::LogCapture log;
    // An unsupported depth gives a positive 2, so a caller testing only for negative results would
    // miss it.
    EXPECT_EQ(XrResize(s16, d16), 2);
    EXPECT_EQ(d16->imageData[0], 77);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrResize...srcImage depth not support!\n"));
    EXPECT_EQ(XrResize(nullptr, d16), -1);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrResize...(srcImg == NULL) || (dstImg == NULL)\n"));
    XrImage* empty = Make(0, 3, DEPTH_8U);
    XrImage* s8 = Make(4, 4, DEPTH_8U);
    EXPECT_EQ(XrResize(s8, empty), -1);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrResize...(widthDst == 0) || (heightDst == 0)\n"));
    // Called directly, the kernels check the depth themselves and answer -2.
    EXPECT_EQ(XrResizeNearest_8u(s16, d16), -2);
    EXPECT_EQ(XrDecimate2_32f(s8, s8), -2);
    XrImage* f8 = Make(8, 8, DEPTH_32F);
    XrImage* f5 = Make(5, 4, DEPTH_32F);
    EXPECT_EQ(XrDecimate2_32f(f8, f5), -1);  // row 8 of the source would be read
    // The loop variable is a copy, so releasing through it cannot reset the named pointers; they
    // must not be used afterwards.
    for (XrImage* i : {s16, d16, empty, s8, f8, f5}) XrReleaseImage(&i);
}

TEST(XrResize, DecimateTakesEverySecondSample) {
    XrImage* src = Make(5, 7, DEPTH_32F);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) F(src, x, y) = static_cast<float>(100 * y + x);
    }
    // Odd sizes round up: 5 rows give 3 and 7 columns give 4. The last output, x 3 and y 2, is
    // source column 6 of row 4, value 406.
    XrImage* dst = Make(3, 4, DEPTH_32F);
    ASSERT_EQ(XrResize(src, dst), 0);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) EXPECT_EQ(F(dst, x, y), static_cast<float>(200 * y + 2 * x));
    }
    XrReleaseImage(&dst);
    XrReleaseImage(&src);
}

// Per-pixel reference of one doubled line (taps, factors and sum order of
// the doubling rule).
std::vector<float> DoubleLine(const std::vector<float>& s) {
    // At least three samples are needed, since the border formulas read s[2] and s[n - 3].
    const int n = static_cast<int>(s.size());
    // The cubic weights for fraction 0.25, used in reverse order for 0.75. Output j lies at source
    // position j / 2 - 0.25: output 3 at 1.25 and output 4 at 1.75, both between s[1] and s[2].
    const float a = -0.10546875f, b = 0.87890625f, c = 0.26171875f, d = -0.03515625f;
    std::vector<float> o(2 * n);
    // Taps outside the line are dropped and the rest scaled back to a sum of about 1. Here b + a
    // is 0.7734375, whose inverse is about 1.2929; the other border factors follow the same way.
    o[0] = (b * s[0] + a * s[1]) * 1.2929f;
    o[1] = (b * s[0] + c * s[1] + d * s[2]) * 0.9046f;
    o[2] = (c * s[0] + b * s[1] + a * s[2]) * 0.966f;
    // Fills outputs 3 to 2n - 4, between the three border values at each end. With n = 3 it does
    // not run and the borders alone cover all six outputs.
    for (int k = 0; k + 3 < n; ++k) {
        o[2 * k + 3] = a * s[k] + b * s[k + 1] + c * s[k + 2] + d * s[k + 3];
        o[2 * k + 4] = d * s[k] + c * s[k + 1] + b * s[k + 2] + a * s[k + 3];
    }
    o[2 * n - 3] = (a * s[n - 3] + b * s[n - 2] + c * s[n - 1]) * 0.966f;
    o[2 * n - 2] = (d * s[n - 3] + c * s[n - 2] + b * s[n - 1]) * 0.9046f;
    o[2 * n - 1] = (a * s[n - 2] + b * s[n - 1]) * 1.2929f;
    return o;
}

// Small images (rows of fewer than four outputs, a first block and a tail;
// rows of 7 and 8 samples, one block of four source positions with no tail
// and with one; 11, a block and three) and the sensor sizes, whose rows run
// mostly in blocks; the sensor sizes take signed random values with full
// fractions (quotients by 127.3, so the products and sums round and a change
// of their order shows in the bits).
TEST(XrResize, DoublingMatchesTheSeparableRule) {
    // Each pair is height, then width.
    const std::pair<int, int> sizes[] = {{3, 3},  {4, 5},    {7, 3},   {5, 7},    {3, 8},
                                         {9, 11}, {128, 80}, {80, 64}, {196, 40}, {176, 36}};
    uint32_t seed = 12345u;
    for (auto [h, w] : sizes) {
        XrImage* src = Make(h, w, DEPTH_32F);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                seed = seed * 1664525u + 1013904223u;
                F(src, x, y) =
                    h < 10 ? static_cast<float>((x * 37 + y * 101) % 255)
                           : static_cast<float>(static_cast<int32_t>(seed >> 8) % 65536 - 32768) / 127.3f;
            }
        }
        XrImage* dst = Make(2 * h, 2 * w, DEPTH_32F);
        // Success is 1 here and refusal 0, whereas XrResize returns 0 for success.
        ASSERT_EQ(XrResizeDouble(src, dst), 1);
        // Rows are doubled first, then the columns of that result. The comparison below is exact,
        // so swapping the passes could change the rounding and fail it.
        std::vector<std::vector<float>> mid(h);
        for (int y = 0; y < h; ++y) {
            std::vector<float> row(w);
            for (int x = 0; x < w; ++x) row[x] = F(src, x, y);
            mid[y] = DoubleLine(row);
        }
        for (int x = 0; x < 2 * w; ++x) {
            std::vector<float> col(h);
            for (int y = 0; y < h; ++y) col[y] = mid[y][x];
            const std::vector<float> out = DoubleLine(col);
            for (int y = 0; y < 2 * h; ++y)
                ASSERT_EQ(F(dst, x, y), out[y]) << w << "x" << h << " at " << x << "," << y;
        }
        XrReleaseImage(&dst);
        XrReleaseImage(&src);
    }
}

TEST(XrResize, DoublingAConstantKeepsItWithinBorderTolerance) {
    XrImage* src = Make(6, 8, DEPTH_32F);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) F(src, x, y) = 100.0f;
    }
    XrImage* dst = Make(12, 16, DEPTH_32F);
    ASSERT_EQ(XrResizeDouble(src, dst), 1);
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 16; ++x) {
            // The three outputs nearest each edge use border factors rounded to four digits, so a
            // constant drifts slightly there: 0.966 * 1.03515625 is about 0.99996. Elsewhere the
            // weights sum to exactly 1.
            const bool interior = x >= 3 && x < 13 && y >= 3 && y < 9;
            EXPECT_NEAR(F(dst, x, y), 100.0f, interior ? 1e-4f : 0.1f) << x << "," << y;
        }
    }
    XrReleaseImage(&dst);
    XrReleaseImage(&src);
}

TEST(XrResize, DoublingRefusesWhatItCannotReadSafely) {
    struct Case {
        int sh, sw, dh, dw;
        uint32_t depth;
    };
    // In turn: too few rows, too few columns, too few of both, a destination width that is not
    // twice the source's, and a depth other than float.
    for (const Case& c :
         {Case{2, 5, 4, 10, DEPTH_32F}, Case{5, 2, 10, 4, DEPTH_32F}, Case{1, 1, 2, 2, DEPTH_32F},
          Case{4, 4, 8, 9, DEPTH_32F}, Case{4, 4, 8, 8, DEPTH_8U}}) {
        XrImage* src = Make(c.sh, c.sw, c.depth);
        XrImage* dst = Make(c.dh, c.dw, c.depth);
        EXPECT_EQ(XrResizeDouble(src, dst), 0) << c.sw << "x" << c.sh;
        XrReleaseImage(&dst);
        XrReleaseImage(&src);
    }
    EXPECT_EQ(XrResizeDouble(nullptr, nullptr), 0);
    XrImage* src = Make(4, 4, DEPTH_32F);
    XrImage* dst = Make(8, 8, DEPTH_32F);
    // A failed allocation must give the same 0 as a refused shape.
    xrtest::WalkAllocFailures([&] { return XrResizeDouble(src, dst); }, [](int r) { return r == 0; },
                              [](int) {});
    XrReleaseImage(&dst);
    XrReleaseImage(&src);
}

TEST(XrResize, HalveMean) {
    XrImage* src = Make(2, 4, DEPTH_32F);
    // The left block averages (1 + 3 + 5 + 7) / 4 = 4 and the right (10 + 20 + 30 + 40) / 4 = 25.
    const float v[2][4] = {{1, 3, 10, 20}, {5, 7, 30, 40}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) F(src, x, y) = v[y][x];
    }
    // The result is a new image that the caller must release.
    XrImage* half = XrHalveMean_32f(src);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->width, 2);
    EXPECT_EQ(half->height, 1);
    EXPECT_EQ(F(half, 0, 0), 4.0f);
    EXPECT_EQ(F(half, 1, 0), 25.0f);
    XrReleaseImage(&half);
    // A width of 3 cannot be split into 2 x 2 blocks, so it is refused rather than cropped.
    XrImage* odd = Make(2, 3, DEPTH_32F);
    XrImage* bytes = Make(2, 4, DEPTH_8U);
    EXPECT_EQ(XrHalveMean_32f(odd), nullptr);
    EXPECT_EQ(XrHalveMean_32f(bytes), nullptr);
    EXPECT_EQ(XrHalveMean_32f(nullptr), nullptr);
    XrReleaseImage(&odd);
    XrReleaseImage(&bytes);
    XrReleaseImage(&src);
}

}  // namespace
