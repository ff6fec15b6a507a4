// Allocation walks over every operation of the matcher that changes an
// enrolled finger: the update adding a slot, the update replacing a slot of
// a full finger by each of its victim rules, the buffer's learning into a
// full finger, enrolment by template (first and later slots) and deleting.
// Every run that reports a refused allocation leaves the finger, its stored
// bytes and their CRC exactly as they were (xr_finger_walk.h); loading is
// walked beside its own tests (xr_tpl_data_test.cpp, xr_tpl_data_old_test.cpp).
//
// The fingers are synthetic impressions at 80 x 128: against impression 0
// of finger 0, impressions 1 and 3 are weak relations at update level 20.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/features/xr_template_update.h"
#include "sensorlib/features/xr_verify.h"
#include "sensorlib/features/xr_verify_by_template.h"
#include "sensorlib/imagecore/xr_state.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"
#include "xr_features_test_support.h"
#include "xr_finger_walk.h"
#include "xr_synthetic_templates.h"

namespace {

constexpr int kCols = 80, kRows = 128;

class FingerWalkTest : public xrtest::MatcherTest {
  protected:
    void SetUp() override {
        xrtest::MatcherTest::SetUp();
        StartMatcher(kCols, kRows);
        g_sensor_infor.algo_mode = 1;
        g_sensor_infor.far_level = 15;
        g_sensor_infor.adjust_match_en = 0;
        g_sensor_infor.update_far_level = 20;
        sample_ = Make(0, 0);
        weakA_ = Make(0, 1, 72);
        weakB_ = Make(0, 3, 72);
    }
    void TearDown() override {
        for (auto* t : made_) XrReleaseSubTemplate(t);
        xrtest::MatcherTest::TearDown();
    }
    // The quick template of an impression whose valid pixels are its contact
    // pixels of the first keepRows rows.
    ST_OrmelTemplate* Make(int finger, int imp, int keepRows = kRows) {
        fingers::GreyImage g;
        ST_OrmelTemplate* t = xrtest::QuickTemplateOfImpression(finger, imp, kRows, kCols, &g);
        made_.push_back(t);
        xrtest::KeepContactPixels(t, g, keepRows, kCols);
        t->templateArea = 60;
        return t;
    }
    // Finger 0 holds the slots, each its own reference, marked valid.
    void Enrol(std::initializer_list<const ST_OrmelTemplate*> slots) {
        XrClearEnrollTemplate(0);
        uint16_t i = 0;
        for (const ST_OrmelTemplate* t : slots) {
            ASSERT_EQ(XrSubTemplateCopy(&Finger(0).subtemplates[i], t), 0);
            Finger(0).subtemplates[i].linkIndex = i;
            ++i;
        }
        Finger(0).currentSubtemplatesNum = i;
        ASSERT_EQ(XrSetTplValidFlag(0), 0);
    }
    void Keep(const ST_OrmelTemplate* t) {
        ASSERT_EQ(XrSubTemplateCopy(&gOrmelTempupdateInfor->updateVerifyTemplate, t), 0);
        gOrmelTempupdateInfor->updateDecision = 1;
        gOrmelTempupdateInfor->updateFingerId = 0;
        gOrmelTempupdateInfor->imageArea = 70;
    }
    static int32_t Update() {
        uint32_t fid = 255;
        return XrTemplateUpdate(1, &fid);
    }
    // The extend area the sample gets when it joins the weak fixture with room.
    uint16_t NewAreaOfTheSample() {
        Enrol({weakA_, weakB_});
        Keep(sample_);
        EXPECT_EQ(Update(), 0);
        return Finger(0).subtemplates[2].extendArea;
    }

