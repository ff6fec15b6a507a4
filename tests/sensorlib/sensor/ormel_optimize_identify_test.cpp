// Identify optimisation levels: each level's acceptance rule and the history
// it records, checked against a plain model of the histories.
#include <gtest/gtest.h>

#include <cstring>

#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/sensor/ormel_optimize_identify.h"

namespace {

// Each test drives level functions that judge a score against global histories and then record it
// in them. Those histories and the success counters outlive a test, so SetUp zeroes them and sets
// the three parameters to level setting 0, count N = 5 and quality bound Q = 70. A history holds
// five entries, newest at index 0: one row for each of fingers 0 to 4, and one global row. Most
// tests call a level directly, which leaves the level setting out of play; only the dispatcher
// reads it. The far level is saved and put back because one test overwrites it in the shared
// sensor record.
class OptimizeIdentifyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ormel_SetOptimizeIdentifyLevel(0, 5, 70);
        std::memset(g_fingerScoreHistory, 0, sizeof g_fingerScoreHistory);
        std::memset(g_scoreHistory, 0, sizeof g_scoreHistory);
        std::memset(successMachTimes, 0, sizeof successMachTimes);
        savedFar_ = g_sensor_infor.far_level;
    }
    void TearDown() override {
        ormel_SetOptimizeIdentifyLevel(0, 5, 70);
        g_sensor_infor.far_level = savedFar_;
    }
    // Only the quality, the first field, varies between records; the other three are fixed
    // fillers.
    static ST_FpSensorImageInfo Q(uint8_t q) { return ST_FpSensorImageInfo{q, 90, 50, 40}; }
    // Writes just the entries given, from index 0 (newest) on, with no bounds check, so a list may
    // hold five values at most and a shorter one leaves older entries in place.
    void SetRow(uint32_t f, std::initializer_list<uint32_t> v) {
        uint32_t i = 0;
        for (uint32_t x : v) g_fingerScoreHistory[f][i++] = x;
    }
    void SetGlobal(std::initializer_list<uint32_t> v) {
        uint32_t i = 0;
        for (uint32_t x : v) g_scoreHistory[i++] = x;
    }
    uint8_t savedFar_ = 15;
};

TEST_F(OptimizeIdentifyTest, SettingZeroRunsNoLevelAndRecordsNothing) {
    // These rows, with score 20 and quality 10, would satisfy level 0, so the -1 below can only
    // come from the setting.
    SetGlobal({9, 9, 9, 9, 9});
    SetRow(1, {9, 9, 9, 9, 9});
    const ST_FpSensorImageInfo info = Q(10);
    uint8_t out = 77;
    for (uint8_t setting : {0, 8, 200}) {
        g_optimizeIdentifyLevel = setting;
        EXPECT_EQ(ormel_OptimizeIdentifyLevelDispatch(20, 1, &info, &out), -1);
    }
    // 77 is a marker no finger number here uses; finding it unchanged shows that a refused
    // dispatch does not write the output.
    EXPECT_EQ(out, 77);
    EXPECT_EQ(g_scoreHistory[4], 9u);
    EXPECT_EQ(g_fingerScoreHistory[1][0], 9u);
    EXPECT_EQ(g_optimizeIdentifyCount, 5);
    EXPECT_EQ(g_optimizeIdentifyQuality, 70);
}

