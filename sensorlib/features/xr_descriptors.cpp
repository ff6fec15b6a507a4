// Orientations and descriptors (see xr_descriptors.h). The histograms are
// XrSafeAlloc blocks of one call; clones move into their sequence, which then
// owns their detection data. No operation here reports a result code: a
// missing histogram skips its stage, a failed clone skips one peak.
#include "sensorlib/features/xr_descriptors.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_mean_median.h"
#include "sensorlib/imagecore/xr_simd.h"

const uint8_t kXrBriskPairTable[kXrBriskPairs][2] = {
    {0, 5},   {0, 15},  {0, 20},  {0, 29},  {0, 31},  {0, 33},  {0, 34},  {0, 35},  {0, 36},  {0, 37},
    {0, 39},  {0, 41},  {1, 4},   {1, 5},   {1, 6},   {1, 9},   {1, 13},  {1, 14},  {1, 21},  {1, 22},
    {1, 31},  {1, 34},  {1, 35},  {1, 36},  {1, 39},  {2, 3},   {2, 7},   {2, 8},   {2, 21},  {2, 30},
    {2, 40},  {3, 7},   {3, 8},   {3, 30},  {3, 40},  {4, 6},   {4, 9},   {4, 13},  {4, 14},  {4, 20},
    {4, 21},  {4, 22},  {4, 31},  {4, 34},  {4, 35},  {4, 36},  {4, 39},  {5, 9},   {5, 13},  {5, 22},
    {5, 29},  {5, 31},  {5, 34},  {5, 35},  {5, 36},  {5, 39},  {5, 41},  {6, 9},   {6, 13},  {6, 14},
    {6, 15},  {6, 21},  {6, 22},  {6, 31},  {6, 34},  {6, 35},  {6, 36},  {6, 39},  {7, 8},   {7, 14},
    {7, 30},  {7, 40},  {8, 14},  {8, 30},  {8, 40},  {9, 13},  {9, 14},  {9, 15},  {9, 21},  {9, 22},
    {9, 31},  {9, 34},  {9, 35},  {9, 36},  {9, 39},  {10, 27}, {11, 24}, {11, 27}, {11, 28}, {11, 42},
    {11, 43}, {12, 16}, {12, 19}, {12, 20}, {12, 23}, {12, 25}, {12, 26}, {12, 27}, {12, 31}, {12, 32},
    {12, 33}, {12, 37}, {12, 38}, {12, 39}, {12, 44}, {13, 21}, {13, 22}, {13, 34}, {13, 35}, {13, 36},
    {13, 39}, {14, 21}, {14, 22}, {14, 34}, {14, 35}, {14, 36}, {14, 40}, {15, 20}, {15, 23}, {15, 25},
    {15, 26}, {15, 29}, {15, 31}, {15, 33}, {15, 34}, {15, 36}, {15, 37}, {15, 39}, {15, 44}, {16, 17},
    {16, 18}, {16, 19}, {16, 23}, {16, 25}, {16, 26}, {16, 38}, {16, 39}, {16, 44}, {17, 18}, {17, 19},
    {17, 26}, {17, 27}, {17, 28}, {17, 32}, {17, 38}, {17, 42}, {17, 43}, {17, 44}, {18, 19}, {18, 26},
    {18, 27}, {18, 28}, {18, 32}, {18, 38}, {18, 42}, {18, 43}, {18, 44}, {19, 23}, {19, 25}, {19, 26},
    {19, 31}, {19, 32}, {19, 44}, {20, 25}, {20, 31}, {20, 33}, {20, 34}, {20, 37}, {20, 39}, {20, 41},
    {20, 44}, {21, 30}, {21, 31}, {21, 34}, {21, 35}, {21, 36}, {22, 31}, {22, 34}, {22, 35}, {22, 36},
    {22, 39}, {23, 25}, {23, 26}, {23, 31}, {23, 32}, {23, 33}, {23, 37}, {23, 38}, {23, 39}, {23, 44},
    {24, 27}, {24, 28}, {24, 38}, {24, 42}, {24, 43}, {25, 26}, {25, 31}, {25, 33}, {25, 37}, {25, 38},
    {25, 39}, {25, 44}, {26, 31}, {26, 32}, {26, 33}, {26, 37}, {26, 38}, {26, 39}, {26, 43}, {26, 44},
    {27, 28}, {27, 32}, {27, 38}, {27, 42}, {27, 43}, {28, 32}, {28, 38}, {28, 42}, {28, 43}, {29, 31},
    {29, 33}, {29, 34}, {29, 35}, {29, 36}, {29, 39}, {29, 41}, {30, 40}, {31, 33}, {31, 34}, {31, 35},
    {31, 36}, {31, 37}, {31, 39}, {31, 41}, {32, 38}, {32, 42}, {32, 43}, {32, 44}, {33, 37}, {33, 39},
    {33, 44}, {34, 36}, {34, 39}, {34, 41}, {35, 39}, {35, 41}, {36, 39}, {36, 41}, {37, 39}, {37, 44},
    {38, 42}, {38, 43}, {38, 44}, {39, 41}, {39, 44}, {42, 43},
};

namespace {

constexpr float kPiF = 3.14159265358979323846f;
constexpr double kPi = 3.14159265358979323846;
constexpr int kOriRadius[3] = {9, 11, 14};
constexpr int kDescrTableSide = 16;

// atan(k / 10) minus the series at k / 10, six decimals.
constexpr float kAtanCorrection[10] = {0.0f,       0.0f,       0.0f,       0.0f,       -0.000003f,
                                       -0.000037f, -0.000253f, -0.001274f, -0.005082f, -0.017001f};

float Round6(double w) { return static_cast<float>(std::round(w * 1e6) / 1e6); }

struct WeightTables {
    float ori[3][15][15];
    float descr[3][kDescrTableSide][kDescrTableSide];
    float pattern[kXrBriskPoints][2];
    WeightTables() {
        for (int i = 0; i < 3; ++i) {
            const double p = std::pow(2.0, (i + 1) / 3.0);
            const double sw = 1.5 * 1.6 * p;
            const double hw = 3.0 * 1.6 * p;
            for (int a = 0; a < 15; ++a) {
                for (int b = 0; b < 15; ++b) {
                    ori[i][a][b] = a <= kOriRadius[i] && b <= kOriRadius[i]
                                       ? Round6(std::exp(-(a * a + b * b) / (2.0 * sw * sw)))
                                       : 0.0f;
                }
            }
            for (int a = 0; a < kDescrTableSide; ++a) {
                for (int b = 0; b < kDescrTableSide; ++b) {
                    descr[i][a][b] = Round6(std::exp(-(a * a + b * b) / (8.0 * hw * hw)));
                }
            }
        }
        // Three rings (radius, points): single-precision angles, cosine and
        // sine rounded to float, then scaled in float.
        const int rings[3][2] = {{4, 10}, {8, 15}, {13, 20}};
        int p = 0;
        for (const auto& ring : rings) {
            for (int m = 0; m < ring[1]; ++m, ++p) {
                const float angle = 2.0f * kPiF * static_cast<float>(m) / static_cast<float>(ring[1]);
                const float c = static_cast<float>(std::cos(static_cast<double>(angle)));
                const float s = static_cast<float>(std::sin(static_cast<double>(angle)));
                pattern[p][0] = static_cast<float>(ring[0]) * c;
                pattern[p][1] = static_cast<float>(ring[0]) * s;
            }
        }
    }
};

const WeightTables& Tables() {
    static const WeightTables tables;
    return tables;
}

inline float Px(const XrImage* img, int32_t r, int32_t c) {
    float v;
    std::memcpy(&v, img->imageData + static_cast<intptr_t>(r) * img->widthStep + 4 * static_cast<intptr_t>(c),
                sizeof v);
    return v;
}

inline float* PxPtr(XrImage* img, int32_t r, int32_t c) {
    return reinterpret_cast<float*>(img->imageData + static_cast<intptr_t>(r) * img->widthStep +
                                    4 * static_cast<intptr_t>(c));
}

float PolyAtan(float t) {
    const float t2 = t * t;
    const float t3 = t2 * t;
    const float t5 = t3 * t2;
    const float t7 = t5 * t2;
    const float t9 = t7 * t2;
    // Callers pass t in [0, 1) or NaN (a level holding NaN or two
    // infinities): NaN takes entry 0, as the lane form's clamp does, rather
    // than an index no conversion defines.
    const float f = std::floor(10.0f * t);
    const int i = f >= 1.0f ? static_cast<int>(f) : 0;
    return t - t3 / 3.0f + t5 / 5.0f - t7 / 7.0f + t9 / 9.0f + kAtanCorrection[i];
}

// The orientation-histogram bin of a cache angle: XrRoundHalfAway((ori + pi)
// 36 / (2 pi)), 36 and above counting as bin 0, or -1 (the sample adds to no
// bin) for a NaN angle and one that rounds below bin 0. Gradients give angles
// in [-pi, pi], or NaN where a level holds infinities or NaN; a cache handed
// in holding anything else must not move an add out of the histogram.
inline int32_t OriHistBin(float ori) {
    const double v = (ori + kPi) * kXrOriHistBins / (2.0 * kPi);
    if (!(v > -0.5)) return -1;
    return v >= 35.5 ? 0 : XrRoundHalfAway(v);
}

// One sample into the orientation histogram: `value` into its angle's bin,
// or nowhere where the angle has none.
inline void AddAtAngle(float* hist, float ori, float value) {
    const int32_t bin = OriHistBin(ori);
    if (bin >= 0) hist[bin] += value;
}

// The samples from lane `first` on of a block whose bins were formed in
// lanes, in lane order (a bin of -1 or below takes nothing).
inline void AddLaneBins(float* hist, const int32_t* bin, const float* value, int32_t first) {
    for (int32_t k = first; k < 8; ++k) {
        if (bin[k] >= 0) hist[bin[k]] += value[k];
    }
}

// The descriptor window's normalising loops, for an angle its first steps
// left outside [0, 2 pi): whole turns added or taken off one at a time. An
// angle no turn moves (infinite, or more than 2^27 across, where a turn is
// lost in its rounding) would never leave them: it counts as NaN, as a NaN
// angle (which leaves them at once) does.
inline float TurnIntoRange(float t) {
    constexpr float k2Pi = 2.0f * kPiF;
    if (std::fabs(t) > 0x1p27f) return std::numeric_limits<float>::quiet_NaN();
    while (t < 0.0f) t += k2Pi;
    while (t >= k2Pi) t -= k2Pi;
    return t;
}

// The window columns b in [-radius, radius] whose x = col + b lies inside
// (0, width - 1), as the pair (first, last); first > last when none does.
inline std::pair<int32_t, int32_t> WindowColumns(int32_t col, int32_t radius, int32_t width) {
    return {1 - col > -radius ? 1 - col : -radius, width - 2 - col < radius ? width - 2 - col : radius};
}

// Gradient of level `gauss` at (y, x) through the caches of its interval.
void CachedGradient(const XrImage* gauss, XrImage** dogOctave, int32_t intv, int32_t y, int32_t x, bool exact,
                    float* mag, float* ori) {
    float* oriCache = PxPtr(dogOctave[intv - 1], y, x);
    float* magCache = PxPtr(dogOctave[intv + 2], y, x);
    if (*oriCache == 0.0f && *magCache == 0.0f) {
        if (exact) {
            const float dx = Px(gauss, y, x + 1) - Px(gauss, y, x - 1);
            const float dy = Px(gauss, y - 1, x) - Px(gauss, y + 1, x);
            *magCache = std::sqrt(dx * dx + dy * dy);
            *oriCache = static_cast<float>(std::atan2(static_cast<double>(dy), static_cast<double>(dx)));
        } else {
            XrCalcGradMagOri(gauss, y, x, magCache, oriCache);
        }
    }
    *mag = *magCache;
    *ori = *oriCache;
}

#if XR_SIMD_AVX2
// Weight rows mirrored once: entry 14 + b of row a of interval i is
// w(a, |b|), b = -14 .. 14, so a window row's weights are one load per block.
struct MirroredOriWeights {
    float row[3][15][32];
    MirroredOriWeights() {
        for (int32_t i = 0; i < 3; ++i) {
            for (int32_t a = 0; a < 15; ++a) {
                for (int32_t l = 0; l < 32; ++l) {
                    const int32_t b = l < 14 ? 14 - l : l - 14;
                    row[i][a][l] = b < 15 ? Tables().ori[i][a][b] : 0.0f;
                }
            }
        }
    }
};

const MirroredOriWeights& OriWeightRows() {
    static const MirroredOriWeights rows;
    return rows;
}

// atan(v) / v as a polynomial in v^2 on [0, tan^2(pi / 8)] (interpolation at
// ten Chebyshev nodes; within 1.2e-15 of the quotient).
constexpr int kAtanPolyTerms = 10;
constexpr double kAtanPoly[kAtanPolyTerms] = {
    0.999999999999999,    -0.33333333333221432,  0.19999999978392777,  -0.1428571266169284,
    0.11111048854021419,  -0.090895299615153413, 0.076735354805309158, -0.065059832852426558,
    0.050247631503355997, -0.025316493394089794};
// 2^-46 of the angle: the lanes' error (measured at most 1.3e-15 of it)
// plus libm's (one double ulp, 2.2e-16), with room to spare.
constexpr double kAtanSlack = 0x1p-46;

// atan2(dy, dx) of four float pairs (widened to double) in double lanes:
// u = min / max of the magnitudes, or (min - max) / (min + max) with pi / 4
// added past tan(pi / 8) (one quotient: the difference and the sum of two
// widened floats are exact), u * P(u^2) with P interpolating atan(v) / v at
// Chebyshev nodes of [0, tan^2(pi / 8)], then the quadrant from the
// magnitudes and the sign bits (-0 counts as negative, as in atan2). Zero
// over zero takes u = 0, so atan2(+-0, +-0) comes out as +-0 or +-pi.
XR_TARGET_AVX2 inline __m256d Atan2Pd(__m256d dy, __m256d dx) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d ax = _mm256_andnot_pd(sign, dx), ay = _mm256_andnot_pd(sign, dy);
    const __m256d mn = _mm256_min_pd(ax, ay), mx = _mm256_max_pd(ax, ay);
    const __m256d far = _mm256_cmp_pd(mn, _mm256_mul_pd(mx, _mm256_set1_pd(0.41421356237309503)), _CMP_GT_OQ);
    const __m256d den = _mm256_blendv_pd(mx, _mm256_add_pd(mn, mx), far);
    __m256d u = _mm256_div_pd(_mm256_blendv_pd(mn, _mm256_sub_pd(mn, mx), far), den);
    u = _mm256_and_pd(u, _mm256_cmp_pd(den, _mm256_setzero_pd(), _CMP_NEQ_UQ));
    const __m256d s = _mm256_mul_pd(u, u);
    __m256d p = _mm256_set1_pd(kAtanPoly[kAtanPolyTerms - 1]);
    for (int i = kAtanPolyTerms - 2; i >= 0; --i)
        p = _mm256_add_pd(_mm256_mul_pd(p, s), _mm256_set1_pd(kAtanPoly[i]));
    __m256d a = _mm256_add_pd(_mm256_mul_pd(u, p), _mm256_and_pd(far, _mm256_set1_pd(kPi / 4)));
    a = _mm256_blendv_pd(a, _mm256_sub_pd(_mm256_set1_pd(kPi / 2), a), _mm256_cmp_pd(ay, ax, _CMP_GT_OQ));
    a = _mm256_blendv_pd(a, _mm256_sub_pd(_mm256_set1_pd(kPi), a), dx);
    return _mm256_xor_pd(a, _mm256_and_pd(sign, dy));
}

