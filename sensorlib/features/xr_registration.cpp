// Point-pair registration (see xr_registration.h).
//
// The four searches share one skeleton, written once as a template over the
// point type and the search's two tests:
//   1. distance consistency of every two pairs (|dr - dt| < 2.0) in a byte
//      matrix, row sums as importances;
//   2. the best and second-best pair as seeds, each with the list of its
//      consistent partners of importance above 4;
//   3. per seed, a second test among its partners (angle at the seed, or
//      turning sense and third side), the partners consistent with the best of
//      them, a least-squares estimate, the inlier rule of the search, a second
//      estimate; the seed itself must survive its inlier rule.
// Every buffer is taken per call and freed on the one cleanup path.
#include "sensorlib/features/xr_registration.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_simd.h"

H_matrix gRansacHMatrix = {};

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kRadToDeg = 57.2957763671875f;

// Nearest integer with halves away from zero.
inline int32_t RoundHalfAway(float v) { return static_cast<int32_t>(std::lround(v)); }

inline float Coord(const XrPoint16& p, int axis) { return axis == 0 ? p.x : p.y; }
inline float Coord(const XrMatchPoint& p, int axis) { return axis == 0 ? p.x : p.y; }

// Distance of two points of a set: integer differences squared and summed as
// f32 for i16 points, f32 throughout for match points.
inline float PairDist(const XrPoint16& a, const XrPoint16& b) {
    const int32_t dx = a.x - b.x;
    const int32_t dy = a.y - b.y;
    return std::sqrt(static_cast<float>(dx * dx + dy * dy));
}
inline float PairDist(const XrMatchPoint& a, const XrMatchPoint& b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

// Cosine of the angle at vertex v between a and b; a zero denominator is
// taken as 1.
template <typename P>
float CosAt(const P& v, const P& a, const P& b) {
    const float ux = Coord(a, 0) - Coord(v, 0), uy = Coord(a, 1) - Coord(v, 1);
    const float vx = Coord(b, 0) - Coord(v, 0), vy = Coord(b, 1) - Coord(v, 1);
    const float dot = ux * vx + uy * vy;
    float den = (ux * ux + uy * uy) * (vx * vx + vy * vy);
    if (den == 0.0f) den = 1.0f;
    return dot / std::sqrt(den);
}

// Angle in degrees at vertex v between a and b (cosines at or beyond +-1
// give 0 and 180 degrees).
template <typename P>
float AngleAt(const P& v, const P& a, const P& b) {
    return XrAngleOfCosine(CosAt(v, a, b));
}

// cos((3 -+ 0.01) / kRadToDeg): the band of angle differences, 0.01 of the
// library's degree wide on each side of 3, in which the exact decision is
// left to the arccosines. The float angles differ from the exact ones by
// far less (the arccosine within a few units in the last place, the degree
// product and the difference rounded once each: about 1e-4 together).
constexpr double kCosInside = 0.9986386537426073;
constexpr double kCosOutside = 0.9986203850456224;

// The search's angle test decided by the cosine of the difference of the two
// angles, cos(ar - at) = cr ct + sr st in double (errors near 1e-15), which
// is monotonic in |ar - at| on [0, 180]: above kCosInside the float angles
// surely differ by less than 3, below kCosOutside surely by more; in between
// (and for a NaN cosine) the arccosines decide as the plain rule does.
bool CosinesAgree(float cr, float ct) {
    if (cr == cr && ct == ct) {
        const double a = cr >= 1.0f ? 1.0 : cr <= -1.0f ? -1.0 : static_cast<double>(cr);
        const double b = ct >= 1.0f ? 1.0 : ct <= -1.0f ? -1.0 : static_cast<double>(ct);
        const double c = a * b + std::sqrt((1.0 - a * a) * (1.0 - b * b));
        if (c > kCosInside) return true;
        if (c < kCosOutside) return false;
    }
    return std::fabs(XrAngleOfCosine(cr) - XrAngleOfCosine(ct)) < 3.0f;
}

// The turning-sense and third-side test on the two sets' vectors u, v.
bool SideAgrees(float u1x, float u1y, float v1x, float v1y, float u2x, float u2y, float v2x, float v2y,
                float limit) {
    const float c1 = u1x * v1y - u1y * v1x;
    const float c2 = u2x * v2y - u2y * v2x;
    if (c1 * c2 < 0.0f) return false;
    const float d1 = std::sqrt((u1x - v1x) * (u1x - v1x) + (u1y - v1y) * (u1y - v1y));
    const float d2 = std::sqrt((u2x - v2x) * (u2x - v2x) + (u2y - v2y) * (u2y - v2y));
    return std::fabs(d1 - d2) < limit;
}

enum class SecondTest { kAngle, kSide1, kSide2 };
enum class Inlier { kRounded1, kAxis12, kL1_25 };

struct SearchRule {
    const char* name;
    SecondTest second;
    Inlier inlier;
    bool logRowFailure;  // only the integer search names the row it could not get
};

template <typename P>
bool SecondConsistent(const SearchRule& rule, const P* ref, const P* test, uint16_t s, uint16_t a,
                      uint16_t b) {
    if (rule.second == SecondTest::kAngle) {
        return CosinesAgree(CosAt(ref[s], ref[a], ref[b]), CosAt(test[s], test[a], test[b]));
    }
    const float limit = rule.second == SecondTest::kSide1 ? 1.0f : 2.0f;
    return SideAgrees(Coord(ref[a], 0) - Coord(ref[s], 0), Coord(ref[a], 1) - Coord(ref[s], 1),
                      Coord(ref[b], 0) - Coord(ref[s], 0), Coord(ref[b], 1) - Coord(ref[s], 1),
                      Coord(test[a], 0) - Coord(test[s], 0), Coord(test[a], 1) - Coord(test[s], 1),
                      Coord(test[b], 0) - Coord(test[s], 0), Coord(test[b], 1) - Coord(test[s], 1), limit);
}

template <typename P>
bool IsInlier(const SearchRule& rule, const P& r, const P& t, float c, float sn, float dx, float dy) {
    const float x = Coord(t, 0) * c - Coord(t, 1) * sn + dx;
    const float y = Coord(t, 0) * sn + Coord(t, 1) * c + dy;
    switch (rule.inlier) {
        case Inlier::kRounded1: {
            const int32_t ex = RoundHalfAway(x) - static_cast<int32_t>(Coord(r, 0));
            const int32_t ey = RoundHalfAway(y) - static_cast<int32_t>(Coord(r, 1));
            return ex >= -1 && ex <= 1 && ey >= -1 && ey <= 1;
        }
        case Inlier::kAxis12:
            return std::fabs(x - Coord(r, 0)) < 1.2f && std::fabs(y - Coord(r, 1)) < 1.2f;
        case Inlier::kL1_25:
            return std::fabs(x - Coord(r, 0)) + std::fabs(y - Coord(r, 1)) < 2.5f;
    }
    return false;
}

inline void Estimate(float* dx, float* dy, float* th, const XrPoint16* r, const XrPoint16* t,
                     const uint16_t* idx, uint16_t n) {
    XrEstimateRotParms(dx, dy, th, r, t, idx, n);
}
inline void Estimate(float* dx, float* dy, float* th, const XrMatchPoint* r, const XrMatchPoint* t,
                     const uint16_t* idx, uint16_t n) {
    XrEstimateRotParmsF(dx, dy, th, r, t, idx, n);
}

void BuildH(float* h, float th, float dx, float dy) {
    const float c = static_cast<float>(std::cos(static_cast<double>(th)));
    const float s = static_cast<float>(std::sin(static_cast<double>(th)));
    const float v[kXrHMatrixLen] = {c, -s, dx, s, c, dy, 0.0f, 0.0f, 1.0f, th};
    std::memcpy(h, v, sizeof v);
}

// Work buffers of one search; every field is null until allocated.
struct SearchBuffers {
    uint8_t** d = nullptr;
    uint16_t n = 0;
    uint16_t* imp = nullptr;
    uint16_t* cons1 = nullptr;
    uint16_t* cons2 = nullptr;
    uint16_t* kept = nullptr;
    uint16_t* inl = nullptr;
    // The float searches' columns for the AVX2 path (null on the plain
    // path): x and y of both sets, then the seed's six columns.
    float* cols = nullptr;
    uint32_t stride = 0;  // floats per column, n rounded up past one register

    void Release() {
        if (d != nullptr) {
            for (uint16_t i = 0; i < n; ++i) XR_SAFE_FREE(d[i]);
            XR_SAFE_FREE(d);
        }
        XR_SAFE_FREE(imp);
        XR_SAFE_FREE(cons1);
        XR_SAFE_FREE(cons2);
        XR_SAFE_FREE(kept);
        XR_SAFE_FREE(inl);
        XR_SAFE_FREE(cols);
    }
};

#if XR_SIMD_AVX2
// The float searches' two pair-by-pair stages with eight partners side by
// side. Each value goes through the same float (and, for the angle test,
// double) operations as the plain loops, which are all correctly rounded
// (subtract, multiply, add, divide, square root), and through the same
// comparisons, so the matrices are the same bit for bit; an angle test
// that the cosine bound leaves open, or a NaN cosine, is decided by
// CosinesAgree itself.
constexpr uint32_t kColumnCount = 11;  // 4 for the sets, 7 for a seed

// Calls f(k) for each set bit k of m, lowest first.
template <typename F>
__attribute__((always_inline)) inline void ForEachBit(uint32_t m, F f) {
    while (m != 0) {
        f(static_cast<uint32_t>(__builtin_ctz(m)));
        m &= m - 1;
    }
}

inline uint32_t LanesBelow(uint32_t left) { return left >= 8 ? 0xFFu : (1u << left) - 1u; }

XR_TARGET_AVX2 inline __m256 AbsPs(__m256 v) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v); }

