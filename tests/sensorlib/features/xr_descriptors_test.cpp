// Orientations and descriptors: the fixed tables (weights, pattern, pairs),
// the polynomial arctangent and phase magnitude, histogram smoothing, peaks
// with ties, clones and wrap-around, the three bit-forming variants against
// plain loops of their rules (and on flat neighbourhoods), the binary
// descriptor with samples outside its level, and the response order.
#include "sensorlib/features/xr_descriptors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_mean_median.h"
#include "sensorlib/imagecore/xr_simd.h"
#include "tests/sensorlib/features/xr_features_test_support.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

bool Bit(const ST_Feature& f, int b) { return ((f.descriptor[b >> 5] >> (b & 31)) & 1u) != 0; }

float& At(XrImage* img, int32_t r, int32_t c) {
    return reinterpret_cast<float*>(img->imageData + r * img->widthStep)[c];
}

XrImage* FloatImage(int32_t rows, int32_t cols) {
    const XrSize size{rows, cols};
    return XrCreateImage(&size, DEPTH_32F);
}

// Two octaves of n float images each, the second octave half the size.
XrPyramid TwoOctavePyramid(uint32_t n, int32_t rows, int32_t cols) {
    auto pyr = static_cast<XrPyramid>(XrSafeAlloc(2 * sizeof(XrImage**)));
    for (int32_t o = 0; o < 2; ++o) {
        pyr[o] = static_cast<XrImage**>(XrSafeAlloc(n * sizeof(XrImage*)));
        for (uint32_t i = 0; i < n; ++i) pyr[o][i] = FloatImage(rows >> o, cols >> o);
    }
    return pyr;
}

struct VariantGuard {
    uint8_t saved = gDescrVariant;
    uint8_t mode = gScaleSpaceMode;
    ~VariantGuard() {
        gDescrVariant = saved;
        gScaleSpaceMode = mode;
    }
};

class DescriptorTest : public ::testing::Test {
  protected:
    void SetUp() override { live_ = XrSafeAllocLiveBlocks(); }
    void TearDown() override { EXPECT_EQ(XrSafeAllocLiveBlocks(), live_); }
    VariantGuard guard_;
    int64_t live_ = 0;
};

TEST_F(DescriptorTest, WeightTablesFromTheirFormulas) {
    struct Case {
        int32_t intv, a, b;
        float value;
    } ori[] = {{1, 0, 1, 0.946784f},  {1, 1, 1, 0.8964f},    {1, 0, 9, 0.011922f}, {2, 0, 1, 0.966138f},
               {2, 1, 1, 0.933422f},  {2, 0, 11, 0.015478f}, {3, 0, 1, 0.978532f}, {3, 1, 1, 0.957526f},
               {3, 0, 14, 0.014215f}, {1, 0, 0, 1.0f}},
      descr[] = {{1, 0, 0, 1.0f}, {1, 0, 1, 0.996588f}, {1, 0, 2, 0.986422f}, {1, 0, 3, 0.969709f},
                 {3, 0, 0, 1.0f}, {3, 0, 1, 0.998645f}, {3, 0, 2, 0.994589f}, {3, 0, 3, 0.987867f}};
    for (const Case& c : ori)
        EXPECT_NEAR(XrOriWeight(c.intv, c.a, c.b), c.value, 1.01e-6) << c.intv << " " << c.b;
    for (const Case& c : descr)
        EXPECT_NEAR(XrDescrWeight(c.intv, c.a, c.b), c.value, 1.01e-6) << c.intv << " " << c.b;
    // Symmetric, and rounded to six decimals.
    for (int32_t i = 1; i <= 3; ++i) {
        for (int32_t a = 0; a < 16; ++a) {
            for (int32_t b = 0; b < 16; ++b) {
                const double w = XrDescrWeight(i, a, b);
                ASSERT_EQ(XrDescrWeight(i, a, b), XrDescrWeight(i, b, a));
                ASSERT_NEAR(w * 1e6, std::round(w * 1e6), 0.1);
            }
        }
    }
}

TEST_F(DescriptorTest, PatternAndPairs) {
    float u, v;
    XrBriskPattern(1, &u, &v);
    EXPECT_FLOAT_EQ(u, 3.2360680f);
    EXPECT_FLOAT_EQ(v, 2.3511410f);
    XrBriskPattern(5, &u, &v);
    EXPECT_FLOAT_EQ(u, -4.0f);
    EXPECT_NEAR(v, -0.00000035f, 1e-8);  // the single-precision sine of pi
    const float radius[3] = {4, 8, 13};
    for (int p = 0; p < kXrBriskPoints; ++p) {
        XrBriskPattern(p, &u, &v);
        const int ring = p < 10 ? 0 : p < 25 ? 1 : 2;
        EXPECT_NEAR(std::hypot(u, v), radius[ring], 1e-5) << p;
    }
    std::set<std::pair<int, int>> seen;
    for (const auto& pair : kXrBriskPairTable) {
        EXPECT_LT(pair[0], pair[1]);
        EXPECT_LT(pair[1], kXrBriskPoints);
        seen.emplace(pair[0], pair[1]);
    }
    EXPECT_EQ(seen.size(), 256u);
    EXPECT_EQ(kXrBriskPairTable[0][1], 5);
    EXPECT_EQ(kXrBriskPairTable[255][0], 42);
}

TEST_F(DescriptorTest, GradientOrientationAndMagnitude) {
    XrImage* img = FloatImage(3, 3);
    // dx = I(1, 2) - I(1, 0), dy = I(0, 1) - I(2, 1).
    auto set = [&](float dx, float dy, float centre = 0.0f) {
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) At(img, r, c) = 0.0f;
        }
        At(img, 1, 2) = dx;
        At(img, 0, 1) = dy;
        At(img, 1, 1) = centre;
    };
    gDescrVariant = 0;
    struct Exact {
        float dx, dy;
        double ori;
    } exact[] = {{0, 0, 0},
                 {2, 2, kPi / 4},
                 {2, -2, -kPi / 4},
                 {-2, 2, 3 * kPi / 4},
                 {-2, -2, -3 * kPi / 4},
                 {10, 3, std::atan(0.3)},
                 {10, 9, std::atan(0.9)},
                 {-10, 9, kPi - std::atan(0.9)},
                 {3, 10, kPi / 2 - std::atan(0.3)},
                 {0, 5, kPi / 2},
                 {0, -5, -kPi / 2}};
    for (const Exact& e : exact) {
        set(e.dx, e.dy);
        float mag = 0, ori = 0;
        EXPECT_EQ(XrCalcGradMagOri(img, 1, 1, &mag, &ori), 1);
        EXPECT_NEAR(ori, e.ori, 2e-6) << e.dx << "," << e.dy;
        EXPECT_FLOAT_EQ(mag, std::sqrt(e.dx * e.dx + e.dy * e.dy));
    }
    // Between the table's points the polynomial stays within 0.035 rad.
    xrtest::Rng rng{77u};
    for (int k = 0; k < 2000; ++k) {
        const float dx = static_cast<float>(static_cast<int>(rng.Next() % 2001) - 1000) / 10.0f;
        const float dy = static_cast<float>(static_cast<int>(rng.Next() % 2001) - 1000) / 10.0f;
        if (dx == 0 && dy == 0) continue;
        set(dx, dy);
        float mag, ori;
        XrCalcGradMagOri(img, 1, 1, &mag, &ori);
        double diff = std::fabs(ori - std::atan2(dy, dx));
        if (diff > kPi) diff = 2 * kPi - diff;
        ASSERT_LT(diff, 0.035) << dx << "," << dy;
    }
    // Two infinite differences, or a NaN one beside a finite one, make the
    // series' quotient NaN: a NaN angle, with no read past the correction
    // table (the sanitizer build checks the read).
    const float inf = std::numeric_limits<float>::infinity();
    for (const auto& [dx, dy] :
         {std::pair{inf, -inf}, std::pair{-inf, inf}, std::pair{1.0f, std::nanf("")}}) {
        set(dx, dy);
        float mag = 0, ori = 0;
        EXPECT_EQ(XrCalcGradMagOri(img, 1, 1, &mag, &ori), 1);
        EXPECT_TRUE(std::isnan(ori)) << dx << "," << dy;
    }
    // Other variants: a phase of the centre against 8 x centre - neighbours.
    gDescrVariant = 2;
    struct PhaseCase {
        float centre, neighbourSum;
        double mag;
    } cases[] = {
        {0, 0, 0.0},
        {5, 0, kPi / 2 + (kPi / 2 - std::atan(5.0 / 40.0))},  // L = 40 > |v|: pi/2 - atan(v / L) added
        {5, 40, kPi / 2 + std::atan(0.0)},                    // L = 0: a = A(0) = 0
        {1, 7, 3 * kPi / 4},                                  // L = 1 = v
        {2, 20, kPi / 2 - (kPi / 2 - std::atan(0.5))},        // L = -4 < 0, |L| > |v|
    };
    for (const PhaseCase& c : cases) {
        for (int r = 0; r < 3; ++r) {
            for (int col = 0; col < 3; ++col) At(img, r, col) = c.neighbourSum / 8.0f;
        }
        At(img, 1, 1) = c.centre;
        float mag, ori;
        XrCalcGradMagOri(img, 1, 1, &mag, &ori);
        EXPECT_NEAR(mag, c.mag, 2e-3) << c.centre << "," << c.neighbourSum;
    }
    XrReleaseImage(&img);
}

