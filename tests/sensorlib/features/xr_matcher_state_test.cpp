// Matcher state: far-level tables and upper levels, algorithm init and
// release, the last-result getters.
#include <gtest/gtest.h>

#include <cstring>

#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/predict/xr_cnn_models.h"
#include "sensorlib/predict/xr_predict.h"
#include "tests/sensorlib/features/xr_features_test_support.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"
#include "tests/sensorlib/predict/xr_predict_test_support.h"

namespace {

// Checks the matcher's global state from the threshold tables up to a full init and release. The
// tables feed the upper-level search, whose results init stores in the automatic match level
// together with the base levels. Init also allocates the global buffers, and the tests count live
// blocks against a baseline to show that a second init, a release or a failed init leaks nothing.
// The last tests set the result globals directly and read them back through their getters.
TEST(XrFarLevelTables, HoldTheScoreThresholdOfEveryLevel) {
    const uint8_t verify[29] = {0, 0, 0, 0,  1,  2,  3,  4,  4,  4,  4,  5,  5,  6, 7,
                                8, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    for (int l = 0; l < 29; ++l) {
        EXPECT_EQ(gFarLevelScoreThr[l], verify[l]) << l;
        EXPECT_EQ(gUpdateFarLevelScoreThr[l], l <= 8 ? 0 : l - 8) << l;
    }
}

// Upper levels worked out by hand from the tables; levels whose threshold + 5
// no level reaches (24 and above) take the last level, 28.
TEST(XrFarLevelUpper, IsTheFirstLevelFiveScorePointsStricterOrTheLast) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int l = 0; l <= 255; ++l) {
        const uint8_t level = static_cast<uint8_t>(l);
        int verify;
        if (l <= 3)
            verify = 11;
        else if (l == 4)
            verify = 13;
        else if (l == 5)
            verify = 14;
        else if (l == 6)
            verify = 15;
        else if (l <= 10)
            verify = 17;
        else if (l <= 12)
            verify = 18;
        else if (l == 13)
            verify = 19;
        else if (l == 14)
            verify = 20;
        else if (l <= 16)
            verify = 21;
        else if (l <= 23)
            verify = l + 5;
        else
            verify = 28;
        // Example for the verify table: level 13 has threshold 6, needs 11 and finds it at level
        // 19. Level 23 has 15 in both tables and needs 20, which only level 28 holds.
        const int update = l <= 8 ? 13 : (l <= 23 ? l + 5 : 28);
        ASSERT_EQ(XrFarLevelUpper(gFarLevelScoreThr, level), verify) << l;
        ASSERT_EQ(XrFarLevelUpper(gUpdateFarLevelScoreThr, level), update) << l;
    }
    EXPECT_EQ(XrClampFarLevel(29), 28);
    EXPECT_EQ(XrClampFarLevel(255), 28);
    EXPECT_EQ(XrClampFarLevel(28), 28);
}

// The base fixture has already run init when a test body starts, and its liveBefore_ is the block
// count from before that init. The difference between the live count and liveBefore_ is therefore
// what one init holds.
class XrInitAlgorithmTest : public xrtest::MatcherTest {};

TEST_F(XrInitAlgorithmTest, TheLoadTimeLevelsGiveTheAutomaticMatchLevel) {
    g_sensor_infor.far_level = 15;
    g_sensor_infor.update_far_level = 16;
    // Filled with a non-zero pattern so that the counters expected to be 0 pass only if init
    // really writes them.
    std::memset(&gAutoMatchLevel, 0xEE, sizeof gAutoMatchLevel);
    ASSERT_EQ(XrInitAlgorithm(), 0);
    const ST_AutoMatchLevel& a = gAutoMatchLevel;
    EXPECT_EQ(a.continueFailMatchThr, 6);
    EXPECT_EQ(a.continueSucessMatchThr, 6);
    EXPECT_EQ(a.continueFailMatchNum, 0);
    EXPECT_EQ(a.continueSucessMatchNum, 0);
    EXPECT_EQ(a.continueSucessUpdateNum, 0);
    EXPECT_EQ(a.verifyFarLevelLow, 15);
    // Level 15 has verify threshold 8 and needs 13, first reached at level 21. Update level 16
    // also has 8 and ends at 21.
    EXPECT_EQ(a.verifyFarLevelHigh, 21);
    EXPECT_EQ(a.verifyFarLevelBase, 15);
    EXPECT_EQ(a.updateFarLevelBase, 16);
    EXPECT_EQ(a.updateFarLevelHigh, 21);
    EXPECT_EQ(a.recallEn, 1);

    g_sensor_infor.far_level = 0;
    g_sensor_infor.update_far_level = 0;
    ASSERT_EQ(XrInitAlgorithm(), 0);
    EXPECT_EQ(gAutoMatchLevel.verifyFarLevelHigh, 11);
    EXPECT_EQ(gAutoMatchLevel.updateFarLevelHigh, 13);

    // A level past the tables never reads past them.
    g_sensor_infor.far_level = 200;
    g_sensor_infor.update_far_level = 29;
    ASSERT_EQ(XrInitAlgorithm(), 0);
    EXPECT_EQ(gAutoMatchLevel.verifyFarLevelHigh, 28);
    EXPECT_EQ(gAutoMatchLevel.updateFarLevelHigh, 28);
    uint8_t level = 0, thr = 0;
    XrGetVerifyFarLevel(&level, &thr);
    // The getter reports the level as it was set, 200, but the threshold is that of the last table
    // entry, 20. This differs from XrSetAlgFarLevel, which stores the clamped level.
    EXPECT_EQ(level, 200);
    EXPECT_EQ(thr, 20);
}

