// The rate unit of the evaluation program on hand-made attempt lists; every
// expected rate is counted by hand in the comment beside it.
#include "tools/frr_far_eval/frr_far_rates.h"

#include <gtest/gtest.h>

namespace frrfar {
namespace {

// An attempt that reached matching with raw score `score`, accepted at the
// far levels in `levels`.
Attempt M(int32_t score, std::initializer_list<int> levels) {
    Attempt a{score, true, 0};
    for (int l : levels) a.acceptedAt |= 1u << l;
    return a;
}
Attempt NotMatched() { return Attempt{0, false, 0}; }

// Thresholds 0, 4, 5 and 20 at far levels 0, 7, 11 and 28.
const std::vector<ThresholdLevel> kSweep{{0, 0}, {4, 7}, {5, 11}, {20, 28}};

TEST(DecisionTable, RawCountOfFourOrFiveThatTheLevelSevenCheckLowersIsNotAccepted) {
    // At far level 28 the bit-image check leaves raw counts 4 and 5 alone, at
    // level 7 (threshold 4) it checks them: impostors scoring 5 and 4 at level
    // 28 that level 7 rejects, one that level 7 accepts, one scoring 2.
    const std::vector<Attempt> impostor{M(5, {0}), M(4, {0}), M(5, {0, 7}), M(2, {0}), NotMatched()};
    const std::vector<Attempt> genuine{M(30, {0, 7, 11, 28}), M(5, {0, 7}), M(6, {0})};
    const std::vector<RatePoint> table = DecisionTable(genuine, impostor, kSweep);
    ASSERT_EQ(table.size(), 4u);
    // A sweep of the raw scores would count 3 impostors at threshold 4; the
    // level's own decision accepts 1 of 5. Genuine: the 6 is rejected there.
    EXPECT_EQ(table[1].threshold, 4);
    EXPECT_EQ(table[1].level, 7);
    EXPECT_EQ(table[1].impostorsAccepted, 1u);
    EXPECT_DOUBLE_EQ(table[1].far, 1.0 / 5.0);
    EXPECT_EQ(table[1].genuineRejected, 1u);
    EXPECT_DOUBLE_EQ(table[1].frr, 1.0 / 3.0);
    // Threshold 0 (level 0): the 4 impostors that matched; the refused one never.
    EXPECT_EQ(table[0].impostorsAccepted, 4u);
    EXPECT_EQ(table[0].genuineRejected, 0u);
    // Threshold 5 (level 11): no impostor; only the 30 of the genuine.
    EXPECT_EQ(table[2].impostorsAccepted, 0u);
    EXPECT_EQ(table[2].genuineRejected, 2u);
    EXPECT_EQ(table[3].genuineRejected, 2u);
    const DecisionRates d = Decisions(genuine, impostor, 7);
    EXPECT_EQ(d.impostorsAccepted, 1u);
    EXPECT_EQ(d.genuineRejected, 1u);
    EXPECT_DOUBLE_EQ(d.far, 0.2);
    // A level outside the table accepts nothing (32 would shift onto level 0's bit).
    EXPECT_EQ(Decisions(genuine, impostor, 29).impostorsAccepted, 0u);
    EXPECT_EQ(Decisions(genuine, impostor, 32).impostorsAccepted, 0u);
    EXPECT_TRUE(DecisionTable({}, impostor, kSweep).empty());
    EXPECT_TRUE(DecisionTable(genuine, {}, kSweep).empty());
}

TEST(ResolvedFar, TheRuleOfThreeNeedsThreeOverFarImpostorAttempts) {
    EXPECT_EQ(ImpostorsToResolve(0.01), 300u);
    EXPECT_EQ(ImpostorsToResolve(0.001), 3000u);
    EXPECT_EQ(ImpostorsToResolve(0.0001), 30000u);
    EXPECT_EQ(ImpostorsToResolve(0.25), 12u);
    EXPECT_EQ(ImpostorsToResolve(0.007), 429u);    // 428.57 rounds up
    EXPECT_EQ(ImpostorsToResolve(3.0 / 47), 47u);  // 3 / (3 / 47) is 47.00000000000001 in doubles
    EXPECT_EQ(ImpostorsToResolve(0.0), UINT32_MAX);
    // Rows: threshold 0 FAR .5, 4 FAR .001, 5 FAR 0 (FRR .1, .2, .6).
    const std::vector<RatePoint> table{
        {0, 0, 0, 0, 0.5, 0.1}, {4, 7, 0, 0, 0.001, 0.2}, {5, 11, 0, 0, 0.0, 0.6}};
    EXPECT_FALSE(FrrAtFar(table, 2999, 0.001).has_value());  // one short of 3 / 0.001
    EXPECT_EQ(RateText(FrrAtFar(table, 2999, 0.001)), "not resolved");
    ASSERT_TRUE(FrrAtFar(table, 3000, 0.001).has_value());
    EXPECT_DOUBLE_EQ(*FrrAtFar(table, 3000, 0.001), 0.2);  // FAR .001 <= .001 counts
    EXPECT_EQ(RowAtFar(table, 3000, 0.001)->level, 7);
    EXPECT_EQ(RateText(FrrAtFar(table, 3000, 0.001)), "0.2000");
    EXPECT_FALSE(FrrAtFar(table, 299, 0.01).has_value());
    EXPECT_DOUBLE_EQ(*FrrAtFar(table, 300, 0.01), 0.2);
    EXPECT_FALSE(FrrAtFar({}, 100000, 0.01).has_value());
}

TEST(ResolvedFar, TheLowestFrrAmongRowsWithinTheFarWinsWhenTheRatesAreNotMonotonic) {
    // Threshold 3 has FAR .004 but FRR .5; threshold 4 FAR .009, FRR .3 (the
    // levels' checks differ, so the rows need not fall); threshold 6 FAR 0,
    // FRR .3 (a tie with 4: the lower threshold wins).
    const std::vector<RatePoint> table{
        {2, 5, 0, 0, 0.02, 0.1}, {3, 6, 0, 0, 0.004, 0.5}, {4, 7, 0, 0, 0.009, 0.3}, {6, 13, 0, 0, 0.0, 0.3}};
    const std::optional<RatePoint> p = RowAtFar(table, 1000, 0.01);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->threshold, 4);
    EXPECT_DOUBLE_EQ(*FrrAtFar(table, 1000, 0.01), 0.3);
    // Nothing within 0.001 but threshold 6.
    EXPECT_EQ(RowAtFar(table, 3000, 0.001)->threshold, 6);
}

TEST(EqualErrorRate, AcrossAJumpItIsMarkedInterpolatedAndTheOperatingPointExists) {
    // Threshold 0: FAR .9, FRR .05; threshold 1: FAR .1, FRR .45. The straight
    // lines cross at s = .85 / (.85 + .35) = 17/24: rate .9 - 17/24 x .8 =
    // 0.3333..., threshold 0.7083; no threshold gives it. The operating point
    // with the smallest larger error is threshold 1 (.45 < .9).
    const std::vector<RatePoint> table{
        {0, 0, 0, 0, 0.9, 0.05}, {1, 4, 0, 0, 0.1, 0.45}, {2, 5, 0, 0, 0.0, 0.8}};
    const std::optional<Eer> e = EqualErrorRate(table);
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(e->crossed);
    EXPECT_FALSE(e->exact);
    EXPECT_NEAR(e->rate, 0.9 - 17.0 / 24.0 * 0.8, 1e-12);
    EXPECT_NEAR(e->threshold, 17.0 / 24.0, 1e-12);
    EXPECT_EQ(e->point.threshold, 1);
    EXPECT_EQ(e->point.level, 4);
    EXPECT_DOUBLE_EQ(e->point.far, 0.1);
    EXPECT_DOUBLE_EQ(e->point.frr, 0.45);
}

TEST(EqualErrorRate, ExactWhereARowHasEqualRatesAndTiesGoToTheSmallerGap) {
    // Threshold 1 has FAR = FRR = .3; threshold 2 has a larger error of .3 too
    // (FAR .1, FRR .3): the equal row wins on the gap.
    const std::vector<RatePoint> table{
        {0, 0, 0, 0, 0.6, 0.1}, {1, 4, 0, 0, 0.3, 0.3}, {2, 5, 0, 0, 0.1, 0.3}};
    const std::optional<Eer> e = EqualErrorRate(table);
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(e->exact);
    EXPECT_DOUBLE_EQ(e->rate, 0.3);
    EXPECT_DOUBLE_EQ(e->threshold, 1.0);
    EXPECT_EQ(e->point.threshold, 1);
    // Crossed at the first row (FRR .4 >= FAR .2): their mean there, not exact.
    const std::optional<Eer> first = EqualErrorRate({{0, 0, 0, 0, 0.2, 0.4}, {1, 4, 0, 0, 0.0, 0.9}});
    EXPECT_TRUE(first->crossed);
    EXPECT_FALSE(first->exact);
    EXPECT_DOUBLE_EQ(first->rate, 0.3);
    EXPECT_EQ(first->point.threshold, 0);
    // FAR above FRR everywhere: no crossing; thresholds 1 and 2 share the
    // larger error .5, and 2 has the smaller gap (.05 against .3).
    const std::optional<Eer> none =
        EqualErrorRate({{0, 0, 0, 0, 0.9, 0.0}, {1, 4, 0, 0, 0.5, 0.2}, {2, 5, 0, 0, 0.5, 0.45}});
    EXPECT_FALSE(none->crossed);
    EXPECT_EQ(none->point.threshold, 2);
    // Equal larger error and equal gap (.5 / .2 and .2 / .5): the lower threshold.
    EXPECT_EQ(EqualErrorRate({{0, 0, 0, 0, 0.9, 0.0}, {1, 4, 0, 0, 0.5, 0.2}, {2, 5, 0, 0, 0.2, 0.5}})
                  ->point.threshold,
              1);
    EXPECT_FALSE(EqualErrorRate({}).has_value());
}

TEST(ScorePercentile, NearestRankOverTheMatchedScores) {
    std::vector<Attempt> a;
    for (int32_t s = 10; s >= 1; --s) a.push_back(M(s, {}));  // unsorted on purpose
    a.push_back(NotMatched());                                // not a score
    EXPECT_EQ(ScorePercentile(a, 50), 5);                     // ceil(5.0) = rank 5
    EXPECT_EQ(ScorePercentile(a, 99), 10);                    // ceil(9.9) = rank 10
    EXPECT_EQ(ScorePercentile(a, 0), 1);                      // at least the first
    EXPECT_EQ(ScorePercentile(a, 100), 10);                   // rank n
    EXPECT_FALSE(ScorePercentile({NotMatched()}, 50).has_value());
}

}  // namespace
}  // namespace frrfar
