// The multi-area stage of matching against the enrolled fingers: when no
// single sub-template reaches the threshold, the pairs of the weak matches of
// one finger are registered together, and a larger count than the best
// single score becomes the search's best.
//
// The sets are made by hand from synthetic impressions of finger 1 (seed 1,
// shifts up to 60) at threshold 20 (far level 28): the sample is impression
// 9, finger 0 holds impressions 2 and 5 (weak matches whose pairs, 20 in all,
// agree with each other), finger 1 impression 3 (a single match of 17).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/features/xr_verify.h"
#include "sensorlib/features/xr_verify_by_template.h"
#include "sensorlib/imagecore/xr_state.h"
#include "tests/sensorlib/features/xr_features_test_support.h"

namespace {

constexpr int kCols = 80, kRows = 128;
constexpr uint8_t kLevel = 28;

class MultiAreaTest : public xrtest::MatcherTest {
  protected:
    void SetUp() override {
        xrtest::MatcherTest::SetUp();
        StartMatcher(kCols, kRows);
        g_sensor_infor.algo_mode = 1;
        g_sensor_infor.far_level = kLevel;
        g_sensor_infor.adjust_match_en = 0;
        g_sensor_infor.mul_template_cross_check_en = 0;
        g_sensor_infor.multi_area_match_en = 1;
        g_flowMode = 2;
    }
    void TearDown() override {
        g_flowMode = 0;
        xrtest::MatcherTest::TearDown();
    }
    void Put(uint16_t f, std::initializer_list<const ST_OrmelTemplate*> slots) {
        uint16_t i = 0;
        for (const ST_OrmelTemplate* t : slots) {
            ASSERT_EQ(XrSubTemplateCopy(&Finger(f).subtemplates[i], t), 0);
            Finger(f).subtemplates[i].linkIndex = i;
            ++i;
        }
        Finger(f).currentSubtemplatesNum = i;
        Finger(f).validFlg = 1;
    }
    // The score the search gives one candidate: forward, or reverse when higher.
    static uint32_t Single(const ST_OrmelTemplate* s, const ST_OrmelTemplate* e) {
        float H[kXrHMatrixLen];
        const uint32_t f = XrVerifyTwoTemplate(s, e, H, 1);
        return std::max<uint32_t>(f, XrVerifyTwoTemplate(e, s, H, 1));
    }
    int32_t Search() {
        gOrmelPriorityInited = 0;
        uint16_t fid, upd;
        float H[kXrHMatrixLen];
        return XrVerifyByTemplate(sample_, &fid, &upd, H);
    }
    ST_OrmelTemplate* sample_ = nullptr;
};

// Two weak matches are enough to register together, and a finger whose pairs
// number exactly the threshold (20) is registered: the stage's count beats
// the best single score. Without the stage the best single score stays.
TEST_F(MultiAreaTest, TwoWeakMatchesWithPairsAtTheThresholdRegisterTogether) {
    sample_ = ImpressionTemplate(1, 9);
    ST_OrmelTemplate* a = ImpressionTemplate(1, 2);
    ST_OrmelTemplate* b = ImpressionTemplate(1, 5);
    const uint8_t thr = gFarLevelScoreThr[kLevel];
    const uint32_t best = std::max(Single(sample_, a), Single(sample_, b));
    ASSERT_LT(best, thr) << "fixture: both matches must be weak";
    Put(0, {a, b});

    EXPECT_EQ(Search(), -1);  // 23 (threshold + 3) is needed to accept without the adjust switch
    ASSERT_EQ(+XrMatchWork()->scratch.entryCount, 2u) << "fixture: two weak matches with pairs";
    ASSERT_EQ(+XrMatchWork()->scratch.pairSum, uint32_t{thr}) << "fixture: pairs exactly at the threshold";
    const uint32_t registered = gVerifyScores;
    EXPECT_GT(registered, best);
    EXPECT_LE(registered, uint32_t{thr});  // never more than the pairs registered
    EXPECT_EQ(gVerifyFingerId, 0u);

    g_sensor_infor.multi_area_match_en = 0;
    EXPECT_EQ(Search(), -1);
    EXPECT_EQ(gVerifyScores, best);
}

// A registered count equal to the best single score does not take its place:
// the search keeps the single match's finger.
TEST_F(MultiAreaTest, ARegisteredCountEqualToTheBestScoreKeepsItsFinger) {
    sample_ = ImpressionTemplate(1, 9);
    ST_OrmelTemplate* a = ImpressionTemplate(1, 2);
    ST_OrmelTemplate* b = ImpressionTemplate(1, 5);
    ST_OrmelTemplate* single = ImpressionTemplate(1, 3);
    Put(0, {a, b});
    ASSERT_EQ(Search(), -1);
    const uint32_t registered = gVerifyScores;
    ASSERT_EQ(Single(sample_, single), registered)
        << "fixture: finger 1's score must equal the registered count";
    ASSERT_LT(std::max(Single(sample_, a), Single(sample_, b)), registered);

    Put(1, {single});
    EXPECT_EQ(Search(), -1);
    EXPECT_EQ(gVerifyScores, registered);
    EXPECT_EQ(gVerifyFingerId, 1u);
    EXPECT_EQ(gVerifyTemplateId, 0u);
}

}  // namespace
