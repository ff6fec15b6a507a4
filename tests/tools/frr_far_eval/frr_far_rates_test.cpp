// The rate unit of the evaluation program on hand-made score lists; every
// expected rate is counted by hand in the comment beside it.
#include "tools/frr_far_eval/frr_far_rates.h"

#include <gtest/gtest.h>

namespace frrfar {
namespace {

Attempt M(int32_t score) { return Attempt{score, true, false}; }
Attempt NotMatched() { return Attempt{0, false, false}; }

// Genuine 10, 20, 20, 30 and one rejected before matching (5 in all);
// impostors 5, 10, 15 and one rejected before matching (4 in all).
struct SmallRun {
    std::vector<Attempt> genuine{M(10), M(20), M(20), M(30), NotMatched()};
    std::vector<Attempt> impostor{M(5), M(10), M(15), NotMatched()};
};

TEST(RateTable, TiesAtTheThresholdAreAcceptedAndRejectionsBeforeMatchingAlwaysCount) {
    SmallRun run;
    const std::vector<RatePoint> table = RateTable(run.genuine, run.impostor);
    ASSERT_EQ(table.size(), 32u);  // t = 0 .. 31
    struct Row {
        int32_t t;
        uint32_t impAccepted, genRejected;
    };
    // FAR counts: 3 up to t 5, 2 up to 10, 1 up to 15, then 0.
    // FRR counts: the rejected one up to t 10, +10 up to 20, +20 +20 up to 30, all 5 at 31.
    const Row rows[] = {{0, 3, 1},  {5, 3, 1},  {6, 2, 1},  {10, 2, 1}, {11, 1, 2}, {15, 1, 2},
                        {16, 0, 2}, {20, 0, 2}, {21, 0, 4}, {30, 0, 4}, {31, 0, 5}};
    for (const Row& r : rows) {
        const RatePoint& p = table[static_cast<size_t>(r.t)];
        EXPECT_EQ(p.threshold, r.t);
        EXPECT_EQ(p.impostorsAccepted, r.impAccepted) << "t = " << r.t;
        EXPECT_EQ(p.genuineRejected, r.genRejected) << "t = " << r.t;
        EXPECT_DOUBLE_EQ(p.far, r.impAccepted / 4.0) << "t = " << r.t;
        EXPECT_DOUBLE_EQ(p.frr, r.genRejected / 5.0) << "t = " << r.t;
    }
}

TEST(RateTable, EqualErrorRateIsTheCrossingBetweenNeighbouringThresholds) {
    SmallRun run;
    const std::optional<Eer> eer = EqualErrorRate(RateTable(run.genuine, run.impostor));
    ASSERT_TRUE(eer.has_value());
    // t 10: FAR .5, FRR .2; t 11: FAR .25, FRR .4. s = .3 / (.3 + .15) = 2/3;
    // EER = .5 - 2/3 x .25 = 1/3 at threshold 10 + 2/3.
    EXPECT_NEAR(eer->rate, 1.0 / 3.0, 1e-12);
    EXPECT_NEAR(eer->threshold, 10.0 + 2.0 / 3.0, 1e-12);
}

TEST(RateTable, FrrAtFarIsResolvedOnlyWhenTheImpostorCountCanShowThatFar) {
    SmallRun run;
    const std::vector<RatePoint> table = RateTable(run.genuine, run.impostor);
    // 4 impostors: 1 % (0.04 expected errors) and 0.1 % are not resolved.
    EXPECT_FALSE(FrrAtFar(table, 4, 0.01).has_value());
    EXPECT_FALSE(FrrAtFar(table, 4, 0.001).has_value());
    EXPECT_EQ(RateText(FrrAtFar(table, 4, 0.01)), "not resolved");
    // 25 % is: the first t with FAR <= .25 is 11, where FRR = 2/5.
    EXPECT_EQ(ThresholdAtFar(table, 4, 0.25), 11);
    EXPECT_DOUBLE_EQ(*FrrAtFar(table, 4, 0.25), 0.4);
    EXPECT_EQ(RateText(FrrAtFar(table, 4, 0.25)), "0.4000");
}

TEST(RateTable, NoImpostorAboveAnyGenuineScore) {
    // 100 impostors at 3, genuine 7 and 9.
    std::vector<Attempt> impostor(100, M(3));
    const std::vector<Attempt> genuine{M(7), M(9)};
    const std::vector<RatePoint> table = RateTable(genuine, impostor);
    ASSERT_EQ(table.size(), 11u);
    // 1 % resolves with 100 impostors: t = 4 (FAR 0), FRR 0; 0.1 % does not.
    EXPECT_EQ(ThresholdAtFar(table, 100, 0.01), 4);
    EXPECT_DOUBLE_EQ(*FrrAtFar(table, 100, 0.01), 0.0);
    EXPECT_FALSE(FrrAtFar(table, 100, 0.001).has_value());
    // Crossing between t 3 (FAR 1, FRR 0) and t 4 (both 0): s = 1, EER 0 at 4.
    const std::optional<Eer> eer = EqualErrorRate(table);
    ASSERT_TRUE(eer.has_value());
    EXPECT_DOUBLE_EQ(eer->rate, 0.0);
    EXPECT_DOUBLE_EQ(eer->threshold, 4.0);
}

TEST(RateTable, ImpostorsRejectedBeforeMatchingAreNeverAccepted) {
    // 200 impostors none of which reached matching: FAR 0 at every t; the EER
    // is found at t 0 (FRR 0 >= FAR 0) as the mean of the two.
    const std::vector<Attempt> impostor(200, NotMatched());
    const std::vector<Attempt> genuine{M(40), M(50)};
    const std::vector<RatePoint> table = RateTable(genuine, impostor);
    for (const RatePoint& p : table) EXPECT_EQ(p.impostorsAccepted, 0u);
    EXPECT_DOUBLE_EQ(*FrrAtFar(table, 200, 0.01), 0.0);
    EXPECT_EQ(EqualErrorRate(table)->threshold, 0.0);
    EXPECT_EQ(EqualErrorRate(table)->rate, 0.0);
}

TEST(RateTable, AnEmptyListGivesNoRates) {
    const std::vector<Attempt> some{M(1)};
    EXPECT_TRUE(RateTable({}, some).empty());
    EXPECT_TRUE(RateTable(some, {}).empty());
    EXPECT_FALSE(EqualErrorRate({}).has_value());
    EXPECT_FALSE(FrrAtFar({}, 1000, 0.01).has_value());
}

TEST(Decisions, CountTheLibrarysOwnAcceptances) {
    // Genuine: 2 accepted of 3 (FRR 1/3); impostors: 1 accepted of 4 (FAR 1/4).
    const std::vector<Attempt> genuine{{30, true, true}, {25, true, true}, {0, false, false}};
    const std::vector<Attempt> impostor{
        {22, true, true}, {3, true, false}, {1, true, false}, {0, false, false}};
    const DecisionRates r = Decisions(genuine, impostor);
    EXPECT_EQ(r.genuineRejected, 1u);
    EXPECT_EQ(r.impostorsAccepted, 1u);
    EXPECT_DOUBLE_EQ(r.frr, 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(r.far, 0.25);
    const DecisionRates none = Decisions({}, {});
    EXPECT_EQ(none.far, 0.0);
    EXPECT_EQ(none.frr, 0.0);
}

TEST(ScorePercentile, NearestRankOverTheMatchedScores) {
    std::vector<Attempt> a;
    for (int32_t s = 10; s >= 1; --s) a.push_back(M(s));  // unsorted on purpose
    a.push_back(NotMatched());                            // not a score
    EXPECT_EQ(ScorePercentile(a, 50), 5);                 // ceil(5.0) = rank 5
    EXPECT_EQ(ScorePercentile(a, 99), 10);                // ceil(9.9) = rank 10
    EXPECT_EQ(ScorePercentile(a, 0), 1);                  // at least the first
    EXPECT_EQ(ScorePercentile(a, 100), 10);               // rank n
    EXPECT_FALSE(ScorePercentile({NotMatched()}, 50).has_value());
}

}  // namespace
}  // namespace frrfar
