// Tests of the non-finger features and network: parameter-set choice and
// threshold levels, the co-occurrence and gradient features on hand-worked
// images, uniform images, the threshold edge, the network units against a
// plain double-precision reference over the loaded set, a missing weight
// file, refused allocations, the noise test, the coverage check and the
// synthetic fingers against the no-finger inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "../imagecore/xr_test_support.h"
#include "sensorlib/assess/xr_non_finger.h"
#include "sensorlib/assess/xr_non_finger_check.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/predict/xr_cnn_weights.h"
#include "xr_assess_test_support.h"

namespace {

// Checks the non-finger pipeline from its smallest steps up to the verdict: the stretch,
// co-occurrence and gradient steps on small images, then the 17-value feature vector, the network
// units, the classifier and the whole prediction. Expected values are worked by hand or recomputed
// by plain loops, so a mistake in one stage shows up in that stage's own test. The chip id, module
// type, version and threshold are globals that steer set choice and verdict, so the fixture saves
// them before a test and puts them back afterwards. The weight folder, the loaded sets, the sensor
// size and the allocation refusal lie outside the fixture, and a test that changes one of them has
// to undo that itself.
class XrNonFinger : public testing::Test {
  protected:
    void SetUp() override {
        chip_ = g_chipId;
        module_ = g_moduleType;
        ver_ = g_nonFingerVer;
        thr_ = g_nonFingerThr;
    }
    void TearDown() override {
        g_chipId = chip_;
        g_moduleType = module_;
        g_nonFingerVer = ver_;
        g_nonFingerThr = thr_;
    }
    uint16_t chip_ = 0, module_ = 0;
    uint8_t ver_ = 0;
    float thr_ = 0;
};

// The 11 x 11 local stretch by its rule: lo and hi of the window over the
// image mirrored without repeating the edge; M where hi = lo, else
// trunc((M - lo) r[hi - lo] + 0.5) at most 255, with r[1] = 255, r[2] = 125,
// r[k] = 255 / k in single precision and r[255] = 1.
TEST(XrNonFingerSteps, LocalStretchFollowsItsRule) {
    // Mirrors an index without repeating the edge pixel: -1 becomes 1 and n becomes n - 2. One
    // reflection is enough only while the window's reach of 5 stays inside the image, so a side
    // needs at least 6 pixels; the smallest here is 9.
    auto reflect = [](int p, int n) { return p < 0 ? -p : (p >= n ? 2 * n - 2 - p : p); };
    float r[256] = {};
    r[1] = 255.0f;
    // The 125 matters at the top of a range of 2: the middle pixel gives 125.5, cut to 125, and
    // the brightest gives 250.5, cut to 250, so it does not reach 255. A range of 3 uses 85 and
    // does reach it.
    r[2] = 125.0f;
    for (int k = 3; k <= 254; ++k) r[k] = 255.0f / static_cast<float>(k);
    r[255] = 1.0f;
    // Noise of every range: full, narrow (ranges 1 and 2) and with 0 and 255.
    const struct { int w, h, spread; } cases[] = {{24, 20, 256}, {16, 12, 3}, {13, 9, 2}, {20, 16, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " spread " << c.spread);
        std::vector<uint8_t> img(static_cast<size_t>(c.w * c.h));
        uint32_t seed = static_cast<uint32_t>(c.w * 7 + c.spread);
        for (auto& v : img) {
            // The generator wraps modulo 2^32, which is well defined for unsigned values. Only the
            // top byte is used, because the low bits of such a generator repeat after short
            // periods.
            seed = seed * 1103515245u + 12345u;
            // A spread of 3 gives 100..102 and so window ranges up to 2; a spread of 2 gives
            // 100..101 and ranges up to 1. These are the cases that reach the special entries r[1]
            // and r[2].
            v = static_cast<uint8_t>(c.spread == 256 ? seed >> 24 : 100 + (seed >> 24) % c.spread);
        }
        if (c.spread == 256) {
            img[5] = 0;
            img[40] = 255;
        }
        std::vector<uint8_t> out(img.size(), 1);
        ASSERT_EQ(XrLocalStretch11_u8(img.data(), static_cast<uint16_t>(c.w), static_cast<uint16_t>(c.h),
                                      out.data()),
                  0);
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                int lo = 255, hi = 0;
                for (int v = -5; v <= 5; ++v) {
                    for (int u = -5; u <= 5; ++u) {
                        const int g =
                            img[static_cast<size_t>(reflect(y + v, c.h) * c.w + reflect(x + u, c.w))];
                        lo = std::min(lo, g);
                        hi = std::max(hi, g);
                    }
                }
                const int m = img[static_cast<size_t>(y * c.w + x)];
                int want = m;
                // A window with a single level has no range to divide by, so the pixel keeps its
                // value; r[0] is never used.
                if (hi != lo) {
                    const float f = static_cast<float>(m - lo) * r[hi - lo] + 0.5f;
                    // The cap is needed at the top of a range: a range of 1 gives 1 x 255 + 0.5 =
                    // 255.5.
                    want = f >= 255.0f ? 255 : static_cast<int>(f);
                }
                ASSERT_EQ(out[static_cast<size_t>(y * c.w + x)], want) << x << "," << y;
            }
        }
    }
}

