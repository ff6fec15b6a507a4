// The six models: parameter counts, forward passes with seeded random weights
// against the plain-loop reference, every parameter offset of the table-layout
// model, the properties of the stems and the pair head, the lifecycle of one
// model (release, reinitialisation, refusals) and allocation failures in
// initialisation and in the forward pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/predict/xr_cnn_models.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"
#include "tests/sensorlib/predict/xr_predict_test_support.h"

namespace {

using xrpredict::CloseRel;
using xrpredict::RandomInput;
using xrpredict::TempWeightDir;

// One table row per single-input model, so that the tests below can loop over all of them through
// the same signatures. params counts one weight set; the file of the 120 x 40 model holds two.
struct ModelCase {
    int32_t id;
    int32_t rows, cols;
    uint32_t params;  // per weight set
    int32_t (*init)();
    int32_t (*release)();
    int32_t (*forward)(const float*);
};

int32_t Init120Set0() { return no_finger_model_120x40_init(0); }

// The order matters: the live-weights test picks its models by position and pairs each with a stem
// description.
const ModelCase kSingle[] = {
    {XR_MODEL_FAKE_160X40, 160, 40, 12012, fake_finger_model_160x40_init, fake_finger_model_160x40_release,
     fake_finger_model_160x40_forward},
    {XR_MODEL_FAKE_80X64, 80, 64, 12612, fake_finger_model_80x64_init, fake_finger_model_80x64_release,
     fake_finger_model_80x64_forward},
    {XR_MODEL_NO_FINGER_40X40, 40, 40, 11928, no_finger_model_40x40_init, no_finger_model_40x40_release,
     no_finger_model_40x40_forward},
    {XR_MODEL_NO_FINGER_120X40, 120, 40, 11948, Init120Set0, no_finger_model_120x40_release,
     no_finger_model_120x40_forward},
    {XR_MODEL_NO_FINGER_120X40B, 120, 40, 11948, no_finger_model_120x40b_init,
     no_finger_model_120x40b_release, no_finger_model_120x40b_forward},
};

TEST(XrCnnModels, ParameterCountsOfEveryWeightFile) {
    EXPECT_EQ(XrCnnModelWeightShape(XR_MODEL_FAKE_PAIR)->param_count,
              182686u);  // backbone 1,284 + head 181,402
    for (const ModelCase& m : kSingle) {
        const uint32_t sets = m.id == XR_MODEL_NO_FINGER_120X40 ? 2 : 1;
        EXPECT_EQ(XrCnnModelWeightShape(m.id)->param_count, sets * m.params) << XrCnnModelName(m.id);
    }
}

TEST(XrCnnModels, SingleInputForwardMatchesTheReference) {
    TempWeightDir dir;
    // The files must be written before init, which loads them; weights is indexed by model id and
    // keeps what was written for the reference.
    const auto weights = dir.WriteAllRandom(1234);
    for (const ModelCase& m : kSingle) {
        SCOPED_TRACE(XrCnnModelName(m.id));
        ASSERT_EQ(m.init(), 0);
        const auto input = RandomInput(static_cast<size_t>(m.rows) * m.cols, 77);
        ASSERT_EQ(m.forward(input.data()), 0);
        size_t used = 0;
        const auto want = xrpredict::RefSingle(m.id, weights[m.id].data(), input, &used);
        // The reference reports how many weights it consumed, so a layer that is skipped or given
        // the wrong size shows up even if the outputs happen to agree.
        EXPECT_EQ(used, m.params);
        const float* got = XrCnnModelOutputs(m.id);
        EXPECT_TRUE(CloseRel(got[0], want[0]));
        EXPECT_TRUE(CloseRel(got[1], want[1]));
        // Guards against a comparison that passes on two identical, for example all-zero, outputs.
        EXPECT_NE(got[0], got[1]);
        m.release();
    }
}

TEST(XrCnnModels, SecondWeightSetOf120x40MatchesTheReference) {
    TempWeightDir dir;
    const auto weights = dir.WriteAllRandom(99);
    ASSERT_EQ(no_finger_model_120x40_init(1), 0);
    const auto input = RandomInput(120 * 40, 5);
    ASSERT_EQ(no_finger_model_120x40_forward(input.data()), 0);
    size_t used = 0;
    // Set 1 begins 11948 floats into the file, directly behind set 0.
    const auto want = xrpredict::RefSingle(XR_MODEL_NO_FINGER_120X40,
                                           weights[XR_MODEL_NO_FINGER_120X40].data() + 11948, input, &used);
    const float* got = XrCnnModelOutputs(XR_MODEL_NO_FINGER_120X40);
    EXPECT_TRUE(CloseRel(got[0], want[0]));
    EXPECT_TRUE(CloseRel(got[1], want[1]));
    no_finger_model_120x40_release();
}

TEST(XrCnnModels, PairForwardMatchesTheReferenceAndIgnoresTheOrderOfItsInputs) {
    TempWeightDir dir;
    const auto weights = dir.WriteAllRandom(4321);
    ASSERT_EQ(fake_finger_pair_model_init(), 0);
    const auto a = RandomInput(160 * 40, 1);
    const auto b = RandomInput(160 * 40, 2);
    ASSERT_EQ(fake_finger_pair_model_forward(a.data(), b.data()), 0);
    size_t used = 0;
    const auto want = xrpredict::RefPair(weights[XR_MODEL_FAKE_PAIR].data(), a, b, &used);
    EXPECT_EQ(used, 182686u);
    // Copied, because the next forward pass overwrites the model's outputs.
    const float ab[2] = {XrCnnModelOutputs(XR_MODEL_FAKE_PAIR)[0], XrCnnModelOutputs(XR_MODEL_FAKE_PAIR)[1]};
    EXPECT_TRUE(CloseRel(ab[0], want[0]));
    EXPECT_TRUE(CloseRel(ab[1], want[1]));
    // The head sees only the element-wise product of the two features.
    ASSERT_EQ(fake_finger_pair_model_forward(b.data(), a.data()), 0);
    // Exact equality holds because floating-point a * b equals b * a bit for bit, and all later
    // steps then see the same input.
    EXPECT_EQ(XrCnnModelOutputs(XR_MODEL_FAKE_PAIR)[0], ab[0]);
    EXPECT_EQ(XrCnnModelOutputs(XR_MODEL_FAKE_PAIR)[1], ab[1]);
    fake_finger_pair_model_release();
}

TEST(XrCnnModels, The80x64StemNeverReadsTheLastSixRowsAndColumns) {
    TempWeightDir dir;
    dir.WriteAllRandom(8);
    ASSERT_EQ(fake_finger_model_80x64_init(), 0);
    auto input = RandomInput(80 * 64, 3);
    ASSERT_EQ(fake_finger_model_80x64_forward(input.data()), 0);
    const float o0 = XrCnnModelOutputs(XR_MODEL_FAKE_80X64)[0];
    const float o1 = XrCnnModelOutputs(XR_MODEL_FAKE_80X64)[1];
    for (int r = 0; r < 80; ++r) {
        for (int x = 0; x < 64; ++x) {
            // The first convolution makes 72 x 56 values from unpadded 3 x 3 windows at stride 1,
            // so the last window ends at row 71 + 2 = 73 and column 55 + 2 = 57. Overwriting
            // everything beyond that must leave both outputs unchanged.
            if (r >= 74 || x >= 58) input[static_cast<size_t>(r) * 64 + x] = 1000.0f;
        }
    }
    ASSERT_EQ(fake_finger_model_80x64_forward(input.data()), 0);
    EXPECT_EQ(XrCnnModelOutputs(XR_MODEL_FAKE_80X64)[0], o0);
    EXPECT_EQ(XrCnnModelOutputs(XR_MODEL_FAKE_80X64)[1], o1);
    fake_finger_model_80x64_release();
}

// Weights that keep the signal alive through all three units: every weight
// positive and scaled by its fan-in (so a layer keeps the level of its
// input), attention weights positive (leaky ReLU passes them unchanged), BN
// scale 0.8..1.2 with mean and shift 0, biases 0.01. With the seeded random
// weights above, the attention multiplies most channels by small negative
// leaky-ReLU values and the outputs barely depend on the input.
std::vector<float> LiveWeights(int32_t id, uint32_t seed) {
    // The arrays are visited in the order the model's shape lists them, which makes the result one
    // flat vector in file order. A fixed seed gives the same weights on each call.
    const ST_CnnWeightShape* shape = XrCnnModelWeightShape(id);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> unit(0.5f, 1.5f);
    std::uniform_real_distribution<float> scale(0.8f, 1.2f);
    std::vector<float> v;
    for (uint32_t a = 0; a < shape->array_count; ++a) {
        const ST_CnnParamArray& arr = shape->arrays[a];
        for (uint32_t i = 0; i < arr.length; ++i) {
            switch (arr.kind) {
                case XR_CNN_WEIGHTS:
                    // The weights average 1 / fan_in, so a sum over fan_in inputs keeps about
                    // their level: with a fan-in of 16 they lie between 0.031 and 0.094.
                    v.push_back(unit(gen) / static_cast<float>(arr.fan_in));
                    break;
                case XR_CNN_BIAS:
                    v.push_back(0.01f);
                    break;
                case XR_CNN_BN_SCALE:
                    v.push_back(scale(gen));
                    break;
                default:  // BN mean and shift
                    v.push_back(0.0f);
                    break;
            }
        }
    }
    return v;
}

// A stem by a plain loop from the stem table: convolutions without bias
// (zero padding, groups 1, weights out x in x kernel rows x kernel columns),
// each reading the previous one's output, then BN (x - mean) x scale + shift
// per channel and the leaky ReLU (slope 0.01), all to 8 x 40 x 40.
struct StemConv {
    // Output channels, then kernel, stride and padding as row and column pairs, then the output
    // size. The size is stated rather than derived, because a stem may compute fewer windows than
    // its input allows: the 80 x 64 one makes 72 x 56 where 78 x 62 would fit.
    int out, kr, kc, sr, sc, pr, pc, outRows, outCols;
};

// Walks the weight pointer through the convolutions in file order, so that it ends at the batch
// normalisation's three arrays of eight. The input is a single plane of rows x cols; the last
// convolution must produce 8 x 40 x 40, since the normalisation has these sizes built in. x is
// taken by value and serves as each layer's input in turn.
std::vector<float> PlainStem(const std::vector<StemConv>& convs, const float* w, std::vector<float> x,
                             int rows, int cols) {
    int in = 1;
    for (const StemConv& k : convs) {
        std::vector<float> y(static_cast<size_t>(k.out) * k.outRows * k.outCols, 0.0f);
        for (int o = 0; o < k.out; ++o) {
            for (int r = 0; r < k.outRows; ++r) {
                for (int c = 0; c < k.outCols; ++c) {
                    float sum = 0.0f;
                    for (int i = 0; i < in; ++i) {
                        for (int a = 0; a < k.kr; ++a) {
                            for (int b = 0; b < k.kc; ++b) {
                                // Input position of tap (a, b): with stride 2 and padding 1,
                                // output row 3 starts at input row 5.
                                const int yy = r * k.sr - k.pr + a, xx = c * k.sc - k.pc + b;
                                // Skipping a tap outside the plane is the same as reading a zero
                                // there.
                                if (yy < 0 || yy >= rows || xx < 0 || xx >= cols) continue;
                                sum += w[((o * in + i) * k.kr + a) * k.kc + b] *
                                       x[(static_cast<size_t>(i) * rows + yy) * cols + xx];
                            }
                        }
                    }
                    y[(static_cast<size_t>(o) * k.outRows + r) * k.outCols + c] = sum;
                }
            }
        }
        // The weight count needs the old in, so the pointer moves before in takes this layer's
        // output channels.
        w += static_cast<size_t>(k.out) * in * k.kr * k.kc;
        in = k.out;
        rows = k.outRows;
        cols = k.outCols;
        x = std::move(y);
    }
    const float* bnScale = w;
    const float* bnMean = w + 8;
    const float* bnShift = w + 16;
    for (size_t i = 0; i < x.size(); ++i) {
        const size_t ch = i / 1600;
        const float v = (x[i] - bnMean[ch]) * bnScale[ch] + bnShift[ch];
        x[i] = v < 0.0f ? v * 0.01f : v;
    }
    return x;
}

// Within 1e-4 of the larger magnitude: the live signal is summed over many
// more non-negligible terms than the seeded one, in another order.
::testing::AssertionResult CloseLive(float got, float want) {
    // References smaller than 1e-3 are treated as 1e-3, which keeps the tolerance at 1e-7 or more;
    // a purely relative bound would shrink to nothing near zero.
    const float tol = 1e-4f * std::max(std::fabs(want), 1e-3f);
    if (std::fabs(got - want) <= tol) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got << " vs reference " << want;
}

// Textured inputs around a level: every attention step multiplies a channel
// by about its own level, so a level near 1 keeps the signal through the
// three units, and a lower one (0.8) fades visibly (about 0.8 -> 0.64 ->
// 0.4 -> 0.17): two such inputs must give clearly different outputs.
std::vector<float> LiveInput(size_t n, uint32_t seed, float level) {
    std::vector<float> t = RandomInput(n, seed);
    // A texture value of 0.5 lands on level; 0 gives 0.6 and 1 gives 1.4 times level.
    for (float& v : t) v = level * (0.6f + 0.8f * v);
    return t;
}

struct StemCase {
    ModelCase model;
    std::vector<StemConv> stem;
};

TEST(XrCnnModels, LiveWeightsStemsAndOutputsFollowTheInput) {
    // The stated sizes follow from (input + 2 * padding - kernel) / stride + 1, rounded down,
    // apart from the unpadded 80 x 64 stem: 160 rows give (160 + 4 - 5) / 2 + 1 = 80, then (80 + 2
    // - 3) / 2 + 1 = 40.
    const StemCase cases[] = {
        {kSingle[0], {{4, 5, 3, 2, 1, 2, 1, 80, 40}, {8, 3, 1, 2, 1, 1, 0, 40, 40}}},
        {kSingle[1],
         {{4, 3, 3, 1, 1, 0, 0, 72, 56}, {4, 5, 3, 1, 1, 0, 0, 56, 48}, {8, 5, 3, 1, 1, 0, 0, 40, 40}}},
        {kSingle[2], {{8, 3, 3, 1, 1, 1, 1, 40, 40}}},
        {kSingle[3], {{4, 5, 3, 3, 1, 1, 1, 40, 40}, {8, 1, 1, 1, 1, 0, 0, 40, 40}}},
        {kSingle[4], {{4, 5, 3, 3, 1, 1, 1, 40, 40}, {8, 1, 1, 1, 1, 0, 0, 40, 40}}},
    };
    TempWeightDir dir;
    for (const StemCase& sc : cases) {
        const ModelCase& m = sc.model;
        SCOPED_TRACE(XrCnnModelName(m.id));
        std::vector<float> weights = LiveWeights(m.id, 31);
        if (m.id == XR_MODEL_NO_FINGER_120X40) {  // the file holds both sets
            const std::vector<float> second = LiveWeights(XR_MODEL_NO_FINGER_120X40B, 32);
            // LiveWeights fills the whole file here, both sets, so the vector is cut back to set 0
            // before a separately seeded second set is appended. The 120 x 40 B layout is used for
            // it, having the same 11948 parameters.
            weights.resize(m.params);
            weights.insert(weights.end(), second.begin(), second.end());
        }
        dir.Write(m.id, weights);
        ASSERT_EQ(m.init(), 0);
        const size_t n = static_cast<size_t>(m.rows) * m.cols;
        const std::vector<float> a = LiveInput(n, 11, 1.0f);
        const std::vector<float> b = LiveInput(n, 12, 0.8f);
        float out[2][2];
        for (int k = 0; k < 2; ++k) {
            const std::vector<float>& in = k == 0 ? a : b;
            ASSERT_EQ(m.forward(in.data()), 0);
            const std::vector<float> stem = PlainStem(sc.stem, weights.data(), in, m.rows, m.cols);
            // Buffer behind the stem's activation, which still holds the values of the last
            // forward pass. It is compared with 8 * 40 * 40 = 12800 reference values, so that an
            // error in the stem is told apart from one further on.
            const float* got = XrCnnSingleModelRecords(m.id)->stem_act.output;
            ASSERT_NE(got, nullptr);
            for (size_t i = 0; i < stem.size(); ++i) ASSERT_TRUE(CloseLive(got[i], stem[i])) << "stem " << i;
            size_t used = 0;
            const auto want = xrpredict::RefSingle(m.id, weights.data(), in, &used);
            out[k][0] = XrCnnModelOutputs(m.id)[0];
            out[k][1] = XrCnnModelOutputs(m.id)[1];
            EXPECT_TRUE(CloseLive(out[k][0], want[0]));
            EXPECT_TRUE(CloseLive(out[k][1], want[1]));
        }
        // The two inputs give clearly different outputs (more than 10 %).
        EXPECT_GT(std::fabs(out[0][0] - out[1][0]), 0.1f * std::fabs(out[0][0]));
        EXPECT_GT(std::fabs(out[0][1] - out[1][1]), 0.1f * std::fabs(out[0][1]));
        m.release();
    }
}

TEST(XrCnnModels, LiveWeightsPairStemAndOutputsFollowTheInputs) {
    TempWeightDir dir;
    const std::vector<float> weights = LiveWeights(XR_MODEL_FAKE_PAIR, 41);
    dir.Write(XR_MODEL_FAKE_PAIR, weights);
    ASSERT_EQ(fake_finger_pair_model_init(), 0);
    const std::vector<float> a = LiveInput(160 * 40, 21, 1.0f);
    const std::vector<float> b = LiveInput(160 * 40, 22, 0.8f);
    // Two 3 x 3 convolutions with row stride 2 halve the rows twice, 160 to 80 to 40, while the 40
    // columns stay: (40 + 2 - 3) / 1 + 1 = 40.
    const std::vector<StemConv> stem = {{4, 3, 3, 2, 1, 1, 1, 80, 40}, {8, 3, 3, 2, 1, 1, 1, 40, 40}};
    float out[2][2];
    for (int k = 0; k < 2; ++k) {
        // The first pass feeds a to both branches, the second pairs a with b, so the outputs can
        // differ through the second input alone.
        const std::vector<float>& second = k == 0 ? a : b;
        ASSERT_EQ(fake_finger_pair_model_forward(a.data(), second.data()), 0);
        // The backbone ran last on the second input.
        const std::vector<float> want = PlainStem(stem, weights.data(), second, 160, 40);
        const float* got = XrCnnPairModelRecords()->stem_act.output;
        ASSERT_NE(got, nullptr);
        for (size_t i = 0; i < want.size(); ++i) ASSERT_TRUE(CloseLive(got[i], want[i])) << "stem " << i;
        size_t used = 0;
        const auto ref = xrpredict::RefPair(weights.data(), a, second, &used);
        out[k][0] = XrCnnModelOutputs(XR_MODEL_FAKE_PAIR)[0];
        out[k][1] = XrCnnModelOutputs(XR_MODEL_FAKE_PAIR)[1];
        EXPECT_TRUE(CloseLive(out[k][0], ref[0]));
        EXPECT_TRUE(CloseLive(out[k][1], ref[1]));
    }
    EXPECT_GT(std::fabs(out[0][0] - out[1][0]), 0.1f * std::fabs(out[0][0]));
    EXPECT_GT(std::fabs(out[0][1] - out[1][1]), 0.1f * std::fabs(out[0][1]));
    fake_finger_pair_model_release();
}

// Offsets, in floats from the start of a weight set, of every parameter array
// of the 120 x 40 layout: stem, three units, head, each layer weights (then
// bias) then BN scale, mean, shift.
struct Offsets {
    std::vector<std::ptrdiff_t> at;
    std::ptrdiff_t pos = 0;
    // Returns the offset at which the next array of n floats must start and moves pos behind it.
    // The calls have to follow file order, because one that is missing or out of place shifts the
    // later expectations. Take(60) then Take(32) return 0 and 60 and leave pos at 92.
    std::ptrdiff_t Take(std::ptrdiff_t n) {
        at.push_back(pos);
        pos += n;
        return at.back();
    }
};

// Expects scale, mean and shift back to back, one float per channel in each, and moves o on by 3 *
// channels.
void ExpectBn(const ST_CnnBnLayer& bn, const float* set, uint32_t channels, Offsets& o) {
    EXPECT_EQ(bn.scale - set, o.Take(channels));
    EXPECT_EQ(bn.mean - set, o.Take(channels));
    EXPECT_EQ(bn.shift - set, o.Take(channels));
}

void ExpectBlock(const ST_CnnConvBlock& b, const float* set, uint32_t weights, uint32_t channels,
                 Offsets& o) {
    EXPECT_EQ(b.conv.weights - set, o.Take(weights));
    // Block convolutions have no bias: the pointer is null and no floats are reserved for it in
    // the file.
    EXPECT_EQ(b.conv.bias, nullptr);
    ExpectBn(b.bn, set, channels, o);
}

// Checks the parameter pointers by their distance from set, in file order. The stem takes 60 + 32
// + 3 * 8 = 116 floats, the units 138, 186 and 186, which puts the head at 626. The head's 10200 +
// 1080 + 42 floats then end at 11948.
void ExpectAllOffsets(const ST_CnnSingleModel* m, const float* set) {
    Offsets o;
    EXPECT_EQ(m->stem[0].weights - set, o.Take(60));
    EXPECT_EQ(m->stem[1].weights - set, o.Take(32));
    ExpectBn(m->stem_bn, set, 8, o);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const ST_CnnUnit& u = m->unit[k];
        ExpectBlock(u.expand, set, 16, 2, o);
        ExpectBlock(u.expand_dw, set, 18, 2, o);
        // The first unit has no down block; in the other two its 36 weights and 3 * 4
        // normalisation values make up the 48 floats by which they are longer.
        if (k > 0) ExpectBlock(u.down, set, 36, 4, o);
        EXPECT_EQ(u.attention.squeeze.weights - set, o.Take(8));
        EXPECT_EQ(u.attention.excite.weights - set, o.Take(8));
        ExpectBlock(u.mix, set, 16, 4, o);
        ExpectBlock(u.mix_dw, set, 36, 4, o);
    }
    const uint32_t fc_in[2] = {200, 50};
    const uint32_t fc_out[2] = {50, 20};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(m->fc[i].dense.weights - set, o.Take(fc_in[i] * fc_out[i]));
        EXPECT_EQ(m->fc[i].dense.bias - set, o.Take(fc_out[i]));
        ExpectBn(m->fc[i].bn, set, fc_out[i], o);
    }
    EXPECT_EQ(m->out.weights - set, o.Take(40));
    EXPECT_EQ(m->out.bias - set, o.Take(2));
    EXPECT_EQ(o.pos, 11948);
    // The offsets the layout is known by.
    const std::ptrdiff_t telling[] = {0, 60, 92, 100, 108, 116};
    for (size_t i = 0; i < std::size(telling); ++i) EXPECT_EQ(o.at[i], telling[i]);
    EXPECT_EQ(m->fc[0].dense.weights - set, 626);
    EXPECT_EQ(m->fc[0].dense.bias - set, 10626);
    EXPECT_EQ(m->out.weights - set, 11906);
    EXPECT_EQ(m->out.bias - set, 11946);
}

