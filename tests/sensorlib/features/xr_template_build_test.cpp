// The quick template builder on synthetic fingers: what it writes in every
// algorithm mode (and the same bytes twice), the settings it overrides and
// restores (the 300 rule), the bit image of the filtered image, refusals
// (null arguments, a mode without detector, a flat image), allocation
// failures, and the settings getters.
#include "sensorlib/features/xr_template_build.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/assess/xr_matcher_settings.h"
#include "sensorlib/enhance/xr_binarise.h"
#include "sensorlib/enhance/xr_spa_filter.h"
#include "sensorlib/enhance/xr_spa_settings.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_state.h"
#include "tests/sensorlib/features/xr_features_test_support.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

// Renders impression 0 of the given finger as an n x n image. The seed is fixed, so tests that ask
// for the same finger twice rely on getting the same pixels. It returns a new buffer because
// XrGetQuickTemplate overwrites the image it is given.
std::vector<uint8_t> Finger96(int finger, int n = 96) {
    fingers::ImpressionDesc d;
    d.rows = n;
    d.cols = n;
    d.seed = 9;
    return fingers::Impression(finger, 0, d).pixels;
}

// Owns one template per test and puts back the three global settings the tests change. The
// template is created after the base SetUp and released before the base TearDown, so it lives
// entirely inside the base fixture's set-up state.
class QuickTemplateTest : public xrtest::MatcherTest {
  protected:
    void SetUp() override {
        xrtest::MatcherTest::SetUp();
        t_ = XrCreateSubTemplate();
        ASSERT_NE(t_, nullptr);
    }
    void TearDown() override {
        XrReleaseSubTemplate(t_);
        gMaxFeatureNum = savedMax_;
        g_validBitRef = savedValid_;
        g_badPixBitRef = savedBad_;
        xrtest::MatcherTest::TearDown();
    }
    ST_OrmelTemplate* t_ = nullptr;
    // These initialisers run when the fixture is constructed, before SetUp, so they hold the
    // values from before any test step has written the globals.
    uint16_t savedMax_ = gMaxFeatureNum;
    uint8_t savedValid_ = g_validBitRef, savedBad_ = g_badPixBitRef;
};

TEST_F(QuickTemplateTest, EveryModeFillsTheTemplateTheSameWayTwice) {
    for (uint8_t mode = 0; mode <= 4; ++mode) {
        g_sensor_infor.algo_mode = mode;
        std::vector<ST_Feature> first;
        for (int run = 0; run < 2; ++run) {
            // Each run needs a fresh image: the call leaves its filtered result in the buffer, so
            // reusing it would give the second run different input.
            std::vector<uint8_t> img = Finger96(6);
            // A non-zero pattern, so that the zero expected in matchFlag[3] can only have been
            // written by the call.
            std::memset(t_->matchFlag, 0xAB, sizeof t_->matchFlag);
            ASSERT_EQ(XrGetQuickTemplate(img.data(), t_), 0) << int(mode);
            const uint32_t n = uint32_t{t_->nFeatureNum[0]} + t_->nFeatureNum[1];
            EXPECT_GT(n, 10u) << int(mode);
            EXPECT_LE(n, kXrQuickMaxFeatureNum);
            EXPECT_EQ(t_->featureSetNum, 2);
            EXPECT_EQ(t_->featBufSize, n * kXrFeatureBytes);
            EXPECT_EQ(t_->matchFlag[3], 0);
            // One bit per pixel packed in 64-bit words: 9216 / 64 = 144.
            EXPECT_EQ(t_->binWordNum, 96u * 96u / 64u);
            // Copied out because the next call on the same template replaces its feature array.
            std::vector<ST_Feature> got(t_->pTemplateFeature, t_->pTemplateFeature + n);
            if (run == 0) {
                first = got;
            } else {
                // An ASSERT, since the memcmp below reads got.size() records from both vectors and
                // would run past the end of a shorter first one.
                ASSERT_EQ(got.size(), first.size());
                EXPECT_EQ(std::memcmp(got.data(), first.data(), got.size() * sizeof(ST_Feature)), 0)
                    << int(mode);
            }
        }
    }
}

TEST_F(QuickTemplateTest, SettingsAreRestored) {
    g_sensor_infor.algo_mode = 2;
    std::vector<uint8_t> img = Finger96(3);
    // Differs from the 50 used during the run, so a missing restore would show.
    XrSetMaxFeatureNum(160);
    g_validBitRef = 1;
    g_badPixBitRef = 1;
    ASSERT_EQ(XrGetQuickTemplate(img.data(), t_), 0);  // no masks: the switches were off during the run
    EXPECT_EQ(gMaxFeatureNum, 160);
    EXPECT_EQ(g_validBitRef, 1);
    EXPECT_EQ(g_badPixBitRef, 1);
    EXPECT_EQ(XrGetMaxFeatureNum(), 160);
    EXPECT_EQ(XrGetDefaultMaxFeatureNum(), 160);
    EXPECT_EQ(XrGetValidFlgEn(), 1);
    EXPECT_EQ(XrGetBadPixValidBitRefEn(), 1);
    EXPECT_EQ(XrGetSensorModelIndex(), g_sensorModelIndex);

    // The limit itself is restored; a switch that was off stays off.
    gMaxFeatureNum = kXrMaxFeatureLimit;
    g_validBitRef = 0;
    img = Finger96(3);
    ASSERT_EQ(XrGetQuickTemplate(img.data(), t_), 0);
    // The literal also pins the value of kXrMaxFeatureLimit.
    EXPECT_EQ(gMaxFeatureNum, 300);
    EXPECT_EQ(g_validBitRef, 0);

    xrtest::LogCapture log;
    // One past the 300 that was restored above, so the two cases fix the bound from both sides.
    gMaxFeatureNum = 301;  // above the limit: left at 50
    img = Finger96(3);
    ASSERT_EQ(XrGetQuickTemplate(img.data(), t_), 0);
    EXPECT_EQ(gMaxFeatureNum, kXrQuickMaxFeatureNum);
    EXPECT_TRUE(log.Has("brenvolta-lib:The maximum feature num of setting is too large!\n"));
}

