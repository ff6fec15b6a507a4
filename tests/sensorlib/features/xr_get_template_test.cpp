// The full template builder on synthetic fingers: the same image gives the
// same bytes in every algorithm mode; what the modes change (spatial radius,
// descriptor variant, the reduced mode-4 run); the three fill rules and the
// mask against a reference of the rules; the quality bytes (computed, handed
// in, clamped to 100); the stretch before them; the bad-pixel switch; the bit
// image by switch; the step times; the cut of a set to 255
// points; refusals (null arguments, unfit template buffers, a mode without
// detector, a flat image, a failed texture mask); allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/assess/xr_image_quality.h"
#include "sensorlib/assess/xr_matcher_settings.h"
#include "sensorlib/assess/xr_stretch_enhance.h"
#include "sensorlib/enhance/xr_bin_v3.h"
#include "sensorlib/enhance/xr_binarise.h"
#include "sensorlib/enhance/xr_contrast_texture.h"
#include "sensorlib/enhance/xr_hist_stretch.h"
#include "sensorlib/enhance/xr_spa_settings.h"
#include "sensorlib/features/xr_detect_records.h"
#include "sensorlib/features/xr_detector.h"
#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_simd.h"
#include "sensorlib/imagecore/xr_state.h"
#include "tests/sensorlib/features/xr_features_test_support.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

std::vector<uint8_t> Print(int finger, int cols = 96, int rows = 96) {
    fingers::ImpressionDesc d;
    d.rows = rows;
    d.cols = cols;
    d.seed = 5;
    return fingers::Impression(finger, 0, d).pixels;
}

bool Bit(const uint8_t* bits, uint32_t i) { return ((bits[i >> 3] >> (i & 7)) & 1u) != 0; }

