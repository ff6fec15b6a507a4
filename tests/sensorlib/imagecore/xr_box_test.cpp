// Box filters: every filter against a direct reflect-101 window sum over a
// table of sizes (sensor sizes, odd and even ksize, windows near the image
// size), the rounding of the fixed-size filters, the zero-border box sum,
// argument checks, in-place use and the allocation-failure exits.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sensorlib/imagecore/xr_box.h"
#include "sensorlib/imagecore/xr_morphology.h"
#include "tests/sensorlib/imagecore/xr_filter_test_support.h"

namespace {

// Window sum of (2r + 1)^2 around every pixel; reflect-101 or zero borders.
template <typename T>
std::vector<int64_t> DirectSum(const std::vector<T>& src, int rows, int cols, int r, bool zeroBorder) {
    // Each window is summed afresh from the source, without running totals, so an error at one
    // pixel cannot carry over to the next.
    std::vector<int64_t> out(src.size());
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            int64_t s = 0;
            for (int j = -r; j <= r; ++j) {
                for (int i = -r; i <= r; ++i) {
                    const int sy = y + j, sx = x + i;
                    // The skip comes before the reflected index is worked out. With ksize 15 on 7
                    // columns sx runs from -7 to 13, and with zero borders no position outside the
                    // image may add a source pixel.
                    if (zeroBorder && (sy < 0 || sx < 0 || sy >= rows || sx >= cols)) continue;
                    s += static_cast<int64_t>(
                        src[XrReflect101Index(sy, rows) * cols + XrReflect101Index(sx, cols)]);
                }
            }
            out[y * cols + x] = s;
        }
    }
    return out;
}

struct Size {
    int rows, cols;
};
// Rows come first. No side is below 12, the smallest that the 11 x 11 filter accepts.
const Size kSizes[] = {{80, 128}, {64, 80}, {40, 196}, {36, 176}, {12, 12}, {13, 17}, {25, 12}};

TEST(XrBoxFilter, FixedSizeFiltersMatchTheDirectSum) {
    // The 8-bit filter sums in 16 bits: the largest sum, 121 x 255, on white.
    std::vector<uint8_t> white(360 * 256, 255), outWhite(white.size());
    ASSERT_EQ(XrBoxFilter11_8u(white.data(), 360, 256, outWhite.data()), 0);
    // The rounding term still fits into 16 bits: 30855 + 60 = 30915, and divided by 121 that is
    // 255 again.
    EXPECT_EQ(outWhite, white);
    for (const Size& s :
         {kSizes[0], kSizes[1], kSizes[2], kSizes[3], kSizes[4], kSizes[5], kSizes[6], Size{360, 256}}) {
        const auto src8 = xrtest::RandomImage<uint8_t>(s.rows * s.cols, s.cols, 255);
        std::vector<uint8_t> out8(src8.size());
        ASSERT_EQ(XrBoxFilter11_8u(src8.data(), s.rows, s.cols, out8.data()), 0);
        const auto sum8 = DirectSum(src8, s.rows, s.cols, 5, false);
        for (size_t i = 0; i < sum8.size(); ++i) {
            // Adding 60, half of 121 rounded down, makes the division round to the nearest value;
            // an odd divisor leaves no ties. A sum of 181 gives 241 / 121 = 1, and 182 gives 242 /
            // 121 = 2.
            ASSERT_EQ(out8[i], (sum8[i] + 60) / 121) << s.rows << "x" << s.cols << " at " << i;
        }
        const auto src16 = xrtest::RandomImage<uint16_t>(s.rows * s.cols, s.rows, 65535);
        std::vector<uint16_t> out16(src16.size());
        ASSERT_EQ(XrBoxFilter9_16u(src16.data(), s.rows, s.cols, out16.data()), 0);
        // Radius 4 belongs to the 9 x 9 window. Its sums go up to 81 * 65535 = 5308335, so unlike
        // the 8-bit filter this one cannot add up in 16 bits.
        const auto sum16 = DirectSum(src16, s.rows, s.cols, 4, false);
        for (size_t i = 0; i < sum16.size(); ++i) {
            ASSERT_EQ(out16[i], (sum16[i] + 40) / 81) << s.rows << "x" << s.cols << " at " << i;
        }
    }
}