// float(atan2(dy, dx)) of four lanes, with a mask of the lanes it cannot
// vouch for: a lane is sure when a -+ a * kAtanSlack round to one float.
// kAtanSlack covers the polynomial's and the operations' error (at most
// 2e-15 of the angle, measured over the whole range) and libm's double
// (within one ulp of the angle), so every double between libm's angle and
// the true one rounds to that float too. NaN lanes are unsure.
XR_TARGET_AVX2 inline __m128 Atan2SurePs(__m128 dy, __m128 dx, __m128* unsure) {
    const __m256d a = Atan2Pd(_mm256_cvtps_pd(dy), _mm256_cvtps_pd(dx));
    const __m256d slack = _mm256_mul_pd(a, _mm256_set1_pd(kAtanSlack));
    const __m128 lo = _mm256_cvtpd_ps(_mm256_sub_pd(a, slack)), hi = _mm256_cvtpd_ps(_mm256_add_pd(a, slack));
    *unsure = _mm_or_ps(_mm_cmp_ps(lo, hi, _CMP_NEQ_UQ), _mm_cmp_ps(dy, dx, _CMP_UNORD_Q));
    return _mm256_cvtpd_ps(a);
}

// The orientation bins of eight cache angles, XrRoundHalfAway((ori + pi) *
// 36 / (2 pi)) with bin 36 as bin 0. In float lanes first: for |ori| <= 3.2
// the float value lies within 1e-5 of the exact one, so it rounds to the
// same bin unless its fraction lies within that of one half (the only places
// where the rounding jumps; no value is below -0.34, so none rounds down).
// Blocks with such a lane, a wider angle or a NaN take double lanes, with the
// product by the double nearest 1 / (2 pi) in place of the quotient by 2 pi:
// checked over every float orientation, the two round to the same bin for all
// |ori| below 7e7; past it both give bin 0 above and no bin (-1 or below,
// as for NaN: OriHistBin) below. The caches hold angles in [-pi, pi].
XR_TARGET_AVX2 inline void OriBinsAvx2(__m256 ori, int32_t* bin) {
    const __m256 piF = _mm256_set1_ps(kPiF),
                 binsPerTurnF = _mm256_set1_ps(static_cast<float>(kXrOriHistBins / (2.0 * kPi)));
    const __m256 halfF = _mm256_set1_ps(0.5f), marginF = _mm256_set1_ps(1.0f / 4096.0f),
                 widestF = _mm256_set1_ps(3.2f), signF = _mm256_set1_ps(-0.0f);
    const __m256 vf = _mm256_mul_ps(_mm256_add_ps(ori, piF), binsPerTurnF);
    const __m256i tf = _mm256_cvttps_epi32(vf);
    const __m256 ff = _mm256_sub_ps(vf, _mm256_cvtepi32_ps(tf));
    const __m256 unsure =
        _mm256_or_ps(_mm256_cmp_ps(_mm256_andnot_ps(signF, _mm256_sub_ps(ff, halfF)), marginF, _CMP_NGT_UQ),
                     _mm256_cmp_ps(_mm256_andnot_ps(signF, ori), widestF, _CMP_NLE_UQ));
    if (_mm256_movemask_ps(unsure) == 0) {
        // one up at a fraction of one half or more; bin 36 is bin 0
        __m256i r = _mm256_sub_epi32(tf, _mm256_castps_si256(_mm256_cmp_ps(ff, halfF, _CMP_GE_OQ)));
        r = _mm256_andnot_si256(_mm256_cmpgt_epi32(r, _mm256_set1_epi32(kXrOriHistBins - 1)), r);
        _mm256_store_si256(reinterpret_cast<__m256i*>(bin), r);
        return;
    }
    const __m256d pi = _mm256_set1_pd(kPi), bins = _mm256_set1_pd(static_cast<double>(kXrOriHistBins));
    const __m256d invTwoPi = _mm256_set1_pd(1.0 / (2.0 * kPi)), half = _mm256_set1_pd(0.5),
                  mhalf = _mm256_set1_pd(-0.5), unit = _mm256_set1_pd(1.0);
    for (int32_t h = 0; h < 2; ++h) {
        const __m128 o4 = h == 0 ? _mm256_castps256_ps128(ori) : _mm256_extractf128_ps(ori, 1);
        const __m256d v =
            _mm256_mul_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_cvtps_pd(o4), pi), bins), invTwoPi);
        const __m128i ti = _mm256_cvttpd_epi32(v);
        const __m256d f = _mm256_sub_pd(v, _mm256_cvtepi32_pd(ti));
        // XrRoundHalfAway: one up at f >= 0.5, one down at f <= -0.5.
        const __m128i up = _mm256_cvtpd_epi32(_mm256_and_pd(_mm256_cmp_pd(f, half, _CMP_GE_OQ), unit));
        const __m128i down = _mm256_cvtpd_epi32(_mm256_and_pd(_mm256_cmp_pd(f, mhalf, _CMP_LE_OQ), unit));
        __m128i r = _mm_sub_epi32(_mm_add_epi32(ti, up), down);
        // A bin past the last (36) is bin 0, also for values past the
        // conversion's range; NaN and values that round below bin 0 give -1
        // (no bin), as OriHistBin.
        const __m128i one = _mm_set1_epi32(1);
        const __m128i wrap = _mm_cmpeq_epi32(
            _mm256_cvtpd_epi32(_mm256_and_pd(_mm256_cmp_pd(v, _mm256_set1_pd(35.5), _CMP_GE_OQ), unit)), one);
        const __m128i below = _mm_cmpeq_epi32(
            _mm256_cvtpd_epi32(_mm256_and_pd(_mm256_cmp_pd(v, mhalf, _CMP_NGT_UQ), unit)), one);
        r = _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi32(r, _mm_set1_epi32(kXrOriHistBins - 1)), wrap), r);
        r = _mm_or_si128(r, below);
        _mm_store_si128(reinterpret_cast<__m128i*>(bin + 4 * h), r);
    }
}

// The weighted orientation histogram of one point, eight window columns at a
// time: per row, the cache entries are read in lanes (an empty pair goes
// through the cache on use first, in sample order), the bins come from
// OriBinsAvx2 and the product with the weight in float lanes; the products
// are added into the bins in sample order, so every bin takes the
// plain loop's terms in its order. Columns left over take the plain loop.
XR_TARGET_AVX2 void OriHistAvx2(const XrImage* gauss, XrImage** dogOctave, const XrDetectionData* d,
                                int32_t radius, float* hist) {
    const int32_t intv = d->intv;
    const auto [bLo, bHi] = WindowColumns(d->col, radius, gauss->width);
    if (bLo > bHi) return;
    alignas(32) float prod[8];
    alignas(32) int32_t bin[8];
    const auto& mirrored = OriWeightRows().row[intv - 1];
    for (int32_t a = -radius; a <= radius; ++a) {
        const int32_t y = d->row + a;
        if (!(y > 0 && y < gauss->height - 1)) continue;
        const float* wrow = mirrored[a < 0 ? -a : a] + 14;  // wrow[b] = w(|a|, |b|)
        const float* oriRow = reinterpret_cast<const float*>(
            dogOctave[intv - 1]->imageData + static_cast<intptr_t>(y) * dogOctave[intv - 1]->widthStep);
        const float* magRow = reinterpret_cast<const float*>(
            dogOctave[intv + 2]->imageData + static_cast<intptr_t>(y) * dogOctave[intv + 2]->widthStep);
        int32_t b = bLo;
        // Blocks of 8 columns, the last one ending at bHi; its columns seen
        // in the block before are skipped, so every sample adds once, in
        // order (a row shorter than a block takes the plain loop).
        while (bHi + 1 - bLo >= 8 && b <= bHi) {
            const int32_t start = b + 8 <= bHi + 1 ? b : bHi - 7;
            const int32_t seen = b - start;
            const int32_t x = d->col + start;
            __m256 ori = _mm256_loadu_ps(oriRow + x);
            __m256 mag = _mm256_loadu_ps(magRow + x);
            const __m256 zero = _mm256_setzero_ps();
            const int empty = _mm256_movemask_ps(_mm256_and_ps(_mm256_cmp_ps(ori, zero, _CMP_EQ_OQ),
                                                               _mm256_cmp_ps(mag, zero, _CMP_EQ_OQ))) &
                              (0xFF << seen);
            if (empty != 0) {
                for (int32_t k = seen; k < 8; ++k) {
                    if ((empty >> k) & 1) {
                        float m, o;
                        CachedGradient(gauss, dogOctave, intv, y, x + k, false, &m, &o);
                    }
                }
                ori = _mm256_loadu_ps(oriRow + x);
                mag = _mm256_loadu_ps(magRow + x);
            }
            OriBinsAvx2(ori, bin);
            _mm256_store_ps(prod, _mm256_mul_ps(_mm256_loadu_ps(wrow + start), mag));
            AddLaneBins(hist, bin, prod, seen);
            b = start + 8;
        }
        for (; b <= bHi; ++b) {
            float mag, ori;
            CachedGradient(gauss, dogOctave, intv, y, d->col + b, false, &mag, &ori);
            AddAtAngle(hist, ori, wrow[b] * mag);
        }
    }
}

