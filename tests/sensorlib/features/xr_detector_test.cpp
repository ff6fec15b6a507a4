// The detector entry points on synthetic fingers: the same image gives the
// same bytes; most keypoints of a square image reappear in its 90-degree
// rotation (within a pixel and an orientation bin, most descriptor bits
// equal) for every detector configuration the template modes use; the
// candidate cuts, the 170 rule of a reduced run, the pixel filters, flat and
// refused inputs, and allocation failures walked through both detectors.
#include "sensorlib/features/xr_detector.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/assess/xr_matcher_settings.h"
#include "sensorlib/features/xr_descriptors.h"
#include "sensorlib/features/xr_scale_space.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_state.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Config {
    const char* name;
    bool binary;
    uint8_t descrSel;  // 1: variant 0, 2: variant 1
    bool reduced;
};
// The detector runs of the template modes: 0/2 histogram variant 0, 3
// variant 1, 1 binary, 4 reduced histogram.
const Config kConfigs[] = {
    {"histogram, variant 0", false, 1, false},
    {"histogram, variant 1", false, 2, false},
    {"binary", true, 0, false},
    {"reduced histogram", false, 1, true},
};

XrImage* ToImage(const std::vector<uint8_t>& pixels, int32_t rows, int32_t cols) {
    const XrSize size{rows, cols};
    XrImage* img = XrCreateImage(&size, DEPTH_8U);
    for (int32_t r = 0; r < rows; ++r)
        std::memcpy(img->imageData + r * img->widthStep, &pixels[r * cols], cols);
    return img;
}

XrImage* FingerImage(int finger, int impression, int32_t rows, int32_t cols) {
    fingers::ImpressionDesc d;
    d.rows = rows;
    d.cols = cols;
    d.seed = 5;
    const fingers::GreyImage g = fingers::Impression(finger, impression, d);
    return ToImage(g.pixels, rows, cols);
}

// J(r, c) = I(n - 1 - c, r): a quarter turn clockwise on the screen.
XrImage* Rotate(const XrImage* img) {
    const int32_t n = img->width;
    std::vector<uint8_t> out(static_cast<size_t>(n) * n);
    for (int32_t r = 0; r < n; ++r) {
        for (int32_t c = 0; c < n; ++c) out[r * n + c] = img->imageData[(n - 1 - c) * img->widthStep + r];
    }
    return ToImage(out, n, n);
}

XrDetectParam Params(XrImage* img, const Config& cfg) {
    XrDetectParam p{};
    p.intvls = 3;
    p.sigma = 1.6f;
    p.contrThr = 0.02f;
    p.curvThr = 15;
    p.imgDbl = cfg.reduced ? 0 : 1;
    p.descrWidth = 4;
    p.descrHistBins = 8;
    p.img = img;
    p.octvs = cfg.reduced ? 1 : 2;
    p.area = 100;
    p.descrSel = cfg.descrSel;
    p.reduced = cfg.reduced ? 1 : 0;
    p.scale = 1.0f;
    return p;
}

ST_Feature* const kUntouched = reinterpret_cast<ST_Feature*>(uintptr_t{0x10});

struct Result {
    uint64_t counts = 0;
    bool written = false;
    std::vector<ST_Feature> sets[2];
};

Result Detect(const XrDetectParam& p, bool binary) {
    Result res;
    ST_Feature* f1 = kUntouched;
    ST_Feature* f2 = kUntouched;
    res.counts = binary ? XrGetMfbFeatures(&f1, &f2, p) : XrGetMfsFeatures(&f1, &f2, p);
    EXPECT_EQ(f1 == kUntouched, f2 == kUntouched);
    res.written = f1 != kUntouched;
    if (res.written) {
        const uint32_t n[2] = {XrMaxExtremumCount(res.counts), XrMinExtremumCount(res.counts)};
        ST_Feature* arrays[2] = {f1, f2};
        for (int s = 0; s < 2; ++s) {
            if (arrays[s] != nullptr) res.sets[s].assign(arrays[s], arrays[s] + n[s]);
            XrSafeFree(arrays[s]);
        }
    } else {
        EXPECT_EQ(res.counts, 0u);
    }
    return res;
}