TEST(XrBoxFilter, SeparableFiltersMatchTheDirectSum) {
    for (const Size& s : kSizes) {
        for (int ksize : {2, 3, 4, 7, 11}) {
            // The mean filters refuse a ksize that reaches either side, so a smaller size added to
            // the table would skip the windows that are too large for it.
            if (ksize >= s.rows || ksize >= s.cols) continue;
            // Halving an even ksize selects the next odd window: 4 gives r = 2, a 5 x 5 window and
            // an area of 25.
            const int r = ksize / 2;
            const float area = static_cast<float>((2 * r + 1) * (2 * r + 1));
            const auto srcI = xrtest::RandomImage<int32_t>(s.rows * s.cols, ksize, 100000);
            const auto sum = DirectSum(srcI, s.rows, s.cols, r, false);
            std::vector<int32_t> outI(srcI.size());
            // The last argument selects the output: 0 gives the plain window sum, 1 the sum
            // divided by the area with the fraction dropped. At ksize 4 a sum of 49 then gives 1,
            // where the fixed-size filters would round to 2.
            ASSERT_EQ(XrBoxFilter_32s(srcI.data(), s.rows, s.cols, ksize, outI.data(), 0), 0);
            for (size_t i = 0; i < sum.size(); ++i) ASSERT_EQ(outI[i], sum[i]);
            ASSERT_EQ(XrBoxFilter_32s(srcI.data(), s.rows, s.cols, ksize, outI.data(), 1), 0);
            for (size_t i = 0; i < sum.size(); ++i) ASSERT_EQ(outI[i], sum[i] / static_cast<int64_t>(area));

            // Whole numbers up to 2^24 fit a float exactly, so the integer sums stay a true
            // reference for the float filters.
            std::vector<float> srcF(srcI.begin(), srcI.end());
            std::vector<float> outF(srcF.size()), outImg(srcF.size());
            ASSERT_EQ(XrBoxFilter_32f(srcF.data(), s.rows, s.cols, ksize, outF.data()), 0);
            ASSERT_EQ(XrImgBoxFilter(srcF.data(), s.rows, s.cols, ksize, outImg.data()), 0);
            // The two float filters must agree exactly; only the comparison with the integer sums
            // allows for rounding. Near 100000 neighbouring floats are about 0.008 apart, so 0.02
            // leaves room for roughly two steps.
            EXPECT_EQ(outF, outImg);
            for (size_t i = 0; i < sum.size(); ++i) {
                ASSERT_NEAR(outF[i], static_cast<double>(sum[i]) / area, 0.02) << "ksize " << ksize;
            }
        }
    }
}

TEST(XrBoxFilter, HandWorkedFixtures) {
    // 11 x 11 rounding: 121 alone gives 1 over its window, 60 gives 0, 61 gives 1.
    for (int centre : {121, 60, 61}) {
        std::vector<uint8_t> img(32 * 32, 0), out(32 * 32);
        img[16 * 32 + 16] = static_cast<uint8_t>(centre);
        // With the rounding term of 60, a centre of 60 gives 120 / 121 = 0 and 61 gives 121 / 121
        // = 1. The pixel lies in the windows of rows and columns 11 to 21.
        ASSERT_EQ(XrBoxFilter11_8u(img.data(), 32, 32, out.data()), 0);
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const bool inWindow = std::abs(y - 16) <= 5 && std::abs(x - 16) <= 5;
                ASSERT_EQ(out[y * 32 + x], inWindow && centre != 60 ? 1 : 0)
                    << centre << " at " << x << "," << y;
            }
        }
    }
    // Reflect-101 at the left edge: 9 at column 1 is counted twice at column 0.
    std::vector<float> f(5 * 5, 0.0f), fo(25);
    f[2 * 5 + 1] = 9.0f;
    ASSERT_EQ(XrBoxFilter_32f(f.data(), 5, 5, 3, fo.data()), 0);
    // Window columns -1, 0 and 1 read columns 1, 0 and 1, so the mean is 18 / 9 = 2. The edge
    // pixel itself is not repeated.
    EXPECT_FLOAT_EQ(fo[2 * 5 + 0], 2.0f);
    EXPECT_FLOAT_EQ(fo[2 * 5 + 1], 1.0f);
    EXPECT_FLOAT_EQ(fo[2 * 5 + 2], 1.0f);
    EXPECT_FLOAT_EQ(fo[2 * 5 + 3], 0.0f);
    // ksize 1 copies; ksize 2 filters over 3 x 3 like ksize 3.
    const auto src = xrtest::RandomImage<float>(25, 1, 1000);
    ASSERT_EQ(XrBoxFilter_32f(src.data(), 5, 5, 1, fo.data()), 0);
    EXPECT_EQ(fo, src);
    std::vector<float> k2(25), k3(25);
    ASSERT_EQ(XrBoxFilter_32f(src.data(), 5, 5, 2, k2.data()), 0);
    ASSERT_EQ(XrBoxFilter_32f(src.data(), 5, 5, 3, k3.data()), 0);
    EXPECT_EQ(k2, k3);
    // A constant image stays constant under every mean.
    std::vector<uint16_t> c16(10 * 10, 4000), o16(100);
    ASSERT_EQ(XrBoxFilter9_16u(c16.data(), 10, 10, o16.data()), 0);
    EXPECT_EQ(o16, c16);
}