// The unweighted histogram of one point, eight window columns at a time, as
// OriHistAvx2: the cache entries are read in lanes; where a block holds an
// empty pair, the gradients of its eight columns are formed in lanes (the
// differences, dx dx + dy dy in that order and its float square root, the
// angle in double lanes rounded to float, libm's std::atan2 for a lane the
// lanes cannot vouch for), stored in the empty entries (every other entry
// stays as it was) and used; the bins as in OriHistAvx2, the magnitudes
// added in sample order.
XR_TARGET_AVX2 void BriskOriHistAvx2(const XrImage* gauss, XrImage** dogOctave, const XrDetectionData* d,
                                     int32_t radius, float* hist) {
    const int32_t intv = d->intv;
    const auto [bLo, bHi] = WindowColumns(d->col, radius, gauss->width);
    if (bLo > bHi) return;
    alignas(32) float mags[8];
    alignas(32) int32_t bin[8];
    alignas(32) float ang[8], gx[8], gy[8];
    for (int32_t a = -radius; a <= radius; ++a) {
        const int32_t y = d->row + a;
        if (!(y > 0 && y < gauss->height - 1)) continue;
        float* oriRow = reinterpret_cast<float*>(dogOctave[intv - 1]->imageData +
                                                 static_cast<intptr_t>(y) * dogOctave[intv - 1]->widthStep);
        float* magRow = reinterpret_cast<float*>(dogOctave[intv + 2]->imageData +
                                                 static_cast<intptr_t>(y) * dogOctave[intv + 2]->widthStep);
        const auto gaussRow = [&](int32_t r) {
            return reinterpret_cast<const float*>(gauss->imageData +
                                                  static_cast<intptr_t>(r) * gauss->widthStep);
        };
        const float *up = gaussRow(y - 1), *mid = gaussRow(y), *down = gaussRow(y + 1);
        int32_t b = bLo;
        while (bHi + 1 - bLo >= 8 && b <= bHi) {
            const int32_t start = b + 8 <= bHi + 1 ? b : bHi - 7;
            const int32_t seen = b - start;
            const int32_t x = d->col + start;
            __m256 ori = _mm256_loadu_ps(oriRow + x);
            __m256 mag = _mm256_loadu_ps(magRow + x);
            const __m256 zero = _mm256_setzero_ps();
            const __m256 empty =
                _mm256_and_ps(_mm256_cmp_ps(ori, zero, _CMP_EQ_OQ), _mm256_cmp_ps(mag, zero, _CMP_EQ_OQ));
            if ((_mm256_movemask_ps(empty) & (0xFF << seen)) != 0) {
                // An empty entry of a column seen in the block before gets the
                // same values again; entries that are set are written back
                // unchanged.
                const __m256 dx = _mm256_sub_ps(_mm256_loadu_ps(mid + x + 1), _mm256_loadu_ps(mid + x - 1));
                const __m256 dy = _mm256_sub_ps(_mm256_loadu_ps(up + x), _mm256_loadu_ps(down + x));
                const __m256 m = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)));
                __m128 unsureLo, unsureHi;
                const __m128 oLo =
                    Atan2SurePs(_mm256_castps256_ps128(dy), _mm256_castps256_ps128(dx), &unsureLo);
                const __m128 oHi =
                    Atan2SurePs(_mm256_extractf128_ps(dy, 1), _mm256_extractf128_ps(dx, 1), &unsureHi);
                __m256 o = _mm256_insertf128_ps(_mm256_castps128_ps256(oLo), oHi, 1);
                const int unsure = _mm256_movemask_ps(_mm256_and_ps(
                    empty, _mm256_insertf128_ps(_mm256_castps128_ps256(unsureLo), unsureHi, 1)));
                if (unsure != 0) {
                    _mm256_store_ps(ang, o);
                    _mm256_store_ps(gx, dx);
                    _mm256_store_ps(gy, dy);
                    for (int32_t k = 0; k < 8; ++k) {
                        if ((unsure >> k) & 1)
                            ang[k] = static_cast<float>(
                                std::atan2(static_cast<double>(gy[k]), static_cast<double>(gx[k])));
                    }
                    o = _mm256_load_ps(ang);
                }
                ori = _mm256_blendv_ps(ori, o, empty);
                mag = _mm256_blendv_ps(mag, m, empty);
                _mm256_storeu_ps(oriRow + x, ori);
                _mm256_storeu_ps(magRow + x, mag);
            }
            _mm256_store_ps(mags, mag);
            OriBinsAvx2(ori, bin);
            AddLaneBins(hist, bin, mags, seen);
            b = start + 8;
        }
        for (; b <= bHi; ++b) {
            float mg, o;
            CachedGradient(gauss, dogOctave, intv, y, d->col + b, true, &mg, &o);
            AddAtAngle(hist, o, mg);
        }
    }
}
#endif

float* OriHist(const XrImage* gauss, XrImage** dogOctave, const XrDetectionData* d, float* hist,
               bool weighted) {
    if (gauss == nullptr || hist == nullptr || dogOctave == nullptr || d == nullptr) return nullptr;
    const int32_t intv = d->intv;
    if (intv < 1 || intv > 3) return nullptr;
    const int32_t radius = weighted && gScaleSpaceMode == 16 ? 7 : kOriRadius[intv - 1];
    const auto& w = Tables().ori[intv - 1];
#if XR_SIMD_AVX2
    if (weighted && XrUseAvx2()) {
        OriHistAvx2(gauss, dogOctave, d, radius, hist);
        return hist;
    }
    if (!weighted && XrUseAvx2()) {
        BriskOriHistAvx2(gauss, dogOctave, d, radius, hist);
        return hist;
    }
#endif
    for (int32_t a = -radius; a <= radius; ++a) {
        const int32_t y = d->row + a;
        if (!(y > 0 && y < gauss->height - 1)) continue;
        for (int32_t b = -radius; b <= radius; ++b) {
            const int32_t x = d->col + b;
            if (!(x > 0 && x < gauss->width - 1)) continue;
            float mag, ori;
            CachedGradient(gauss, dogOctave, intv, y, x, !weighted, &mag, &ori);
            AddAtAngle(hist, ori, weighted ? w[a < 0 ? -a : a][b < 0 ? -b : b] * mag : mag);
        }
    }
    return hist;
}

void CalcOris(XrSeq* features, XrSeq* oriFeats, XrPyramid gaussPyr, XrPyramid dogPyr, bool weighted) {
    if (features == nullptr || oriFeats == nullptr || gaussPyr == nullptr || dogPyr == nullptr) {
        XR_LOG(XR_LOG_ERROR, weighted ? "brenvolta-lib:XrCalcMfsFeatureOris...(features == NULL) || "
                                        "(gauss_pyr == NULL) || (dogPyr == NULL)\n"
                                      : "brenvolta-lib:XrCalcBriskFeatureOris...(features == NULL) || "
                                        "(gauss_pyr == NULL) || (dogPyr == NULL)\n");
        return;
    }
    auto* hist = static_cast<float*>(XrSafeAlloc(kXrOriHistBins * sizeof(float)));
    if (hist == nullptr) {
        XR_LOG(XR_LOG_ERROR, weighted ? "brenvolta-lib:XrCalcMfsFeatureOris...hist == NULL\n"
                                      : "brenvolta-lib:XrCalcBriskFeatureOris...hist == NULL\n");
        return;
    }
    const int32_t n = features->total;
    for (int32_t k = 0; k < n; ++k) {
        auto* feat = static_cast<XrDetectFeature*>(XrGetSeqElem(features, k));
        const XrDetectionData* d = feat->ddata;
        std::memset(hist, 0, kXrOriHistBins * sizeof(float));
        OriHist(gaussPyr[d->octv][d->intv], dogPyr[d->octv], d, hist, weighted);
        XrSmoothOriHist(hist);
        XrSmoothOriHist(hist);
        uint32_t maxBin = 0;
        const float omax = XrDominantOri(hist, &maxBin);
        XrAddGoodOriFeatures(oriFeats, hist, maxBin, 0.8f * omax, feat);
    }
    XrSafeFree(hist);
}

// std::round of a float, inline: for |v| < 2^22 the truncation and the
// fraction are exact, and the fraction decides the half-away step; other
// values (and NaN) take std::round.
inline float RoundFloat(float v) {
    if (!(v < 4194304.0f && v > -4194304.0f)) return std::round(v);
    const auto i = static_cast<int32_t>(v);
    const float f = v - static_cast<float>(i);
    return static_cast<float>(i + (f >= 0.5f) - (f <= -0.5f));
}

void SetBit(ST_Feature* f, int b) { f->descriptor[b >> 5] |= 1u << (b & 31); }

inline float H(const float* hist, int cell, int o) { return hist[8 * cell + o]; }

#if XR_SIMD_AVX2
// Bits 2 o of a 16-bit field from bit o of `even`, bits 2 o + 1 from bit o of
// `odd` (8 bits each).
inline uint32_t InterleaveBits8(uint32_t even, uint32_t odd) {
    const auto spread = [](uint32_t x) {
        x = (x | (x << 4)) & 0x0F0Fu;
        x = (x | (x << 2)) & 0x3333u;
        return (x | (x << 1)) & 0x5555u;
    };
    return spread(even) | (spread(odd) << 1);
}

// HalfMeanBits with the eight bins of a cell in lanes: each lane sums its bin
// over the cells in cell order (from 0, as the plain loop), divides by 8 and
// takes the margin off in float; the comparisons (false for NaN, as >=) come
// back by movemask.
XR_TARGET_AVX2 void HalfMeanBitsAvx2(const float* hist, ST_Feature* feat, float margin) {
    __m256 su = _mm256_setzero_ps(), sl = _mm256_setzero_ps();
    for (int k = 0; k < 8; ++k) {
        su = _mm256_add_ps(su, _mm256_loadu_ps(hist + 8 * k));
        sl = _mm256_add_ps(sl, _mm256_loadu_ps(hist + 8 * (k + 8)));
    }
    const __m256 eight = _mm256_set1_ps(8.0f), m = _mm256_set1_ps(margin);
    const __m256 tu = _mm256_sub_ps(_mm256_div_ps(su, eight), m);
    const __m256 tl = _mm256_sub_ps(_mm256_div_ps(sl, eight), m);
    for (int k = 0; k < 8; ++k) {
        const auto up = static_cast<uint32_t>(
            _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(hist + 8 * k), tu, _CMP_GE_OQ)));
        const auto lo = static_cast<uint32_t>(
            _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(hist + 8 * (k + 8)), tl, _CMP_GE_OQ)));
        feat->descriptor[k >> 1] |= InterleaveBits8(up, lo) << (16 * (k & 1));
    }
}