TEST(XrCnnModels, IndexValuedTableProvesEveryOffsetOfBothWeightSets) {
    TempWeightDir dir;
    std::vector<float> table(2 * 11948);
    // Every value equals its own index, so a weight read through a pointer tells its place in the
    // file. Floats hold whole numbers exactly up to 2^24, far above 23895.
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<float>(i);
    dir.Write(XR_MODEL_NO_FINGER_120X40, table);
    EXPECT_EQ(no_finger_weight_table(0), nullptr);  // not loaded yet
    ASSERT_EQ(no_finger_model_120x40_init(0), 0);
    const float* set0 = no_finger_weight_table(0);
    ASSERT_NE(set0, nullptr);
    EXPECT_EQ(no_finger_weight_table(1), set0 + 11948);
    EXPECT_EQ(no_finger_weight_table(2), nullptr);
    // The record stays at the same address through release and initialisation, so m is used for
    // both sets.
    const ST_CnnSingleModel* m = XrCnnSingleModelRecords(XR_MODEL_NO_FINGER_120X40);
    ExpectAllOffsets(m, set0);
    EXPECT_EQ(m->stem[0].weights[0], 0.0f);
    EXPECT_EQ(m->out.bias[1], 11947.0f);

    // Released and initialised with the second set: every word moves to it.
    no_finger_model_120x40_release();
    ASSERT_EQ(no_finger_model_120x40_init(1), 0);
    const float* set1 = no_finger_weight_table(1);
    ExpectAllOffsets(m, set1);
    // Values count through the whole file, so set 1 starts with 11948 and ends with 2 * 11948 - 1
    // = 23895.
    EXPECT_EQ(m->stem[0].weights[0], 11948.0f);
    EXPECT_EQ(m->out.bias[1], 2.0f * 11948.0f - 1.0f);
    no_finger_model_120x40_release();
}

