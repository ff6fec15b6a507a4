// Layer operations of the anti-spoofing network on small hand-made planes:
// the stride-2 convolution and its border, the channel shifts, the poolings,
// the pointwise and dense orders of addition, ReLU of NaN and -0, and the
// product-then-add of the scale and shift.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "algorithm/liveness/as_layers.h"

namespace {

// 1 + 2^-23: its square rounds to 1 + 2^-22 in single precision, so x x x -
// (1 + 2^-22) is 0 unless the product and the addition are fused.
const float kOnePlusUlp = 1.0f + std::ldexp(1.0f, -23);
const float kSquareRounded = 1.0f + std::ldexp(1.0f, -22);

TEST(AsConv3x3S2, StrideTwoWindowsAccumulateIntoOut) {
    // 6 x 5 plane in[y][x] = 10 y + x: centres at rows 1 (below 3) and columns
    // 1, 3 (below 4), so one output row of two.
    std::vector<float> in(6 * 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) in[y * 6 + x] = static_cast<float>(10 * y + x);
    const float k[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<float> out = {100.0f, 200.0f, -7.0f};
    as_conv3x3_s2(out.data(), in.data(), k, 6, 5);
    // Window at rows and columns 0..2: the sum of k[3 ky + kx] (10 ky + kx) is
    // (0 + 2 + 6) + (40 + 55 + 72) + (140 + 168 + 198) = 681.
    EXPECT_EQ(out[0], 100.0f + 681.0f);
    // Two columns further every value is 2 higher: + 2 x 45.
    EXPECT_EQ(out[1], 200.0f + 771.0f);
    EXPECT_EQ(out[2], -7.0f);  // past the output
}

TEST(AsConv3x3S2, UniformPaddedPlaneDiffersAtTopRowAndLeftColumnOnly) {
    // The network's case: 40 x 40 ones inside a zero border of one (42 x 42).
    // The windows of output row 0 and column 0 reach the border; the last
    // centre is padded position 39, so the bottom row and right column do not.
    std::vector<float> padded(42 * 42, 0.0f);
    for (int y = 1; y <= 40; ++y)
        for (int x = 1; x <= 40; ++x) padded[y * 42 + x] = 1.0f;
    const float ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::vector<float> out(20 * 20, 0.0f);
    as_conv3x3_s2(out.data(), padded.data(), ones, 42, 42);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const float expected = y == 0 && x == 0 ? 4.0f : (y == 0 || x == 0) ? 6.0f : 9.0f;
            ASSERT_EQ(out[y * 20 + x], expected) << y << "," << x;
        }
}

TEST(AsConv3x3S2, SmallPlanesWriteNothing) {
    const float k[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::vector<float> in(64, 1.0f);
    for (auto [w, h] : {std::pair{8u, 3u}, {8u, 0u}, {1u, 8u}, {0u, 8u}, {3u, 8u}}) {
        float out[4] = {5, 5, 5, 5};
        as_conv3x3_s2(out, in.data(), k, w, h);
        for (float v : out) EXPECT_EQ(v, 5.0f) << w << " x " << h;
    }
}

TEST(AsShift, OffsetTableReadsTheEightNeighbours) {
    // Channel g reads its neighbour at (dx, dy): up-left, up, up-right, right,
    // down-right, down, down-left, left.
    const int dx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
    const int dy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
    for (int g = 0; g < AS_SHIFTED_CHANNELS; ++g) {
        EXPECT_EQ(as_shift_offsets[g].dx, dx[g]) << g;
        EXPECT_EQ(as_shift_offsets[g].dy, dy[g]) << g;
    }
}

TEST(AsShift, BorderReadsZero) {
    // 4 columns x 3 rows, in = 1 .. 12.
    std::vector<float> in(12);
    for (int i = 0; i < 12; ++i) in[i] = static_cast<float>(i + 1);
    std::vector<float> out(12, -1.0f);
    // Channel 0 (-1, -1): first row and first column zero.
    as_shift(out.data(), in.data(), as_shift_offsets[0].dx, as_shift_offsets[0].dy, 4, 3);
    EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 0,  //
                                       0, 1, 2, 3,  //
                                       0, 5, 6, 7}));
    // Channel 4 (1, 1): last row and last column zero.
    as_shift(out.data(), in.data(), as_shift_offsets[4].dx, as_shift_offsets[4].dy, 4, 3);
    EXPECT_EQ(out, (std::vector<float>{6, 7, 8, 0,     //
                                       10, 11, 12, 0,  //
                                       0, 0, 0, 0}));
    // No offset copies; an offset of a whole side reads nothing.
    as_shift(out.data(), in.data(), 0, 0, 4, 3);
    EXPECT_EQ(out, in);
    as_shift(out.data(), in.data(), 4, 0, 4, 3);
    EXPECT_EQ(out, std::vector<float>(12, 0.0f));
}

