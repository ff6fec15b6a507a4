// What a refused step of enrolment or template update may change: nothing of
// the finger under update (g_curr_enroll_finger), the probation entries,
// last_update or the host's stores, and of the match priority only the
// history entry the update records first. Shown by allocation walks (each
// allocation of an enrolment and of every update rule refused in turn) and
// by the update after a re-init with fewer sub-templates than the stored
// fingers hold, whose victim must be one that identification uses.
#include <cstring>
#include <vector>

#include "algorithm/api/algo_records.h"
#include "algorithm/api/enroll.h"
#include "algorithm/api/identify.h"
#include "algorithm/api/template_update.h"
#include "tests/algorithm/api/flow_test_support.h"

namespace {

using algotest::alloc_failer;
using flowtest::FlowTest;

// Everything an update or an enrolment step must leave alone on a refusal.
struct UpdateState {
    std::vector<uint8_t> finger, stores, probation, priority;
    last_update_t last{};
    uint32_t matches = 0;
};

class UpdateWalkTest : public FlowTest {
  protected:
    static constexpr size_t kStores = kFingerStore + kTemplateStore;

    UpdateState capture() {
        UpdateState s;
        const auto* f = reinterpret_cast<const uint8_t*>(g_curr_enroll_finger);
        s.finger.assign(f, f + FINGER_SIZE);
        s.stores.assign(finger_bytes(), finger_bytes() + kFingerStore);
        s.stores.insert(s.stores.end(), template_bytes(), template_bytes() + kTemplateStore);
        const auto* p = reinterpret_cast<const uint8_t*>(update_slots);
        s.probation.assign(p, p + sizeof update_slots);
        const auto* m = reinterpret_cast<const uint8_t*>(g_match_priority);
        s.priority.assign(m, m + sizeof(match_priority_t));
        s.last = last_update;
        s.matches = algo_param.matches_since_update;
        return s;
    }
    // The update state of s (the finger under update comes from the next
    // identification).
    void put_back(const UpdateState& s) {
        std::memcpy(update_slots, s.probation.data(), sizeof update_slots);
        std::memcpy(g_match_priority, s.priority.data(), sizeof(match_priority_t));
        last_update = s.last;
        algo_param.matches_since_update = s.matches;
    }
    // The state after a refusal must equal `before`, except that an update
    // refused after its first step has recorded (f, index) in the history.
    void expect_unchanged(const UpdateState& before, bool history, uint8_t f, uint8_t index,
                          const char* where) {
        SCOPED_TRACE(where);
        UpdateState want = before;
        if (history) {
            match_priority_t mp;
            std::memcpy(&mp, want.priority.data(), sizeof mp);
            match_priority_t* live = g_match_priority;
            g_match_priority = &mp;
            priority_record_match(f, index);
            g_match_priority = live;
            std::memcpy(want.priority.data(), &mp, sizeof mp);
        }
        const UpdateState now = capture();
        EXPECT_TRUE(now.finger == want.finger) << "the finger under update changed";
        EXPECT_TRUE(now.stores == want.stores) << "the host's stores changed";
        EXPECT_TRUE(now.probation == want.probation) << "probation entries changed";
        EXPECT_TRUE(now.priority == want.priority) << "the match priority changed";
        EXPECT_EQ(std::memcmp(&now.last, &want.last, sizeof now.last), 0) << "last_update changed";
        EXPECT_EQ(now.matches, want.matches);
    }

    // Identifies an impression of `image_finger`; true when finger f was found.
    bool identified(uint8_t f, int image_finger, int impression) {
        uint8_t fid = 255, flag = 0;
        return identify(finger_image(image_finger, impression), &fid, &flag) == 0 && fid == f;
    }
    static int32_t update() {
        uint8_t f = 77;
        return ormel_algo_update_template(&f);
    }
    // After an identification: score_j = T + delta[j] (as the update's own
    // relation step will compute them).
    int set_scores(const std::vector<int>& delta) {
        jigsaw_t copy = g_template_update_info->update_verify_template;
        EXPECT_EQ(build_sample_subtpl_relation(g_template_update_info->finger_id, &copy), 0);
        const int32_t T = copy.invalid_area + copy.relation_sum;
        for (size_t j = 0; j < delta.size(); ++j) {
            jigsaw_t& s = g_curr_enroll_finger->subtpl[j];
            s.relation_sum = T + delta[j] - s.invalid_area - copy.relation[j];
        }
        int strong = 0;
        for (uint8_t j = 0; j < g_curr_enroll_finger->count; ++j)
            strong += get_match_flag(copy.match_flags, j) == 2;
        return strong;
    }

