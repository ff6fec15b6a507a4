// Layer operations on hand-worked cases: convolution (padding, stride,
// round-robin groups, bias, refusals, allocation failures), batch
// normalisation, leaky ReLU, pooling, dense, channel scaling, the 800-value
// steps, and the concatenation's buffer sharing and release.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/predict/xr_cnn_layer.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

// A convolution record over the given weights with an output of n floats.
struct ConvRecord {
    // Points the record at this object's own vectors, so the object must outlive each call that
    // uses rec, and a copy would still point at the original's buffers. The fill of -77 lets a
    // test see whether the output was written.
    explicit ConvRecord(std::vector<float> w, int n) : weights(std::move(w)), out(n, -77.0f) {
        rec.weights = weights.data();
        rec.tail.output = out.data();
    }
    std::vector<float> weights;
    std::vector<float> out;
    ST_CnnConvLayer rec{};
};

TEST(XrCnnLayer, ConvolutionWithoutPaddingReadsTheInputInPlace) {
    const std::vector<float> in = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ConvRecord c({1, 2, 3, 4}, 4);
    // The integers are input channels, rows, columns; output channels, rows, columns; kernel rows,
    // columns; groups; row and column stride; row and column padding. The kernel is applied
    // unflipped: the first output is 1*1 + 2*2 + 3*4 + 4*5 = 37.
    ASSERT_EQ(cnn_conv2d(in.data(), &c.rec, 1, 3, 3, 1, 2, 2, 2, 2, 1, 1, 1, 0, 0), 0);
    EXPECT_EQ(c.out, (std::vector<float>{37, 47, 67, 77}));
    const float bias = 0.5f;
    c.rec.bias = &bias;
    // There is one bias per output channel, so the single 0.5 is added to all four values. The
    // outputs are overwritten, not added to those of the earlier run.
    ASSERT_EQ(cnn_conv2d(in.data(), &c.rec, 1, 3, 3, 1, 2, 2, 2, 2, 1, 1, 1, 0, 0), 0);
    EXPECT_EQ(c.out, (std::vector<float>{37.5f, 47.5f, 67.5f, 77.5f}));
}

TEST(XrCnnLayer, DepthwiseOnesWithPaddingCountTheTapsInside) {
    const std::vector<float> in(2 * 4 * 4, 1.0f);
    ConvRecord c(std::vector<float>(2 * 9, 1.0f), 2 * 16);
    ASSERT_EQ(cnn_conv2d(in.data(), &c.rec, 2, 4, 4, 2, 4, 4, 3, 3, 2, 1, 1, 1, 1), 0);
    // Each value counts the kernel taps inside the plane: 2 x 2 at a corner, 2 x 3 along an edge,
    // 3 x 3 in the middle.
    const float plane[16] = {4, 6, 6, 4, 6, 9, 9, 6, 6, 9, 9, 6, 4, 6, 6, 4};
    for (int ch = 0; ch < 2; ++ch) {
        for (int i = 0; i < 16; ++i) EXPECT_EQ(c.out[ch * 16 + i], plane[i]) << ch << ":" << i;
    }
}

TEST(XrCnnLayer, StrideTwoReadsRowsFromTwiceTheOutputRowMinusThePad) {
    const std::vector<float> in = {0, 1, 2, 3, 4, 5};  // 6 rows, 1 column
    // The weights 1, 10 and 100 make each decimal digit show the input row it came from: output
    // row 1 is 1*1 + 2*10 + 3*100 = 321.
    ConvRecord c({1, 10, 100}, 3);
    ASSERT_EQ(cnn_conv2d(in.data(), &c.rec, 1, 6, 1, 1, 3, 1, 3, 1, 1, 2, 1, 1, 0), 0);
    // Row r covers input rows 2r - 1 .. 2r + 1; row -1 is zero padding.
    EXPECT_EQ(c.out, (std::vector<float>{100, 321, 543}));
}

TEST(XrCnnLayer, GroupsAreAssignedRoundRobinAndChannelsSumInOrder) {
    const std::vector<float> in = {1, 10};  // two 1 x 1 planes
    // One 1 x 1 weight per output channel is enough, since with two groups each output reads a
    // single input plane: 1*1, 2*10, 3*1, 4*10.
    ConvRecord grouped({1, 2, 3, 4}, 4);
    ASSERT_EQ(cnn_conv2d(in.data(), &grouped.rec, 2, 1, 1, 4, 1, 1, 1, 1, 2, 1, 1, 0, 0), 0);
    // Output channels 0 and 2 read input 0, channels 1 and 3 input 1.
    EXPECT_EQ(grouped.out, (std::vector<float>{1, 20, 3, 40}));
    ConvRecord dense({1, 2, 3, 4}, 2);
    ASSERT_EQ(cnn_conv2d(in.data(), &dense.rec, 2, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 0, 0), 0);
    // With one group the weights run over the inputs within each output: 1*1 + 2*10 = 21 and 3*1 +
    // 4*10 = 43.
    EXPECT_EQ(dense.out, (std::vector<float>{21, 43}));
}

