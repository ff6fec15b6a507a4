// Rigid transform, inliers and overlap area (see rigid_transform.h).
//
// Integer products of coordinates are taken in 64 bits: the mapped corners of
// the overlap may lie anywhere in 16 bits, where a 32-bit cross product of two
// differences would overflow. Wherever 32 bits suffice the results are the
// same. Float expressions keep the evaluation order of the rules (the build
// neither contracts nor reassociates).
#include "algorithm/match/rigid_transform.h"

#include <cmath>

#include "algorithm/core/algo_log.h"
#include "algorithm/core/tensor.h"

namespace {

struct ipoint_t {
    int32_t x;
    int32_t y;
};

constexpr float kParamLow = -1e-5f;
constexpr float kParamHigh = 1.00001f;
constexpr float kFiveDegrees = 0.08726647f;

int64_t cross(ipoint_t u, ipoint_t v) { return int64_t{u.x} * v.y - int64_t{u.y} * v.x; }
int64_t dot(ipoint_t u, ipoint_t v) { return int64_t{u.x} * v.x + int64_t{u.y} * v.y; }
ipoint_t sub(ipoint_t a, ipoint_t b) { return {a.x - b.x, a.y - b.y}; }
ipoint_t of(const feat_point_t& p) { return {p.x, p.y}; }

int sign(int64_t v) { return (v > 0) - (v < 0); }

// Crossing parameters of p0 + t dp and q0 + u dq; false when parallel or when
// either parameter leaves -1e-5 .. 1.00001.
bool crossing(ipoint_t p0, ipoint_t dp, ipoint_t q0, ipoint_t dq, float* t) {
    const int64_t den = cross(dp, dq);
    if (den == 0) return false;
    const ipoint_t w = sub(q0, p0);
    const float ft = static_cast<float>(cross(w, dq)) / static_cast<float>(den);
    const float fu = static_cast<float>(cross(w, dp)) / static_cast<float>(den);
    if (!(ft >= kParamLow && ft <= kParamHigh && fu >= kParamLow && fu <= kParamHigh)) return false;
    *t = ft;
    return true;
}

// Strictly inside the convex polygon: the products of neighbouring edge cross
// products, each converted to float, are all positive.
bool strictly_inside(const ipoint_t* poly, int32_t n, ipoint_t s) {
    for (int32_t i = 0; i < n; ++i) {
        const ipoint_t a = sub(poly[i], s), b = sub(poly[(i + 1) % n], s), c = sub(poly[(i + 2) % n], s);
        const float ci = static_cast<float>(cross(a, b));
        const float cj = static_cast<float>(cross(b, c));
        if (!(ci * cj > 0.0f)) return false;
    }
    return true;
}

// The image of (x, y) under H, rounded half up and cut toward zero; false
// when it is not finite or leaves 16 bits.
bool map_corner(const float* H, int32_t x, int32_t y, ipoint_t* out) {
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    const float u = H[0] * fx + H[1] * fy + H[2] + 0.5f;
    const float v = H[3] * fx + H[4] * fy + H[5] + 0.5f;
    if (!std::isfinite(u) || !std::isfinite(v)) return false;
    const float tu = std::trunc(u), tv = std::trunc(v);
    if (tu < -32768.0f || tu > 32767.0f || tv < -32768.0f || tv > 32767.0f) return false;
    *out = {static_cast<int16_t>(tu), static_cast<int16_t>(tv)};
    return true;
}

// a must come after b when the points go round c: by the angle of a - c
// (the centre itself first, then the half-plane y > 0 or y = 0, x > 0, then
// the other), within a half-plane by the sign of the cross product, and
// collinear points nearer first. A total order, unlike the cross-product sign
// alone, which cannot tell a quarter turn from three quarters.
int half_plane(ipoint_t v) {
    if (v.x == 0 && v.y == 0) return 0;
    return (v.y > 0 || (v.y == 0 && v.x > 0)) ? 1 : 2;
}

bool comes_after(ipoint_t a, ipoint_t b, ipoint_t c) {
    const ipoint_t ra = sub(a, c), rb = sub(b, c);
    const int ha = half_plane(ra), hb = half_plane(rb);
    if (ha != hb) return ha > hb;
    const int64_t d = cross(ra, rb);
    if (d != 0) return d < 0;
    return dot(ra, ra) > dot(rb, rb);
}

// The rule of polygon_point_after: the sign of the cross product about c.
bool cross_after(ipoint_t a, ipoint_t b, ipoint_t c) {
    const ipoint_t ra = sub(a, c), rb = sub(b, c);
    const int64_t d = cross(ra, rb);
    if (d != 0) return d < 0;
    return dot(ra, ra) > dot(rb, rb);
}

}  // namespace

