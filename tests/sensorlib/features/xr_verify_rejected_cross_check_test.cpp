// Matching against the enrolled fingers when the multi-template cross check
// rejects a candidate and a later candidate of another finger is accepted
// with a score at or below the rejected one: everything the match reports
// (transform, finger and slot, score, point ratios, debug record, update
// sample, priority rings) is the accepted candidate's; and the bounds of
// rotation, score and overlap within which the check starts.
//
// The candidate set is made by hand from synthetic impressions of finger 1
// (seed 1, shifts up to 60): finger 0 holds impression 0 at slot 0 (a weak,
// rotated match with a small overlap, so it is cross-checked) and at slot 1,
// linked to slot 0 with a shift, another finger whose features contradict
// it; finger 1 holds an impostor at slot 0 and impression 9 at slot 1 (an
// unrotated match of the same score). The sample is impression 8.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/features/xr_template_overlap.h"
#include "sensorlib/features/xr_verify.h"
#include "sensorlib/features/xr_verify_by_template.h"
#include "sensorlib/imagecore/xr_state.h"
#include "tests/sensorlib/features/xr_features_test_support.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

constexpr int kCols = 80, kRows = 128;

class RejectedCrossCheckTest : public xrtest::MatcherTest {
  protected:
    void SetUp() override {
        xrtest::MatcherTest::SetUp();
        StartMatcher(kCols, kRows);
        g_sensor_infor.algo_mode = 1;
        g_sensor_infor.far_level = 7;  // threshold 4
        g_sensor_infor.adjust_match_en = 0;
        g_sensor_infor.mul_template_cross_check_en = 1;
        g_sensor_infor.multi_area_match_en = 0;
        g_flowMode = 2;
    }
    void TearDown() override {
        g_flowMode = 0;
        xrtest::MatcherTest::TearDown();
    }
    void Put(uint16_t f, uint16_t slot, const ST_OrmelTemplate* t, uint16_t link) {
        ASSERT_EQ(XrSubTemplateCopy(&Finger(f).subtemplates[slot], t), 0);
        Finger(f).subtemplates[slot].linkIndex = link;
        Finger(f).currentSubtemplatesNum = static_cast<uint16_t>(slot + 1);
        Finger(f).validFlg = 1;
    }
    // Finger 0: `first` at slot 0, and at slot 1, linked to slot 0 20 right
    // and 30 down of it, another finger that contradicts it.
    void PutContradictedFinger(const ST_OrmelTemplate* first) {
        Put(0, 0, first, 0);
        Put(0, 1, ImpressionTemplate(10, 0), 0);
        float* link = Finger(0).subtemplates[1].H_matrix;
        std::memset(link, 0, sizeof(float) * kXrHMatrixLen);
        link[0] = link[4] = link[8] = 1.0f;
        link[2] = 20.0f;
        link[5] = 30.0f;
    }
};

