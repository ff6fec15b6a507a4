// Matching against the enrolled fingers and enrolment by template, on small
// fingers built from synthetic impressions: threshold 0, no valid finger,
// finger order on ties and after recent successes, a stale ring entry, a
// higher reverse score, ring positions after 50 and 20 successes, the
// multi-area acceptance, enrolment's checks, restart, relation 3, the
// reference's update threshold and the slot taken back after a failure,
// loading the update sample, allocation failures and determinism.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/features/xr_tpl_data.h"
#include "sensorlib/features/xr_verify.h"
#include "sensorlib/features/xr_verify_by_template.h"
#include "sensorlib/imagecore/xr_state.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"
#include "xr_features_test_support.h"
#include "xr_synthetic_templates.h"

namespace {

constexpr int kCols = 80, kRows = 128;

TEST(MultiAreaAccept, Table) {
    struct Case {
        uint8_t adjust;
        uint32_t m, thr;
        uint8_t successes;
        float ratio;
        bool want;
    } cases[] = {
        {0, 10, 8, 0, 1.0f, false},  // 6 + 5 pairs at threshold 8 need 11 without the adjust switch
        {0, 11, 8, 0, 0.0f, true},  {1, 8, 8, 0, 0.85f, true},   // with it: the threshold and a good ratio
        {1, 8, 8, 0, 0.84f, false}, {1, 8, 8, 1, 0.0f, true},    // or a success run
        {1, 7, 8, 3, 1.0f, false},  {2, 20, 8, 3, 1.0f, false},  // other switch values accept nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.adjust) << " " << c.m << " " << c.ratio);
        EXPECT_EQ(XrMultiAreaAccept(c.adjust, c.m, c.thr, c.successes, c.ratio), c.want);
    }
}

class ByTemplateTest : public xrtest::MatcherTest {
  protected:
    void SetUp() override {
        xrtest::MatcherTest::SetUp();
        StartMatcher(kCols, kRows);
        g_sensor_infor.algo_mode = 1;
        g_sensor_infor.far_level = 15;
        g_sensor_infor.update_far_level = 16;
        g_sensor_infor.adjust_match_en = 0;
        g_sensor_infor.enroll_max_tpl_count = 16;
        g_flowMode = 2;
    }
    void TearDown() override {
        g_flowMode = 0;
        for (auto* t : made_) XrReleaseSubTemplate(t);
        xrtest::MatcherTest::TearDown();
    }
    ST_OrmelTemplate* Make(int finger, int imp) {
        fingers::GreyImage g;
        ST_OrmelTemplate* t = xrtest::QuickTemplateOfImpression(finger, imp, kRows, kCols, &g);
        made_.push_back(t);
        xrtest::KeepContactPixels(t, g, kRows, kCols);
        return t;
    }
    void Enrol(uint16_t f, std::initializer_list<const ST_OrmelTemplate*> slots) {
        uint16_t i = 0;
        for (const ST_OrmelTemplate* t : slots) {
            ASSERT_EQ(XrSubTemplateCopy(&Finger(f).subtemplates[i], t), 0);
            Finger(f).subtemplates[i].linkIndex = i;
            ++i;
        }
        Finger(f).currentSubtemplatesNum = i;
        Finger(f).validFlg = 1;
    }
    std::vector<ST_OrmelTemplate*> made_;
};

TEST_F(ByTemplateTest, SearchCases) {
    ST_OrmelTemplate* s0 = Make(0, 0);
    ST_OrmelTemplate* other = Make(13, 0);
    ST_OrmelTemplate* other2 = Make(14, 0);
    uint16_t fid = 0, upd = 7;
    float H[kXrHMatrixLen];

    // No valid finger.
    EXPECT_EQ(XrVerifyByTemplate(s0, &fid, &upd, H), -1);
    EXPECT_EQ(fid, 255);
    EXPECT_EQ(upd, 0);
    EXPECT_EQ(gVerifyFingerId, 255u);
    EXPECT_EQ(uint32_t{gOrmelMachInfo.fingerId}, 255u);

    // Bad input.
    EXPECT_EQ(XrVerifyByTemplate(nullptr, &fid, &upd, H), -1);
    EXPECT_EQ(XrVerifyByTemplate(s0, &fid, nullptr, H), -1);

    // Threshold 0: the first candidate is accepted, even with score 0.
    Enrol(3, {other, other2});
    g_sensor_infor.far_level = 2;
    ASSERT_EQ(gFarLevelScoreThr[2], 0);
    EXPECT_EQ(XrVerifyByTemplate(s0, &fid, &upd, H), 0);
    EXPECT_EQ(fid, 3);
    EXPECT_EQ(upd, 1);
    EXPECT_EQ(gOrmelTempupdateInfor->updateFingerId, 3);
    EXPECT_EQ(gOrmelTempupdateInfor->updateTemplateId, 0);
    EXPECT_EQ(gOrmelMatchPriority->recentFingerId[0], 3u);
    EXPECT_EQ(gOrmelMatchPriority->recentTemplateId[3][0], 0u);
    g_sensor_infor.far_level = 15;

    // An impostor finger at level 15: no match; the sample is kept as the
    // work template of a failed identification.
    EXPECT_EQ(XrVerifyByTemplate(s0, &fid, &upd, H), -1);
    EXPECT_EQ(fid, 255);
    EXPECT_EQ(gOrmelTemplateBuff->workState, 0);
    EXPECT_NE(gOrmelTemplateBuff->workTemplate.pTemplateFeature, nullptr);

    // Fingers 1 and 3 hold the sample at slot 1; finger 3 has one recent
    // success, so it is tried first and wins.
    Enrol(1, {other, s0});
    Enrol(3, {other2, s0});
    EXPECT_EQ(XrVerifyByTemplate(s0, &fid, &upd, H), 0);
    EXPECT_EQ(fid, 3);
    EXPECT_EQ(gVerifyTemplateId, 1u);
    EXPECT_EQ(uint32_t{gOrmelMachInfo.fingerId}, 3u);
    EXPECT_EQ(uint32_t{gOrmelMachInfo.matchIndex}, 1u);
    EXPECT_LT(std::fabs(H[2]), 0.5f);
    EXPECT_EQ(gOrmelTemplateBuff->workState, 1);
    // Slot 0 scored 0: no best below the threshold, nothing marked.
    EXPECT_EQ(XrGetMatchFlag(gOrmelTempupdateInfor->updateVerifyTemplate.matchFlag, 0), 0);
    EXPECT_EQ(gOrmelMatchPriority->recentTemplateId[3][1], 1u);

    // Equal counts: the lower id first. A stale entry of a finger no longer
    // valid (4) is dropped for good.
    std::memset(gOrmelMatchPriority->recentFingerId, 0xFF, sizeof gOrmelMatchPriority->recentFingerId);
    gOrmelMatchPriority->recentFingerId[7] = 4;
    gOrmelMatchPriority->recentFingerPos = 0;
    EXPECT_EQ(XrVerifyByTemplate(s0, &fid, &upd, H), 0);
    EXPECT_EQ(fid, 1);
    EXPECT_EQ(gOrmelMatchPriority->recentFingerId[7], 255u);
    EXPECT_EQ(gOrmelMatchPriority->recentFingerId[0], 1u);
}

// Forward 5 and reverse 15 at threshold 20: the reverse score is taken with
// the inverse of the reverse transform.
TEST_F(ByTemplateTest, AHigherReverseScoreIsTaken) {
    ST_OrmelTemplate* sample = Make(1, 0);
    ST_OrmelTemplate* enrolled = Make(1, 4);
    g_sensor_infor.far_level = 28;
    float Hf[kXrHMatrixLen], Hr[kXrHMatrixLen];
    const uint16_t fwd = XrVerifyTwoTemplate(sample, enrolled, Hf, 1);
    const uint16_t rev = XrVerifyTwoTemplate(enrolled, sample, Hr, 1);
    ASSERT_GT(rev, fwd) << "fixture: the reverse direction must score higher";
    ASSERT_LT(rev, gFarLevelScoreThr[28]);
    Enrol(0, {enrolled});
    uint16_t fid, upd;
    float H[kXrHMatrixLen];
    EXPECT_EQ(XrVerifyByTemplate(sample, &fid, &upd, H), -1);
    EXPECT_EQ(gVerifyScores, rev);
    float inv[kXrHMatrixLen];
    XrInverseHMatrix(inv, Hr);
    for (int i = 0; i < kXrHMatrixLen; ++i) EXPECT_FLOAT_EQ(gVerifyHMatrix[i], inv[i]) << i;
}

TEST_F(ByTemplateTest, RingsWrapAfterFiftyAndTwentySuccesses) {
    ST_OrmelTemplate* s0 = Make(0, 0);
    Enrol(2, {s0});
    g_flowMode = 0;
    uint16_t fid, upd;
    float H[kXrHMatrixLen];
    for (int i = 1; i <= 50; ++i) {
        ASSERT_EQ(XrVerifyByTemplate(s0, &fid, &upd, H), 0) << i;
        EXPECT_EQ(gOrmelMatchPriority->recentTemplatePos[2], static_cast<uint32_t>(i % 20)) << i;
        EXPECT_EQ(gOrmelMatchPriority->recentFingerPos, static_cast<uint32_t>(i % 50)) << i;
    }
    for (uint32_t id : gOrmelMatchPriority->recentFingerId) EXPECT_EQ(id, 2u);
}

TEST_F(ByTemplateTest, SameInputsSameResultAndRecordBytes) {
    ST_OrmelTemplate* s0 = Make(0, 1);
    Enrol(0, {Make(0, 0), Make(0, 2)});
    Enrol(1, {Make(15, 0)});
    uint16_t fid1, upd1, fid2, upd2;
    float H1[kXrHMatrixLen], H2[kXrHMatrixLen];
    gOrmelPriorityInited = 0;
    const int32_t r1 = XrVerifyByTemplate(s0, &fid1, &upd1, H1);
    uint8_t rec1[sizeof(ST_OrmelMachInfo)];
    std::memcpy(rec1, &gOrmelMachInfo, sizeof rec1);
    gOrmelPriorityInited = 0;
    const int32_t r2 = XrVerifyByTemplate(s0, &fid2, &upd2, H2);
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(fid1, fid2);
    EXPECT_EQ(std::memcmp(H1, H2, sizeof H1), 0);
    EXPECT_EQ(std::memcmp(rec1, &gOrmelMachInfo, sizeof rec1), 0);
    EXPECT_EQ(sizeof rec1, 661u);
}

TEST_F(ByTemplateTest, AllocationFailuresLeakNothing) {
    ST_OrmelTemplate* s0 = Make(0, 0);
    Enrol(0, {Make(13, 0), s0});
    const std::vector<uint8_t> before = xrtest::Snapshot(Finger(0));
    xrtest::WalkAllocFailures(
        [&] {
            uint16_t fid, upd;
            float H[kXrHMatrixLen];
            return XrVerifyByTemplate(s0, &fid, &upd, H);
        },
        [](int32_t) { return true; },  // a refused block only lowers one score
        [&](int32_t) {
            EXPECT_TRUE(xrtest::Snapshot(Finger(0)) == before);
            XrClearSubTemplate(
                &gOrmelTempupdateInfor->updateVerifyTemplate);  // the kept copies are state, not leaks
            XrClearSubTemplate(&gOrmelTemplateBuff->workTemplate);
        });
}

TEST_F(ByTemplateTest, EnrolChecksRestartAndRelations) {
    ST_OrmelTemplate* s0 = Make(0, 0);
    ST_OrmelTemplate* s1 = Make(0, 1);
    uint8_t reserved = 9;
    const std::vector<uint8_t> empty = xrtest::Snapshot(Finger(0));
    EXPECT_EQ(XrEnrollByTemplate(s0, 5, 0, &reserved), -1);
    EXPECT_EQ(XrEnrollByTemplate(nullptr, 0, 1, &reserved), -1);
    EXPECT_EQ(XrEnrollByTemplate(s0, 0, 96, &reserved), -1);
    EXPECT_EQ(XrEnrollByTemplate(s0, 0, 16, &reserved), -1);  // at the enrolment maximum
    EXPECT_EQ(XrEnrollByTemplate(s0, 0, -1, &reserved), -1);
    EXPECT_EQ(XrEnrollByTemplate(s0, 0, 3, &reserved), -1);  // not the next slot
    EXPECT_TRUE(xrtest::Snapshot(Finger(0)) == empty);

    Finger(0).enrollReserved = 0x1234;
    ASSERT_EQ(XrEnrollByTemplate(s0, 0, 0, &reserved), 0);
    EXPECT_EQ(reserved, 0x34);
    EXPECT_EQ(Finger(0).currentSubtemplatesNum, 1);
    EXPECT_EQ(Finger(0).subtemplates[0].extendArea, 100);
    EXPECT_EQ(Finger(0).areaSum, 100u);
    // The same touch again overlaps slot 0 on all of its mask: relation 3.
    ASSERT_EQ(XrEnrollByTemplate(s0, 0, 1, &reserved), 0);
    const ST_OrmelTemplate& again = Finger(0).subtemplates[1];
    EXPECT_EQ(XrGetMatchFlag(again.matchFlag, 0), 3);
    EXPECT_EQ(again.linkIndex, 0);
    uint32_t maskPixels = 0;  // a touch matched onto itself covers its whole mask
    for (int i = 0; i < kRows * kCols; ++i) maskPixels += (s0->templatePixValid[i / 8] >> (i % 8)) & 1u;
    EXPECT_EQ(again.extendArea, 100 - maskPixels * 100 / (kRows * kCols));
    ASSERT_EQ(XrEnrollByTemplate(s1, 0, 2, &reserved), 0);
    EXPECT_EQ(Finger(0).currentSubtemplatesNum, 3);
    EXPECT_EQ(Finger(0).areaSum, 100u + again.extendArea + Finger(0).subtemplates[2].extendArea);
    // Restart at index 0: one sub-template, the area sum starts over.
    ASSERT_EQ(XrEnrollByTemplate(s1, 0, 0, &reserved), 0);
    EXPECT_EQ(Finger(0).currentSubtemplatesNum, 1);
    EXPECT_EQ(Finger(0).areaSum, 100u);
    EXPECT_EQ(Finger(0).subtemplates[0].extendArea, 100);
}

// A touch enrolled again is relation 3 only when it overlaps the earlier
// slot on more than 80 % of the frame: a mask of 8192 of the 10240 pixels
// (80 % exactly) stays below relation 3, one of 8193 reaches it.
TEST_F(ByTemplateTest, RelationThreeNeedsMoreThanEightyPercentOverlap) {
    for (const uint32_t bits : {8192u, 8193u}) {
        ST_OrmelTemplate* s0 = Make(0, 0);
        std::memset(s0->templatePixValid, 0, s0->maskBufSize);
        for (uint32_t i = 0; i < bits; ++i)
            s0->templatePixValid[i / 8] = static_cast<uint8_t>(s0->templatePixValid[i / 8] | (1u << (i % 8)));
        uint8_t reserved = 0;
        ASSERT_EQ(XrEnrollByTemplate(s0, 0, 0, &reserved), 0);
        ASSERT_EQ(XrEnrollByTemplate(s0, 0, 1, &reserved), 0);
        const uint8_t relation = XrGetMatchFlag(Finger(0).subtemplates[1].matchFlag, 0);
        EXPECT_NE(relation, 0) << bits;
        EXPECT_EQ(relation == 3, bits == 8193u) << bits << " bits, relation " << int{relation};
    }
}

// An earlier slot becomes the new slot's reference (relation 2) when their
// score reaches the update threshold: at a threshold equal to the score it
// does, one above it it does not (and relation 1 is off at far level 0).
TEST_F(ByTemplateTest, ReferenceNeedsTheUpdateThresholdReached) {
    ST_OrmelTemplate* s0 = Make(0, 0);
    ST_OrmelTemplate* s1 = Make(0, 1);
    float T[kXrHMatrixLen];
    const uint32_t s = XrVerifyTwoTemplate(s1, s0, T, 0);
    ASSERT_GE(s, 1u);
    ASSERT_LE(s, 19u) << "fixture: the score must lie inside the update table";
    g_sensor_infor.far_level = 0;
    for (const uint32_t thr : {s, s + 1}) {
        uint8_t level = 0;
        while (gUpdateFarLevelScoreThr[level] != thr) ++level;  // the table's first level of thr
        g_sensor_infor.update_far_level = level;
        uint8_t reserved = 0;
        ASSERT_EQ(XrEnrollByTemplate(s0, 0, 0, &reserved), 0);
        ASSERT_EQ(XrEnrollByTemplate(s1, 0, 1, &reserved), 0);
        const ST_OrmelTemplate& slot = Finger(0).subtemplates[1];
        const bool reached = thr == s;
        SCOPED_TRACE(::testing::Message() << "score " << s << " threshold " << thr);
        EXPECT_EQ(slot.linkIndex, reached ? 0 : 1);
        EXPECT_EQ(XrGetMatchFlag(slot.matchFlag, 0) >= 2, reached);
        if (reached) {
            for (int i = 0; i < kXrHMatrixLen; ++i) EXPECT_FLOAT_EQ(slot.H_matrix[i], T[i]) << i;
        }
    }
}

// A failure after the copy takes the slot back: the host can retry the same index.
TEST_F(ByTemplateTest, EnrolFailuresTakeTheSlotBack) {
    ST_OrmelTemplate* s0 = Make(0, 0);
    ST_OrmelTemplate* s1 = Make(0, 1);
    uint8_t reserved = 0;
    ASSERT_EQ(XrEnrollByTemplate(s0, 0, 0, &reserved), 0);
    const std::vector<uint8_t> one = xrtest::Snapshot(Finger(0));
    xrtest::WalkAllocFailures([&] { return XrEnrollByTemplate(s1, 0, 1, &reserved); },
                              [&](int16_t r) { return r == -1 || r == 0; },
                              [&](int16_t r) {
                                  if (r != 0) {
                                      EXPECT_TRUE(xrtest::Snapshot(Finger(0)) == one);
                                  } else {
                                      EXPECT_EQ(Finger(0).currentSubtemplatesNum, 2);
                                      Finger(0).currentSubtemplatesNum = 1;
                                      Finger(0).areaSum = 100;
                                      XrClearSubTemplate(&Finger(0).subtemplates[1]);
                                  }
                              });
}

TEST_F(ByTemplateTest, LoadingTheUpdateSample) {
    ST_OrmelTemplate* s0 = Make(0, 0);
    std::vector<uint8_t> bytes(XrGetSubTplDataSize(s0));
    uint32_t off = 0;
    ASSERT_EQ(XrOrmelTemplateToData(s0, &off, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    EXPECT_EQ(XrLoadCurrentUpdateTemplate(5, 0, static_cast<uint16_t>(bytes.size()), bytes.data()), -1);
    EXPECT_EQ(XrLoadCurrentUpdateTemplate(0, 96, static_cast<uint16_t>(bytes.size()), bytes.data()), -1);
    EXPECT_EQ(XrLoadCurrentUpdateTemplate(0, 1, 10, bytes.data()), -2);
    EXPECT_EQ(gOrmelTempupdateInfor->updateDecision, 0);
    const auto load = [&] {
        return XrLoadCurrentUpdateTemplate(2, 7, static_cast<uint16_t>(bytes.size()), bytes.data());
    };
    ASSERT_EQ(load(), 0);  // the kept sample's features are state, present before and after each run
    xrtest::WalkAllocFailures(
        load, [](int32_t r) { return r == -1 || r == -2; },
        [&](int32_t r) {
            if (r != 0) {
                EXPECT_EQ(load(), 0);
            }
        });
    EXPECT_EQ(gOrmelTempupdateInfor->updateDecision, 1);
    EXPECT_EQ(gOrmelTempupdateInfor->updateFingerId, 2);
    EXPECT_EQ(gOrmelTempupdateInfor->updateTemplateId, 7);
    EXPECT_EQ(std::memcmp(gOrmelTempupdateInfor->updateVerifyTemplate.pTemplateFeature, s0->pTemplateFeature,
                          s0->featBufSize),
              0);
}

TEST_F(ByTemplateTest, MatchPointRatioOfATemplateWithItself) {
    ST_OrmelTemplate* s0 = Make(0, 0);
    const float id[kXrHMatrixLen] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    float ratio[9];
    ASSERT_EQ(XrCalMatchPointRatio(s0, s0, kCols, kRows, id, ratio), 0);
    for (float r : ratio) EXPECT_TRUE(r == 100.0f || r == -1.0f) << r;  // every inside feature paired
    EXPECT_EQ(ratio[8], 100.0f);
    EXPECT_EQ(XrCalMatchPointRatio(nullptr, s0, kCols, kRows, id, ratio), -1);
}

}  // namespace