// The table fixes the order of choice. On chip 8 the modules 3 and 7 behave like module 0, where
// version 1 takes set 2 and the versions 0 and 2 take set 1; module 1 has a set for each of the
// versions 0 and 1, and module 2 takes set 5 for both. Chips 9 and 10 share set 6, and the chips 0
// and 11 take set 7.
TEST_F(XrNonFinger, ParameterSetByChipModuleAndVersion) {
    const struct {
        uint16_t chip, module;
        uint8_t ver;
        int32_t set;
    } cases[] = {{8, 0, 0, 1}, {8, 3, 2, 1}, {8, 0, 1, 2}, {8, 7, 1, 2},  {8, 1, 0, 3}, {8, 1, 1, 4},
                 {8, 2, 0, 5}, {8, 2, 1, 5}, {9, 1, 1, 6}, {10, 0, 0, 6}, {0, 0, 1, 7}, {11, 2, 0, 7}};
    for (const auto& c : cases) {
        XrNonFingerSetChipId(c.chip);
        XrNonFingerSetModuleType(c.module);
        XrNonFingerSetParam(c.ver, 0.5f);
        EXPECT_EQ(XrNonFingerSelectSet(), c.set) << c.chip << " " << c.module << " " << int(c.ver);
    }
    EXPECT_EQ(XrNonFingerWeightShape(0), nullptr);
    ASSERT_NE(XrNonFingerWeightShape(7), nullptr);
    // 478 is the sum of the set's parts: 17 means and 17 deviations, 17 x 13 weights with 13
    // biases, 13 x 13 with 13, and 13 x 2 with 2, that is 34 + 234 + 182 + 28.
    EXPECT_EQ(XrNonFingerWeightShape(7)->param_count, 478u);
}

TEST_F(XrNonFinger, ThresholdByLevel) {
    // Levels 0 to 8 give (level + 1) / 10. Level 9 does not go on to 1.0 but takes 0.5, like every
    // higher level listed. The comparison is exact, so the stored value has to be the very float
    // of the literal.
    const float want[12] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 0.5f, 0.5f, 0.5f};
    const uint8_t levels[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 100, 255};
    for (int i = 0; i < 12; ++i) {
        XrSetNonFingerDetectParam(3, levels[i]);
        EXPECT_EQ(g_nonFingerThr, want[i]) << int(levels[i]);
        EXPECT_EQ(g_nonFingerVer, 3);
    }
}