TEST(XrCnnLayer, ConvolutionRefusals) {
    const std::vector<float> in(9, 1.0f);
    // Each case breaks one condition of a call that is otherwise valid: a 3 x 3 input, a 2 x 2
    // kernel and a 2 x 2 output. Three output rows would need input row 3, which does not exist.
    struct Case {
        const char* what;
        bool null_input, null_output;
        int out_rows, groups, in_channels;
    } cases[] = {
        {"null input", true, false, 2, 1, 1},
        {"null output", false, true, 2, 1, 1},
        {"windows past the input", false, false, 3, 1, 1},
        {"groups that do not divide the channels", false, false, 2, 2, 1},
    };
    for (const Case& k : cases) {
        ConvRecord c({1, 1, 1, 1}, 4);
        if (k.null_output) c.rec.tail.output = nullptr;
        EXPECT_EQ(cnn_conv2d(k.null_input ? nullptr : in.data(), &c.rec, k.in_channels, 3, 3, 1, k.out_rows,
                             2, 2, 2, k.groups, 1, 1, 0, 0),
                  -1)
            << k.what;
        // A refusal must come before the first write to the output.
        EXPECT_EQ(c.out[0], -77.0f) << k.what;
    }
}

TEST(XrCnnLayer, ConvolutionAllocationFailuresReturnMinusOneWithoutLeaks) {
    const std::vector<float> in(16, 1.0f);
    ConvRecord c(std::vector<float>(9, 1.0f), 16);
    const int n = xrtest::WalkAllocFailures(
        [&] { return cnn_conv2d(in.data(), &c.rec, 1, 4, 4, 1, 4, 4, 3, 3, 1, 1, 1, 1, 1); },
        [](int32_t r) { return r == -1; }, [](int32_t) {});
    EXPECT_EQ(n, 2);  // scratch plane and padded copy
}

TEST(XrCnnLayer, BatchNormalisationPlanesAndVector) {
    std::vector<float> data = {1, 2, 3, 4};
    const float scale[2] = {2, 0.5f}, mean[2] = {1, 3}, shift[2] = {0, 1};
    ST_CnnBnLayer bn{scale, mean, shift, {}};
    EXPECT_EQ(cnn_batchnorm(data.data(), &bn, 2, 1, 2), 0);
    // The result is (x - mean) * scale + shift per channel, in place: the second plane gives (3 -
    // 3) * 0.5 + 1 = 1 and (4 - 3) * 0.5 + 1 = 1.5.
    EXPECT_EQ(data, (std::vector<float>{0, 2, 1, 1.5f}));
    EXPECT_EQ(bn.tail.output, data.data());
    float other = 5;
    // With zero channels no value changes, but the output pointer still moves to the new data.
    EXPECT_EQ(cnn_batchnorm(&other, &bn, 0, 1, 1), 0);
    EXPECT_EQ(bn.tail.output, &other);
    EXPECT_EQ(other, 5.0f);

    std::vector<float> v = {1, 2};
    const float s1[2] = {2, 3}, m1[2] = {0, 1}, b1[2] = {1, 1};
    ST_CnnBnLayer bn1{s1, m1, b1, {}};
    EXPECT_EQ(cnn_batchnorm1d(v.data(), &bn1, 2), 0);
    // In the vector form each value has its own parameters: 1 * 2 + 1 = 3 and (2 - 1) * 3 + 1 = 4.
    EXPECT_EQ(v, (std::vector<float>{3, 4}));
    EXPECT_EQ(bn1.tail.output, v.data());
}

TEST(XrCnnLayer, LeakyReluKeepsMinusZeroAndNaN) {
    float v[5] = {-1.0f, -0.0f, std::nanf(""), 2.0f, 0.0f};
    ST_CnnLayer rec{};
    cnn_vector_shape_init(&rec, 5);
    float marker = 0;
    // The first argument becomes the record's output, while the values activated in place are
    // those of the third. The call passes no length, so it comes from the shape set above.
    EXPECT_EQ(cnn_leaky_relu(&marker, &rec, v), 0);
    EXPECT_EQ(v[0], -0.0099999998f);
    // -0.0 compares equal to 0.0, so the sign bit is tested as well.
    EXPECT_TRUE(v[1] == 0.0f && std::signbit(v[1]));
    EXPECT_TRUE(std::isnan(v[2]));
    EXPECT_EQ(v[3], 2.0f);
    EXPECT_EQ(rec.output, &marker);
    EXPECT_EQ(cnn_leaky_relu(nullptr, &rec), -1);
    EXPECT_EQ(rec.output, &marker);
    EXPECT_EQ(cnn_leaky_relu(v, &rec), 0);
    EXPECT_EQ(rec.output, v);
}