TEST_F(QuickTemplateTest, BitImageOfTheFilteredImage) {
    g_sensor_infor.algo_mode = 1;
    g_sensor_infor.spa_en = 1;
    std::vector<uint8_t> img = Finger96(8);
    // Taken before the call, which overwrites img; ref is filtered separately below for
    // comparison.
    std::vector<uint8_t> ref = img;
    ASSERT_EQ(XrGetQuickTemplate(img.data(), t_), 0);
    // Checked before ref is filtered, as XrSpaFilterCore is passed the image and no settings.
    EXPECT_EQ(gSpaRadius, 5);
    EXPECT_EQ(gSpaWeight, 0.0f);
    // The image left behind is the filtered one, and the bits are its bits.
    ASSERT_EQ(XrSpaFilterCore(ref.data()), 1);
    EXPECT_EQ(ref, img);
    const XrSize size{96, 96};
    XrImage* w = XrCreateImage(&size, DEPTH_8U);
    // Copied row by row because image rows start widthStep bytes apart, which need not equal the
    // 96 pixels of a row.
    for (int r = 0; r < 96; ++r) std::memcpy(w->imageData + r * w->widthStep, &ref[r * 96], 96);
    uint64_t* words = nullptr;
    uint16_t n = 0;
    ASSERT_EQ(XrGenBinImg(w, &words, &n), 0);
    EXPECT_EQ(n, t_->binWordNum);
    // n counts 64-bit words, hence the factor 8: 144 words are 1152 bytes.
    EXPECT_EQ(std::memcmp(words, t_->templateBinDiscr, n * 8u), 0);
    XrSafeFree(words);
    XrReleaseImage(&w);
}

TEST_F(QuickTemplateTest, RefusalsLeaveNoFeatures) {
    xrtest::LogCapture log;
    std::vector<uint8_t> img = Finger96(1);
    EXPECT_EQ(XrGetQuickTemplate(nullptr, t_), -1);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrGetTemplate...pImageBuff = NULL, ret = -1\n"));
    EXPECT_EQ(XrGetQuickTemplate(img.data(), nullptr), -1);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrGetTemplate...ormel_template = NULL, ret = -1\n"));

    g_sensor_infor.algo_mode = 0;
    // A successful run first, so that the refusal that follows has an old array and old counts to
    // clear.
    ASSERT_EQ(XrGetQuickTemplate(img.data(), t_), 0);
    struct Case {
        const char* what;
        uint8_t mode;
        uint8_t fill;  // 0: the finger
    } cases[] = {{"mode without detector", 5, 0}, {"flat image", 0, 128}};
    for (const Case& c : cases) {
        g_sensor_infor.algo_mode = c.mode;
        img = Finger96(1);
        // Mode 0 has just accepted a finger image, so here the refusal comes from the uniform
        // pixels and not from the mode.
        if (c.fill != 0) std::memset(img.data(), c.fill, img.size());
        // Both cases expect the same log line, so the earlier one must be dropped or it would
        // satisfy the second check.
        xrtest::CapturedLines().clear();
        EXPECT_EQ(XrGetQuickTemplate(img.data(), t_), -1) << c.what;
        EXPECT_TRUE(
            log.Has("brenvolta-lib:XrGetTemplate...(featSamp1 == NULL) && (featSamp2 == NULL), ret = -1\n"));
        // The old counts do not stay beside the released array.
        EXPECT_EQ(t_->pTemplateFeature, nullptr) << c.what;
        EXPECT_EQ(t_->nFeatureNum[0] + t_->nFeatureNum[1], 0) << c.what;
        EXPECT_EQ(t_->featBufSize, 0u) << c.what;
    }
}

TEST_F(QuickTemplateTest, AllocationFailuresLeakNothing) {
    // A 48 x 48 sensor keeps the walk short.
    XrReleaseSubTemplate(t_);
    StartMatcher(48, 48);
    t_ = XrCreateSubTemplate();
    for (uint8_t mode : {0, 1}) {
        g_sensor_infor.algo_mode = mode;
        const std::vector<uint8_t> base = Finger96(4, 48);
        // The first callable is the call under test, the second judges its return code and the
        // state of t_, and the third frees the feature array that a run left in the template.
        xrtest::WalkAllocFailures(
            [&] {
                // The limit and the image are both set anew inside the callable, so each run
                // starts from the same input whatever the previous one left behind.
                gMaxFeatureNum = 160;
                std::vector<uint8_t> img = base;
                return XrGetQuickTemplate(img.data(), t_);
            },
            [&](int32_t rc) {
                // Failed: no features; or a stage that skips (a clone, a
                // smoothing, a bit image) and still a consistent template.
                if (rc == -1) return t_->pTemplateFeature == nullptr && t_->featBufSize == 0;
                // The buffer size must agree with the two counts at 44 bytes a feature: counts of
                // 30 and 20 need 2200.
                return rc == 0 &&
                       t_->featBufSize == (uint32_t{t_->nFeatureNum[0]} + t_->nFeatureNum[1]) * 44u;
            },
            [&](int32_t) { XR_SAFE_FREE(t_->pTemplateFeature); });
    }
}

}  // namespace