// Bits o (o = 0..7) of cell k against 1.05 times cell p: four bins per
// double lane set, the same double products and comparisons as the plain loop.
XR_TARGET_AVX2 inline uint32_t StepCellBitsAvx2(const float* hist, int k, int p) {
    const __m256d f = _mm256_set1_pd(1.05);
    uint32_t bits = 0;
    for (int h = 0; h < 2; ++h) {
        const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(hist + 8 * k + 4 * h));
        const __m256d y = _mm256_mul_pd(f, _mm256_cvtps_pd(_mm_loadu_ps(hist + 8 * p + 4 * h)));
        bits |= static_cast<uint32_t>(_mm256_movemask_pd(_mm256_cmp_pd(x, y, _CMP_GE_OQ))) << (4 * h);
    }
    return bits;
}

// Bits 128..255 of variant 0 in lanes: each cell against the cell before it
// (cell 7 before cell 0, in each half).
XR_TARGET_AVX2 void StepBitsAvx2(const float* hist, ST_Feature* feat) {
    for (int k = 0; k < 8; ++k) {
        const int p = k == 0 ? 7 : k - 1;
        feat->descriptor[4 + (k >> 1)] |=
            InterleaveBits8(StepCellBitsAvx2(hist, k, p), StepCellBitsAvx2(hist, k + 8, p + 8))
            << (16 * (k & 1));
    }
}
#endif

// Bits 0..127 of every variant: each cell against the bin mean of its half,
// less `margin`.
void HalfMeanBits(const float* hist, ST_Feature* feat, float margin) {
#if XR_SIMD_AVX2
    if (XrUseAvx2()) {
        HalfMeanBitsAvx2(hist, feat, margin);
        return;
    }
#endif
    float mU[8], mL[8];
    for (int o = 0; o < 8; ++o) {
        float su = 0.0f, sl = 0.0f;
        for (int k = 0; k < 8; ++k) {
            su += H(hist, k, o);
            sl += H(hist, k + 8, o);
        }
        mU[o] = su / 8.0f;
        mL[o] = sl / 8.0f;
    }
    for (int k = 0; k < 8; ++k) {
        for (int o = 0; o < 8; ++o) {
            if (H(hist, k, o) >= mU[o] - margin) SetBit(feat, 16 * k + 2 * o);
            if (H(hist, k + 8, o) >= mL[o] - margin) SetBit(feat, 16 * k + 2 * o + 1);
        }
    }
}

constexpr int kPadSide = kXrDescrCells + 2;  // cells -1..4 of the spreading

#if XR_SIMD_AVX2
// The eight bins one sample of the spreading adds to (its four cells, bins
// e0 and e1 of each), in the order of its eight products.
// Lanes add one by one (no lane reads another), so a lane's bin takes its
// products as the plain loop adds them. Where e1 = e0 + 1 (all but e0 = 7) a
// cell's two bins lie side by side and move as one 64-bit pair (the same
// bits; no arithmetic on the way).
struct HeldBins {
    __m256 v;
    float* at;  // bin e0 of the first cell (pairs), or the first cell (e0 = 7)
    bool pairs;
    // The four cells' offsets from the first in `padded`.
    static constexpr int32_t kRight = kXrDescrBins, kBelow = kPadSide * kXrDescrBins,
                             kBelowRight = (kPadSide + 1) * kXrDescrBins;
    XR_TARGET_AVX2 void Load(float* padded, int32_t cell, int32_t e0) {
        pairs = e0 != 7;
        if (pairs) {
            at = padded + cell + e0;
            const __m128 lo = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), Pair(at)), Pair(at + kRight));
            const __m128 hi =
                _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), Pair(at + kBelow)), Pair(at + kBelowRight));
            v = _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
            return;
        }
        at = padded + cell;  // bins 7 and 0 of each cell
        v = _mm256_setr_ps(at[7], at[0], at[kRight + 7], at[kRight], at[kBelow + 7], at[kBelow],
                           at[kBelowRight + 7], at[kBelowRight]);
    }
    XR_TARGET_AVX2 void Store() const {
        const __m128 lo = _mm256_castps256_ps128(v), hi = _mm256_extractf128_ps(v, 1);
        if (pairs) {
            _mm_storel_pi(Pair(at), lo);
            _mm_storeh_pi(Pair(at + kRight), lo);
            _mm_storel_pi(Pair(at + kBelow), hi);
            _mm_storeh_pi(Pair(at + kBelowRight), hi);
            return;
        }
        alignas(16) float out[8];
        _mm_store_ps(out, lo);
        _mm_store_ps(out + 4, hi);
        const int32_t to[8] = {7, 0, kRight + 7, kRight, kBelow + 7, kBelow, kBelowRight + 7, kBelowRight};
        for (int32_t k = 0; k < 8; ++k) at[to[k]] = out[k];
    }
    // The pair of floats at p (p may be 4-byte aligned only: the pair moves
    // as 64 bits, no arithmetic on the way).
    static __m64* Pair(float* p) { return reinterpret_cast<__m64*>(p); }
};

// The descriptor weights of one window row by column, w[|a|][|b|] at lane
// b + radius (both radii, every interval; lanes past the window hold 0), so
// the lanes load a row's weights straight from the table.
struct MirroredWeightRows {
    alignas(32) float row[2][3][kDescrTableSide][32] = {};
    MirroredWeightRows() {
        const int32_t radii[2] = {15, 12};
        for (int32_t r = 0; r < 2; ++r) {
            for (int32_t i = 0; i < 3; ++i) {
                for (int32_t a = 0; a <= radii[r]; ++a) {
                    for (int32_t l = 0; l <= 2 * radii[r]; ++l) {
                        const int32_t b = l < radii[r] ? radii[r] - l : l - radii[r];
                        row[r][i][a][l] = Tables().descr[i][a][b];
                    }
                }
            }
        }
    }
};

const MirroredWeightRows& WeightRows() {
    static const MirroredWeightRows rows;
    return rows;
}