// Everything a build leaves: the template's bytes and the processed image.
std::vector<uint8_t> Result(const ST_OrmelTemplate& t, const std::vector<uint8_t>& img) {
    std::vector<uint8_t> out(img);
    auto put = [&out](const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    put(t.pTemplateFeature, t.featBufSize);
    put(t.templateBinDiscr, t.binBufSize);
    put(t.templatePixValid, t.maskBufSize);
    put(&t.headerSize, sizeof(ST_OrmelTemplate) - offsetof(ST_OrmelTemplate, headerSize));
    return out;
}

class GetTemplateTest : public xrtest::MatcherTest {
  protected:
    void SetUp() override {
        xrtest::MatcherTest::SetUp();
        g_sensor_infor.spa_en = 1;
        g_sensor_infor.image_stretch_en = 0;
        g_sensor_infor.bin_image_enhance = 0;
        g_validBitRef = 1;
        g_badPixBitRef = 0;
        XrSetMaxFeatureNum(160);
        t_ = XrCreateSubTemplate();
        ASSERT_NE(t_, nullptr);
    }
    void TearDown() override {
        XrReleaseSubTemplate(t_);
        gMaxFeatureNum = savedMax_;
        g_validBitRef = savedValid_;
        g_badPixBitRef = savedBad_;
        gDescrVariant = savedVariant_;
        xrtest::MatcherTest::TearDown();
    }
    void Restart(int32_t cols, int32_t rows) {
        XrReleaseSubTemplate(t_);
        StartMatcher(cols, rows);
        t_ = XrCreateSubTemplate();
        ASSERT_NE(t_, nullptr);
    }
    uint32_t Count() const { return uint32_t{t_->nFeatureNum[0]} + t_->nFeatureNum[1]; }

    ST_OrmelTemplate* t_ = nullptr;
    uint16_t savedMax_ = gMaxFeatureNum;
    uint8_t savedValid_ = g_validBitRef, savedBad_ = g_badPixBitRef, savedVariant_ = gDescrVariant;
};

TEST_F(GetTemplateTest, EveryModeGivesTheSameBytesTwice) {
    for (uint8_t mode = 0; mode <= 4; ++mode) {
        g_sensor_infor.algo_mode = mode;
        std::vector<uint8_t> first;
        for (int run = 0; run < 2; ++run) {
            XrSetMaxFeatureNum(160);
            gDescrVariant = 0;
            std::vector<uint8_t> img = Print(6);
            std::memset(t_->matchFlag, 0xAB, sizeof t_->matchFlag);
            t_->matchHmatrix[7] = 99;
            ASSERT_EQ(XrGetTemplate(img.data(), t_, nullptr), 0) << int(mode);
            EXPECT_GT(Count(), 10u) << int(mode);
            EXPECT_EQ(t_->featureSetNum, 2);
            EXPECT_EQ(t_->featBufSize, Count() * kXrFeatureBytes);
            EXPECT_EQ(gFeatureMaxNum, t_->nFeatureNum[0]);
            EXPECT_EQ(gFeatureMinNum, t_->nFeatureNum[1]);
            EXPECT_EQ(gOrmelTempupdateInfor->imageArea, t_->templateArea);
            EXPECT_EQ(t_->matchFlag[3], 0);
            EXPECT_EQ(t_->matchHmatrix[7], 0u);
            EXPECT_EQ(t_->binWordNum, 96u * 96u / 64u);
            for (uint32_t i = 0; i < Count(); ++i) {
                const ST_Feature& f = t_->pTemplateFeature[i];
                ASSERT_TRUE(f.x >= 0.0f && f.x < 96.0f && f.y >= 0.0f && f.y < 96.0f)
                    << int(mode) << " " << i;
            }
            const std::vector<uint8_t> got = Result(*t_, img);
            if (run == 0) {
                first = got;
            } else {
                EXPECT_EQ(got, first) << int(mode);
            }
        }
    }
}

// The fast paths of the build (chosen at run time on a processor with AVX2,
// with FMA and without) give the plain form's template and image bit for bit:
// every sensor size, every mode, three fingers.
TEST_F(GetTemplateTest, FastPathsGiveThePlainTemplates) {
    if (!XrUseAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    const std::pair<int32_t, int32_t> sizes[] = {{80, 128}, {64, 80}, {40, 196}, {36, 176}, {256, 360}};
    for (const auto& [cols, rows] : sizes) {
        Restart(cols, rows);
        g_sensor_infor.spa_en = 1;
        g_validBitRef = 1;
        for (uint8_t mode = 0; mode <= 4; ++mode) {
            g_sensor_infor.algo_mode = mode;
            for (const int finger : {1, 6, 11}) {
                std::vector<uint8_t> got[3];
                for (const int form : {0, 1, 2}) {  // FMA, AVX2 alone, plain
                    g_xrAvx2Allowed = form < 2;
                    g_xrFmaAllowed = form == 0;
                    XrSetMaxFeatureNum(160);
                    gDescrVariant = 0;
                    std::vector<uint8_t> img = Print(finger, cols, rows);
                    ASSERT_EQ(XrGetTemplate(img.data(), t_, nullptr), 0) << cols << "x" << rows;
                    got[form] = Result(*t_, img);
                }
                g_xrAvx2Allowed = true;
                g_xrFmaAllowed = true;
                EXPECT_EQ(got[0], got[2])
                    << cols << " x " << rows << ", mode " << int(mode) << ", finger " << finger;
                EXPECT_EQ(got[1], got[2]) << cols << " x " << rows << ", mode " << int(mode) << ", finger "
                                          << finger << " (no FMA)";
            }
        }
    }
}

TEST_F(GetTemplateTest, WhatTheModesChange) {
    struct Case {
        uint8_t mode;
        uint16_t radius;     // spatial filter radius left set
        uint8_t variantIn;   // gDescrVariant before
        uint8_t variantOut;  // and after (mode 0 keeps it; 1 has no histogram descriptor)
        uint16_t maxAfter;   // gMaxFeatureNum after the run
    } cases[] = {
        {0, 5, 1, 1, 160}, {1, 5, 1, 1, 160}, {2, 5, 1, 0, 160}, {3, 4, 0, 1, 160}, {4, 5, 1, 0, 170},
    };
    std::vector<std::vector<uint8_t>> results;
    for (const Case& c : cases) {
        g_sensor_infor.algo_mode = c.mode;
        XrSetMaxFeatureNum(160);
        gDescrVariant = c.variantIn;
        std::vector<uint8_t> img = Print(2);
        ASSERT_EQ(XrGetTemplate(img.data(), t_, nullptr), 0) << int(c.mode);
        EXPECT_EQ(gSpaRadius, c.radius) << int(c.mode);
        EXPECT_EQ(gSpaWeight, 0.0f);
        EXPECT_EQ(gDescrVariant, c.variantOut) << int(c.mode);
        EXPECT_EQ(gMaxFeatureNum, c.maxAfter) << int(c.mode);
        results.push_back(Result(*t_, img));
    }
    for (size_t a = 0; a < results.size(); ++a) {
        for (size_t b = a + 1; b < results.size(); ++b) EXPECT_NE(results[a], results[b]) << a << " " << b;
    }
    // After mode 4 a build in another mode keeps at most 170 points.
    g_sensor_infor.algo_mode = 0;
    std::vector<uint8_t> img = Print(2);
    ASSERT_EQ(XrGetTemplate(img.data(), t_, nullptr), 0);
    EXPECT_EQ(gMaxFeatureNum, 170);
    EXPECT_LE(Count(), 170u);
}

// Mode 4 normalises the columns of the image in place unless the improved
// features switch is on; with the spatial filter off nothing else touches
// the image, so the switch leaves the input as it was.
TEST_F(GetTemplateTest, ImprovedFeaturesSkipColumnNormalising) {
    g_sensor_infor.algo_mode = 4;
    g_sensor_infor.spa_en = 0;
    const uint8_t savedFlag = g_improveFeatureFlag;
    for (const uint8_t flag : {0, 1}) {
        g_improveFeatureFlag = flag;
        std::vector<uint8_t> img = Print(4);
        const std::vector<uint8_t> orig = img;
        ASSERT_EQ(XrGetTemplate(img.data(), t_, nullptr), 0) << int{flag};
        EXPECT_EQ(img == orig, flag == 1) << int{flag};
    }
    g_improveFeatureFlag = savedFlag;
}

// The fill rules, worked out from the region maps of the unfiltered image.
TEST_F(GetTemplateTest, FillRulesAndMaskFollowTheRegionMaps) {
    g_sensor_infor.algo_mode = 0;
    g_sensor_infor.spa_en = 0;  // the image left behind is then the input with its fill
    const uint32_t n = 96 * 96;
    enum Sits { kAny, kBothOn90, kGapOn20, kGapOn30, kGapAbove10, kStretchedOn90, kStretchedBelow90 };
    struct Case {
        const char* what;
        int saturated;  // first pixels set to 255
        int pale;       // every pixel raised by this much (capped at 255)
        int finger = 7;
        int dark = 0;      // last pixels darkened to a third (after the raise)
        Sits sits = kAny;  // the count the case puts on a bound
    } cases[] = {{"finger", 0, 0},
                 {"saturated band", 30 * 96, 0},
                 {"pale finger", 0, 60},
                 {"narrow band", 6 * 96, 0},
                 // Around the 90 % rule (t90 = 8294 of 9216): the finger pixels exactly
                 // at it, one below it, and between 80 and 90 %.
                 {"finger on 90 %", 922, 0},
                 {"finger one below 90 %", 923, 0},
                 {"finger at 84 %", 1500, 0},
                 // The other bounds (t20 = 1843): pixels in both stretch masks exactly
                 // on 90 % with the finger pixels below it; the gap between the two
                 // counts exactly on 20 %, on 30 % (2764) and between 10 and 20 %;
                 // the below-cut mask exactly on 90 % and one below it (the rule that
                 // fills by both stretch masks).
                 {"both masks on 90 %", 240, 50, 2, 0, kBothOn90},
                 {"gap on 20 %", 596, 58, 1, 0, kGapOn20},
                 {"gap on 30 %", 261, 60, 1, 0, kGapOn30},
                 {"gap between 10 and 20 %", 0, 50, 1, 1000, kGapAbove10},
                 {"below-cut mask on 90 %", 915, 0, 1, 0, kStretchedOn90},
                 {"below-cut mask one below 90 %", 917, 0, 1, 0, kStretchedBelow90}};
    bool ruleSeen[4] = {};
    for (const Case& c : cases) {
        std::vector<uint8_t> img = Print(c.finger);
        for (uint32_t i = 0; i < n; ++i) img[i] = static_cast<uint8_t>(std::min(255, img[i] + c.pale));
        for (int i = 0; i < c.dark; ++i) img[n - 1 - i] = static_cast<uint8_t>(img[n - 1 - i] / 3);
        std::fill(img.begin(), img.begin() + c.saturated, 255);
        const std::vector<uint8_t> orig = img;

        std::vector<uint8_t> U(n), A(n), Bm(n);
        ASSERT_EQ(XrHistStretch(orig.data(), 96, 96, A.data(), Bm.data()), 0);
        uint32_t nU = 0, nB = 0, nAB = 0;
        for (uint32_t i = 0; i < n; ++i) {
            U[i] = orig[i] <= 250;
            nU += U[i];
            nB += Bm[i];
            nAB += A[i] && Bm[i];
        }
        const uint32_t t90 = n * 9 / 10, t20 = n * 2 / 10;
        const uint32_t gap = nU > nAB ? nU - nAB : nAB - nU;
        const int rule = ((nU < t90 && nAB < t90) || gap > t20) ? 1 : nB < t90 ? 2 : 3;
        // Where the fixture sits.
        switch (c.sits) {
            case kBothOn90:
                EXPECT_EQ(nAB, t90) << c.what;
                EXPECT_LT(nU, t90) << c.what;
                EXPECT_LE(gap, t20) << c.what;
                break;
            case kGapOn20:
                EXPECT_EQ(gap, t20) << c.what;
                EXPECT_GE(nAB, t90) << c.what;
                break;
            case kGapOn30:
                EXPECT_EQ(gap, n * 3 / 10) << c.what;
                EXPECT_GE(nAB, t90) << c.what;
                break;
            case kGapAbove10:
                EXPECT_GT(gap, n / 10) << c.what;
                EXPECT_LE(gap, t20) << c.what;
                EXPECT_GE(nU, t90) << c.what;
                break;
            case kStretchedOn90:
                EXPECT_EQ(nB, t90) << c.what;
                EXPECT_GE(nU, t90) << c.what;
                EXPECT_LE(gap, t20) << c.what;
                break;
            case kStretchedBelow90:  // the only rule that fills by both stretch masks
                EXPECT_EQ(nB, t90 - 1) << c.what;
                EXPECT_GE(nU, t90) << c.what;
                EXPECT_LE(gap, t20) << c.what;
                break;
            case kAny:
                break;
        }
        ruleSeen[rule] = true;
        std::vector<uint8_t> want = orig;
        std::vector<bool> valid(n);
        for (uint32_t i = 0; i < n; ++i) {
            valid[i] = rule == 1 ? U[i] != 0 : rule == 2 ? (A[i] && Bm[i]) : A[i] != 0;
            if (!valid[i]) want[i] = 128;
        }

        const int rc = XrGetTemplate(img.data(), t_, nullptr);
        ASSERT_EQ(rc, 0) << c.what;
        EXPECT_EQ(img, want) << c.what << " rule " << rule;
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(Bit(t_->templatePixValid, i), valid[i]) << c.what << " " << i;
    }
    EXPECT_TRUE(ruleSeen[1]);
    EXPECT_TRUE(ruleSeen[2]);
    EXPECT_TRUE(ruleSeen[3]);
}

// The same fill and mask rules on 45 x 43 pixels (1935: the mask's last byte
// holds seven), the last pixels taken one by one: with the first rows
// saturated (too few usable pixels: the usable map decides, and the last
// pixel is usable) and with the last rows saturated (the last pixels are left
// out and filled).
TEST_F(GetTemplateTest, FillAndMaskOfAPixelCountNoMultipleOfEight) {
    Restart(45, 43);
    g_sensor_infor.algo_mode = 0;
    g_sensor_infor.spa_en = 0;
    const uint32_t n = 45 * 43;
    for (const bool lastRows : {false, true}) {
        SCOPED_TRACE(lastRows ? "last rows saturated" : "first rows saturated");
        std::vector<uint8_t> img = Print(7, 45, 43);
        if (lastRows) {
            std::fill(img.end() - 3 * 45, img.end(), 255);
        } else {
            std::fill(img.begin(), img.begin() + 12 * 45, 255);
        }
        const std::vector<uint8_t> orig = img;
        std::vector<uint8_t> A(n), Bm(n);
        ASSERT_EQ(XrHistStretch(orig.data(), 43, 45, A.data(), Bm.data()), 0);
        uint32_t nU = 0, nB = 0, nAB = 0;
        for (uint32_t i = 0; i < n; ++i) {
            nU += orig[i] <= 250;
            nB += Bm[i];
            nAB += A[i] && Bm[i];
        }
        const uint32_t t90 = static_cast<uint32_t>(0.9 * n), t20 = static_cast<uint32_t>(0.2 * n);
        const uint32_t gap = nU > nAB ? nU - nAB : nAB - nU;
        const int rule = ((nU < t90 && nAB < t90) || gap > t20) ? 1 : nB < t90 ? 2 : 3;
        std::vector<uint8_t> want = orig;
        std::vector<bool> valid(n);
        for (uint32_t i = 0; i < n; ++i) {
            valid[i] = rule == 1 ? orig[i] <= 250 : rule == 2 ? (A[i] && Bm[i]) : A[i] != 0;
            if (!valid[i]) want[i] = 128;
        }
        EXPECT_EQ(valid[n - 1], !lastRows);
        if (!lastRows) {
            EXPECT_EQ(rule, 1);
        }
        ASSERT_EQ(XrGetTemplate(img.data(), t_, nullptr), 0);
        EXPECT_EQ(img, want) << "rule " << rule;
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(Bit(t_->templatePixValid, i), valid[i]) << i;
    }
}

// Mode 4 keeps a pixel valid where the variance mask (threshold 9) of the
// band-passed input and the below-saturation map agree; the run detects on
// the image enlarged by 3 / 2 and scales its points by 0.667. A finger moved
// by 2 columns moves by 3 columns in the enlarged image, so every point found
// again (same descriptor, same row) moves by 3 x 0.667 = 2.001.
TEST_F(GetTemplateTest, ModeFourMaskAndPointScale) {
    g_sensor_infor.algo_mode = 4;
    g_sensor_infor.spa_en = 0;
    const uint8_t savedFlag = g_improveFeatureFlag;
    g_improveFeatureFlag = 1;  // the image stays as it came
    const uint32_t n = 96 * 96;
    for (const int finger : {2, 7}) {
        SCOPED_TRACE(finger);
        std::vector<uint8_t> img = Print(finger);
        // Finger 7 with a saturated patch inside its variance mask: those
        // pixels are left out.
        if (finger == 7) {
            for (uint32_t r = 40; r < 50; ++r) std::fill_n(img.begin() + r * 96 + 40, 10, uint8_t{255});
        }
        std::vector<uint8_t> A = img, Bm(n);
        ASSERT_EQ(XrBoxBandPass(A.data(), 96, 96), 0);
        ASSERT_EQ(XrVarianceMask(A.data(), 96, 96, 0, 9.0f, Bm.data()), 0);
        ST_FpSensorImageInfo info{};
        (void)XrGetImageQualityInter(img.data(), nullptr, &info);
        std::vector<uint8_t> a = img;
        ASSERT_EQ(XrGetTemplate(a.data(), t_, &info), 0);
        uint32_t validCount = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const bool want = Bm[i] != 0 && img[i] <= 250;
            validCount += want ? 1u : 0u;
            ASSERT_EQ(Bit(t_->templatePixValid, i), want) << i;
        }
        EXPECT_GT(validCount, 0u);
        EXPECT_LT(validCount, n);
        if (finger == 7) {
            EXPECT_NE(Bm[45 * 96 + 40], 0);
        }
        const std::vector<ST_Feature> before(t_->pTemplateFeature, t_->pTemplateFeature + Count());

        std::vector<uint8_t> moved(n);
        for (uint32_t i = 0; i < n; ++i) moved[i] = img[i - i % 96 + std::max<uint32_t>(i % 96, 2) - 2];
        ASSERT_EQ(XrGetTemplate(moved.data(), t_, &info), 0);
        int found = 0;
        for (const ST_Feature& f : before) {
            for (uint32_t j = 0; j < Count(); ++j) {
                const ST_Feature& g = t_->pTemplateFeature[j];
                if (std::memcmp(f.descriptor, g.descriptor, sizeof f.descriptor) != 0 ||
                    std::fabs(f.y - g.y) > 0.01f) {
                    continue;
                }
                ++found;
                EXPECT_NEAR(g.x - f.x, 2.001f, 0.0005f) << f.x << " " << f.y;
            }
        }
        EXPECT_GE(found, 10);
    }
    g_improveFeatureFlag = savedFlag;
}

TEST_F(GetTemplateTest, QualityBytesComputedOrHandedInAtMost100) {
    g_sensor_infor.algo_mode = 2;
    std::vector<uint8_t> img = Print(3);
    ST_FpSensorImageInfo want{};
    ASSERT_EQ(XrGetImageQualityInter(img.data(), nullptr, &want), 0);
    ASSERT_EQ(XrGetTemplate(img.data(), t_, nullptr), 0);
    EXPECT_EQ(t_->templateQuality, want.quality);
    EXPECT_EQ(t_->templateArea, want.area);
    EXPECT_EQ(t_->templateCond, want.cond);
    EXPECT_EQ(t_->templateContrast, want.contrast);

    struct Case {
        ST_FpSensorImageInfo in, stored;
    } cases[] = {
        {{37, 64, 12, 5}, {37, 64, 12, 5}},
        {{254, 230, 101, 100}, {100, 100, 100, 100}},  // the firmware callback's bytes
    };
    for (const Case& c : cases) {
        img = Print(3);
        ASSERT_EQ(XrGetTemplate(img.data(), t_, &c.in), 0);
        EXPECT_EQ(t_->templateQuality, c.stored.quality);
        EXPECT_EQ(t_->templateArea, c.stored.area);
        EXPECT_EQ(t_->templateCond, c.stored.cond);
        EXPECT_EQ(t_->templateContrast, c.stored.contrast);
        EXPECT_EQ(gOrmelTempupdateInfor->imageArea, c.stored.area);
    }
}

TEST_F(GetTemplateTest, BitImageBySwitch) {
    g_sensor_infor.algo_mode = 0;
    g_sensor_infor.spa_en = 0;  // R is then the input, W the input after its fill
    enum { kPlain, kSquare, kEnhance };
    for (int which : {kPlain, kSquare, kEnhance}) {
        g_sensor_infor.small_square_sensor = which == kSquare;
        g_sensor_infor.bin_image_enhance = which == kEnhance;
        std::vector<uint8_t> img = Print(5);
        const std::vector<uint8_t> orig = img;
        ASSERT_EQ(XrGetTemplate(img.data(), t_, nullptr), 0);
        const std::vector<uint8_t>& src = which == kEnhance ? orig : img;
        const XrSize size{96, 96};
        XrImage* w = XrCreateImage(&size, DEPTH_8U);
        for (int r = 0; r < 96; ++r) std::memcpy(w->imageData + r * w->widthStep, &src[r * 96], 96);
        uint64_t* words = nullptr;
        uint16_t count = 0;
        const int16_t rc = which == kEnhance  ? XrGenBinImg_v3(w, &words, &count)
                           : which == kSquare ? XrGenBinImg_v2(w, &words, &count)
                                              : XrGenBinImg(w, &words, &count);
        ASSERT_EQ(rc, 0) << which;
        EXPECT_EQ(count, t_->binWordNum) << which;
        EXPECT_EQ(std::memcmp(words, t_->templateBinDiscr, count * 8u), 0) << which;
        XrSafeFree(words);
        XrReleaseImage(&w);
    }
}

// The stretch comes first: the quality and the copy R that the third bit-image
// builder reads are those of the stretched image.
TEST_F(GetTemplateTest, StretchRunsBeforeQualityAndCopies) {
    g_sensor_infor.algo_mode = 0;
    g_sensor_infor.spa_en = 0;
    g_sensor_infor.image_stretch_en = 1;
    g_sensor_infor.bin_image_enhance = 1;
    std::vector<uint8_t> img = Print(8);
    std::vector<uint8_t> stretched(img.size());
    ASSERT_EQ(XrNonLinearStretch_U8(img.data(), 96, 96, stretched.data()), 9);
    ASSERT_NE(stretched, img);
    ST_FpSensorImageInfo q{};
    ASSERT_EQ(XrGetImageQualityInter(stretched.data(), nullptr, &q), 0);
    ASSERT_EQ(XrGetTemplate(img.data(), t_, nullptr), 0);
    EXPECT_EQ(t_->templateQuality, q.quality);
    EXPECT_EQ(t_->templateArea, q.area);
    EXPECT_EQ(t_->templateCond, q.cond);
    const XrSize size{96, 96};
    XrImage* r = XrCreateImage(&size, DEPTH_8U);
    for (int y = 0; y < 96; ++y) std::memcpy(r->imageData + y * r->widthStep, &stretched[y * 96], 96);
    uint64_t* words = nullptr;
    uint16_t count = 0;
    ASSERT_EQ(XrGenBinImg_v3(r, &words, &count), 0);
    EXPECT_EQ(count, t_->binWordNum);
    EXPECT_EQ(std::memcmp(words, t_->templateBinDiscr, count * 8u), 0);
    XrSafeFree(words);
    XrReleaseImage(&r);
}

// With bad-pixel detection on, the points next to a saturated region go and
// the others stay where they were.
TEST_F(GetTemplateTest, BadPixelSwitchDropsPointsAtSaturation) {
    g_sensor_infor.algo_mode = 2;
    g_validBitRef = 0;  // the valid-pixel filter alone would drop them too
    std::vector<std::pair<float, float>> at[2];
    for (uint8_t bad : {0, 1}) {
        g_badPixBitRef = bad;
        std::vector<uint8_t> img = Print(6);
        for (int y = 0; y < 96; ++y) std::fill(img.begin() + y * 96 + 60, img.begin() + y * 96 + 96, 255);
        ASSERT_EQ(XrGetTemplate(img.data(), t_, nullptr), 0) << int(bad);
        ASSERT_LT(Count(), 160u);
        for (uint32_t i = 0; i < Count(); ++i)
            at[bad].emplace_back(t_->pTemplateFeature[i].x, t_->pTemplateFeature[i].y);
    }
    EXPECT_LT(at[1].size(), at[0].size());
    for (const auto& p : at[1]) {
        EXPECT_LT(p.first, 60.0f);
        EXPECT_NE(std::find(at[0].begin(), at[0].end(), p), at[0].end()) << p.first << " " << p.second;
    }
}

int32_t gTick = 0;
int32_t TickClock() { return gTick += 2; }  // simulated clock: 2 ms per reading

TEST_F(GetTemplateTest, StepTimesWhenTimingIsOn) {
    g_sensor_infor.algo_mode = 1;
    g_sensor_infor.image_stretch_en = 1;
    std::vector<uint8_t> img = Print(2);
    xrtest::LogCapture log;
    g_pfnGetTimeMs = &TickClock;
    ormel_print_func_time = 1;
    const int rc = XrGetTemplate(img.data(), t_, nullptr);
    ormel_print_func_time = 0;
    g_pfnGetTimeMs = nullptr;
    ASSERT_EQ(rc, 0);
    for (const char* step :
         {"XrNonLinearStretch_U8", "XrGetImageQualityInter", "XrGetMfsFeatures", "XrGenBinImg"}) {
        EXPECT_TRUE(log.Has(std::string("brenvolta-lib:XrGetTemplate...") + step + " cost time = ")) << step;
    }
    EXPECT_TRUE(log.Has("brenvolta-lib:XrGetTemplate...total cost time = "));
    EXPECT_FALSE(log.Has("brenvolta-lib:XrGetTemplate...total cost time = 2 ms\n"));
}

TEST_F(GetTemplateTest, RefusalsLeaveNoFeatures) {
    xrtest::LogCapture log;
    std::vector<uint8_t> img = Print(1);
    EXPECT_EQ(XrGetTemplate(nullptr, t_, nullptr), -1);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrGetTemplate...pImageBuff = NULL, ret = -1\n"));
    EXPECT_EQ(XrGetTemplate(img.data(), nullptr, nullptr), -1);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrGetTemplate...ormel_template = NULL, ret = -1\n"));
    EXPECT_EQ(img, Print(1));

    // A template made for another sensor size (or without buffers) would be
    // written past its mask: refused, nothing changed.
    ST_OrmelTemplate bare{};
    EXPECT_EQ(XrGetTemplate(img.data(), &bare, nullptr), -1);
    g_sensor_infor.sensor_cols = 80;
    EXPECT_EQ(XrGetTemplate(img.data(), t_, nullptr), -1);
    g_sensor_infor.sensor_cols = 96;
    EXPECT_EQ(img, Print(1));

    struct Case {
        const char* what;
        uint8_t mode;
        int fill;  // -1: the finger
        int rc;
    } cases[] = {{"mode without detector", 5, -1, -3},
                 {"mode 200", 200, -1, -3},
                 {"flat image", 0, 128, -3},
                 {"all saturated", 2, 255, -3}};
    for (const Case& c : cases) {
        g_sensor_infor.algo_mode = 0;
        img = Print(1);
        ASSERT_EQ(XrGetTemplate(img.data(), t_, nullptr), 0);
        ASSERT_GT(Count(), 0u);
        g_sensor_infor.algo_mode = c.mode;
        img = Print(1);
        if (c.fill >= 0) std::memset(img.data(), c.fill, img.size());
        xrtest::CapturedLines().clear();
        EXPECT_EQ(XrGetTemplate(img.data(), t_, nullptr), c.rc) << c.what;
        EXPECT_TRUE(
            log.Has("brenvolta-lib:XrGetTemplate...(featSamp1 == NULL) && (featSamp2 == NULL), ret = -3\n"))
            << c.what;
        EXPECT_EQ(t_->pTemplateFeature, nullptr) << c.what;
        EXPECT_EQ(Count(), 0u) << c.what;
        EXPECT_EQ(t_->featBufSize, 0u) << c.what;
        if (c.fill == 255) {
            // Nothing unsaturated: every pixel filled with 128 before detection.
            EXPECT_EQ(img, std::vector<uint8_t>(img.size(), 128));
        }
    }
}

TEST_F(GetTemplateTest, FailedTextureMaskGivesMinus2) {
    // The band-pass needs more than 11 rows and columns.
    Restart(11, 11);
    g_sensor_infor.algo_mode = 4;
    std::vector<uint8_t> img = Print(1, 11, 11);
    EXPECT_EQ(XrGetTemplate(img.data(), t_, nullptr), -2);
    EXPECT_EQ(t_->pTemplateFeature, nullptr);
    EXPECT_EQ(Count(), 0u);
}

TEST_F(GetTemplateTest, AllocationFailuresLeakNothing) {
    // A 48 x 48 sensor keeps the walk short.
    Restart(48, 48);
    g_badPixBitRef = 1;
    for (uint8_t mode : {0, 1, 4}) {
        g_sensor_infor.algo_mode = mode;
        const std::vector<uint8_t> base = Print(4, 48, 48);
        const int steps = xrtest::WalkAllocFailures(
            [&] {
                XrSetMaxFeatureNum(160);
                std::vector<uint8_t> img = base;
                return XrGetTemplate(img.data(), t_, nullptr);
            },
            [&](int32_t rc) {
                // A refusal: its code and no features; or a stage that skips
                // (a filter, a clone, a bit image) and still a consistent template.
                if (rc == -1 || rc == -2 || rc == -3) {
                    return t_->pTemplateFeature == nullptr && Count() == 0 && t_->featBufSize == 0;
                }
                return rc == 0 && t_->featBufSize == Count() * kXrFeatureBytes;
            },
            [&](int32_t) { XR_SAFE_FREE(t_->pTemplateFeature); });
        EXPECT_GT(steps, 10) << int(mode);
    }
}

}  // namespace