    ST_OrmelTemplate *sample_ = nullptr, *weakA_ = nullptr, *weakB_ = nullptr;
    std::vector<ST_OrmelTemplate*> made_;
};

// The fault: a full finger whose victim copy was refused kept the victim
// counted with no features (written as an empty slot), and a refused map of
// the extend-area pass left the victim replaced under a failed result. Each
// victim rule is walked; the first run without refusals shows the rule.
TEST_F(FingerWalkTest, ReplacingAVictimOfAFullFingerLosesNothingOnARefusal) {
    const uint16_t E = NewAreaOfTheSample();
    ASSERT_GE(E, 3) << "the sample must add some area for this fixture";
    g_sensor_infor.alg_max_tpl_count = 2;
    struct Case {
        const char* rule;  // text of the rule's log line
        uint16_t extend0, extend1;
        uint8_t area0, area1;
        bool slot1Overlaps;  // slot 1 carries a flag 3 towards slot 0
        uint32_t victim;
    } cases[] = {
        {"area is batter!", 100, uint16_t(E - 1), 50, 40, true, 1},
        {"replace no usefull subtemplate!", uint16_t(E - 3), uint16_t(E - 2), 50, 40, false, 0},
        {"replace no usefull subtemplate!", uint16_t(E - 1), uint16_t(E - 2), 50, 40, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rule << " victim " << c.victim);
        Enrol({weakA_, weakB_});
        ST_OrmelTemplate* sub = Finger(0).subtemplates;
        sub[0].extendArea = c.extend0;
        sub[1].extendArea = c.extend1;
        sub[0].templateArea = c.area0;
        sub[1].templateArea = c.area1;
        if (c.slot1Overlaps) XrSetMatchFlag(sub[1].matchFlag, 0, 3);
        const std::vector<uint8_t> start = xrtest::StoredBytes(0);
        bool sawRule = false;
        const xrtest::FingerWalk w = xrtest::WalkFingerChange(
            {0}, [&] { Keep(sample_); },
            [&] {
                xrtest::LogCapture log;
                const int32_t r = Update();
                sawRule = log.Has(c.rule);
                return r;
            },
            [](int32_t r) { return r != 0; },
            [&](int32_t r) {
                EXPECT_EQ(r, 0);
                EXPECT_TRUE(sawRule);
                EXPECT_EQ(gUpdateTemplateId, c.victim);
                EXPECT_EQ(Finger(0).currentSubtemplatesNum, 2);
                ASSERT_NE(Finger(0).subtemplates[c.victim].pTemplateFeature, nullptr);
                EXPECT_EQ(std::memcmp(Finger(0).subtemplates[c.victim].pTemplateFeature,
                                      sample_->pTemplateFeature, sample_->featBufSize),
                          0);
                xrtest::ReloadFinger(0, start);
            });
        EXPECT_GE(w.refusedRuns, 4) << "map, transforms, the victim's copy, the extend-area map";
        EXPECT_GT(w.allocations, w.refusedRuns);
    }
}

// Rule 1: the sample covers more than 80 % of the image together with slot 0
// (the same touch seen through fewer rows) and adds area it lacks.
TEST_F(FingerWalkTest, ReplacingByTheStrongOverlapRuleLosesNothingOnARefusal) {
    ST_OrmelTemplate* part = Make(0, 0, 110);
    g_sensor_infor.alg_max_tpl_count = 2;
    Enrol({part, weakA_});
    Finger(0).subtemplates[0].extendArea = 0;
    Finger(0).subtemplates[1].extendArea = 100;
    const std::vector<uint8_t> start = xrtest::StoredBytes(0);
    bool sawRule = false;
    const xrtest::FingerWalk w = xrtest::WalkFingerChange(
        {0}, [&] { Keep(sample_); },
        [&] {
            xrtest::LogCapture log;
            const int32_t r = Update();
            sawRule = log.Has("extend area is batter!");
            return r;
        },
        [](int32_t r) { return r != 0; },
        [&](int32_t r) {
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(sawRule);
            EXPECT_EQ(gUpdateTemplateId, 0u);
            xrtest::ReloadFinger(0, start);
        });
    EXPECT_GE(w.refusedRuns, 4);
}

// With room left the sample joins at the count; a refusal leaves no slot.
TEST_F(FingerWalkTest, AddingASlotLosesNothingOnARefusal) {
    Enrol({weakA_, weakB_});
    const std::vector<uint8_t> start = xrtest::StoredBytes(0);
    const xrtest::FingerWalk w = xrtest::WalkFingerChange(
        {0}, [&] { Keep(sample_); }, [] { return Update(); }, [](int32_t r) { return r != 0; },
        [&](int32_t r) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(Finger(0).currentSubtemplatesNum, 3);
            xrtest::ReloadFinger(0, start);
        });
    EXPECT_GE(w.refusedRuns, 3) << "map, transforms, the new slot's copy";
}