// The spreading of XrDescriptorHist for one point, eight window columns at a
// time: per row, the rotated bins, the bounds test, the angle, the weights
// and the eight products of every sample are formed in lanes (each lane the
// same float operations as the plain loop), the gradients are read through
// the caches in sample order, and the products are added into `padded` in
// sample order, so every bin takes its terms in the plain loop's order.
XR_TARGET_AVX2 void SpreadAvx2(const XrImage* gauss, XrImage** dogOctave, const XrDetectionData* dd,
                               int32_t radius, float hw, float phi, float cosPhi, float sinPhi,
                               float* padded) {
    constexpr float k2Pi = 2.0f * kPiF;
    const int32_t span = 2 * radius + 1;
    const auto [bLo, bHi] = WindowColumns(dd->col, radius, gauss->width);
    if (bLo > bHi) return;
    const uint32_t validBits =
        static_cast<uint32_t>(((uint64_t{1} << (bHi - bLo + 1)) - 1u) << (bLo + radius));
    alignas(32) float bSin[32] = {}, bCos[32] = {}, mag[32] = {}, ori[32] = {};
    alignas(32) float rb[32], cb[32], theta[32], prod[32][8];
    // A sample's set: its first cell's offset in `padded` plus its lower
    // orientation bin (cells are eight floats apart, so one key names both).
    alignas(32) int32_t setKey[32];
    const auto& weightRows = WeightRows().row[radius == 15 ? 0 : 1][dd->intv - 1];
    for (int32_t l = 0; l < span; ++l) {
        bSin[l] = static_cast<float>(l - radius) * sinPhi;
        bCos[l] = static_cast<float>(l - radius) * cosPhi;
    }
    const int32_t blocks = (span + 7) / 8;
    HeldBins held{_mm256_setzero_ps(), nullptr, false};
    int32_t heldKey = -1;  // the bins held: none yet
    const __m256 vhw = _mm256_set1_ps(hw), half3 = _mm256_set1_ps(1.5f);
    const __m256 minus1 = _mm256_set1_ps(-1.0f), four = _mm256_set1_ps(4.0f), zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f), turn = _mm256_set1_ps(k2Pi), vphi = _mm256_set1_ps(phi);
    for (int32_t a = -radius; a <= radius; ++a) {
        const int32_t y = dd->row + a;
        if (!(y > 0 && y < gauss->height - 1)) continue;
        const float aCos = a * cosPhi, aSin = a * sinPhi;
        const float* wrow = weightRows[a < 0 ? -a : a];
        const __m256 vaCos = _mm256_set1_ps(aCos), vaSin = _mm256_set1_ps(aSin);
        uint32_t inside = 0;
        for (int32_t k = 0; k < blocks; ++k) {
            const __m256 r =
                _mm256_add_ps(_mm256_div_ps(_mm256_add_ps(_mm256_load_ps(bSin + 8 * k), vaCos), vhw), half3);
            const __m256 c =
                _mm256_add_ps(_mm256_div_ps(_mm256_sub_ps(_mm256_load_ps(bCos + 8 * k), vaSin), vhw), half3);
            const __m256 in = _mm256_and_ps(
                _mm256_and_ps(_mm256_cmp_ps(r, minus1, _CMP_GT_OQ), _mm256_cmp_ps(r, four, _CMP_LT_OQ)),
                _mm256_and_ps(_mm256_cmp_ps(c, minus1, _CMP_GT_OQ), _mm256_cmp_ps(c, four, _CMP_LT_OQ)));
            _mm256_store_ps(rb + 8 * k, r);
            _mm256_store_ps(cb + 8 * k, c);
            inside |= static_cast<uint32_t>(_mm256_movemask_ps(in)) << (8 * k);
        }
        inside &= validBits;
        if (inside == 0) continue;
        // The cache rows read in lanes (masked to the samples used, so no
        // read leaves the image); empty entries go through CachedGradient,
        // which fills them, in sample order.
        const XrImage* oriCache = dogOctave[dd->intv - 1];
        const XrImage* magCache = dogOctave[dd->intv + 2];
        const intptr_t x0 = dd->col - radius;
        // Addresses formed as integers: the first block may start before the
        // row (its lanes there are masked off).
        const uintptr_t oriRow = reinterpret_cast<uintptr_t>(oriCache->imageData) +
                                 static_cast<uintptr_t>(y) * static_cast<uintptr_t>(oriCache->widthStep);
        const uintptr_t magRow = reinterpret_cast<uintptr_t>(magCache->imageData) +
                                 static_cast<uintptr_t>(y) * static_cast<uintptr_t>(magCache->widthStep);
        uint32_t empty = 0;
        for (int32_t k = 0; k < blocks; ++k) {
            if (((inside >> (8 * k)) & 0xFFu) == 0) continue;  // no sample of the block is used
            const __m256i laneBit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
            const __m256i want = _mm256_cmpeq_epi32(
                _mm256_and_si256(_mm256_set1_epi32(static_cast<int32_t>((inside >> (8 * k)) & 0xFFu)),
                                 laneBit),
                laneBit);
            const uintptr_t at = static_cast<uintptr_t>(4 * (x0 + 8 * k));
            // A block inside the row is read whole (lanes not used are never
            // read back); one at an end of the row only where it is used.
            const bool whole = x0 + 8 * k >= 0 && x0 + 8 * k + 8 <= gauss->width;
            const __m256 o = whole ? _mm256_loadu_ps(reinterpret_cast<const float*>(oriRow + at))
                                   : _mm256_maskload_ps(reinterpret_cast<const float*>(oriRow + at), want);
            const __m256 m = whole ? _mm256_loadu_ps(reinterpret_cast<const float*>(magRow + at))
                                   : _mm256_maskload_ps(reinterpret_cast<const float*>(magRow + at), want);
            _mm256_store_ps(ori + 8 * k, o);
            _mm256_store_ps(mag + 8 * k, m);
            const __m256 none =
                _mm256_and_ps(_mm256_cmp_ps(o, zero, _CMP_EQ_OQ), _mm256_cmp_ps(m, zero, _CMP_EQ_OQ));
            empty |= static_cast<uint32_t>(_mm256_movemask_ps(none)) << (8 * k);
        }
        for (uint32_t bits = empty & inside; bits != 0; bits &= bits - 1) {
            const int32_t l = __builtin_ctz(bits);
            CachedGradient(gauss, dogOctave, dd->intv, y, dd->col + l - radius, false, &mag[l], &ori[l]);
        }
        uint32_t odd = 0;  // angles the first normalising step leaves outside [0, 2 pi)
        for (int32_t k = 0; k < blocks; ++k) {
            if (((inside >> (8 * k)) & 0xFFu) == 0) continue;
            __m256 t = _mm256_sub_ps(_mm256_load_ps(ori + 8 * k), vphi);
            t = _mm256_blendv_ps(t, _mm256_add_ps(t, turn), _mm256_cmp_ps(t, zero, _CMP_LT_OQ));
            t = _mm256_blendv_ps(t, _mm256_sub_ps(t, turn), _mm256_cmp_ps(t, turn, _CMP_GE_OQ));
            const __m256 ok =
                _mm256_and_ps(_mm256_cmp_ps(t, zero, _CMP_GE_OQ), _mm256_cmp_ps(t, turn, _CMP_LT_OQ));
            odd |= static_cast<uint32_t>(_mm256_movemask_ps(ok) ^ 0xFF) << (8 * k);
            _mm256_store_ps(theta + 8 * k, t);
        }
        for (uint32_t bits = odd & inside; bits != 0; bits &= bits - 1) {
            float& t = theta[__builtin_ctz(bits)];
            t = TurnIntoRange(t);
        }
        for (int32_t k = 0; k < blocks; ++k) {
            if (((inside >> (8 * k)) & 0xFFu) == 0) continue;
            const __m256 r = _mm256_load_ps(rb + 8 * k), c = _mm256_load_ps(cb + 8 * k);
            const __m256 obin =
                _mm256_div_ps(_mm256_mul_ps(_mm256_load_ps(theta + 8 * k), _mm256_set1_ps(8.0f)),
                              _mm256_set1_ps(2.0f * kPiF));
            const __m256 v = _mm256_mul_ps(_mm256_load_ps(wrow + 8 * k), _mm256_load_ps(mag + 8 * k));
            // floor of values in (-1, 4): truncation, or -1 below 0
            const __m256i m1 = _mm256_set1_epi32(-1);
            const __m256i r0 = _mm256_blendv_epi8(_mm256_cvttps_epi32(r), m1,
                                                  _mm256_castps_si256(_mm256_cmp_ps(r, zero, _CMP_LT_OQ)));
            const __m256i c0 = _mm256_blendv_epi8(_mm256_cvttps_epi32(c), m1,
                                                  _mm256_castps_si256(_mm256_cmp_ps(c, zero, _CMP_LT_OQ)));
            const __m256i o0 = _mm256_cvttps_epi32(obin);
            const __m256 fr = _mm256_sub_ps(r, _mm256_cvtepi32_ps(r0));
            const __m256 fc = _mm256_sub_ps(c, _mm256_cvtepi32_ps(c0));
            const __m256 fo = _mm256_sub_ps(obin, _mm256_cvtepi32_ps(o0));
            const __m256i one32 = _mm256_set1_epi32(1);
            const __m256i cell =
                _mm256_add_epi32(_mm256_mullo_epi32(_mm256_add_epi32(r0, one32), _mm256_set1_epi32(kPadSide)),
                                 _mm256_add_epi32(c0, one32));
            _mm256_store_si256(reinterpret_cast<__m256i*>(setKey + 8 * k),
                               _mm256_or_si256(_mm256_mullo_epi32(cell, _mm256_set1_epi32(kXrDescrBins)),
                                               _mm256_and_si256(o0, _mm256_set1_epi32(7))));
            const __m256 v0 = _mm256_mul_ps(v, _mm256_sub_ps(one, fr)), v1 = _mm256_mul_ps(v, fr);
            const __m256 v00 = _mm256_mul_ps(v0, _mm256_sub_ps(one, fc)), v01 = _mm256_mul_ps(v0, fc);
            const __m256 v10 = _mm256_mul_ps(v1, _mm256_sub_ps(one, fc)), v11 = _mm256_mul_ps(v1, fc);
            const __m256 fo1 = _mm256_sub_ps(one, fo);
            // prod[l]: the eight products of sample l, by transposes within
            // 128-bit halves (half h of lo[j] holds sample j + 4 h).
            __m256 lo[4] = {_mm256_mul_ps(v00, fo1), _mm256_mul_ps(v00, fo), _mm256_mul_ps(v01, fo1),
                            _mm256_mul_ps(v01, fo)};
            __m256 hi[4] = {_mm256_mul_ps(v10, fo1), _mm256_mul_ps(v10, fo), _mm256_mul_ps(v11, fo1),
                            _mm256_mul_ps(v11, fo)};
            XrTranspose4x2(lo);
            XrTranspose4x2(hi);
            for (int32_t j = 0; j < 4; ++j) {
                float* p0 = prod[8 * k + j];
                float* p4 = prod[8 * k + j + 4];
                _mm_store_ps(p0, _mm256_castps256_ps128(lo[j]));
                _mm_store_ps(p0 + 4, _mm256_castps256_ps128(hi[j]));
                _mm_store_ps(p4, _mm256_extractf128_ps(lo[j], 1));
                _mm_store_ps(p4 + 4, _mm256_extractf128_ps(hi[j], 1));
            }
        }
        // The eight bins of a sample are held while the samples after it
        // hit the same eight (same cells, same lower orientation bin): each
        // bin still takes its products one at a time in sample order, and
        // goes back to `padded` before another sample reads it.
        for (uint32_t bits = inside; bits != 0; bits &= bits - 1) {
            const int32_t l = __builtin_ctz(bits);
            if (setKey[l] != heldKey) {
                if (heldKey >= 0) held.Store();
                heldKey = setKey[l];
                const int32_t e0 = heldKey & 7;
                held.Load(padded, heldKey - e0, e0);
            }
            held.v = _mm256_add_ps(held.v, _mm256_load_ps(prod[l]));
        }
    }
    if (heldKey >= 0) held.Store();
}
#endif

#if XR_SIMD_AVX2
// XrCalcGradMagOri (variants 0 and 1) of columns x .. x + 7 of row y, each
// lane the scalar form's float operations: the magnitude, the octant of the
// arctangent by the smaller over the larger component, the series with its
// correction, and the quadrant by the signs. The block comes in three parts so
// that two forms share all but the series' divisions: GradFront (the
// differences, the magnitude stored, t), the series t - t^3 / 3 + t^5 / 5 -
// t^7 / 7 + t^9 / 9 in the plain form's order, and GradBack (the correction,
// the octant and quadrant, the angle stored).
struct GradLanes {
    __m256 dx, dy, ax, ay, t;
};

XR_TARGET_AVX2 __attribute__((always_inline)) inline GradLanes GradFront(const XrImage* img, int32_t y,
                                                                         int32_t x, float* mag) {
    const auto row = [img](int32_t r) {
        return reinterpret_cast<const float*>(img->imageData + static_cast<intptr_t>(r) * img->widthStep);
    };
    const __m256 dx = _mm256_sub_ps(_mm256_loadu_ps(row(y) + x + 1), _mm256_loadu_ps(row(y) + x - 1));
    const __m256 dy = _mm256_sub_ps(_mm256_loadu_ps(row(y - 1) + x), _mm256_loadu_ps(row(y + 1) + x));
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 ax = _mm256_andnot_ps(sign, dx), ay = _mm256_andnot_ps(sign, dy);
    // t before the magnitude: the divider takes them in turn, and only t
    // leads on to the rest of the block.
    const __m256 t = _mm256_div_ps(_mm256_min_ps(ax, ay), _mm256_max_ps(ax, ay));
    _mm256_storeu_ps(mag, _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy))));
    return {dx, dy, ax, ay, t};
}

// t^3, t^5, t^7, t^9 as the plain form forms them.
struct SeriesPowers {
    __m256 t3, t5, t7, t9;
};

XR_TARGET_AVX2 __attribute__((always_inline)) inline SeriesPowers PowersOf(__m256 t) {
    const __m256 t2 = _mm256_mul_ps(t, t);
    const __m256 t3 = _mm256_mul_ps(t2, t);
    const __m256 t5 = _mm256_mul_ps(t3, t2);
    const __m256 t7 = _mm256_mul_ps(t5, t2);
    return {t3, t5, t7, _mm256_mul_ps(t7, t2)};
}

XR_TARGET_AVX2 __attribute__((always_inline)) inline void GradBack(const GradLanes& g, __m256 series,
                                                                   float* ori) {
    const __m256 sign = _mm256_set1_ps(-0.0f), zero = _mm256_setzero_ps();
    const __m256 tiny = _mm256_set1_ps(1e-10f);
    const __m256 flat =
        _mm256_and_ps(_mm256_cmp_ps(g.ax, tiny, _CMP_LT_OQ), _mm256_cmp_ps(g.ay, tiny, _CMP_LT_OQ));
    const __m256 f10 = _mm256_floor_ps(_mm256_mul_ps(_mm256_set1_ps(10.0f), g.t));
    const __m256 whole = _mm256_cmp_ps(f10, _mm256_set1_ps(10.0f), _CMP_GE_OQ);
    const __m256 dxNotPos = _mm256_cmp_ps(g.dx, zero, _CMP_LE_OQ);
    const __m256 dyNotPos = _mm256_cmp_ps(g.dy, zero, _CMP_LE_OQ);
    // t = 1: the diagonal
    const __m256 base =
        _mm256_blendv_ps(_mm256_set1_ps(kPiF / 4.0f), _mm256_set1_ps(3.0f * kPiF / 4.0f), dxNotPos);
    const __m256 diag = _mm256_blendv_ps(base, _mm256_xor_ps(base, sign), dyNotPos);
    // index 0..9 where the series is used; clamped elsewhere
    const __m256i idx = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(f10), _mm256_setzero_si256()),
                                         _mm256_set1_epi32(9));
    // The correction by one table permute (no gather): entries 0..3 are
    // zero, entries 4..9 sit in lanes 0..5.
    const __m256 upper =
        _mm256_setr_ps(kAtanCorrection[4], kAtanCorrection[5], kAtanCorrection[6], kAtanCorrection[7],
                       kAtanCorrection[8], kAtanCorrection[9], 0.0f, 0.0f);
    const __m256i four = _mm256_set1_epi32(4);
    const __m256 corr = _mm256_andnot_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(four, idx)),
                                         _mm256_permutevar8x32_ps(upper, _mm256_sub_epi32(idx, four)));
    __m256 a = _mm256_add_ps(series, corr);
    a = _mm256_blendv_ps(a, _mm256_sub_ps(_mm256_set1_ps(kPiF / 2.0f), a),
                         _mm256_cmp_ps(g.ay, g.ax, _CMP_GT_OQ));
    const __m256 left = _mm256_sub_ps(_mm256_set1_ps(kPiF), a);
    const __m256 neg = _mm256_blendv_ps(_mm256_cmp_ps(g.dy, zero, _CMP_LT_OQ), dyNotPos, dxNotPos);
    const __m256 mirrored = _mm256_blendv_ps(a, left, dxNotPos);
    const __m256 turned = _mm256_blendv_ps(mirrored, _mm256_xor_ps(mirrored, sign), neg);
    _mm256_storeu_ps(ori, _mm256_andnot_ps(flat, _mm256_blendv_ps(turned, diag, whole)));
}