size_t DistinctPositions(const Result& r) {
    std::set<std::pair<float, float>> pos;
    for (const auto& set : r.sets) {
        for (const ST_Feature& f : set) pos.emplace(f.x, f.y);
    }
    return pos.size();
}

// Candidates of the search alone, through the public stages.
int32_t CandidateCount(XrImage* img, const Config& cfg, float contrThr) {
    gScaleSpaceMode = cfg.reduced ? 16 : 4;
    XrImage* init = XrCreateInitImg(img, cfg.reduced ? 0 : 1);
    const uint32_t octvs = cfg.reduced ? 1 : 2;
    XrPyramid gauss = XrBuildGaussPyr(init, octvs, 3);
    XrPyramid dog = XrBuildDogPyr(gauss, octvs, 3);
    XrMemStorage* storage = XrCreateMemStorage(0);
    XrSeq* seq = nullptr;
    EXPECT_EQ(XrScaleSpaceExtrema(dog, static_cast<int32_t>(octvs), 3, 15, &seq, storage, contrThr), 0);
    const int32_t total = seq->total;
    XrFreeSeqDetectionData(seq);
    XrReleaseMemStorage(&storage);
    XrReleasePyr(&dog, static_cast<int32_t>(octvs), 6);
    XrReleasePyr(&gauss, static_cast<int32_t>(octvs), 6);
    XrReleaseImage(&init);
    return total;
}

class DetectorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        live_ = XrSafeAllocLiveBlocks();
        g_validBitRef = 0;
        g_badPixBitRef = 0;
        gMaxFeatureNum = 160;
    }
    void TearDown() override {
        gMaxFeatureNum = savedMax_;
        g_validBitRef = savedValid_;
        g_badPixBitRef = savedBad_;
        gScaleSpaceMode = savedMode_;
        gDescrVariant = savedVariant_;
        EXPECT_EQ(XrSafeAllocLiveBlocks(), live_);
    }
    uint16_t savedMax_ = gMaxFeatureNum;
    uint8_t savedValid_ = g_validBitRef, savedBad_ = g_badPixBitRef;
    uint8_t savedMode_ = gScaleSpaceMode, savedVariant_ = gDescrVariant;
    int64_t live_ = 0;
};

TEST_F(DetectorTest, SameImageSameBytesAndQuarterTurnInvariance) {
    for (const Config& cfg : kConfigs) {
        for (int finger : {3, 11}) {
            gMaxFeatureNum = 160;
            // Mode 4 detects on the 1.5 x image of a 96 x 96 sensor.
            const int32_t n = cfg.reduced ? 144 : 96;
            XrImage* img = FingerImage(finger, 0, n, n);
            XrImage* rot = Rotate(img);
            const Result a = Detect(Params(img, cfg), cfg.binary);
            gMaxFeatureNum = 160;
            const Result b = Detect(Params(img, cfg), cfg.binary);
            gMaxFeatureNum = 160;
            const Result r = Detect(Params(rot, cfg), cfg.binary);
            ASSERT_TRUE(a.written) << cfg.name;
            ASSERT_TRUE(r.written) << cfg.name;
            EXPECT_EQ(a.counts, b.counts) << cfg.name;
            for (int s = 0; s < 2; ++s) {
                ASSERT_EQ(a.sets[s].size(), b.sets[s].size());
                EXPECT_EQ(
                    std::memcmp(a.sets[s].data(), b.sets[s].data(), a.sets[s].size() * sizeof(ST_Feature)), 0)
                    << cfg.name;
            }
            // (x, y) in the image is (n - 1 - y, x) in the turned one; the
            // doubled grid samples input position j / 2 - 0.25, so reported
            // positions carry a quarter pixel: n - 0.5 - y for doubled runs.
            const double shift = cfg.reduced ? 1.0 : 0.5;
            int total = 0, found = 0;
            int64_t bits = 0, equalBits = 0;
            for (int s = 0; s < 2; ++s) {
                for (const ST_Feature& f : a.sets[s]) {
                    ++total;
                    const double ex = n - shift - f.y, ey = f.x;
                    double eo = f.orientation - kPi / 2;
                    for (const ST_Feature& g : r.sets[s]) {
                        double d = std::fabs(g.orientation - eo);
                        while (d > kPi) d = std::fabs(d - 2 * kPi);
                        if (std::fabs(g.x - ex) <= 1.0 && std::fabs(g.y - ey) <= 1.0 && d <= 2 * kPi / 36) {
                            ++found;
                            bits += 256;
                            for (int w = 0; w < 8; ++w)
                                equalBits += 32 - std::popcount(f.descriptor[w] ^ g.descriptor[w]);
                            break;
                        }
                    }
                }
            }
            EXPECT_GT(total, 20) << cfg.name;
            EXPECT_GE(found, total * 7 / 10)
                << cfg.name << " finger " << finger << ": " << found << " of " << total;
            EXPECT_GE(equalBits, bits * 8 / 10)
                << cfg.name << " finger " << finger << ": " << equalBits << " of " << bits;
            XrReleaseImage(&rot);
            XrReleaseImage(&img);
        }
    }
}