// Bits 0 .. 7 of m as the bytes 0 / 1 of a word, byte k for bit k (the
// product places bit k of the low seven at bit 8k with no two terms on one
// bit, so nothing carries).
inline uint64_t BitsToBytes(uint32_t m) {
    return ((static_cast<uint64_t>(m & 0x7Fu) * 0x0002040810204081u) & 0x0101010101010101u) |
           (static_cast<uint64_t>((m >> 7) & 1u) << 56);
}

// Entries q0 + k (bits k of m) of row a above the diagonal set to 1: the
// eight bytes at once where they lie inside the row (the bytes of a row
// above the diagonal are written by this row's pass alone, over zeros),
// else one by one.
inline void SetRowBits(uint8_t* row, uint32_t q0, uint32_t rowLen, uint32_t m) {
    if (q0 + 8u <= rowLen) {
        const uint64_t bytes = BitsToBytes(m);
        std::memcpy(row + q0, &bytes, sizeof bytes);
    } else {
        ForEachBit(m, [&](uint32_t k) { row[q0 + k] = 1; });
    }
}

// The entries below the diagonal of a symmetric 0 / 1 matrix from those
// above it.
inline void MirrorUpper(uint8_t** d, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* row = d[i];
        for (uint32_t j = i + 1; j < n; ++j) d[j][i] = row[j];
    }
}

// Distance consistency of every two pairs (|dr - dt| < 2.0), the entries
// above the diagonal set row by row and mirrored, with the importances
// counted as the entries are set: the same integers as the row sums of the
// plain matrix (the diagonal counts once). A row's count is a population
// count per register; the column counts are float lanes (exact: at most n)
// in colCount, stride floats that are free until a seed's columns.
XR_TARGET_AVX2 void DistanceMatrixAvx2(const float* cols, uint32_t stride, uint16_t n, uint8_t** d,
                                       uint16_t* imp, float* colCount) {
    const float* rx = cols;
    const float* ry = cols + stride;
    const float* tx = cols + 2 * stride;
    const float* ty = cols + 3 * stride;
    const __m256 two = _mm256_set1_ps(2.0f), one = _mm256_set1_ps(1.0f);
    for (uint32_t j = 0; j < stride; ++j) colCount[j] = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        const __m256 rxi = _mm256_set1_ps(rx[i]), ryi = _mm256_set1_ps(ry[i]);
        const __m256 txi = _mm256_set1_ps(tx[i]), tyi = _mm256_set1_ps(ty[i]);
        uint32_t rowCount = 1;  // the diagonal
        d[i][i] = 1;
        for (uint32_t j0 = i + 1; j0 < n; j0 += 8) {
            const __m256 dxr = _mm256_sub_ps(rxi, _mm256_loadu_ps(rx + j0));
            const __m256 dyr = _mm256_sub_ps(ryi, _mm256_loadu_ps(ry + j0));
            const __m256 dxt = _mm256_sub_ps(txi, _mm256_loadu_ps(tx + j0));
            const __m256 dyt = _mm256_sub_ps(tyi, _mm256_loadu_ps(ty + j0));
            const __m256 dr = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(dxr, dxr), _mm256_mul_ps(dyr, dyr)));
            const __m256 dt = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(dxt, dxt), _mm256_mul_ps(dyt, dyt)));
            const __m256 near = _mm256_cmp_ps(AbsPs(_mm256_sub_ps(dr, dt)), two, _CMP_LT_OQ);
            const uint32_t m = static_cast<uint32_t>(_mm256_movemask_ps(near)) & LanesBelow(n - j0);
            rowCount += static_cast<uint32_t>(__builtin_popcount(m));
            // Lanes past n count into the padding, which is never read.
            _mm256_storeu_ps(colCount + j0,
                             _mm256_add_ps(_mm256_loadu_ps(colCount + j0), _mm256_and_ps(near, one)));
            SetRowBits(d[i], j0, n, m);
        }
        imp[i] = static_cast<uint16_t>(rowCount + static_cast<uint32_t>(colCount[i]));
    }
    MirrorUpper(d, n);
}