TEST_F(DescriptorTest, HistogramSmoothingPeaksAndClones) {
    float h[36] = {};
    h[0] = 4.0f;
    XrSmoothOriHist(h);
    EXPECT_EQ(h[35], 1.0f);
    EXPECT_EQ(h[0], 2.0f);
    EXPECT_EQ(h[1], 1.0f);
    EXPECT_EQ(h[2], 0.0f);

    uint32_t maxBin = 99;
    float eq[36] = {};
    eq[7] = eq[20] = 3.0f;
    EXPECT_EQ(XrDominantOri(eq, &maxBin), 3.0f);
    EXPECT_EQ(maxBin, 7u);  // equal highest bins: the lower index

    auto orientationOf = [](double p) { return static_cast<float>(p * 2 * kPi / 36 - kPi); };
    struct Case {
        const char* what;
        std::vector<std::pair<int, float>> bins;
        float ownOrientation;
        std::vector<float> clones;
    } cases[] = {
        {"one symmetric peak", {{10, 10}, {9, 5}, {11, 5}}, orientationOf(10), {}},
        {"second peak at 0.9 gives a clone",
         {{10, 10}, {9, 5}, {11, 5}, {20, 9}, {19, 1}, {21, 1}},
         orientationOf(10),
         {orientationOf(20)}},
        {"second peak below 0.8 gives none", {{10, 10}, {20, 7.9f}}, orientationOf(10), {}},
        {"second peak exactly at 0.8 gives a clone",
         {{10, 10}, {20, 8.0f}},
         orientationOf(10),
         {orientationOf(20)}},
        {"peaks in every block of four bins, in bin order",
         {{10, 10}, {1, 9}, {6, 9}, {15, 9}, {23, 9}, {30, 9}, {33, 9}},
         orientationOf(10),
         {orientationOf(1), orientationOf(6), orientationOf(15), orientationOf(23), orientationOf(30),
          orientationOf(33)}},
        {"best bin equal to a neighbour: orientation stays 0",
         {{10, 10}, {11, 10}, {25, 9}},
         0.0f,
         {orientationOf(25)}},
        {"peak at bin 0 wraps below 0",
         {{0, 10}, {35, 4}, {1, 2}},
         orientationOf(36 + 0.5 * (4.0 - 2.0) / (4.0 - 20.0 + 2.0)),
         {}},
        {"peak at bin 35 reads bin 0",
         {{35, 10}, {34, 2}, {0, 4}},
         orientationOf(35 + 0.5 * (2.0 - 4.0) / (2.0 - 20.0 + 4.0)),
         {}},
    };
    for (const Case& c : cases) {
        float hist[36] = {};
        for (const auto& [bin, value] : c.bins) hist[bin] = value;
        uint32_t best = 0;
        const float omax = XrDominantOri(hist, &best);
        XrMemStorage* storage = XrCreateMemStorage(0);
        XrSeq* clones = XrCreateSeq(storage);
        XrDetectFeature feat{};
        feat.ddata = static_cast<XrDetectionData*>(XrSafeAlloc(sizeof(XrDetectionData)));
        feat.ddata->row = 17;
        XrAddGoodOriFeatures(clones, hist, best, 0.8f * omax, &feat);
        EXPECT_NEAR(feat.orientation, c.ownOrientation, 1e-5) << c.what;
        ASSERT_EQ(clones->total, static_cast<int32_t>(c.clones.size())) << c.what;
        for (int32_t k = 0; k < clones->total; ++k) {
            const auto* f = static_cast<const XrDetectFeature*>(XrGetSeqElem(clones, k));
            EXPECT_NEAR(f->orientation, c.clones[k], 1e-5) << c.what;
            ASSERT_NE(f->ddata, feat.ddata);  // each clone owns a copy
            EXPECT_EQ(f->ddata->row, 17);
        }
        XrFreeSeqDetectionData(clones);
        XrReleaseMemStorage(&storage);
        XrSafeFree(feat.ddata);
    }
}

// The bit rules, written out as plain loops over H(k, o) = hist[8k + o].
ST_Feature ReferenceBits(const float* hist, int variant) {
    ST_Feature f{};
    auto set = [&f](int b) { f.descriptor[b / 32] |= 1u << (b % 32); };
    auto H = [hist](int k, int o) { return hist[8 * k + o]; };
    const float margin = variant == 2 ? 0.01f : 0.0f;
    for (int o = 0; o < 8; ++o) {
        float su = 0, sl = 0;
        for (int k = 0; k < 8; ++k) {
            su += H(k, o);
            sl += H(k + 8, o);
        }
        for (int k = 0; k < 8; ++k) {
            if (H(k, o) >= su / 8 - margin) set(16 * k + 2 * o);
            if (H(k + 8, o) >= sl / 8 - margin) set(16 * k + 2 * o + 1);
        }
    }
    for (int k = 0; k < 16; ++k) {
        std::vector<float> cell(hist + 8 * k, hist + 8 * k + 8);
        std::vector<float> sorted = cell;
        std::sort(sorted.begin(), sorted.end());
        float mean = 0;
        for (float v : cell) mean += v;
        mean = mean / 8 - 0.01f;
        for (int o = 0; o < 8; ++o) {
            if (variant == 1) {
                const float t = k < 8 ? sorted[4] : 0.0f;
                if (cell[o] >= t - 0.00001f) set(128 + 8 * k + o);
            } else if (k < 8) {
                const int p = k == 0 ? 7 : k - 1;
                if (variant == 0) {
                    if (H(k, o) >= 1.05 * H(p, o)) set(128 + 16 * k + 2 * o);
                    if (H(k + 8, o) >= 1.05 * H(p + 8, o)) set(128 + 16 * k + 2 * o + 1);
                }
            }
        }
        if (variant == 2 && k < 8) {
            float m2 = 0;
            for (int o = 0; o < 8; ++o) m2 += H(k + 8, o);
            m2 = m2 / 8 - 0.01f;
            for (int o = 0; o < 8; ++o) {
                if (H(k, o) >= mean) set(128 + 16 * k + 2 * o);
                if (H(k + 8, o) >= m2) set(128 + 16 * k + 2 * o + 1);
            }
        }
    }
    return f;
}

// The median variant with each cell's threshold from GetMiddleValue (the
// selection of the five smallest, which places NaN its own way).
ST_Feature MedianBitsBySelection(const float* hist) {
    ST_Feature f = ReferenceBits(hist, 0);
    for (int w = 4; w < 8; ++w) f.descriptor[w] = 0;
    for (int k = 0; k < 16; ++k) {
        float t = 0.0f;
        if (k < 8) GetMiddleValue(hist + 8 * k, &t);
        for (int o = 0; o < 8; ++o) {
            const int b = 128 + 8 * k + o;
            if (hist[8 * k + o] >= t - 0.00001f) f.descriptor[b / 32] |= 1u << (b % 32);
        }
    }
    return f;
}

TEST_F(DescriptorTest, BitVariantsFollowTheirRules) {
    void (*const variants[3])(const float*, ST_Feature*) = {XrHistToDescr, XrHistToDescrMedian,
                                                            XrHistToDescrCellMean};
    float flat[128] = {};
    for (int v = 0; v < 3; ++v) {
        ST_Feature f{};
        f.descriptor[3] = 0x12345678u;  // cleared first
        variants[v](flat, &f);
        for (int b = 0; b < 256; ++b) ASSERT_TRUE(Bit(f, b)) << "flat, variant " << v << " bit " << b;
    }
    // Both forms (lanes on a processor with AVX2, and the plain one). Besides
    // coarse values with many ties, cells set on the edges of the step rule:
    // a float at, just above and just below 1.05 times its predecessor in
    // double (where a float product would decide otherwise), zeros, NaN.
    xrtest::Rng rng{4242u};
    for (const bool wide : {true, false}) {
        g_xrAvx2Allowed = wide;
        for (int trial = 0; trial < 300; ++trial) {
            float hist[128];
            for (float& h : hist) h = static_cast<float>(rng.Next() % 50) / 7.0f;
            if (trial >= 200) {
                for (int i = 8; i < 128; ++i) {
                    const float prev = hist[i - 8];
                    const float step = static_cast<float>(1.05 * prev);
                    switch (rng.Next() % 6) {
                        case 0:
                            hist[i] = step;
                            break;
                        case 1:
                            hist[i] = std::nextafter(step, 1e30f);
                            break;
                        case 2:
                            hist[i] = std::nextafter(step, -1e30f);
                            break;
                        case 3:
                            hist[i] = 0.0f;
                            break;
                        case 4:
                            hist[i] = trial % 7 == 0 ? std::nanf("") : -0.0f;
                            break;
                        default:
                            break;
                    }
                }
            }
            const bool nan = std::any_of(hist, hist + 128, [](float h) { return std::isnan(h); });
            for (int v = 0; v < 3; ++v) {
                ST_Feature f{};
                variants[v](hist, &f);
                // The median's partial sort orders NaN its own way (std::sort
                // does not): there the cells' thresholds come from GetMiddleValue.
                const ST_Feature ref = nan && v == 1 ? MedianBitsBySelection(hist) : ReferenceBits(hist, v);
                for (int w = 0; w < 8; ++w)
                    ASSERT_EQ(f.descriptor[w], ref.descriptor[w])
                        << "variant " << v << " word " << w << " trial " << trial << " wide " << wide;
                if (v == 1 && !nan) {
                    for (int b = 192; b < 256; ++b) ASSERT_TRUE(Bit(f, b));
                }
            }
        }
    }
    g_xrAvx2Allowed = true;
    xrtest::LogCapture log;
    XrHistToDescr(nullptr, nullptr);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrHistToDescr...(hist == NULL) || (feat == NULL)\n"));
}

// A Gaussian pyramid of one octave with five levels; level 4 is a ramp.
struct RampPyramid {
    XrPyramid pyr;
    explicit RampPyramid(int32_t rows, int32_t cols) {
        pyr = static_cast<XrPyramid>(XrSafeAlloc(sizeof(XrImage**)));
        pyr[0] = static_cast<XrImage**>(XrSafeAlloc(6 * sizeof(XrImage*)));
        for (int i = 0; i < 6; ++i) {
            pyr[0][i] = FloatImage(rows, cols);
            for (int32_t r = 0; r < rows; ++r) {
                for (int32_t c = 0; c < cols; ++c) At(pyr[0][i], r, c) = static_cast<float>(c);
            }
        }
    }
    ~RampPyramid() { XrReleasePyr(&pyr, 1, 6); }
};

TEST_F(DescriptorTest, BinaryDescriptorComparesRotatedSamples) {
    RampPyramid gauss(64, 64);
    struct Case {
        const char* what;
        int32_t col;
    } cases[] = {{"all samples inside", 32}, {"left samples outside the level", 5}};
    for (const Case& c : cases) {
        XrMemStorage* storage = XrCreateMemStorage(0);
        XrSeq* seq = XrCreateSeq(storage);
        XrDetectFeature feat{};
        feat.x = 1.5f;
        feat.ddata = static_cast<XrDetectionData*>(XrSafeAlloc(sizeof(XrDetectionData)));
        feat.ddata->row = 32;
        feat.ddata->col = c.col;
        XrSeqPush(seq, &feat);
        ST_Feature out{};
        XrComputeBinaryDescriptors(seq, &out, gauss.pyr);
        EXPECT_EQ(static_cast<const XrDetectFeature*>(XrGetSeqElem(seq, 0))->ddata, nullptr);
        EXPECT_EQ(out.x, 1.5f);
        // On the ramp a sample is its column: bit k is set when both columns
        // are inside and b's is smaller than a's.
        for (int k = 0; k < 256; ++k) {
            float ua, va, ub, vb;
            XrBriskPattern(kXrBriskPairTable[k][0], &ua, &va);
            XrBriskPattern(kXrBriskPairTable[k][1], &ub, &vb);
            const float ca = std::round(c.col + ua), cb = std::round(c.col + ub);
            const bool expected = ca >= 0 && cb >= 0 && cb < ca;
            ASSERT_EQ(Bit(out, k), expected) << c.what << " pair " << k;
        }
        XrReleaseMemStorage(&storage);
    }
}

