// Template update and the automatic match level: the level as tables of
// result sequences; updates of a finger built from synthetic impressions
// (two weak relations add a slot, one is refused, a full finger replaces by
// rule 3, a refused update empties the sample); the recent-sample buffer
// wrapping after slot 15; allocation failures; the getter and setters.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/features/xr_template_update.h"
#include "sensorlib/features/xr_verify.h"
#include "sensorlib/imagecore/xr_state.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"
#include "xr_features_test_support.h"
#include "xr_synthetic_templates.h"

namespace {

// --- automatic match level -------------------------------------------------

struct LevelFixture : ::testing::Test {
    xrtest::MatcherSettingsGuard guard;
    void SetUp() override {
        g_sensor_infor.adjust_match_en = 1;
        g_sensor_infor.algo_mode = 1;
        g_sensorModelIndex = 2;
        gAutoMatchLevel = {};
        gAutoMatchLevel.continueFailMatchThr = 6;
        gAutoMatchLevel.continueSucessMatchThr = 6;
        gAutoMatchLevel.verifyFarLevelBase = 15;
        gAutoMatchLevel.verifyFarLevelLow = 13;
        gAutoMatchLevel.verifyFarLevelHigh = 20;
        gAutoMatchLevel.updateFarLevelBase = 16;
        gAutoMatchLevel.updateFarLevelHigh = 21;
        gAutoMatchLevel.recallEn = 1;
        g_sensor_infor.far_level = 15;
        g_sensor_infor.update_far_level = 16;
    }
    void Expect(uint8_t verify, uint8_t update, uint8_t recall, const char* where) {
        SCOPED_TRACE(where);
        EXPECT_EQ(g_sensor_infor.far_level, verify);
        EXPECT_EQ(g_sensor_infor.update_far_level, update);
        EXPECT_EQ(gAutoMatchLevel.recallEn, recall);
    }
};

TEST_F(LevelFixture, SevenLowFailuresRaiseBothLevelsAndASuccessResets) {
    for (int i = 1; i <= 6; ++i) {
        XrUpdateAutoMatchLevel(1, 3);
        Expect(15, 16, 1, "failures 1..6 leave the levels");
    }
    EXPECT_EQ(gAutoMatchLevel.continueFailMatchNum, 6);
    XrUpdateAutoMatchLevel(1, 6);  // a score equal to the limit is still low
    Expect(20, 21, 0, "the seventh raises");
    XrUpdateAutoMatchLevel(1, 0);
    Expect(20, 21, 0, "above the threshold nothing happens");
    XrUpdateAutoMatchLevel(0, 30);
    Expect(15, 16, 1, "a success resets");
    EXPECT_EQ(gAutoMatchLevel.continueFailMatchNum, 0);
    EXPECT_EQ(gAutoMatchLevel.continueSucessMatchNum, 1);
    // Successes 2..6 count up; the seventh success lowers the verify level;
    // later ones change nothing.
    for (int i = 2; i <= 6; ++i) XrUpdateAutoMatchLevel(0, 30);
    Expect(15, 16, 1, "successes count");
    XrUpdateAutoMatchLevel(0, 30);
    Expect(13, 16, 1, "the seventh success lowers the verify level");
    XrUpdateAutoMatchLevel(0, 30);
    EXPECT_EQ(gAutoMatchLevel.continueSucessMatchNum, 7);
}

TEST_F(LevelFixture, AHighScoreFailureResetsAtOnce) {
    for (int i = 0; i < 7; ++i) XrUpdateAutoMatchLevel(1, 2);
    Expect(20, 21, 0, "raised");
    gAutoMatchLevel.continueSucessUpdateNum = 4;
    XrUpdateAutoMatchLevel(1, 7);
    Expect(15, 16, 1, "score 7 resets");
    EXPECT_EQ(gAutoMatchLevel.continueFailMatchNum, 0);
    EXPECT_EQ(gAutoMatchLevel.continueSucessUpdateNum, 0);
    // The first failure of a run sets the verify level to its base and ends a success run.
    XrUpdateAutoMatchLevel(0, 30);
    g_sensor_infor.far_level = 9;
    XrUpdateAutoMatchLevel(1, 1);
    Expect(15, 16, 1, "first failure");
    EXPECT_EQ(gAutoMatchLevel.continueSucessMatchNum, 0);
}

TEST_F(LevelFixture, ModeFourOnModelTenCountsToTwentyWithLimitTen) {
    g_sensor_infor.algo_mode = 4;
    g_sensorModelIndex = 10;
    EXPECT_EQ(XrAutoMatchScoreLimit(), 10);
    struct Step {
        int failures;  // total failures after this step
        uint8_t verify, update, recall;
    } steps[] = {{1, 15, 16, 1},  {4, 15, 16, 1},  {5, 15, 21, 1},  {9, 15, 21, 1},
                 {10, 15, 21, 0}, {19, 15, 21, 0}, {20, 20, 21, 0}, {25, 20, 21, 0}};
    int done = 0;
    for (const Step& s : steps) {
        for (; done < s.failures; ++done) XrUpdateAutoMatchLevel(1, 10);  // 10 is not above the limit
        Expect(s.verify, s.update, s.recall, "mode 4");
        EXPECT_EQ(gAutoMatchLevel.continueFailMatchNum, s.failures < 20 ? s.failures : 20);
    }
    XrUpdateAutoMatchLevel(1, 11);
    Expect(15, 16, 1, "11 is above the limit");
    g_sensorModelIndex = 3;
    EXPECT_EQ(XrAutoMatchScoreLimit(), 6);
}

TEST_F(LevelFixture, SwitchedOffNothingMovesAndRestoreRaisesVerify) {
    g_sensor_infor.adjust_match_en = 0;
    for (int i = 0; i < 10; ++i) XrUpdateAutoMatchLevel(1, 0);
    XrRestoreVerifyFarLevel();
    Expect(15, 16, 1, "off");
    g_sensor_infor.adjust_match_en = 1;
    XrRestoreVerifyFarLevel();
    Expect(20, 16, 0, "restore");
}

// --- updates on synthetic fingers -----------------------------------------

constexpr int kCols = 80, kRows = 128;

class UpdateTest : public xrtest::MatcherTest {
  protected:
    void SetUp() override {
        xrtest::MatcherTest::SetUp();
        StartMatcher(kCols, kRows);
        g_sensor_infor.algo_mode = 1;
        g_sensor_infor.far_level = 15;
        g_sensor_infor.adjust_match_en = 0;
        // Against impression 0 of finger 0, impressions 1 and 3 score 11
        // (forward and reverse at most 11): at update level 20 (thresholds
        // 12, 11, 10) each is a weak relation.
        g_sensor_infor.update_far_level = 20;
        sample_ = Make(0, 0);
        weakA_ = Make(0, 1, 72);
        weakB_ = Make(0, 3, 72);
        impostor_ = Make(12, 0);
    }
    void TearDown() override {
        for (auto* t : made_) XrReleaseSubTemplate(t);
        xrtest::MatcherTest::TearDown();
    }
    ST_OrmelTemplate* Make(int finger, int imp, int keepRows = kRows) {
        fingers::GreyImage g;
        ST_OrmelTemplate* t = xrtest::QuickTemplateOfImpression(finger, imp, kRows, kCols, &g);
        made_.push_back(t);
        xrtest::KeepContactPixels(t, g, keepRows, kCols);
        t->templateArea = 60;
        return t;
    }
    void Enrol(std::initializer_list<const ST_OrmelTemplate*> slots) {
        uint16_t i = 0;
        for (const ST_OrmelTemplate* t : slots) {
            ASSERT_EQ(XrSubTemplateCopy(&Finger(0).subtemplates[i], t), 0);
            Finger(0).subtemplates[i].linkIndex = i;
            ++i;
        }
        Finger(0).currentSubtemplatesNum = i;
        Finger(0).validFlg = 1;
    }
    void Keep(const ST_OrmelTemplate* t, int16_t finger = 0) {
        ASSERT_EQ(XrSubTemplateCopy(&gOrmelTempupdateInfor->updateVerifyTemplate, t), 0);
        gOrmelTempupdateInfor->updateDecision = 1;
        gOrmelTempupdateInfor->updateFingerId = finger;
        gOrmelTempupdateInfor->imageArea = 70;
    }
    void ExpectSampleEmptied() {
        EXPECT_EQ(gOrmelTempupdateInfor->updateVerifyTemplate.pTemplateFeature, nullptr);
        EXPECT_EQ(gOrmelTempupdateInfor->updateDecision, 0);
    }
    ST_OrmelTemplate *sample_ = nullptr, *weakA_ = nullptr, *weakB_ = nullptr, *impostor_ = nullptr;
    std::vector<ST_OrmelTemplate*> made_;
};

TEST_F(UpdateTest, TheFixtureRelationsAreWeak) {
    float H[kXrHMatrixLen];
    for (const ST_OrmelTemplate* e : {weakA_, weakB_}) {
        EXPECT_EQ(XrVerifyTwoTemplate(sample_, e, H, 0), 11);
        EXPECT_LE(XrVerifyTwoTemplate(e, sample_, H, 0), 11);
    }
    EXPECT_LT(XrVerifyTwoTemplate(sample_, impostor_, H, 0), 5);
}

TEST_F(UpdateTest, TwoWeakRelationsAddASlotOneIsRefused) {
    Enrol({weakA_, weakB_});
    Finger(0).areaSum = 200;
    Keep(sample_);
    uint32_t fid = 99;
    ASSERT_EQ(XrTemplateUpdate(1, &fid), 0);
    EXPECT_EQ(fid, 0u);
    EXPECT_EQ(Finger(0).currentSubtemplatesNum, 3);
    EXPECT_EQ(gUpdateTemplateId, 2u);
    const ST_OrmelTemplate& added = Finger(0).subtemplates[2];
    EXPECT_EQ(added.nFeatureNum[0], sample_->nFeatureNum[0]);
    EXPECT_EQ(std::memcmp(added.pTemplateFeature, sample_->pTemplateFeature, sample_->featBufSize), 0);
    EXPECT_EQ(XrGetMatchFlag(added.matchFlag, 0), 0);  // weak relations leave no flag
    EXPECT_NE(added.matchHmatrix[0], 0u);              // but their transforms are kept
    EXPECT_NE(added.matchHmatrix[1], 0u);
    EXPECT_LE(added.extendArea, 100);
    EXPECT_EQ(Finger(0).areaSum, 200u + added.extendArea);
    ExpectSampleEmptied();
    EXPECT_EQ(gOrmelTemplateBuff->updateFailFlg, 0);

    // One weak relation (and an impostor) is not enough.
    Enrol({weakA_, impostor_});
    Keep(sample_);
    fid = 99;
    EXPECT_EQ(XrTemplateUpdate(1, &fid), -2);
    EXPECT_EQ(fid, 99u);
    EXPECT_EQ(Finger(0).currentSubtemplatesNum, 2);
    EXPECT_EQ(gOrmelTemplateBuff->updateFailFlg, 1);
    ExpectSampleEmptied();
}

TEST_F(UpdateTest, RefusalsEmptyTheSample) {
    Enrol({weakA_, weakB_});
    uint32_t fid = 99;
    struct Case {
        uint32_t update;
        int16_t finger;
        uint16_t decision;
        bool nullOut;
    } cases[] = {{0, 0, 1, false}, {1, 0, 0, false}, {1, 5, 1, false}, {1, -1, 1, false}, {1, 0, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.update << " " << c.finger << " " << c.decision);
        Keep(sample_, c.finger);
        gOrmelTempupdateInfor->updateDecision = c.decision;
        EXPECT_EQ(XrTemplateUpdate(c.update, c.nullOut ? nullptr : &fid), -1);
        ExpectSampleEmptied();
        EXPECT_EQ(Finger(0).currentSubtemplatesNum, 2);
    }
    EXPECT_EQ(XrTemplateUpdate(1, &fid), -1);  // nothing kept
    // Mode 3 refuses a small image area.
    g_sensor_infor.algo_mode = 3;
    Keep(sample_);
    gOrmelTempupdateInfor->imageArea = 40;
    EXPECT_EQ(XrTemplateUpdate(1, &fid), -1);
}

// A full finger (M = 2): no relation 3 anywhere, so rule 3 chooses. The
// sample's new area E is the extend area it gets when added to a finger
// with room.
TEST_F(UpdateTest, AFullFingerFallsToRuleThree) {
    Enrol({weakA_, weakB_});
    Keep(sample_);
    uint32_t fid = 0;
    ASSERT_EQ(XrTemplateUpdate(1, &fid), 0);
    const uint16_t E = Finger(0).subtemplates[2].extendArea;
    ASSERT_GE(E, 3) << "the sample must add some area for this fixture";
    g_sensor_infor.alg_max_tpl_count = 2;
    struct Case {
        uint16_t extend0, extend1;
        uint8_t area0, area1;
        int32_t want;
        uint32_t slot;
    } cases[] = {
        {uint16_t(E - 3), uint16_t(E - 2), 50, 40, 0, 0},  // least extend area, E >= it + 3
        {uint16_t(E - 1), uint16_t(E - 2), 50, 40, 0,
         1},  // fallback: smallest templateArea below the sample's
        {uint16_t(E - 1), uint16_t(E - 2), 70, 65, -1, 255},  // no slot smaller than the sample's 60
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.extend0 << " " << c.extend1);
        Enrol({weakA_, weakB_});
        Finger(0).subtemplates[0].extendArea = c.extend0;
        Finger(0).subtemplates[1].extendArea = c.extend1;
        Finger(0).subtemplates[0].templateArea = c.area0;
        Finger(0).subtemplates[1].templateArea = c.area1;
        Keep(sample_);
        EXPECT_EQ(XrTemplateUpdate(1, &fid), c.want);
        EXPECT_EQ(Finger(0).currentSubtemplatesNum, 2);
        EXPECT_EQ(gUpdateTemplateId, c.slot);
        if (c.want == 0) {
            EXPECT_EQ(std::memcmp(Finger(0).subtemplates[c.slot].pTemplateFeature, sample_->pTemplateFeature,
                                  sample_->featBufSize),
                      0);
        }
        ExpectSampleEmptied();
    }
}