namespace {

// Bright dots on a dark ground: nearly all points are of one kind, so with
// gMaxFeatureNum 300 one set can pass the 255 that nFeatureNum holds; the
// same image inverted (dark dots on a bright ground) does so with the other
// set. Each set is cut on its own.
TEST_F(GetTemplateTest, SetsAreCutTo255Points) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark dots: the minima set" : "bright dots: the maxima set");
        Restart(160, 160);
        g_sensor_infor.algo_mode = 2;
        g_sensor_infor.spa_en = 0;
        g_validBitRef = 0;
        std::vector<uint8_t> img(160 * 160, 40);
        xrtest::Rng rng{77};
        const int step = 6;  // dense enough for either kind to pass 255
        for (int cy = 5; cy < 155; cy += step) {
            for (int cx = 5; cx < 155; cx += step) {
                const int y = cy + static_cast<int>(rng.Next() % 3),
                          x = cx + static_cast<int>(rng.Next() % 3);
                const int peak = 140 + static_cast<int>(rng.Next() % 100);
                for (int dy = -2; dy <= 2; ++dy) {
                    for (int dx = -2; dx <= 2; ++dx) {
                        const int d2 = dx * dx + dy * dy;
                        img[(y + dy) * 160 + x + dx] = static_cast<uint8_t>(40 + (peak - 40) / (1 + d2));
                    }
                }
            }
        }
        if (dark)
            for (uint8_t& v : img) v = static_cast<uint8_t>(255 - v);
        XrSetMaxFeatureNum(300);
        ASSERT_EQ(XrGetTemplate(img.data(), t_, nullptr), 0);

