// Pair lists and the consistent-pair search (see feat_pair.h).
//
// select_consistent_pairs takes its nine buffers and the hypothesis list from
// the arena in a fixed order and releases all of them on one path; a failure
// logs the first test that failed. At most four anchors and two hypotheses per
// anchor are scored, so a call costs at most eight transform estimates.
#include "algorithm/match/feat_pair.h"

#include <cmath>
#include <cstring>

#include "algorithm/api/algo_state.h"
#include "algorithm/core/algo_log.h"
#include "algorithm/core/memory.h"
#include "algorithm/core/tensor.h"
#include "algorithm/match/rigid_transform.h"

#define PAIR_FAIL(test) ALGO_LOG_E("memory alloc fail [%s]!!", test)

namespace {

constexpr float kFiveDegrees = 0.08726647f;
constexpr int32_t kAnchors = 4;
constexpr int32_t kHypothesesPerAnchor = 2;
constexpr uint8_t kMinDistanceDegree = 5;
constexpr uint8_t kMinAngleDegree = 4;
constexpr int32_t kMinHypothesis = 4;

struct vec_t {
    int16_t x;
    int16_t y;
};

// Coordinate differences are 16-bit values, products 32-bit.
vec_t diff(const feat_point_t& a, const feat_point_t& b) {
    return {static_cast<int16_t>(a.x - b.x), static_cast<int16_t>(a.y - b.y)};
}
int32_t cross(vec_t u, vec_t v) { return int32_t{u.x} * v.y - int32_t{u.y} * v.x; }
int32_t dot(vec_t u, vec_t v) { return int32_t{u.x} * v.x + int32_t{u.y} * v.y; }
int sign(int32_t v) { return (v > 0) - (v < 0); }

int32_t distance(const feat_point_t& a, const feat_point_t& b) {
    const vec_t d = diff(a, b);
    return static_cast<int32_t>(std::sqrt(static_cast<double>(dot(d, d))));
}

// Angle at the far end of the triangle side w = d - v against v.
float corner_angle(vec_t d, vec_t v) {
    const vec_t w = {static_cast<int16_t>(d.x - v.x), static_cast<int16_t>(d.y - v.y)};
    return fast_atan2_rad(static_cast<float>(cross(w, v)), static_cast<float>(dot(w, v)));
}

}  // namespace

int32_t init_feat_pair(feat_pair_t* feat_pair, uint8_t max_num) {
    if (feat_pair == nullptr) return -1;
    feat_pair->temp_pts = nullptr;
    feat_pair->sample_pts = nullptr;
    const uint32_t bytes = uint32_t{max_num} * sizeof(feat_point_t);
    feat_pair->temp_pts = static_cast<feat_point_t*>(algo_malloc(bytes));
    if (feat_pair->temp_pts == nullptr) {
        PAIR_FAIL("feat_pair->temp_pts == NULL");
    } else {
        feat_pair->sample_pts = static_cast<feat_point_t*>(algo_malloc(bytes));
        if (feat_pair->sample_pts == nullptr) PAIR_FAIL("feat_pair->sample_pts == NULL");
    }
    if (feat_pair->temp_pts == nullptr || feat_pair->sample_pts == nullptr) {
        free_feat_pair(feat_pair);
        return -1;
    }
    feat_pair->pair_num = 0;
    return 0;
}

void free_feat_pair(feat_pair_t* feat_pair) {
    if (feat_pair == nullptr) return;
    algo_free(feat_pair->temp_pts);
    algo_free(feat_pair->sample_pts);
    feat_pair->temp_pts = nullptr;
    feat_pair->sample_pts = nullptr;
}

