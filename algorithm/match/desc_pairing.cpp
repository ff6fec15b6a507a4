// Descriptor pairing (see desc_pairing.h). The similarity works on whole
// 32-bit words with a branch-free bit count (the build targets processors
// without a population-count instruction, where std::popcount is a library
// call); the byte table of the rule gives the same numbers.
#include "algorithm/match/desc_pairing.h"

#include <cstring>

#include "algorithm/api/algo_state.h"
#include "algorithm/match/brisk_types.h"

namespace {

constexpr float kOrientationStep = 0.024639944f;  // 2 pi / 255

// The records of one sub-template as the profile lays them out.
struct feat_set_t {
    const uint8_t* base = nullptr;
    uint32_t stride = 0;
    int32_t group_start[2] = {0, 0};
    int32_t group_count[2] = {0, 0};
    const uint8_t* record(int32_t i) const { return base + size_t(i) * stride; }
};

// Descriptor layout of the current profile; false when a record cannot hold
// the descriptor it is said to carry.
bool desc_layout(uint32_t* words, uint32_t* stride) {
    *words = algo_param.desc_words;
    *stride = algo_param.feat_record_size;
    return *words >= 1 && *words <= BRISK_DESC_WORDS_MAX && *stride >= brisk_feat_size(*words);
}

feat_set_t feat_set(const jigsaw_t* j) {
    feat_set_t s;
    uint32_t words, stride;
    if (j == nullptr || !desc_layout(&words, &stride)) return s;
    s.base = jigsaw_features(j);
    if (s.base == nullptr) return s;
    s.stride = stride;
    // Counts read from a store are clamped to the records the area holds and to
    // what 8-bit pair counts can index.
    uint32_t limit = algo_param.feat_max_num < 255u ? algo_param.feat_max_num : 255u;
    const uint32_t g0 = j->feat_num_max < limit ? j->feat_num_max : limit;
    limit -= g0;
    const uint32_t g1 = j->feat_num_min < limit ? j->feat_num_min : limit;
    s.group_start[0] = 0;
    s.group_count[0] = static_cast<int32_t>(g0);
    s.group_start[1] = static_cast<int32_t>(g0);
    s.group_count[1] = static_cast<int32_t>(g1);
    return s;
}

int32_t key(const uint8_t* r) { return r[3]; }

int32_t bit_count(uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0Fu;
    return static_cast<int32_t>((v * 0x01010101u) >> 24);
}

int32_t similarity(const uint8_t* a, const uint8_t* b, uint32_t words) {
    int32_t distance = 0;
    for (uint32_t w = 0; w < words; ++w) {
        uint32_t x, y;
        std::memcpy(&x, a + BRISK_FEAT_HEADER + 4 * w, 4);
        std::memcpy(&y, b + BRISK_FEAT_HEADER + 4 * w, 4);
        distance += bit_count(x ^ y);
    }
    return static_cast<int32_t>(32 * words) - distance;
}

// The window scan of p over n records from c (stride): position of the
// accepted winner, or -1.
int32_t window_scan(const uint8_t* p, const uint8_t* c, int32_t n, uint32_t stride) {
    uint32_t words, record_size;
    if (!desc_layout(&words, &record_size)) return -1;
    const int32_t k = key(p);
    int32_t best = 0, second = 0, winner = -1;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t* r = c + size_t(i) * stride;
        if (key(r) > k + DESC_PAIR_WINDOW) break;
        if (key(r) < k - DESC_PAIR_WINDOW) continue;
        const int32_t s = similarity(p, r, words);
        if (s >= best) {
            second = best;
            best = s;
            winner = i;
        } else if (s > second) {
            second = s;
        }
    }
    if (winner < 0 || best <= algo_param.desc_min_similarity || best <= second) return -1;
    return winner;
}

feat_point_t point_of(const uint8_t* r, uint8_t rot_bin) {
    feat_point_t p;
    p.x = r[0];
    p.y = r[1];
    p.rot_bin = rot_bin;
    p.orientation = static_cast<float>(r[2]) * kOrientationStep;
    return p;
}

// Appends (q, p), keeping whatever rot_bin the caller's entry holds.
void append(const uint8_t* q, const uint8_t* p, feat_point_t* temp_pts, feat_point_t* sample_pts,
            int32_t* count) {
    temp_pts[*count] = point_of(q, temp_pts[*count].rot_bin);
    sample_pts[*count] = point_of(p, sample_pts[*count].rot_bin);
    *count += 1;
}

}  // namespace

void pair_descriptors(const jigsaw_t* p_temp_tpl, const jigsaw_t* p_sample_tpl, feat_point_t* temp_pts,
                      feat_point_t* sample_pts, int32_t* count) {
    if (temp_pts == nullptr || sample_pts == nullptr || count == nullptr || *count < 0) return;
    const feat_set_t T = feat_set(p_temp_tpl), S = feat_set(p_sample_tpl);
    if (T.base == nullptr || S.base == nullptr) return;
    for (int g = 0; g < 2; ++g) {
        if (T.group_count[g] == 0) continue;
        const uint8_t* t_group = T.record(T.group_start[g]);
        const uint8_t* s_group = S.record(S.group_start[g]);
        for (int32_t i = 0; i < S.group_count[g]; ++i) {
            const uint8_t* p = s_group + size_t(i) * S.stride;
            const int32_t q = window_scan(p, t_group, T.group_count[g], T.stride);
            if (q < 0) continue;
            const uint8_t* qr = t_group + size_t(q) * T.stride;
            if (window_scan(qr, s_group, S.group_count[g], S.stride) != i) continue;
            append(qr, p, temp_pts, sample_pts, count);
        }
    }
}

const uint8_t* find_best_descriptor(const uint8_t* p, const uint8_t* group, int32_t n, int32_t* index) {
    if (p == nullptr || group == nullptr || n < 1) return nullptr;
    const int32_t w = window_scan(p, group, n, algo_param.feat_record_size);
    if (w < 0) return nullptr;
    if (index != nullptr) *index = w;
    return group + size_t(w) * algo_param.feat_record_size;
}

void pair_descriptors_union(const jigsaw_t* p_temp_tpl, const jigsaw_t* p_sample_tpl, feat_point_t* temp_pts,
                            feat_point_t* sample_pts, int32_t* count) {
    if (temp_pts == nullptr || sample_pts == nullptr || count == nullptr || *count < 0) return;
    const feat_set_t T = feat_set(p_temp_tpl), S = feat_set(p_sample_tpl);
    if (T.base == nullptr || S.base == nullptr) return;
    bool used[256] = {};  // one mark per stored keypoint, over both groups
    for (int g = 0; g < 2; ++g) {
        const uint8_t* t_group = T.record(T.group_start[g]);
        for (int32_t i = 0; i < S.group_count[g]; ++i) {
            const uint8_t* p = S.record(S.group_start[g] + i);
            const int32_t q = window_scan(p, t_group, T.group_count[g], T.stride);
            if (q < 0) continue;
            append(t_group + size_t(q) * T.stride, p, temp_pts, sample_pts, count);
            used[T.group_start[g] + q] = true;
        }
    }
    for (int g = 0; g < 2; ++g) {
        const uint8_t* s_group = S.record(S.group_start[g]);
        for (int32_t i = 0; i < T.group_count[g]; ++i) {
            if (used[T.group_start[g] + i]) continue;
            const uint8_t* q = T.record(T.group_start[g] + i);
            const int32_t w = window_scan(q, s_group, S.group_count[g], S.stride);
            if (w >= 0) append(q, s_group + size_t(w) * S.stride, temp_pts, sample_pts, count);
        }
    }
}