// The seed's partner vectors as columns by list position p: u = P(list[p]) -
// P(s) in the reference and the test set, |u|^2 as CosAt forms it, and a
// mark for the positions that hold the seed itself; eight zero positions
// follow the list so that a register may read past its end.
void SeedColumns(const XrMatchPoint* ref, const XrMatchPoint* test, uint16_t s, const uint16_t* list,
                 uint16_t c, float* cols, uint32_t stride) {
    float* uxr = cols + 4 * stride;
    float* uyr = uxr + stride;
    float* nr = uyr + stride;
    float* uxt = nr + stride;
    float* uyt = uxt + stride;
    float* nt = uyt + stride;
    float* seed = nt + stride;
    for (uint32_t p = 0; p < c; ++p) {
        const XrMatchPoint& a = ref[list[p]];
        const XrMatchPoint& b = test[list[p]];
        uxr[p] = a.x - ref[s].x;
        uyr[p] = a.y - ref[s].y;
        nr[p] = uxr[p] * uxr[p] + uyr[p] * uyr[p];
        uxt[p] = b.x - test[s].x;
        uyt[p] = b.y - test[s].y;
        nt[p] = uxt[p] * uxt[p] + uyt[p] * uyt[p];
        seed[p] = list[p] == s ? 1.0f : 0.0f;
    }
    for (uint32_t p = c; p < c + 8u; ++p) uxr[p] = uyr[p] = nr[p] = uxt[p] = uyt[p] = nt[p] = seed[p] = 0.0f;
}

// Cosine at the seed for eight partners q of row a: dot / sqrt(den), a zero
// denominator taken as 1.
XR_TARGET_AVX2 inline __m256 CosLanes(__m256 ux, __m256 uy, __m256 nu, const float* vx, const float* vy,
                                      const float* nv) {
    const __m256 dot =
        _mm256_add_ps(_mm256_mul_ps(ux, _mm256_loadu_ps(vx)), _mm256_mul_ps(uy, _mm256_loadu_ps(vy)));
    __m256 den = _mm256_mul_ps(nu, _mm256_loadu_ps(nv));
    den = _mm256_blendv_ps(den, _mm256_set1_ps(1.0f), _mm256_cmp_ps(den, _mm256_setzero_ps(), _CMP_EQ_OQ));
    return _mm256_div_ps(dot, _mm256_sqrt_ps(den));
}

// The cosine bound of CosinesAgree on four lanes without its square root:
// c = ab + sqrt(rest) lies above K exactly when K - ab < 0 or rest > (K -
// ab)^2, and below K exactly when K - ab > 0 and rest < (K - ab)^2. Both
// forms round by about 1e-16, while the band around cos 3 degrees reaches
// 9e-6 to either side, so a lane decided here is decided as the arccosines
// decide. Bit k of *inside when above kCosInside, of *outside when below
// kCosOutside (NaN lanes are left to the caller).
XR_TARGET_AVX2 inline void BoundLanes(__m128 cr, __m128 ct, uint32_t* inside, uint32_t* outside) {
    // Clamped as CosinesAgree clamps (without it a cosine past 1 would only
    // leave the lane open).
    const __m256d one = _mm256_set1_pd(1.0), minusOne = _mm256_set1_pd(-1.0), zero = _mm256_setzero_pd();
    const __m256d a = _mm256_min_pd(_mm256_max_pd(_mm256_cvtps_pd(cr), minusOne), one);
    const __m256d b = _mm256_min_pd(_mm256_max_pd(_mm256_cvtps_pd(ct), minusOne), one);
    const __m256d rest =
        _mm256_mul_pd(_mm256_sub_pd(one, _mm256_mul_pd(a, a)), _mm256_sub_pd(one, _mm256_mul_pd(b, b)));
    const __m256d ab = _mm256_mul_pd(a, b);
    const __m256d di = _mm256_sub_pd(_mm256_set1_pd(kCosInside), ab);
    const __m256d dout = _mm256_sub_pd(_mm256_set1_pd(kCosOutside), ab);
    const __m256d above = _mm256_or_pd(_mm256_cmp_pd(di, zero, _CMP_LT_OQ),
                                       _mm256_cmp_pd(rest, _mm256_mul_pd(di, di), _CMP_GT_OQ));
    const __m256d below = _mm256_and_pd(_mm256_cmp_pd(dout, zero, _CMP_GT_OQ),
                                        _mm256_cmp_pd(rest, _mm256_mul_pd(dout, dout), _CMP_LT_OQ));
    *inside = static_cast<uint32_t>(_mm256_movemask_pd(above));
    *outside = static_cast<uint32_t>(_mm256_movemask_pd(below));
}

