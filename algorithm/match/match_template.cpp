// Template match and match decision (see match_template.h).
//
// compute_match_pair takes its four point buffers and the result lists from
// the arena and releases them on one path. The rotation windows reuse the two
// window buffers; the result record is not cleared between windows, so a
// window whose search finds nothing leaves the earlier subset, which cannot
// beat the best count.
#include "algorithm/match/match_template.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "algorithm/api/algo_state.h"
#include "algorithm/core/algo_log.h"
#include "algorithm/core/memory.h"
#include "algorithm/image/binary_ssim.h"
#include "algorithm/match/desc_pairing.h"
#include "algorithm/match/rigid_transform.h"

#define MATCH_ENTER(name) ALGO_LOG_V("-> %s [%d]: enter.", name, __LINE__)
#define MATCH_EXIT(name) ALGO_LOG_V("<- %s [%d]: exit.", name, __LINE__)
#define MATCH_FAIL(test) ALGO_LOG_E("memory alloc fail [%s]!!", test)

namespace {

constexpr float kPi = 3.1415925f;
constexpr float kTwoPi = 6.283185f;
constexpr float kBinsPerRadian = 5.729578f;  // 18 / pi: 10-degree bins
constexpr uint8_t kLastBin = MATCH_ROT_BINS - 1;
constexpr int32_t kMinWindowPairs = 4;
constexpr float kFixedThreshold = 0.62f;

constexpr char kDefaultPairsPath[] = "D:\\temp\\points.bin";
constexpr size_t kPathCapacity = 4096;
char pairs_path[kPathCapacity] = "D:\\temp\\points.bin";

bool is_origin(const feat_point_t& p) { return p.x == 0 && p.y == 0; }
bool same_place(const feat_point_t& a, const feat_point_t& b) { return a.x == b.x && a.y == b.y; }

uint8_t rotation_bin(float sample_orientation, float temp_orientation) {
    float d = std::fabs(sample_orientation - temp_orientation);
    if (d > kPi) d = kTwoPi - d;
    const int32_t bin = static_cast<int32_t>(d * kBinsPerRadian);
    return static_cast<uint8_t>(bin < 0 ? 0 : bin > kLastBin ? kLastBin : bin);
}

int32_t decide(const jigsaw_t* sample, const jigsaw_t* stored, int32_t pairs, int32_t area, float* similarity,
               float* probability, const float* H_matrix, float threshold) {
    if (pairs <= 0) return -2;
    const float s =
        calc_binary_ssim(jigsaw_binary(sample), jigsaw_binary(stored), H_matrix,
                         static_cast<int32_t>(algo_param.height), static_cast<int32_t>(algo_param.width));
    if (similarity != nullptr) *similarity = s;
    const float p = match_probability(pairs, s, area);
    if (probability != nullptr) *probability = p;
    return p >= threshold ? 0 : -2;
}

uint16_t le16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }

}  // namespace

