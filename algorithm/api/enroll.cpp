// Enrolment (see enroll.h): template building, the order checks, the
// relation to the stored sub-templates, the alternating similarity check, the
// duplicate walk (an even share of the list per sample) and the storing.
#include "algorithm/api/enroll.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "algorithm/api/algo_records.h"
#include "algorithm/api/algo_state.h"
#include "algorithm/api/flow_log.h"
#include "algorithm/api/identify.h"
#include "algorithm/api/ormel_algo.h"
#include "algorithm/api/subtpl_transform.h"
#include "algorithm/api/template_build.h"
#include "algorithm/core/memory.h"
#include "algorithm/match/match_template.h"

namespace {

// The finger begun by the last accepted index 0; 255 none.
uint8_t begun_finger = 255;

// The placement of the sample relative to sub-template j's reference: slot
// ref_index of j composed with the sample's slot j, angle 0.
void place_relative(jigsaw_t* sample, const jigsaw_t& stored, uint8_t j) {
    // Elements 2 and 5 are the shift and element 9 is the angle in radians. The stored shift is
    // turned by the sample's angle, then the sample's shift is added. A stored shift of (10, 0), a
    // quarter turn and a sample shift of (3, 4) give (3, 14).
    float a[H_MATRIX_FLOATS], b[H_MATRIX_FLOATS];
    // A reference outside the table falls back to slot j, so the lookup stays within the
    // transforms.
    const uint8_t ref = stored.ref_index < FINGER_MAX_SUBTPL ? stored.ref_index : j;
    unpack_transform(stored.transforms[ref], a);
    unpack_transform(sample->transforms[j], b);
    const float dx1 = a[2], dy1 = a[5], dx2 = b[2], dy2 = b[5], a2 = b[9];
    const float c = std::cos(a2), s = std::sin(a2);
    float out[H_MATRIX_FLOATS] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    out[2] = dx1 * c - dy1 * s + dx2;
    out[5] = dy1 * c + dx1 * s + dy2;
    // Replaces the direct transform that was read from this slot above, so the call must not be
    // repeated for the same j.
    pack_transform(out, sample->transforms[j]);
}

}  // namespace

// Afterwards only index 0 is accepted, because 255 matches no valid finger id.
void enroll_forget_begun() { begun_finger = 255; }