TEST(XrCnnModels, IndexOtherThanZeroOrOneLeavesThe120x40ModelUninitialised) {
    TempWeightDir dir;
    dir.WriteAllRandom(3);
    const int64_t live = XrSafeAllocLiveBlocks();
    // An index of 2 returns 0 like a success and sets nothing up. A caller has to ask
    // XrCnnModelInitialised to tell the two apart.
    EXPECT_EQ(no_finger_model_120x40_init(2), 0);
    EXPECT_FALSE(XrCnnModelInitialised(XR_MODEL_NO_FINGER_120X40));
    EXPECT_EQ(XrCnnModelOutputs(XR_MODEL_NO_FINGER_120X40), nullptr);
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live);
}

TEST(XrCnnModels, ReinitialisationAfterReleaseGivesTheSameOutputs) {
    TempWeightDir dir;
    dir.WriteAllRandom(11);
    const auto input = RandomInput(40 * 40, 9);
    const int64_t live = XrSafeAllocLiveBlocks();
    ASSERT_EQ(no_finger_model_40x40_init(), 0);
    ASSERT_EQ(no_finger_model_40x40_forward(input.data()), 0);
    const float first[2] = {XrCnnModelOutputs(XR_MODEL_NO_FINGER_40X40)[0],
                            XrCnnModelOutputs(XR_MODEL_NO_FINGER_40X40)[1]};
    no_finger_model_40x40_release();
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live);
    EXPECT_EQ(XrCnnModelOutputs(XR_MODEL_NO_FINGER_40X40), nullptr);
    no_finger_model_40x40_release();  // a second release does nothing
    ASSERT_EQ(no_finger_model_40x40_init(), 0);
    ASSERT_EQ(no_finger_model_40x40_init(), 0);  // initialising twice does not leak the first
    ASSERT_EQ(no_finger_model_40x40_forward(input.data()), 0);
    // Same weights and same input, so the outputs must match exactly, not just closely.
    EXPECT_EQ(XrCnnModelOutputs(XR_MODEL_NO_FINGER_40X40)[0], first[0]);
    EXPECT_EQ(XrCnnModelOutputs(XR_MODEL_NO_FINGER_40X40)[1], first[1]);
    no_finger_model_40x40_release();
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live);
}