// Each pixel is paired with its right, lower right, lower and lower left neighbour where these
// exist: on 3 x 2 pixels that is 4 + 2 + 3 + 2 = 11 pairs. A pair is counted in one direction
// only, so the matrix is not symmetric: (2, 7) holds 1 while (7, 2) holds 0.
TEST_F(XrNonFinger, CooccurrenceOfAHandWorkedImage) {
    // Levels (value >> 5): 0 1 2 / 0 0 7; 11 pairs.
    const uint8_t img[6] = {0, 32, 64, 0, 0, 255};
    float g[64];
    ASSERT_EQ(XrGlcm8(img, 3, 2, g), 0);
    float want[64] = {};
    want[0 * 8 + 0] = 3;
    want[0 * 8 + 1] = 1;
    want[0 * 8 + 7] = 1;
    // Both come from the middle pixel of the top row and the one on its right: 32 lies above a 0
    // and has another 0 at its lower left.
    want[1 * 8 + 0] = 2;
    want[1 * 8 + 2] = 1;
    want[1 * 8 + 7] = 1;
    want[2 * 8 + 0] = 1;
    want[2 * 8 + 7] = 1;
    for (int i = 0; i < 64; ++i) EXPECT_FLOAT_EQ(g[i], want[i] / 11.0f) << i;
    float f[3];
    ASSERT_EQ(XrGlcmFeatures(g, f), 0);
    // The sum of count x (i - j)^2: 1 + 49 + 2 + 1 + 36 + 4 + 25 = 118, over 11 pairs.
    EXPECT_NEAR(f[0], 118.0 / 11, 1e-5);
    // Each pair weighs 1 / (1 + (i - j)^2): three on the diagonal count 1, four that are one level
    // apart count 1/2, and the distances 2, 5, 6 and 7 occur once each.
    EXPECT_NEAR(f[1], (3 + 4 / 2.0 + 1 / 5.0 + 1 / 26.0 + 1 / 37.0 + 1 / 50.0) / 11, 1e-6);
    // The sum of count x |i - j|: 1 + 7 + 2 + 1 + 6 + 2 + 5 = 24.
    EXPECT_NEAR(f[2], 24.0 / 11, 1e-6);
    EXPECT_EQ(XrGlcm8(img, 1, 2, g), -1);
    EXPECT_EQ(XrGlcmFeatures(nullptr, f), -1);
}