TEST_F(DescriptorTest, FlatNeighbourhoodDescriptorPerVariant) {
    // Zero gradients everywhere: every histogram value is 0 and every variant
    // sets all bits; the detection data is consumed.
    RampPyramid gauss(64, 64);
    for (int i = 0; i < 6; ++i) {
        for (int r = 0; r < 64; ++r) {
            for (int c = 0; c < 64; ++c) At(gauss.pyr[0][i], r, c) = 0.0f;
        }
    }
    RampPyramid dog(64, 64);
    for (int i = 0; i < 6; ++i) std::memset(dog.pyr[0][i]->imageData, 0, dog.pyr[0][i]->imageSize);
    for (uint8_t variant : {0, 1, 2}) {
        gDescrVariant = variant;
        XrMemStorage* storage = XrCreateMemStorage(0);
        XrSeq* seq = XrCreateSeq(storage);
        XrDetectFeature feat{};
        feat.orientation = 0.7f;
        feat.ddata = static_cast<XrDetectionData*>(XrSafeAlloc(sizeof(XrDetectionData)));
        *feat.ddata = {30, 30, 0, 2, 2.0f};
        XrSeqPush(seq, &feat);
        ST_Feature out{};
        XrComputeDescriptors(seq, &out, gauss.pyr, dog.pyr, 4, 8);
        for (int b = 0; b < 256; ++b) ASSERT_TRUE(Bit(out, b)) << int(variant) << " " << b;
        EXPECT_EQ(out.orientation, 0.7f);
        XrReleaseMemStorage(&storage);
    }
}

TEST_F(DescriptorTest, ReducedDetectionWindows) {
    // Zero Gaussian levels, so only gradients put into the caches count:
    // orientation in DoG image intv - 1, magnitude in DoG image intv + 2.
    RampPyramid gauss(64, 64);
    RampPyramid dog(64, 64);
    auto clear = [](RampPyramid& p) {
        for (int i = 0; i < 6; ++i) std::memset(p.pyr[0][i]->imageData, 0, p.pyr[0][i]->imageSize);
    };
    clear(gauss);
    auto put = [&](int32_t r, int32_t c, float ori) {
        At(dog.pyr[0][0], r, c) = ori;
        At(dog.pyr[0][3], r, c) = 1.0f;
    };
    XrDetectionData d{30, 30, 0, 1, 1.5f};

    // Orientation window: radius 9 for interval 1, 7 in reduced detection
    // (the unweighted histogram keeps 9).
    struct OriCase {
        uint8_t mode;
        bool weighted;
        bool counted;
    } oriCases[] = {{4, true, true}, {16, true, false}, {16, false, true}};
    for (const OriCase& c : oriCases) {
        clear(dog);
        put(30, 38, 0.5f);  // column offset 8
        gScaleSpaceMode = c.mode;
        float hist[36] = {};
        ASSERT_NE(c.weighted ? XrMfsOriHist(gauss.pyr[0][1], dog.pyr[0], &d, hist)
                             : XrBriskOriHist(gauss.pyr[0][1], dog.pyr[0], &d, hist),
                  nullptr);
        float sum = 0;
        for (float h : hist) sum += h;
        EXPECT_EQ(sum > 0, c.counted) << int(c.mode) << c.weighted;
    }

    // Descriptor window at 45 degrees: offset (13, -1) lies inside the bins
    // but outside radius 12; (12, -1) inside both. hw is 4.5 in reduced
    // detection whatever the scale.
    auto describe = [&](uint8_t mode, float octScale, int32_t a) {
        clear(dog);
        put(30 + a, 29, 0.3f);
        gScaleSpaceMode = mode;
        gDescrVariant = 0;
        XrMemStorage* storage = XrCreateMemStorage(0);
        XrSeq* seq = XrCreateSeq(storage);
        XrDetectFeature feat{};
        feat.orientation = static_cast<float>(kPi / 4);
        feat.ddata = static_cast<XrDetectionData*>(XrSafeAlloc(sizeof(XrDetectionData)));
        *feat.ddata = {30, 30, 0, 1, octScale};
        XrSeqPush(seq, &feat);
        ST_Feature out{};
        XrComputeDescriptors(seq, &out, gauss.pyr, dog.pyr, 4, 8);
        XrReleaseMemStorage(&storage);
        int set = 0;
        for (int b = 0; b < 256; ++b) set += Bit(out, b) ? 1 : 0;
        return std::pair<int, ST_Feature>(set, out);
    };
    EXPECT_LT(describe(4, 1.5f, 13).first, 256);   // hw 4.5, radius 15: counted
    EXPECT_EQ(describe(16, 1.5f, 13).first, 256);  // radius 12: not counted
    const auto reducedSmall = describe(16, 1.5f, 12);
    const auto reducedLarge = describe(16, 10.0f, 12);
    EXPECT_LT(reducedSmall.first, 256);
    EXPECT_EQ(std::memcmp(reducedSmall.second.descriptor, reducedLarge.second.descriptor, 32), 0);
    EXPECT_NE(std::memcmp(describe(4, 10.0f, 12).second.descriptor, reducedSmall.second.descriptor, 32), 0);
}

// Descriptor geometry on single gradients placed in the caches of a zero
// level: cell position (offset a, b) / hw + 1.5 with hw = 3 x octScale,
// rotated by the point's orientation, then split over two rows, two columns
// and two orientation bins. Each sample's (rbin, cbin, obin) is worked out by
// hand in the table; the histogram they give is turned into bits by the plain
// loops of ReferenceBits (variant 0 compares cells within one bin, so the
// fixtures put two samples in shared bins to make the bin split visible).
TEST_F(DescriptorTest, HistogramGeometryOfSingleGradients) {
    struct Sample {
        int32_t a, b;            // row and column offset from the point
        float theta, mag;        // cached orientation and magnitude
        float rbin, cbin, obin;  // by hand
    };
    struct Case {
        const char* what;
        float phi, octScale;
        std::vector<Sample> samples;
    };
    const float q = static_cast<float>(kPi / 4);  // one orientation bin
    const Case cases[] = {
        // hw 6: (1, -5) -> rbin 1 + 1/6 + 0.5, cbin -5/6 + 1.5; (-2, 4) -> 1.5 - 1/3, 1.5 + 2/3.
        {"phi 0, hw 6",
         0.0f,
         2.0f,
         {{1, -5, 2.25f * q, 1.0f, 1.5f + 1.0f / 6, 1.5f - 5.0f / 6, 2.25f},
          {-2, 4, 3.0f * q, 0.1f, 1.5f - 2.0f / 6, 1.5f + 4.0f / 6, 3.0f}}},
        // hw 3: (0, 2) -> cbin 1.5 + 2/3; (3, -1) -> rbin 2.5, cbin 1.5 - 1/3.
        {"phi 0, hw 3",
         0.0f,
         1.0f,
         {{0, 2, 0.5f * q, 1.0f, 1.5f, 1.5f + 2.0f / 3, 0.5f},
          {3, -1, 1.0f * q, 0.3f, 2.5f, 1.5f - 1.0f / 3, 1.0f}}},
        // A quarter turn: rbin = b / hw + 1.5, cbin = -a / hw + 1.5; the
        // orientation is taken relative to phi (theta - pi / 2).
        {"phi pi / 2, hw 6",
         static_cast<float>(kPi / 2),
         2.0f,
         {{1, -5, 2.0f * q + 1.5f * q, 1.0f, 1.5f - 5.0f / 6, 1.5f - 1.0f / 6, 1.5f},
          {-4, 2, 2.0f * q + 1.25f * q, 0.2f, 1.5f + 2.0f / 6, 1.5f + 4.0f / 6, 1.25f}}},
    };
    RampPyramid gauss(64, 64);
    RampPyramid dog(64, 64);
    for (int i = 0; i < 6; ++i) {
        std::memset(gauss.pyr[0][i]->imageData, 0, gauss.pyr[0][i]->imageSize);
    }
    gDescrVariant = 0;
    for (const Case& c : cases) {
        for (int i = 0; i < 6; ++i) std::memset(dog.pyr[0][i]->imageData, 0, dog.pyr[0][i]->imageSize);
        float hist[128] = {};
        for (const Sample& s : c.samples) {
            At(dog.pyr[0][0], 30 + s.a, 30 + s.b) = s.theta;  // interval 1: orientation in DoG 0
            At(dog.pyr[0][3], 30 + s.a, 30 + s.b) = s.mag;    // and magnitude in DoG 3
            const float v = XrDescrWeight(1, std::abs(s.a), std::abs(s.b)) * s.mag;
            const int r0 = static_cast<int>(std::floor(s.rbin)), c0 = static_cast<int>(std::floor(s.cbin));
            const int o0 = static_cast<int>(std::floor(s.obin + 1e-4f));
            const float fr = s.rbin - r0, fc = s.cbin - c0, fo = s.obin - o0;
            for (int i = 0; i < 2; ++i) {
                for (int j = 0; j < 2; ++j) {
                    for (int l = 0; l < 2; ++l) {
                        const int rr = r0 + i, cc = c0 + j;
                        if (rr < 0 || rr > 3 || cc < 0 || cc > 3) continue;
                        hist[8 * (4 * rr + cc) + (o0 + l) % 8] +=
                            v * (i ? fr : 1 - fr) * (j ? fc : 1 - fc) * (l ? fo : 1 - fo);
                    }
                }
            }
        }
        XrMemStorage* storage = XrCreateMemStorage(0);
        XrSeq* seq = XrCreateSeq(storage);
        XrDetectFeature feat{};
        feat.orientation = c.phi;
        feat.ddata = static_cast<XrDetectionData*>(XrSafeAlloc(sizeof(XrDetectionData)));
        *feat.ddata = {30, 30, 0, 1, c.octScale};
        XrSeqPush(seq, &feat);
        ST_Feature out{};
        XrComputeDescriptors(seq, &out, gauss.pyr, dog.pyr, 4, 8);
        XrReleaseMemStorage(&storage);
        const ST_Feature want = ReferenceBits(hist, 0);
        for (int b = 0; b < 256; ++b) EXPECT_EQ(Bit(out, b), Bit(want, b)) << c.what << " bit " << b;
    }
}

// The sampling loops as first written (normalising loops, branchy spreading,
// std::round), kept as the reference of the faster forms.
void PlainCachedGradient(const XrImage* gauss, XrImage** dog, int32_t intv, int32_t y, int32_t x, bool exact,
                         float* mag, float* ori) {
    float* oc = &At(dog[intv - 1], y, x);
    float* mc = &At(dog[intv + 2], y, x);
    if (*oc == 0.0f && *mc == 0.0f) {
        if (exact) {
            const float dx =
                At(const_cast<XrImage*>(gauss), y, x + 1) - At(const_cast<XrImage*>(gauss), y, x - 1);
            const float dy =
                At(const_cast<XrImage*>(gauss), y - 1, x) - At(const_cast<XrImage*>(gauss), y + 1, x);
            *mc = std::sqrt(dx * dx + dy * dy);
            *oc = static_cast<float>(std::atan2(static_cast<double>(dy), static_cast<double>(dx)));
        } else {
            XrCalcGradMagOri(gauss, y, x, mc, oc);
        }
    }
    *mag = *mc;
    *ori = *oc;
}

