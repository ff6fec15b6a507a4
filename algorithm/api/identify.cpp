// Identification and match priority (see identify.h). The search order comes
// from the two histories of g_match_priority, sorted by two bubble sorts whose
// ties keep the lower id first; identification only reads the histories (and
// purges entries of fingers no longer enrolled), template update records and
// removes entries.
#include "algorithm/api/identify.h"

#include <cstdio>
#include <cstring>

#include "algorithm/api/algo_records.h"
#include "algorithm/api/algo_state.h"
#include "algorithm/api/enroll.h"
#include "algorithm/api/flow_log.h"
#include "algorithm/api/ormel_algo.h"
#include "algorithm/api/subtpl_transform.h"
#include "algorithm/api/template_build.h"
#include "algorithm/api/verify_info.h"
#include "algorithm/core/memory.h"
#include "algorithm/match/match_template.h"

namespace {

constexpr float kRadToDeg = 180.0f / 3.1415927f;

// Stable descending bubble sort of ids by their counts: n - 1 passes, a swap
// only when the left count is strictly smaller.
void bubble_by_count(uint8_t* ids, const uint32_t* counts, uint32_t n) {
    // The bounds are written as p + 1 < n so that n = 0 runs no pass; n - 1 would wrap to a huge
    // unsigned value. With counts 1, 3, 3 for ids 0, 1, 2, the first pass carries id 0 to the end
    // and gives 1, 2, 0; the equal ids 1 and 2 are not swapped.
    for (uint32_t p = 0; p + 1 < n; ++p)
        for (uint32_t k = 0; k + 1 < n - p; ++k)
            if (counts[ids[k]] < counts[ids[k + 1]]) {
                // Counts are looked up by id, not by position, so only the ids move and the counts
                // stay as they are.
                const uint8_t t = ids[k];
                ids[k] = ids[k + 1];
                ids[k + 1] = t;
            }
}

// Sets removed entries (value) of a history to 255, moves the rest to the
// front in their order, and brings the write position back by their number;
// a position that would go below 0 becomes the first empty entry (0 when the
// history is full), so the next write stays inside the history.
void remove_from_history(uint8_t* hist, uint32_t length, uint8_t* pos, uint8_t value) {
    // The list is packed in place: kept never passes i, so no entry is overwritten before it is
    // read. For 4, 7, 4 with position 3 and value 4, two entries go, 7 moves to the front and the
    // position becomes 1.
    uint32_t removed = 0, kept = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (hist[i] == value) {
            ++removed;
            continue;
        }
        if (hist[i] != 255) hist[kept++] = hist[i];
    }
    for (uint32_t i = kept; i < length; ++i) hist[i] = 255;
    // The subtraction is signed because a history that has wrapped can lose more entries than its
    // position counts. With 20 entries, position 2 and 5 removed, p is -3, so the position becomes
    // 15, the first free place. A position outside the history counts as 0.
    const int32_t p = (*pos < length ? *pos : 0) - static_cast<int32_t>(removed);
    *pos = static_cast<uint8_t>(p >= 0 ? p : (kept < length ? kept : 0));
}

// Returns a pointer into the enrolled finger itself, not a copy, or null when index s is not
// stored there. f is used as an index unchecked, so callers must pass a value below FINGER_SLOTS.
const jigsaw_t* stored_subtpl(uint8_t f, uint8_t s) {
    const finger_t* finger = g_enroll_fingers[f];
    if (!finger_has_magic(finger) || s >= finger_subtpl_count(finger) || s >= algo_param.max_subtemplates)
        return nullptr;
    return &finger->subtpl[s];
}

// match_template and, with enough pairs, match_decision; true on acceptance.
bool try_match(jigsaw_t* sample, const jigsaw_t* stored, float* H, int32_t* pairs, float* logis) {
    *pairs = match_template(sample, stored, H);
    // With too few pairs match_decision does not run, so logis and the sample's ssim keep their
    // earlier values while H may already be written. verify_by_template clears them when the whole
    // search fails.
    if (*pairs < static_cast<int32_t>(algo_param.min_pairs)) return false;
    return match_decision(sample, stored, *pairs, sample->invalid_area + sample->overlap_area, &sample->ssim,
                          logis, H) == 0;
}

}  // namespace