// The series' divisions by the divider.
XR_TARGET_AVX2 inline void GradBlockAvx2(const XrImage* img, int32_t y, int32_t x, float* mag, float* ori) {
    const GradLanes g = GradFront(img, y, x, mag);
    const SeriesPowers p = PowersOf(g.t);
    __m256 a = _mm256_sub_ps(g.t, _mm256_div_ps(p.t3, _mm256_set1_ps(3.0f)));
    a = _mm256_add_ps(a, _mm256_div_ps(p.t5, _mm256_set1_ps(5.0f)));
    a = _mm256_sub_ps(a, _mm256_div_ps(p.t7, _mm256_set1_ps(7.0f)));
    a = _mm256_add_ps(a, _mm256_div_ps(p.t9, _mm256_set1_ps(9.0f)));
    GradBack(g, a, ori);
}

// The series' divisions without the divider, which bounds the block on
// processors that split 256-bit work: XrDivExactFma gives the quotients'
// bits. Its divisors 3, 5, 7, 9 were checked over every float; what reaches
// them here is t^k for t = min / max of two magnitudes, so [0, 1] or NaN
// (never -0 or an infinity). No other operation here is fused.
XR_TARGET_AVX2_FMA inline void GradBlockFma(const XrImage* img, int32_t y, int32_t x, float* mag,
                                            float* ori) {
    const GradLanes g = GradFront(img, y, x, mag);
    const SeriesPowers p = PowersOf(g.t);
    __m256 a = _mm256_sub_ps(g.t, XrDivExactFma(p.t3, 3.0f));
    a = _mm256_add_ps(a, XrDivExactFma(p.t5, 5.0f));
    a = _mm256_sub_ps(a, XrDivExactFma(p.t7, 7.0f));
    a = _mm256_add_ps(a, XrDivExactFma(p.t9, 9.0f));
    GradBack(g, a, ori);
}

using GradBlockFn = void (*)(const XrImage*, int32_t, int32_t, float*, float*);

// The rows of both caches of a level; no target of its own: the two forms
// below take it in whole with their block (flatten), each with its own
// processor features, so that the block's constants stay in registers.
template <GradBlockFn Block>
void FillCachesRows(const XrImage* gauss, XrImage* oriCache, XrImage* magCache) {
    const int32_t n = gauss->width - 2;  // columns 1 .. width - 2
    for (int32_t y = 1; y < gauss->height - 1; ++y) {
        auto* oriRow =
            reinterpret_cast<float*>(oriCache->imageData + static_cast<intptr_t>(y) * oriCache->widthStep);
        auto* magRow =
            reinterpret_cast<float*>(magCache->imageData + static_cast<intptr_t>(y) * magCache->widthStep);
        if (n < 8) {
            for (int32_t x = 1; x <= n; ++x) XrCalcGradMagOri(gauss, y, x, magRow + x, oriRow + x);
            continue;
        }
        XrBlocksOf<8>(n, [&](int32_t i) { Block(gauss, y, 1 + i, magRow + 1 + i, oriRow + 1 + i); });
    }
}

XR_TARGET_AVX2 __attribute__((flatten)) void FillCachesAvx2(const XrImage* gauss, XrImage* oriCache,
                                                            XrImage* magCache) {
    FillCachesRows<GradBlockAvx2>(gauss, oriCache, magCache);
}

XR_TARGET_AVX2_FMA __attribute__((flatten)) void FillCachesFma(const XrImage* gauss, XrImage* oriCache,
                                                               XrImage* magCache) {
    FillCachesRows<GradBlockFma>(gauss, oriCache, magCache);
}
#endif

// Cells 0..3 of the padded spreading into the 4 x 4 x 8 histogram.
void KeepInnerCells(const float* padded, float* hist) {
    for (int rr = 0; rr < kXrDescrCells; ++rr) {
        for (int cc = 0; cc < kXrDescrCells; ++cc) {
            std::memcpy(hist + kXrDescrBins * (kXrDescrCells * rr + cc),
                        padded + kXrDescrBins * (kPadSide * (rr + 1) + (cc + 1)),
                        kXrDescrBins * sizeof(float));
        }
    }
}

bool DescrArgsOk(const float* hist, const ST_Feature* feat) {
    if (hist == nullptr || feat == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrHistToDescr...(hist == NULL) || (feat == NULL)\n");
        return false;
    }
    return true;
}

}  // namespace

float XrOriWeight(int32_t intv, int32_t a, int32_t b) { return Tables().ori[intv - 1][a][b]; }
float XrDescrWeight(int32_t intv, int32_t a, int32_t b) { return Tables().descr[intv - 1][a][b]; }
void XrBriskPattern(int32_t p, float* u, float* v) {
    *u = Tables().pattern[p][0];
    *v = Tables().pattern[p][1];
}

int32_t XrCalcGradMagOri(const XrImage* img, int32_t r, int32_t c, float* mag, float* ori) {
    const float dx = Px(img, r, c + 1) - Px(img, r, c - 1);
    const float dy = Px(img, r - 1, c) - Px(img, r + 1, c);
    if (gDescrVariant == 0 || gDescrVariant == 1) {
        *mag = std::sqrt(dx * dx + dy * dy);
    } else {
        // Phase of the centre value against its Laplacian-like contrast.
        const float v = Px(img, r, c);
        float sum = 0.0f;
        for (int a = -1; a <= 1; ++a) {
            for (int b = -1; b <= 1; ++b) {
                if (a != 0 || b != 0) sum += Px(img, r + a, c + b);
            }
        }
        const float L = 8.0f * v - sum;
        const float av = std::fabs(v), al = std::fabs(L);
        if (av < 1e-10f && al < 1e-10f) {
            *mag = 0.0f;
        } else {
            const float t = (av < al ? av : al) / (av > al ? av : al);
            if (std::floor(10.0f * t) >= 10.0f) {
                *mag = L > 0.0f ? 3.0f * kPiF / 4.0f : kPiF / 4.0f;
            } else {
                float a = PolyAtan(t);
                if (al > av) a = kPiF / 2.0f - a;
                *mag = L >= 0.0f ? kPiF / 2.0f + a : kPiF / 2.0f - a;
            }
        }
    }
    const float ax = std::fabs(dx), ay = std::fabs(dy);
    if (ax < 1e-10f && ay < 1e-10f) {
        *ori = 0.0f;
        return 1;
    }
    const float t = (ax < ay ? ax : ay) / (ax > ay ? ax : ay);
    if (std::floor(10.0f * t) >= 10.0f) {
        const float base = dx <= 0.0f ? 3.0f * kPiF / 4.0f : kPiF / 4.0f;
        *ori = dy <= 0.0f ? -base : base;
        return 1;
    }
    float a = PolyAtan(t);
    if (ay > ax) a = kPiF / 2.0f - a;
    if (dx <= 0.0f) {
        a = kPiF - a;
        *ori = dy <= 0.0f ? -a : a;
    } else {
        *ori = dy < 0.0f ? -a : a;
    }
    return 1;
}

#if XR_SIMD_AVX2
namespace {

// Every byte of the cache image zero except the interior entries, which the
// filling then writes (or, outside the tiles the points read, clears): the
// image as XrClearDogPyr and the filling leave it, without clearing what is
// written next.
void ClearCacheBorders(XrImage* img) {
    const size_t rowBytes = static_cast<size_t>(img->widthStep);
    const size_t used = 4 * static_cast<size_t>(img->width);
    for (int32_t y = 0; y < img->height; ++y) {
        uint8_t* row = img->imageData + static_cast<intptr_t>(y) * img->widthStep;
        if (y == 0 || y == img->height - 1 || img->width < 3) {
            std::memset(row, 0, rowBytes);
            continue;
        }
        std::memset(row, 0, 4);
        std::memset(row + used - 4, 0, rowBytes - used + 4);
    }
}

// Interior tiles of a level: row y's columns 1 + 8 t .. 8 + 8 t (the last
// tile ends at width - 2), one byte each, set where some point's window
// reads. Every window the histograms read lies within rows row - R .. row + R
// and columns col - R .. col + R of its point's level, with R the descriptor
// window's radius (15, or 12 in the reduced mode), which is never smaller than
// the orientation window's (at most 14, or 7).
int32_t TilesPerRow(int32_t width) { return (width - 2 + 7) / 8; }

void MarkWindowTiles(const XrSeq* points, int32_t octv, int32_t intv, int32_t width, int32_t height,
                     uint8_t* tiles) {
    const int32_t radius = gScaleSpaceMode == 16 ? 12 : 15;
    const int32_t perRow = TilesPerRow(width);
    for (int32_t k = 0; k < points->total; ++k) {
        const auto* feat = static_cast<const XrDetectFeature*>(XrGetSeqElem(points, k));
        const XrDetectionData* d = feat->ddata;
        if (d == nullptr || d->octv != octv || d->intv != intv) continue;
        const int32_t yLo = d->row - radius > 1 ? d->row - radius : 1;
        const int32_t yHi = d->row + radius < height - 2 ? d->row + radius : height - 2;
        const int32_t xLo = d->col - radius > 1 ? d->col - radius : 1;
        const int32_t xHi = d->col + radius < width - 2 ? d->col + radius : width - 2;
        if (yLo > yHi || xLo > xHi) continue;
        for (int32_t y = yLo; y <= yHi; ++y) {
            uint8_t* row = tiles + static_cast<size_t>(y) * static_cast<size_t>(perRow);
            for (int32_t t = (xLo - 1) / 8; t <= (xHi - 1) / 8; ++t) row[t] = 1;
        }
    }
}

// The interior of both caches of a level, row by row: each run of marked
// tiles filled with XrCalcGradMagOri's values (eight entries at a time; a run
// shorter than eight, the last tile alone, takes the block ending at
// width - 2, whose entries before the run get their values too), each run of unmarked
// tiles cleared. Afterwards every interior entry holds its value or two zeros
// (filled on use), and every entry of a marked tile its value.
template <GradBlockFn Block>
void FillTilesRows(const XrImage* gauss, XrImage* oriCache, XrImage* magCache, const uint8_t* tiles) {
    const int32_t n = gauss->width - 2;  // columns 1 .. width - 2
    const int32_t perRow = TilesPerRow(gauss->width);
    for (int32_t y = 1; y < gauss->height - 1; ++y) {
        const uint8_t* mark = tiles + static_cast<size_t>(y) * static_cast<size_t>(perRow);
        auto* oriRow =
            reinterpret_cast<float*>(oriCache->imageData + static_cast<intptr_t>(y) * oriCache->widthStep);
        auto* magRow =
            reinterpret_cast<float*>(magCache->imageData + static_cast<intptr_t>(y) * magCache->widthStep);
        for (int32_t t = 0; t < perRow;) {
            int32_t u = t;
            while (u < perRow && mark[u] == mark[t]) ++u;
            const int32_t x0 = 1 + 8 * t;
            const int32_t len = (8 * u < n ? 8 * u : n) - 8 * t;  // columns x0 .. x0 + len - 1
            if (mark[t] == 0) {
                std::memset(oriRow + x0, 0, 4 * static_cast<size_t>(len));
                std::memset(magRow + x0, 0, 4 * static_cast<size_t>(len));
            } else if (n < 8) {
                for (int32_t x = x0; x < x0 + len; ++x) XrCalcGradMagOri(gauss, y, x, magRow + x, oriRow + x);
            } else {
                XrBlocksOf<8>(len,
                              [&](int32_t i) { Block(gauss, y, x0 + i, magRow + x0 + i, oriRow + x0 + i); });
            }
            t = u;
        }
    }
}

// The two forms, as FillCachesAvx2 and FillCachesFma.
XR_TARGET_AVX2 __attribute__((flatten)) void FillTilesAvx2(const XrImage* gauss, XrImage* oriCache,
                                                           XrImage* magCache, const uint8_t* tiles) {
    FillTilesRows<GradBlockAvx2>(gauss, oriCache, magCache, tiles);
}

XR_TARGET_AVX2_FMA __attribute__((flatten)) void FillTilesFma(const XrImage* gauss, XrImage* oriCache,
                                                              XrImage* magCache, const uint8_t* tiles) {
    FillTilesRows<GradBlockFma>(gauss, oriCache, magCache, tiles);
}

}  // namespace
#endif