void PlainDescriptorHist(const XrDetectFeature& feat, XrPyramid gaussPyr, XrPyramid dogPyr, float* hist) {
    std::memset(hist, 0, 128 * sizeof(float));
    const XrDetectionData* dd = feat.ddata;
    const float kPiF = static_cast<float>(kPi);
    const XrImage* gauss = gaussPyr[dd->octv][dd->intv];
    const bool reduced = gScaleSpaceMode == 16;
    const float hw = reduced ? 4.5f : 3.0f * dd->octScale;
    const int32_t radius = reduced ? 12 : 15;
    const float phi = feat.orientation;
    const float cosPhi = std::cos(phi);
    float sinPhi = std::sqrt(1.0f - cosPhi * cosPhi);
    if (phi < 0.0f) sinPhi = -sinPhi;
    for (int32_t a = -radius; a <= radius; ++a) {
        const int32_t y = dd->row + a;
        if (!(y > 0 && y < gauss->height - 1)) continue;
        for (int32_t b = -radius; b <= radius; ++b) {
            const float rbin = (b * sinPhi + a * cosPhi) / hw + 1.5f;
            const float cbin = (b * cosPhi - a * sinPhi) / hw + 1.5f;
            if (!(rbin > -1.0f && rbin < 4.0f && cbin > -1.0f && cbin < 4.0f)) continue;
            const int32_t x = dd->col + b;
            if (!(x > 0 && x < gauss->width - 1)) continue;
            float mag, ori;
            PlainCachedGradient(gauss, dogPyr[dd->octv], dd->intv, y, x, false, &mag, &ori);
            float theta = ori - phi;
            while (theta < 0.0f) theta += 2.0f * kPiF;
            while (theta >= 2.0f * kPiF) theta -= 2.0f * kPiF;
            const float obin = theta * 8.0f / (2.0f * kPiF);
            const float v = XrDescrWeight(dd->intv, std::abs(a), std::abs(b)) * mag;
            const int r0 = static_cast<int>(std::floor(rbin));
            const int c0 = static_cast<int>(std::floor(cbin));
            const int o0 = static_cast<int>(std::floor(obin));
            const float fr = rbin - r0, fc = cbin - c0, fo = obin - o0;
            for (int i = 0; i <= 1; ++i) {
                const int rr = r0 + i;
                if (rr < 0 || rr > 3) continue;
                const float vr = v * (i == 0 ? 1.0f - fr : fr);
                for (int j = 0; j <= 1; ++j) {
                    const int cc = c0 + j;
                    if (cc < 0 || cc > 3) continue;
                    const float vc = vr * (j == 0 ? 1.0f - fc : fc);
                    for (int l = 0; l <= 1; ++l) {
                        hist[8 * (4 * rr + cc) + ((o0 + l) % 8 + 8) % 8] += vc * (l == 0 ? 1.0f - fo : fo);
                    }
                }
            }
        }
    }
}

void PlainOriHist(const XrImage* gauss, XrImage** dog, const XrDetectionData* d, float* hist, bool weighted) {
    const int32_t radius = weighted && gScaleSpaceMode == 16 ? 7
                                                             : (d->intv == 1   ? 9
                                                                : d->intv == 2 ? 11
                                                                               : 14);
    for (int32_t a = -radius; a <= radius; ++a) {
        const int32_t y = d->row + a;
        if (!(y > 0 && y < gauss->height - 1)) continue;
        for (int32_t b = -radius; b <= radius; ++b) {
            const int32_t x = d->col + b;
            if (!(x > 0 && x < gauss->width - 1)) continue;
            float mag, ori;
            PlainCachedGradient(gauss, dog, d->intv, y, x, !weighted, &mag, &ori);
            int bin = static_cast<int>(std::round((ori + kPi) * 36 / (2.0 * kPi)));
            if (bin >= 36) bin = 0;
            hist[bin] += weighted ? XrOriWeight(d->intv, std::abs(a), std::abs(b)) * mag : mag;
        }
    }
}

// Random Gaussian levels; the caches hold empty entries (computed on first
// use) and orientations at the edges of the angle normalisation relative to
// the point's orientation: theta exactly 0, a turn, just below a turn, just
// below 0, negative, and more than a turn either way.
struct RandomStack {
    RampPyramid gauss;
    RampPyramid dog;
    uint32_t seed;
    explicit RandomStack(uint32_t s, int32_t rows = 40, int32_t cols = 48)
        : gauss(rows, cols), dog(rows, cols), seed(s) {}
    float Uniform() {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    }
    // turns false: orientations in [-pi, pi] only, as XrCalcGradMagOri and
    // atan2 leave them (the angles the orientation bins are built for), with
    // the ends of that range and the half-bin boundaries.
    void Fill(float phi, bool turns = true) {
        const float kPiF = static_cast<float>(kPi);
        const float turn = 2.0f * kPiF;
        const int b = static_cast<int>(Uniform() * 36.0f);
        const float inRange[] = {-kPiF,
                                 kPiF,
                                 0.0f,
                                 std::nextafter(-kPiF, 0.0f),
                                 std::nextafter(kPiF, 0.0f),
                                 static_cast<float>((b + 0.5) * 2.0 * kPi / 36 - kPi),
                                 std::nextafter(static_cast<float>((b + 0.5) * 2.0 * kPi / 36 - kPi), 0.0f),
                                 std::nextafter(static_cast<float>((b + 0.5) * 2.0 * kPi / 36 - kPi), 4.0f),
                                 static_cast<float>((b - 17.5) * 2.0 * kPi / 36),
                                 -1e-30f,
                                 1e-30f,
                                 -0.0f};
        const float turnEdges[] = {phi,
                                   phi + turn,
                                   phi + std::nextafter(turn, 0.0f),
                                   phi - 1e-7f,
                                   phi - 0.3f,
                                   phi - turn,
                                   phi + 2.0f * turn + 0.5f,
                                   phi - 2.0f * turn - 0.5f,
                                   -kPiF,
                                   kPiF,
                                   0.0f,
                                   std::nextafter(turn, 0.0f)};
        const float* edges = turns ? turnEdges : inRange;
        for (int i = 0; i < 6; ++i) {
            XrImage* g = gauss.pyr[0][i];
            XrImage* d = dog.pyr[0][i];
            for (int32_t r = 0; r < g->height; ++r) {
                for (int32_t c = 0; c < g->width; ++c) {
                    At(g, r, c) = 255.0f * Uniform();
                    const float u = Uniform();
                    if (i <= 2) {  // orientation caches of intervals 1..3
                        const int k = static_cast<int>(Uniform() * 24.0f);
                        At(d, r, c) = u < 0.3f ? 0.0f : k < 12 ? edges[k] : (2.0f * Uniform() - 1.0f) * kPiF;
                    } else {  // magnitude caches
                        At(d, r, c) = u < 0.3f ? 0.0f : 40.0f * Uniform();
                    }
                }
            }
        }
    }
};

// One point's window by the loops as first written and then by the library,
// each from the caches as they stood before (the first run fills some).
void PlainThenLibraryWindow(RandomStack& st, const XrDetectFeature& feat, float* want, float* got) {
    std::vector<uint8_t> caches[6];
    for (int i = 0; i < 6; ++i) {
        const XrImage* d = st.dog.pyr[0][i];
        caches[i].assign(d->imageData, d->imageData + d->imageSize);
    }
    PlainDescriptorHist(feat, st.gauss.pyr, st.dog.pyr, want);
    for (int i = 0; i < 6; ++i) std::memcpy(st.dog.pyr[0][i]->imageData, caches[i].data(), caches[i].size());
    XrDescriptorHist(&feat, st.gauss.pyr, st.dog.pyr, got);
}

// Both forms of the spreading (lanes on a processor with AVX2, and the plain
// one) against the loops as first written, on a small stack and at every
// sensor size (points near every edge, caches partly empty).
TEST_F(DescriptorTest, DescriptorHistogramGivesThePlainLoopsBits) {
    const float kPiF = static_cast<float>(kPi);
    const float phis[] = {0.0f, -0.0f, kPiF, -kPiF, 1e-7f, -1e-7f, 2.5f, -1.2f};
    const std::pair<int32_t, int32_t> sizes[] = {{48, 40},  {80, 128}, {64, 80},
                                                 {40, 196}, {36, 176}, {9, 30}};
    float want[128], got[128];
    for (const bool wide : {true, false}) {
        g_xrAvx2Allowed = wide;
        int trial = 0;
        for (const auto& [cols, rows] : sizes) {
            RandomStack st(777u + static_cast<uint32_t>(cols), rows, cols);
            for (const uint8_t mode : {uint8_t{0}, uint8_t{16}}) {
                gScaleSpaceMode = mode;
                for (int n = 0; n < (cols == 48 ? 48 : 12); ++n, ++trial) {
                    const float phi = n < 8 ? phis[n] : (2.0f * st.Uniform() - 1.0f) * kPiF;
                    st.Fill(phi);
                    XrDetectionData dd{static_cast<int32_t>(st.Uniform() * static_cast<float>(rows)),
                                       static_cast<int32_t>(st.Uniform() * static_cast<float>(cols)), 0,
                                       1 + n % 3, 0.8f + 2.0f * st.Uniform()};
                    XrDetectFeature feat{};
                    feat.orientation = phi;
                    feat.ddata = &dd;
                    PlainThenLibraryWindow(st, feat, want, got);
                    ASSERT_EQ(std::memcmp(want, got, sizeof want), 0)
                        << cols << " x " << rows << " wide " << wide << " mode " << int(mode) << " trial "
                        << trial;
                }
            }
        }
    }
    g_xrAvx2Allowed = true;
}