TEST_F(OptimizeIdentifyTest, LevelZeroNeedsThreePositiveEntriesOfTheFingerALowQualityAndScoreFour) {
    const ST_FpSensorImageInfo low = Q(69), high = Q(70);
    uint8_t out = 0;
    SetRow(2, {5, 0, 7, static_cast<uint32_t>(-3), 1});  // 3 positive (-3 is not)
    // Both bounds are met exactly: 4 is the lowest score that passes, and 69 is the highest
    // quality below Q = 70.
    EXPECT_EQ(ormel_OptimizeIdentifyLevel0(4, 2, &low, &out), 0);
    EXPECT_EQ(out, 2);
    // Recorded: row 2 aged, newest 4.
    const uint32_t expect[5] = {4, 5, 0, 7, static_cast<uint32_t>(-3)};
    EXPECT_EQ(0, std::memcmp(g_fingerScoreHistory[2], expect, sizeof expect));
    // Every call ages the row, even a refused one, so it is seeded again to leave quality as the
    // only reason for refusal.
    SetRow(2, {5, 5, 5, 5, 5});
    EXPECT_EQ(ormel_OptimizeIdentifyLevel0(50, 2, &high, &out), -1);  // quality Q or above
    EXPECT_EQ(g_fingerScoreHistory[2][0], 50u);                       // still recorded
    EXPECT_EQ(ormel_OptimizeIdentifyLevel0(3, 2, &low, &out), -1);    // below 4, whatever the history
    // Entries are counted as signed numbers. Read as unsigned, -1 would be a large positive value,
    // the count would reach 3 and the score of 9 would be accepted.
    SetRow(2, {0, 0, 5, static_cast<uint32_t>(-1), 5});
    EXPECT_EQ(ormel_OptimizeIdentifyLevel0(9, 2, &low, &out), -1);  // 2 positive
}

TEST_F(OptimizeIdentifyTest, AScorelessIdentificationAgesEveryRowAndZeroesEveryNewest) {
    for (uint32_t f = 0; f < 5; ++f) SetRow(f, {f + 1, f + 2, f + 3, f + 4, f + 5});
    uint8_t out = 0;
    const ST_FpSensorImageInfo low = Q(10);
    // Levels 0 and 3 both record in the finger rows, so they must treat a result without a finger
    // (255) alike.
    for (auto level : {ormel_OptimizeIdentifyLevel0, ormel_OptimizeIdentifyLevel3}) {
        for (uint32_t f = 0; f < 5; ++f) SetRow(f, {f + 1, f + 2, f + 3, f + 4, f + 5});
        EXPECT_EQ(level(0, 255, &low, &out), -1);
        for (uint32_t f = 0; f < 5; ++f) {
            // Row 2, for example, goes from {3, 4, 5, 6, 7} to {0, 3, 4, 5, 6}: a shift, with zero
            // as the newest entry.
            const uint32_t expect[5] = {0, f + 1, f + 2, f + 3, f + 4};
            EXPECT_EQ(0, std::memcmp(g_fingerScoreHistory[f], expect, sizeof expect)) << f;
        }
    }
    // A zero score of a named finger ages only that row but zeroes every newest entry.
    for (uint32_t f = 0; f < 5; ++f) SetRow(f, {f + 1, f + 2, f + 3, f + 4, f + 5});
    EXPECT_EQ(ormel_OptimizeIdentifyLevel0(0, 3, &low, &out), -1);
    for (uint32_t f = 0; f < 5; ++f) {
        EXPECT_EQ(g_fingerScoreHistory[f][0], 0u) << f;
        // Row 3 was {4, 5, 6, 7, 8} and shifts, so its old newest value 4 moves to index 1. Row 1
        // was {2, 3, 4, 5, 6} and only loses its newest value, so index 1 still holds 3.
        EXPECT_EQ(g_fingerScoreHistory[f][1], f == 3 ? 4u : f + 2) << f;
    }
}