// Compares the sample with the sub-templates of g_curr_enroll_finger and records the outcome in
// the sample: flags, transforms, relation bytes and the best reference. Finding no relation is
// still a success; ref_index and cluster then keep what the caller put there.
int32_t build_sample_subtpl_relation(uint8_t finger_id, jigsaw_t* sample) {
    FLOW_ENTER("build_sample_subtpl_relation");
    if (sample == nullptr || jigsaw_features(sample) == nullptr || g_curr_enroll_finger == nullptr) {
        FLOW_FAIL("cur_sampletpl->pp_features == NULL");
        FLOW_EXIT("build_sample_subtpl_relation");
        return -1;
    }
    // One zeroed scratch block gives each comparison its own matrix. There is no return between
    // here and algo_free, and one added later would have to release the block.
    float* sample_to_temp_matrix = static_cast<float*>(
        algo_calloc(1, FINGER_MAX_SUBTPL * (H_MATRIX_FLOATS * sizeof(float) + sizeof(uint32_t))));
    if (sample_to_temp_matrix == nullptr) {
        FLOW_FAIL("sample_to_temp_matrix == NULL");
        FLOW_EXIT("build_sample_subtpl_relation");
        return -1;
    }
    const finger_t* finger = g_curr_enroll_finger;
    const uint8_t count = finger_subtpl_count(finger);
    // The sample's place is the next free index, since count sub-templates are already stored.
    sample->position = count;
    // The sample relates to the sub-templates identification searches; one
    // stored beyond them (under a larger maximum) takes no relation.
    const uint8_t searched = finger_searched_count(finger);
    for (uint8_t j = searched; j < count; ++j) sample->relation[j] = 0;
    int32_t sum = 0;
    bool have_best = false;
    float best = 0.0f;
    for (uint8_t j = 0; j < searched; ++j) {
        const uint8_t g = get_match_flag(sample->match_flags, j);
        // Identification has already chosen its candidates through the flags, so the others are
        // skipped. Enrolment compares them regardless of the flag.
        if (g_algo_op == ALGO_OP_IDENTIFY && g == 0) continue;
        if (probation_holds(finger_id, j, 0)) continue;
        float* H = sample_to_temp_matrix + j * H_MATRIX_FLOATS;
        const jigsaw_t& stored = finger->subtpl[j];
        const int32_t pairs = match_template(sample, &stored, H);
        float s = 0.0f, p = 0.0f;
        const bool accepted =
            match_decision_fixed(sample, &stored, pairs, sample->invalid_area + sample->overlap_area, &s, &p,
                                 H) == 0;
        pack_transform(H, sample->transforms[j]);
        // A refused decision counts as zero pairs: with a minimum of 5, a match of 12 pairs that
        // the decision turns down ends as 0 and has its flag cleared.
        const int32_t m = accepted ? pairs : 0;
        if (m < static_cast<int32_t>(algo_param.min_pairs)) {
            set_match_flag(sample->match_flags, j, 0);
            continue;
        }
        // With the default limits 0.92 and 0.2, p = 0.95 sets flag 2 and p = 0.5 sets flag 1.
        // Below 0.2 the sub-template is dropped unless it already carried a flag, which it then
        // keeps.
        if (p >= algo_param.relation_strong)
            set_match_flag(sample->match_flags, j, 2);
        else if (p >= algo_param.logistic_threshold)
            set_match_flag(sample->match_flags, j, 1);
        else if (g == 0)
            continue;
        const int32_t r = area_to_byte(sample->overlap_area);
        sample->relation[j] = static_cast<uint8_t>(r);
        sum += r;
        // Pairs are weighted by s, so 8 pairs at 0.9 (7.2) beat 12 pairs at 0.5 (6.0). On a tie
        // the earlier sub-template stays the reference.
        const float score = static_cast<float>(m) * s;
        if (!have_best || score > best) {
            have_best = true;
            best = score;
            sample->ref_index = j;
            sample->cluster = stored.cluster;
            place_relative(sample, stored, j);
        }
    }
    sample->relation_sum = sum;
    algo_free(sample_to_temp_matrix);
    FLOW_EXIT("build_sample_subtpl_relation");
    return 0;
}

// Checks the order and relates the sample, but does not store it; ormel_algo_enroll does that once
// the later checks have passed. A request out of order or out of range gives -2, and *out is set
// to 0 only on success.
int32_t enroll_save_template(jigsaw_t* sample_tpl, uint8_t finger_id, uint8_t index, uint8_t* out) {
    FLOW_ENTER("enroll_save_template");
    if (sample_tpl == nullptr || out == nullptr) {
        FLOW_FAIL(sample_tpl == nullptr ? "sample_tpl == NULL" : "enroll_flag == NULL");
        FLOW_EXIT("enroll_save_template");
        return -1;
    }
    finger_t* finger = g_curr_enroll_finger;
    // Samples arrive in order for the finger begun at index 0: a skipped or
    // repeated index would store a hole or count one sample twice. Index 0
    // restarts the finger, but only when it is accepted: a refused request
    // leaves the finger in progress as it was.
    const uint8_t count = index == 0 ? 0 : finger->count;
    // With three samples stored, index 3 of the same finger is accepted while 2 and 4 are refused.
    // A sample turned down by a later check is therefore sent again under the same index.
    const bool in_order = index == 0 || (finger_id == begun_finger && index == count);
    if (finger_id >= FINGER_SLOTS || index >= algo_param.max_subtemplates ||
        index >= algo_param.enroll_samples || count >= algo_param.max_subtemplates ||
        count >= algo_param.enroll_samples || !in_order) {
        FLOW_EXIT("enroll_save_template");
        return -2;
    }
    if (index == 0) {
        // With the count at zero the relation step below finds nothing to compare, so the first
        // sample starts without relations. This stands after the refusals so that a bad request
        // cannot wipe the finger in progress.
        finger->count = 0;
        finger->complete = 0;
        std::memset(finger->magic, 0, sizeof finger->magic);
        sample_tpl->relation_sum = 0;
    }
    if (index == 0) begun_finger = finger_id;
    // The sample starts as a cluster of its own. The relation step replaces this with the cluster
    // of the best matching sub-template, if there is one.
    sample_tpl->cluster = index;
    int32_t ret = build_sample_subtpl_relation(finger_id, sample_tpl);
    if (ret == 0) *out = 0;
    FLOW_EXIT("enroll_save_template");
    return ret;
}