TEST_F(RejectedCrossCheckTest, RejectedCrossCheckThenALowerScoreAccepted) {
    ST_OrmelTemplate* sample = ImpressionTemplate(1, 8);
    ST_OrmelTemplate* rejected = ImpressionTemplate(1, 0);
    ST_OrmelTemplate* accepted = ImpressionTemplate(1, 9);
    const uint8_t thr = gFarLevelScoreThr[7];

    // What each candidate gives on its own (the flow's record holds the
    // last verification).
    float Hr[kXrHMatrixLen], Ha[kXrHMatrixLen];
    const uint16_t sr = XrVerifyTwoTemplate(sample, rejected, Hr, 1);
    const float area = static_cast<float>(kCols * kRows);
    ASSERT_GE(sr, thr) << "fixture: the first candidate must reach the threshold";
    ASSERT_GT(std::fabs(Hr[1]), 0.25f) << "fixture: the first candidate must be rotated";
    ASSERT_LE(+gOrmelMachInfo.matchScore, 12u);
    ASSERT_LT(static_cast<float>(gOrmelMachInfo.overlapsize) * 100.0f,
              area * 0.33f * static_cast<float>(sample->templateArea));
    const uint16_t sa = XrVerifyTwoTemplate(sample, accepted, Ha, 1);
    const uint32_t matchScoreA = gOrmelMachInfo.matchScore;
    const uint32_t overlapA = gOrmelMachInfo.overlapsize;
    ASSERT_GE(sa, thr);
    ASSERT_LE(sa, sr) << "fixture: the accepted score must be at or below the rejected one";
    ASSERT_LE(std::fabs(Ha[1]), 0.25f) << "fixture: the accepted candidate is not cross-checked";
    float ratioA[9];
    ASSERT_EQ(XrCalMatchPointRatio(sample, accepted, kCols, kRows, Ha, ratioA), 0);

    PutContradictedFinger(rejected);
    Put(1, 0, ImpressionTemplate(11, 0), 0);
    Put(1, 1, accepted, 1);

    xrtest::LogCapture log;
    uint16_t fid = 0, upd = 0;
    float H[kXrHMatrixLen];
    ASSERT_EQ(XrVerifyByTemplate(sample, &fid, &upd, H), 0);
    ASSERT_TRUE(log.Has("brenvolta-lib:XrVerifyByTemplate...mulCheckRet = -1\n"))
        << "fixture: finger 0's candidate must be rejected by the cross check";

    EXPECT_EQ(fid, 1);
    EXPECT_EQ(upd, 1);  // the accepted candidate was not cross-checked
    EXPECT_EQ(gVerifyFingerId, 1u);
    EXPECT_EQ(gVerifyTemplateId, 1u);
    EXPECT_EQ(gVerifyScores, sa);
    EXPECT_EQ(gVerifyMatchScore, matchScoreA);
    for (int i = 0; i < kXrHMatrixLen; ++i) {
        EXPECT_FLOAT_EQ(H[i], Ha[i]) << i;
        EXPECT_FLOAT_EQ(gVerifyHMatrix[i], Ha[i]) << i;
    }
    const ST_OrmelMachInfo& r = gOrmelMachInfo;
    EXPECT_EQ(uint32_t{r.fingerId}, 1u);
    EXPECT_EQ(uint32_t{r.matchIndex}, 1u);
    EXPECT_EQ(+r.recallScore, sa);
    EXPECT_EQ(+r.matchScore, matchScoreA);
    EXPECT_EQ(+r.overlapsize, overlapA);
    EXPECT_EQ(uint32_t{r.subTempNum}, 2u);
    for (int i = 0; i < kXrHMatrixLen; ++i) EXPECT_FLOAT_EQ(+r.H_matrix[i], Ha[i]) << i;
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(+r.matchRatio[i], ratioA[i]) << i;
    EXPECT_EQ(gOrmelTempupdateInfor->updateDecision, 1);
    EXPECT_EQ(gOrmelTempupdateInfor->updateFingerId, 1);
    EXPECT_EQ(gOrmelTempupdateInfor->updateTemplateId, 1);
    EXPECT_EQ(gOrmelTemplateBuff->workState, 1);
    EXPECT_EQ(gOrmelTemplateBuff->workFingerId, 1);
    EXPECT_EQ(gOrmelMatchPriority->recentFingerId[0], 1u);
    EXPECT_EQ(gOrmelMatchPriority->recentTemplateId[1][0], 1u);

    // Without the accepted slot nothing matches: the search reports the
    // rejected candidate as its best (its score and transform), and no later
    // candidate scoring 0 takes its place.
    Finger(1).currentSubtemplatesNum = 1;
    gOrmelPriorityInited = 0;
    EXPECT_EQ(XrVerifyByTemplate(sample, &fid, &upd, H), -1);
    EXPECT_EQ(fid, 255);
    EXPECT_EQ(upd, 0);
    EXPECT_EQ(gVerifyScores, sr);
    EXPECT_EQ(gVerifyFingerId, 0u);
    EXPECT_EQ(gVerifyTemplateId, 0u);
    for (int i = 0; i < kXrHMatrixLen; ++i) EXPECT_FLOAT_EQ(gVerifyHMatrix[i], Hr[i]) << i;
    EXPECT_EQ(gOrmelTemplateBuff->workState, 255);  // a position was excluded
}

// The cross check counts the masks of the sample and of the other
// sub-templates over the frame: a sub-template whose mask was made for
// another sensor size (fewer bytes than the frame needs) gives no evidence
// instead of being read past its end.
TEST_F(RejectedCrossCheckTest, CrossCheckPassesOverAMaskMadeForAnotherSize) {
    ST_OrmelTemplate* sample = ImpressionTemplate(1, 8);
    ST_OrmelTemplate* first = ImpressionTemplate(1, 0);
    float Hr[kXrHMatrixLen];
    ASSERT_GE(XrVerifyTwoTemplate(sample, first, Hr, 1), gFarLevelScoreThr[7]);
    PutContradictedFinger(first);
    ST_OrmelBestMatch bm{};
    bm.linkIndex = 0;
    bm.templateIndex = 0;
    bm.matchScore = gOrmelMachInfo.matchScore;
    std::memcpy(bm.linkHMatrix, Hr, sizeof Hr);
    std::memcpy(bm.matchHMatrix, Hr, sizeof Hr);
    uint8_t order[MAX_SUBTEMPLATES_PER_FINGER];
    for (uint32_t i = 0; i < MAX_SUBTEMPLATES_PER_FINGER; ++i) order[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(XrTemplate2TemplateMatch(sample, gEnrolledTemplate[0], order, kRows, kCols, bm), -1);

    // Slot 1's mask as a 56 x 56 record holds it: the same bytes in front,
    // the size of the smaller frame.
    ST_OrmelTemplate& other = Finger(0).subtemplates[1];
    std::vector<uint8_t> block(4096, 0xFF);
    std::memcpy(block.data(), other.templatePixValid, other.maskBufSize);
    uint8_t* own = other.templatePixValid;
    const uint32_t ownSize = other.maskBufSize;
    other.templatePixValid = block.data();
    other.maskBufSize = (56u * 56u >> 3) + 1u;
    EXPECT_EQ(XrTemplate2TemplateMatch(sample, gEnrolledTemplate[0], order, kRows, kCols, bm), 0);
    other.templatePixValid = own;
    other.maskBufSize = ownSize;
}

}  // namespace