TEST_F(OptimizeIdentifyTest, LevelsOneAndTwoReadAndRecordTheGlobalRow) {
    const ST_FpSensorImageInfo low = Q(0);
    uint8_t out = 0;
    SetGlobal({1, 0, 1, 0, 1});
    EXPECT_EQ(ormel_OptimizeIdentifyLevel1(4, 1, &low, &out), 0);
    // The entry that was oldest, the final 1, drops out when the row ages.
    const uint32_t after[5] = {4, 1, 0, 1, 0};
    EXPECT_EQ(0, std::memcmp(g_scoreHistory, after, sizeof after));
    SetGlobal({1, 0, 0, 0, 1});
    EXPECT_EQ(ormel_OptimizeIdentifyLevel1(4, 1, &low, &out), -1);
    EXPECT_EQ(g_scoreHistory[0], 4u);
    // Level 2: the truncated average against N = 5.
    SetGlobal({5, 5, 5, 5, 4});  // 24 / 5 = 4
    EXPECT_EQ(ormel_OptimizeIdentifyLevel2(4, 0, &low, &out), -1);
    // An average equal to N passes. The row is judged before the new score goes in: with 4
    // recorded first the sum would be 24, the average 4, and the call would be refused.
    SetGlobal({5, 5, 5, 5, 5});
    EXPECT_EQ(ormel_OptimizeIdentifyLevel2(4, 0, &low, &out), 0);
    // The row alone would pass again, so the refusal comes from the zero score.
    SetGlobal({5, 5, 5, 5, 5});
    EXPECT_EQ(ormel_OptimizeIdentifyLevel2(0, 255, &low, &out), -1);
    EXPECT_EQ(g_scoreHistory[0], 0u);  // a zero score is recorded too
}

// A missing quality record counts as quality 100: refused even at the
// highest quality bound 100, where a record of 99 passes.
TEST_F(OptimizeIdentifyTest, AMissingQualityRecordCountsAsOneHundred) {
    ormel_SetOptimizeIdentifyLevel(0, 5, 100);
    const ST_FpSensorImageInfo q99 = Q(99);
    uint8_t out = 0;
    SetGlobal({1, 1, 1, 0, 0});
    EXPECT_EQ(ormel_OptimizeIdentifyLevel1(4, 1, &q99, &out), 0);
    // The first call aged the row, so it is seeded again and the two calls differ only in the
    // quality record.
    SetGlobal({1, 1, 1, 0, 0});
    EXPECT_EQ(ormel_OptimizeIdentifyLevel1(4, 1, nullptr, &out), -1);
}

TEST_F(OptimizeIdentifyTest, LevelThreeAveragesTheFingersRow) {
    const ST_FpSensorImageInfo low = Q(0);
    uint8_t out = 0;
    g_optimizeIdentifyCount = 6;
    // The new score must not count towards its own acceptance: with 9 recorded first the row would
    // be {9, 6, 6, 6, 6}, whose average 33 / 5 = 6 would pass.
    SetRow(4, {6, 6, 6, 6, 5});  // 29 / 5 = 5
    EXPECT_EQ(ormel_OptimizeIdentifyLevel3(9, 4, &low, &out), -1);
    SetRow(4, {6, 6, 6, 6, 6});
    EXPECT_EQ(ormel_OptimizeIdentifyLevel3(9, 4, &low, &out), 0);
    EXPECT_EQ(out, 4);
    EXPECT_EQ(g_fingerScoreHistory[4][0], 9u);
}

TEST_F(OptimizeIdentifyTest, LevelsFourAndFiveChooseTheirRuleByQuality) {
    uint8_t out = 0;
    SetGlobal({9, 9, 9, 9, 9});
    SetRow(1, {9, 9, 9, 9, 9});
    const ST_FpSensorImageInfo good = Q(80), best = Q(100), poor = Q(20);
    // Level 4, quality at or above Q: level 2 with the threshold raised to 100.
    EXPECT_EQ(ormel_OptimizeIdentifyLevel4(5, 1, &good, &out), 0);
    EXPECT_EQ(g_optimizeIdentifyQuality, 70);                        // restored
    EXPECT_EQ(g_scoreHistory[0], 5u);                                // level 2 recorded
    // The global row is now {5, 9, 9, 9, 9}, average 8, so only the quality can cause this
    // refusal.
    EXPECT_EQ(ormel_OptimizeIdentifyLevel4(5, 1, &best, &out), -1);  // 100 is never below 100
    // Below Q: level 0 on the finger's row.
    EXPECT_EQ(ormel_OptimizeIdentifyLevel4(6, 1, &poor, &out), 0);
    EXPECT_EQ(g_fingerScoreHistory[1][0], 6u);
    // Level 5: level 3 or level 1.
    SetGlobal({0, 0, 0, 0, 0});
    SetRow(1, {9, 9, 9, 9, 9});
    EXPECT_EQ(ormel_OptimizeIdentifyLevel5(5, 1, &good, &out), 0);
    EXPECT_EQ(g_fingerScoreHistory[1][0], 5u);
    EXPECT_EQ(ormel_OptimizeIdentifyLevel5(5, 1, &poor, &out), -1);  // the empty global row
    EXPECT_EQ(g_scoreHistory[0], 5u);
    // Here the global row is {5, 0, 0, 0, 0}, average 1, which level 2 refuses, while finger row 1
    // is {5, 9, 9, 9, 9}, average 8, which level 3 accepts. The acceptance therefore comes from
    // the finger row, the choice level 5 makes for quality 80: the setting is one above the number
    // of the level it runs.
    g_optimizeIdentifyLevel = 6;
    EXPECT_EQ(ormel_OptimizeIdentifyLevelDispatch(5, 1, &good, &out), 0);  // level 4
}

