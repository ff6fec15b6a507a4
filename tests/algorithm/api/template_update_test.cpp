// Template update on synthetic fingers: room left (the sample joins at the
// count, on probation when weakly related), a full finger's victims (above
// the threshold, forced after enough identifications, probation entries
// first, ties to the highest index), refusals that leave the record alone,
// and the verified sample cleared on every path (-1 for a second update, -3
// disabled, -4 after a failed identification).
//
// The scores of a full finger are set on the identified copy: the sample's
// relations are worked out beforehand on a copy of the verified sample (the
// relation step is deterministic), and each stored relation_sum is chosen so
// that score_j = T + delta_j.
#include <cstring>

#include "algorithm/api/enroll.h"
#include "algorithm/api/template_update.h"
#include "tests/algorithm/api/flow_test_support.h"

namespace {

using flowtest::FlowTest;

class TemplateUpdateTest : public FlowTest {
  protected:
    const fingers::GreyImage& probe() {
        if (probe_.pixels.empty()) probe_ = finger_image(3, 51);
        return probe_;
    }
    void identify_probe() {
        uint8_t fid = 0, flag = 0;
        ASSERT_EQ(identify(probe(), &fid, &flag), 0);
        ASSERT_EQ(fid, 3);
    }
    // After an identification: score_j = T + delta[j] for the full finger.
    void set_scores(const std::vector<int>& delta) {
        jigsaw_t copy = g_template_update_info->update_verify_template;
        ASSERT_EQ(build_sample_subtpl_relation(3, &copy), 0);
        const int32_t T = copy.invalid_area + copy.relation_sum;
        for (size_t j = 0; j < delta.size(); ++j) {
            jigsaw_t& s = g_curr_enroll_finger->subtpl[j];
            s.relation_sum = T + delta[j] - s.invalid_area - copy.relation[j];
        }
        strong_ = 0;
        for (uint8_t j = 0; j < g_curr_enroll_finger->count; ++j)
            strong_ += get_match_flag(copy.match_flags, j) == 2;
    }
    int32_t update(uint8_t* fid = nullptr) {
        uint8_t f = 77;
        const int32_t r = ormel_algo_update_template(&f);
        if (fid != nullptr) *fid = f;
        return r;
    }
    bool sample_cleared() const {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&g_template_update_info->update_verify_template);
        for (size_t i = 0; i < sizeof(jigsaw_t); ++i)
            if (p[i] != 0) return false;
        return true;
    }
    int strong_ = 0;

  private:
    fingers::GreyImage probe_;
};

TEST_F(TemplateUpdateTest, RoomLeftAddsAtTheCountWeakOnProbation) {
    ASSERT_EQ(init(), 0);  // 12 sub-templates, 10 samples
    enroll_finger(3, 3);
    ASSERT_EQ(slot(3)->count, 10);
    identify_probe();
    algo_param.relation_strong = 2.0f;  // no relation is strong
    uint8_t fid = 0;
    ASSERT_EQ(update(&fid), 0);
    EXPECT_EQ(fid, 3);
    EXPECT_EQ(g_template_output_data->subtpl_index, 10);
    EXPECT_EQ(g_curr_enroll_finger->count, 11);
    EXPECT_EQ(update_slots[3][0].finger_id, 3);
    EXPECT_EQ(update_slots[3][0].subtpl_index, 10);
    EXPECT_EQ(update_slots[3][0].subtpl, nullptr);  // (finger, index), no address
    EXPECT_TRUE(sample_cleared());
    EXPECT_EQ(g_algo_op, ALGO_OP_NONE);
    host_copy();
    // A second update without a new identification.
    EXPECT_EQ(update(), -1);
    // The new sub-template is on probation: with the hit limit 0 the search
    // leaves it out, and identification still finds the finger.
    identify_probe();
    EXPECT_NE(g_verify_info->match_sub, 10);
}

TEST_F(TemplateUpdateTest, FullFingerVictims) {
    ASSERT_EQ(init_with(128, 80, 0, [](ormel_algo_init_param_t& p) { p.max_subtemplates = 10; }), 0);
    enroll_finger(3, 3);
    ASSERT_EQ(slot(3)->count, 10);

    // Nothing above T and fewer than 5 identifications: -2, record unchanged.
    identify_probe();
    set_scores(std::vector<int>(10, -5));
    algo_param.matches_since_update = 4;
    std::vector<uint8_t> before(FINGER_SIZE);
    std::memcpy(before.data(), g_curr_enroll_finger, FINGER_SIZE);
    EXPECT_EQ(update(), -2);
    EXPECT_EQ(std::memcmp(before.data(), g_curr_enroll_finger, FINGER_SIZE), 0);
    EXPECT_TRUE(sample_cleared());

    // After 5: the highest score is replaced anyway, ties to the highest index.
    identify_probe();
    std::vector<int> d(10, -5);
    d[3] = d[7] = -1;
    set_scores(d);
    algo_param.matches_since_update = 5;
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(g_template_output_data->subtpl_index, 7);
    EXPECT_EQ(algo_param.matches_since_update, 0u);
    EXPECT_EQ(g_curr_enroll_finger->count, 10);
    if (strong_ > 0) {
        EXPECT_EQ(last_update.finger_id, 3);
        EXPECT_EQ(last_update.subtpl_index, 7);
    } else {
        EXPECT_EQ(update_slots[3][0].subtpl_index, 7);
    }
    host_copy();
    remove_finger(3);  // clears last_update and probation; the slot stays
    ASSERT_TRUE(finger_has_magic(slot(3)));

    // Above T: the highest score, ties to the highest index; the count of
    // identifications is not reset.
    identify_probe();
    d.assign(10, -5);
    d[2] = d[5] = 10;
    set_scores(d);
    algo_param.matches_since_update = 2;
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(g_template_output_data->subtpl_index, 5);
    EXPECT_EQ(algo_param.matches_since_update, 2u);
    host_copy();

    // Probation entries first: the higher score of the two entries.
    identify_probe();
    algo_param.relation_strong = 2.0f;
    d.assign(10, 20);
    d[4] = 1;
    d[8] = 3;
    // Entries first: the relation step leaves sub-templates on probation out.
    update_slots[3][0] = {nullptr, 3, 4, 0};
    update_slots[3][1] = {nullptr, 3, 8, 0};
    set_scores(d);
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(g_template_output_data->subtpl_index, 8);
    EXPECT_EQ(update_slots[3][1].subtpl_index, 8);  // weak: stays on probation
}

TEST_F(TemplateUpdateTest, DisabledFailedAndNullAreRefused) {
    ASSERT_EQ(init(), 0);
    enroll_finger(3, 3);
    identify_probe();
    algo_param.update_enabled = 0;
    EXPECT_EQ(update(), -3);
    EXPECT_TRUE(sample_cleared());
    algo_param.update_enabled = 1;
    EXPECT_EQ(update(), -1);
    uint8_t fid = 0, flag = 0;
    identify(finger_image(24, 0), &fid, &flag);
    ASSERT_EQ(fid, 255);
    EXPECT_EQ(update(), -4);
    EXPECT_EQ(ormel_algo_update_template(nullptr), -1);
    EXPECT_EQ(g_algo_op, ALGO_OP_NONE);
    // An update replaces the finger under enrolment: index 1 is refused.
    EXPECT_EQ(enroll(4, 0, finger_image(8, 0)), 0);
    identify_probe();
    update();
    EXPECT_EQ(enroll(4, 1, finger_image(8, 1)), -2);
}

}  // namespace