// XrComputeDescriptors over runs of points (odd and even counts, so a last
// point goes alone after pairs) gives each point the descriptor of its own
// window by the loops as first written. Neighbouring points differ in
// interval, scale and orientation, sit at and near every image edge (rows and
// columns 0, 1, the last two), and one has no usable interval, so a pair
// holds windows of different extents, rows and caches, and a point with
// nothing to spread.
TEST_F(DescriptorTest, DescriptorRunsGiveEachPointItsOwnWindow) {
    const std::pair<int32_t, int32_t> sizes[] = {{80, 128}, {64, 80}, {40, 196}, {36, 176}};
    for (const bool wide : {true, false}) {
        g_xrAvx2Allowed = wide;
        for (const auto& [cols, rows] : sizes) {
            RandomStack st(4242u + static_cast<uint32_t>(rows), rows, cols);
            for (const uint8_t mode : {uint8_t{0}, uint8_t{16}}) {
                gScaleSpaceMode = mode;
                for (const int count : {1, 2, 5, 8}) {
                    st.Fill((2.0f * st.Uniform() - 1.0f) * static_cast<float>(kPi));
                    const int32_t edgeRows[] = {0, 1, rows - 2, rows - 1, rows / 2};
                    const int32_t edgeCols[] = {cols - 1, 0, cols / 3, 1, cols - 2};
                    std::vector<XrDetectionData> dds;
                    std::vector<XrDetectFeature> feats(static_cast<size_t>(count));
                    for (int i = 0; i < count; ++i) {
                        const int32_t intv = i == 3 ? 0 : 1 + (i + count) % 3;  // point 3: no window
                        const bool edge = st.Uniform() < 0.6f;
                        dds.push_back({edge ? edgeRows[i % 5]
                                            : static_cast<int32_t>(st.Uniform() * static_cast<float>(rows)),
                                       edge ? edgeCols[(i + 2) % 5]
                                            : static_cast<int32_t>(st.Uniform() * static_cast<float>(cols)),
                                       0, intv, 0.6f + 2.5f * st.Uniform()});
                        feats[static_cast<size_t>(i)].x = static_cast<float>(i) + 0.25f;
                        feats[static_cast<size_t>(i)].y = static_cast<float>(i) * 2.0f;
                        feats[static_cast<size_t>(i)].orientation = (2.0f * st.Uniform() - 1.0f) * 3.1f;
                    }
                    std::vector<uint8_t> caches[6];  // as filled, for the second run
                    for (int i = 0; i < 6; ++i) {
                        const XrImage* d = st.dog.pyr[0][i];
                        caches[i].assign(d->imageData, d->imageData + d->imageSize);
                    }
                    std::vector<ST_Feature> want(static_cast<size_t>(count));
                    for (int i = 0; i < count; ++i) {
                        XrDetectFeature f = feats[static_cast<size_t>(i)];
                        f.ddata = &dds[static_cast<size_t>(i)];
                        float hist[128] = {};
                        if (f.ddata->intv >= 1) PlainDescriptorHist(f, st.gauss.pyr, st.dog.pyr, hist);
                        XrHistToDescrSelect(hist, &want[static_cast<size_t>(i)]);
                    }
                    for (int i = 0; i < 6; ++i)
                        std::memcpy(st.dog.pyr[0][i]->imageData, caches[i].data(), caches[i].size());
                    XrMemStorage* storage = XrCreateMemStorage(0);
                    XrSeq* seq = XrCreateSeq(storage);
                    for (int i = 0; i < count; ++i) {
                        XrDetectFeature f = feats[static_cast<size_t>(i)];
                        f.ddata = static_cast<XrDetectionData*>(XrSafeAlloc(sizeof(XrDetectionData)));
                        *f.ddata = dds[static_cast<size_t>(i)];
                        XrSeqPush(seq, &f);
                    }
                    std::vector<ST_Feature> got(static_cast<size_t>(count));
                    XrComputeDescriptors(seq, got.data(), st.gauss.pyr, st.dog.pyr, 4, 8);
                    for (int i = 0; i < count; ++i) {
                        const ST_Feature& g = got[static_cast<size_t>(i)];
                        const ST_Feature& w = want[static_cast<size_t>(i)];
                        EXPECT_EQ(std::memcmp(g.descriptor, w.descriptor, sizeof g.descriptor), 0)
                            << cols << " x " << rows << " wide " << wide << " mode " << int(mode) << " count "
                            << count << " point " << i;
                        EXPECT_EQ(g.x, feats[static_cast<size_t>(i)].x);
                        EXPECT_EQ(g.y, feats[static_cast<size_t>(i)].y);
                        EXPECT_EQ(g.orientation, feats[static_cast<size_t>(i)].orientation);
                        EXPECT_EQ(static_cast<XrDetectFeature*>(XrGetSeqElem(seq, i))->ddata, nullptr);
                    }
                    XrReleaseMemStorage(&storage);
                }
            }
        }
    }
    g_xrAvx2Allowed = true;
}

// The spreading's edge decisions, both forms against the loops as first
// written at every sensor size and both window radii (15, and 12 in reduced
// detection): samples exactly on cell boundaries (hw 2 with orientation 0
// puts rbin and cbin on integers for odd offsets, and on -1 and 4, which are
// outside), the largest angle under a turn (obin just under 8), lower bin 7
// (its upper bin wraps to 0) mixed with neighbouring bins so the bins a
// sample adds to change from sample to sample, windows across every image
// edge, magnitudes that are not finite (their products reach exactly the
// bins the plain loop adds them to; NaN bins compare as NaN), and NaN angles
// at samples outside the cells, which must reach no bin.
TEST_F(DescriptorTest, DescriptorWindowEdgeCasesGiveThePlainLoopsBins) {
    const float kPiF = static_cast<float>(kPi);
    const float underTurn = std::nextafter(2.0f * kPiF, 0.0f);
    // The largest angle below a turn gives the largest obin, which stays
    // below 8 (no float angle reaches bin 8), so its bins are 7 and 0.
    ASSERT_LT(underTurn * 8.0f / (2.0f * kPiF), 8.0f);
    ASSERT_GE(underTurn * 8.0f / (2.0f * kPiF), 7.9999995f);
    const float twoThirds = 2.0f / 3.0f;
    ASSERT_EQ(3.0f * twoThirds, 2.0f);  // hw 2: the boundary case
    enum Pattern { kRandom, kUnderTurn, kBinSeven, kMixed, kNotFinite, kInfinite, kNanOutside };
    struct Case {
        const char* what;
        Pattern pattern;
        float phi, octScale;
    } cases[] = {
        {"cell boundaries", kRandom, 0.0f, twoThirds},
        {"cell boundaries, -0 orientation", kRandom, -0.0f, twoThirds},
        {"angle just under a turn", kUnderTurn, 0.0f, 1.7f},
        {"lower bin 7", kBinSeven, 0.0f, 2.1f},
        {"bins 7, 0 and 1 mixed on boundaries", kMixed, 0.0f, twoThirds},
        {"bins 7, 0 and 1 mixed, rotated", kMixed, 2.2f, 1.3f},
        {"magnitudes not finite", kNotFinite, -0.7f, 1.9f},
        {"infinite magnitudes", kInfinite, 0.4f, 1.9f},
        {"NaN angles outside the window's cells", kNanOutside, 1.1f, 1.2f},
    };
    const std::pair<int32_t, int32_t> sizes[] = {{80, 128}, {64, 80}, {40, 196}, {36, 176}};
    const auto sameBins = [](const float* a, const float* b) {
        for (int i = 0; i < 128; ++i) {
            if (std::isnan(a[i]) && std::isnan(b[i])) continue;
            if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return false;
        }
        return true;
    };
    float want[128], got[128];
    for (const bool wide : {true, false}) {
        g_xrAvx2Allowed = wide;
        for (const auto& [cols, rows] : sizes) {
            RandomStack st(99u + static_cast<uint32_t>(rows), rows, cols);
            const std::pair<int32_t, int32_t> points[] = {{rows / 2, cols / 2}, {0, 0},        {1, 1},
                                                          {rows - 1, cols - 1}, {rows - 2, 1}, {1, cols - 2},
                                                          {rows / 2, 3},        {4, cols / 2}};
            for (const uint8_t mode : {uint8_t{0}, uint8_t{16}}) {
                gScaleSpaceMode = mode;
                for (const Case& c : cases) {
                    for (const auto& [row, col] : points) {
                        st.Fill(c.phi, false);
                        const int32_t intv = 1 + (row + col) % 3;
                        XrImage* oriCache = st.dog.pyr[0][intv - 1];
                        XrImage* magCache = st.dog.pyr[0][intv + 2];
                        for (int32_t r = 0; r < rows; ++r) {
                            for (int32_t x = 0; x < cols; ++x) {
                                const int k = (r * 7 + x * 3) % 5;
                                float& o = At(oriCache, r, x);
                                float& m = At(magCache, r, x);
                                if (c.pattern == kUnderTurn) o = underTurn;
                                if (c.pattern == kBinSeven) o = 6.0f;
                                if (c.pattern == kMixed) {
                                    const float mixed[5] = {6.0f, 0.1f, underTurn, 5.6f, 0.9f};
                                    o = mixed[k];
                                }
                                if (c.pattern != kRandom) m = 1.0f + static_cast<float>(k);
                                if (c.pattern == kNotFinite && (r + x) % 37 == 0)
                                    m = k < 2 ? std::numeric_limits<float>::infinity() : std::nanf("");
                                if (c.pattern == kInfinite && (r + x) % 23 == 0)
                                    m = std::numeric_limits<float>::infinity();
                            }
                        }
                        if (c.pattern == kNanOutside) {
                            // Samples of the window square whose rbin or cbin
                            // lies outside (-1, 4) (the plain loop's test): never
                            // spread, though read with their neighbours.
                            const float hw = mode == 16 ? 4.5f : 3.0f * c.octScale;
                            const int32_t radius = mode == 16 ? 12 : 15;
                            const float cosPhi = std::cos(c.phi);
                            float sinPhi = std::sqrt(1.0f - cosPhi * cosPhi);
                            if (c.phi < 0.0f) sinPhi = -sinPhi;
                            for (int32_t a = -radius; a <= radius; ++a) {
                                for (int32_t b = -radius; b <= radius; ++b) {
                                    const int32_t y = row + a, x = col + b;
                                    if (y < 0 || y >= rows || x < 0 || x >= cols) continue;
                                    const float rbin = (b * sinPhi + a * cosPhi) / hw + 1.5f;
                                    const float cbin = (b * cosPhi - a * sinPhi) / hw + 1.5f;
                                    if (!(rbin > -1.0f && rbin < 4.0f && cbin > -1.0f && cbin < 4.0f))
                                        At(oriCache, y, x) = std::nanf("");
                                }
                            }
                        }
                        XrDetectionData dd{row, col, 0, intv, c.octScale};
                        XrDetectFeature feat{};
                        feat.orientation = c.phi;
                        feat.ddata = &dd;
                        PlainThenLibraryWindow(st, feat, want, got);
                        ASSERT_TRUE(sameBins(want, got))
                            << c.what << ", " << cols << " x " << rows << " wide " << wide << " mode "
                            << int(mode) << " point " << row << ", " << col;
                    }
                }
            }
        }
    }
    g_xrAvx2Allowed = true;
}