// The second test of a seed over its list (the block of d cleared, the
// diagonal set): the angle test, or the turning sense and third side within
// limit; the entries above the diagonal set row by row, then mirrored.
XR_TARGET_AVX2 void SeedMatrixAvx2(bool angle, float limit, const float* cols, uint32_t stride, uint16_t c,
                                   uint8_t** d) {
    const float* uxr = cols + 4 * stride;
    const float* uyr = uxr + stride;
    const float* nr = uyr + stride;
    const float* uxt = nr + stride;
    const float* uyt = uxt + stride;
    const float* nt = uyt + stride;
    const float* seed = nt + stride;
    const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps(), lim = _mm256_set1_ps(limit);
    alignas(32) float crs[8], cts[8];
    for (uint32_t a = 0; a < c; ++a) {
        if (seed[a] != 0.0f) continue;
        const __m256 u1x = _mm256_set1_ps(uxr[a]), u1y = _mm256_set1_ps(uyr[a]);
        const __m256 u2x = _mm256_set1_ps(uxt[a]), u2y = _mm256_set1_ps(uyt[a]);
        const __m256 n1 = _mm256_set1_ps(nr[a]), n2 = _mm256_set1_ps(nt[a]);
        for (uint32_t q0 = a + 1; q0 < c; q0 += 8) {
            const uint32_t valid =
                LanesBelow(c - q0) & ~static_cast<uint32_t>(_mm256_movemask_ps(
                                         _mm256_cmp_ps(_mm256_loadu_ps(seed + q0), one, _CMP_EQ_OQ)));
            uint32_t agree = 0;
            if (angle) {
                const __m256 cr = CosLanes(u1x, u1y, n1, uxr + q0, uyr + q0, nr + q0);
                const __m256 ct = CosLanes(u2x, u2y, n2, uxt + q0, uyt + q0, nt + q0);
                const uint32_t nan =
                    static_cast<uint32_t>(_mm256_movemask_ps(_mm256_cmp_ps(cr, ct, _CMP_UNORD_Q)));
                uint32_t inLo, outLo, inHi, outHi;
                BoundLanes(_mm256_castps256_ps128(cr), _mm256_castps256_ps128(ct), &inLo, &outLo);
                BoundLanes(_mm256_extractf128_ps(cr, 1), _mm256_extractf128_ps(ct, 1), &inHi, &outHi);
                const uint32_t inside = inLo | (inHi << 4), outside = outLo | (outHi << 4);
                agree = inside;  // NaN lanes are open, and the open ones are decided below
                const uint32_t open = (~(inside | outside) | nan) & valid;
                if (open != 0) {
                    _mm256_store_ps(crs, cr);
                    _mm256_store_ps(cts, ct);
                    ForEachBit(open, [&](uint32_t k) {
                        if (CosinesAgree(crs[k], cts[k]))
                            agree |= 1u << k;
                        else
                            agree &= ~(1u << k);
                    });
                }
            } else {
                const __m256 v1x = _mm256_loadu_ps(uxr + q0), v1y = _mm256_loadu_ps(uyr + q0);
                const __m256 v2x = _mm256_loadu_ps(uxt + q0), v2y = _mm256_loadu_ps(uyt + q0);
                const __m256 c1 = _mm256_sub_ps(_mm256_mul_ps(u1x, v1y), _mm256_mul_ps(u1y, v1x));
                const __m256 c2 = _mm256_sub_ps(_mm256_mul_ps(u2x, v2y), _mm256_mul_ps(u2y, v2x));
                const __m256 opposed = _mm256_cmp_ps(_mm256_mul_ps(c1, c2), zero, _CMP_LT_OQ);
                const __m256 e1x = _mm256_sub_ps(u1x, v1x), e1y = _mm256_sub_ps(u1y, v1y);
                const __m256 e2x = _mm256_sub_ps(u2x, v2x), e2y = _mm256_sub_ps(u2y, v2y);
                const __m256 d1 =
                    _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(e1x, e1x), _mm256_mul_ps(e1y, e1y)));
                const __m256 d2 =
                    _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(e2x, e2x), _mm256_mul_ps(e2y, e2y)));
                const __m256 close = _mm256_cmp_ps(AbsPs(_mm256_sub_ps(d1, d2)), lim, _CMP_LT_OQ);
                agree = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_andnot_ps(opposed, close)));
            }
            SetRowBits(d[a], q0, c, agree & valid);
        }
    }
    MirrorUpper(d, c);
}
#endif

// The AVX2 stages where the search has its columns (float pairs on a
// processor with AVX2); false leaves the stage to the plain loops.
inline bool DistanceMatrixFast(const XrPoint16*, const XrPoint16*, SearchBuffers&, uint16_t) { return false; }
inline bool DistanceMatrixFast(const XrMatchPoint* ref, const XrMatchPoint* test, SearchBuffers& b,
                               uint16_t n) {
#if XR_SIMD_AVX2
    if (b.cols == nullptr) return false;
    float* c = b.cols;
    for (uint32_t i = 0; i < n; ++i) {
        c[i] = ref[i].x;
        c[b.stride + i] = ref[i].y;
        c[2 * b.stride + i] = test[i].x;
        c[3 * b.stride + i] = test[i].y;
    }
    for (uint32_t i = n; i < b.stride; ++i)
        c[i] = c[b.stride + i] = c[2 * b.stride + i] = c[3 * b.stride + i] = 0.0f;
    DistanceMatrixAvx2(c, b.stride, n, b.d, b.imp, c + 4 * b.stride);
    return true;
#else
    (void)ref;
    (void)test;
    (void)b;
    (void)n;
    return false;
#endif
}
inline bool SeedMatrixFast(const SearchRule&, const XrPoint16*, const XrPoint16*, SearchBuffers&, uint16_t,
                           const uint16_t*, uint16_t) {
    return false;
}
inline bool SeedMatrixFast(const SearchRule& rule, const XrMatchPoint* ref, const XrMatchPoint* test,
                           SearchBuffers& b, uint16_t s, const uint16_t* list, uint16_t c) {
#if XR_SIMD_AVX2
    if (b.cols == nullptr) return false;
    SeedColumns(ref, test, s, list, c, b.cols, b.stride);
    SeedMatrixAvx2(rule.second == SecondTest::kAngle, rule.second == SecondTest::kSide1 ? 1.0f : 2.0f, b.cols,
                   b.stride, c, b.d);
    return true;
#else
    (void)rule;
    (void)ref;
    (void)test;
    (void)b;
    (void)s;
    (void)list;
    (void)c;
    return false;
#endif
}

// One seed s with its candidate list; on success writes the transform and
// index outputs and returns the supporting count, else 0.
template <typename P>
uint16_t TrySeed(const SearchRule& rule, const P* ref, const P* test, SearchBuffers& b, uint16_t s,
                 const uint16_t* list, uint16_t c, float* hOut, uint16_t* indexOut) {
    uint8_t** d = b.d;
    for (uint16_t a = 0; a < c; ++a) {
        std::memset(d[a], 0, c);
        d[a][a] = 1;
    }
    if (!SeedMatrixFast(rule, ref, test, b, s, list, c)) {
        for (uint16_t a = 0; a < c; ++a) {
            if (list[a] == s) continue;
            for (uint16_t q = static_cast<uint16_t>(a + 1); q < c; ++q) {
                if (list[q] == s) continue;
                if (SecondConsistent(rule, ref, test, s, list[a], list[q])) d[a][q] = d[q][a] = 1;
            }
        }
    }
    uint16_t best2 = 0, best2Val = 0;
    for (uint16_t a = 0; a < c; ++a) {
        uint16_t sum = 0;
        for (uint16_t q = 0; q < c; ++q) sum = static_cast<uint16_t>(sum + d[a][q]);
        b.imp[a] = sum;  // the distance importances are no longer needed
        if (sum > best2Val) {
            best2Val = sum;
            best2 = a;
        }
    }
    if (c < 3) return 0;
    uint16_t nk = 0;
    for (uint16_t k = 0; k < c; ++k) {
        if (d[best2][k] == 1 && b.imp[k] > 3) b.kept[nk++] = list[k];
    }
    if (nk + 1 < 5) return 0;
    float dx = 0.0f, dy = 0.0f, th = 0.0f;
    Estimate(&dx, &dy, &th, ref, test, b.kept, nk);
    b.kept[nk++] = s;
    float cs = static_cast<float>(std::cos(static_cast<double>(th)));
    float sn = static_cast<float>(std::sin(static_cast<double>(th)));
    uint16_t ni = 0;
    bool seedKept = false;
    for (uint16_t k = 0; k < nk; ++k) {
        const uint16_t i = b.kept[k];
        if (IsInlier(rule, ref[i], test[i], cs, sn, dx, dy)) {
            b.inl[ni++] = i;
            if (k == nk - 1) seedKept = true;
        }
    }
    if (ni < 5) return 0;
    Estimate(&dx, &dy, &th, ref, test, b.inl, ni);
    if (!seedKept) return 0;
    if (hOut != nullptr) BuildH(hOut, th, dx, dy);
    if (indexOut != nullptr) std::memcpy(indexOut, b.inl, sizeof(uint16_t) * ni);
    return ni;
}

