// Template update and finger removal (see template_update.h), in the order of
// the update's steps: history, relation, weak and strong counts, probation
// review, room, probation replacement, victim above the threshold, forced
// victim after enough identifications, probation of a weakly related index.
#include "algorithm/api/template_update.h"

#include <cstring>

#include "algorithm/api/algo_records.h"
#include "algorithm/api/algo_state.h"
#include "algorithm/api/enroll.h"
#include "algorithm/api/flow_log.h"
#include "algorithm/api/identify.h"
#include "algorithm/api/ormel_algo.h"
#include "algorithm/api/subtpl_transform.h"
#include "algorithm/match/match_template.h"

namespace {

// The owner test comes on top of the array row: an entry in row f that names another finger, or
// holds the 255 left by free_entry, counts as free.
bool in_use(const update_slot_t& e, uint8_t f) {
    return e.finger_id == f && e.subtpl_index < FINGER_MAX_SUBTPL;
}

// 255 lies above both the highest finger id and the highest sub-template index, so in_use rejects
// a freed entry on either field.
void free_entry(update_slot_t& e) {
    e.subtpl = nullptr;
    e.finger_id = 255;
    e.subtpl_index = 255;
}

// The first free entry of finger f takes (f, index); none free: nothing.
void put_on_probation(uint8_t f, uint8_t index) {
    for (update_slot_t& e : update_slots[f])
        if (!in_use(e, f)) {
            e.subtpl = nullptr;
            e.finger_id = f;
            e.subtpl_index = index;
            return;
        }
}

// Redundancy of a stored sub-template once the sample is counted in: its invalid area, its overlap
// with the others, and its overlap with the sample. With 20, 300 and 100 the score is 420; the
// highest score is replaced first.
int32_t subtpl_score(const jigsaw_t& stored, const jigsaw_t& sample, uint8_t j) {
    return int32_t{stored.invalid_area} + stored.relation_sum + sample.relation[j];
}

// Returns 0 when the sample was stored, -1 on a failure, -2 when it was not worth storing or no
// place was open, -3 when updates are disabled and -4 when no valid finger was identified. The
// caller clears S afterwards in each case.
int32_t update_steps(uint8_t* out, jigsaw_t* S) {
    if (algo_param.update_enabled == 0) return -3;
    const uint8_t F = g_template_update_info->finger_id;
    if (F >= FINGER_SLOTS) return -4;
    if (jigsaw_features(S) == nullptr || jigsaw_binary(S) == nullptr) {
        FLOW_FAIL("g_template_update_info->update_verify_template.pp_features == NULL");
        return -1;
    }
    // The match enters the history before anything can refuse the sample, so it counts even when
    // the update ends with -2.
    priority_record_match(F, g_template_update_info->subtpl_index);
    if (build_sample_subtpl_relation(F, S) != 0) return -1;
    finger_t* finger = g_curr_enroll_finger;
    // The update weighs, and may replace, only the sub-templates that
    // identification searches: after an init with a smaller maximum a finger
    // may hold more, and a victim beyond them could never be stored.
    const uint8_t count = finger_searched_count(finger);
    uint32_t weak = 0, strong = 0;
    for (uint8_t j = 0; j < count; ++j) {
        // Only flags 1 and 2 are counted; sub-templates that did not match (0) or were not
        // compared (3) have no say in what follows.
        const uint8_t g = get_match_flag(S->match_flags, j);
        if (g == 1) ++weak;
        if (g == 2) ++strong;
    }
    bool all_in_use = true;
    // all_in_use describes the entries as they were before this review: an entry freed in this
    // loop still counts as used in the test further down. Entries whose index is not below count
    // are neither rechecked nor freed, which also keeps the array access in bounds.
    for (update_slot_t& e : update_slots[F]) {
        if (!in_use(e, F)) {
            all_in_use = false;
            continue;
        }
        if (strong > 0 && e.subtpl_index < count &&
            recheck_probation(&finger->subtpl[e.subtpl_index], S) == 0)
            free_entry(e);
    }
    // A sample related to no searched sub-template is not stored. The output id is still unset at
    // this point and keeps the value the caller gave it.
    if (weak == 0 && strong == 0) return -2;
    *out = F;
    uint8_t stored_index = 255;
    // While the finger is below the maximum, count equals its stored count, so the sample goes
    // right behind the last one: with 7 stored it takes index 7. The last argument 0 lets the
    // store raise the count.
    if (finger_subtpl_count(finger) < algo_param.max_subtemplates && count < FINGER_MAX_SUBTPL) {
        if (store_sample_subtpl(F, count, S, 0) != 0) return -1;
        stored_index = count;
    } else {
        update_slot_t* chosen = nullptr;
        int32_t chosen_score = 0;
        // Sub-templates on probation are replaced before confirmed ones. The first candidate needs
        // a score of at least 0 and later ones a strictly higher score, so on a tie the earlier
        // entry stays chosen.
        for (update_slot_t& e : update_slots[F]) {
            if (!in_use(e, F) || e.subtpl_index >= count) continue;
            const int32_t score = subtpl_score(finger->subtpl[e.subtpl_index], *S, e.subtpl_index);
            if ((chosen == nullptr && score >= 0) || (chosen != nullptr && score > chosen_score)) {
                chosen = &e;
                chosen_score = score;
            }
        }
        if (chosen != nullptr) {
            if (template_replace(F, chosen->subtpl_index, S, S->match_flags) != 0) return -1;
            // With only weak relations the entry stays, because the new sample at the same index
            // is itself unconfirmed; a strong relation ends the probation.
            if (strong > 0) free_entry(*chosen);
            return 0;
        }
        // A replacement may need a probation entry for the new sample, so without one free at the
        // start nothing is replaced.
        if (all_in_use) return -2;
        // The sample's own redundancy sets the bar: a stored sub-template gives way only when its
        // score is higher.
        const int32_t T = int32_t{S->invalid_area} + S->relation_sum;
        int32_t victim = -1, victim_score = 0, forced = -1, forced_score = 0;
        // Runs from the highest index down with strict comparisons, so equal scores go to the
        // higher index. With T = 300 and scores 280, 350, 350 for indices 0 to 2, the victim is 2.
        // forced tracks the maximum without regard to T and stays -1 only when count is 0.
        for (int32_t j = count - 1; j >= 0; --j) {
            const int32_t score = subtpl_score(finger->subtpl[j], *S, static_cast<uint8_t>(j));
            if (score > T && (victim < 0 || score > victim_score)) {
                victim = j;
                victim_score = score;
            }
            if (forced < 0 || score > forced_score) {
                forced = j;
                forced_score = score;
            }
        }
        if (victim >= 0) {
            if (template_replace(F, static_cast<uint8_t>(victim), S, S->match_flags) != 0) return -1;
            stored_index = static_cast<uint8_t>(victim);
        } else {
            // Without a victim above the threshold, the most redundant sub-template is replaced
            // only once enough matches have gathered since the last forced replacement; the
            // counter restarts below.
            if (algo_param.matches_since_update < algo_param.update_min_matches || forced < 0) return -2;
            if (template_replace(F, static_cast<uint8_t>(forced), S, S->match_flags) != 0) return -1;
            if (strong > 0)
                last_update = {nullptr, F, static_cast<uint8_t>(forced)};
            else
                put_on_probation(F, static_cast<uint8_t>(forced));
            algo_param.matches_since_update = 0;
            return 0;
        }
    }
    // Reached after an addition or a replacement above the threshold; both have set stored_index.
    if (strong == 0) put_on_probation(F, stored_index);
    return 0;
}

}  // namespace