TEST_F(DetectorTest, CandidateCutsAndTheReducedLimit) {
    gMaxFeatureNum = 300;
    // An image with more than 262 candidates, but at most 301, so the binary
    // detector's single removal shows in its output (the size decides: the
    // contrast tests hardly bind on 8-bit images).
    XrImage* img = nullptr;
    int32_t candidates = 0;
    for (int32_t n = 150; n <= 200 && img == nullptr; n += 4) {
        XrImage* trial = FingerImage(5, 1, n, n);
        candidates = CandidateCount(trial, kConfigs[0], 0.02f);
        if (candidates > 262 && candidates <= 301) {
            img = trial;
        } else {
            XrReleaseImage(&trial);
        }
    }
    ASSERT_NE(img, nullptr) << "no image size gives 263..301 candidates";
    const float contr = 0.02f;
    // Clones share their point's position and come after all points.
    XrDetectParam p = Params(img, kConfigs[0]);
    p.contrThr = contr;
    const Result mfs = Detect(p, false);
    EXPECT_EQ(DistinctPositions(mfs), 262u);
    p = Params(img, kConfigs[2]);
    p.contrThr = contr;
    const Result mfb = Detect(p, true);
    EXPECT_EQ(DistinctPositions(mfb), static_cast<size_t>(candidates - 1));

    // Reduced (one octave, no doubling): 160 candidates, and the run leaves
    // the limit at 170 for the runs after it.
    XrImage* big = FingerImage(5, 1, 320, 320);
    EXPECT_GT(CandidateCount(big, kConfigs[3], contr), 160);
    p = Params(big, kConfigs[3]);
    const Result red = Detect(p, false);
    EXPECT_EQ(DistinctPositions(red), 160u);
    EXPECT_EQ(gMaxFeatureNum, 170);
    p = Params(big, kConfigs[0]);
    const Result after = Detect(p, false);
    EXPECT_EQ(after.sets[0].size() + after.sets[1].size(), 170u);
    XrReleaseImage(&big);
    XrReleaseImage(&img);
}

TEST_F(DetectorTest, PixelFilters) {
    XrImage* img = FingerImage(7, 0, 64, 64);
    std::vector<uint8_t> none(64 * 64 / 8, 0), all(64 * 64 / 8, 0xFF), left(64 * 64 / 8, 0);
    for (int r = 0; r < 64; ++r)
        left[r * 8] = left[r * 8 + 1] = left[r * 8 + 2] = left[r * 8 + 3] = 0xFF;  // columns 0..31
    const Config& cfg = kConfigs[0];
    const Result plain = Detect(Params(img, cfg), false);
    ASSERT_TRUE(plain.written);

    g_validBitRef = 1;
    XrDetectParam p = Params(img, cfg);
    p.validFlg = none.data();
    const Result full = Detect(p, false);  // area 100: the valid-pixel filter does not run
    EXPECT_EQ(full.counts, plain.counts);
    p.area = 99;
    const Result empty = Detect(p, false);  // every point dropped: no arrays
    EXPECT_FALSE(empty.written);
    p.validFlg = left.data();
    const Result half = Detect(p, false);
    ASSERT_TRUE(half.written);
    for (const auto& set : half.sets) {
        for (const ST_Feature& f : set) EXPECT_LT(f.x, 33.0f);
    }
    g_validBitRef = 0;

    g_badPixBitRef = 1;
    p = Params(img, cfg);
    p.badPixValidBitRefEn = none.data();
    EXPECT_FALSE(Detect(p, false).written);  // whatever the area
    EXPECT_FALSE(Detect(p, true).written);
    p.badPixValidBitRefEn = all.data();
    EXPECT_EQ(Detect(p, false).counts, plain.counts);
    XrReleaseImage(&img);
}

