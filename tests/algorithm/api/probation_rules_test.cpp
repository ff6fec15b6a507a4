// The rules that decide what a finger keeps across identification and
// template update, each shown where it decides: a sub-template on probation
// is left out of the search (from update_hit_limit hits on); a
// strongly related sample confirms and frees a probation entry, a weakly
// related one does not; template_replace's bookkeeping of every stored
// relation_sum, the symmetric relations and the priority history; and the
// probation replacement, where the first entry needs a score of at least 0
// and a later one must score strictly higher to take its place; the
// refusals (a sample related to nothing, four entries in use and none
// taken) and a victim at exactly the threshold, which is not taken.
#include <cstring>
#include <vector>

#include "algorithm/api/enroll.h"
#include "algorithm/api/identify.h"
#include "algorithm/api/template_update.h"
#include "algorithm/match/match_template.h"
#include "tests/algorithm/api/flow_test_support.h"

namespace {

using flowtest::FlowTest;

class ProbationRulesTest : public FlowTest {
  protected:
    void identify_probe(int impression = 51) {
        uint8_t fid = 0, flag = 0;
        ASSERT_EQ(identify(finger_image(3, impression), &fid, &flag), 0);
        ASSERT_EQ(fid, 3);
    }
    int32_t update() {
        uint8_t f = 77;
        return ormel_algo_update_template(&f);
    }
    static void put_on_probation(int entry, uint8_t index, uint8_t hits = 0) {
        update_slots[3][entry] = {nullptr, 3, index, hits};
    }
    static bool entry_free(int entry) {
        return update_slots[3][entry].finger_id == 255 && update_slots[3][entry].subtpl_index == 255;
    }
};

// Finger 3 enrolled from three samples: with all three on probation and the
// hit limit 0 nothing is left to search.
TEST_F(ProbationRulesTest, SubtemplatesOnProbationAreLeftOutOfTheSearch) {
    ASSERT_EQ(init_with(128, 80, 0,
                        [](ormel_algo_init_param_t& p) {
                            p.enroll_samples = 3;
                            p.similar_check = 0;
                        }),
              0);
    enroll_finger(3, 3);
    ASSERT_TRUE(finger_has_magic(slot(3)));
    ASSERT_EQ(slot(3)->count, 3);
    identify_probe();  // the probe matches the finger while nothing is on probation
    const uint8_t matched = g_verify_info->match_sub;
    ASSERT_LT(matched, 3);

    for (uint8_t s = 0; s < 3; ++s) put_on_probation(s, s);
    uint8_t fid = 0, flag = 9;
    EXPECT_EQ(identify(finger_image(3, 51), &fid, &flag), -2);
    EXPECT_EQ(fid, 255);

    // Hit limit 2: an entry holds its index out of the search from 2 hits on;
    // the matched index with 1 hit is searched (and counts a hit), the
    // others with 2 stay out.
    algo_param.update_hit_limit = 2;
    for (uint8_t s = 0; s < 3; ++s) put_on_probation(s, s, s == matched ? 1 : 2);
    identify_probe();
    EXPECT_EQ(g_verify_info->match_sub, matched);
    EXPECT_EQ(update_slots[3][matched].hits, 2);
    EXPECT_EQ(identify(finger_image(3, 51), &fid, &flag), -2);
}

// Step 5: an entry whose sub-template the sample matches is freed when the
// sample relates strongly to the finger, and kept when it relates weakly.
TEST_F(ProbationRulesTest, StronglyRelatedSampleConfirmsItsProbationEntry) {
    ASSERT_EQ(init(), 0);  // 12 sub-templates, 10 samples: room for the sample
    enroll_finger(3, 3);
    ASSERT_EQ(slot(3)->count, 10);
    for (bool strong : {true, false}) {
        // Every relation the fixed decision accepts counts as strong, or none;
        // the flag the identification gives its match (kept for an index the
        // relation step leaves out) is then weak too.
        algo_param.strong_pairs = strong ? 11 : 255;
        identify_probe();
        algo_param.relation_strong = strong ? 0.62f : 2.0f;
        // The entry goes to a sub-template the verified sample matches under
        // the fixed decision (what recheck_probation asks).
        jigsaw_t probe = g_template_update_info->update_verify_template;
        // The one with the fewest pairs, and min_pairs set to that count:
        // the recheck accepts exactly min_pairs, and the others still relate.
        uint8_t confirmed = 255;
        int32_t fewest = 0, accepted = 0;
        for (uint8_t j = 0; j < 10; ++j) {
            float H[10] = {};
            jigsaw_t copy = probe;
            const int32_t pairs = match_template(&copy, &g_curr_enroll_finger->subtpl[j], H);
            if (pairs >= 3 &&
                match_decision_fixed(&copy, &g_curr_enroll_finger->subtpl[j], pairs,
                                     copy.invalid_area + copy.overlap_area, nullptr, nullptr, H) == 0) {
                ++accepted;
                if (confirmed == 255 || pairs < fewest) {
                    confirmed = j;
                    fewest = pairs;
                }
            }
        }
        ASSERT_NE(confirmed, 255);
        ASSERT_GE(accepted, 2);
        algo_param.min_pairs = uint16_t(fewest);
        put_on_probation(2, confirmed, 5);
        ASSERT_EQ(update(), 0);
        EXPECT_EQ(g_template_output_data->subtpl_index, 10);
        if (strong) {
            EXPECT_TRUE(entry_free(2));
            EXPECT_EQ(update_slots[3][2].hits, 5);         // a freed entry keeps its hit count
            EXPECT_EQ(update_slots[3][0].finger_id, 255);  // strong: the new index is not on probation
        } else {
            EXPECT_EQ(update_slots[3][2].subtpl_index, confirmed);  // weak: still on probation
            EXPECT_EQ(update_slots[3][0].subtpl_index, 10);         // and the new index joins it
        }
        // Back to ten sub-templates and no probation for the second round.
        for (update_slot_t& e : update_slots[3]) e = {nullptr, 255, 255, 0};
    }
}

// template_replace of index 1 in a finger of four sub-templates whose
// relations are set by hand (symmetric, worked out below).
TEST_F(ProbationRulesTest, ReplaceKeepsEveryRelationSumAndTheHistory) {
    ASSERT_EQ(init(), 0);
    finger_t* f = g_curr_enroll_finger;
    std::memset(f, 0, FINGER_SIZE);
    f->count = 4;
    const uint8_t R[4][4] = {{0, 10, 20, 0}, {10, 0, 30, 40}, {20, 30, 0, 50}, {0, 40, 50, 0}};
    for (int k = 0; k < 4; ++k) {
        f->subtpl[k].position = uint8_t(k);
        for (int j = 0; j < 4; ++j) {
            f->subtpl[k].relation[j] = R[k][j];
            f->subtpl[k].relation_sum += R[k][j];
        }
    }
    jigsaw_t* S = nullptr;
    ASSERT_EQ(init_jigsaw_t(&S, algo_param.feat_max_num), 0);
    const uint8_t rel[4] = {5, 7, 0, 9};
    std::memcpy(S->relation, rel, 4);
    S->relation_sum = 21;
    S->position = 4;  // as the relation step leaves it: the count
    match_priority_t& mp = *g_match_priority;
    std::memset(mp.subtpl_hist[3], 255, 20);
    const uint8_t hist[] = {1, 2, 1, 0, 1, 3};
    std::memcpy(mp.subtpl_hist[3], hist, sizeof hist);
    mp.subtpl_hist_pos[3] = 6;
    std::vector<uint8_t> finger_hist(mp.finger_hist, mp.finger_hist + 50);
    const uint8_t flags[4] = {};

    ASSERT_EQ(template_replace(3, 1, S, flags), 0);
    free_jigsaw_t(S);
    // k loses the old relation of 1 towards it and gains the sample's.
    EXPECT_EQ(f->subtpl[0].relation_sum, 30 - 10 + 5);
    EXPECT_EQ(f->subtpl[2].relation_sum, 100 - 30 + 0);
    EXPECT_EQ(f->subtpl[3].relation_sum, 90 - 40 + 9);
    EXPECT_EQ(f->subtpl[0].relation[1], 5);
    EXPECT_EQ(f->subtpl[2].relation[1], 0);
    EXPECT_EQ(f->subtpl[3].relation[1], 9);
    for (int k : {0, 2, 3}) EXPECT_EQ(f->subtpl[k].relation[4], 0) << k;
    // The new sub-template 1: no relation to itself.
    EXPECT_EQ(f->subtpl[1].relation_sum, 21 - 7);
    EXPECT_EQ(f->subtpl[1].position, 1);
    const uint8_t want_rel[5] = {5, 0, 0, 9, 0};
    EXPECT_EQ(std::memcmp(f->subtpl[1].relation, want_rel, 5), 0);
    EXPECT_EQ(f->count, 4);
    // Index 1 leaves the history, the rest moves up, the position follows.
    const uint8_t want_hist[] = {2, 0, 3, 255, 255, 255};
    EXPECT_EQ(std::memcmp(mp.subtpl_hist[3], want_hist, sizeof want_hist), 0);
    EXPECT_EQ(mp.subtpl_hist_pos[3], 3);
    EXPECT_EQ(std::memcmp(finger_hist.data(), mp.finger_hist, 50), 0);
}

// Probation replacement in a full finger: the scores of the sub-templates are
// set on the identified copy (score_j = want[j]) from the relation the update
// will compute, which is deterministic.
class ProbationReplaceTest : public ProbationRulesTest {
  protected:
    void set_scores(const std::vector<int>& want) {
        jigsaw_t copy = g_template_update_info->update_verify_template;
        ASSERT_EQ(build_sample_subtpl_relation(3, &copy), 0);
        for (size_t j = 0; j < want.size(); ++j) {
            jigsaw_t& s = g_curr_enroll_finger->subtpl[j];
            s.relation_sum = want[j] - s.invalid_area - copy.relation[j];
        }
    }
};

TEST_F(ProbationReplaceTest, FirstEntryAtZeroAndALaterOneOnlyWhenStrictlyHigher) {
    ASSERT_EQ(init_with(128, 80, 0, [](ormel_algo_init_param_t& p) { p.max_subtemplates = 10; }), 0);
    enroll_finger(3, 3);
    ASSERT_EQ(slot(3)->count, 10);
    struct row_t {
        int score4, score8;  // entries 0 and 1 hold indices 4 and 8
        int want;            // replaced index
    } rows[] = {
        {7, 7, 4},    // a tie keeps the earlier entry
        {7, 8, 8},    // strictly higher takes its place
        {0, -1, 4},   // the first entry is taken at a score of 0
        {-1, -1, 2},  // no entry at 0 or above: the victim above T, index 2
    };
    for (const row_t& r : rows) {
        ASSERT_EQ(init_with(128, 80, 0, [](ormel_algo_init_param_t& p) { p.max_subtemplates = 10; }), 0);
        identify_probe();
        algo_param.relation_strong = 2.0f;  // weak: the replaced entry stays on probation
        put_on_probation(0, 4);
        put_on_probation(1, 8);
        std::vector<int> want(10, -1000);  // far below T
        want[4] = r.score4;
        want[8] = r.score8;
        want[2] = 100000;  // the victim when no entry is taken
        set_scores(want);
        ASSERT_EQ(update(), 0) << r.score4 << " " << r.score8;
        EXPECT_EQ(g_template_output_data->subtpl_index, r.want) << r.score4 << " " << r.score8;
    }
}

// A sample that relates to nothing (every pair count below min_pairs) is
// refused and the record stays as it was, even with room left.
TEST_F(ProbationRulesTest, SampleRelatedToNothingIsRefused) {
    ASSERT_EQ(init(), 0);
    enroll_finger(3, 3);
    identify_probe();
    algo_param.min_pairs = 255;
    const uint8_t count = g_curr_enroll_finger->count;
    EXPECT_EQ(update(), -2);
    EXPECT_EQ(g_curr_enroll_finger->count, count);
}

TEST_F(ProbationReplaceTest, AllFourEntriesInUseAndNoneTakenIsRefused) {
    ASSERT_EQ(init_with(128, 80, 0, [](ormel_algo_init_param_t& p) { p.max_subtemplates = 10; }), 0);
    enroll_finger(3, 3);
    ASSERT_EQ(slot(3)->count, 10);
    for (int used : {3, 4}) {
        ASSERT_EQ(init_with(128, 80, 0, [](ormel_algo_init_param_t& p) { p.max_subtemplates = 10; }), 0);
        identify_probe();
        algo_param.relation_strong = 2.0f;
        for (int e = 0; e < used; ++e) put_on_probation(e, uint8_t(4 + e));
        std::vector<int> want(10, -1000);
        want[2] = 100000;  // the victim above T when an entry is free
        set_scores(want);
        // Every entry scores below 0: none is taken.
        if (used == 4) {
            EXPECT_EQ(update(), -2);
        } else {
            ASSERT_EQ(update(), 0);
            EXPECT_EQ(g_template_output_data->subtpl_index, 2);
        }
    }
}

// A victim must score strictly above T = the sample's invalid_area +
// relation_sum: one at exactly T is not taken, and with fewer than five
// identifications since the last replacement nothing changes.
TEST_F(ProbationReplaceTest, VictimAtExactlyTheThresholdIsNotTaken) {
    ASSERT_EQ(init_with(128, 80, 0, [](ormel_algo_init_param_t& p) { p.max_subtemplates = 10; }), 0);
    enroll_finger(3, 3);
    ASSERT_EQ(slot(3)->count, 10);
    for (int delta : {0, 1}) {
        ASSERT_EQ(init_with(128, 80, 0, [](ormel_algo_init_param_t& p) { p.max_subtemplates = 10; }), 0);
        identify_probe();
        jigsaw_t copy = g_template_update_info->update_verify_template;
        ASSERT_EQ(build_sample_subtpl_relation(3, &copy), 0);
        const int T = copy.invalid_area + copy.relation_sum;
        std::vector<int> want(10, T - 50);
        want[6] = T + delta;
        set_scores(want);
        algo_param.matches_since_update = 0;
        if (delta == 0) {
            EXPECT_EQ(update(), -2);
        } else {
            ASSERT_EQ(update(), 0);
            EXPECT_EQ(g_template_output_data->subtpl_index, 6);
        }
    }
}

}  // namespace