int32_t recheck_probation(const jigsaw_t* probation, jigsaw_t* sample) {
    float H[H_MATRIX_FLOATS] = {};
    const int32_t pairs = match_template(sample, probation, H);
    // Too few pairs settle the matter before the costlier decision, which would have little to
    // judge from.
    if (pairs < static_cast<int32_t>(algo_param.min_pairs)) return -2;
    return match_decision_fixed(sample, probation, pairs, sample->invalid_area + sample->overlap_area,
                                nullptr, nullptr, H) == 0
               ? 0
               : -2;
}

// Swaps the sample in while keeping the relation sums of the remaining sub-templates consistent.
// The store is asked first, because the sums are changed before the sample is written and are not
// restored afterwards.
int32_t template_replace(uint8_t finger_id, uint8_t index, jigsaw_t* sample, const uint8_t* match_flags) {
    FLOW_ENTER("template_replace");
    int32_t ret = -1;
    if (sample == nullptr) {
        FLOW_FAIL("p_src_template == NULL");
    } else if (match_flags == nullptr) {
        FLOW_FAIL("p_relate_match_flag == NULL");
    } else if (jigsaw_features(sample) == nullptr) {
        FLOW_FAIL("p_src_template->pp_features == NULL");
    } else if (subtpl_store_accepts(finger_id, index)) {
        // Nothing changes before the store is known to succeed.
        finger_t* finger = g_curr_enroll_finger;
        const jigsaw_t& old = finger->subtpl[index];
        const uint8_t count = finger_subtpl_count(finger);
        // The old sub-template leaves, so its overlap is taken out of each partner's sum: a
        // relation of 40 lowers a sum of 200 to 160.
        for (uint8_t k = 0; k < count; ++k)
            if (old.relation[k] != 0) finger->subtpl[k].relation_sum -= old.relation[k];
        priority_remove_subtpl(finger_id, index);
        // The sample will not coexist with the one it replaces, so that overlap leaves its sum.
        // This has to happen before the relation byte is zeroed, or nothing would be subtracted.
        sample->relation_sum -= sample->relation[index];
        sample->position = index;
        sample->relation[index] = 0;
        // The final 1 keeps the finger's count, since an existing index is overwritten.
        ret = store_sample_subtpl(finger_id, index, sample, 1);
    }
    FLOW_EXIT("template_replace");
    return ret;
}