bool XrClearAndFillGradientCaches(XrPyramid gaussPyr, XrPyramid dogPyr, int32_t octvs, uint32_t intvls,
                                  const XrSeq* points) {
#if XR_SIMD_AVX2
    if (gaussPyr == nullptr || dogPyr == nullptr || !XrUseAvx2() ||
        (gDescrVariant != 0 && gDescrVariant != 1))
        return false;
    const bool fma = XrUseAvx2Fma();
    for (int32_t o = 0; o < octvs; ++o) {
        for (uint32_t i = 0; i < intvls + 3; ++i) {
            XrImage* img = dogPyr[o][i];
            if (img == nullptr || img->imageData == nullptr) continue;
            // Caches of intervals 1..3: orientations in images 0..2,
            // magnitudes in 3..5.
            const uint32_t intv = i < 3 ? i + 1 : i - 2;
            const bool filled = i < 6 && intv <= intvls;
            if (filled) {
                ClearCacheBorders(img);
            } else {
                std::memset(img->imageData, 0, static_cast<size_t>(img->imageSize));
            }
        }
        for (uint32_t intv = 1; intv <= intvls && intv <= 3; ++intv) {
            const XrImage* gauss = gaussPyr[o][intv];
            uint8_t* tiles = nullptr;
            if (points != nullptr && gauss->width >= 3 && gauss->height >= 3) {
                tiles = static_cast<uint8_t*>(XrSafeAlloc(static_cast<uint32_t>(gauss->height) *
                                                          static_cast<uint32_t>(TilesPerRow(gauss->width))));
            }
            if (tiles == nullptr) {  // whole levels (also when the tile table cannot be had)
                (fma ? FillCachesFma : FillCachesAvx2)(gauss, dogPyr[o][intv - 1], dogPyr[o][intv + 2]);
                continue;
            }
            MarkWindowTiles(points, o, static_cast<int32_t>(intv), gauss->width, gauss->height, tiles);
            (fma ? FillTilesFma : FillTilesAvx2)(gauss, dogPyr[o][intv - 1], dogPyr[o][intv + 2], tiles);
            XrSafeFree(tiles);
        }
    }
    return true;
#else
    (void)gaussPyr;
    (void)dogPyr;
    (void)octvs;
    (void)intvls;
    (void)points;
    return false;
#endif
}

void XrFillGradientCaches(XrPyramid gaussPyr, XrPyramid dogPyr, int32_t octvs, int32_t intvls) {
#if XR_SIMD_AVX2
    // The phase magnitude of the other variants stays with the filling on use.
    if (gaussPyr == nullptr || dogPyr == nullptr || !XrUseAvx2() ||
        (gDescrVariant != 0 && gDescrVariant != 1))
        return;
    const bool fma = XrUseAvx2Fma();
    for (int32_t o = 0; o < octvs; ++o) {
        for (int32_t intv = 1; intv <= intvls && intv <= 3; ++intv) {
            (fma ? FillCachesFma : FillCachesAvx2)(gaussPyr[o][intv], dogPyr[o][intv - 1],
                                                   dogPyr[o][intv + 2]);
        }
    }
#else
    (void)gaussPyr;
    (void)dogPyr;
    (void)octvs;
    (void)intvls;
#endif
}

float* XrMfsOriHist(const XrImage* gauss, XrImage** dogOctave, const XrDetectionData* d, float* hist) {
    return OriHist(gauss, dogOctave, d, hist, true);
}

float* XrBriskOriHist(const XrImage* gauss, XrImage** dogOctave, const XrDetectionData* d, float* hist) {
    return OriHist(gauss, dogOctave, d, hist, false);
}

void XrCalcMfsFeatureOris(XrSeq* features, XrSeq* oriFeats, XrPyramid gaussPyr, XrPyramid dogPyr) {
    CalcOris(features, oriFeats, gaussPyr, dogPyr, true);
}

void XrCalcBriskFeatureOris(XrSeq* features, XrSeq* oriFeats, XrPyramid gaussPyr, XrPyramid dogPyr) {
    CalcOris(features, oriFeats, gaussPyr, dogPyr, false);
}

// The copy taken before the pass lives on the stack: two smoothings per point
// would otherwise be two allocations each, and the pass cannot fail.
void XrSmoothOriHist(float* hist) {
    if (hist == nullptr) return;
    float copy[kXrOriHistBins];
    std::memcpy(copy, hist, sizeof copy);
    for (int i = 0; i < kXrOriHistBins; ++i) {
        const float l = copy[i == 0 ? kXrOriHistBins - 1 : i - 1];
        const float r = copy[i == kXrOriHistBins - 1 ? 0 : i + 1];
        hist[i] = 0.25f * l + 0.5f * copy[i] + 0.25f * r;
    }
}

float XrDominantOri(const float* hist, uint32_t* maxBin) {
    if (hist == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrDominantOri...hist == NULL\n");
        return 0.0f;
    }
    float best = hist[0];
    uint32_t bin = 0;
    for (uint32_t i = 1; i < kXrOriHistBins; ++i) {
        if (hist[i] > best) {
            best = hist[i];
            bin = i;
        }
    }
    if (maxBin != nullptr) *maxBin = bin;
    return best;
}

XrDetectFeature* XrCloneFeature(const XrDetectFeature* feat) {
    if (feat == nullptr) return nullptr;
    auto* clone = static_cast<XrDetectFeature*>(XrSafeAlloc(sizeof(XrDetectFeature)));
    if (clone == nullptr) return nullptr;
    *clone = *feat;
    clone->ddata = nullptr;
    if (feat->ddata != nullptr) {
        clone->ddata = static_cast<XrDetectionData*>(XrSafeAlloc(sizeof(XrDetectionData)));
        if (clone->ddata == nullptr) {
            XrSafeFree(clone);
            return nullptr;
        }
        *clone->ddata = *feat->ddata;
    }
    return clone;
}

namespace {

// Bit i set for every bin i of the orientation histogram that is above both
// neighbours (the bins wrap) and at least magThr: ordered comparisons, so a
// NaN on either side is no peak, as in the bin-by-bin test.
uint64_t OriPeaks(const float* hist, float magThr) {
    float ext[kXrOriHistBins + 2];
    ext[0] = hist[kXrOriHistBins - 1];
    std::memcpy(ext + 1, hist, kXrOriHistBins * sizeof(float));
    ext[kXrOriHistBins + 1] = hist[0];
    uint64_t peaks = 0;
#if XR_SIMD_SSE2
    static_assert(kXrOriHistBins % 4 == 0, "the bins come in blocks of four");
    const __m128 thr = _mm_set1_ps(magThr);
    for (int i = 0; i < kXrOriHistBins; i += 4) {
        const __m128 hc = _mm_loadu_ps(ext + i + 1);
        const __m128 up =
            _mm_and_ps(_mm_cmpgt_ps(hc, _mm_loadu_ps(ext + i)), _mm_cmpgt_ps(hc, _mm_loadu_ps(ext + i + 2)));
        peaks |= static_cast<uint64_t>(_mm_movemask_ps(_mm_and_ps(up, _mm_cmpge_ps(hc, thr)))) << i;
    }
#else
    for (int i = 0; i < kXrOriHistBins; ++i) {
        const float hc = ext[i + 1];
        if (hc > ext[i] && hc > ext[i + 2] && hc >= magThr) peaks |= uint64_t{1} << i;
    }
#endif
    return peaks;
}

}  // namespace

void XrAddGoodOriFeatures(XrSeq* oriFeats, const float* hist, uint32_t maxBin, float magThr,
                          XrDetectFeature* feat) {
    if (hist == nullptr || feat == nullptr) return;
    // The peaks found at once, then taken in bin order.
    for (uint64_t peaks = OriPeaks(hist, magThr); peaks != 0; peaks &= peaks - 1) {
        const int i = std::countr_zero(peaks);
        const float hl = hist[i == 0 ? kXrOriHistBins - 1 : i - 1];
        const float hr = hist[(i + 1) % kXrOriHistBins];
        const float hc = hist[i];
        float p = static_cast<float>(i) + 0.5f * (hl - hr) / (hl - 2.0f * hc + hr);
        if (p < 0.0f) {
            p += kXrOriHistBins;
        } else if (p >= kXrOriHistBins) {
            p -= kXrOriHistBins;
        }
        const float orientation = static_cast<float>(p * 2.0 * kPi / kXrOriHistBins - kPi);
        if (static_cast<uint32_t>(i) == maxBin) {
            feat->orientation = orientation;
            continue;
        }
        XrDetectFeature* clone = XrCloneFeature(feat);
        if (clone == nullptr) continue;
        clone->orientation = orientation;
        if (oriFeats == nullptr || XrSeqPush(oriFeats, clone) == nullptr) XrSafeFree(clone->ddata);
        XrSafeFree(clone);
    }
}

void XrHistToDescr(const float* hist, ST_Feature* feat) {
    if (!DescrArgsOk(hist, feat)) return;
    std::memset(feat->descriptor, 0, sizeof feat->descriptor);
    HalfMeanBits(hist, feat, 0.0f);
#if XR_SIMD_AVX2
    if (XrUseAvx2()) {
        StepBitsAvx2(hist, feat);
        return;
    }
#endif
    for (int k = 0; k < 8; ++k) {
        const int p = k == 0 ? 7 : k - 1;
        for (int o = 0; o < 8; ++o) {
            if (H(hist, k, o) >= 1.05 * H(hist, p, o)) SetBit(feat, 128 + 16 * k + 2 * o);
            if (H(hist, k + 8, o) >= 1.05 * H(hist, p + 8, o)) SetBit(feat, 128 + 16 * k + 2 * o + 1);
        }
    }
}

namespace {

// The fifth smallest of a cell's eight values, GetMiddleValue's selection on
// a copy held on the stack (eight floats need no allocation, so no cell is
// ever left without its own value).
float FifthSmallest(const float* cell) {
    float v[8];
    std::memcpy(v, cell, sizeof v);
    return XrSelectFifthOf8(v);
}

#if XR_SIMD_AVX2
// Bits 128 .. 255 of the median variant in lanes: a NaN-free cell's fifth
// smallest is the value with at most four values below it and at least five
// at or below it (all such lanes hold it; a zero may come with the other sign,
// which t - 0.00001 does not see); a cell with a NaN takes the selection. A
// cell's eight comparisons give byte k of words 4 .. 7.
XR_TARGET_AVX2 void MedianBitsAvx2(const float* hist, ST_Feature* feat) {
    const __m256i four = _mm256_set1_epi32(4);
    for (int k = 0; k < 16; ++k) {
        const float* cell = hist + 8 * k;
        const __m256 v = _mm256_loadu_ps(cell);
        float t = 0.0f;
        if (k < 8) {
            if (_mm256_movemask_ps(_mm256_cmp_ps(v, v, _CMP_UNORD_Q)) != 0) {
                t = FifthSmallest(cell);
            } else {
                __m256i below = _mm256_setzero_si256(), atOrBelow = _mm256_setzero_si256();
                for (int j = 0; j < 8; ++j) {
                    const __m256 w = _mm256_broadcast_ss(cell + j);
                    below = _mm256_sub_epi32(below, _mm256_castps_si256(_mm256_cmp_ps(w, v, _CMP_LT_OQ)));
                    atOrBelow =
                        _mm256_sub_epi32(atOrBelow, _mm256_castps_si256(_mm256_cmp_ps(w, v, _CMP_LE_OQ)));
                }
                const __m256i fifth =
                    _mm256_andnot_si256(_mm256_cmpgt_epi32(below, four), _mm256_cmpgt_epi32(atOrBelow, four));
                t = cell[__builtin_ctz(
                    static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(fifth))))];
            }
        }
        const uint32_t byte = static_cast<uint32_t>(
            _mm256_movemask_ps(_mm256_cmp_ps(v, _mm256_set1_ps(t - 0.00001f), _CMP_GE_OQ)));
        feat->descriptor[4 + k / 4] |= byte << (8 * (k % 4));
    }
}
#endif

}  // namespace

