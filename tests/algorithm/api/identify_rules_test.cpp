// Identification rules where the probe's pair counts are known beforehand
// (match_template and the decision on the probe's own template): on a finger
// of one sub-template a match needs exactly min_pairs pairs, in the search
// and in the first try of the last update's sub-template, and each match
// counts towards the next update; on a finger of ten, the flags the verified
// sample carries into the update (0 below min_pairs, 3 untried or rejected by
// the decision, 1 or 2 for the match) follow the search order.
#include <cstring>

#include "algorithm/api/identify.h"
#include "algorithm/api/template_build.h"
#include "algorithm/api/template_update.h"
#include "algorithm/match/match_template.h"
#include "tests/algorithm/api/flow_test_support.h"

namespace {

using flowtest::FlowTest;

class IdentifyRulesTest : public FlowTest {
  protected:
    // Pairs and decision of the probe image against stored sub-template s of
    // finger 3, as the search computes them.
    struct outcome_t {
        int32_t pairs;
        bool accepted;
    };
    outcome_t against(const fingers::GreyImage& g, uint8_t s) {
        jigsaw_t* t = nullptr;
        EXPECT_EQ(init_jigsaw_t(&t, algo_param.feat_max_num), 0);
        EXPECT_EQ(build_template(g.pixels.data(), t), 0);
        float H[10] = {};
        const jigsaw_t* stored = &slot(3)->subtpl[s];
        const int32_t pairs = match_template(t, stored, H);
        const bool ok = pairs > 0 && match_decision(t, stored, pairs, t->invalid_area + t->overlap_area,
                                                    nullptr, nullptr, H) == 0;
        free_jigsaw_t(t);
        return {pairs, ok};
    }
};

TEST_F(IdentifyRulesTest, MatchAtExactlyMinPairsInTheSearchAndTheFirstTry) {
    ASSERT_EQ(init_with(128, 80, 0,
                        [](ormel_algo_init_param_t& p) {
                            p.enroll_samples = 1;
                            p.similar_check = 0;
                        }),
              0);
    enroll_finger(3, 3);
    ASSERT_TRUE(finger_has_magic(slot(3)));
    const fingers::GreyImage probe = finger_image(3, 51);
    const outcome_t o = against(probe, 0);
    ASSERT_TRUE(o.accepted);
    for (bool first_try : {false, true}) {
        for (int extra : {0, 1}) {
            last_update = first_try ? last_update_t{nullptr, 3, 0} : last_update_t{nullptr, 255, 255};
            algo_param.min_pairs = uint16_t(o.pairs + extra);
            const uint32_t before = algo_param.matches_since_update;
            uint8_t fid = 0, flag = 0;
            EXPECT_EQ(identify(probe, &fid, &flag), extra == 0 ? 0 : -2) << first_try << " " << extra;
            EXPECT_EQ(algo_param.matches_since_update, before + (extra == 0 ? 1u : 0u));
        }
    }
}

// The search order set by the history: a sub-template r the decision
// rejects first, then an accepted one a with more pairs. With min_pairs one
// above r's count, r gets flag 0; with min_pairs at r's count the decision
// rejects it and it keeps 3. a is the match (1 or 2 by the strong-pair
// count), every other sub-template stays 3 (untried).
TEST_F(IdentifyRulesTest, VerifiedSampleCarriesTheFlagsOfTheSearch) {
    ASSERT_EQ(init(), 0);
    enroll_finger(3, 3);
    ASSERT_EQ(slot(3)->count, 10);
    const fingers::GreyImage probe = finger_image(3, 51);
    int r = -1, a = -1;
    outcome_t o[10];
    for (uint8_t s = 0; s < 10; ++s) o[s] = against(probe, s);
    for (int s = 0; s < 10; ++s)
        if (!o[s].accepted && o[s].pairs >= 3 && (r < 0 || o[s].pairs > o[r].pairs)) r = s;
    ASSERT_GE(r, 0) << "the probe should be rejected by one sub-template";
    for (int s = 0; s < 10; ++s)
        if (o[s].accepted && o[s].pairs > o[r].pairs && (a < 0 || o[s].pairs < o[a].pairs)) a = s;
    ASSERT_GE(a, 0);
    for (int extra : {1, 0}) {
        ASSERT_EQ(init(), 0);
        match_priority_t& mp = *g_match_priority;
        std::memset(mp.subtpl_hist[3], 255, 20);
        mp.subtpl_hist[3][0] = mp.subtpl_hist[3][1] = uint8_t(r);
        mp.subtpl_hist[3][2] = uint8_t(a);
        algo_param.min_pairs = uint16_t(o[r].pairs + extra);
        uint8_t fid = 0, flag = 0;
        ASSERT_EQ(identify(probe, &fid, &flag), 0) << extra;
        EXPECT_EQ(g_verify_info->match_sub, a) << extra;
        const jigsaw_t& v = g_template_update_info->update_verify_template;
        for (int s = 0; s < 10; ++s) {
            const uint8_t want = s == a   ? (o[a].pairs < int32_t(algo_param.strong_pairs) ? 1 : 2)
                                 : s == r ? (extra == 1 ? 0 : 3)
                                          : 3;
            EXPECT_EQ(get_match_flag(v.match_flags, uint8_t(s)), want) << "s " << s << " extra " << extra;
        }
    }
}

}  // namespace