TEST(XrBoxSum, ZeroBorders) {
    std::vector<int32_t> ones(4 * 5, 1), out(20);
    ASSERT_EQ(XrBoxSum_32s(ones.data(), 4, 5, 3, out.data()), 0);
    // Positions outside add nothing, which leaves 2 x 2 ones in the corner, 2 x 3 on the top edge
    // and the full 3 x 3 inside.
    EXPECT_EQ(out[0], 4);  // corner
    EXPECT_EQ(out[2], 6);  // top edge
    EXPECT_EQ(out[1 * 5 + 2], 9);
    const auto src = xrtest::RandomImage<int32_t>(9 * 7, 4, 1000);
    std::vector<int32_t> sum(src.size());
    // Unlike the means, the sum accepts a window larger than the image. ksize 15 means r = 7,
    // which spans all 7 columns from any x but misses row 8 at y = 0 and row 0 at y = 8. ksize 4
    // and 5 share r = 2.
    for (int ksize : {1, 3, 4, 5, 15}) {
        ASSERT_EQ(XrBoxSum_32s(src.data(), 9, 7, ksize, sum.data()), 0);
        const auto ref = DirectSum(src, 9, 7, ksize / 2, true);
        for (size_t i = 0; i < ref.size(); ++i) ASSERT_EQ(sum[i], ref[i]) << "ksize " << ksize;
    }
    // In place.
    std::vector<int32_t> inPlace = src;
    // sum still holds the result of the last loop pass, so 15 has to stay last in the list above
    // or change together with this call.
    ASSERT_EQ(XrBoxSum_32s(inPlace.data(), 9, 7, 15, inPlace.data()), 0);
    EXPECT_EQ(inPlace, sum);
}

TEST(XrBoxFilter, InPlaceEqualsSeparateBuffers) {
    const auto src8 = xrtest::RandomImage<uint8_t>(36 * 176, 9, 255);
    std::vector<uint8_t> sep(src8.size()), inPlace = src8;
    ASSERT_EQ(XrBoxFilter11_8u(src8.data(), 36, 176, sep.data()), 0);
    // Pixels already replaced by results must not be read again as input. The reference comes from
    // src8, which stays unchanged.
    ASSERT_EQ(XrBoxFilter11_8u(inPlace.data(), 36, 176, inPlace.data()), 0);
    EXPECT_EQ(inPlace, sep);
    const auto srcF = xrtest::RandomImage<float>(20 * 30, 2, 255);
    std::vector<float> sepF(srcF.size()), inF = srcF;
    ASSERT_EQ(XrBoxFilter_32f(srcF.data(), 20, 30, 7, sepF.data()), 0);
    ASSERT_EQ(XrBoxFilter_32f(inF.data(), 20, 30, 7, inF.data()), 0);
    EXPECT_EQ(inF, sepF);
}