void XrHistToDescrMedian(const float* hist, ST_Feature* feat) {
    if (!DescrArgsOk(hist, feat)) return;
    std::memset(feat->descriptor, 0, sizeof feat->descriptor);
    HalfMeanBits(hist, feat, 0.0f);
#if XR_SIMD_AVX2
    if (XrUseAvx2()) {
        MedianBitsAvx2(hist, feat);
        return;
    }
#endif
    for (int k = 0; k < 16; ++k) {
        const float t = k < 8 ? FifthSmallest(hist + 8 * k) : 0.0f;
        for (int o = 0; o < 8; ++o) {
            if (H(hist, k, o) >= t - 0.00001f) SetBit(feat, 128 + 8 * k + o);
        }
    }
}

void XrHistToDescrCellMean(const float* hist, ST_Feature* feat) {
    if (!DescrArgsOk(hist, feat)) return;
    std::memset(feat->descriptor, 0, sizeof feat->descriptor);
    HalfMeanBits(hist, feat, 0.01f);
    float c[16];
    for (int k = 0; k < 16; ++k) {
        float s = 0.0f;
        for (int o = 0; o < 8; ++o) s += H(hist, k, o);
        c[k] = s / 8.0f - 0.01f;
    }
    for (int k = 0; k < 8; ++k) {
        for (int o = 0; o < 8; ++o) {
            if (H(hist, k, o) >= c[k]) SetBit(feat, 128 + 16 * k + 2 * o);
            if (H(hist, k + 8, o) >= c[k + 8]) SetBit(feat, 128 + 16 * k + 2 * o + 1);
        }
    }
}

void XrHistToDescrSelect(const float* hist, ST_Feature* feat) {
    if (gDescrVariant == 0) {
        XrHistToDescr(hist, feat);
    } else if (gDescrVariant == 1) {
        XrHistToDescrMedian(hist, feat);
    } else {
        XrHistToDescrCellMean(hist, feat);
    }
}

void XrDescriptorHist(const XrDetectFeature* feat, XrPyramid gaussPyr, XrPyramid dogPyr, float* hist) {
    std::memset(hist, 0, kXrDescrHistLen * sizeof(float));
    const XrDetectionData* dd = feat->ddata;
    if (dd == nullptr || dd->intv < 1 || dd->intv > 3) return;
    const bool reduced = gScaleSpaceMode == 16;
    const XrImage* gauss = gaussPyr[dd->octv][dd->intv];
    XrImage** dogOctave = dogPyr[dd->octv];
    const float hw = reduced ? 4.5f : 3.0f * dd->octScale;
    const int32_t radius = reduced ? 12 : 15;
    const float phi = feat->orientation;
    const float cosPhi = std::cos(phi);
    float sinPhi = std::sqrt(1.0f - cosPhi * cosPhi);
    if (phi < 0.0f) sinPhi = -sinPhi;
    const auto& w = Tables().descr[dd->intv - 1];
    constexpr float k2Pi = 2.0f * kPiF;
    // The products b sin, b cos of every column offset, once per point
    // (the same float values the per-pixel expressions would form).
    float bSin[31], bCos[31];
    for (int32_t b = -radius; b <= radius; ++b) {
        bSin[b + radius] = b * sinPhi;
        bCos[b + radius] = b * cosPhi;
    }
    // Cells -1..4 in both directions: every sample adds to all eight of its
    // neighbours without a bounds test, and only cells 0..3 are kept. Within
    // one sample the eight bins differ, so each bin still takes its products
    // in sample order.
    constexpr int kSide = kPadSide;
    float padded[kSide * kSide * kXrDescrBins];
    std::memset(padded, 0, sizeof padded);
#if XR_SIMD_AVX2
    if (XrUseAvx2()) {
        SpreadAvx2(gauss, dogOctave, dd, radius, hw, phi, cosPhi, sinPhi, padded);
        KeepInnerCells(padded, hist);
        return;
    }
#endif
    float rbins[31], cbins[31];
    const int32_t span = 2 * radius + 1;
    for (int32_t a = -radius; a <= radius; ++a) {
        const int32_t y = dd->row + a;
        if (!(y > 0 && y < gauss->height - 1)) continue;
        const float aCos = a * cosPhi, aSin = a * sinPhi;
        for (int32_t i = 0; i < span; ++i) {
            rbins[i] = (bSin[i] + aCos) / hw + 1.5f;
            cbins[i] = (bCos[i] - aSin) / hw + 1.5f;
        }
        for (int32_t b = -radius; b <= radius; ++b) {
            const float rbin = rbins[b + radius];
            const float cbin = cbins[b + radius];
            if (!(rbin > -1.0f && rbin < 4.0f && cbin > -1.0f && cbin < 4.0f)) continue;
            const int32_t x = dd->col + b;
            if (!(x > 0 && x < gauss->width - 1)) continue;
            float mag, ori;
            CachedGradient(gauss, dogOctave, dd->intv, y, x, false, &mag, &ori);
            // Into [0, 2 pi): the first step of each normalising loop as a
            // select; any value still outside (a cache holding more than a
            // turn) finishes in the loops, which continue from that step.
            float theta = ori - phi;
            theta = theta < 0.0f ? theta + k2Pi : theta;
            theta = theta >= k2Pi ? theta - k2Pi : theta;
            if (!(theta >= 0.0f && theta < k2Pi)) theta = TurnIntoRange(theta);
            const float obin = theta * 8.0f / (2.0f * kPiF);
            const float v = w[a < 0 ? -a : a][b < 0 ? -b : b] * mag;
            // floor of values in (-1, 4) and [0, 8) (the largest angle below
            // a turn gives obin 7.9999995)
            const int r0 = rbin < 0.0f ? -1 : static_cast<int>(rbin);
            const int c0 = cbin < 0.0f ? -1 : static_cast<int>(cbin);
            // A NaN angle takes lower bin 0 (its products are NaN), as the
            // lanes' conversion gives it, not an int no conversion defines.
            const int o0 = obin >= 0.0f ? static_cast<int>(obin) : 0;
            const float fr = rbin - r0, fc = cbin - c0, fo = obin - o0;
            // o0 >= 0, so o0 mod 8 is o0 & 7.
            const int ob0 = o0 & 7, ob1 = (o0 + 1) & 7;
            float* cell = padded + kXrDescrBins * (kSide * (r0 + 1) + (c0 + 1));
            const float v0 = v * (1.0f - fr), v1 = v * fr;
            const float v00 = v0 * (1.0f - fc), v01 = v0 * fc;
            const float v10 = v1 * (1.0f - fc), v11 = v1 * fc;
            cell[ob0] += v00 * (1.0f - fo);
            cell[ob1] += v00 * fo;
            cell[kXrDescrBins + ob0] += v01 * (1.0f - fo);
            cell[kXrDescrBins + ob1] += v01 * fo;
            cell[kSide * kXrDescrBins + ob0] += v10 * (1.0f - fo);
            cell[kSide * kXrDescrBins + ob1] += v10 * fo;
            cell[(kSide + 1) * kXrDescrBins + ob0] += v11 * (1.0f - fo);
            cell[(kSide + 1) * kXrDescrBins + ob1] += v11 * fo;
        }
    }
    KeepInnerCells(padded, hist);
}

void XrComputeDescriptors(XrSeq* seq, ST_Feature* out, XrPyramid gaussPyr, XrPyramid dogPyr, int32_t d,
                          int32_t n) {
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:XrComputeDescriptors...enter\n");
    // The bit formers read a 4 x 4 x 8 histogram.
    if (seq == nullptr || out == nullptr || gaussPyr == nullptr || dogPyr == nullptr || d != kXrDescrCells ||
        n != kXrDescrBins) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:XrComputeDescriptors...(features == NULL) || (gauss_pyr == NULL)\n");
        return;
    }
    auto* hist = static_cast<float*>(XrSafeAlloc(kXrDescrHistLen * sizeof(float)));
    if (hist == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrComputeDescriptors...hist == NULL\n");
        return;
    }
    for (int32_t k = 0; k < seq->total; ++k) {
        auto* feat = static_cast<XrDetectFeature*>(XrGetSeqElem(seq, k));
        XrDescriptorHist(feat, gaussPyr, dogPyr, hist);
        XrHistToDescrSelect(hist, &out[k]);
        out[k].x = feat->x;
        out[k].y = feat->y;
        out[k].orientation = feat->orientation;
        XR_SAFE_FREE(feat->ddata);
    }
    XrSafeFree(hist);
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:XrComputeDescriptors...leave\n");
}

void XrComputeBinaryDescriptors(XrSeq* seq, ST_Feature* out, XrPyramid gaussPyr) {
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:XrComputeDescriptors...enter\n");
    if (seq == nullptr || out == nullptr || gaussPyr == nullptr) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:XrComputeDescriptors...(features == NULL) || (gauss_pyr == NULL)\n");
        return;
    }
    const WeightTables& t = Tables();
    for (int32_t k = 0; k < seq->total; ++k) {
        auto* feat = static_cast<XrDetectFeature*>(XrGetSeqElem(seq, k));
        std::memset(out[k].descriptor, 0, sizeof out[k].descriptor);
        const XrDetectionData* dd = feat->ddata;
        if (dd != nullptr) {
            // Level 4 of the point's octave whatever its interval.
            const XrImage* level = gaussPyr[dd->octv][4];
            const float phi = feat->orientation;
            const float cosPhi = std::cos(phi);
            float sinPhi = std::sqrt(1.0f - cosPhi * cosPhi);
            if (phi < 0.0f) sinPhi = -sinPhi;
            float s[kXrBriskPoints];
            for (int p = 0; p < kXrBriskPoints; ++p) {
                const float u = t.pattern[p][0], v = t.pattern[p][1];
                const int16_t col = static_cast<int16_t>(RoundFloat(dd->col + u * cosPhi + v * sinPhi));
                const int16_t row = static_cast<int16_t>(RoundFloat(dd->row + v * cosPhi - u * sinPhi));
                s[p] = col >= 0 && col < level->width && row >= 0 && row < level->height ? Px(level, row, col)
                                                                                         : -1.0f;
            }
            // The comparisons without branches (they are as likely either
            // way), a word at a time; the record was cleared above.
            for (int w = 0; w < kXrBriskPairs / 32; ++w) {
                uint32_t word = 0;
                for (int j = 0; j < 32; ++j) {
                    const float sa = s[kXrBriskPairTable[32 * w + j][0]],
                                sb = s[kXrBriskPairTable[32 * w + j][1]];
                    word |= static_cast<uint32_t>((sa >= 0.0f) & (sb >= 0.0f) & (sb < sa)) << j;
                }
                out[k].descriptor[w] = word;
            }
        }
        out[k].x = feat->x;
        out[k].y = feat->y;
        out[k].orientation = feat->orientation;
        XR_SAFE_FREE(feat->ddata);
    }
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:XrComputeDescriptors...leave\n");
}

int32_t XrFeatureCmp(const void* a, const void* b, void* userData) {
    (void)userData;
    if (a == nullptr || b == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrFeatureCmp...(feat1 == NULL) || (feat2 == NULL)\n");
        return 0;
    }
    const auto* f1 = static_cast<const XrDetectFeature*>(a);
    const auto* f2 = static_cast<const XrDetectFeature*>(b);
    if (f2->response > f1->response) return 1;
    if (f1->response > f2->response) return -1;
    return 0;
}