// The row is already chosen by finger, yet the entry must also name that finger; one that carries
// another id does not count. The search passes update_hit_limit as min_hits and skips a
// sub-template for which this holds.
bool probation_holds(uint8_t finger_id, uint8_t subtpl_index, uint32_t min_hits) {
    if (finger_id >= FINGER_SLOTS) return false;
    for (const update_slot_t& e : update_slots[finger_id])
        if (e.finger_id == finger_id && e.subtpl_index == subtpl_index && e.hits >= min_hits) return true;
    return false;
}

int32_t calc_match_priority(uint8_t* pp_finger_priority, uint8_t (*pp_subtpl_priority)[FINGER_MAX_SUBTPL]) {
    if (pp_finger_priority == nullptr) {
        FLOW_FAIL("pp_finger_priority == NULL");
        return -1;
    }
    if (pp_subtpl_priority == nullptr || g_match_priority == nullptr) {
        FLOW_FAIL("pp_subtpl_priority == NULL");
        return -1;
    }
    match_priority_t& mp = *g_match_priority;
    uint32_t finger_counts[FINGER_SLOTS] = {};
    // Entries at or above FINGER_SLOTS are empty and are passed over. An entry of a finger that is
    // no longer enrolled becomes 255 where it stands: nothing is moved up and hist_pos is
    // unchanged, unlike in priority_remove_finger.
    for (uint8_t& e : mp.finger_hist) {
        if (e >= FINGER_SLOTS) continue;
        if (finger_has_magic(g_enroll_fingers[e]))
            ++finger_counts[e];
        else
            e = 255;
    }
    // Ids start in ascending order, which is what makes the lower id win a tie in the stable sort.
    // If finger 3 has five entries and finger 1 has two, the order is 3, 1, 0, 2, 4 and so on.
    for (uint8_t f = 0; f < FINGER_SLOTS; ++f) pp_finger_priority[f] = f;
    bubble_by_count(pp_finger_priority, finger_counts, FINGER_SLOTS);
    // Both counts and each output row have FINGER_MAX_SUBTPL elements, so a larger configured
    // maximum must be cut here before it is used as a bound.
    const uint32_t max_sub = algo_param.max_subtemplates < FINGER_MAX_SUBTPL
                                 ? uint32_t{algo_param.max_subtemplates}
                                 : uint32_t{FINGER_MAX_SUBTPL};
    for (uint8_t f = 0; f < FINGER_SLOTS; ++f) {
        // Only entries of stored sub-templates count, so a stale entry at or
        // above the finger's count never moves ahead of a stored one.
        const uint32_t stored = finger_subtpl_count(g_enroll_fingers[f]);
        // Since indices at or above limit keep a count of 0 and ties keep the lower index first,
        // the first limit places of a row hold exactly the stored indices. With 3 stored and
        // history 2, 2, 1 the row starts 2, 1, 0, 3. The search relies on this when it stops a
        // finger at its count.
        const uint32_t limit = stored < max_sub ? stored : max_sub;
        uint32_t counts[FINGER_MAX_SUBTPL] = {};
        for (uint8_t s : mp.subtpl_hist[f])
            if (s < limit) ++counts[s];
        uint8_t* row = pp_subtpl_priority[f];
        // The 255 fillers lie beyond max_sub and are left out of the sort, which would otherwise
        // read counts[255].
        for (uint32_t s = 0; s < FINGER_MAX_SUBTPL; ++s) row[s] = static_cast<uint8_t>(s < max_sub ? s : 255);
        bubble_by_count(row, counts, max_sub);
    }
    return 0;
}