TEST_F(XrInitAlgorithmTest, CreatesEveryBufferOnceAndTheEmptyPriorityTable) {
    // Measured before the second init. If that init dropped the old pointers without freeing them,
    // the count would double.
    const int64_t oneSet = XrSafeAllocLiveBlocks() - liveBefore_;
    ASSERT_EQ(XrInitAlgorithm(), 0);  // a second init releases the first set
    EXPECT_EQ(XrSafeAllocLiveBlocks() - liveBefore_, oneSet);
    // 1 update record + 2 buffers, 5 fingers x (1 + 96 x 2), priority table,
    // work buffer, template buffer 1 + 17 x 2.
    EXPECT_EQ(oneSet, 3 + 5 * 193 + 1 + 1 + 35);
    ASSERT_NE(gOrmelMatchPriority, nullptr);
    for (uint32_t f : gOrmelMatchPriority->recentFingerId) EXPECT_EQ(f, kXrPriorityEmpty);
    for (const auto& row : gOrmelMatchPriority->recentTemplateId) {
        for (uint32_t t : row) EXPECT_EQ(t, kXrPriorityEmpty);
    }
    EXPECT_EQ(gOrmelMatchPriority->recentFingerPos, 0u);
    for (uint32_t p : gOrmelMatchPriority->recentTemplatePos) EXPECT_EQ(p, 0u);
    ASSERT_NE(gMatchWorkBuf, nullptr);
    for (uint32_t i = 0; i < kXrMatchWorkBufSize; ++i) ASSERT_EQ(gMatchWorkBuf[i], 0);
    const ST_OrmelTemplateBuff& b = *gOrmelTemplateBuff;
    for (uint32_t i = 0; i < kXrTemplateBuffSlots; ++i) {
        // The slots start in their natural order, with no finger (255) and state 0, but their
        // template buffers are already allocated.
        EXPECT_EQ(b.bufOrder[i], i);
        EXPECT_EQ(b.bufFingerId[i], 255);
        EXPECT_EQ(b.bufState[i], 0);
        EXPECT_NE(b.bufTemplate[i].templateBinDiscr, nullptr);
    }
    EXPECT_NE(b.workTemplate.templatePixValid, nullptr);
    EXPECT_NE(gOrmelTempupdateInfor->updateVerifyTemplate.templateBinDiscr, nullptr);
}

TEST_F(XrInitAlgorithmTest, ReleaseReturnsToNothingAndIsSafeTwice) {
    EXPECT_EQ(XrReleaseAlgorithm(), 0);
    EXPECT_EQ(XrSafeAllocLiveBlocks(), liveBefore_);
    EXPECT_EQ(gOrmelTempupdateInfor, nullptr);
    EXPECT_EQ(gOrmelMatchPriority, nullptr);
    EXPECT_EQ(gOrmelTemplateBuff, nullptr);
    EXPECT_EQ(gMatchWorkBuf, nullptr);
    for (ST_OrmelEnrollTemplate* e : gEnrolledTemplate) EXPECT_EQ(e, nullptr);
    EXPECT_EQ(XrReleaseAlgorithm(), 0);
}

TEST_F(XrInitAlgorithmTest, EveryRefusedAllocationFailsWithMinusOneAndLeavesNothing) {
    // Drops the fixture's set first, so that every pass starts from the baseline and a failed init
    // must come back to exactly liveBefore_.
    XrReleaseAlgorithm();
    // Init makes more allocations than the shared walk tries, so it walks here.
    const int expected = 3 + 5 * 193 + 1 + 1 + 35;
    // Pass n refuses the nth allocation. The extra pass, 1006, asks for one more than init makes,
    // so nothing is refused and init must succeed; this also proves that the expected count isn't
    // too low.
    for (int n = 1; n <= expected + 1; ++n) {
        XrSafeAllocFailAt(static_cast<uint32_t>(n));
        const int32_t r = XrInitAlgorithm();
        // Read before the failure point is set back to 0, so that the flag belongs to this pass.
        const bool fired = XrSafeAllocFailureFired();
        XrSafeAllocFailAt(0);
        if (n <= expected) {
            ASSERT_TRUE(fired) << n;
            ASSERT_EQ(r, -1) << n;
            ASSERT_EQ(gOrmelTempupdateInfor, nullptr) << n;
            ASSERT_EQ(gOrmelMatchPriority, nullptr) << n;
            ASSERT_EQ(gOrmelTemplateBuff, nullptr) << n;
            ASSERT_EQ(gMatchWorkBuf, nullptr) << n;
            ASSERT_EQ(gEnrolledTemplate[0], nullptr) << n;
            ASSERT_EQ(XrSafeAllocLiveBlocks(), liveBefore_) << n;
        } else {
            ASSERT_FALSE(fired);
            ASSERT_EQ(r, 0);  // stays up for TearDown's release
        }
    }
}