int32_t compute_match_pair(const jigsaw_t* p_sample_tpl, const jigsaw_t* p_temp_tpl, float* H_matrix) {
    MATCH_ENTER("compute_match_pair");
    if (p_sample_tpl == nullptr) {
        MATCH_FAIL("p_sample_tpl == NULL");
        return -1;
    }
    if (H_matrix == nullptr) {
        MATCH_FAIL("H_matrix == NULL");
        return -1;
    }
    const uint32_t temp_count = jigsaw_feat_count(p_temp_tpl);
    const uint32_t max_num = temp_count > algo_param.feat_max_num ? temp_count : algo_param.feat_max_num;
    feat_point_t* temp_point_pos = nullptr;
    feat_point_t* sample_point_pos = nullptr;
    feat_point_t* temp_pos = nullptr;
    feat_point_t* sample_pos = nullptr;
    feat_pair_t result = {nullptr, nullptr, 0};
    char text[MATCH_LOG_TEXT] = {};
    size_t text_len = 0;
    float H[H_MATRIX_SIZE] = {};
    int32_t count = 0;
    int32_t best = -1;

    if ((temp_point_pos = static_cast<feat_point_t*>(algo_calloc(max_num, sizeof(feat_point_t)))) ==
        nullptr) {
        MATCH_FAIL("temp_point_pos == NULL");
        goto done;
    }
    if ((sample_point_pos = static_cast<feat_point_t*>(algo_calloc(max_num, sizeof(feat_point_t)))) ==
        nullptr) {
        MATCH_FAIL("sample_point_pos == NULL");
        goto done;
    }
    if ((temp_pos = static_cast<feat_point_t*>(algo_calloc(max_num, sizeof(feat_point_t)))) == nullptr) {
        MATCH_FAIL("temp_pos == NULL");
        goto done;
    }
    if ((sample_pos = static_cast<feat_point_t*>(algo_calloc(max_num, sizeof(feat_point_t)))) == nullptr) {
        MATCH_FAIL("sample_pos == NULL");
        goto done;
    }

    pair_descriptors(p_temp_tpl, p_sample_tpl, temp_point_pos, sample_point_pos, &count);
    // Each stored keypoint pairs at most once and the stored counts are clamped
    // to 255 records, so the count fits the 8-bit pair lists.
    if (count > 255) count = 255;  // cannot happen

    // A later pair repeating an earlier one (same sample and stored point)
    // is dropped through its sample point.
    for (int32_t i = 0; i < count; ++i) {
        if (is_origin(sample_point_pos[i])) continue;
        for (int32_t j = i + 1; j < count; ++j)
            if (!is_origin(sample_point_pos[j]) && same_place(sample_point_pos[j], sample_point_pos[i]) &&
                same_place(temp_point_pos[j], temp_point_pos[i])) {
                sample_point_pos[j].x = 0;
                sample_point_pos[j].y = 0;
            }
    }
    // A pair stays only when neither coordinate of its sample point is 0.
    {
        int32_t kept = 0;
        for (int32_t i = 0; i < count; ++i) {
            if (sample_point_pos[i].x == 0 || sample_point_pos[i].y == 0) continue;
            const uint8_t bin = rotation_bin(sample_point_pos[i].orientation, temp_point_pos[i].orientation);
            temp_point_pos[kept] = temp_point_pos[i];
            sample_point_pos[kept] = sample_point_pos[i];
            temp_point_pos[kept].rot_bin = bin;
            sample_point_pos[kept].rot_bin = bin;
            ++kept;
        }
        count = kept;
    }

    if (init_feat_pair(&result, static_cast<uint8_t>(count)) < 0) goto done;
    best = 0;
    for (int32_t b = 1; b <= MATCH_ROT_WINDOWS; ++b) {
        int32_t u = 0;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t bin = temp_point_pos[i].rot_bin;
            if (bin != b - 1 && bin != b) continue;
            temp_pos[u] = temp_point_pos[i];
            sample_pos[u] = sample_point_pos[i];
            ++u;
        }
        if (u < kMinWindowPairs) continue;
        if (text_len + 1 < sizeof text) {
            const int w = std::snprintf(text + text_len, sizeof text - text_len, "%d, ", u);
            if (w > 0) text_len = std::min(text_len + size_t(w), sizeof text - 1);
        }
        if (select_consistent_pairs(temp_pos, sample_pos, static_cast<uint8_t>(u), &result) < 0) continue;
        estimate_rigid_transform(result.temp_pts, result.sample_pts, result.pair_num, H);
        if (result.pair_num > best) {
            std::memcpy(H_matrix, H, sizeof H);
            best = result.pair_num;
        }
    }
    ALGO_LOG_V("descriptor pair num -> %d, k arr: %s", count, text);

done:
    free_feat_pair(&result);
    algo_free(sample_pos);
    algo_free(temp_pos);
    algo_free(sample_point_pos);
    algo_free(temp_point_pos);
    MATCH_EXIT("compute_match_pair");
    return best;
}

int32_t match_template(jigsaw_t* p_sample_tpl, const jigsaw_t* p_temp_tpl, float* H_matrix) {
    MATCH_ENTER("match_template");
    int32_t n = 0;
    if (p_sample_tpl == nullptr) {
        MATCH_FAIL("p_sample_tpl == NULL");
    } else if (p_temp_tpl == nullptr) {
        MATCH_FAIL("p_temp_tpl == NULL");
    } else if (H_matrix == nullptr) {
        MATCH_FAIL("H_matrix == NULL");
    } else {
        n = compute_match_pair(p_sample_tpl, p_temp_tpl, H_matrix);
        if (n > 0) {
            const float a = calc_overlap_area(static_cast<int16_t>(algo_param.height),
                                              static_cast<int16_t>(algo_param.width), H_matrix);
            p_sample_tpl->overlap_area = overlap_area_value(a);
        } else {
            n = 0;
        }
    }
    if (p_sample_tpl != nullptr && p_temp_tpl != nullptr)
        ALGO_LOG_V("match_template: src num -> %d, tmp num -> %d, pair num -> %d",
                   p_sample_tpl->feat_num_max + p_sample_tpl->feat_num_min,
                   p_temp_tpl->feat_num_max + p_temp_tpl->feat_num_min, n);
    MATCH_EXIT("match_template");
    return n;
}

uint16_t overlap_area_value(float area) {
    uint32_t frame = algo_param.height * algo_param.width;
    if (frame > 65535u) frame = 65535u;
    if (!(area > 0.0f)) return 0;
    if (area >= static_cast<float>(frame)) return static_cast<uint16_t>(frame);
    return static_cast<uint16_t>(area);
}