TEST_F(OptimizeIdentifyTest, LevelSixComparesWithTheFarLevelsThresholdAndCountsSuccesses) {
    uint8_t out = 0;
    struct Case {
        uint8_t far;
        uint32_t score;
        int32_t ret;
    } cases[] = {
        {15, 7, 0},                  // threshold 8: 7 >= 8 - 1
        {15, 6, -1},  {4, 0, 0},     // threshold 1 accepts every identification
        {3, 100, -1},                // threshold 0: none
        {28, 19, 0},  {200, 19, 0},  // clamped to 28
    };
    for (const Case& c : cases) {
        g_sensor_infor.far_level = c.far;
        out = 0;
        // Without a quality record these cases can still be accepted, so level 6 does not depend
        // on quality. A zero score goes with finger 255, which has no counter.
        EXPECT_EQ(ormel_OptimizeIdentifyLevel6(c.score, c.score ? 2 : 255, nullptr, &out), c.ret)
            << int{c.far} << " " << c.score;
        if (c.ret == 0) {
            EXPECT_EQ(out, c.score ? 2 : 255);
        }
    }
    // The counter follows non-zero scores, not acceptance: 7, 19 and 19 were accepted, 6 and 100
    // refused, and all five were counted.
    EXPECT_EQ(successMachTimes[2], 5);  // the five non-zero scores
    // The counter stops at 30, so a further non-zero score leaves it there.
    successMachTimes[2] = 30;
    ormel_OptimizeIdentifyLevel6(5, 2, nullptr, &out);
    EXPECT_EQ(successMachTimes[2], 30);
}

TEST_F(OptimizeIdentifyTest, ClearFingerHistoryClearsOneFingersEntries) {
    for (uint32_t f = 0; f < 5; ++f) {
        SetRow(f, {1, 2, 3, 4, 5});
        successMachTimes[f] = 7;
    }
    SetGlobal({1, 2, 3, 4, 5});
    ormel_ClearFingerHistory(3);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(g_fingerScoreHistory[3][i], 0u);
    EXPECT_EQ(successMachTimes[3], 0);
    // The entry of the global row whose index equals the finger number is cleared as well; its
    // neighbour keeps its 3.
    EXPECT_EQ(g_scoreHistory[3], 0u);
    EXPECT_EQ(g_scoreHistory[2], 3u);
    EXPECT_EQ(g_fingerScoreHistory[2][0], 1u);
    // Valid fingers are 0 to 4, and other numbers must change nothing. 5 is the first one past the
    // end, and 0xFFFFFFFF would read as -1 and slip under an upper bound compared as signed.
    ormel_ClearFingerHistory(5);
    ormel_ClearFingerHistory(0xFFFFFFFFu);
    EXPECT_EQ(g_scoreHistory[4], 5u);
    EXPECT_EQ(successMachTimes[4], 7);
}

}  // namespace