TEST(AsAvgPool2, QuartersInStatedOrderPlaneAfterPlane) {
    // Plane 0 (4 x 2): the window order top-left, bottom-left, top-right,
    // bottom-right matters: ((1e8 + 1) - 1e8) + 1 = 1, whereas row order
    // would give 2.
    // Plane 1: plain values, then 5 x 3 planes drop their last row and column.
    std::vector<float> in = {1e8f, -1e8f, 1, 2,  //
                             1,    1,     3, 4,  //
                             1,    2,     3, 4,  //
                             5,    6,     7, 8};
    std::vector<float> out(4, -1.0f);
    as_avg_pool2(out.data(), in.data(), 2, 4, 2);
    EXPECT_EQ(out, (std::vector<float>{0.25f, 2.5f, 3.5f, 5.5f}));
    // In place gives the same.
    std::vector<float> same = in;
    as_avg_pool2(same.data(), same.data(), 2, 4, 2);
    EXPECT_EQ(std::vector<float>(same.begin(), same.begin() + 4), out);
    std::vector<float> odd = {1,   1,   3,   3,   100,  //
                              1,   1,   3,   3,   100,  //
                              100, 100, 100, 100, 100};
    float o[2] = {-1, -1};
    as_avg_pool2(o, odd.data(), 1, 5, 3);
    EXPECT_EQ(o[0], 1.0f);
    EXPECT_EQ(o[1], 3.0f);
}

TEST(AsGlobalAvgPool, SumsInOrderThenDivides) {
    // Channel 0: ((1e8 + 1) - 1e8) + 1 = 1 over 4; channel 1: 2, 4, 6, 8.
    std::vector<float> in = {1e8f, 1, -1e8f, 1, 2, 4, 6, 8};
    std::vector<float> out(2);
    as_global_avg_pool(out.data(), in.data(), 2, 4);
    EXPECT_EQ(out, (std::vector<float>{0.25f, 5.0f}));
    as_global_avg_pool(in.data(), in.data(), 2, 4);  // in place, as the network runs it
    EXPECT_EQ(in[0], 0.25f);
    EXPECT_EQ(in[1], 5.0f);
}

TEST(AsConv1x1, ZeroesOutAndAddsInputChannelsAscending) {
    // 3 input channels of 2 pixels, 2 output channels; out starts as garbage.
    // Pixel 0 of output 0: ((0 + 1e8) + 1) - 1e8 = 0 in ascending order (1 in
    // descending order); of output 1: 5e7 - 1 rounds back to 5e7 (spacing 4),
    // then - 2e8.
    const std::vector<float> in = {1e8f,  2,  //
                                   1,     3,  //
                                   -1e8f, 5};
    const float weights[6] = {1,    1,  1,  //
                              0.5f, -1, 2};
    std::vector<float> out(4, 77.0f);
    as_conv1x1(out.data(), in.data(), weights, 3, 2, 2);
    EXPECT_EQ(out, (std::vector<float>{0.0f, 10.0f,  //
                                       -1.5e8f, 8.0f}));
}

TEST(AsDense, StartsAtTheBiasAndAddsFeaturesAscending) {
    // Class 0: (1 + 1e8) - 1e8 = 0 when the sum starts at the bias (1 if the
    // bias came last); class 1 reads its own row of weights.
    const float in[3] = {1e8f, -1e8f, 3};
    const float weights[6] = {1, 1, 0,  //
                              0, 0, 2};
    const float bias[2] = {1, -1};
    float out[2] = {9, 9};
    as_dense(out, in, weights, bias, 3, 2);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 5.0f);
}

TEST(AsRelu, NegativesBecomeZeroNanAndNegativeZeroStay) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> v = {-1.0f, 2.0f, nan, -0.0f, -inf, inf, -1e-45f};
    as_relu(v.data(), static_cast<uint32_t>(v.size()));
    EXPECT_EQ(std::bit_cast<uint32_t>(v[0]), 0u);
    EXPECT_EQ(v[1], 2.0f);
    EXPECT_EQ(std::bit_cast<uint32_t>(v[2]), std::bit_cast<uint32_t>(nan));
    EXPECT_EQ(std::bit_cast<uint32_t>(v[3]), 0x80000000u);
    EXPECT_EQ(std::bit_cast<uint32_t>(v[4]), 0u);
    EXPECT_EQ(v[5], inf);
    EXPECT_EQ(std::bit_cast<uint32_t>(v[6]), 0u);
}

TEST(AsArithmetic, ProductsAreRoundedBeforeTheyAreAdded) {
    // Unfused: 1 + 2^-23 squared rounds to 1 + 2^-22, minus that is 0.
    float d = kOnePlusUlp;
    const float scale = kOnePlusUlp, shift = -kSquareRounded;
    as_scale_shift(&d, &scale, &shift, 1, 1);
    EXPECT_EQ(d, 0.0f);
    float y = -kSquareRounded;
    as_axpy(&y, &kOnePlusUlp, kOnePlusUlp, 1);
    EXPECT_EQ(y, 0.0f);
    // Per channel: channel c uses scale[c] and shift[c].
    std::vector<float> data = {1, 2, 3, 4};
    const float scales[2] = {2, -1}, shifts[2] = {0.5f, 10};
    as_scale_shift(data.data(), scales, shifts, 2, 2);
    EXPECT_EQ(data, (std::vector<float>{2.5f, 4.5f, 7.0f, 6.0f}));
    std::vector<float> sum = {1, 2};
    const float add[2] = {0.5f, -2};
    as_add(sum.data(), add, 2);
    EXPECT_EQ(sum, (std::vector<float>{1.5f, 0.0f}));
    as_fill(sum.data(), -3.0f, 2);
    EXPECT_EQ(sum, (std::vector<float>{-3.0f, -3.0f}));
}

}  // namespace