void update_min_pairs(int32_t result) {
    if (result == 0) {
        if (algo_param.identify_fail_run != 0)
            algo_param.min_pairs = static_cast<uint16_t>(algo_param.min_pairs_base);
        algo_param.identify_fail_run = 0;
        return;
    }
    algo_param.identify_fail_run += 1;
    if (static_cast<int32_t>(algo_param.identify_fail_run) >= static_cast<int32_t>(algo_param.fail_run_limit))
        algo_param.min_pairs = static_cast<uint16_t>(algo_param.min_pairs_strict);
}

float match_probability(int32_t pairs, float similarity, int32_t area) {
    // A similarity of 0 or below (complementary images score slightly below 0)
    // would turn the overlap term area / s into a large positive score.
    if (!(similarity > 0.0f)) return 0.0f;
    const float n = static_cast<float>(pairs), s = similarity, A = static_cast<float>(area);
    const float z = 10.3447304f * (n - 8.54637337f) / 7.93416548f + 1.09778857f +
                    3.15125418f * (s - 0.699501574f) / 0.121099398f -
                    0.541881621f * (A / s - 2156.70752f) / 718.520569f;
    return static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(z))));
}

int32_t match_decision(const jigsaw_t* p_sample_tpl, const jigsaw_t* p_temp_tpl, int32_t pairs, int32_t area,
                       float* similarity, float* probability, const float* H_matrix) {
    return decide(p_sample_tpl, p_temp_tpl, pairs, area, similarity, probability, H_matrix,
                  algo_param.logistic_threshold);
}

int32_t match_decision_fixed(const jigsaw_t* p_sample_tpl, const jigsaw_t* p_temp_tpl, int32_t pairs,
                             int32_t area, float* similarity, float* probability, const float* H_matrix) {
    return decide(p_sample_tpl, p_temp_tpl, pairs, area, similarity, probability, H_matrix, kFixedThreshold);
}

int32_t ssim_decision_by_pairs(const uint8_t* a, const uint8_t* b, int32_t pairs, float* similarity,
                               const float* H_matrix, int32_t rows, int32_t columns) {
    static constexpr float kMinimum[] = {0.83f, 0.80f, 0.76f, 0.71f, 0.65f};  // 4 .. 8 pairs
    if (pairs == 0) return -2;
    const float s = calc_binary_ssim(a, b, H_matrix, rows, columns);
    if (similarity != nullptr) *similarity = s;
    if (pairs >= 4 && pairs <= 8 && s < kMinimum[pairs - 4]) return -2;
    return 0;
}

int32_t ssim_area_decision_by_pairs(const uint8_t* a, const uint8_t* b, uint16_t v, int32_t pairs,
                                    float* similarity, const float* H_matrix, int32_t rows, int32_t columns) {
    struct row_t {
        float min_similarity;
        uint16_t max_value;
    };
    static constexpr row_t kRows[] = {{0.90f, 1300}, {0.85f, 1500}, {0.80f, 1700}, {0.80f, 1900},
                                      {0.75f, 2100}, {0.65f, 2300}, {0.60f, 2500}};  // 4 .. 10 pairs
    if (pairs == 0) return -2;
    const float s = calc_binary_ssim(a, b, H_matrix, rows, columns);
    if (similarity != nullptr) *similarity = s;
    if (pairs >= 4 && pairs <= 10) {
        const row_t& r = kRows[pairs - 4];
        if (s < r.min_similarity || v > r.max_value) return -2;
    }
    return 0;
}

int32_t load_point_pairs(feat_point_t* temp_pts, feat_point_t* sample_pts, int32_t* count, int32_t capacity) {
    if (temp_pts == nullptr || sample_pts == nullptr || count == nullptr) return -1;
    std::FILE* f = std::fopen(pairs_path, "rb");
    if (f == nullptr) return -1;
    uint8_t head[4];
    int32_t stated = 0;
    if (std::fread(head, 1, sizeof head, f) == sizeof head)
        stated = static_cast<int32_t>(uint32_t{head[0]} | uint32_t{head[1]} << 8 | uint32_t{head[2]} << 16 |
                                      uint32_t{head[3]} << 24);
    const int32_t wanted = stated < capacity ? stated : capacity;
    int32_t read = 0;
    for (uint8_t rec[8]; read < wanted && std::fread(rec, 1, sizeof rec, f) == sizeof rec; ++read) {
        temp_pts[read].x = static_cast<int16_t>(le16(rec));
        temp_pts[read].y = static_cast<int16_t>(le16(rec + 2));
        sample_pts[read].x = static_cast<int16_t>(le16(rec + 4));
        sample_pts[read].y = static_cast<int16_t>(le16(rec + 6));
    }
    std::fclose(f);
    *count = read;
    return 0;
}

int32_t set_point_pairs_path(const char* path) {
    if (path == nullptr || path[0] == '\0') path = kDefaultPairsPath;
    const size_t n = std::strlen(path);
    if (n >= kPathCapacity) return -1;
    std::memcpy(pairs_path, path, n + 1);
    return 0;
}

const char* point_pairs_path() { return pairs_path; }