template <typename P>
uint16_t Search(const SearchRule& rule, const P* ref, const P* test, uint16_t n, float* hOut,
                uint16_t* indexOut) {
    if (ref == nullptr || test == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...(refSet == NULL) || (testSet == NULL)\n", rule.name);
        return 0;
    }
    if (n < 3) {
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...setLength < 3\n", rule.name);
        return 0;
    }
    SearchBuffers b;
    uint16_t result = 0;
    b.d = static_cast<uint8_t**>(XrSafeAlloc(static_cast<uint32_t>(sizeof(uint8_t*) * n)));
    if (b.d == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...pDArray == NULL\n", rule.name);
        goto cleanup;
    }
    b.n = n;
    for (uint16_t i = 0; i < n; ++i) {
        b.d[i] = static_cast<uint8_t*>(XrSafeAlloc(n));
        if (b.d[i] == nullptr) {
            if (rule.logRowFailure)
                XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...pDArray[%d] == NULL\n", rule.name, i);
            goto cleanup;
        }
    }
    b.imp = static_cast<uint16_t*>(XrSafeAlloc(2u * n));
    if (b.imp == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...pImportance == NULL\n", rule.name);
        goto cleanup;
    }
    b.cons1 = static_cast<uint16_t*>(XrSafeAlloc(2u * n));
    if (b.cons1 == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...pConsTmp1 == NULL\n", rule.name);
        goto cleanup;
    }
    b.cons2 = static_cast<uint16_t*>(XrSafeAlloc(2u * n));
    if (b.cons2 == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...pConsTmp2 == NULL\n", rule.name);
        goto cleanup;
    }
    // The kept and inlier lists of a seed (n + 1: the seed may be appended to a
    // list that already holds it when its own importance is low).
    b.kept = static_cast<uint16_t*>(XrSafeAlloc(2u * (n + 1u)));
    b.inl = static_cast<uint16_t*>(XrSafeAlloc(2u * (n + 1u)));
    if (b.kept == nullptr || b.inl == nullptr) goto cleanup;

#if XR_SIMD_AVX2
    // The columns of the AVX2 stages, taken last so that the plain buffers
    // fail at the same allocations on every processor.
    if (std::is_same_v<P, XrMatchPoint> && XrUseAvx2()) {
        b.stride = (n + 8u + 7u) & ~7u;
        b.cols =
            static_cast<float*>(XrSafeAlloc(kColumnCount * b.stride * static_cast<uint32_t>(sizeof(float))));
        if (b.cols == nullptr) goto cleanup;
    }
#endif

    {
        const bool counted = DistanceMatrixFast(ref, test, b, n);
        if (!counted) {
            for (uint16_t i = 0; i < n; ++i) b.d[i][i] = 1;
            for (uint16_t i = 0; i < n; ++i) {
                for (uint16_t j = static_cast<uint16_t>(i + 1); j < n; ++j) {
                    const float dr = PairDist(ref[i], ref[j]);
                    const float dt = PairDist(test[i], test[j]);
                    if (std::fabs(dr - dt) < 2.0f) b.d[i][j] = b.d[j][i] = 1;
                }
            }
        }
        uint16_t best = 0, bestVal = 0, second = 0, secondVal = 0;
        for (uint16_t i = 0; i < n; ++i) {
            uint16_t sum = 0;
            if (counted) {
                sum = b.imp[i];
            } else {
                for (uint16_t j = 0; j < n; ++j) sum = static_cast<uint16_t>(sum + b.d[i][j]);
            }
            b.imp[i] = sum;
            if (sum > bestVal) {
                second = best;
                secondVal = bestVal;
                best = i;
                bestVal = sum;
            } else if (sum > secondVal) {
                second = i;
                secondVal = sum;
            }
        }
        uint16_t c1 = 0, c2 = 0;
        for (uint16_t k = 0; k < n; ++k) {
            if (b.imp[k] > 4) {
                if (b.d[best][k] == 1) b.cons1[c1++] = k;
                if (b.d[second][k] == 1) b.cons2[c2++] = k;
            }
        }
        result = TrySeed(rule, ref, test, b, best, b.cons1, c1, hOut, indexOut);
        if (result == 0) result = TrySeed(rule, ref, test, b, second, b.cons2, c2, hOut, indexOut);
    }
cleanup:
    b.Release();
    return result;
}