// The whole-level filling of the caches gives, at every interior entry, the
// value the histograms would compute on use (and touches no border entry), in
// each form (AVX2 with the series' quotients by FMA, AVX2 with the divider);
// where it does not apply (no AVX2, the phase magnitude) it leaves the caches
// empty. Levels of small integers give ties, zero and diagonal gradients.
TEST_F(DescriptorTest, GradientCachesFilledWholeHoldTheOnUseValues) {
    const std::pair<int32_t, int32_t> sizes[] = {{80, 128},  {64, 80}, {40, 196}, {36, 176},
                                                 {160, 256}, {9, 12},  {10, 5}};
    for (const auto& [cols, rows] : sizes) {
        for (const uint8_t variant : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
            for (const int form : {0, 1, 2}) {  // FMA, AVX2 alone, plain
                g_xrAvx2Allowed = form < 2;
                g_xrFmaAllowed = form == 0;
                gDescrVariant = variant;
                RandomStack st(99u + static_cast<uint32_t>(rows), rows, cols);
                for (int i = 0; i < 6; ++i) {
                    for (int32_t r = 0; r < rows; ++r) {
                        for (int32_t c = 0; c < cols; ++c) {
                            const float u = st.Uniform();
                            At(st.gauss.pyr[0][i], r, c) =
                                u < 0.5f    ? static_cast<float>(static_cast<int>(u * 8.0f))
                                : u < 0.55f ? 1e-11f * st.Uniform()
                                            : 255.0f * st.Uniform();
                            At(st.dog.pyr[0][i], r, c) = 0.0f;
                        }
                    }
                }
                XrFillGradientCaches(st.gauss.pyr, st.dog.pyr, 1, 3);
                const bool fills = XrUseAvx2() && variant != 2;
                for (int32_t intv = 1; intv <= 3; ++intv) {
                    for (int32_t r = 0; r < rows; ++r) {
                        for (int32_t c = 0; c < cols; ++c) {
                            float mag = 0.0f, ori = 0.0f;
                            if (fills && r > 0 && r < rows - 1 && c > 0 && c < cols - 1) {
                                XrCalcGradMagOri(st.gauss.pyr[0][intv], r, c, &mag, &ori);
                            }
                            const float gotOri = At(st.dog.pyr[0][intv - 1], r, c);
                            const float gotMag = At(st.dog.pyr[0][intv + 2], r, c);
                            ASSERT_EQ(std::memcmp(&gotOri, &ori, 4), 0)
                                << cols << " x " << rows << " v" << int(variant) << " form " << form << " "
                                << intv << " " << r << " " << c;
                            ASSERT_EQ(std::memcmp(&gotMag, &mag, 4), 0)
                                << cols << " x " << rows << " v" << int(variant) << " form " << form << " "
                                << intv << " " << r << " " << c;
                        }
                    }
                }
            }
        }
    }
    g_xrAvx2Allowed = true;
    g_xrFmaAllowed = true;
}

// The clearing that skips what the whole-level filling writes leaves every
// DoG image byte for byte as the clearing and the filling do (borders, row
// padding, images that are no cache, both octaves, one to four intervals);
// where the filling does not apply it touches nothing and says so.
TEST_F(DescriptorTest, ClearAndFillLeavesTheCachesAsClearingThenFilling) {
    const std::pair<int32_t, int32_t> sizes[] = {{80, 128}, {64, 80}, {40, 196}, {36, 176}, {9, 12}, {3, 5}};
    uint32_t seed = 12345u;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    for (const auto& [cols, rows] : sizes) {
        for (uint32_t intvls = 1; intvls <= 4; ++intvls) {
            const uint32_t n = intvls + 3;
            XrPyramid gauss = TwoOctavePyramid(n, rows, cols), want = TwoOctavePyramid(n, rows, cols),
                      got = TwoOctavePyramid(n, rows, cols);
            for (int32_t o = 0; o < 2; ++o) {
                for (uint32_t i = 0; i < n; ++i) {
                    XrImage* g = gauss[o][i];
                    for (int32_t r = 0; r < g->height; ++r) {
                        for (int32_t c = 0; c < g->width; ++c)
                            At(g, r, c) = static_cast<float>(next() % 2560u) / 10.0f;
                    }
                }
            }
            for (const uint8_t variant : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
                for (const bool wide : {true, false}) {
                    // DoG images of random bytes, padding included.
                    for (int32_t o = 0; o < 2; ++o) {
                        for (uint32_t i = 0; i < n; ++i) {
                            for (int32_t k = 0; k < want[o][i]->imageSize; ++k) {
                                const auto b = static_cast<uint8_t>(next() >> 24);
                                want[o][i]->imageData[k] = b;
                                got[o][i]->imageData[k] = b;
                            }
                        }
                    }
                    g_xrAvx2Allowed = wide;
                    gDescrVariant = variant;
                    std::vector<uint8_t> before;
                    for (int32_t o = 0; o < 2; ++o) {
                        for (uint32_t i = 0; i < n; ++i)
                            before.insert(before.end(), got[o][i]->imageData,
                                          got[o][i]->imageData + got[o][i]->imageSize);
                    }
                    const bool applies = XrUseAvx2() && variant != 2;
                    ASSERT_EQ(XrClearAndFillGradientCaches(gauss, got, 2, intvls), applies);
                    size_t at = 0;
                    for (int32_t o = 0; o < 2; ++o) {
                        for (uint32_t i = 0; i < n; ++i) {
                            const XrImage* g = got[o][i];
                            if (!applies) {
                                ASSERT_EQ(std::memcmp(g->imageData, before.data() + at, g->imageSize), 0);
                            }
                            at += static_cast<size_t>(g->imageSize);
                        }
                    }
                    if (!applies) continue;
                    XrClearDogPyr(want, 2, intvls);
                    XrFillGradientCaches(gauss, want, 2, static_cast<int32_t>(intvls));
                    for (int32_t o = 0; o < 2; ++o) {
                        for (uint32_t i = 0; i < n; ++i) {
                            ASSERT_EQ(std::memcmp(want[o][i]->imageData, got[o][i]->imageData,
                                                  got[o][i]->imageSize),
                                      0)
                                << cols << " x " << rows << " intervals " << intvls << " octave " << o
                                << " image " << i << " variant " << int(variant);
                        }
                    }
                }
            }
            g_xrAvx2Allowed = true;
            gDescrVariant = 0;
            XrReleasePyr(&gauss, 2, static_cast<int32_t>(n));
            XrReleasePyr(&want, 2, static_cast<int32_t>(n));
            XrReleasePyr(&got, 2, static_cast<int32_t>(n));
        }
    }
}

// The filling limited to the points' windows: every entry within the
// descriptor window of a point (rows and columns up to 15 from it, 12 in the
// reduced mode; the orientation window is no wider) holds the whole-level
// value in both caches; every other entry holds that value or two zeros (so
// a reader fills it on use with the same value), borders and row padding as
// XrClearDogPyr leaves them. Points near every edge, on other
// octaves and intervals, without detection data; widths below one block of
// eight; a refused tile table (the first level's) falls back to the whole
// level.
TEST_F(DescriptorTest, FillingForThePointsGivesTheirWindowsTheWholeLevelValues) {
    if (!XrUseAvx2()) GTEST_SKIP() << "the filling applies on processors with AVX2 only";
    const std::pair<int32_t, int32_t> sizes[] = {{80, 128}, {64, 80}, {40, 196}, {36, 176}, {160, 256},
                                                 {9, 40},   {10, 12}, {17, 30},  {19, 40}};
    uint32_t seed = 2024u;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    constexpr uint32_t kIntvls = 3, kImages = kIntvls + 3;
    for (const auto& [cols, rows] : sizes) {
        for (const uint8_t mode : {uint8_t{0}, uint8_t{16}}) {
            for (const bool refuseTiles : {false, true}) {
                gScaleSpaceMode = mode;
                gDescrVariant = static_cast<uint8_t>(next() % 2);
                XrPyramid gauss = TwoOctavePyramid(kImages, rows, cols),
                          want = TwoOctavePyramid(kImages, rows, cols),
                          got = TwoOctavePyramid(kImages, rows, cols);
                for (int32_t o = 0; o < 2; ++o) {
                    for (uint32_t i = 0; i < kImages; ++i) {
                        XrImage* g = gauss[o][i];
                        for (int32_t r = 0; r < g->height; ++r) {
                            for (int32_t c = 0; c < g->width; ++c)  // ties and flat spots as well
                                At(g, r, c) = static_cast<float>(next() % 40u) * 0.5f;
                        }
                        for (int32_t k = 0; k < got[o][i]->imageSize; ++k)
                            got[o][i]->imageData[k] = static_cast<uint8_t>(next());
                    }
                }
                XrMemStorage* storage = XrCreateMemStorage(0);
                XrSeq* points = XrCreateSeq(storage);
                std::vector<XrDetectionData> data;
                data.reserve(40);
                for (int k = 0; k < 40; ++k) {
                    const int32_t o = static_cast<int32_t>(next() % 2);
                    const int32_t h = rows >> o, w = cols >> o;
                    // rows and columns from 20 outside the level to 20 past it
                    const int32_t r = static_cast<int32_t>(next() % static_cast<uint32_t>(h + 40)) - 20;
                    const int32_t c = static_cast<int32_t>(next() % static_cast<uint32_t>(w + 40)) - 20;
                    data.push_back(
                        {r, c, o, 1 + static_cast<int32_t>(next() % 4), 1.0f});  // interval 4: no cache
                    XrDetectFeature f{};
                    f.ddata = k == 39 ? nullptr : &data.back();
                    ASSERT_NE(XrSeqPush(points, &f), nullptr);
                }
                if (refuseTiles) XrSafeAllocFailAt(1);
                ASSERT_TRUE(XrClearAndFillGradientCaches(gauss, got, 2, kIntvls, points));
                XrSafeAllocFailAt(0);
                XrClearDogPyr(want, 2, kIntvls);
                g_xrFmaAllowed = false;  // the tiles' quotients by FMA against the divider's
                XrFillGradientCaches(gauss, want, 2, static_cast<int32_t>(kIntvls));
                g_xrFmaAllowed = true;
                const int32_t radius = mode == 16 ? 12 : 15;
                for (int32_t o = 0; o < 2; ++o) {
                    for (int32_t intv = 1; intv <= 3; ++intv) {
                        XrImage *go = got[o][intv - 1], *gm = got[o][intv + 2];
                        XrImage *wo = want[o][intv - 1], *wm = want[o][intv + 2];
                        std::vector<bool> windows(static_cast<size_t>(go->height * go->width), false);
                        for (size_t k = 0; k + 1 < data.size(); ++k) {  // the last point has no data
                            const XrDetectionData& d = data[k];
                            if (d.octv != o || d.intv != intv) continue;
                            for (int32_t r = d.row - radius; r <= d.row + radius; ++r) {
                                for (int32_t c = d.col - radius; c <= d.col + radius; ++c) {
                                    if (r >= 0 && r < go->height && c >= 0 && c < go->width)
                                        windows[static_cast<size_t>(r * go->width + c)] = true;
                                }
                            }
                        }
                        const bool whole = refuseTiles && o == 0 && intv == 1;  // its table refused
                        for (int32_t r = 0; r < go->height; ++r) {
                            for (int32_t c = 0; c < go->width; ++c) {
                                const bool read = windows[static_cast<size_t>(r * go->width + c)];
                                const bool same = std::memcmp(&At(go, r, c), &At(wo, r, c), 4) == 0 &&
                                                  std::memcmp(&At(gm, r, c), &At(wm, r, c), 4) == 0;
                                const uint32_t zero = 0;
                                const bool empty = std::memcmp(&At(go, r, c), &zero, 4) == 0 &&
                                                   std::memcmp(&At(gm, r, c), &zero, 4) == 0;
                                const bool interior =
                                    r > 0 && r < go->height - 1 && c > 0 && c < go->width - 1;
                                ASSERT_TRUE(same || (!read && !whole && interior && empty))
                                    << cols << " x " << rows << " mode " << int(mode) << " octave " << o
                                    << " interval " << intv << " at " << r << ", " << c << " read " << read;
                            }
                        }
                        // Row padding as XrClearDogPyr leaves it.
                        for (int32_t r = 0; r < go->height; ++r) {
                            const size_t used = 4 * static_cast<size_t>(go->width);
                            const size_t pad = static_cast<size_t>(go->widthStep) - used;
                            ASSERT_EQ(std::memcmp(go->imageData + r * go->widthStep + used,
                                                  wo->imageData + r * wo->widthStep + used, pad),
                                      0);
                            ASSERT_EQ(std::memcmp(gm->imageData + r * gm->widthStep + used,
                                                  wm->imageData + r * wm->widthStep + used, pad),
                                      0);
                        }
                    }
                }
                XrReleaseMemStorage(&storage);
                XrReleasePyr(&gauss, 2, static_cast<int32_t>(kImages));
                XrReleasePyr(&want, 2, static_cast<int32_t>(kImages));
                XrReleasePyr(&got, 2, static_cast<int32_t>(kImages));
            }
        }
    }
}