TEST(XrBoxFilter, ArgumentChecks) {
    std::vector<uint16_t> u16(20 * 20);
    std::vector<uint8_t> u8(20 * 20);
    std::vector<float> f(20 * 20);
    std::vector<int32_t> i32(20 * 20);
    // The window has to be strictly smaller than both sides: 9 rows fail for the 9 x 9 filter and
    // 10 pass, just as 11 columns fail for the 11 x 11 filter.
    EXPECT_EQ(XrBoxFilter9_16u(u16.data(), 9, 20, u16.data()), -1);
    EXPECT_EQ(XrBoxFilter9_16u(u16.data(), 10, 10, u16.data()), 0);
    EXPECT_EQ(XrBoxFilter11_8u(u8.data(), 12, 11, u8.data()), -1);
    EXPECT_EQ(XrBoxFilter11_8u(nullptr, 12, 12, u8.data()), -1);
    EXPECT_EQ(XrBoxFilter_32f(f.data(), 20, 5, 5, f.data()), -1);  // ksize equal to cols
    EXPECT_EQ(XrBoxFilter_32f(f.data(), 20, 20, 0, f.data()), -1);
    EXPECT_EQ(XrBoxFilter_32f(f.data(), 0, 20, 3, f.data()), -1);
    EXPECT_EQ(XrImgBoxFilter(f.data(), 4, 20, 4, f.data()), -1);  // ksize equal to rows
    EXPECT_EQ(XrImgBoxFilter(f.data(), 20, 20, -3, f.data()), -1);
    EXPECT_EQ(XrBoxFilter_32s(i32.data(), 20, 20, 3, nullptr, 0), -1);
    EXPECT_EQ(XrBoxSum_32s(i32.data(), 20, 20, -1, i32.data()), -1);
    EXPECT_EQ(XrBoxSum_32s(nullptr, 20, 20, 3, i32.data()), -1);
}

TEST(XrBoxFilter, AllocationFailuresReleaseEverything) {
    // Both sides exceed the windows used here, so the size checks pass and the walks reach the
    // allocations.
    const int rows = 14, cols = 16;
    const auto s8 = xrtest::RandomImage<uint8_t>(rows * cols, 1, 255);
    const auto s16 = xrtest::RandomImage<uint16_t>(rows * cols, 2, 65535);
    const auto sF = xrtest::RandomImage<float>(rows * cols, 3, 255);
    const auto sI = xrtest::RandomImage<int32_t>(rows * cols, 4, 255);
    std::vector<uint8_t> d8(s8.size());
    std::vector<uint16_t> d16(s16.size());
    std::vector<float> dF(sF.size());
    std::vector<int32_t> dI(sI.size());
    EXPECT_EQ(xrtest::WalkStatusFailures<uint8_t>(
                  d8, 3, [&] { return XrBoxFilter11_8u(s8.data(), rows, cols, d8.data()); }, {-2}),
              5);
    EXPECT_EQ(xrtest::WalkStatusFailures<uint16_t>(
                  d16, 3, [&] { return XrBoxFilter9_16u(s16.data(), rows, cols, d16.data()); }, {-2}),
              5);
    EXPECT_EQ(xrtest::WalkStatusFailures<float>(
                  dF, 3, [&] { return XrBoxFilter_32f(sF.data(), rows, cols, 5, dF.data()); }, {-2}),
              5);
    EXPECT_EQ(xrtest::WalkStatusFailures<int32_t>(
                  dI, 3, [&] { return XrBoxFilter_32s(sI.data(), rows, cols, 5, dI.data(), 1); }, {-2}),
              5);
    EXPECT_EQ(xrtest::WalkStatusFailures<int32_t>(
                  dI, 3, [&] { return XrBoxSum_32s(sI.data(), rows, cols, 5, dI.data()); }, {-2}),
              2);
    // The capture has to exist before the walk, because the message is logged while the failing
    // calls run.
    xrtest::LogCapture log;
    EXPECT_EQ(xrtest::WalkStatusFailures<float>(
                  dF, 3, [&] { return XrImgBoxFilter(sF.data(), rows, cols, 5, dF.data()); }, {-2}),
              5);
    EXPECT_TRUE(log.Has("brenvolta-lib:'XrImgBoxFilter' malloc memory fail, ret = -2\n"));
}

}  // namespace