// Both histories are rings: once full, a new match overwrites an old one, so the priority follows
// recent matches. The finger ring is shared by all fingers, while each finger has its own
// sub-template ring. subtpl_index is stored unchecked, as calc_match_priority ignores indices that
// are not stored.
void priority_record_match(uint8_t finger_id, uint8_t subtpl_index) {
    if (g_match_priority == nullptr || finger_id >= FINGER_SLOTS) return;
    match_priority_t& mp = *g_match_priority;
    // A position outside the ring is brought back to 0 before the write, and the remainder after
    // it takes 49 to 0.
    if (mp.hist_pos >= PRIORITY_FINGER_HIST) mp.hist_pos = 0;
    mp.finger_hist[mp.hist_pos] = finger_id;
    mp.hist_pos = static_cast<uint8_t>((mp.hist_pos + 1) % PRIORITY_FINGER_HIST);
    uint8_t& pos = mp.subtpl_hist_pos[finger_id];
    if (pos >= PRIORITY_SUBTPL_HIST) pos = 0;
    mp.subtpl_hist[finger_id][pos] = subtpl_index;
    pos = static_cast<uint8_t>((pos + 1) % PRIORITY_SUBTPL_HIST);
}

// The shared finger history has to be packed, because entries of other fingers lie between those
// removed. The finger's own sub-template history can be wiped whole, with its position back at 0.
void priority_remove_finger(uint8_t finger_id) {
    if (g_match_priority == nullptr || finger_id >= FINGER_SLOTS) return;
    match_priority_t& mp = *g_match_priority;
    remove_from_history(mp.finger_hist, PRIORITY_FINGER_HIST, &mp.hist_pos, finger_id);
    std::memset(mp.subtpl_hist[finger_id], 255, PRIORITY_SUBTPL_HIST);
    mp.subtpl_hist_pos[finger_id] = 0;
}

// Only this finger's sub-template history changes. The remaining indices are not renumbered, and
// the finger keeps its entries in finger_hist and so its place in the finger order.
void priority_remove_subtpl(uint8_t finger_id, uint8_t subtpl_index) {
    if (g_match_priority == nullptr || finger_id >= FINGER_SLOTS) return;
    match_priority_t& mp = *g_match_priority;
    remove_from_history(mp.subtpl_hist[finger_id], PRIORITY_SUBTPL_HIST, &mp.subtpl_hist_pos[finger_id],
                        subtpl_index);
}

void fill_update_info(const jigsaw_t* sample, uint8_t finger_id, uint8_t subtpl_index) {
    if (sample == nullptr || g_template_update_info == nullptr) return;
    template_update_info_t& u = *g_template_update_info;
    u.finger_id = finger_id;
    u.subtpl_index = subtpl_index;
    const uint8_t* feats = jigsaw_features(sample);
    const uint8_t* image = jigsaw_binary(sample);
    // The struct copy still refers to the sample's own features and image, and ormel_algo_identify
    // frees the sample after the search. The copy is therefore pointed at cluster_feats and
    // cluster_buf at the end, once the data has been copied there.
    std::memmove(&u.update_verify_template, sample, sizeof(jigsaw_t));
    // Cleared in full first, so that a sample with fewer features leaves no records of the
    // previous one behind its own.
    std::memset(cluster_feats, 0, feature_size);
    if (feats != nullptr)
        std::memmove(cluster_feats, feats, jigsaw_feat_count(sample) * algo_param.feat_record_size);
    if (image != nullptr) std::memmove(cluster_buf, image, static_cast<uint32_t>(algo_param.binary_size));
    jigsaw_set_features(&u.update_verify_template, cluster_feats);
    jigsaw_set_binary(&u.update_verify_template, cluster_buf);
}