int32_t template_update(uint8_t* finger_id) {
    FLOW_ENTER("template_update");
    int32_t ret = -1;
    if (g_template_update_info != nullptr) {
        jigsaw_t* S = &g_template_update_info->update_verify_template;
        ret = update_steps(finger_id, S);
        // Clearing after update_steps, whatever it returned, sets both references to 0, so the
        // sample cannot be used twice.
        std::memset(S, 0, sizeof(jigsaw_t));
    }
    FLOW_EXIT("template_update");
    return ret;
}

int32_t ormel_algo_update_template(uint8_t* finger_id) {
    FLOW_ENTER("ormel_algo_update_template");
    int32_t ret = -1;
    if (finger_id == nullptr || !g_algo_ready) {
        FLOW_FAIL("finger_id == NULL");
    } else {
        *finger_id = 255;
        // The finger under enrolment is the identified finger from here on.
        enroll_forget_begun();
        // The operation mark covers just the call and is reset whatever the result, so a failed
        // update does not leave it set.
        g_algo_op = ALGO_OP_UPDATE;
        ret = template_update(finger_id);
        g_algo_op = ALGO_OP_NONE;
    }
    ALGO_LOG_D("Update finish. finger_id is = %d, ret = %d", finger_id != nullptr ? *finger_id : 255, ret);
    FLOW_EXIT("ormel_algo_update_template");
    return ret;
}

int32_t remove_finger(uint8_t finger_id) {
    if (finger_id >= FINGER_SLOTS || !g_algo_ready) {
        FLOW_FAIL("g_enroll_fingers[fid] == NULL");
        return -1;
    }
    priority_remove_finger(finger_id);
    // A removed finger must not stay identifiable through the first try, nor
    // keep probation entries that a new finger under this id would inherit.
    if (last_update.finger_id == finger_id) last_update = {nullptr, 255, 255};
    for (update_slot_t& e : update_slots[finger_id]) free_entry(e);
    return 0;
}

int32_t ormel_algo_remove_template(uint8_t finger_id) {
    FLOW_ENTER("ormel_algo_remove_template");
    const int32_t ret = remove_finger(finger_id);
    FLOW_EXIT("ormel_algo_remove_template");
    return ret;
}