void estimate_rigid_transform(const feat_point_t* temp_pts, const feat_point_t* sample_pts, uint8_t n,
                              float* H_matrix) {
    if (n == 0 || temp_pts == nullptr || sample_pts == nullptr || H_matrix == nullptr) return;
    float sum_dot = 0.0f, sum_cross = 0.0f;
    float sax = 0.0f, say = 0.0f, sbx = 0.0f, sby = 0.0f;
    for (uint8_t i = 0; i < n; ++i) {
        const ipoint_t a = of(temp_pts[i]), b = of(sample_pts[i]);
        sum_dot += static_cast<float>(dot(a, b));
        sum_cross += static_cast<float>(cross(b, a));
        sax += static_cast<float>(a.x);
        say += static_cast<float>(a.y);
        sbx += static_cast<float>(b.x);
        sby += static_cast<float>(b.y);
    }
    const float N = static_cast<float>(n);
    const float sx = N * sum_dot - (sax * sbx + say * sby);
    const float sy = N * sum_cross - (sbx * say - sby * sax);
    const float theta = fast_atan2_rad(sy, sx);
    const float c = static_cast<float>(std::cos(static_cast<double>(theta)));
    const float s = static_cast<float>(std::sin(static_cast<double>(theta)));
    float tx = 0.0f, ty = 0.0f;
    for (uint8_t i = 0; i < n; ++i) {
        const float ax = temp_pts[i].x, ay = temp_pts[i].y;
        const float bx = sample_pts[i].x, by = sample_pts[i].y;
        tx += ax - (c * bx - s * by);
        ty += ay - (s * bx + c * by);
    }
    const float H[H_MATRIX_SIZE] = {c, -s, tx / N, s, c, ty / N, 0.0f, 0.0f, 1.0f, theta};
    for (int k = 0; k < H_MATRIX_SIZE; ++k) H_matrix[k] = H[k];
}

int32_t count_inliers(const feat_point_t* temp_pts, const feat_point_t* sample_pts, uint8_t n,
                      const float* H_matrix) {
    if (temp_pts == nullptr || sample_pts == nullptr || H_matrix == nullptr) return 0;
    const float* H = H_matrix;
    int32_t inliers = 0;
    for (uint8_t i = 0; i < n; ++i) {
        const float bx = sample_pts[i].x, by = sample_pts[i].y;
        const float ex = H[0] * bx + H[1] * by + H[2] - static_cast<float>(temp_pts[i].x);
        const float ey = H[3] * bx + H[4] * by + H[5] - static_cast<float>(temp_pts[i].y);
        if (std::fabs(ex) < 2.3f && std::fabs(ey) < 2.3f) ++inliers;
    }
    return inliers;
}

float calc_overlap_area(int16_t rows, int16_t columns, const float* H_matrix) {
    if (H_matrix == nullptr) return 0.0f;
    const int32_t w = columns, h = rows;
    const ipoint_t F[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    ipoint_t G[4];
    for (int k = 0; k < 4; ++k)
        if (!map_corner(H_matrix, F[k].x, F[k].y, &G[k])) return 0.0f;

    ipoint_t cnt_intersect[OVERLAP_MAX_POINTS];
    int32_t n = 0;
    auto add = [&](ipoint_t p) {
        if (n < OVERLAP_MAX_POINTS) cnt_intersect[n++] = p;
    };
    for (int i = 0; i < 4; ++i) {
        const ipoint_t dA = sub(F[(i + 1) % 4], F[i]);
        for (int j = 0; j < 4; ++j) {
            const ipoint_t dB = sub(G[(j + 1) % 4], G[j]);
            float t;
            if (!crossing(F[i], dA, G[j], dB, &t)) continue;
            const float x = static_cast<float>(F[i].x) + t * static_cast<float>(dA.x);
            const float y = static_cast<float>(F[i].y) + t * static_cast<float>(dA.y);
            add({static_cast<int16_t>(static_cast<int32_t>(x)),
                 static_cast<int16_t>(static_cast<int32_t>(y))});
        }
    }
    for (int k = 0; k < 4; ++k) {
        if (strictly_inside(G, 4, F[k])) add(F[k]);
        if (strictly_inside(F, 4, G[k])) add(G[k]);
    }
    if (n == OVERLAP_MAX_POINTS) ALGO_LOG_E("cnt_intersect_size error!!!!");
    if (n < 2) return 0.0f;

    float sum_x = 0.0f, sum_y = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        sum_x += static_cast<float>(cnt_intersect[i].x);
        sum_y += static_cast<float>(cnt_intersect[i].y);
    }
    const ipoint_t c = {static_cast<int32_t>(sum_x / static_cast<float>(n)),
                        static_cast<int32_t>(sum_y / static_cast<float>(n))};
    // Angular order about the truncated centre (bubble passes, n <= 20). The
    // overlap of two convex frames is convex, so this gives its outline once
    // round; passes that compare by the cross product alone, wrapping from the
    // last point to the first, can stop with the outline wound twice.
    for (int32_t pass = 0; pass + 1 < n; ++pass)
        for (int32_t j = 0; j + 1 < n - pass; ++j)
            if (comes_after(cnt_intersect[j], cnt_intersect[j + 1], c)) {
                const ipoint_t keep = cnt_intersect[j];
                cnt_intersect[j] = cnt_intersect[j + 1];
                cnt_intersect[j + 1] = keep;
            }
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        const ipoint_t p = cnt_intersect[i], q = cnt_intersect[(i + 1) % n];
        sum += static_cast<float>(int64_t{p.x} * q.y - int64_t{q.x} * p.y);
    }
    return 0.5f * sum;
}

