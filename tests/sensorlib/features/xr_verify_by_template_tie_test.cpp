// Matching by template, the reverse match's tie: a finger whose one slot is
// an exact copy of the sample scores the same in both directions, so the
// reverse score equals the forward one and the forward result stays (its
// transform and its debug record, which says it was not the reverse run).
// The sample is the top 16 rows of a synthetic impression, so that its
// score with itself lies below the threshold and the reverse match runs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/features/xr_verify.h"
#include "sensorlib/features/xr_verify_by_template.h"
#include "sensorlib/imagecore/xr_state.h"
#include "xr_features_test_support.h"
#include "xr_synthetic_templates.h"

namespace {

constexpr int kCols = 80, kRows = 128;

class ReverseTieTest : public xrtest::MatcherTest {
  protected:
    void SetUp() override {
        xrtest::MatcherTest::SetUp();
        StartMatcher(kCols, kRows);
        g_sensor_infor.algo_mode = 1;
        g_sensor_infor.far_level = 28;  // threshold 20
        g_sensor_infor.adjust_match_en = 0;
        g_flowMode = 2;  // identification keeps the debug record
    }
    void TearDown() override {
        g_flowMode = 0;
        for (auto* t : made_) XrReleaseSubTemplate(t);
        xrtest::MatcherTest::TearDown();
    }
    // Impression `imp` of `finger` with everything below row `keep` blank.
    ST_OrmelTemplate* Make(int finger, int imp, int keep) {
        fingers::GreyImage g;
        ST_OrmelTemplate* t = nullptr;
        if (keep >= kRows) {
            t = xrtest::QuickTemplateOfImpression(finger, imp, kRows, kCols, &g);
        } else {
            g = fingers::Impression(finger, imp, xrtest::MatcherPose(kRows, kCols));
            for (int i = keep * kCols; i < kRows * kCols; ++i) g.pixels[i] = 255;
            t = XrCreateSubTemplate();
            EXPECT_NE(t, nullptr);
            if (t == nullptr) return nullptr;
            std::vector<uint8_t> work = g.pixels;
            EXPECT_EQ(XrGetQuickTemplate(work.data(), t), 0);
        }
        made_.push_back(t);
        xrtest::KeepContactPixels(t, g, keep, kCols);
        return t;
    }
    void EnrolOne(const ST_OrmelTemplate* t) {
        ASSERT_EQ(XrSubTemplateCopy(&Finger(0).subtemplates[0], t), 0);
        Finger(0).subtemplates[0].linkIndex = 0;
        Finger(0).currentSubtemplatesNum = 1;
        Finger(0).validFlg = 1;
    }
    std::vector<ST_OrmelTemplate*> made_;
};

TEST_F(ReverseTieTest, AnEqualReverseScoreKeepsTheForwardResult) {
    const uint8_t thr = gFarLevelScoreThr[28];
    for (int finger : {0, 1, 2}) {
        SCOPED_TRACE(finger);
        ST_OrmelTemplate* sample = Make(finger, 0, 16);
        float Hf[kXrHMatrixLen];
        const uint16_t s = XrVerifyTwoTemplate(sample, sample, Hf, 1);
        ASSERT_GT(s, 0) << "fixture: the forward match must score";
        ASSERT_LT(s, thr) << "fixture: the reverse match runs only below the threshold";
        EnrolOne(sample);
        uint16_t fid = 0, upd = 0;
        float H[kXrHMatrixLen];
        EXPECT_EQ(XrVerifyByTemplate(sample, &fid, &upd, H), -1);
        EXPECT_EQ(gVerifyScores, s);
        EXPECT_EQ(gOrmelMachInfo.reverseFlag, 0) << "the record of the forward match stays";
        for (int i = 0; i < kXrHMatrixLen; ++i) EXPECT_EQ(gVerifyHMatrix[i], Hf[i]) << i;
    }
}

// The control: when the reverse score is higher, its record is the one kept.
TEST_F(ReverseTieTest, AHigherReverseScoreKeepsTheReverseRecord) {
    ST_OrmelTemplate* sample = Make(1, 0, kRows);
    ST_OrmelTemplate* enrolled = Make(1, 4, kRows);
    float Hf[kXrHMatrixLen], Hr[kXrHMatrixLen];
    const uint16_t fwd = XrVerifyTwoTemplate(sample, enrolled, Hf, 1);
    const uint16_t rev = XrVerifyTwoTemplate(enrolled, sample, Hr, 1);
    ASSERT_GT(rev, fwd) << "fixture: the reverse direction must score higher";
    ASSERT_LT(rev, gFarLevelScoreThr[28]);
    EnrolOne(enrolled);
    uint16_t fid = 0, upd = 0;
    float H[kXrHMatrixLen];
    EXPECT_EQ(XrVerifyByTemplate(sample, &fid, &upd, H), -1);
    EXPECT_EQ(gVerifyScores, rev);
    EXPECT_EQ(gOrmelMachInfo.reverseFlag, 1);
}

// A forward score at the threshold runs no reverse match, though the reverse
// direction would score higher; one level lower (threshold above the forward
// score) the reverse score wins. The forward score depends on the far level,
// so the fixture is the first pair and level (finger 1, impressions 0 and 4,
// then 1 and 0, then finger 0's 0 and 2) whose forward score equals the
// level's threshold and whose reverse score is higher.
TEST_F(ReverseTieTest, AForwardScoreAtTheThresholdRunsNoReverseMatch) {
    const struct { int finger, sampleImp, enrolledImp; } pairs[] = {{1, 0, 4}, {1, 1, 0}, {0, 0, 2}};
    ST_OrmelTemplate *sample = nullptr, *enrolled = nullptr;
    uint8_t at = 0;
    uint16_t fwd = 0;
    for (const auto& p : pairs) {
        sample = Make(p.finger, p.sampleImp, kRows);
        enrolled = Make(p.finger, p.enrolledImp, kRows);
        for (at = 5; at + 1 < kXrFarLevelCount; ++at) {
            if (gFarLevelScoreThr[at] == gFarLevelScoreThr[at - 1]) continue;
            g_sensor_infor.far_level = at;
            float Hf[kXrHMatrixLen], Hr[kXrHMatrixLen];
            fwd = XrVerifyTwoTemplate(sample, enrolled, Hf, 1);
            const uint16_t rev = XrVerifyTwoTemplate(enrolled, sample, Hr, 1);
            if (fwd == gFarLevelScoreThr[at] && rev > fwd) break;
        }
        if (at + 1 < kXrFarLevelCount) break;
    }
    ASSERT_LT(at + 1, kXrFarLevelCount) << "fixture: a pair and level with forward score = threshold";
    EnrolOne(enrolled);
    uint16_t fid = 0, upd = 0;
    float H[kXrHMatrixLen];
    g_sensor_infor.far_level = at;
    XrVerifyByTemplate(sample, &fid, &upd, H);
    EXPECT_EQ(gVerifyScores, fwd);
    EXPECT_EQ(gOrmelMachInfo.reverseFlag, 0);
    // The threshold one above the forward score.
    uint8_t above = at;
    while (gFarLevelScoreThr[above] <= fwd) ++above;
    g_sensor_infor.far_level = above;
    float Hf[kXrHMatrixLen], Hr[kXrHMatrixLen];
    const uint16_t fwdAbove = XrVerifyTwoTemplate(sample, enrolled, Hf, 1);
    const uint16_t revAbove = XrVerifyTwoTemplate(enrolled, sample, Hr, 1);
    ASSERT_LT(fwdAbove, gFarLevelScoreThr[above]) << "fixture";
    ASSERT_GT(revAbove, fwdAbove) << "fixture";
    XrVerifyByTemplate(sample, &fid, &upd, H);
    EXPECT_EQ(gVerifyScores, revAbove);
    EXPECT_EQ(gOrmelMachInfo.reverseFlag, 1);
}

}  // namespace
