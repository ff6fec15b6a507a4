// Template update, the reverse step of the match level: a forward score s1
// from 5 up to below T(L) runs the reverse match (slot against sample), whose
// score s2 replaces s1 only when higher; a weak relation comes from the score
// at T(L - 1) or, a level lower, from both directions at T(L - 2). The
// fixtures are pairs of full impressions of one synthetic finger whose
// feature sets differ enough that the two directions score differently
// (checked in each test, since the decisions depend on it). A search over
// fingers 0 to 5, impressions 0 to 4 and masks of 24, 32 or all rows gave:
//   finger 1, sample 0 against slot 4:  s1 = 5,  s2 = 7
//   finger 1, sample 0 against slot 1:  s1 = 13, s2 = 9
//   finger 1, sample 1 against slot 0:  s1 = 9,  s2 = 13
//   finger 0, sample 1 against slot 3:  s1 = s2 = 10
#include <gtest/gtest.h>

#include <cstring>

#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/features/xr_template.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/features/xr_template_update.h"
#include "sensorlib/features/xr_verify.h"
#include "sensorlib/imagecore/xr_state.h"
#include "xr_features_test_support.h"
#include "xr_synthetic_templates.h"

namespace {

constexpr int kCols = 80, kRows = 128;

// Update level whose threshold T(L) is t, with T(L - 1) = t - 1 and
// T(L - 2) = t - 2 (the table rises by one a level from level 8).
int32_t LevelWithThreshold(uint32_t t) {
    for (int32_t L = 2; L < static_cast<int32_t>(kXrFarLevelCount); ++L)
        if (gUpdateFarLevelScoreThr[L] == t && gUpdateFarLevelScoreThr[L - 1] + 1u == t &&
            gUpdateFarLevelScoreThr[L - 2] + 2u == t)
            return L;
    return -1;
}

fingers::GreyImage Impression(int finger, int imp) {
    return fingers::Impression(finger, imp, xrtest::MatcherPose(kRows, kCols));
}

class UpdateReverseTest : public xrtest::MatcherTest {
  protected:
    void SetUp() override {
        xrtest::MatcherTest::SetUp();
        StartMatcher(kCols, kRows);
        g_sensor_infor.algo_mode = 1;
        g_sensor_infor.far_level = 15;
        g_sensor_infor.adjust_match_en = 0;
        g_sensor_infor.alg_max_tpl_count = 48;
    }
    void TearDown() override {
        XrReleaseSubTemplate(sample_);
        XrReleaseSubTemplate(slot_);
        xrtest::MatcherTest::TearDown();
    }
    // The pair, with its forward (sample against slot) and reverse scores.
    void Pair(int finger, int sampleImp, int slotImp) {
        fingers::GreyImage g;
        sample_ = xrtest::QuickTemplateOfImpression(finger, sampleImp, kRows, kCols, &g);
        slot_ = xrtest::QuickTemplateOfImpression(finger, slotImp, kRows, kCols, &g);
        ASSERT_NE(sample_, nullptr);
        ASSERT_NE(slot_, nullptr);
        sample_->templateArea = 60;
        slot_->templateArea = 60;
        // Valid where the finger touches (the impression's contact mask).
        for (int imp : {sampleImp, slotImp}) {
            ST_OrmelTemplate* t = imp == sampleImp ? sample_ : slot_;
            const fingers::GreyImage im = Impression(finger, imp);
            std::memset(t->templatePixValid, 0, t->maskBufSize);
            for (int i = 0; i < kRows * kCols; ++i)
                if (im.contact[i]) t->templatePixValid[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        }
        s1_ = XrVerifyTwoTemplate(sample_, slot_, Hf_, 0);
        s2_ = XrVerifyTwoTemplate(slot_, sample_, Hr_, 0);
    }
    void Enrol(uint16_t copies) { EnrolCopies(slot_, copies); }
    void Keep() { KeepForUpdate(sample_); }
    // One update at T(L) = thr against `copies` copies of the slot: its
    // result, the finger left as it was before the next case.
    int32_t UpdateAt(uint32_t thr, uint16_t copies) {
        const int32_t L = LevelWithThreshold(thr);
        EXPECT_GT(L, 2) << thr;
        g_sensor_infor.update_far_level = static_cast<uint8_t>(L);
        Enrol(copies);
        Keep();
        uint32_t fid = 99;
        const int32_t r = XrTemplateUpdate(1, &fid);
        EXPECT_EQ(Finger(0).currentSubtemplatesNum, r == 0 ? copies + 1 : copies);
        if (r == 0) {
            EXPECT_EQ(fid, 0u);
            last_ = Finger(0).subtemplates[copies].matchHmatrix[0];
            XrClearSubTemplate(&Finger(0).subtemplates[copies]);
        }
        return r;
    }
    ST_OrmelTemplate *sample_ = nullptr, *slot_ = nullptr;
    uint32_t s1_ = 0, s2_ = 0;
    float Hf_[kXrHMatrixLen] = {}, Hr_[kXrHMatrixLen] = {};
    uint32_t last_ = 0;  // the added slot's packed transform to slot 0
};

// s1 = 5 is the lowest forward score that runs the reverse match: its higher
// s2 = T(L) is a match on one copy; two levels higher s2 = T(L - 2) with s1
// below it is no relation at all.
TEST_F(UpdateReverseTest, TheReverseMatchRunsFromAForwardScoreOfFive) {
    Pair(1, 0, 4);
    ASSERT_EQ(s1_, 5u) << "fixture";
    ASSERT_GT(s2_, s1_ + 1) << "fixture";
    EXPECT_EQ(UpdateAt(s2_, 1), 0) << "s2 = T(L): a match";
    EXPECT_EQ(UpdateAt(s2_ + 2, 2), -2) << "s2 = T(L - 2), s1 below it: no relation";
}

// A forward score at T(L) is a match by itself: no reverse match, so the
// best score is s1. In algorithm mode 2 with the automatic level on, a best
// score of at most T(L) + 1 needs no update (-2), though s2 is higher; one
// level lower (s1 = T(L) - 1) the reverse match runs and its s2 > T(L) + 1
// updates.
TEST_F(UpdateReverseTest, AForwardScoreAtTheThresholdRunsNoReverseMatch) {
    g_sensor_infor.algo_mode = 2;
    g_sensor_infor.adjust_match_en = 1;
    Pair(1, 0, 1);
    ASSERT_GE(s1_, 6u) << "fixture";
    ASSERT_GE(s2_, s1_ + 3) << "fixture";
    gAutoMatchLevel.continueSucessUpdateNum = 0;
    gAutoMatchLevel.continueSucessMatchNum = 0;
    EXPECT_EQ(UpdateAt(s1_, 1), -2) << "best score s1 = T(L)";
    gAutoMatchLevel.continueSucessUpdateNum = 0;
    gAutoMatchLevel.continueSucessMatchNum = 0;
    EXPECT_EQ(UpdateAt(s1_ + 1, 1), 0) << "best score s2 > T(L) + 1";
}

// A lower reverse score leaves the forward one: s1 = T(L - 1) is a weak
// relation by itself (two copies update), whatever s2; s1 = T(L - 2) is one
// only when s2 reaches T(L - 2) as well, and here it does not.
TEST_F(UpdateReverseTest, ALowerReverseScoreKeepsTheForwardOne) {
    Pair(1, 0, 1);
    ASSERT_GE(s1_, 5u) << "fixture";
    ASSERT_LT(s2_ + 1, s1_) << "fixture: s2 below T(L - 2) = s1 - 1 and s1";
    EXPECT_EQ(UpdateAt(s1_ + 1, 2), 0) << "s1 = T(L - 1)";
    EXPECT_EQ(UpdateAt(s1_ + 2, 2), -2) << "s1 = T(L - 2), s2 below it";
}

// Equal scores in both directions keep the forward transform: the added
// slot records the forward match's transform to slot 0.
TEST_F(UpdateReverseTest, AnEqualReverseScoreKeepsTheForwardTransform) {
    Pair(0, 1, 3);
    ASSERT_GE(s1_, 5u) << "fixture";
    ASSERT_EQ(s2_, s1_) << "fixture";
    uint8_t fwd[4], rev[4];
    XrPackHMatrix(Hf_, fwd);
    float inv[kXrHMatrixLen];
    XrInverseHMatrix(inv, Hr_);
    XrPackHMatrix(inv, rev);
    ASSERT_NE(std::memcmp(fwd, rev, 4), 0) << "fixture: the two transforms pack differently";
    ASSERT_EQ(UpdateAt(s1_ + 1, 2), 0);
    uint32_t want = 0;
    std::memcpy(&want, fwd, 4);
    EXPECT_EQ(last_, want);
}

}  // namespace