// Returns -1 for a sample that overlaps too much with those already stored. Two limits keep
// enrolment from stalling: after max_run rejections in a row the next sample passes, and once
// similar_reject_limit rejections have been counted nothing is refused here.
int32_t enroll_similar_check(const jigsaw_t* sample, int32_t max_related, int32_t max_relation_sum,
                             int32_t max_run) {
    FLOW_ENTER("enroll_similar_check");
    int32_t ret = 0;
    if (algo_param.similar_reject_count < algo_param.similar_reject_limit && sample != nullptr) {
        int32_t n = 0;
        for (uint32_t j = 0; j < algo_param.max_subtemplates && j < FINGER_MAX_SUBTPL; ++j)
            if (sample->relation[j] != 0) ++n;
        if (n <= max_related && sample->relation_sum <= max_relation_sum) {
            // Both limits must hold for a sample to count as new, and such a sample ends the run
            // of rejections.
            algo_param.similar_reject_run = 0;
        } else if (static_cast<int64_t>(algo_param.similar_reject_run) >= max_run) {
            algo_param.similar_reject_run = 0;
        } else {
            algo_param.similar_reject_run += 1;
            algo_param.similar_reject_count += 1;
            ret = -1;
        }
    }
    FLOW_EXIT("enroll_similar_check");
    return ret;
}

// Lists the sub-templates rank by rank, the first choice of each finger before the second of any,
// so likely duplicates are met early. Ten fingers with 16 ranks fill at most the 160 entries. If
// the priorities cannot be computed the list is empty and no duplicate is found.
void build_duplicate_list(uint8_t finger_id) {
    duplicate_info_t& d = *g_duplicate_info;
    uint8_t finger_order[FINGER_SLOTS];
    uint8_t subtpl_order[FINGER_SLOTS][FINGER_MAX_SUBTPL];
    uint32_t n = 0;
    if (calc_match_priority(finger_order, subtpl_order) == 0) {
        for (uint32_t r = 0; r < FINGER_MAX_SUBTPL; ++r)
            for (uint8_t f : finger_order) {
                const finger_t* slot = g_enroll_fingers[f];
                if (!finger_has_magic(slot) || finger_subtpl_count(slot) <= r || subtpl_order[f][r] == 255)
                    continue;
                d.entries[n][0] = f;
                d.entries[n][1] = subtpl_order[f][r];
                ++n;
            }
    }
    d.finger_id = finger_id;
    d.count = n;
    d.next = 0;
}

// Compares the candidate with this sample's share of the list. Returns 0 with the finger in *out,
// or -2 when the share holds no match.
int32_t check_duplicate_finger(jigsaw_t* candidate, uint8_t index, uint8_t* out) {
    duplicate_info_t& d = *g_duplicate_info;
    const uint32_t count = d.count <= 160 ? d.count : 160;
    const uint32_t next = d.next <= count ? d.next : count;
    const uint32_t samples_left = algo_param.enroll_samples > index ? algo_param.enroll_samples - index : 1u;
    // The rest of the list is divided by the samples still to come. With 25 entries and 10
    // samples, the first five take 2 each and the last five 3 each; the last sample has a divisor
    // of 1 and takes whatever is left.
    uint32_t end = (count - next) / samples_left + next;
    if (end > count) end = count;
    int32_t ret = -2;
    float H[H_MATRIX_FLOATS] = {};
    for (uint32_t e = next; e < end; ++e) {
        const uint8_t f = d.entries[e][0], s = d.entries[e][1];
        if (f >= FINGER_SLOTS) continue;
        const finger_t* slot = g_enroll_fingers[f];
        // The list dates from index 0, so each entry is tested again against the store as it is
        // now.
        if (!finger_has_magic(slot) || s >= finger_subtpl_count(slot)) continue;
        const int32_t pairs = match_template(candidate, &slot->subtpl[s], H);
        if (pairs >= static_cast<int32_t>(algo_param.min_pairs)) {
            *out = f;
            ret = 0;
            break;
        }
    }
    // The next sample continues where this share ended.
    d.next = end;
    return ret;
}

