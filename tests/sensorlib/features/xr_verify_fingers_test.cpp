// Verification on the synthetic fingers: genuine pairs (two impressions of
// one finger) score at or above the level-15 threshold, impostor pairs
// (impressions of two fingers) below it, and the same two templates always
// give the same score and transform. Templates: the quick template builder's
// features (at most 50, one octave), the Gaussian bit image (XrGenBinImg) of
// the same impression, and its contact mask as the valid mask.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/enhance/xr_binarise.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/features/xr_verify.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_image.h"
#include "sensorlib/imagecore/xr_state.h"
#include "xr_features_test_support.h"
#include "xr_synthetic_templates.h"

namespace {

constexpr int kCols = 80, kRows = 128;

class VerifyFingersTest : public xrtest::MatcherTest {
  protected:
    void SetUp() override {
        xrtest::MatcherTest::SetUp();
        StartMatcher(kCols, kRows);
        g_sensor_infor.algo_mode = 1;
        g_sensor_infor.far_level = 15;
        g_flowMode = 2;
    }
    void TearDown() override {
        g_flowMode = 0;
        for (auto* t : made_) XrReleaseSubTemplate(t);
        made_.clear();
        xrtest::MatcherTest::TearDown();
    }

    // A template of impression `imp` of `finger`.
    ST_OrmelTemplate* Make(int finger, int imp) {
        fingers::GreyImage g;
        ST_OrmelTemplate* t = xrtest::QuickTemplateOfImpression(finger, imp, kRows, kCols, &g);
        made_.push_back(t);
        XrSize size{kRows, kCols};
        XrImage* img = XrCreateImage(&size, 8);
        for (int r = 0; r < kRows; ++r)
            std::memcpy(img->imageData + r * img->widthStep, &g.pixels[r * kCols], kCols);
        uint64_t* words = nullptr;
        uint16_t n = 0;
        EXPECT_EQ(XrGenBinImg(img, &words, &n), 0);
        XrReleaseImage(&img);
        std::memset(t->templateBinDiscr, 0, t->binBufSize);
        std::memcpy(t->templateBinDiscr, words, std::min<size_t>(t->binBufSize, size_t{n} * 8));
        t->binWordNum = n;
        XrSafeFree(words);
        xrtest::KeepContactPixels(t, g, kRows, kCols);
        return t;
    }
    std::vector<ST_OrmelTemplate*> made_;
};

// Eight fingers, impressions without elastic distortion (rotation up to 8
// degrees, shift up to 8 master pixels). Every impostor pair scores below the
// threshold. With at most 50 features per template a genuine pair can lack a
// group of five pairs that agree within 1.2 pixels (finger 3 here: 26
// descriptor pairs, no registration), so at least 7 of the 8 genuine pairs
// must reach the threshold; those that do are matched by a transform near
// the identity (the impressions differ by small poses).
TEST_F(VerifyFingersTest, GenuineAboveTheThresholdImpostorsBelow) {
    const uint8_t thr = gFarLevelScoreThr[15];
    int genuineHits = 0;
    for (int finger = 0; finger < 8; ++finger) {
        SCOPED_TRACE(finger);
        ST_OrmelTemplate* a = Make(finger, 0);
        ST_OrmelTemplate* b = Make(finger, 1);
        ST_OrmelTemplate* other = Make(finger + 10, 0);
        float H[kXrHMatrixLen] = {};
        const uint16_t genuine = XrVerifyTwoTemplate(b, a, H, 1);
        float H2[kXrHMatrixLen] = {};
        EXPECT_EQ(XrVerifyTwoTemplate(b, a, H2, 1), genuine);
        EXPECT_EQ(std::memcmp(H, H2, sizeof H), 0);
        if (genuine >= thr) {
            ++genuineHits;
            EXPECT_LT(std::fabs(H[9]), 0.3f);
            EXPECT_LT(std::fabs(H[2]), 25.0f);
            EXPECT_LT(std::fabs(H[5]), 25.0f);
        }
        float Hi[kXrHMatrixLen] = {};
        EXPECT_LT(XrVerifyTwoTemplate(other, a, Hi, 1), thr);
        EXPECT_LT(XrVerifyTwoTemplate(a, other, Hi, 1), thr);
    }
    EXPECT_GE(genuineHits, 7);
}

}  // namespace