int32_t verify_by_template(jigsaw_t* sample_tpl, uint8_t* fid, uint8_t* update_flag) {
    FLOW_ENTER("verify_by_template");
    if (sample_tpl == nullptr || fid == nullptr || update_flag == nullptr || !g_algo_ready) {
        FLOW_FAIL(sample_tpl == nullptr ? "sample_tpl == NULL"
                  : fid == nullptr      ? "fid == NULL"
                                        : "update_flag == NULL");
        FLOW_EXIT("verify_by_template");
        return -1;
    }
    *fid = 255;
    *update_flag = 0;
    // Withdraws the match of an earlier search. Only fill_update_info sets a finger again, so
    // after a search without a match the id stays 255.
    g_template_update_info->finger_id = 255;
    verify_info_begin_search();

    // Four bytes per finger hold a 2-bit flag for each of its 16 sub-templates.
    uint8_t flags[FINGER_SLOTS][4];
    std::memset(flags, 0xFF, sizeof flags);  // every flag 3: not compared
    uint8_t finger_order[FINGER_SLOTS];
    uint8_t subtpl_order[FINGER_SLOTS][FINGER_MAX_SUBTPL];
    calc_match_priority(finger_order, subtpl_order);
    float H[H_MATRIX_FLOATS] = {};
    float logis = 0.0f;
    int32_t pairs = 0;
    uint8_t match_f = 255, match_s = 255;

    // First try: the sub-template the last update added, while its finger is
    // enrolled and the index is stored.
    bool first_tried = false;
    if (last_update.finger_id < FINGER_SLOTS && last_update.subtpl_index < FINGER_MAX_SUBTPL) {
        const uint8_t F = last_update.finger_id, J = last_update.subtpl_index;
        const jigsaw_t* stored = stored_subtpl(F, J);
        // A sub-template that has reached the hit limit is not tried here, and the same test keeps
        // it out of the rounds below.
        if (stored != nullptr && !probation_holds(F, J, algo_param.update_hit_limit)) {
            first_tried = true;
            if (try_match(sample_tpl, stored, H, &pairs, &logis)) {
                match_f = F;
                match_s = J;
            }
        }
    }
    // Each round takes the sub-template of rank r from every finger before any finger's next one,
    // so the best of each finger is tried early. The first acceptance ends both loops; later
    // candidates are not compared for a better score.
    for (uint32_t r = 0; match_f == 255 && r < algo_param.max_subtemplates && r < FINGER_MAX_SUBTPL; ++r) {
        for (uint8_t k = 0; k < FINGER_SLOTS && match_f == 255; ++k) {
            const uint8_t f = finger_order[k];
            const uint8_t s = subtpl_order[f][r];
            if (r >= finger_subtpl_count(g_enroll_fingers[f])) continue;
            const jigsaw_t* stored = stored_subtpl(f, s);
            if (stored == nullptr) continue;
            if (first_tried && f == last_update.finger_id && s == last_update.subtpl_index) continue;
            if (probation_holds(f, s, algo_param.update_hit_limit)) continue;
            pairs = match_template(sample_tpl, stored, H);
            if (pairs < static_cast<int32_t>(algo_param.min_pairs)) {
                // Flag 0 means compared with too few pairs, as opposed to 3. The flags of all
                // fingers are gathered because the matching finger is not known yet.
                set_match_flag(flags[f], s, 0);
                continue;
            }
            if (match_decision(sample_tpl, stored, pairs, sample_tpl->invalid_area + sample_tpl->overlap_area,
                               &sample_tpl->ssim, &logis, H) != 0)
                continue;  // keeps flag 3
            // Hits stop at 255 instead of wrapping to 0. With a limit of 3, the match that raises
            // hits to 3 is still accepted, and later searches skip the sub-template while the
            // entry stays.
            for (update_slot_t& e : update_slots[f])
                if (e.finger_id == f && e.subtpl_index == s && e.hits < 255) ++e.hits;
            match_f = f;
            match_s = s;
        }
    }
    const int32_t result = match_f != 255 ? 0 : -2;
    if (result == 0)
        set_match_flag(flags[match_f], match_s,
                       pairs < static_cast<int32_t>(algo_param.strong_pairs) ? 1 : 2);
    if (algo_param.adaptive_pairs != 0) update_min_pairs(result);
    // Under any other operation a match still returns 0, but the outputs stay 255 and 0 and
    // neither the update data nor g_curr_enroll_finger is touched.
    if (result == 0 && g_algo_op == ALGO_OP_IDENTIFY) {
        *fid = match_f;
        *update_flag = 1;
        algo_param.matches_since_update += 1;
        std::memcpy(sample_tpl->match_flags, flags[match_f], sizeof sample_tpl->match_flags);
        // This overwrites the finger under enrolment, which is why ormel_algo_identify calls
        // enroll_forget_begun first.
        std::memcpy(g_curr_enroll_finger, g_enroll_fingers[match_f], FINGER_SIZE);
        fill_update_info(sample_tpl, match_f, match_s);
    }
    // These values may still come from the last rejected candidate. They are cleared before the
    // debug record is filled, so that it shows no transform or score for a failed search.
    if (result != 0) {
        sample_tpl->overlap_area = 0;
        sample_tpl->ssim = 0.0f;
        std::memset(H, 0, sizeof H);
        logis = 0.0f;
        pairs = 0;
    }
    verify_info_t& v = *g_verify_info;
    v.logis = logis;
    v.ssim = sample_tpl->ssim;
    v.match_num = static_cast<uint8_t>(pairs);
    v.result = static_cast<int8_t>(result);
    v.match_sub = match_s;
    v.match_fid = match_f;
    // Signed bytes via int32 and its low 8 bits (a float beyond the byte's
    // range has no defined direct conversion).
    v.dx = static_cast<int8_t>(static_cast<uint8_t>(static_cast<int32_t>(H[2]) & 0xFF));
    // An H[5] of -3.7 is cut to -3, whose low byte 253 reads back as -3; 200 reads back as -56.
    v.dy = static_cast<int8_t>(static_cast<uint8_t>(static_cast<int32_t>(H[5]) & 0xFF));
    v.angle = H[9] * kRadToDeg;
    v.quality_score = last_quality;
    v.valid_area = last_valid_area;
    v.area = sample_tpl->overlap_area;
    std::memcpy(v.H, H, sizeof H);
    // match_f is 255 without a match and must not be used as an index then.
    if (result == 0) {
        const char* name = jigsaw_name(&g_enroll_fingers[match_f]->subtpl[match_s]);
        std::snprintf(v.matched_template, SUBTPL_NAME_SIZE, "%s", name != nullptr ? name : "");
    }
    FLOW_EXIT("verify_by_template");
    return result;
}