TEST_F(XrInitAlgorithmTest, ReleaseFreesEveryPredictorModelWhateverTheSettingsAreNow) {
    xrpredict::TempWeightDir weights;
    weights.WriteAllRandom(3);
    g_sensorModelIndex = 2;
    ASSERT_EQ(XrPredictModelReinit(1, 1, 0), 0);  // pair model and the compact no-finger model
    ASSERT_TRUE(XrCnnModelInitialised(XR_MODEL_FAKE_PAIR));
    ASSERT_TRUE(XrCnnModelInitialised(XR_MODEL_NO_FINGER_40X40));
    // A release that chose the models from the current settings would now miss those set up above,
    // so it has to go by what is initialised.
    g_sensor_infor.fake_finger_method = 2;  // settings changed after the models were set up
    g_sensor_infor.non_finger_detect = 0;
    EXPECT_EQ(XrReleaseAlgorithm(), 0);
    for (int32_t id = 0; id < XR_MODEL_COUNT; ++id) EXPECT_FALSE(XrCnnModelInitialised(id)) << id;
    // Puts back the initialised state in which the fixture started the test.
    ASSERT_EQ(XrInitAlgorithm(), 0);
}

TEST(XrLastResults, GettersAndClearersUseTheirOwnEmptyValues) {
    xrtest::MatcherSettingsGuard guard;
    gVerifyScores = 17;
    gVerifyMatchScore = 40;
    struct Case {
        uint8_t mode;
        uint16_t model;
        // The match score, 40, is returned only when mode 4 and model index 10 occur together;
        // changing either one gives 17.
        uint32_t expect;
    } cases[] = {{4, 10, 40}, {4, 9, 17}, {1, 10, 17}, {3, 10, 17}, {0, 0, 17}};
    for (const Case& c : cases) {
        g_sensor_infor.algo_mode = c.mode;
        g_sensorModelIndex = c.model;
        EXPECT_EQ(XrGetVerifyScore(), c.expect) << int{c.mode} << " " << c.model;
    }
    XrClearVerifyScore();
    EXPECT_EQ(gVerifyScores, 0u);
    EXPECT_EQ(XrGetVerifyHMatrix(nullptr), -1);
    // Halves are exact in a float, so plain equality works, and 9.5 in the last element shows that
    // all ten values are copied.
    for (int i = 0; i < 10; ++i) gVerifyHMatrix[i] = static_cast<float>(i) + 0.5f;
    float H[10] = {};
    EXPECT_EQ(XrGetVerifyHMatrix(H), 0);
    EXPECT_EQ(H[9], 9.5f);
    XrClearVerifyHMatrix();
    // A cleared matrix still counts as a success. H held non-zero values from the earlier call, so
    // the zeros must come from this copy.
    EXPECT_EQ(XrGetVerifyHMatrix(H), 0);
    for (float h : H) EXPECT_EQ(h, 0.0f);
    // Three different values, so a getter that reads the wrong global is caught.
    gVerifyFingerId = 3;
    gVerifyTemplateId = 9;
    gUpdateTemplateId = 8;
    EXPECT_EQ(XrGetVerifyFingerId(), 3u);
    EXPECT_EQ(XrGetVerifyTemplateId(), 9u);
    EXPECT_EQ(XrGetUpdateTemplateId(), 8u);
    XrClearVerifyFingerId();
    XrClearVerifyTemplateId();
    XrClearUpdateTemplateId();
    EXPECT_EQ(gVerifyFingerId, 0u);  // 0, not the 255 of "none"
    EXPECT_EQ(gVerifyTemplateId, 255u);
    EXPECT_EQ(gUpdateTemplateId, 255u);
    gFeatureMaxNum = 120;
    gFeatureMinNum = 90;
    uint32_t mx = 0, mn = 0;
    XrGetFeatureNum(&mx, &mn);
    EXPECT_EQ(mx, 120u);
    EXPECT_EQ(mn, 90u);
    XrClearFeatureNum();
    XrGetFeatureNum(&mx, &mn);
    EXPECT_EQ(mx + mn, 0u);
    // The clearer left 0, which could pass for a real finger id, so the test ends with the value
    // for none.
    gVerifyFingerId = 255;
}

// Compares with the count at the start instead of 0, so blocks held elsewhere don't matter. It
// relies on earlier tests having released their set, since otherwise this release would lower the
// count.
TEST(XrReleaseAlgorithm, WithoutInitFreesNothing) {
    const int64_t live = XrSafeAllocLiveBlocks();
    EXPECT_EQ(XrReleaseAlgorithm(), 0);
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live);
}

}  // namespace