template <typename P>
void EstimateCore(float* dx, float* dy, float* dtheta, const P* ref, const P* test, const uint16_t* idx,
                  uint16_t n, const char* name) {
    if (dx == nullptr || dy == nullptr || dtheta == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...(dx == NULL) || (dy == NULL) || (dtheta == NULL)\n", name);
        return;
    }
    if (idx == nullptr || n == 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...(consensusSetIndex == NULL) || (consensusSetNums == 0)\n",
               name);
        return;
    }
    if (ref == nullptr || test == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...(refSet == NULL) || (testSet == NULL)\n", name);
        return;
    }
    float kc = 0.0f, ks = 0.0f;
    if constexpr (std::is_same_v<P, XrPoint16>) {
        // 64-bit sums: n x the sum of products passes 2^31 for a few hundred
        // pairs on a 128-pixel sensor; the same values wherever 32 bits hold.
        int64_t srt = 0, scr = 0, rx = 0, ry = 0, tx = 0, ty = 0;
        for (uint16_t k = 0; k < n; ++k) {
            const P& r = ref[idx[k]];
            const P& t = test[idx[k]];
            srt += r.x * t.x + r.y * t.y;
            scr += t.x * r.y - t.y * r.x;
            rx += r.x;
            ry += r.y;
            tx += t.x;
            ty += t.y;
        }
        kc = static_cast<float>(n * srt - (rx * tx + ry * ty));
        ks = static_cast<float>(n * scr - (tx * ry - ty * rx));
    } else {
        float srt = 0.0f, scr = 0.0f, rx = 0.0f, ry = 0.0f, tx = 0.0f, ty = 0.0f;
        for (uint16_t k = 0; k < n; ++k) {
            const P& r = ref[idx[k]];
            const P& t = test[idx[k]];
            srt += r.x * t.x + r.y * t.y;
            scr += t.x * r.y - t.y * r.x;
            rx += r.x;
            ry += r.y;
            tx += t.x;
            ty += t.y;
        }
        const float fn = static_cast<float>(n);
        kc = fn * srt - (rx * tx + ry * ty);
        ks = fn * scr - (tx * ry - ty * rx);
    }
    const float th = XrFastAtan2(kc, ks);
    const float c = static_cast<float>(std::cos(static_cast<double>(th)));
    const float s = static_cast<float>(std::sin(static_cast<double>(th)));
    float sx = 0.0f, sy = 0.0f;
    for (uint16_t k = 0; k < n; ++k) {
        const P& r = ref[idx[k]];
        const P& t = test[idx[k]];
        const float txf = static_cast<float>(t.x), tyf = static_cast<float>(t.y);
        sx += static_cast<float>(r.x) - txf * c + tyf * s;
        sy += static_cast<float>(r.y) - txf * s - tyf * c;
    }
    const float inv = 1.0f / static_cast<float>(n);
    *dx = inv * sx;
    *dy = inv * sy;
    *dtheta = th;
}

const SearchRule kRuleNew = {"XrRansacNew", SecondTest::kAngle, Inlier::kRounded1, true};
const SearchRule kRuleAngle = {"XrRansacNewAngle", SecondTest::kAngle, Inlier::kAxis12, false};
const SearchRule kRuleSide = {"XrRansacNewSide", SecondTest::kSide1, Inlier::kAxis12, false};
const SearchRule kRuleSideL1 = {"XrRansacNewSideL1", SecondTest::kSide2, Inlier::kL1_25, false};

}  // namespace

uint16_t XrRansacNew(const XrPoint16* refSet, const XrPoint16* testSet, uint16_t setLength, float* transform,
                     uint16_t* index) {
    return Search(kRuleNew, refSet, testSet, setLength, transform, index);
}

uint16_t XrRansacNewAngle(const XrMatchPoint* refSet, const XrMatchPoint* testSet, uint16_t setLength,
                          float* /*transform*/, uint16_t* index) {
    return Search(kRuleAngle, refSet, testSet, setLength, gRansacHMatrix, index);
}

uint16_t XrRansacNewSide(const XrMatchPoint* refSet, const XrMatchPoint* testSet, uint16_t setLength,
                         float* /*transform*/, uint16_t* index) {
    return Search(kRuleSide, refSet, testSet, setLength, gRansacHMatrix, index);
}

uint16_t XrRansacNewSideL1(const XrMatchPoint* refSet, const XrMatchPoint* testSet, uint16_t setLength,
                           float* /*transform*/, uint16_t* index) {
    return Search(kRuleSideL1, refSet, testSet, setLength, gRansacHMatrix, index);
}

void XrEstimateRotParms(float* dx, float* dy, float* dtheta, const XrPoint16* refSet,
                        const XrPoint16* testSet, const uint16_t* consensusSetIndex,
                        uint16_t consensusSetNums) {
    EstimateCore(dx, dy, dtheta, refSet, testSet, consensusSetIndex, consensusSetNums, "XrEstimateRotParms");
}

void XrEstimateRotParmsF(float* dx, float* dy, float* dtheta, const XrMatchPoint* refSet,
                         const XrMatchPoint* testSet, const uint16_t* consensusSetIndex,
                         uint16_t consensusSetNums) {
    EstimateCore(dx, dy, dtheta, refSet, testSet, consensusSetIndex, consensusSetNums, "XrEstimateRotParmsF");
}

float XrFastAtan2(float x, float y) {
    const float ax = std::fabs(x), ay = std::fabs(y);
    if (ax < 1e-10f && ay < 1e-10f) return 0.0f;
    const float t = (ax < ay ? ax : ay) / (ax > ay ? ax : ay);
    if (static_cast<int>(t * 10.0f) >= 10) {
        if (x > 0.0f) return y > 0.0f ? kPi / 4.0f : -kPi / 4.0f;
        return y > 0.0f ? 3.0f * kPi / 4.0f : -3.0f * kPi / 4.0f;
    }
    const float t2 = t * t;
    const float t3 = t2 * t, t5 = t3 * t2, t7 = t5 * t2, t9 = t7 * t2;
    float p = t - t3 * 0.33333334f + t5 * 0.2f - t7 * 0.14285715f + t9 * 0.06666667f;
    if (ay > ax) p = kPi / 2.0f - p;
    if (x > 0.0f) return y >= 0.0f ? p : -p;
    return y > 0.0f ? kPi - p : -(kPi - p);
}

// ---- Small helpers without callers ----

int32_t XrFloorToInt(float v) {
    int32_t r = RoundHalfAway(v);
    if (static_cast<float>(r) > v) --r;
    return r;
}

int32_t XrCeilToInt(float v) {
    int32_t r = RoundHalfAway(v);
    if (static_cast<float>(r) < v) ++r;
    return r;
}

namespace {
float WrapTwoPi(float a) {
    const float twoPi = 2.0f * kPi;
    while (a < 0.0f) a += twoPi;
    while (a >= twoPi) a -= twoPi;
    return a;
}
}  // namespace

int32_t XrSinSign(float angle) {
    if (!std::isfinite(angle)) return 1;
    const float a = WrapTwoPi(angle);
    return a <= kPi ? 1 : -1;
}

int32_t XrCosSign(float angle) {
    if (!std::isfinite(angle)) return 1;
    const float a = WrapTwoPi(angle);
    return (a > kPi / 2.0f && a <= 3.0f * kPi / 2.0f) ? -1 : 1;
}

float XrPointDist(XrPoint16 a, XrPoint16 b) { return PairDist(a, b); }

