// The enrolment rules that decide what a finger record holds: the relation's
// best sub-template (a later one must score strictly higher to take ref_index
// and the cluster), the duplicate check after index 0 (the finger's first
// stored sub-template is the candidate, not the new sample), and the order of
// the duplicate list (rounds over the priority order of a history that is not
// fresh, fingers by their own order, sub-templates by theirs), and the
// relation's flags on the limits of pair count, relation_strong and the
// logistic threshold; the run of too similar samples, and a duplicate at
// exactly min_pairs.
#include <cstring>

#include "algorithm/api/enroll.h"
#include "algorithm/api/identify.h"
#include "algorithm/api/template_build.h"
#include "algorithm/match/match_template.h"
#include "tests/algorithm/api/flow_test_support.h"

namespace {

using flowtest::FlowTest;

using EnrollRulesTest = FlowTest;

// Two stored sub-templates that are one record (same keypoints, same image)
// in clusters 0 and 7: a sample scores the same against both, and the first
// stays the best.
TEST_F(EnrollRulesTest, RelationTieKeepsTheFirstBest) {
    ASSERT_EQ(init_with(128, 80, 0, [](ormel_algo_init_param_t& p) { p.similar_check = 0; }), 0);
    ASSERT_EQ(enroll(3, 0, finger_image(3, 0)), 0);
    finger_t* f = g_curr_enroll_finger;
    ASSERT_EQ(f->count, 1);
    f->subtpl[1] = f->subtpl[0];
    f->subtpl[0].cluster = 0;
    f->subtpl[1].cluster = 7;
    f->count = 2;
    jigsaw_t* sample = nullptr;
    ASSERT_EQ(init_jigsaw_t(&sample, algo_param.feat_max_num), 0);
    const fingers::GreyImage g = finger_image(3, 1);
    ASSERT_EQ(build_template(g.pixels.data(), sample), 0);
    sample->ref_index = 99;
    sample->cluster = 99;
    ASSERT_EQ(build_sample_subtpl_relation(3, sample), 0);
    ASSERT_NE(sample->relation[0], 0);  // related to both, equally
    EXPECT_EQ(sample->relation[1], sample->relation[0]);
    EXPECT_EQ(sample->ref_index, 0);
    EXPECT_EQ(sample->cluster, 0);
    free_jigsaw_t(sample);
}

// Finger 3 is enrolled; finger 5 starts from another finger's image, then an
// image of finger 3 comes at index 1. With two samples a finger, index 1
// checks every entry left: the candidate is finger 5's first sub-template,
// which matches nothing, so the finger is not a duplicate.
TEST_F(EnrollRulesTest, AfterIndexZeroTheFirstStoredSubtemplateIsTheCandidate) {
    ASSERT_EQ(init_with(128, 80, 0, [](ormel_algo_init_param_t& p) { p.similar_check = 0; }), 0);
    enroll_finger(3, 3);
    ASSERT_TRUE(finger_has_magic(slot(3)));
    algo_param.enroll_samples = 2;
    ASSERT_EQ(enroll(5, 0, finger_image(8, 0)), 0);
    ASSERT_EQ(g_duplicate_info->count, 10u);
    ASSERT_EQ(g_duplicate_info->next, 5u);  // index 0 checked its share, 10 / 2
    const fingers::GreyImage dup = finger_image(3, 60);
    EXPECT_EQ(enroll(5, 1, dup), 0);
    EXPECT_EQ(g_duplicate_info->next, 10u);
    EXPECT_EQ(g_curr_enroll_finger->count, 2);
    // As the sample of an index 0 that checks every entry, the image is a
    // duplicate (of finger 3, or of finger 5 that now holds it).
    algo_param.enroll_samples = 1;
    EXPECT_EQ(enroll(6, 0, dup), -7);
}

TEST_F(EnrollRulesTest, DuplicateListFollowsTheMatchPriority) {
    ASSERT_EQ(init(), 0);
    for (auto [f, count] : {std::pair<uint8_t, uint8_t>{2, 3}, {7, 2}, {4, 1}}) {
        finger_t* s = slot(f);
        std::memset(s, 0, FINGER_SIZE);
        s->count = count;
        std::memcpy(s->magic, "OGLA", 4);
    }
    // A history that is not fresh: finger 7 twice, 2 once; finger 2's
    // sub-template 2 twice and 1 once, finger 7's 1 once.
    match_priority_t& mp = *g_match_priority;
    std::memset(mp.finger_hist, 255, sizeof mp.finger_hist);
    std::memset(mp.subtpl_hist, 255, sizeof mp.subtpl_hist);
    const uint8_t fh[] = {7, 2, 7};
    std::memcpy(mp.finger_hist, fh, sizeof fh);
    const uint8_t h2[] = {2, 1, 2};
    std::memcpy(mp.subtpl_hist[2], h2, sizeof h2);
    mp.subtpl_hist[7][0] = 1;
    build_duplicate_list(9);
    // Fingers 7, 2, 4; per round r the r-th sub-template of each in its order.
    const uint8_t want[][2] = {{7, 1}, {2, 2}, {4, 0}, {7, 0}, {2, 1}, {2, 0}};
    const duplicate_info_t& d = *g_duplicate_info;
    EXPECT_EQ(d.finger_id, 9);
    ASSERT_EQ(d.count, 6u);
    EXPECT_EQ(d.next, 0u);
    for (uint32_t e = 0; e < 6; ++e) {
        EXPECT_EQ(d.entries[e][0], want[e][0]) << e;
        EXPECT_EQ(d.entries[e][1], want[e][1]) << e;
    }
}

// The relation of a sample to one stored sub-template on each of its limits:
// the pair count m and the logistic score p of the relation step are taken
// from match_template and match_decision_fixed on a copy of the sample, and
// the limits are set onto them.
TEST_F(EnrollRulesTest, RelationFlagsOnTheirLimits) {
    ASSERT_EQ(init_with(128, 80, 0, [](ormel_algo_init_param_t& p) { p.similar_check = 0; }), 0);
    ASSERT_EQ(enroll(3, 0, finger_image(3, 0)), 0);
    ASSERT_EQ(g_curr_enroll_finger->count, 1);
    const jigsaw_t* stored = &g_curr_enroll_finger->subtpl[0];
    jigsaw_t* sample = nullptr;
    ASSERT_EQ(init_jigsaw_t(&sample, algo_param.feat_max_num), 0);
    const fingers::GreyImage g = finger_image(3, 1);
    ASSERT_EQ(build_template(g.pixels.data(), sample), 0);
    const jigsaw_t fresh = *sample;
    float H[10] = {}, sim = 0.0f, p = 0.0f;
    jigsaw_t probe = fresh;
    const int32_t pairs = match_template(&probe, stored, H);
    ASSERT_EQ(
        match_decision_fixed(&probe, stored, pairs, probe.invalid_area + probe.overlap_area, &sim, &p, H), 0);
    ASSERT_GT(pairs, 3);
    const float above = p + 0.01f;
    // The relation byte: the overlap's share of the frame x 255, truncated.
    const uint8_t relation = uint8_t(float(probe.overlap_area) / float(128 * 80) * 255.0f);
    ASSERT_GT(relation, 0);
    struct row_t {
        const char* name;
        uint16_t min_pairs;
        float strong, threshold;
        uint8_t g;     // the flag before the relation step
        uint8_t op;    // operation in progress
        uint8_t flag;  // the flag after it
        bool related;  // relation byte set
    } const rows[] = {
        {"m at min_pairs", uint16_t(pairs), 2.0f, 0.5f, 0, ALGO_OP_ENROLL, 1, true},
        {"m one below", uint16_t(pairs + 1), 2.0f, 0.5f, 3, ALGO_OP_ENROLL, 0, false},
        {"p at relation_strong", 3, p, 0.5f, 0, ALGO_OP_ENROLL, 2, true},
        {"p at the threshold", 3, 2.0f, p, 0, ALGO_OP_ENROLL, 1, true},
        {"below both, flag 0: skipped", 3, 2.0f, above, 0, ALGO_OP_ENROLL, 0, false},
        {"below both, flag 3: kept and related", 3, 2.0f, above, 3, ALGO_OP_ENROLL, 3, true},
        {"identification, flag 0: not compared", 3, 0.5f, 0.5f, 0, ALGO_OP_IDENTIFY, 0, false},
    };
    for (const row_t& r : rows) {
        *sample = fresh;
        std::memset(sample->match_flags, r.g == 3 ? 0xFF : 0x00, sizeof sample->match_flags);
        algo_param.min_pairs = r.min_pairs;
        algo_param.relation_strong = r.strong;
        algo_param.logistic_threshold = r.threshold;
        g_algo_op = r.op;
        ASSERT_EQ(build_sample_subtpl_relation(3, sample), 0) << r.name;
        g_algo_op = ALGO_OP_NONE;
        EXPECT_EQ(get_match_flag(sample->match_flags, 0), r.flag) << r.name;
        EXPECT_EQ(sample->relation[0], r.related ? relation : 0) << r.name;
        EXPECT_EQ(sample->relation_sum, sample->relation[0]) << r.name;
    }
    // A sub-template on probation takes no part in the relation.
    *sample = fresh;
    algo_param.min_pairs = 3;
    algo_param.logistic_threshold = 0.5f;
    update_slots[3][1] = {nullptr, 3, 0, 0};
    ASSERT_EQ(build_sample_subtpl_relation(3, sample), 0);
    EXPECT_EQ(sample->relation[0], 0);
    EXPECT_EQ(get_match_flag(sample->match_flags, 0), 0);
    free_jigsaw_t(sample);
}

// The same image over and over, three samples a finger: index 1 is rejected
// (too similar, run 0), repeated unarmed and stored; index 2 is armed and too
// similar again, but follows a rejection (run 1, the limit): accepted. The
// last index clears the finger's rejection count.
TEST_F(EnrollRulesTest, SecondTooSimilarSampleInARowIsAccepted) {
    ASSERT_EQ(init_with(128, 80, 0,
                        [](ormel_algo_init_param_t& p) {
                            p.duplicate_check = 0;
                            p.enroll_samples = 3;
                        }),
              0);
    const fingers::GreyImage g = finger_image(5, 0);
    similar_check_armed = 0;
    EXPECT_EQ(enroll(4, 0, g), 0);
    EXPECT_EQ(enroll(4, 1, g), -6);
    EXPECT_EQ(algo_param.similar_reject_count, 1u);
    EXPECT_EQ(enroll(4, 1, g), 0);
    EXPECT_EQ(enroll(4, 2, g), 0);
    EXPECT_EQ(algo_param.similar_reject_run, 0u);
    EXPECT_EQ(algo_param.similar_reject_count, 0u);
    EXPECT_TRUE(finger_has_magic(slot(4)));
}

// A duplicate needs min_pairs pairs with one entry: exactly min_pairs is one.
TEST_F(EnrollRulesTest, DuplicateAtExactlyMinPairs) {
    ASSERT_EQ(init_with(128, 80, 0, [](ormel_algo_init_param_t& p) { p.similar_check = 0; }), 0);
    ASSERT_EQ(enroll(3, 0, finger_image(3, 0)), 0);
    finger_t* f = slot(3);
    f->count = 1;
    std::memcpy(f->magic, "OGLA", 4);
    jigsaw_t* cand = nullptr;
    ASSERT_EQ(init_jigsaw_t(&cand, algo_param.feat_max_num), 0);
    const fingers::GreyImage g = finger_image(3, 1);
    ASSERT_EQ(build_template(g.pixels.data(), cand), 0);
    float H[10] = {};
    const int32_t pairs = match_template(cand, &f->subtpl[0], H);
    ASSERT_GT(pairs, 0);
    for (int extra : {0, 1}) {
        duplicate_info_t& d = *g_duplicate_info;
        d.count = 1;
        d.next = 0;
        d.entries[0][0] = 3;
        d.entries[0][1] = 0;
        algo_param.min_pairs = uint16_t(pairs + extra);
        uint8_t out = 77;
        EXPECT_EQ(check_duplicate_finger(cand, uint8_t(algo_param.enroll_samples - 1), &out),
                  extra == 0 ? 0 : -2)
            << extra;
        if (extra == 0) {
            EXPECT_EQ(out, 3);
        }
    }
    free_jigsaw_t(cand);
}

}  // namespace