// The binary descriptor against its loops as first written (std::round of
// each sample's coordinates, the pairs bit by bit) on random levels at every
// sensor size: points near the edges, random orientations, and points whose
// orientation puts a sample's column or row exactly on a half (found by
// search below), including -0.5, which rounds out of the level.
TEST_F(DescriptorTest, BinaryDescriptorGivesThePlainLoopsBits) {
    struct Pose {
        int32_t row, col;
        float phi;
    };
    const auto sine = [](float phi, float c) {
        return phi < 0.0f ? -std::sqrt(1.0f - c * c) : std::sqrt(1.0f - c * c);
    };
    // Ties: a coordinate (col + u c + v s, or row + v c - u s) with a
    // fraction of exactly one half, at least four positive and one at -0.5.
    std::vector<Pose> ties;
    int positive = 0, negative = 0;
    for (int i = 0; i < 400000 && (positive < 4 || negative < 1); ++i) {
        const float phi = -3.1f + 6.2f * static_cast<float>(i) / 400000.0f;
        const float c = std::cos(phi), sn = sine(phi, c);
        const int32_t base = i % 14;
        for (int p = 0; p < kXrBriskPoints; ++p) {
            float u, v;
            XrBriskPattern(p, &u, &v);
            const float x = base + u * c + v * sn, y = base + v * c - u * sn;
            for (const float z : {x, y}) {
                if (z - std::floor(z) != 0.5f) continue;
                if (z == -0.5f && negative < 1) {
                    ++negative;
                    ties.push_back({z == y ? base : 20, z == x ? base : 20, phi});
                } else if (z > 0.0f && positive < 4) {
                    ++positive;
                    ties.push_back({z == y ? base : 20, z == x ? base : 20, phi});
                }
            }
        }
    }
    ASSERT_EQ(positive, 4);
    ASSERT_EQ(negative, 1);
    const std::pair<int32_t, int32_t> sizes[] = {{80, 128}, {64, 80}, {40, 196}, {36, 176}};
    for (const auto& [cols, rows] : sizes) {
        RandomStack st(99u + static_cast<uint32_t>(cols), rows, cols);
        st.Fill(0.0f, false);
        const XrImage* level = st.gauss.pyr[0][4];
        for (size_t n = 0; n < 48 + ties.size(); ++n) {
            const Pose pose = n < ties.size() ? ties[n]
                                              : Pose{static_cast<int32_t>(st.Uniform() * rows),
                                                     static_cast<int32_t>(st.Uniform() * cols),
                                                     (2.0f * st.Uniform() - 1.0f) * static_cast<float>(kPi)};
            XrMemStorage* storage = XrCreateMemStorage(0);
            XrSeq* seq = XrCreateSeq(storage);
            XrDetectFeature feat{};
            feat.orientation = pose.phi;
            feat.ddata = static_cast<XrDetectionData*>(XrSafeAlloc(sizeof(XrDetectionData)));
            feat.ddata->row = pose.row;
            feat.ddata->col = pose.col;
            XrSeqPush(seq, &feat);
            ST_Feature out{};
            XrComputeBinaryDescriptors(seq, &out, st.gauss.pyr);
            const float c = std::cos(pose.phi), sn = sine(pose.phi, c);
            float smp[kXrBriskPoints];
            for (int p = 0; p < kXrBriskPoints; ++p) {
                float u, v;
                XrBriskPattern(p, &u, &v);
                const auto cc = static_cast<int16_t>(std::round(pose.col + u * c + v * sn));
                const auto rr = static_cast<int16_t>(std::round(pose.row + v * c - u * sn));
                smp[p] = cc >= 0 && cc < cols && rr >= 0 && rr < rows
                             ? At(const_cast<XrImage*>(level), rr, cc)
                             : -1.0f;
            }
            for (int k = 0; k < 256; ++k) {
                const float sa = smp[kXrBriskPairTable[k][0]], sb = smp[kXrBriskPairTable[k][1]];
                ASSERT_EQ(Bit(out, k), sa >= 0.0f && sb >= 0.0f && sb < sa)
                    << cols << " x " << rows << " point " << n << " pair " << k;
            }
            XrReleaseMemStorage(&storage);
        }
    }
}

// Both forms of the weighted histogram (lanes on a processor with AVX2, and
// the plain one) and the Brisk one against the loops as first written, on a
// small stack and at every sensor size: points near every edge, caches partly
// empty, orientations at -pi, pi, zero and the half-bin boundaries.
TEST_F(DescriptorTest, OrientationHistogramsGiveThePlainLoopsBins) {
    const std::pair<int32_t, int32_t> sizes[] = {{48, 40},  {80, 128}, {64, 80},
                                                 {40, 196}, {36, 176}, {9, 30}};
    float want[36], got[36];
    for (const bool wide : {true, false}) {
        g_xrAvx2Allowed = wide;
        for (const auto& [cols, rows] : sizes) {
            RandomStack st(4242u + static_cast<uint32_t>(cols), rows, cols);
            for (const uint8_t mode : {uint8_t{0}, uint8_t{16}}) {
                gScaleSpaceMode = mode;
                for (int n = 0; n < 36; ++n) {
                    const bool weighted = n % 2 == 0;
                    st.Fill(0.0f, false);
                    const XrDetectionData dd{static_cast<int32_t>(st.Uniform() * static_cast<float>(rows)),
                                             static_cast<int32_t>(st.Uniform() * static_cast<float>(cols)), 0,
                                             1 + n % 3, 1.0f};
                    std::vector<uint8_t> caches[6];  // as filled, for the second run
                    for (int i = 0; i < 6; ++i) {
                        const XrImage* d = st.dog.pyr[0][i];
                        caches[i].assign(d->imageData, d->imageData + d->imageSize);
                    }
                    std::memset(want, 0, sizeof want);
                    std::memset(got, 0, sizeof got);
                    PlainOriHist(st.gauss.pyr[0][dd.intv], st.dog.pyr[0], &dd, want, weighted);
                    std::vector<uint8_t> filled[6];  // as the plain loops left them
                    for (int i = 0; i < 6; ++i) {
                        const XrImage* d = st.dog.pyr[0][i];
                        filled[i].assign(d->imageData, d->imageData + d->imageSize);
                        std::memcpy(st.dog.pyr[0][i]->imageData, caches[i].data(), caches[i].size());
                    }
                    if (weighted) {
                        XrMfsOriHist(st.gauss.pyr[0][dd.intv], st.dog.pyr[0], &dd, got);
                    } else {
                        XrBriskOriHist(st.gauss.pyr[0][dd.intv], st.dog.pyr[0], &dd, got);
                    }
                    ASSERT_EQ(std::memcmp(want, got, sizeof want), 0)
                        << cols << " x " << rows << " wide " << wide << " mode " << int(mode) << " point "
                        << n;
                    for (int i = 0; i < 6; ++i) {
                        ASSERT_EQ(
                            std::memcmp(st.dog.pyr[0][i]->imageData, filled[i].data(), filled[i].size()), 0)
                            << "cache " << i << ", " << cols << " x " << rows << " wide " << wide << " point "
                            << n;
                    }
                }
            }
        }
    }
    g_xrAvx2Allowed = true;
}

// Orientations packed densely around every half-bin boundary and the ends of
// [-pi, pi] (consecutive floats, hundreds of ulps each way): the lane form's
// bin (a product with 1 / (2 pi)) is the plain loop's (a quotient by 2 pi).
TEST_F(DescriptorTest, OrientationBinsAtHalfBinBoundariesGiveThePlainLoopsBins) {
    RandomStack st(31u, 40, 48);
    float want[36], got[36];
    gScaleSpaceMode = 0;
    for (int k = 0; k <= 36; ++k) {
        const float edge =
            k == 36 ? static_cast<float>(kPi) : static_cast<float>((k + 0.5) * 2.0 * kPi / 36 - kPi);
        float o = edge;
        for (int i = 0; i < 800; ++i) o = std::nextafter(o, -4.0f);
        for (int i = 0; i < 6; ++i) {
            XrImage* d = st.dog.pyr[0][i];
            for (int32_t r = 0; r < d->height; ++r) {
                for (int32_t c = 0; c < d->width; ++c) {
                    if (i <= 2) {
                        At(d, r, c) = o;
                        o = std::nextafter(o, 4.0f);
                    } else {
                        At(d, r, c) = 1.0f + st.Uniform();
                    }
                }
            }
        }
        for (const int32_t intv : {1, 2, 3}) {
            const XrDetectionData dd{20, 24, 0, intv, 1.0f};
            std::memset(want, 0, sizeof want);
            std::memset(got, 0, sizeof got);
            for (const bool weighted : {true, false}) {
                std::memset(want, 0, sizeof want);
                std::memset(got, 0, sizeof got);
                PlainOriHist(st.gauss.pyr[0][intv], st.dog.pyr[0], &dd, want, weighted);
                if (weighted) {
                    XrMfsOriHist(st.gauss.pyr[0][intv], st.dog.pyr[0], &dd, got);
                } else {
                    XrBriskOriHist(st.gauss.pyr[0][intv], st.dog.pyr[0], &dd, got);
                }
                ASSERT_EQ(std::memcmp(want, got, sizeof want), 0)
                    << "boundary " << k << " interval " << intv << " weighted " << weighted;
            }
        }
    }
}