void build_distance_graph(const feat_point_t* temp_pts, const feat_point_t* sample_pts, uint8_t n,
                          uint8_t* degree, uint8_t* graph) {
    std::memset(graph, 0, size_t{n} * n);
    std::memset(degree, 0, n);
    for (int32_t i = 0; i < n; ++i) {
        graph[i * n + i] = 1;
        for (int32_t j = 0; j < i; ++j) {
            const int32_t dT = distance(temp_pts[i], temp_pts[j]);
            const int32_t dS = distance(sample_pts[i], sample_pts[j]);
            if (std::abs(dT - dS) <= 2) graph[i * n + j] = graph[j * n + i] = 1;
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        uint32_t ones = 0;
        for (int32_t j = 0; j < n; ++j) ones += graph[i * n + j];
        degree[i] = static_cast<uint8_t>(ones);
    }
}

void sort_confidence(const uint8_t* degree, uint8_t n, feat_confidence_t* sorted) {
    for (int32_t i = 0; i < n; ++i) sorted[i] = {static_cast<int16_t>(i), degree[i]};
    for (int32_t pass = 0; pass + 1 < n; ++pass)
        for (int32_t j = 0; j + 1 < n - pass; ++j)
            if (sorted[j].degree < sorted[j + 1].degree) {
                const feat_confidence_t keep = sorted[j];
                sorted[j] = sorted[j + 1];
                sorted[j + 1] = keep;
            }
}

void build_angle_graph(const feat_point_t* temp_pts, const feat_point_t* sample_pts, uint8_t n, int32_t m,
                       int32_t a, const int32_t* idx, uint8_t* degree, uint8_t* graph) {
    std::memset(graph, 0, size_t{n} * n);
    std::memset(degree, 0, n);
    if (m > n) m = n;
    for (int32_t i = 0; i < m; ++i) {
        graph[i * n + i] = 1;
        if (idx[i] == a || i == 0) continue;
        const vec_t dT = diff(temp_pts[a], temp_pts[idx[i]]);
        const vec_t dS = diff(sample_pts[a], sample_pts[idx[i]]);
        for (int32_t j = 0; j < i; ++j) {
            const vec_t vT = diff(temp_pts[a], temp_pts[idx[j]]);
            const vec_t vS = diff(sample_pts[a], sample_pts[idx[j]]);
            // Same orientation in both images, or degenerate: compare the signs of
            // the two cross products (their product leaves 32 bits).
            if (sign(cross(dT, vT)) * sign(cross(dS, vS)) < 0) continue;
            const float angle_T = corner_angle(dT, vT);
            const float angle_S = corner_angle(dS, vS);
            if (std::fabs(angle_T - angle_S) < kFiveDegrees) graph[i * n + j] = graph[j * n + i] = 1;
        }
    }
    for (int32_t i = 0; i < m; ++i) {
        uint32_t ones = 0;
        for (int32_t j = 0; j < m; ++j) ones += graph[i * n + j];
        degree[i] = static_cast<uint8_t>(ones);
    }
}

int32_t select_consistent_pairs(const feat_point_t* temp_pts, const feat_point_t* sample_pts, uint8_t n,
                                feat_pair_t* result) {
    const uint32_t N = n;
    uint8_t* p_confidence = nullptr;
    feat_confidence_t* p_sort_confidence = nullptr;
    uint8_t* p_graph_matrix = nullptr;
    uint8_t* p_angle_confidence = nullptr;
    feat_confidence_t* p_angle_sort_confidence = nullptr;
    uint8_t* p_angle_graph_matrix = nullptr;
    int32_t* p_match_idx = nullptr;
    int32_t* p_tmp_match_idx = nullptr;
    int32_t* p_angle_match_idx = nullptr;
    feat_pair_t feat_tmp_pair = {nullptr, nullptr, 0};
    int32_t ret = -1;
    int32_t best = -1, best_num = 0;

    if (temp_pts == nullptr || sample_pts == nullptr || result == nullptr) goto done;
    if ((p_confidence = static_cast<uint8_t*>(algo_malloc(N))) == nullptr) {
        PAIR_FAIL("p_confidence == NULL");
        goto done;
    }
    if ((p_sort_confidence = static_cast<feat_confidence_t*>(algo_malloc(N * sizeof(feat_confidence_t)))) ==
        nullptr) {
        PAIR_FAIL("p_sort_confidence == NULL");
        goto done;
    }
    if ((p_graph_matrix = static_cast<uint8_t*>(algo_malloc(N * N))) == nullptr) {
        PAIR_FAIL("p_graph_matrix == NULL");
        goto done;
    }
    if ((p_angle_confidence = static_cast<uint8_t*>(algo_malloc(N))) == nullptr) {
        PAIR_FAIL("p_angle_confidence == NULL");
        goto done;
    }
    if ((p_angle_sort_confidence =
             static_cast<feat_confidence_t*>(algo_malloc(N * sizeof(feat_confidence_t)))) == nullptr) {
        PAIR_FAIL("p_angle_sort_confidence == NULL");
        goto done;
    }
    if ((p_angle_graph_matrix = static_cast<uint8_t*>(algo_malloc(N * N))) == nullptr) {
        PAIR_FAIL("p_angle_graph_matrix == NULL");
        goto done;
    }
    if ((p_match_idx = static_cast<int32_t*>(algo_malloc(N * sizeof(int32_t)))) == nullptr) {
        PAIR_FAIL("p_match_idx == NULL");
        goto done;
    }
    if ((p_tmp_match_idx = static_cast<int32_t*>(algo_malloc(N * sizeof(int32_t)))) == nullptr) {
        PAIR_FAIL("p_tmp_match_idx == NULL");
        goto done;
    }
    if ((p_angle_match_idx = static_cast<int32_t*>(algo_malloc(N * sizeof(int32_t)))) == nullptr) {
        PAIR_FAIL("p_angle_match_idx == NULL");
        goto done;
    }
    if (init_feat_pair(&feat_tmp_pair, n) < 0) {
        PAIR_FAIL("init_feat_pair( &feat_tmp_pair, max_num ) < 0");
        goto done;
    }
    ret = 0;

    build_distance_graph(temp_pts, sample_pts, n, p_confidence, p_graph_matrix);
    sort_confidence(p_confidence, n, p_sort_confidence);
    for (int32_t k = 0; k < kAnchors && k < n; ++k) {
        const int32_t a = p_sort_confidence[k].index;
        int32_t m = 0;
        for (int32_t j = 0; j < n; ++j)
            if (p_graph_matrix[a * n + j] != 0 && p_confidence[j] >= kMinDistanceDegree) p_match_idx[m++] = j;
        // Only the best anchor must reach the minimum pair count; one short of it
        // ends the search without a result.
        if (k == 0 && m < algo_param.min_pairs) break;
        build_angle_graph(temp_pts, sample_pts, n, m, a, p_match_idx, p_angle_confidence,
                          p_angle_graph_matrix);
        sort_confidence(p_angle_confidence, static_cast<uint8_t>(m), p_angle_sort_confidence);
        int32_t hypotheses = 0;
        for (int32_t e = 0; e < m && hypotheses < kHypothesesPerAnchor; ++e) {
            const int32_t r = p_angle_sort_confidence[e].index;
            int32_t u = 0;
            for (int32_t j = 0; j < m; ++j) {
                if (p_angle_graph_matrix[r * n + j] == 0 || p_angle_confidence[j] < kMinAngleDegree) continue;
                const int32_t pair = p_match_idx[j];
                p_tmp_match_idx[u] = pair;
                feat_tmp_pair.temp_pts[u].x = temp_pts[pair].x;
                feat_tmp_pair.temp_pts[u].y = temp_pts[pair].y;
                feat_tmp_pair.sample_pts[u].x = sample_pts[pair].x;
                feat_tmp_pair.sample_pts[u].y = sample_pts[pair].y;
                ++u;
            }
            if (u < kMinHypothesis) continue;
            ++hypotheses;
            feat_tmp_pair.pair_num = static_cast<uint8_t>(u);
            float H[H_MATRIX_SIZE] = {};
            estimate_rigid_transform(feat_tmp_pair.temp_pts, feat_tmp_pair.sample_pts, feat_tmp_pair.pair_num,
                                     H);
            const int32_t c =
                count_inliers(feat_tmp_pair.temp_pts, feat_tmp_pair.sample_pts, feat_tmp_pair.pair_num, H);
            if (c > best) {
                best = c;
                best_num = u;
                std::memcpy(p_angle_match_idx, p_tmp_match_idx, size_t(u) * sizeof(int32_t));
            }
        }
    }
    if (best >= 0) {
        for (int32_t i = 0; i < best_num; ++i) {
            const int32_t u = p_angle_match_idx[i];
            result->temp_pts[i].x = temp_pts[u].x;
            result->temp_pts[i].y = temp_pts[u].y;
            result->temp_pts[i].orientation = temp_pts[u].orientation;
            result->sample_pts[i].x = sample_pts[u].x;
            result->sample_pts[i].y = sample_pts[u].y;
            result->sample_pts[i].orientation = sample_pts[u].orientation;
        }
        result->pair_num = static_cast<uint8_t>(best_num);
    }

done:
    free_feat_pair(&feat_tmp_pair);
    algo_free(p_angle_match_idx);
    algo_free(p_tmp_match_idx);
    algo_free(p_match_idx);
    algo_free(p_angle_graph_matrix);
    algo_free(p_angle_sort_confidence);
    algo_free(p_angle_confidence);
    algo_free(p_graph_matrix);
    algo_free(p_sort_confidence);
    algo_free(p_confidence);
    return ret;
}

int32_t find_max_u8(const uint8_t* values, uint8_t n) {
    if (values == nullptr) return 0;
    int32_t best = -1, at = 0;
    for (int32_t i = 0; i < n; ++i)
        if (values[i] > best) {
            best = values[i];
            at = i;
        }
    return at;
}