    // Runs op() with request n = 1, 2, ... of the algorithm hooks refused
    // until a run refuses none. setup() runs unarmed before each run; a run
    // for which refused(result) holds must leave the state as captured after
    // setup (history: see expect_unchanged). Returns the refused runs.
    template <typename Setup, typename Op, typename Refused>
    int walk(Setup setup, Op op, Refused refused, bool history, int* allocations = nullptr,
             int32_t* last = nullptr) {
        int refusedRuns = 0;
        for (int n = 1; n < 5000; ++n) {
            setup();
            const UpdateState before = capture();
            const uint8_t f = g_template_update_info->finger_id;
            const uint8_t index = g_template_update_info->subtpl_index;
            alloc_failer::install(n);
            const int32_t r = op();
            const bool fired = alloc_failer::fired;
            alloc_failer::remove();
            if (!fired) {
                if (allocations != nullptr) *allocations = n - 1;
                if (last != nullptr) *last = r;
                return refusedRuns;
            }
            if (refused(r)) {
                ++refusedRuns;
                expect_unchanged(before, history, f, index,
                                 (std::string("request ") + std::to_string(n) + " refused").c_str());
            }
        }
        ADD_FAILURE() << "never completed";
        return refusedRuns;
    }
};

// The fault: with fingers of 10 stored under 12 and the library started
// again with 8, the victim loop ran over all 10 while identification searches
// 8; storing victim 8 or 9 was refused (-1) after the relation sums and the
// history of the finger had changed, and every later update did the same.
TEST_F(UpdateWalkTest, UpdatesAfterAReInitWithFewerSubTemplatesReplaceOnesIdentificationUses) {
    ASSERT_EQ(init(), 0);
    enroll_finger(0, 3);
    ASSERT_EQ(slot(0)->count, 10);
    ASSERT_EQ(init_with(128, 80, 0, [](ormel_algo_init_param_t& p) { p.max_subtemplates = 8; }), 0);
    int updated = 0, tried = 0;
    for (int imp = 50; imp < 62; ++imp) {
        SCOPED_TRACE(imp);
        if (!identified(0, 3, imp)) continue;
        ++tried;
        algo_param.matches_since_update = 5;  // the forced victim is allowed too
        const UpdateState before = capture();
        const uint8_t index = g_template_update_info->subtpl_index;
        const int32_t r = update();
        EXPECT_NE(r, -1) << "a stored victim was refused";
        if (r == 0) {
            ++updated;
            EXPECT_LT(g_template_output_data->subtpl_index, 8);
            host_copy();
        } else {
            // A refusal changes nothing but the history entry of step 2.
            expect_unchanged(before, true, 0, index, "refused update");
        }
        EXPECT_EQ(slot(0)->count, 10) << "the stored count stays";
    }
    EXPECT_GE(tried, 4);
    EXPECT_GE(updated, 2);
}

// Enrolment: each refused request of a later sample leaves the finger under
// enrolment as it was (and the stores, which only the host writes).
TEST_F(UpdateWalkTest, EnrolmentStepsLoseNothingOnARefusal) {
    ASSERT_EQ(init(), 0);
    int imp = 0;
    for (uint8_t i = 0; i < 3 && imp < 20; ++imp)
        if (enroll(2, i, finger_image(5, imp)) == 0) ++i;
    ASSERT_EQ(g_curr_enroll_finger->count, 3);
    const std::vector<uint8_t> start(reinterpret_cast<uint8_t*>(g_curr_enroll_finger),
                                     reinterpret_cast<uint8_t*>(g_curr_enroll_finger) + FINGER_SIZE);
    int allocations = 0;
    const int refused = walk([&] { std::memcpy(g_curr_enroll_finger, start.data(), FINGER_SIZE); },
                             [&] {
                                 put(finger_image(5, imp));
                                 uint8_t out = 9;
                                 return ormel_algo_enroll(2, 3, &out);
                             },
                             [](int32_t r) { return r != 0; }, false, &allocations);
    EXPECT_GT(refused, 0);
    EXPECT_GT(allocations, refused);
}

class UpdateRuleWalk : public UpdateWalkTest {
  protected:
    void SetUp() override {
        UpdateWalkTest::SetUp();
        ASSERT_EQ(init_with(128, 80, 0, [](ormel_algo_init_param_t& p) { p.max_subtemplates = 10; }), 0);
        enroll_finger(3, 3);
        ASSERT_EQ(slot(3)->count, 10);
    }
    // Identifies the probe and shapes the update's choice; the walk then
    // refuses each request of the update in turn.
    template <typename Shape>
    int walk_update(const UpdateState& start, Shape shape, int* allocations, int32_t* last) {
        return walk(
            [&] {
                put_back(start);
                ASSERT_TRUE(identified(3, 3, 51));
                shape();
            },
            [] { return update(); }, [](int32_t r) { return r != 0; }, true, allocations, last);
    }
};

TEST_F(UpdateRuleWalk, EveryRuleLosesNothingOnARefusal) {
    struct Rule {
        const char* name;
        int expectIndex;
        std::vector<int> delta;  // score_j - T; empty: leave the scores
        uint32_t matches;
        bool probation, room;
    } rules[] = {
        {"room left", 10, {}, 0, false, true},
        {"probation entry", 8, std::vector<int>(10, 20), 0, true, false},
        {"victim above the threshold", 5, {-5, -5, 10, -5, -5, 10, -5, -5, -5, -5}, 2, false, false},
        {"forced victim", 7, {-5, -5, -5, -1, -5, -5, -5, -1, -5, -5}, 5, false, false},
    };
    const float strong = algo_param.relation_strong;
    for (const Rule& rule : rules) {
        SCOPED_TRACE(rule.name);
        // The stored finger of 10 is full at 10 and has room at 12.
        ASSERT_EQ(init_with(128, 80, 0,
                            [&](ormel_algo_init_param_t& p) { p.max_subtemplates = rule.room ? 12 : 10; }),
                  0);
        const UpdateState start = capture();
        int allocations = 0;
        int32_t last = 1;
        const int refused = walk_update(
            start,
            [&] {
                if (!rule.delta.empty()) {
                    std::vector<int> d = rule.delta;
                    if (rule.probation) {
                        algo_param.relation_strong = 2.0f;  // nothing strong: entries stay
                        d[4] = 1;
                        d[8] = 3;
                        update_slots[3][0] = {nullptr, 3, 4, 0};
                        update_slots[3][1] = {nullptr, 3, 8, 0};
                    }
                    set_scores(d);
                }
                algo_param.matches_since_update = rule.matches;
            },
            &allocations, &last);
        // The run without refusals took the rule's path.
        EXPECT_EQ(last, 0);
        EXPECT_EQ(g_template_output_data->subtpl_index, rule.expectIndex);
        // The relation step's table is reported; a refused request inside a
        // match only lowers that match's pairs.
        EXPECT_GE(refused, 1);
        EXPECT_GT(allocations, refused);
        put_back(start);
        algo_param.relation_strong = strong;
    }
}

// Removing a finger takes no memory, so it cannot stop half way.
TEST_F(UpdateRuleWalk, RemovingAFingerAllocatesNothing) {
    alloc_failer::install(1);
    EXPECT_EQ(ormel_algo_remove_template(3), 0);
    EXPECT_FALSE(alloc_failer::fired);
    alloc_failer::remove();
}

}  // namespace