TEST(XrCnnLayer, GlobalAveragePoolingWritesOneMeanPerChannel) {
    std::vector<float> in(4 * 40 * 40);
    // Each plane holds its channel number plus one, shifted by -0.25 and +0.25 in turn; 1600 is
    // even, so the shifts cancel and the means are exact. The fifth output element is a guard.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(i / 1600 + 1) + (i % 2 ? 0.25f : -0.25f);
    std::vector<float> out(5, -1.0f);
    ST_CnnLayer rec{};
    rec.output = out.data();
    EXPECT_EQ(cnn_global_avg_pool(in.data(), &rec, 4, 40, 40), 0);
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4, -1}));
}

TEST(XrCnnLayer, DenseSumsInOrderThenAddsTheBias) {
    const float in[3] = {1, 2, 3};
    const float w[6] = {1, 0, -1, 2, 2, 2};
    const float b[2] = {0.5f, -1};
    float out[2] = {};
    ST_CnnDenseLayer rec{w, b, {}};
    rec.tail.output = out;
    EXPECT_EQ(cnn_dense(in, &rec, 3, 2), 0);
    EXPECT_EQ(out[0], -1.5f);
    EXPECT_EQ(out[1], 11.0f);
    rec.bias = nullptr;
    cnn_dense(in, &rec, 3, 2);
    EXPECT_EQ(out[0], -2.0f);
    EXPECT_EQ(out[1], 12.0f);
}

TEST(XrCnnLayer, ChannelScalingMultipliesEachPlane) {
    std::vector<float> data = {1, 2, 3, 4};
    const float scale[2] = {2, -1};
    ST_CnnScaleLayer rec{};
    EXPECT_EQ(cnn_channel_scale(scale, &rec, data.data(), 2, 1, 2), 0);
    EXPECT_EQ(data, (std::vector<float>{2, 4, -3, -4}));
    EXPECT_EQ(rec.tail.output, data.data());
}

TEST(XrCnnLayer, MaxPoolingOfEightTenByTenPlanes) {
    std::vector<float> in(800);
    for (int c = 0; c < 8; ++c) {
        for (int r = 0; r < 10; ++r) {
            for (int x = 0; x < 10; ++x) in[c * 100 + r * 10 + x] = static_cast<float>(1000 * c + 10 * r + x);
        }
    }
    ST_CnnLayer rec{};
    cnn_maxpool2x2_init(&rec);
    ASSERT_NE(rec.output, nullptr);
    // 8 planes of 5 x 5 floats, 4 bytes each.
    EXPECT_EQ(rec.count, 200);
    EXPECT_EQ(rec.bytes, 800);
    ASSERT_EQ(cnn_maxpool2x2(in.data(), &rec), 0);
    for (int c = 0; c < 8; ++c) {
        for (int r = 0; r < 5; ++r) {
            for (int x = 0; x < 5; ++x) {
                // Values grow with row and column, so the maximum of each 2 x 2 window is its
                // lower right element, at row 2r + 1 and column 2x + 1.
                EXPECT_EQ(rec.output[c * 25 + r * 5 + x],
                          static_cast<float>(1000 * c + 10 * (2 * r + 1) + 2 * x + 1));
            }
        }
    }
    std::vector<float> low(800, -2e7f);
    ASSERT_EQ(cnn_maxpool2x2(low.data(), &rec), 0);
    // Inputs below -1e7 come out as -1e7: the pooled maximum has a floor there.
    EXPECT_EQ(rec.output[0], -10000000.0f);
    EXPECT_EQ(cnn_maxpool2x2(nullptr, &rec), -1);
    cnn_release_output(&rec);
    EXPECT_EQ(rec.output, nullptr);
    EXPECT_EQ(cnn_maxpool2x2(in.data(), &rec), -1);
}