// M above 96 is taken as 96: a finger of 96 slots is full and does not write
// a 97th slot.
TEST_F(UpdateTest, MaximumAboveTheSlotsIsClamped) {
    g_sensor_infor.alg_max_tpl_count = 500;
    Enrol({weakA_, weakB_});
    for (uint16_t i = 2; i < 96; ++i) ASSERT_EQ(XrSubTemplateCopy(&Finger(0).subtemplates[i], impostor_), 0);
    Finger(0).currentSubtemplatesNum = 96;
    for (uint16_t i = 0; i < 96; ++i) {
        Finger(0).subtemplates[i].linkIndex = i;
        Finger(0).subtemplates[i].extendArea = 100;
        Finger(0).subtemplates[i].templateArea = 100;
    }
    Keep(sample_);
    uint32_t fid = 9;
    EXPECT_EQ(XrTemplateUpdate(1, &fid), -1);  // matched, but no slot to give up
    EXPECT_EQ(fid, 0u);
    EXPECT_EQ(Finger(0).currentSubtemplatesNum, 96);
}

// A refused allocation inside a verification only lowers that score, so a
// refused run may still update; every run frees what it took, and a run
// that does not update leaves the finger as it was.
TEST_F(UpdateTest, AllocationFailuresLeakNothingAndLeaveTheFinger) {
    Enrol({weakA_, weakB_});
    Keep(sample_);
    int refusedRuns = 0;
    const int allocs = xrtest::WalkAllocFailures(
        [&] {
            uint32_t fid = 0;
            return XrTemplateUpdate(1, &fid);
        },
        [](int32_t) { return true; },
        [&](int32_t r) {
            ExpectSampleEmptied();
            if (r == 0) {
                EXPECT_EQ(Finger(0).currentSubtemplatesNum, 3);
                XrClearSubTemplate(&Finger(0).subtemplates[2]);
                Finger(0).currentSubtemplatesNum = 2;
            } else {
                ++refusedRuns;
                EXPECT_TRUE(r == -1 || r == -2) << r;
                EXPECT_EQ(Finger(0).currentSubtemplatesNum, 2);
                EXPECT_EQ(Finger(0).subtemplates[2].pTemplateFeature, nullptr);
            }
            Keep(sample_);
        });
    EXPECT_GT(allocs, 2);
    EXPECT_GE(refusedRuns, 2);  // at least the map and the transforms
}