int32_t ormel_algo_identify(uint8_t* finger_id, uint8_t* update_flag) {
    FLOW_ENTER("ormel_algo_identify");
    // The finger under enrolment is about to be replaced by the identified one.
    enroll_forget_begun();
    jigsaw_t* sample = nullptr;
    int32_t ret = -1;
    uint8_t fid = 255, flag = 0;
    // init_jigsaw_t stands last, so a failed check returns before anything is allocated. On this
    // path the outputs are not written.
    if (!g_algo_ready || finger_id == nullptr || update_flag == nullptr ||
        init_jigsaw_t(&sample, algo_param.feat_max_num) != 0) {
        FLOW_FAIL("ret == -1");
        FLOW_EXIT("ormel_algo_identify");
        return -1;
    }
    // Must be set before verify_by_template, which hands out the finger only under this operation.
    g_algo_op = ALGO_OP_IDENTIFY;
    sample->name = SUBTPL_NAME_CURRENT;
    std::snprintf(cur_image_name, SUBTPL_NAME_SIZE, "%s", debug_image_name);
    // When the build fails there is no search and the caller's outputs stay unwritten, so the
    // caller must go by the return value.
    ret = build_template(static_cast<const uint8_t*>(isp_buf), sample);
    if (ret == -1) {
        FLOW_FAIL("ret != 0");
    } else if (ret != 0) {
        ALGO_LOG_I("build_template fail, ret = %d", ret);
    } else {
        ret = verify_by_template(sample, &fid, &flag);
        *finger_id = fid;
        *update_flag = flag;
        if (ret != 0 && ret != -2) FLOW_FAIL("ret != 0 && ret != -2");
    }
    free_jigsaw_t(sample);
    g_algo_op = ALGO_OP_NONE;
    ALGO_LOG_D("Identify finish. finger_id is = %d, update_template_flag = %d, ret = %d", fid, flag, ret);
    FLOW_EXIT("ormel_algo_identify");
    return ret;
}