// The models are process-wide, as no call takes an instance. This test therefore relies on each
// earlier test having released what it initialised.
TEST(XrCnnModels, ForwardOnAModelNeverInitialisedIsRefused) {
    const auto input = RandomInput(160 * 40, 1);
    EXPECT_EQ(fake_finger_model_160x40_release(), 0);  // nothing to release
    EXPECT_EQ(fake_finger_model_160x40_forward(input.data()), -1);
    EXPECT_EQ(fake_finger_pair_model_forward(input.data(), input.data()), -1);
    EXPECT_EQ(no_finger_model_120x40b_forward(input.data()), -1);
}

TEST(XrCnnModels, RefusedWeightFileFailsTheInitialisation) {
    TempWeightDir dir;
    // Another model's file under this model's name: its header names the other model.
    dir.WriteAllRandom(2);
    std::filesystem::copy_file(dir.Path(XR_MODEL_NO_FINGER_120X40B), dir.Path(XR_MODEL_NO_FINGER_40X40),
                               std::filesystem::copy_options::overwrite_existing);
    const int64_t live = XrSafeAllocLiveBlocks();
    EXPECT_EQ(no_finger_model_40x40_init(), -1);
    EXPECT_FALSE(XrCnnModelInitialised(XR_MODEL_NO_FINGER_40X40));
    EXPECT_EQ(no_finger_model_40x40_forward(RandomInput(1600, 1).data()), -1);
    no_finger_model_40x40_release();
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live);
    std::filesystem::remove(dir.Path(XR_MODEL_FAKE_PAIR));
    EXPECT_EQ(fake_finger_pair_model_init(), -1);
}