TEST(XrCnnLayer, FeatureCopyAndProductOf800Values) {
    std::vector<float> a(800), b(800);
    for (int i = 0; i < 800; ++i) {
        a[i] = static_cast<float>(i);
        b[i] = 0.5f;
    }
    ST_CnnLayer copy{};
    cnn_feature800_init(&copy);
    ASSERT_NE(copy.output, nullptr);
    EXPECT_EQ(copy.bytes, 3200);
    cnn_copy800(a.data(), &copy);
    ST_CnnLayer product{};
    cnn_feature800_shape_init(&product);
    // The product is written over its first operand, so product shares copy's buffer and must not
    // be released on its own.
    cnn_mul800(&product, copy.output, b.data());
    EXPECT_EQ(product.output, copy.output);
    EXPECT_EQ(copy.output[799], 399.5f);
    EXPECT_EQ(a[799], 799.0f);
    cnn_release_output(&copy);
}

// Both output setters store the pointer as the output word and nothing else;
// the leading word of the second is not read.
TEST(XrCnnLayer, OutputSettersStoreThePointerOnly) {
    float a[4] = {}, b[4] = {};
    ST_CnnLayer layer{};
    layer.count = 7;
    layer.bytes = 28;
    EXPECT_EQ(cnn_set_output(a, &layer), 0);
    EXPECT_EQ(layer.output, a);
    EXPECT_EQ(cnn_set_output_arg(-12345, &layer, b), 0);
    EXPECT_EQ(layer.output, b);
    EXPECT_EQ(layer.count, 7);
    EXPECT_EQ(layer.bytes, 28);
    EXPECT_EQ(cnn_set_output_arg(0, &layer, nullptr), 0);
    EXPECT_EQ(layer.output, nullptr);
    EXPECT_EQ(cnn_nop(), 0);
}

TEST(XrCnnLayer, ConcatenationSharesOneBufferWithItsMembers) {
    const int64_t live = XrSafeAllocLiveBlocks();
    ST_CnnConvLayer first{}, second{};
    const float w[2] = {1, 1};
    ASSERT_EQ(cnn_conv2d_init(&first, w, 40, 40, 2, 40, 40), 0);
    ASSERT_EQ(cnn_conv2d_init(&second, w, 40, 40, 2, 40, 40), 0);
    EXPECT_EQ(first.tail.count, 3200);
    EXPECT_EQ(first.tail.bytes, 12800);
    EXPECT_EQ(first.tail.in_plane, 1600);
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live + 2);
    ST_CnnLayer cat{};
    ASSERT_EQ(cnn_concat_init(&cat, &first.tail.output, &second.tail.output, 2, 40, 40, 4, 40, 40), 0);
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live + 1);  // the members' own buffers are gone
    EXPECT_EQ(first.tail.output, cat.output);
    // Each member has 2 * 40 * 40 = 3200 values, so the second starts where the first ends.
    EXPECT_EQ(second.tail.output, cat.output + 3200);
    EXPECT_EQ(cat.count, 6400);

    // A failed allocation leaves the members as they are.
    ST_CnnLayer cat2{};
    float* before = first.tail.output;
    // Refuses the next allocation, which is the shared buffer; the 0 below switches the refusal
    // off again.
    XrSafeAllocFailAt(1);
    EXPECT_EQ(cnn_concat_init(&cat2, &first.tail.output, &second.tail.output, 2, 40, 40, 4, 40, 40), -1);
    XrSafeAllocFailAt(0);
    EXPECT_EQ(first.tail.output, before);
    // Releasing a concatenation without a buffer leaves its members alone.
    cnn_release_concat(&cat2, &first.tail.output, &second.tail.output);
    EXPECT_EQ(first.tail.output, before);

    // One release frees the shared buffer and clears both member pointers, which would otherwise
    // dangle.
    cnn_release_concat(&cat, &first.tail.output, &second.tail.output);
    EXPECT_EQ(first.tail.output, nullptr);
    EXPECT_EQ(second.tail.output, nullptr);
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live);
}

TEST(XrCnnLayer, ShapeInitialisersFixTheTails) {
    ST_CnnLayer gap{}, input{};
    // The arguments are rows, columns and channels: planes of 20 x 20 = 400 values shrink to one
    // value each, 4 in total.
    cnn_global_avg_pool_init(&gap, 20, 20, 4);
    EXPECT_EQ(gap.in_plane, 400);
    EXPECT_EQ(gap.out_plane, 1);
    EXPECT_EQ(gap.count, 4);
    ASSERT_NE(gap.output, nullptr);
    cnn_release_output(&gap);
    cnn_input_init(&input);
    EXPECT_EQ(input.count, 1);
    EXPECT_EQ(input.bytes, 4);
    ST_CnnLayer mp{};
    cnn_maxpool2x2_init(&mp);
    EXPECT_EQ(mp.in_plane, 100);
    EXPECT_EQ(mp.out_plane, 25);
    cnn_release_output(&mp);
}

}  // namespace