TEST_F(XrNonFinger, GradientFeaturesOfAStepEdge) {
    // Columns 0 0 100 100: both output pixels see gx = 400, gy = 0.
    const uint8_t img[12] = {0, 0, 100, 100, 0, 0, 100, 100, 0, 0, 100, 100};
    float r[7];
    ASSERT_EQ(XrGradHistFeatures(img, 4, 3, r), 0);
    // The first six values are shares of the magnitude bins and the seventh is the magnitude
    // itself. 400 is 100 x (1 + 2 + 1), and it falls in bin 3.
    const float want[7] = {0, 0, 0, 1, 0, 0, 400};
    for (int i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(r[i], want[i]) << i;
    // Steps whose magnitude 4 x step sits exactly on a bin's lower bound.
    const struct {
        uint8_t step;
        int bin;
    } bounds[] = {{25, 1}, {50, 2}, {100, 3}, {150, 4}, {200, 5}};
    // The steps give the magnitudes 100, 200, 400, 600 and 800. Each must land in the bin it
    // opens, not in the one below, so a comparison changed from "at least" to "above" fails here.
    for (const auto& b : bounds) {
        const uint8_t s = b.step;
        const uint8_t edge[12] = {0, 0, s, s, 0, 0, s, s, 0, 0, s, s};
        ASSERT_EQ(XrGradHistFeatures(edge, 4, 3, r), 0);
        for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(r[i], i == b.bin ? 1.0f : 0.0f) << int(s) << " bin " << i;
        EXPECT_FLOAT_EQ(r[6], 4.0f * s) << int(s);
    }
    // A step of 2 gives magnitude 8: not strong, everything stays 0.
    const uint8_t weak[12] = {0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2};
    ASSERT_EQ(XrGradHistFeatures(weak, 4, 3, r), 0);
    // With no strong pixel there is no count to divide by. A NaN from 0 / 0 would fail this
    // comparison, as NaN equals nothing.
    for (float v : r) EXPECT_EQ(v, 0.0f);
}

TEST_F(XrNonFinger, UniformImagesHaveDiagonalCooccurrenceAndNoGradient) {
    for (uint8_t level : {0, 90, 255}) {
        const std::vector<uint8_t> img(80 * 64, level);
        ST_NonFingerFeature f{};
        ASSERT_EQ(XrNonFingerFeatures(img.data(), 80, 64, &f), 0);
        // The vector starts with two co-occurrence triples, at 0 and at 3. In a flat image every
        // pair joins equal levels, so both difference measures are 0 and the closeness measure is
        // 1, up to the rounding of the normalised matrix.
        for (int base : {0, 3}) {
            EXPECT_EQ(f.f[base + 0], 0.0f);
            EXPECT_NEAR(f.f[base + 1], 1.0f, 1e-6);
            EXPECT_EQ(f.f[base + 2], 0.0f);
        }
        for (int i = 6; i < 17; ++i) EXPECT_EQ(f.f[i], 0.0f) << i;
        float p = -1.0f;
        const int32_t ret = XrNonFingerPredict(img.data(), 80, 64, &p);
        // Both verdicts are allowed, 0 for a finger and -5 for none, since the result depends on
        // the loaded weights. The start value -1 makes sure that the probability was really
        // written.
        EXPECT_TRUE(ret == 0 || ret == -5);
        EXPECT_GE(p, 0.0f);
        EXPECT_LE(p, 1.0f);
    }
}

TEST_F(XrNonFinger, ProbabilityAtTheThresholdIsNotAFinger) {
    ST_NonFingerFeature f{};
    const auto img = assesstest::Finger(80, 64);
    ASSERT_EQ(XrNonFingerFeatures(img.data(), 80, 64, &f), 0);
    float p = -1.0f;
    // This call only fetches the probability; its verdict, 0 or 1, depends on the threshold left
    // from before.
    ASSERT_GE(XrNonFingerClassify(&f, &p), 0);
    g_nonFingerThr = p;
    EXPECT_EQ(XrNonFingerClassify(&f, &p), 1);
    // The next float towards 0 is the closest threshold below p, so the two checks pin the
    // comparison to "at or below" with no gap. This needs p above 0, because 0 has no neighbour in
    // that direction.
    g_nonFingerThr = std::nextafter(p, 0.0f);
    EXPECT_EQ(XrNonFingerClassify(&f, &p), 0);
    g_nonFingerThr = p;
    float q = -1.0f;
    // The full prediction turns the classifier's 1 into -5, and it must arrive at exactly the same
    // probability from the image.
    EXPECT_EQ(XrNonFingerPredict(img.data(), 80, 64, &q), -5);
    EXPECT_EQ(q, p);
    EXPECT_EQ(XrNonFingerClassify(nullptr, &p), -1);
}

// The predictors' checks run the network on an image of the configured size
// and keep only its verdict; the quick check is the coverage check itself.
TEST_F(XrNonFinger, PredictorChecksRunTheNetworkAtTheConfiguredSize) {
    const int32_t cols = g_sensor_infor.sensor_cols, rows = g_sensor_infor.sensor_rows;
    g_sensor_infor.sensor_cols = 80;
    g_sensor_infor.sensor_rows = 64;
    const auto img = assesstest::Finger(80, 64);
    float p = -1.0f;
    ASSERT_GE(XrNonFingerPredict(img.data(), 80, 64, &p), -5);
    // Taking the network's own output as threshold forces either verdict whatever weights are
    // loaded: p itself gives -5 and the next float below it gives 0.
    g_nonFingerThr = p;
    EXPECT_EQ(XrIdentifyNonFingerCheck(img.data()), -5);
    EXPECT_EQ(XrEnrollNonFingerCheck(img.data()), -5);
    g_nonFingerThr = std::nextafter(p, 0.0f);
    EXPECT_EQ(XrIdentifyNonFingerCheck(img.data()), 0);
    EXPECT_EQ(XrEnrollNonFingerCheck(img.data()), 0);
    EXPECT_EQ(XrIdentifyNonFingerCheck(nullptr), -1);
    // The checks take no size argument, so an unusable configured size has to be refused just like
    // a null image.
    g_sensor_infor.sensor_rows = 0;
    EXPECT_EQ(XrIdentifyNonFingerCheck(img.data()), -1);
    for (uint8_t level : {0, 50, 80, 200}) {
        EXPECT_EQ(XrNonFingerQuickCheck(img.data(), 80, 64, level),
                  XrNonFingerImageCheck(img.data(), 80, 64, level));
    }
    EXPECT_EQ(XrNonFingerQuickCheck(nullptr, 80, 64, 50), -1);
    g_sensor_infor.sensor_cols = cols;
    g_sensor_infor.sensor_rows = rows;
}

TEST_F(XrNonFinger, UnitsFollowTheLoadedSet) {
    XrNonFingerSetChipId(0);  // set 7
    ST_CnnWeights w{};
    ASSERT_EQ(XrCnnWeightsLoad(XrNonFingerWeightShape(7), &w), 0);
    // The set is one flat array: means at 0, deviations at 17, first weights at 34 and their
    // biases at 255, second weights at 268 and biases at 437, last weights at 450 and biases at
    // 476. A change to the layer sizes moves all the later offsets.
    const float* W1 = w.data + 34;
    const float* b1 = W1 + 13 * 17;
    const float* W3 = w.data + 34 + 221 + 13 + 169 + 13;
    const float* b3 = W3 + 26;
    float x[17];
    for (int i = 0; i < 17; ++i) x[i] = 0.1f * static_cast<float>(i - 8);
    for (int unit = 0; unit < 13; ++unit) {
        double z = b1[unit];
        // The weights are stored unit by unit, 17 in a row, and the sum starts from the bias.
        for (int i = 0; i < 17; ++i) z += static_cast<double>(W1[unit * 17 + i]) * x[i];
        EXPECT_NEAR(XrNonFingerMlpLayer(x, 17, unit, 0), std::tanh(z), 1e-5) << unit;
    }
    double z = b3[1];
    // Unit 1 of the last layer has its 13 weights after those of unit 0. That layer returns the
    // plain exponential, not yet divided by the sum over both units, hence a tolerance relative to
    // the value.
    for (int i = 0; i < 13; ++i) z += static_cast<double>(W3[13 + i]) * x[i];
    EXPECT_NEAR(XrNonFingerMlpLayer(x, 13, 1, 2), std::exp(z), 1e-4 * std::exp(z));
    // Huge inputs saturate the tanh units instead of giving inf / inf.
    float big[17];
    for (float& v : big) v = 1e30f;
    const float t = XrNonFingerMlpLayer(big, 17, 0, 0);
    // The sign depends on the loaded weights, so only the size is checked; a NaN would fail as
    // well.
    EXPECT_EQ(std::fabs(t), 1.0f);
    EXPECT_EQ(XrNonFingerMlpLayer(x, 13, 0, 3), 0.0f);
    EXPECT_EQ(XrNonFingerMlpLayer(nullptr, 13, 0, 1), 0.0f);
    // Normalisation with the set's mean and std.
    float y[17];
    for (int i = 0; i < 17; ++i) y[i] = x[i];
    // Normalisation works in place, so x keeps the inputs for the expected values.
    ASSERT_EQ(XrNonFingerNormalize(y), 0);
    for (int i = 0; i < 17; ++i) EXPECT_FLOAT_EQ(y[i], (x[i] - w.data[i]) / w.data[17 + i]);
    EXPECT_EQ(XrNonFingerNormalize(nullptr), -1);
    XrCnnWeightsRelease(&w);
}

TEST_F(XrNonFinger, AMissingWeightFileIsReportedAndWritesNothing) {
    const auto img = assesstest::Finger(80, 64);
    ASSERT_EQ(XrPredictSetWeightDir("/nonexistent-weight-folder"), 0);
    // Changing the folder alone is not enough: a set that is already loaded would be used again,
    // so the sets are dropped to force a new read. Setting a folder that does not exist succeeds;
    // the failure appears only when weights are needed, as -10 from the prediction and -2 from the
    // classifier.
    XrNonFingerReleaseSets();
    float p = 42.0f;
    EXPECT_EQ(XrNonFingerPredict(img.data(), 80, 64, &p), -10);
    EXPECT_EQ(p, 42.0f);
    ST_NonFingerFeature f{};
    EXPECT_EQ(XrNonFingerClassify(&f, &p), -2);
    // Null leads back to a folder whose weights load. Without this and the second release, later
    // tests would run without a network.
    ASSERT_EQ(XrPredictSetWeightDir(nullptr), 0);
    XrNonFingerReleaseSets();
    EXPECT_NE(XrNonFingerPredict(img.data(), 80, 64, &p), -10);
}

TEST_F(XrNonFinger, RefusedAllocationsFailCleanly) {
    const auto img = assesstest::Finger(80, 64);
    float p = 0;
    XrNonFingerPredict(img.data(), 80, 64, &p);  // the set is read once
    const int n = xrtest::WalkAllocFailures(
        [&] {
            p = 42.0f;
            return XrNonFingerPredict(img.data(), 80, 64, &p);
        },
        [&](int32_t ret) { return ret < 0 && ret != -5 && p == 42.0f; }, [](int32_t) {});
    // The accepted failures exclude -5, since that is a verdict and not an error, and the 42 shows
    // that no probability was written on the way out.
    EXPECT_GT(n, 5);
    EXPECT_EQ(XrNonFingerPredict(nullptr, 80, 64, &p), -1);
    EXPECT_EQ(XrNonFingerPredict(img.data(), 8, 64, &p), -1);
}

TEST_F(XrNonFinger, NoiseTest) {
    std::vector<uint8_t> narrow(80 * 64), wide(80 * 64), flat(80 * 64, 120);
    uint32_t s = 99;
    for (size_t i = 0; i < narrow.size(); ++i) {
        s = s * 1664525u + 1013904223u;
        narrow[i] = static_cast<uint8_t>(90 + (s >> 24) % 31);  // differences within -15..15
        wide[i] = (s >> 31) ? 255 : 0;                          // differences of 255
    }
    // The noise test takes rows before columns, unlike the prediction and the coverage check,
    // which take the width first.
    EXPECT_EQ(XrIsNoiseImage(narrow.data(), 64, 80), -3);
    EXPECT_EQ(XrIsNoiseImage(wide.data(), 64, 80), 0);
    // Differences of 0 do not count towards the noise share, so a flat image is not noise although
    // nothing in it stands out.
    EXPECT_EQ(XrIsNoiseImage(flat.data(), 64, 80), 0);
    EXPECT_EQ(XrIsNoiseImage(assesstest::Finger(80, 64).data(), 64, 80), 0);
    EXPECT_EQ(XrIsNoiseImage(nullptr, 64, 80), -1);
    XrSafeAllocFailAt(1);
    EXPECT_EQ(XrIsNoiseImage(narrow.data(), 64, 80), -2);
    // The refusal outlives the call, so it is switched off before other tests allocate.
    XrSafeAllocFailAt(0);
}

TEST_F(XrNonFinger, CoverageCheck) {
    const std::vector<uint8_t> bright(80 * 64, 230);
    // 230 is above the dark limit, so the coverage is 0: level 1 rejects the image with 1, while
    // level 0 lets it through to the spread check, which gives 2.
    EXPECT_EQ(XrNonFingerImageCheck(bright.data(), 80, 64, 1), 1);
    EXPECT_EQ(XrNonFingerImageCheck(bright.data(), 80, 64, 0), 2);
    const std::vector<uint8_t> dark(80 * 64, 100);  // covered, but no spread
    EXPECT_EQ(XrNonFingerImageCheck(dark.data(), 80, 64, 200), 2);
    // Left half dark: coverage 50.
    std::vector<uint8_t> half(80 * 64, 240);
    for (int y = 0; y < 64; ++y) {
        // Both levels are below the dark limit, so the stripes count as covered: 5 of 10 block
        // columns, or 50 %. The left blocks average about 130 against 240 on the right, which
        // keeps the spread and the mean clear of their limits.
        for (int x = 0; x < 40; ++x) half[y * 80 + x] = static_cast<uint8_t>(x % 2 ? 200 : 60);
    }
    EXPECT_EQ(XrNonFingerImageCheck(half.data(), 80, 64, 51), 1);
    EXPECT_EQ(XrNonFingerImageCheck(half.data(), 80, 64, 50), 0);
    EXPECT_EQ(XrNonFingerImageCheck(nullptr, 80, 64, 50), -1);
    for (const auto& s : assesstest::SensorSizes()) {
        SCOPED_TRACE(testing::Message() << s.cols << " x " << s.rows);
        EXPECT_EQ(XrNonFingerImageCheck(assesstest::Finger(s.cols, s.rows).data(),
                                        static_cast<uint16_t>(s.cols), static_cast<uint16_t>(s.rows), 60),
                  0);
        EXPECT_EQ(
            XrNonFingerImageCheck(assesstest::NoFinger(fingers::NoFingerKind::Empty, s.cols, s.rows).data(),
                                  static_cast<uint16_t>(s.cols), static_cast<uint16_t>(s.rows), 60),
            1);
    }
}

TEST_F(XrNonFinger, SyntheticFingersHaveTextureThatNoFingerInputsLack) {
    for (uint16_t chip : {0, 8, 9, 10, 11}) {
        XrNonFingerSetChipId(chip);
        for (const auto& s : assesstest::SensorSizes()) {
            SCOPED_TRACE(testing::Message() << "chip " << chip << ", " << s.cols << " x " << s.rows);
            const uint16_t w = static_cast<uint16_t>(s.cols), h = static_cast<uint16_t>(s.rows);
            ST_NonFingerFeature finger{}, empty{};
            ASSERT_EQ(XrNonFingerFeatures(assesstest::Finger(s.cols, s.rows).data(), w, h, &finger), 0);
            ASSERT_EQ(
                XrNonFingerFeatures(assesstest::NoFinger(fingers::NoFingerKind::Empty, s.cols, s.rows).data(),
                                    w, h, &empty),
                0);
            // Ridges give strong gradients of the median image; the local
            // stretch turns an empty sensor's noise into texture too, so the
            // co-occurrence alone does not tell them apart.
            EXPECT_GT(finger.f[10], 50.0f);
            EXPECT_LT(empty.f[10], finger.f[10]);
            // A uniform image would give exactly 0 and 1 here, so these two checks ask for some
            // pairs of different levels.
            EXPECT_GT(finger.f[0], 0.0f);
            EXPECT_LT(finger.f[1], 1.0f);
            const float shares = finger.f[6] + finger.f[7] + finger.f[8] + finger.f[9];
            EXPECT_GT(shares, 0.0f);
            // The four shares cannot exceed the whole; the small margin is for rounding in single
            // precision.
            EXPECT_LE(shares, 1.0f + 1e-5f);
            float p = -1;
            const int32_t ret = XrNonFingerPredict(assesstest::Finger(s.cols, s.rows).data(), w, h, &p);
            EXPECT_TRUE(ret == 0 || ret == -5);  // placeholder sets: the verdict itself is untrained
            EXPECT_GE(p, 0.0f);
            EXPECT_LE(p, 1.0f);
        }
    }
}

TEST_F(XrNonFinger, PhysicalArea) {
    std::vector<uint8_t> img(10 * 10, 10);
    for (int i = 0; i < 25; ++i) img[i] = 11;
    for (int i = 25; i < 40; ++i) img[i] = 243;
    for (int i = 40; i < 45; ++i) img[i] = 244;
    // Of the 100 pixels, 55 hold 10, 25 hold 11, 15 hold 243 and 5 hold 244. The result 40 is 25 +
    // 15, so both 11 and 243 count, while their neighbours 10 and 244 do not.
    EXPECT_EQ(XrPhyAreaPercent(img.data(), 10, 10), 40);
    // An empty image gives 0 and no division by its pixel count; only the null image is an error.
    EXPECT_EQ(XrPhyAreaPercent(img.data(), 0, 10), 0);
    EXPECT_EQ(XrPhyAreaPercent(nullptr, 10, 10), -1);
}

}  // namespace
