// Hand-worked fixtures that sit on the limits of the bad-pixel, repair,
// wetness and gradient-histogram checks: a background of 254 beside the
// saturation value 255, a repair window whose good share is 4 / 9 (below the
// one-half rule), stripes that the 3 x 3 median keeps and a wider one would
// remove, a dark tile whose 11 x 11 windows have a variance of exactly 200,
// gradients of magnitude exactly 10 (not counted) beside 12 and of exactly
// 100 (the second bin), and the subsample's first pixel of every 4 x 4 cell.
#include <gtest/gtest.h>

#include <vector>

#include "sensorlib/assess/xr_image_checks.h"
#include "sensorlib/assess/xr_non_finger.h"
#include "sensorlib/imagecore/xr_mean_median.h"

namespace {

// A 3 x 3 block of 255 on 254: only the block's centre has a 3 x 3 mean of
// 255, so the mask is 0 exactly on the 5 x 5 square the radius-2 erosion
// spreads from it; a background of 254 alone is no bad pixel at all.
TEST(BadPixelLimits, OnlyNineSaturatedPixelsMarkAndTwoHundredFiftyFourNever) {
    const int W = 14, H = 12, cy = 6, cx = 7;
    std::vector<uint8_t> image(W * H, 254), mask(W * H, 9);
    ASSERT_EQ(XrBadPixselDetect(image.data(), H, W, mask.data()), 0);
    for (int i = 0; i < W * H; ++i) ASSERT_EQ(mask[i], 1) << "pixel " << i;
    for (int y = cy - 1; y <= cy + 1; ++y)
        for (int x = cx - 1; x <= cx + 1; ++x) image[y * W + x] = 255;
    ASSERT_EQ(XrBadPixselDetect(image.data(), H, W, mask.data()), 0);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const bool near = y >= cy - 2 && y <= cy + 2 && x >= cx - 2 && x <= cx + 2;
            EXPECT_EQ(mask[y * W + x], near ? 0 : 1) << y << "," << x;
        }
    }
}

// 9 x 9 of 100; the centre and the four corners of its 3 x 3 are 255, the
// four edge neighbours 40, and one pixel far off 254. The centre's 3 x 3 has
// 4 good pixels of 9 (not more than half), so its 5 x 5 is used:
// (4 x 40 + 16 x 100) / 20 = 88. A corner's 3 x 3 has 7 good of 9:
// (5 x 100 + 2 x 40) / 7 = 82.9, truncated 82. The 254 is no bad pixel.
TEST(BadPixelRepairLimits, HalfRuleMovesToTheNextWindowAnd254StaysAsItIs) {
    const int N = 9;
    std::vector<uint8_t> image(N * N, 100);
    auto at = [&](int y, int x) -> uint8_t& { return image[y * N + x]; };
    at(4, 4) = at(3, 3) = at(3, 5) = at(5, 3) = at(5, 5) = 255;
    at(3, 4) = at(4, 3) = at(4, 5) = at(5, 4) = 40;
    at(0, 8) = 254;
    ASSERT_EQ(XrBadPixRepair(image.data(), N, N), 0);
    EXPECT_EQ(at(4, 4), 88);
    EXPECT_EQ(at(3, 3), 82);
    EXPECT_EQ(at(5, 5), 82);
    EXPECT_EQ(at(0, 8), 254);
    EXPECT_EQ(at(3, 4), 40);
}

// Dark image (20) with bright (250) stripes two columns wide every six: the
// 3 x 3 median keeps them (a run of two in three columns is the majority),
// every 11 x 11 window holds at least three bright columns (mean above 80),
// so nothing is wet. The plain dark image is wet everywhere.
TEST(WetLimits, StripesTheThreeByThreeMedianKeepsAreNotWet) {
    const int W = 24, H = 24;
    std::vector<uint8_t> image(W * H, 20);
    EXPECT_EQ(XrGetWetPercent(image.data(), W, H), 100);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (x % 6 < 2) image[y * W + x] = 250;
    EXPECT_EQ(XrGetWetPercent(image.data(), W, H), 0);
}