int32_t XrPointDistSq(XrPoint16 a, XrPoint16 b) {
    const int32_t dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

float XrVertexAngle(XrPoint16 vertex, XrPoint16 a, XrPoint16 b) { return AngleAt(vertex, a, b); }

float XrVertexAngleF(const XrMatchPoint* vertex, const XrMatchPoint* a, const XrMatchPoint* b) {
    if (vertex == nullptr || a == nullptr || b == nullptr) return 0.0f;
    return AngleAt(*vertex, *a, *b);
}

int32_t XrSideCheck1(const float* u1, const float* v1, const float* u2, const float* v2) {
    if (u1 == nullptr || v1 == nullptr || u2 == nullptr || v2 == nullptr) return 0;
    return SideAgrees(u1[0], u1[1], v1[0], v1[1], u2[0], u2[1], v2[0], v2[1], 1.0f) ? 1 : 0;
}

int32_t XrSideCheck2(const float* u1, const float* v1, const float* u2, const float* v2) {
    if (u1 == nullptr || v1 == nullptr || u2 == nullptr || v2 == nullptr) return 0;
    return SideAgrees(u1[0], u1[1], v1[0], v1[1], u2[0], u2[1], v2[0], v2[1], 2.0f) ? 1 : 0;
}

// ---- Scale-bias check (no caller) ----

namespace {

bool gScaleBiasFlag = false;   // XrScaleBiasCheck's
bool gScaleBiasFlagF = false;  // XrScaleBiasCheckF's

constexpr float kBiasDistTol = 5.0f;   // distances to the anchor agree within this
constexpr float kBiasAngleTol = 5.0f;  // degrees

// Walks the unmarked entries k of the list (positions other than the anchor)
// with a partner j: the next unmarked entry, or while the flag is set the
// nearest earlier one. A pair counts when the distances to the anchor agree
// within 5 and the angles at the anchor between k and j agree within 5
// degrees; it counts towards "second set larger" or "first set larger" when
// the distances differ (ties count to neither). Bias: once the counted pairs
// reach max(2, count / 2) and the two tallies differ by at least half the
// larger, non-zero one.
template <typename P>
int16_t ScaleBias(const P* ref, const P* test, const uint16_t* list, uint16_t n, uint16_t anchor,
                  const uint8_t* mark, uint16_t count, bool& flag) {
    if (anchor == 0) {
        flag = false;
        return 1;
    }
    if (ref == nullptr || test == nullptr || list == nullptr || mark == nullptr || anchor >= n) return 1;
    const auto usable = [&](int32_t pos) { return pos != anchor && mark[pos] != 1; };
    const P& ra = ref[list[anchor]];
    const P& ta = test[list[anchor]];
    const uint32_t need = std::max<uint32_t>(2u, count / 2u);
    uint32_t counted = 0, secondLarger = 0, firstLarger = 0;
    for (int32_t k = 0; k < n; ++k) {
        if (!usable(k)) continue;
        int32_t j = -1;
        if (flag) {
            for (int32_t q = k - 1; q >= 0 && j < 0; --q)
                if (usable(q)) j = q;
        } else {
            for (int32_t q = k + 1; q < n && j < 0; ++q)
                if (usable(q)) j = q;
        }
        if (j < 0) continue;
        const float dr = PairDist(ref[list[k]], ra);
        const float dt = PairDist(test[list[k]], ta);
        if (!(std::fabs(dr - dt) < kBiasDistTol)) continue;
        const float angR = AngleAt(ra, ref[list[k]], ref[list[j]]);
        const float angT = AngleAt(ta, test[list[k]], test[list[j]]);
        if (!(std::fabs(angR - angT) < kBiasAngleTol)) continue;
        ++counted;
        if (dt > dr) ++secondLarger;
        if (dr > dt) ++firstLarger;
        const uint32_t hi = std::max(secondLarger, firstLarger);
        const uint32_t lo = std::min(secondLarger, firstLarger);
        if (counted >= need && hi > 0 && 2 * (hi - lo) >= hi) {
            flag = true;
            return 0;
        }
    }
    return 1;
}

}  // namespace

int16_t XrScaleBiasCheck(const XrPoint16* refSet, const XrPoint16* testSet, const uint16_t* list, uint16_t n,
                         uint16_t anchor, const uint8_t* mark, uint16_t count) {
    return ScaleBias(refSet, testSet, list, n, anchor, mark, count, gScaleBiasFlag);
}

int16_t XrScaleBiasCheckF(const XrMatchPoint* refSet, const XrMatchPoint* testSet, const uint16_t* list,
                          uint16_t n, uint16_t anchor, const uint8_t* mark, uint16_t count) {
    return ScaleBias(refSet, testSet, list, n, anchor, mark, count, gScaleBiasFlagF);
}

// ---- The older registration on two-point hypotheses ----

namespace {

struct OldState {
    uint16_t n = 0;        // pairs of the set
    uint8_t* d = nullptr;  // left x left consistency matrix, row length n
    uint16_t* imp = nullptr;
    uint16_t* idx = nullptr;  // remaining pairs (set indexes)
    uint16_t left = 0;
    uint8_t at(uint16_t i, uint16_t j) const { return d[static_cast<uint32_t>(i) * n + j]; }
    uint8_t& at(uint16_t i, uint16_t j) { return d[static_cast<uint32_t>(i) * n + j]; }
    void Importance() {
        for (uint16_t i = 0; i < left; ++i) {
            uint16_t s = 0;
            for (uint16_t j = 0; j < left; ++j) s = static_cast<uint16_t>(s + at(i, j));
            imp[i] = s;
        }
    }
    // Keeps the remaining entries whose keep flag is set, matrix included.
    void Compact(const uint8_t* keep) {
        uint16_t out = 0;
        for (uint16_t i = 0; i < left; ++i) {
            if (!keep[i]) continue;
            uint16_t oc = 0;
            for (uint16_t j = 0; j < left; ++j) {
                if (keep[j]) at(out, oc++) = at(i, j);
            }
            idx[out] = idx[i];
            imp[out] = imp[i];
            ++out;
        }
        left = out;
    }
};

void Estimate2Pts(const XrPoint16& r1, const XrPoint16& t1, const XrPoint16& r2, const XrPoint16& t2,
                  float* th, float* dx, float* dy) {
    const double drx = r1.x - r2.x, dry = r1.y - r2.y, dtx = t1.x - t2.x, dty = t1.y - t2.y;
    const double pi = 3.14159265358979323846;
    double a;
    if (drx == -dty && dry == dtx) {
        a = pi / 2;
    } else if (drx == dty && dry == -dtx) {
        a = 3 * pi / 2;
    } else {
        const double dot = dtx * drx + dty * dry;
        a = std::atan((dtx * dry - dty * drx) / (dot + 1e-10));
        if (dot < 0) a += pi;
        if (a < 0) a += 2 * pi;
    }
    const double c = std::cos(a), s = std::sin(a);
    *dx = static_cast<float>(((r1.x - t1.x * c + t1.y * s) + (r2.x - t2.x * c + t2.y * s)) / 2);
    *dy = static_cast<float>(((r1.y - t1.x * s - t1.y * c) + (r2.y - t2.x * s - t2.y * c)) / 2);
    *th = static_cast<float>(a);
}

// A two-point hypothesis (set indexes p, q); false when none is left.
bool FindCandi2Pts(OldState& st, uint16_t* tmpImp, uint16_t* tmpIdx, uint8_t* keep, uint16_t* p,
                   uint16_t* q) {
    while (st.left > 1) {
        uint16_t pi = 0;
        for (uint16_t i = 1; i < st.left; ++i)
            if (st.imp[i] > st.imp[pi]) pi = i;
        uint16_t np = 0;
        for (uint16_t j = 0; j < st.left; ++j) {
            if (j != pi && st.at(pi, j)) {
                tmpImp[np] = st.imp[j];
                tmpIdx[np] = j;
                ++np;
            }
        }
        for (uint16_t tries = 0; tries < np; ++tries) {
            uint16_t bi = 0;
            for (uint16_t k = 1; k < np; ++k)
                if (tmpImp[k] > tmpImp[bi]) bi = k;
            const uint16_t qi = tmpIdx[bi];
            tmpImp[bi] = 0;
            for (uint16_t k = 0; k < st.left; ++k) {
                if (k != pi && k != qi && st.at(pi, k) && st.at(qi, k)) {
                    *p = st.idx[pi];
                    *q = st.idx[qi];
                    return true;
                }
            }
        }
        // No partner works: drop p and start over while more than 2 remain.
        for (uint16_t i = 0; i < st.left; ++i) keep[i] = i != pi;
        st.Compact(keep);
        if (st.left <= 2) break;
    }
    return false;
}

}  // namespace

uint16_t XrRansac(const XrPoint16* refSet, const XrPoint16* testSet, uint16_t setLength, float* transform,
                  uint16_t* index) {
    float th = 0.0f, dx = 0.0f, dy = 0.0f;
    uint16_t best = 0;
    OldState st;
    uint16_t* tmpImp = nullptr;
    uint16_t* tmpIdx = nullptr;
    uint16_t* inl = nullptr;
    uint8_t* keep = nullptr;
    const uint16_t n = setLength;
    if (refSet == nullptr || testSet == nullptr || n < 3) goto finish;
    st.n = n;
    st.d = static_cast<uint8_t*>(XrSafeAlloc(static_cast<uint32_t>(n) * n));
    if (st.d == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrRansac...d == NULL\n");
        goto finish;
    }
    st.imp = static_cast<uint16_t*>(XrSafeAlloc(2u * n));
    if (st.imp == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrRansac...ptImportance == NULL\n");
        goto finish;
    }
    st.idx = static_cast<uint16_t*>(XrSafeAlloc(2u * n));
    if (st.idx == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrRansac...ptIndex == NULL\n");
        goto finish;
    }
    tmpImp = static_cast<uint16_t*>(XrSafeAlloc(2u * n));
    tmpIdx = static_cast<uint16_t*>(XrSafeAlloc(2u * n));
    inl = static_cast<uint16_t*>(XrSafeAlloc(2u * n));
    keep = static_cast<uint8_t*>(XrSafeAlloc(n));
    if (tmpImp == nullptr || tmpIdx == nullptr || inl == nullptr || keep == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrRansac...tempImportance == NULL\n");
        goto finish;
    }
    {
        st.left = n;
        for (uint16_t i = 0; i < n; ++i) {
            st.idx[i] = i;
            for (uint16_t j = static_cast<uint16_t>(i + 1); j < n; ++j) {
                const float dr = PairDist(refSet[i], refSet[j]), dt = PairDist(testSet[i], testSet[j]);
                const int32_t diff = static_cast<int32_t>(dr - dt);
                if (dr != 0.0f && dt != 0.0f && diff >= -3 && diff <= 3) st.at(i, j) = st.at(j, i) = 1;
            }
        }
        st.Importance();
        uint16_t kept = 0;
        for (uint16_t i = 0; i < n; ++i) {
            keep[i] = st.imp[i] >= 3;
            kept = static_cast<uint16_t>(kept + keep[i]);
        }
        if (kept < 3) goto finish;
        if (kept < n) {
            st.Compact(keep);
            st.Importance();
        }
        for (int pass = 0; pass < 10 && st.left > 1; ++pass) {
            uint16_t p = 0, q = 0;
            if (!FindCandi2Pts(st, tmpImp, tmpIdx, keep, &p, &q)) break;
            float a = 0, x = 0, y = 0;
            Estimate2Pts(refSet[p], testSet[p], refSet[q], testSet[q], &a, &x, &y);
            const float c = std::cos(a), s = std::sin(a);
            uint16_t m = 0;
            for (uint16_t i = 0; i < n; ++i) {
                const XrPoint16& r = refSet[i];
                const XrPoint16& t = testSet[i];
                const float e =
                    std::fabs(r.x - t.x * c + t.y * s - x) + std::fabs(r.y - t.x * s - t.y * c - y);
                if (e < 4.0f) inl[m++] = i;
            }
            if (index != nullptr) std::memcpy(index, inl, 2u * m);
            if (m + 1 > n / 2) {
                XrEstimateRotParms(&dx, &dy, &th, refSet, testSet, inl, m);
                best = m;
                break;
            }
            if (m + 1 > best) {
                best = m;
                if (m > 0) XrEstimateRotParms(&dx, &dy, &th, refSet, testSet, inl, m);
            }
            if (st.left < 2) break;
            for (uint16_t i = 0; i < st.left; ++i) {
                keep[i] = 1;
                for (uint16_t k = 0; k < m; ++k)
                    if (inl[k] == st.idx[i]) keep[i] = 0;
            }
            st.Compact(keep);
            st.Importance();
            if (st.left < 2) break;
        }
    }
finish:
    XR_SAFE_FREE(st.d);
    XR_SAFE_FREE(st.imp);
    XR_SAFE_FREE(st.idx);
    XR_SAFE_FREE(tmpImp);
    XR_SAFE_FREE(tmpIdx);
    XR_SAFE_FREE(inl);
    XR_SAFE_FREE(keep);
    if (transform != nullptr) BuildH(transform, th, dx, dy);
    return best;
}

float XrAngleOfCosine(float c) {
    if (c >= 1.0f) return 0.0f;
    if (c <= -1.0f) return 180.0f;
    return std::acos(c) * kRadToDeg;
}

bool XrCosinesWithin3Degrees(float cr, float ct) { return CosinesAgree(cr, ct); }
