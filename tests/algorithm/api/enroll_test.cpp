// Enrolment on synthetic fingers: a finger completes from ten impressions
// with symmetric relations and the host's copies; the order checks (skipped,
// repeated, out-of-range, foreign and interrupted indices, null out); the
// similarity check's rules (index 0, index 3 limits, run limit, rejection
// limit, the alternating arming); the duplicate list's even shares; a second
// enrolment of an enrolled finger rejected as its duplicate.
#include <cstring>

#include "algorithm/api/enroll.h"
#include "algorithm/api/identify.h"
#include "tests/algorithm/api/flow_test_support.h"

namespace {

using flowtest::FlowTest;

class EnrollTest : public FlowTest {
  protected:
    // Checks off, so that only the order rules decide.
    int32_t init_plain() {
        return init_with(128, 80, 0, [](ormel_algo_init_param_t& p) {
            p.similar_check = 0;
            p.duplicate_check = 0;
        });
    }
};

TEST_F(EnrollTest, TenImpressionsCompleteAFinger) {
    for (auto [rows, cols] : {std::pair<uint32_t, uint32_t>{128, 80}, {80, 64}}) {
        ASSERT_EQ(init(rows, cols), 0);
        const std::vector<int> rejected = enroll_finger(3, 3);
        const finger_t* f = slot(3);
        ASSERT_EQ(f->count, 10) << rows;
        EXPECT_EQ(f->complete, 1);
        EXPECT_TRUE(finger_has_magic(f));
        std::printf("%ux%u: enrolled with %d too similar, %d duplicate, %d gate rejections\n", rows, cols,
                    rejected[6], rejected[7], rejected[3] + rejected[4]);
        int related = 0;
        for (uint8_t i = 0; i < 10; ++i) {
            const jigsaw_t& a = f->subtpl[i];
            EXPECT_EQ(a.position, i);
            int32_t sum = 0;
            for (uint8_t j = 0; j < 10; ++j) {
                sum += a.relation[j];
                if (j != i) {
                    EXPECT_EQ(a.relation[j], f->subtpl[j].relation[i]) << i << " " << j;
                }
                if (a.relation[j] != 0) ++related;
            }
            EXPECT_EQ(a.relation_sum, sum) << i;
            // The host's copy of the sample data is what the record points at.
            ASSERT_NE(jigsaw_features(&a), nullptr);
            EXPECT_GT(jigsaw_feat_count(&a), 0u);
        }
        EXPECT_GT(related, 0) << "impressions of one finger relate";
        algotest::lines().clear();
        ormel_algo_check_finger(3);
        EXPECT_TRUE(algotest::logged("-D-: finger last compare -> 0"));
        EXPECT_FALSE(algotest::logged("-E-: template not alignment"));
        EXPECT_EQ(g_algo_op, ALGO_OP_NONE);
    }
}

TEST_F(EnrollTest, OutOfOrderIndicesAreRefused) {
    ASSERT_EQ(init_plain(), 0);
    const fingers::GreyImage g = finger_image(5, 0);
    struct step_t {
        uint8_t finger, index;
        int32_t want;
    };
    const step_t steps[] = {
        {4, 0, 0},   {4, 2, -2},  // skipped index
        {4, 1, 0},   {4, 1, -2},  // repeated index
        {6, 2, -2},               // another finger than the one begun
        {10, 0, -2},              // no such finger
        {4, 2, 0},
    };
    for (const step_t& s : steps) {
        const int32_t r = enroll(s.finger, s.index, finger_image(5, s.index));
        EXPECT_EQ(r, s.want) << int(s.finger) << "/" << int(s.index);
    }
    EXPECT_EQ(slot(4)->count, 3);
    // An identification replaces the finger under enrolment: start again.
    uint8_t fid = 0, flag = 0;
    put(g);
    ormel_algo_identify(&fid, &flag);
    EXPECT_EQ(enroll(4, 3, finger_image(5, 3)), -2);
    EXPECT_EQ(enroll(4, 0, finger_image(5, 0)), 0);
    // Index at max_subtemplates, null out.
    EXPECT_EQ(enroll(4, 12, g), -2);
    put(g);
    EXPECT_EQ(ormel_algo_enroll(4, 1, nullptr), -1);
    EXPECT_EQ(ormel_algo_enroll_cancel(), 0);
    EXPECT_EQ(g_curr_enroll_finger->count, 0);
    EXPECT_EQ(enroll(4, 1, finger_image(5, 1)), -2);
    EXPECT_EQ(g_algo_op, ALGO_OP_NONE);
}

TEST_F(EnrollTest, SimilarityCheckRules) {
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(algo_param.similar_reject_limit, 4u);
    jigsaw_t s{};
    auto relate = [&s](int n, int each) {
        std::memset(s.relation, 0, sizeof s.relation);
        s.relation_sum = 0;
        for (int j = 0; j < n; ++j) {
            s.relation[j] = uint8_t(each);
            s.relation_sum += each;
        }
    };
    // Index 0: nothing stored, n = 0 <= 0.
    relate(0, 0);
    EXPECT_EQ(enroll_similar_check(&s, 0, 0, 1), 0);
    // Index 3 (R 1, S 100): one related with sum 100 passes, 101 or two fail.
    struct row_t {
        int n, each, want;
    } rows[] = {{1, 100, 0},
                {1, 101, -1},
                {2, 40, 0 /* run limit 1: second in a row passes */},
                {2, 40, -1},
                {1, 50, 0}};
    for (const row_t& r : rows) {
        relate(r.n, r.each);
        EXPECT_EQ(enroll_similar_check(&s, 1, 100, 1), r.want) << r.n << " x " << r.each;
    }
    EXPECT_EQ(algo_param.similar_reject_count, 2u);
    // After 4 rejections for the finger every sample passes.
    algo_param.similar_reject_count = 4;
    algo_param.similar_reject_run = 0;
    relate(5, 200);
    EXPECT_EQ(enroll_similar_check(&s, 1, 100, 1), 0);
}

// The arming alternates: an unarmed call only arms, a rejection disarms, and
// the repeated index is then stored unchecked.
TEST_F(EnrollTest, SimilarityCheckArmingAlternates) {
    ASSERT_EQ(init_with(128, 80, 0, [](ormel_algo_init_param_t& p) { p.duplicate_check = 0; }), 0);
    const fingers::GreyImage g = finger_image(5, 0);
    similar_check_armed = 0;
    EXPECT_EQ(enroll(4, 0, g), 0);
    EXPECT_EQ(similar_check_armed, 1);
    // The same image again at index 1 relates to index 0 (n = 1 > 1 / 3).
    EXPECT_EQ(enroll(4, 1, g), -6);
    EXPECT_EQ(similar_check_armed, 0);
    EXPECT_EQ(slot(4)->count, 1);
    EXPECT_EQ(enroll(4, 1, g), 0);
    EXPECT_EQ(similar_check_armed, 1);
    EXPECT_EQ(slot(4)->count, 2);
}

TEST_F(EnrollTest, DuplicateListIsCheckedInEvenShares) {
    ASSERT_EQ(init(), 0);
    // Ten entries of fingers without a record: walked, never a hit.
    g_duplicate_info->count = 10;
    g_duplicate_info->next = 0;
    for (int e = 0; e < 10; ++e) {
        g_duplicate_info->entries[e][0] = 8;
        g_duplicate_info->entries[e][1] = uint8_t(e);
    }
    jigsaw_t cand{};
    uint8_t out = 77;
    EXPECT_EQ(check_duplicate_finger(&cand, 0, &out), -2);
    EXPECT_EQ(g_duplicate_info->next, 1u);  // 10 / 10
    EXPECT_EQ(check_duplicate_finger(&cand, 5, &out), -2);
    EXPECT_EQ(g_duplicate_info->next, 2u);  // 1 + 9 / 5
    EXPECT_EQ(check_duplicate_finger(&cand, 9, &out), -2);
    EXPECT_EQ(g_duplicate_info->next, 10u);  // all that remain
    EXPECT_EQ(out, 77);
}

TEST_F(EnrollTest, EnrolledFingerIsRejectedAsDuplicate) {
    ASSERT_EQ(init(), 0);
    enroll_finger(3, 3);
    ASSERT_TRUE(finger_has_magic(slot(3)));
    // The duplicate list covers finger 3 in priority order.
    build_duplicate_list(5);
    EXPECT_EQ(g_duplicate_info->finger_id, 5);
    EXPECT_EQ(g_duplicate_info->count, 10u);
    for (uint32_t e = 0; e < 10; ++e) EXPECT_EQ(g_duplicate_info->entries[e][0], 3);
    // Enrolling the same finger as 5: some index is rejected with -7.
    algotest::lines().clear();
    const std::vector<int> rejected = enroll_finger(5, 3, 20, 12);
    EXPECT_GT(rejected[7], 0);
    EXPECT_TRUE(algotest::logged("-D-: Enroll duplicated finger within finger_id = 3"));
    EXPECT_FALSE(finger_has_magic(slot(5)));
}

}  // namespace
