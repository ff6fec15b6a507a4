// Identification and match priority: no finger enrolled, the priority
// example and its ties, stale history entries at or above a finger's count,
// history positions that would go below 0, genuine hits and impostors on
// synthetic fingers (printed, not claimed), the flag at the strong-pair
// limit, the first try of the last update's sub-template and its guards, and
// the debug row after each outcome.
#include <cstring>

#include "algorithm/api/identify.h"
#include "algorithm/api/template_update.h"
#include "tests/algorithm/api/flow_test_support.h"

namespace {

using flowtest::FlowTest;

class IdentifyTest : public FlowTest {
  protected:
    void mark_enrolled(uint8_t f, uint8_t count) {
        finger_t* s = slot(f);
        std::memset(s, 0, FINGER_SIZE);
        s->count = count;
        std::memcpy(s->magic, "OGLA", 4);
    }
};

TEST_F(IdentifyTest, NoFingerGivesMinusTwoAndTheRowSaysSo) {
    ASSERT_EQ(init(), 0);
    ormel_algo_set_debug_names("probe.bmp", "tpl");
    // Before any identification: a zeroed record.
    std::vector<std::string> r = row();
    ASSERT_EQ(r.size(), 25u);
    EXPECT_EQ(ormel_algo_get_csv_column_count(), 25);
    EXPECT_EQ(r[1], "NONE");
    EXPECT_EQ(r[2], "NONE");
    EXPECT_EQ(r[3], "tpl");
    EXPECT_EQ(r[4], "TRUE");
    uint8_t fid = 0, flag = 9;
    EXPECT_EQ(identify(finger_image(3, 1), &fid, &flag), -2);
    EXPECT_EQ(fid, 255);
    EXPECT_EQ(flag, 0);
    r = row();
    EXPECT_EQ(r[0], "probe.bmp");
    EXPECT_EQ(r[1], "NONE");
    EXPECT_EQ(r[4], "FALSE");
    EXPECT_EQ(r[5], "real");
    EXPECT_EQ(r[8], "0");
    EXPECT_EQ(r[12], "0.0000");
    EXPECT_EQ(g_verify_info->match_fid, 255);
    EXPECT_EQ(g_algo_op, ALGO_OP_NONE);
}

TEST_F(IdentifyTest, PriorityOrderAndTies) {
    ASSERT_EQ(init(), 0);
    mark_enrolled(2, 4);
    mark_enrolled(7, 4);
    match_priority_t& mp = *g_match_priority;
    const uint8_t head[] = {7, 7, 7, 2, 2};
    std::memcpy(mp.finger_hist, head, sizeof head);  // then 45 zero entries
    // Finger 7: index 2 three times, 1 once, a stale 9 (count is 4) five
    // times; the rest of the row stays 0 entries.
    std::memset(mp.subtpl_hist[7], 255, 20);
    const uint8_t sub7[] = {2, 2, 2, 1, 9, 9, 9, 9, 9};
    std::memcpy(mp.subtpl_hist[7], sub7, sizeof sub7);
    uint8_t order[10];
    uint8_t sub[10][16];
    ASSERT_EQ(calc_match_priority(order, sub), 0);
    const uint8_t want[] = {7, 2, 0, 1, 3, 4, 5, 6, 8, 9};
    EXPECT_EQ(std::memcmp(order, want, 10), 0);
    for (int i = 5; i < 50; ++i) ASSERT_EQ(mp.finger_hist[i], 255) << i;  // finger 0 purged
    const uint8_t want7[] = {2, 1, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(std::memcmp(sub[7], want7, 12), 0);
    EXPECT_EQ(sub[7][12], 255);
    // Finger 2: twenty 0 entries, index 0 first, then in order.
    for (int s = 0; s < 12; ++s) EXPECT_EQ(sub[2][s], s);
    EXPECT_EQ(calc_match_priority(nullptr, sub), -1);
    EXPECT_EQ(calc_match_priority(order, nullptr), -1);
}

TEST_F(IdentifyTest, RemovedEntriesKeepPositionsInRange) {
    ASSERT_EQ(init(), 0);
    match_priority_t& mp = *g_match_priority;
    // A wrapped history: 10 entries of finger 4, write position 3.
    std::memset(mp.finger_hist, 1, 50);
    std::memset(mp.finger_hist + 20, 4, 10);
    mp.hist_pos = 3;
    std::memset(mp.subtpl_hist[4], 6, 20);
    mp.subtpl_hist_pos[4] = 3;
    priority_remove_finger(4);
    EXPECT_EQ(mp.hist_pos, 40);  // 3 - 10 < 0: the first empty entry
    for (int i = 0; i < 40; ++i) ASSERT_EQ(mp.finger_hist[i], 1);
    for (int i = 40; i < 50; ++i) ASSERT_EQ(mp.finger_hist[i], 255);
    EXPECT_EQ(mp.subtpl_hist_pos[4], 0);
    // Sub-template removal: p - k when not negative, else the first empty.
    const uint8_t row5[20] = {1, 3, 1, 1, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
    std::memcpy(mp.subtpl_hist[5], row5, 20);
    mp.subtpl_hist_pos[5] = 5;
    priority_remove_subtpl(5, 1);
    EXPECT_EQ(mp.subtpl_hist_pos[5], 2);
    EXPECT_EQ(mp.subtpl_hist[5][0], 3);
    EXPECT_EQ(mp.subtpl_hist[5][1], 2);
    EXPECT_EQ(mp.subtpl_hist[5][17], 255);
    priority_remove_subtpl(5, 3);  // 2 - 16 < 0: first empty is 1
    EXPECT_EQ(mp.subtpl_hist_pos[5], 1);
    // Recording afterwards stays inside the block and wraps at 50 and 20.
    mp.hist_pos = 49;
    priority_record_match(5, 7);
    EXPECT_EQ(mp.finger_hist[49], 5);
    EXPECT_EQ(mp.hist_pos, 0);
    EXPECT_EQ(mp.subtpl_hist[5][1], 7);
}

TEST_F(IdentifyTest, GenuineHitsImpostorsRejected) {
    for (auto [rows, cols] : {std::pair<uint32_t, uint32_t>{128, 80}, {80, 64}}) {
        ASSERT_EQ(init(rows, cols), 0);
        enroll_finger(3, 3);
        enroll_finger(6, 12);
        ASSERT_TRUE(finger_has_magic(slot(3)));
        ASSERT_TRUE(finger_has_magic(slot(6)));
        int hits = 0, wrong = 0, impostors = 0;
        for (int imp = 50; imp < 56; ++imp) {
            uint8_t fid = 0, flag = 0;
            const int32_t r = identify(finger_image(3, imp), &fid, &flag);
            if (r == 0 && fid == 3) ++hits;
            if (r == 0 && fid != 3) ++wrong;
            if (r == 0) {
                EXPECT_EQ(flag, 1);
                EXPECT_EQ(g_template_update_info->finger_id, 3);
                EXPECT_EQ(std::memcmp(g_curr_enroll_finger, slot(fid), FINGER_SIZE), 0);
                const std::vector<std::string> rw = row();
                EXPECT_EQ(rw[4], "TRUE");
                char name[32];
                std::snprintf(name, sizeof name, "e%d_%d.bmp", fid, g_verify_info->match_sub);
                EXPECT_EQ(rw[1], name);
            }
        }
        for (int other : {20, 21, 22, 23, 24, 25}) {
            uint8_t fid = 0, flag = 0;
            if (identify(finger_image(other, 0), &fid, &flag) == 0) ++impostors;
        }
        std::printf("%ux%u: genuine hits %d of 6 (wrong finger %d), impostors accepted %d of 6\n", rows, cols,
                    hits, wrong, impostors);
        EXPECT_GT(hits, 0);
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(IdentifyTest, FlagAtTheStrongPairLimitAndFirstTry) {
    ASSERT_EQ(init(), 0);
    enroll_finger(3, 3);
    const fingers::GreyImage probe = finger_image(3, 51);
    uint8_t fid = 0, flag = 0;
    ASSERT_EQ(identify(probe, &fid, &flag), 0);
    const uint8_t s0 = g_verify_info->match_sub, pairs = g_verify_info->match_num;
    ASSERT_GE(pairs, algo_param.min_pairs);
    // pairs < strong_pairs gives flag 1, pairs == strong_pairs flag 2.
    for (auto [strong, want] : {std::pair<int, int>{pairs + 1, 1}, {pairs, 2}}) {
        algo_param.strong_pairs = uint16_t(strong);
        ASSERT_EQ(identify(probe, &fid, &flag), 0);
        EXPECT_EQ(get_match_flag(g_template_update_info->update_verify_template.match_flags, s0), want)
            << strong;
    }
    // First try: a sub-template the search would reach later is taken at once
    // when the last update added it.
    int first_try = -1;
    for (int J = 9; J >= 0 && first_try < 0; --J) {
        if (J == s0) continue;
        last_update = {nullptr, 3, uint8_t(J)};
        algotest::lines().clear();
        ASSERT_GE(identify(probe, &fid, &flag), -2);
        if (g_verify_info->result == 0 && g_verify_info->match_sub == J) first_try = J;
    }
    ASSERT_GE(first_try, 0) << "no other sub-template matches the probe";
    EXPECT_EQ(algotest::count_logged("match_template: src num"), 1) << "one comparison only";
    // Guards: an index at or above the count, a finger on probation with the
    // hit limit 0, or a removed finger are not tried first.
    last_update = {nullptr, 3, 12};
    ASSERT_EQ(identify(probe, &fid, &flag), 0);
    EXPECT_EQ(g_verify_info->match_sub, s0);
    last_update = {nullptr, 3, uint8_t(first_try)};
    update_slots[3][0] = {nullptr, 3, uint8_t(first_try), 0};
    ASSERT_EQ(identify(probe, &fid, &flag), 0);
    EXPECT_NE(g_verify_info->match_sub, first_try);
    EXPECT_EQ(ormel_algo_remove_template(3), 0);
    EXPECT_EQ(last_update.finger_id, 255);
    EXPECT_EQ(update_slots[3][0].finger_id, 255);
    std::memset(slot(3), 0, FINGER_SIZE);  // the host clears the slot
    EXPECT_EQ(identify(probe, &fid, &flag), -2);
    EXPECT_EQ(ormel_algo_remove_template(10), -1);
}

}  // namespace