TEST_F(DetectorTest, FlatAndRefusedInputs) {
    const XrSize size{64, 64};
    XrImage* flat = XrCreateImage(&size, DEPTH_8U);
    std::memset(flat->imageData, 128, flat->imageSize);
    for (const Config& cfg : kConfigs) {
        const Result r = Detect(Params(flat, cfg), cfg.binary);
        EXPECT_FALSE(r.written) << cfg.name;  // no point: the run ends before the arrays
    }
    xrtest::LogCapture log;
    ST_Feature* f1 = kUntouched;
    ST_Feature* f2 = kUntouched;
    XrDetectParam p = Params(flat, kConfigs[0]);
    struct Case {
        const char* line;
        std::function<uint64_t()> call;
    } cases[] = {
        {"brenvolta-lib:XrGetMfsFeatures...img == NULL\n",
         [&] {
             XrDetectParam q = p;
             q.img = nullptr;
             return XrGetMfsFeatures(&f1, &f2, q);
         }},
        {"brenvolta-lib:XrGetMfsFeatures...feat1 == NULL\n",
         [&] { return XrGetMfsFeatures(nullptr, &f2, p); }},
        {"brenvolta-lib:XrGetMfbFeatures...feat2 == NULL\n",
         [&] { return XrGetMfbFeatures(&f1, nullptr, p); }},
        {"brenvolta-lib:XrGetMfsFeatures...validFlg == NULL\n",
         [&] {
             g_validBitRef = 1;
             const uint64_t r = XrGetMfsFeatures(&f1, &f2, p);
             g_validBitRef = 0;
             return r;
         }},
        {"brenvolta-lib:XrGetMfbFeatures...badPixValidBitRefEn == NULL\n",
         [&] {
             g_badPixBitRef = 1;
             const uint64_t r = XrGetMfbFeatures(&f1, &f2, p);
             g_badPixBitRef = 0;
             return r;
         }},
    };
    for (const Case& c : cases) {
        xrtest::CapturedLines().clear();
        EXPECT_EQ(c.call(), 0u) << c.line;
        EXPECT_TRUE(log.Has(c.line)) << c.line;
        EXPECT_EQ(f1, kUntouched);
        EXPECT_EQ(f2, kUntouched);
    }
    // Intervals the pyramid cannot smooth, and one interval for the binary
    // descriptor (it samples level 4), are refused.
    p.intvls = 4;
    EXPECT_EQ(XrGetMfsFeatures(&f1, &f2, p), 0u);
    p.intvls = 1;
    EXPECT_EQ(XrGetMfbFeatures(&f1, &f2, p), 0u);
    EXPECT_EQ(f1, kUntouched);
    XrReleaseImage(&flat);
}

TEST_F(DetectorTest, AllocationFailuresLeakNothing) {
    XrImage* img = FingerImage(2, 0, 40, 40);
    for (const Config& cfg : kConfigs) {
        const XrDetectParam p = Params(img, cfg);
        const int allocations = xrtest::WalkAllocFailures(
            [&] {
                gMaxFeatureNum = 160;
                return Detect(p, cfg.binary);
            },
            // Each refusal ends the run with nothing written, or leaves a
            // set without its array (count 0), or skips a clone or a
            // smoothing inside the orientation stage.
            [](const Result& r) { return !r.written || r.sets[0].size() == XrMaxExtremumCount(r.counts); },
            [](const Result&) {});
        EXPECT_GT(allocations, 20) << cfg.name;
    }
    XrReleaseImage(&img);
}

}  // namespace