// Where the cross check starts: a rotation |H[1]| above 0.25, a match score
// of at most 12 and an overlap below 0.33 of the frame times the sample's
// area percentage. Each case sits just inside or just outside one bound; the
// contradicted finger makes the check reject whatever it sees, so a case
// that is checked fails and one that is not is accepted.
TEST_F(RejectedCrossCheckTest, CrossCheckStartsOnlyInsideItsBounds) {
    const float frame = static_cast<float>(kCols * kRows);
    struct Case {
        int sf, si, ef, ei;  // sample and first candidate (finger, impression)
        int areaStep;        // 0: the sample's own area; +1 / -1: just inside / outside the overlap bound
        float maxRotation;   // the fixture's |H[1]| lies in (0.25, this]
        uint32_t score;      // the fixture's match score, 0: any up to 12
        bool checked;
        const char* what;
    } cases[] = {
        {1, 9, 1, 4, 0, 0.3f, 0, true, "rotation 0.298: above 0.25"},
        {2, 5, 2, 2, 0, 1.0f, 12, true, "match score 12 exactly"},
        {1, 9, 1, 4, +1, 1.0f, 0, true, "the smallest area that puts the overlap below the bound"},
        {1, 9, 1, 4, -1, 1.0f, 0, false, "one percent less: the overlap reaches the bound"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ST_OrmelTemplate* sample = ImpressionTemplate(c.sf, c.si);
        ST_OrmelTemplate* first = ImpressionTemplate(c.ef, c.ei);
        float Hf[kXrHMatrixLen];
        ASSERT_GE(XrVerifyTwoTemplate(sample, first, Hf, 1), gFarLevelScoreThr[7]);
        const uint32_t score = gOrmelMachInfo.matchScore, overlap = gOrmelMachInfo.overlapsize;
        ASSERT_GT(std::fabs(Hf[1]), 0.25f);
        ASSERT_LE(std::fabs(Hf[1]), c.maxRotation) << "fixture: the rotation must sit just above 0.25";
        ASSERT_LE(score, 12u);
        if (c.score != 0) {
            ASSERT_EQ(score, c.score);
        }
        if (c.areaStep != 0) {
            // overlap * 100 < frame * 0.33 * area: the smallest whole area that passes, by hand.
            const uint32_t inside = static_cast<uint32_t>(std::floor(overlap * 100.0 / (frame * 0.33))) + 1u;
            sample->templateArea = static_cast<uint8_t>(c.areaStep > 0 ? inside : inside - 1u);
        }
        ASSERT_EQ(
            static_cast<float>(overlap) * 100.0f < frame * 0.33f * static_cast<float>(sample->templateArea),
            c.checked)
            << "fixture: overlap " << overlap << " area " << int{sample->templateArea};
        PutContradictedFinger(first);
        gOrmelPriorityInited = 0;
        xrtest::LogCapture log;
        uint16_t fid = 7, upd = 7;
        float H[kXrHMatrixLen];
        const int32_t r = XrVerifyByTemplate(sample, &fid, &upd, H);
        EXPECT_EQ(log.Has("brenvolta-lib:XrVerifyByTemplate...mulCheckRet = -1\n"), c.checked);
        EXPECT_EQ(r, c.checked ? -1 : 0);
        EXPECT_EQ(fid, c.checked ? 255 : 0);
        EXPECT_EQ(upd, c.checked ? 0 : 1);
        for (uint16_t f = 0; f < 2; ++f) XrClearSubTemplate(&Finger(0).subtemplates[f]);
        Finger(0).currentSubtemplatesNum = 0;
        Finger(0).validFlg = 0;
    }
}