        // The detector's own sets on the image the builder left (W), as it ran.
        const XrSize size{160, 160};
        XrImage* w = XrCreateImage(&size, DEPTH_8U);
        for (int r = 0; r < 160; ++r) std::memcpy(w->imageData + r * w->widthStep, &img[r * 160], 160);
        XrDetectParam p{};
        p.intvls = gAlgInfor.intvls;
        p.sigma = gAlgInfor.sigma;
        p.contrThr = gAlgInfor.contrThr;
        p.curvThr = gAlgInfor.curvThr;
        p.imgDbl = 1;
        p.descrWidth = 4;
        p.descrHistBins = 8;
        p.img = w;
        p.octvs = 2;
        p.area = t_->templateArea;
        p.descrSel = 1;
        p.scale = 1.0f;
        ST_Feature* f1 = nullptr;
        ST_Feature* f2 = nullptr;
        const uint64_t counts = XrGetMfsFeatures(&f1, &f2, p);
        const uint32_t nMax = XrMaxExtremumCount(counts), nMin = XrMinExtremumCount(counts);
        const uint32_t big = dark ? nMin : nMax, small = dark ? nMax : nMin;
        ASSERT_GT(big, 255u) << "the fixture must give a set above 255";
        ASSERT_LT(small, 255u);
        const uint32_t n0 = dark ? small : 255u, n1 = dark ? 255u : small;
        EXPECT_EQ(t_->nFeatureNum[0], n0);
        EXPECT_EQ(t_->nFeatureNum[1], n1);
        EXPECT_EQ(gFeatureMaxNum, dark ? small : 255u);
        EXPECT_EQ(gFeatureMinNum, dark ? 255u : small);
        EXPECT_EQ(t_->featBufSize, (255 + small) * kXrFeatureBytes);
        EXPECT_EQ(std::memcmp(t_->pTemplateFeature, f1, n0 * sizeof(ST_Feature)), 0);
        EXPECT_EQ(std::memcmp(t_->pTemplateFeature + n0, f2, n1 * sizeof(ST_Feature)), 0);
        XrSafeFree(f1);
        XrSafeFree(f2);
        XrReleaseImage(&w);
    }
}

}  // namespace