// The buffer's learning: a sample stored by a failed identification, linked
// by the next identified one, is learned into the full finger by replacement.
TEST_F(FingerWalkTest, LearningABufferedSampleLosesNothingOnARefusal) {
    const uint16_t E = NewAreaOfTheSample();
    g_sensor_infor.alg_max_tpl_count = 2;
    g_sensor_infor.template_buff_en = 1;
    Enrol({weakA_, weakB_});
    Finger(0).subtemplates[0].extendArea = uint16_t(E - 3);
    Finger(0).subtemplates[1].extendArea = uint16_t(E - 2);
    const std::vector<uint8_t> start = xrtest::StoredBytes(0);
    ST_OrmelTemplateBuff* b = gOrmelTemplateBuff;
    const xrtest::FingerWalk w = xrtest::WalkFingerChange(
        {0},
        [&] {
            XrClearSubTemplate(&b->bufTemplate[0]);
            std::memset(b->bufState, 0, sizeof b->bufState);
            b->bufCnt = 0;
            XrTemplateBuffRefresh(sample_, 1, 255);
            ASSERT_EQ(b->bufState[0], 1);
            b->updateFailFlg = 0;
            XrTemplateBuffRefresh(sample_, 0, 0);
            ASSERT_EQ(b->bufState[0], 2);
            b->workState = 7;  // nothing to refresh first
        },
        [] {
            XrTemplateUpdateEnhance();
            return int32_t{gOrmelMachInfo.buffEnUpdateCnt};
        },
        [](int32_t learned) { return learned == 0; },
        [&](int32_t learned) {
            EXPECT_EQ(learned, 1);
            EXPECT_EQ(gOrmelMachInfo.buffUpdateIndex[0], 0);
            xrtest::ReloadFinger(0, start);
        });
    EXPECT_GE(w.refusedRuns, 4);
}

// Enrolment by template: the first slot of a restarted finger and a later
// slot. A refused run leaves the finger as it was (the first slot's restart
// empties the count before anything can fail).
TEST_F(FingerWalkTest, EnrollingByTemplateLosesNothingOnARefusal) {
    g_sensor_infor.enroll_max_tpl_count = 12;
    for (const int16_t index : {0, 2}) {
        SCOPED_TRACE(index);
        if (index == 0) {
            XrClearEnrollTemplate(0);
        } else {
            Enrol({weakA_, weakB_});
        }
        const std::vector<uint8_t> start = index == 0 ? std::vector<uint8_t>{} : xrtest::StoredBytes(0);
        const xrtest::FingerWalk w = xrtest::WalkFingerChange(
            {0}, [] {},
            [&] {
                uint8_t reserved = 0;
                return int32_t{XrEnrollByTemplate(sample_, 0, index, &reserved)};
            },
            [](int32_t r) { return r != 0; },
            [&](int32_t r) {
                EXPECT_EQ(r, 0);
                EXPECT_EQ(Finger(0).currentSubtemplatesNum, index + 1);
                if (index == 0)
                    XrClearEnrollTemplate(0);
                else
                    xrtest::ReloadFinger(0, start);
            });
        EXPECT_GE(w.refusedRuns, 3) << "the copy, the transforms, the map";
    }
}

// Deleting takes no memory, so it cannot stop half way.
TEST_F(FingerWalkTest, DeletingAFingerAllocatesNothing) {
    Enrol({weakA_, weakB_});
    XrSafeAllocFailAt(1);
    EXPECT_EQ(XrDeleteFingerTemplate(0), 0);
    EXPECT_FALSE(XrSafeAllocFailureFired());
    XrSafeAllocFailAt(0);
    EXPECT_EQ(Finger(0).currentSubtemplatesNum, 0);
}

}  // namespace