TEST_F(UpdateTest, BufferWrapsAfterSlotFifteen) {
    g_sensor_infor.template_buff_en = 1;
    std::vector<ST_OrmelTemplate*> samples;
    for (int i = 0; i < 17; ++i) samples.push_back(Make(20 + i, 0));
    for (int i = 0; i < 16; ++i) {
        XrTemplateBuffRefresh(samples[i], 1, 255);
        EXPECT_EQ(gOrmelTemplateBuff->bufCnt, (i + 1) % 16) << i;
        EXPECT_EQ(gOrmelTemplateBuff->bufState[i], 1);
    }
    XrTemplateBuffRefresh(samples[16], 1, 255);  // full: overwrites slot 0
    EXPECT_EQ(gOrmelTemplateBuff->bufCnt, 1);
    EXPECT_EQ(std::memcmp(gOrmelTemplateBuff->bufTemplate[0].pTemplateFeature, samples[16]->pTemplateFeature,
                          samples[16]->featBufSize),
              0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(gOrmelTemplateBuff->bufState[i], 1) << i;
    // Switched off, nothing is stored.
    g_sensor_infor.template_buff_en = 0;
    XrTemplateBuffRefresh(samples[0], 1, 255);
    EXPECT_EQ(gOrmelTemplateBuff->bufCnt, 1);
}

// A refused copy leaves the buffer slot empty and the cursor where it was.
TEST_F(UpdateTest, BufferRefreshAllocationFailuresLeaveTheSlotEmpty) {
    g_sensor_infor.template_buff_en = 1;
    xrtest::WalkAllocFailures(
        [&] {
            XrTemplateBuffRefresh(sample_, 1, 255);
            return gOrmelTemplateBuff->bufState[0] * 16 + gOrmelTemplateBuff->bufCnt;
        },
        [](int stateAndCursor) { return stateAndCursor == 0; },
        [&](int stateAndCursor) {
            if (stateAndCursor != 0) {
                EXPECT_EQ(stateAndCursor, 1 * 16 + 1);
                XrClearSubTemplate(&gOrmelTemplateBuff->bufTemplate[0]);
            }
            gOrmelTemplateBuff->bufState[0] = 0;
            gOrmelTemplateBuff->bufCnt = 0;
        });
}

// A failed identification stores its sample; the next identified sample of
// the finger marks it and the enhancement learns it into the finger.
TEST_F(UpdateTest, BufferedSampleIsLearnedOnceLinked) {
    g_sensor_infor.template_buff_en = 1;
    Enrol({weakA_, weakB_});
    XrTemplateBuffRefresh(sample_, 1, 255);
    ASSERT_EQ(gOrmelTemplateBuff->bufState[0], 1);
    gOrmelTemplateBuff->updateFailFlg = 0;
    XrTemplateBuffRefresh(sample_, 0, 0);  // the same touch identified as finger 0
    EXPECT_EQ(gOrmelTemplateBuff->bufState[0], 2);
    EXPECT_EQ(gOrmelTemplateBuff->bufFingerId[0], 0);
    gOrmelTemplateBuff->workState = 7;  // nothing to refresh
    EXPECT_EQ(XrTemplateUpdateEnhance(), 0);
    EXPECT_EQ(gOrmelMachInfo.buffEnMatchCnt, 1);
    EXPECT_EQ(gOrmelMachInfo.buffEnUpdateCnt, 1);
    EXPECT_EQ(gOrmelMachInfo.buffUpdateIndex[0], 2);
    EXPECT_EQ(gOrmelMachInfo.buffUpdateIndex[1], 255);
    EXPECT_EQ(gOrmelTemplateBuff->bufState[0], 0);
    EXPECT_EQ(Finger(0).currentSubtemplatesNum, 3);
}

TEST(UpdateGetters, SubTemplateNumAndSetters) {
    xrtest::MatcherSettingsGuard guard;
    EXPECT_EQ(XrGetSubTemplateNum(5), 0);
    EXPECT_EQ(XrGetSubTemplateNum(255), 0);
    XrSetUpdateTemplateThreshold(7);
    XrSetUpdateTemplateAreaThreshold(9);
    XrSetImprovedFrrEn();
    XrSetImprovedLevel(3);
    XrSetTemplateBuffEn(1);
    EXPECT_EQ(g_sensor_infor.update_threshold, 7);
    EXPECT_EQ(g_sensor_infor.update_area_threshold, 9);
    EXPECT_EQ(g_sensor_infor.improved_frr_en, 1);
    EXPECT_EQ(g_sensor_infor.improved_level, 3);
    EXPECT_EQ(g_sensor_infor.template_buff_en, 1);
}

}  // namespace