// Handles one sample of a finger: build, order check, similarity, duplicates, store. Codes from
// the steps are passed on, with -6 for a too similar sample and -7 for a duplicate finger. The
// caller sends index 0 first and moves to the next index after a 0.
int32_t ormel_algo_enroll(uint8_t finger_id, uint8_t index, uint8_t* out) {
    FLOW_ENTER("ormel_algo_enroll");
    jigsaw_t* sample = nullptr;
    // The order of the tests matters: no sample is created unless the library is ready, which also
    // guarantees that the records used below exist.
    if (out == nullptr || !g_algo_ready || init_jigsaw_t(&sample, algo_param.feat_max_num) != 0) {
        FLOW_FAIL("ret == -1");
        FLOW_EXIT("ormel_algo_enroll");
        return -1;
    }
    // The verified sample of an earlier identification belongs to a finger
    // record this enrolment overwrites.
    std::memset(&g_template_update_info->update_verify_template, 0, sizeof(jigsaw_t));
    g_template_update_info->finger_id = 255;
    // The relation step reads this to decide whether flags filter the comparison, so it must be
    // set before and cleared on the way out.
    g_algo_op = ALGO_OP_ENROLL;
    sample->name = SUBTPL_NAME_CURRENT;
    std::snprintf(cur_image_name, SUBTPL_NAME_SIZE, "%s", debug_image_name);
    int32_t ret = 0;
    do {
        ret = build_template(static_cast<const uint8_t*>(isp_buf), sample);
        if (ret == -1) {
            FLOW_FAIL("ret == -1");
            break;
        }
        if (ret != 0) {
            ALGO_LOG_I("build_template fail, ret = %d", ret);
            break;
        }
        ret = enroll_save_template(sample, finger_id, index, out);
        if (ret != 0) break;
        if (algo_param.similar_check != 0) {
            // A rejection disarms the check, so the next sample skips it and arms it again; two
            // successive samples are never both refused as too similar.
            if (similar_check_armed != 0) {
                // The limits grow with progress: at index 6 up to 2 related sub-templates and a
                // relation sum of 200 are tolerated, while below index 3 one relation is enough to
                // refuse.
                if (enroll_similar_check(sample, index / 3, (index / 3) * 100, 1) != 0) {
                    similar_check_armed = 0;
                    ret = -6;
                    break;
                }
            } else {
                similar_check_armed = 1;
            }
        }
        if (algo_param.duplicate_check != 0) {
            // At index 0 nothing is stored yet, so the sample itself is compared. Later calls use
            // the first stored sub-template, so the shares of the list are all measured against
            // that first sample.
            jigsaw_t* candidate = sample;
            if (index == 0)
                build_duplicate_list(finger_id);
            else
                candidate = &g_curr_enroll_finger->subtpl[0];
            uint8_t dup = 255;
            if (check_duplicate_finger(candidate, index, &dup) == 0) {
                ALGO_LOG_D("Enroll duplicated finger within finger_id = %d", dup);
                ret = -7;
                break;
            }
            ALGO_LOG_D("Enroll finger without duplicated");
        }
        // Storing comes last because each check above may still refuse the sample, and a refused
        // one must not enter the finger.
        store_sample_subtpl(finger_id, index, sample, 0);
        // The rejection total belongs to one finger, so it restarts after the last sample, index 9
        // of 10.
        if (index + 1u == algo_param.enroll_samples) algo_param.similar_reject_count = 0;
        ret = 0;
    } while (false);
    free_jigsaw_t(sample);
    g_algo_op = ALGO_OP_NONE;
    ALGO_LOG_D("Enroll finish. fid is = %d, enroll_index = %d, ret = %d", finger_id, index, ret);
    FLOW_EXIT("ormel_algo_enroll");
    return ret;
}

// Wipes the finger under construction in the arena; the host's stored fingers are not touched. It
// may be called before init, when there is no record to clear.
int32_t ormel_algo_enroll_cancel() {
    FLOW_ENTER("ormel_algo_enroll_cancel");
    if (g_curr_enroll_finger != nullptr) std::memset(g_curr_enroll_finger, 0, FINGER_SIZE);
    begun_finger = 255;
    FLOW_EXIT("ormel_algo_enroll_cancel");
    return 0;
}