// Cache angles no gradient gives (a cache handed in holding other values):
// in both histograms and both forms a NaN angle and one that rounds below bin
// 0 add to no bin, and one past the top counts as bin 0, as -pi does; the
// descriptor window takes an angle no whole turn moves (infinite, or more
// than 2^27 across) as NaN rather than turning it for ever.
TEST_F(DescriptorTest, AnglesNoGradientGivesStayInsideTheHistograms) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    const float kPiF = static_cast<float>(kPi);
    RandomStack st(57u, 40, 48);
    gScaleSpaceMode = 0;
    XrDetectionData dd{20, 24, 0, 2, 1.0f};
    const auto fill = [&](float ori) {
        st.Fill(0.0f, false);
        for (int32_t r = 0; r < 40; ++r) {
            for (int32_t c = 0; c < 48; ++c) {
                At(st.dog.pyr[0][dd.intv - 1], r, c) = ori;
                At(st.dog.pyr[0][dd.intv + 2], r, c) = 1.0f + static_cast<float>((r * 7 + c * 3) % 5);
            }
        }
    };
    using Hist = std::array<float, 36>;
    const auto oriHist = [&](float ori, bool weighted) {
        fill(ori);
        Hist h{};
        if (weighted) {
            XrMfsOriHist(st.gauss.pyr[0][dd.intv], st.dog.pyr[0], &dd, h.data());
        } else {
            XrBriskOriHist(st.gauss.pyr[0][dd.intv], st.dog.pyr[0], &dd, h.data());
        }
        return h;
    };
    // The angle whose bin value (ori + pi) 36 / (2 pi) is the last one above
    // -0.5 (bin 0), and the float below it (no bin).
    float lowest = -3.2f;
    while ((std::nextafter(lowest, -4.0f) + kPi) * 36 / (2.0 * kPi) > -0.5)
        lowest = std::nextafter(lowest, -4.0f);
    const Hist none{};
    for (const bool wide : {true, false}) {
        g_xrAvx2Allowed = wide;
        for (const bool weighted : {true, false}) {
            const Hist bottom = oriHist(-kPiF, weighted);
            ASSERT_GT(bottom[0], 0.0f);
            ASSERT_TRUE(std::all_of(bottom.begin() + 1, bottom.end(), [](float v) { return v == 0.0f; }));
            for (const float o : {lowest, 4.0f, 1e9f, 3e38f, inf}) {
                EXPECT_EQ(std::memcmp(oriHist(o, weighted).data(), bottom.data(), sizeof(Hist)), 0)
                    << o << " weighted " << weighted << " wide " << wide;
            }
            for (const float o : {std::nextafter(lowest, -4.0f), -4.0f, -1e9f, -inf, nan}) {
                EXPECT_EQ(std::memcmp(oriHist(o, weighted).data(), none.data(), sizeof(Hist)), 0)
                    << o << " weighted " << weighted << " wide " << wide;
            }
        }
    }
    // The window: bins compared with NaN as NaN.
    const auto window = [&](float ori) {
        fill(ori);
        XrDetectFeature feat{};
        feat.orientation = 0.3f;
        feat.ddata = &dd;
        std::array<float, 128> h{};
        XrDescriptorHist(&feat, st.gauss.pyr, st.dog.pyr, h.data());
        return h;
    };
    const auto sameBins = [](const std::array<float, 128>& a, const std::array<float, 128>& b) {
        for (size_t i = 0; i < a.size(); ++i) {
            if (std::isnan(a[i]) != std::isnan(b[i])) return false;
            if (!std::isnan(a[i]) && std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return false;
        }
        return true;
    };
    g_xrAvx2Allowed = true;
    const auto laneNanBins = window(nan);  // both forms put a NaN angle's products in the same bins
    for (const bool wide : {true, false}) {
        g_xrAvx2Allowed = wide;
        const auto nanBins = window(nan);
        ASSERT_TRUE(std::any_of(nanBins.begin(), nanBins.end(), [](float v) { return std::isnan(v); }));
        ASSERT_TRUE(sameBins(nanBins, laneNanBins)) << wide;
        for (const float o : {inf, -inf, std::nextafter(0x1p27f, inf), -1e30f}) {
            EXPECT_TRUE(sameBins(window(o), nanBins)) << o << " wide " << wide;
        }
        // Far outside a turn, but each turn still moves it: turned into range.
        const auto far = window(1e6f);
        EXPECT_TRUE(std::all_of(far.begin(), far.end(), [](float v) { return std::isfinite(v); })) << wide;
        EXPECT_TRUE(std::any_of(far.begin(), far.end(), [](float v) { return v > 0.0f; })) << wide;
    }
    g_xrAvx2Allowed = true;
}

// The unweighted histogram on empty caches over gradients that test the
// angle: zero gradients with every sign of zero, dy = +-0 with dx negative
// (atan2 = +-pi), equal magnitudes, ratios at tan(pi / 8) where the angle's
// reduction switches, angles a hair from bin boundaries, and pairs whose
// angle lies so near a float rounding midpoint that the lanes' double must
// give way to libm's. The histogram and both caches are the plain loops'.
TEST_F(DescriptorTest, UnweightedHistogramStoresLibmsAngles) {
    struct Grad {
        float dy, dx;
    };
    std::vector<Grad> cases = {{0.0f, 0.0f},
                               {-0.0f, 0.0f},
                               {0.0f, -0.0f},
                               {-0.0f, -0.0f},
                               {0.0f, -3.0f},
                               {-0.0f, -3.0f},
                               {0.0f, 5.0f},
                               {-0.0f, 5.0f},
                               {3.0f, 3.0f},
                               {-3.0f, 3.0f},
                               {3.0f, -3.0f},
                               {-3.0f, -3.0f},
                               {0.0f, 1e-45f},
                               {-1e-45f, -7.0f},
                               {200.0f, -1e-3f},
                               {-0x1.be27e8p+10f, 0x1.dbdc34p-16f},
                               {-0x1.20ec2p+15f, -0x1.1f1f12p+13f},
                               // ratios near 0.5, outside the polynomial's range unless reduced
                               {0x1.6329cp+3f, 0x1.663a88p+4f},
                               {0x1.09d5c6p+5f, 0x1.0b38a6p+6f},
                               {0x1.cf7fa4p+5f, -0x1.cf83aap+6f},
                               // ratios between 0.35 and tan(pi / 8), outside it if reduced
                               {-0x1.2b5a84p+5f, 0x1.9f8434p+6f},
                               {-0x1.071ecp+6f, -0x1.7172b8p+4f},
                               {-0x1.19537p+5f, 0x1.7c18f4p+6f}};
    for (const float r : {0.41421354f, 0.41421357f, 0.4142136f, 2.4142134f, 2.4142137f}) {
        cases.push_back({r, 1.0f});
        cases.push_back({-1.0f, -r});
    }
    for (int k = 0; k < 36; ++k) {  // a hair either side of each half-bin boundary
        const double t = (k + 0.5) * 2.0 * kPi / 36 - kPi;
        for (const double e : {-1e-6, 1e-6})
            cases.push_back(
                {static_cast<float>(100.0 * std::sin(t + e)), static_cast<float>(100.0 * std::cos(t + e))});
    }
    RandomStack st(5u, 40, 48);
    for (int i = 0; i < 6; ++i) {
        XrImage* g = st.gauss.pyr[0][i];
        for (int32_t r = 0; r < g->height; ++r)
            for (int32_t c = 0; c < g->width; ++c) At(g, r, c) = 0.0f;
    }
    // Case k at (11 + 3 (k / 15), 2 + 3 (k % 15)), apart from the others'
    // neighbours: the differences come out exact.
    ASSERT_LE(cases.size(), 105u);
    for (size_t k = 0; k < cases.size(); ++k) {
        const int32_t y = 11 + 3 * static_cast<int32_t>(k / 15), x = 2 + 3 * static_cast<int32_t>(k % 15);
        for (int i = 1; i <= 3; ++i) {
            At(st.gauss.pyr[0][i], y - 1, x) = cases[k].dy;
            At(st.gauss.pyr[0][i], y, x + 1) = cases[k].dx;
        }
    }
    float want[36], got[36];
    for (const int32_t intv : {1, 2, 3})
        for (const int32_t col : {11, 24, 37}) {
            const XrDetectionData dd{20, col, 0, intv, 1.0f};
            for (int i = 0; i < 6; ++i)
                std::memset(st.dog.pyr[0][i]->imageData, 0, st.dog.pyr[0][i]->imageSize);
            std::memset(want, 0, sizeof want);
            std::memset(got, 0, sizeof got);
            PlainOriHist(st.gauss.pyr[0][intv], st.dog.pyr[0], &dd, want, false);
            std::vector<uint8_t> filled[6];
            for (int i = 0; i < 6; ++i) {
                XrImage* d = st.dog.pyr[0][i];
                filled[i].assign(d->imageData, d->imageData + d->imageSize);
                std::memset(d->imageData, 0, d->imageSize);
            }
            XrBriskOriHist(st.gauss.pyr[0][intv], st.dog.pyr[0], &dd, got);
            ASSERT_EQ(std::memcmp(want, got, sizeof want), 0) << "interval " << intv << " column " << col;
            for (int i = 0; i < 6; ++i) {
                ASSERT_EQ(std::memcmp(st.dog.pyr[0][i]->imageData, filled[i].data(), filled[i].size()), 0)
                    << "cache " << i << " interval " << intv << " column " << col;
            }
        }
}

TEST_F(DescriptorTest, RoundHalfAwayIsStdRound) {
    // Ties both ways, the neighbours of ties (0.49999999999999994 rounds to 0,
    // where floor(x + 0.5) gives 1), zeros, and the largest values in range.
    std::vector<double> xs = {0.0,
                              -0.0,
                              0.5,
                              -0.5,
                              1.5,
                              -1.5,
                              2.5,
                              -2.5,
                              35.5,
                              36.0,
                              1e-300,
                              -1e-300,
                              2147483646.5,
                              -2147483647.5,
                              2147483647.0,
                              -2147483648.0,
                              4503599627370495.5 - 4503599627370496.0 + 17.0};
    for (const double t : {0.5, 1.5, 2.5, 17.5, 35.5, 1048575.5}) {
        for (const double x : {t, -t}) {
            xs.push_back(std::nextafter(x, 0.0));
            xs.push_back(std::nextafter(x, 2.0 * x));
        }
    }
    uint32_t seed = 99u;
    for (int i = 0; i < 2000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        xs.push_back((static_cast<double>(seed) / 4294967296.0 - 0.5) * (i < 1000 ? 80.0 : 4e9));
    }
    for (const double x : xs) {
        if (std::fabs(std::round(x)) > 2147483647.0) continue;
        ASSERT_EQ(XrRoundHalfAway(x), static_cast<int32_t>(std::round(x))) << std::hexfloat << x;
    }
}

TEST_F(DescriptorTest, ResponseOrder) {
    XrDetectFeature a{}, b{};
    a.response = 2.0f;
    b.response = 3.0f;
    EXPECT_EQ(XrFeatureCmp(&a, &b, nullptr), 1);
    EXPECT_EQ(XrFeatureCmp(&b, &a, nullptr), -1);
    EXPECT_EQ(XrFeatureCmp(&a, &a, nullptr), 0);
    xrtest::LogCapture log;
    EXPECT_EQ(XrFeatureCmp(nullptr, &a, nullptr), 0);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrFeatureCmp...(feat1 == NULL) || (feat2 == NULL)\n"));
}

}  // namespace