// A dark 11 x 11 tile, repeated: rows 10, 0 and 1 (mod 11) follow the column
// pattern q, the other rows p, both mirrored about column 0 (column x takes
// entry min(x, 11 - x) mod 11). Every 11 x 11 window holds the whole tile:
// S = 8 x 164 + 3 x 120 = 1672, Q = 8 x 4628 + 3 x 3360 = 47104, so the
// variance (121 Q - S^2) / 14520 = 2904000 / 14520 is exactly 200 (every step
// exact in single precision) and the mean 13.8. On 23 x 23 the reflect-101
// border continues the tile, and the 3 x 3 median keeps it. A variance of 200
// is not below 200: nothing is wet.
TEST(WetLimits, WindowVarianceOfExactly200IsNotWet) {
    const int p[6] = {32, 32, 27, 7, 0, 0}, q[6] = {32, 32, 12, 0, 0, 0};
    const int W = 23, H = 23;
    std::vector<uint8_t> image(W * H);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const int ty = y % 11, tx = x % 11;
            const int* row = (ty == 10 || ty <= 1) ? q : p;
            image[y * W + x] = static_cast<uint8_t>(row[tx <= 5 ? tx : 11 - tx]);
        }
    }
    int64_t s = 0, sq = 0;
    for (int y = 0; y < 11; ++y) {
        for (int x = 0; x < 11; ++x) {
            s += image[y * W + x];
            sq += image[y * W + x] * image[y * W + x];
        }
    }
    ASSERT_EQ(s, 1672);
    ASSERT_EQ(121 * sq - s * s, 200 * 14520);
    std::vector<uint8_t> median(image.size());
    ASSERT_EQ(XrMedianFilter_u8(image.data(), W, H, 1, median.data()), 0);
    ASSERT_EQ(median, image);
    EXPECT_EQ(XrGetWetPercent(image.data(), W, H), 0);
}

// One pixel of value t on 0 gives, on the 3 x 3 before it, gradients
// (gx, gy) of (2t, 0) or (0, 2t) on the four edge places and (t, t) on the
// corners. t = 5 gives magnitude 10 exactly (not counted, the rule is
// m > 10) and 7.07; t = 6 gives 12 four times (bin 0) and 8.49.
TEST(GradHistLimits, MagnitudeTenIsNotCountedTwelveIs) {
    const int W = 16, H = 16;
    std::vector<uint8_t> image(W * H, 0);
    image[5 * W + 5] = 5;
    float r[7] = {};
    ASSERT_EQ(XrGradHistFeatures(image.data(), W, H, r), 0);
    for (float v : r) EXPECT_EQ(v, 0.0f);
    image[10 * W + 11] = 6;
    ASSERT_EQ(XrGradHistFeatures(image.data(), W, H, r), 0);
    EXPECT_FLOAT_EQ(r[0], 1.0f);
    for (int k = 1; k < 6; ++k) EXPECT_EQ(r[k], 0.0f) << "bin " << k;
    EXPECT_FLOAT_EQ(r[6], 12.0f);
    // t = 50: magnitude 100 four times (bin 1, from 100 up) and 70.7 four
    // times (bin 0).
    std::vector<uint8_t> fifty(W * H, 0);
    fifty[6 * W + 6] = 50;
    ASSERT_EQ(XrGradHistFeatures(fifty.data(), W, H, r), 0);
    EXPECT_FLOAT_EQ(r[0], 0.5f);
    EXPECT_FLOAT_EQ(r[1], 0.5f);
}

// The quarter-size subsample keeps every fourth pixel of every fourth row,
// starting at the first.
TEST(SubsampleLimits, KeepsPixelZeroOfEveryFourByFourCell) {
    const int W = 16, H = 12;
    std::vector<uint8_t> image(W * H), out(W * H / 16, 0);
    for (int i = 0; i < W * H; ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(XrSubsample4_u8(image.data(), W, H, out.data()), 0);
    for (int j = 0; j < H / 4; ++j) {
        for (int i = 0; i < W / 4; ++i)
            EXPECT_EQ(out[j * (W / 4) + i], image[(4 * j) * W + 4 * i]) << i << "," << j;
    }
}

}  // namespace