int32_t segment_intersect(const feat_point_t* p0, const feat_point_t* p1, const feat_point_t* q0,
                          const feat_point_t* q1, float* x, float* y) {
    if (p0 == nullptr || p1 == nullptr || q0 == nullptr || q1 == nullptr) return 0;
    const ipoint_t dp = sub(of(*p1), of(*p0));
    float t;
    if (!crossing(of(*p0), dp, of(*q0), sub(of(*q1), of(*q0)), &t)) return 0;
    if (x != nullptr) *x = static_cast<float>(p0->x) + t * static_cast<float>(dp.x);
    if (y != nullptr) *y = static_cast<float>(p0->y) + t * static_cast<float>(dp.y);
    return 1;
}

int32_t point_in_convex_polygon(const feat_point_t* polygon, int32_t n, const feat_point_t* s) {
    if (n <= 0) return 1;
    if (polygon == nullptr || s == nullptr) return 0;
    const ipoint_t r = of(*s);
    for (int32_t i = 0; i < n; ++i) {
        const ipoint_t a = sub(of(polygon[i]), r);
        const ipoint_t b = sub(of(polygon[(i + 1) % n]), r);
        const ipoint_t c = sub(of(polygon[(i + 2) % n]), r);
        const float ci = static_cast<float>(cross(a, b));
        const float cj = static_cast<float>(cross(b, c));
        if (!(ci * cj > 0.0f)) return 0;
    }
    return 1;
}

int32_t polygon_point_after(const feat_point_t* a, const feat_point_t* b, uint32_t c) {
    if (a == nullptr || b == nullptr) return 0;
    if (a->x >= 0 && b->x < 0) return 1;
    const ipoint_t centre = {static_cast<int16_t>(c & 0xFFFFu), static_cast<int16_t>(c >> 16)};
    return cross_after(of(*a), of(*b), centre) ? 1 : 0;
}

int32_t check_pair_angle(feat_point_t p1, feat_point_t p2, feat_point_t q1, feat_point_t q2) {
    const ipoint_t P1 = of(p1), P2 = of(p2), Q1 = of(q1), Q2 = of(q2);
    // Signs, not the product of the two cross products, which leaves 32 bits.
    if (sign(cross(Q1, Q2)) * sign(cross(P1, P2)) < 0) return 0;
    const ipoint_t dp = sub(P1, P2), dq = sub(Q1, Q2);
    const float a1 = fast_atan2_rad(static_cast<float>(cross(dp, P2)), static_cast<float>(dot(dp, P2)));
    const float a2 = fast_atan2_rad(static_cast<float>(cross(dq, Q2)), static_cast<float>(dot(dq, Q2)));
    return std::fabs(a1 - a2) < kFiveDegrees ? 1 : 0;
}

float vector_angle_deg(feat_point_t p, feat_point_t q) {
    const float y = static_cast<float>(int64_t{p.y} * q.x - int64_t{p.x} * q.y);
    const float x = static_cast<float>(int64_t{p.x} * q.x + int64_t{p.y} * q.y);
    return fast_atan2_rad(y, x) * 180.0f / 3.1415925f;
}