TEST(XrCnnModels, EveryAllocationFailureOfAnInitialisationFailsItCleanly) {
    TempWeightDir dir;
    dir.WriteAllRandom(21);
    for (const ModelCase& m : kSingle) {
        SCOPED_TRACE(XrCnnModelName(m.id));
        // The release runs after each refused run too, so it has to cope with a model that is set
        // up only in part.
        const int allocations = xrtest::WalkAllocFailures(
            [&] { return m.init(); }, [](int32_t r) { return r == -1; }, [&](int32_t) { m.release(); });
        // A lower bound on the count shows that the walk went deep into the initialisation instead
        // of ending after a few runs.
        EXPECT_GT(allocations, 30);
    }
    xrtest::WalkAllocFailures([] { return fake_finger_pair_model_init(); }, [](int32_t r) { return r == -1; },
                              [](int32_t) { fake_finger_pair_model_release(); });
}

TEST(XrCnnModels, AllocationFailureInsideAForwardPassIsReportedNotAStaleResult) {
    TempWeightDir dir;
    dir.WriteAllRandom(31);
    const auto input = RandomInput(120 * 40, 4);
    ASSERT_EQ(no_finger_model_120x40b_init(), 0);
    // Taken after init, because the model's own buffers stay allocated through the passes; only
    // scratch memory may come and go.
    const int64_t live = XrSafeAllocLiveBlocks();
    const int scratch =
        xrtest::WalkAllocFailures([&] { return no_finger_model_120x40b_forward(input.data()); },
                                  [](int32_t r) { return r == -1; }, [](int32_t) {});
    EXPECT_GT(scratch, 20);  // a scratch plane per convolution, a padded copy per padded one
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live);
    no_finger_model_120x40b_release();

    ASSERT_EQ(fake_finger_pair_model_init(), 0);
    const auto pair = RandomInput(160 * 40, 4);
    // The backbone runs once per input, so the walk also refuses allocations of the second run,
    // after the first has completed.
    xrtest::WalkAllocFailures([&] { return fake_finger_pair_model_forward(pair.data(), pair.data()); },
                              [](int32_t r) { return r == -1; }, [](int32_t) {});
    fake_finger_pair_model_release();
}

}  // namespace
