// Keypoint detection (see brisk_detect.h): extremum scan with the curvature
// test, the ratio sort, orientation histograms over gradient images computed
// once per call, and the split into maxima and minima.
#include "algorithm/match/brisk_detect.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "algorithm/api/algo_state.h"
#include "algorithm/core/algo_log.h"
#include "algorithm/core/memory.h"
#include "algorithm/core/simd.h"

namespace {

// Passed to the log by BRISK_ALLOC_FAIL in place of this file's own path.
constexpr const char* kBriskSource = "algorithm\\alg\\src\\brisk";

#define BRISK_ENTER(name) ALGO_LOG_V("-> %s [%d]: enter.", name, __LINE__)
#define BRISK_EXIT(name) ALGO_LOG_V("<- %s [%d]: exit.", name, __LINE__)
// A macro rather than a function, so that __LINE__ is the line of the allocation that failed and
// not a line in a helper.
#define BRISK_ALLOC_FAIL(what) \
    ALGO_LOG_AT_(ALGO_LOG_ERROR, "-E-: ", kBriskSource, __LINE__, "memory alloc fail [%s]!!", what)

// Read from algo_param at each call. It caps the number of main points calc_feat_ori handles and
// sizes the two arrays of classify_feat.
inline uint32_t feat_capacity() { return algo_param.feat_max_num; }

// Bins round the circle.
inline int32_t left_bin(int32_t i, int32_t bins) { return i == 0 ? bins - 1 : i - 1; }
// Valid for i in 0 .. bins - 1. With 36 bins the right neighbour of 35 is 0 and the left neighbour
// of 0 is 35, so the directions next to -pi and +pi are treated as adjacent.
inline int32_t right_bin(int32_t i, int32_t bins) { return i + 1 == bins ? 0 : i + 1; }

// 1/feat_scale in single precision; a scale that does not enlarge counts as 1
// (detection then runs on the unscaled image).
inline float inverse_scale() { return algo_param.feat_scale > 1.0f ? 1.0f / algo_param.feat_scale : 1.0f; }

}  // namespace

// The smallest of the two parameters and 255: 300 and 400 give 255, 300 and 100 give 100.
// calc_extrema_feat stops at this count, and calc_feat_ori adds second orientations only while
// main and added points together stay below it, so callers can size their arrays by it.
uint32_t brisk_candidate_limit() {
    uint32_t limit = algo_param.feat_candidate_limit;
    if (limit > algo_param.feat_max_num) limit = algo_param.feat_max_num;
    return limit > 255 ? 255 : limit;
}

void swap_feat(brisk_point_t* a, brisk_point_t* b) {
    const brisk_point_t t = *a;
    *a = *b;
    *b = t;
}

// Returns 1 when no sample of the side x side window is greater than the centre, 0 when some are
// greater and none is smaller, and -3 otherwise. offset leads from the centre back to the window's
// top left sample; the whole window must lie inside the image, as nothing is clipped here.
int32_t check_extremum(const uint16_t* centre, int32_t side, int32_t stride, int32_t offset) {
    if (side < 1) return 1;
    const uint16_t v = *centre;
    // For side 3 and stride 100 the offset is 101: one row up and one column left.
    const uint16_t* top = centre - offset;
    bool greater = false, smaller = false;
    for (int32_t r = 0; r < side; ++r) {
        const uint16_t* row = top + static_cast<ptrdiff_t>(r) * stride;
        for (int32_t c = 0; c < side; ++c) {
            greater |= row[c] > v;
            smaller |= row[c] < v;
        }
        // Once both a greater and a smaller sample are seen the answer is settled; testing after
        // each row keeps the inner loop free of branches.
        if (greater && smaller) return -3;
    }
    // The maximum is decided first, so a completely flat window, with neither flag set, counts as
    // a maximum. window_kinds has to keep this order to agree.
    if (!greater) return 1;
    return smaller ? -3 : 0;
}

namespace {

// The curvature test; the division is made only where the ratio is wanted:
// always (check_edge) or only for a passing pixel (the scan), since
// tr^2 / det <= 20 exactly when tr^2 < 21 det.
inline int32_t edge_test(const uint16_t* centre, int32_t stride, int32_t* ratio, bool always_ratio) {
    const int32_t v = centre[0];
    const uint16_t* up = centre - stride;
    const uint16_t* down = centre + stride;
    // Second differences along the row and the column, and below them the mixed one from the four
    // diagonal neighbours. The mixed term enters the determinant squared, so its sign does not
    // matter.
    const int32_t dxx = centre[1] - 2 * v + centre[-1];
    const int32_t dyy = up[0] - 2 * v + down[0];
    const int32_t mixed = down[-1] + up[1] - down[1] - up[-1];
    // The quarter is truncated towards zero: mixed = 7 and mixed = -7 give 1 and -1.
    const int32_t dxy = static_cast<int32_t>(static_cast<float>(mixed) * 0.25f);
    // 64 bits: a 0 between 65535s gives det near 1.7e10.
    const int64_t tr = int64_t{dxx} + dyy;
    const int64_t det = int64_t{dxx} * dyy - int64_t{dxy} * dxy;
    // A determinant of 0 or less means the curvature changes sign or vanishes in some direction
    // (saddle, straight ridge), and a trace within 128 is too weak. Leaving here also keeps the
    // division below from meeting a zero; *ratio stays unwritten.
    if (det <= 0 || (tr < 0 ? -tr : tr) <= 128) return -1;
    // Curvatures -100 and -100 with dxy = 0 give 40000 < 210000 and pass with ratio 4, the least
    // possible; -400 and -20 give 176400 against 168000 and fail, their ratio being 22.
    const bool pass = tr * tr < 21 * det;  // tr^2 <= 2^37, det < 2^35: no overflow
    if (pass || always_ratio) {
        // A determinant near 1 with a large trace gives a quotient beyond 32 bits, hence the cap
        // before the cast.
        const int64_t q = tr * tr / det;
        *ratio = q > INT32_MAX ? INT32_MAX : static_cast<int32_t>(q);
    }
    return pass ? 0 : -1;
}

}  // namespace

// Writes *ratio for failing pixels too, but not when the determinant is 0 or less or the trace is
// within 128; the caller should give it a value beforehand.
int32_t check_edge(const uint16_t* centre, int32_t stride, int32_t* ratio) {
    return edge_test(centre, stride, ratio, true);
}

namespace {

// Widest row the strip form serves; wider images take the direct window test.
constexpr int64_t kStripWidth = 256;

// Window test of a whole row at once, as check_extremum decides it: the
// column maxima and minima of the 2r + 1 rows, then the maxima and minima of
// 2r + 1 neighbouring columns. No sample is greater than v exactly when the
// window maximum is v. kinds[x] = 1, 0 or -3 for x = r .. w - r - 1.
void window_kinds(const uint16_t* centre_row, int64_t w, int64_t r, int8_t* kinds) {
    uint16_t cmax[kStripWidth], cmin[kStripWidth];
    // Starting from the centre row is what lets the loop below skip dy = 0.
    for (int64_t x = 0; x < w; ++x) cmax[x] = cmin[x] = centre_row[x];
    // Reads r rows above and below without a check; the caller's border keeps them inside the
    // image.
    for (int64_t dy = -r; dy <= r; ++dy) {
        if (dy == 0) continue;
        const uint16_t* row = centre_row + dy * w;
        for (int64_t x = 0; x < w; ++x) {
            cmax[x] = row[x] > cmax[x] ? row[x] : cmax[x];
            cmin[x] = row[x] < cmin[x] ? row[x] : cmin[x];
        }
    }
    // Horizontal pass, one shift at a time so that each loop runs over the row.
    const int64_t n = w - 2 * r;
    // hi[i] and lo[i] belong to the window over columns i .. i + 2r, whose centre is column i + r.
    // With r = 2, entry 0 covers columns 0 to 4 and decides column 2.
    uint16_t hi[kStripWidth], lo[kStripWidth];
    for (int64_t i = 0; i < n; ++i) {
        hi[i] = cmax[i];
        lo[i] = cmin[i];
    }
    for (int64_t d = 1; d <= 2 * r; ++d)
        for (int64_t i = 0; i < n; ++i) {
            hi[i] = cmax[i + d] > hi[i] ? cmax[i + d] : hi[i];
            lo[i] = cmin[i + d] < lo[i] ? cmin[i + d] : lo[i];
        }
    for (int64_t i = 0; i < n; ++i) {
        const uint16_t v = centre_row[i + r];
        // The window contains its centre, so hi is at least v and lo at most v. Maximum before
        // minimum gives a flat window 1, as in check_extremum.
        kinds[i + r] = static_cast<int8_t>(hi[i] <= v ? 1 : (lo[i] >= v ? 0 : -3));
    }
}

#if ALGO_SIMD_AVX2
// Unaligned load, since the chunks start at arbitrary columns.
ALGO_TARGET_AVX2 inline __m256i load(const uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// window_kinds over 16 columns per step with the unsigned 16-bit maximum and
// minimum (the same values in the same places, since each is exact); rows of
// fewer than 16 columns take the plain form. A chunk that would run past the
// end of a row ends at the row's end instead and recomputes a few columns.
ALGO_TARGET_AVX2 void window_kinds_avx2(const uint16_t* centre_row, int64_t w, int64_t r, int8_t* kinds) {
    const int64_t n = w - 2 * r;
    // The last chunk below starts at n - 16, which would be negative here. As w is not less than
    // n, the column pass is covered by the same test.
    if (n < 16) {
        window_kinds(centre_row, w, r, kinds);
        return;
    }
    alignas(32) uint16_t cmax[kStripWidth], cmin[kStripWidth];
    for (int64_t x0 = 0; x0 < w; x0 += 16) {
        // With w = 100 the chunks start at 0, 16, .., 80 and then at 84 instead of 96; columns 84
        // to 95 are computed twice with equal results.
        const int64_t x = x0 + 16 <= w ? x0 : w - 16;
        __m256i hi = load(centre_row + x), lo = hi;
        for (int64_t dy = -r; dy <= r; ++dy) {
            if (dy == 0) continue;
            const __m256i v = load(centre_row + dy * w + x);
            hi = _mm256_max_epu16(hi, v);
            lo = _mm256_min_epu16(lo, v);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cmax + x), hi);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cmin + x), lo);
    }
    const __m256i one = _mm256_set1_epi16(1), minus_three = _mm256_set1_epi16(-3);
    for (int64_t i0 = 0; i0 < n; i0 += 16) {
        const int64_t i = i0 + 16 <= n ? i0 : n - 16;
        __m256i hi = load(cmax + i), lo = load(cmin + i);
        // The furthest element read is (n - 16) + 2r + 15 = w - 1, the last column the first pass
        // filled.
        for (int64_t d = 1; d <= 2 * r; ++d) {
            hi = _mm256_max_epu16(hi, load(cmax + i + d));
            lo = _mm256_min_epu16(lo, load(cmin + i + d));
        }
        const __m256i v = load(centre_row + i + r);
        // AVX2 has no unsigned 16-bit comparison for order, so hi <= v is asked as max(hi, v) ==
        // v, and lo >= v likewise with the minimum.
        const __m256i is_max = _mm256_cmpeq_epi16(_mm256_max_epu16(hi, v), v);  // hi <= v
        const __m256i is_min = _mm256_cmpeq_epi16(_mm256_min_epu16(lo, v), v);  // lo >= v
        // The blend with is_max is the outer one and overrides is_min, which gives flat windows 1
        // as in the plain form.
        const __m256i k16 =
            _mm256_blendv_epi8(_mm256_blendv_epi8(minus_three, _mm256_setzero_si256(), is_min), one, is_max);
        // The pack works within each 128-bit half and leaves the two groups of eight kinds in
        // quarters 0 and 2; the permutation brings them together in the low 16 bytes. Signed
        // saturation leaves 1, 0 and -3 unchanged.
        const __m256i k8 = _mm256_permute4x64_epi64(_mm256_packs_epi16(k16, k16), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(kinds + i + r), _mm256_castsi256_si128(k8));
    }
}

// The columns x0 .. x1 - 1 whose kind passes (kinds[x] >= 0), in order; 32
// kinds per step, one step per passing column.
ALGO_TARGET_AVX2 int64_t passing_columns_avx2(const int8_t* kinds, int64_t x0, int64_t x1, int16_t* columns) {
    int64_t passing = 0;
    for (int64_t x = x0; x < x1; x += 32) {
        // The byte mask collects sign bits, which are set for -3 alone among the kinds; inverted,
        // a set bit marks a passing column.
        uint32_t m = ~static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(kinds + x))));
        // Kinds from x1 on may still hold their initial 0, which would read as passing, so their
        // bits are cleared: 5 columns left give the mask 0x1F. The test for 32 also avoids a shift
        // by the full width, which is undefined.
        if (x1 - x < 32) m &= (1u << (x1 - x)) - 1u;
        // m & (m - 1) drops the lowest set bit, so columns come out in ascending order. The scan's
        // limit then cuts off at the same point as in the plain form.
        for (; m != 0; m &= m - 1) columns[passing++] = static_cast<int16_t>(x + std::countr_zero(m));
    }
    return passing;
}
#endif

}  // namespace

// Fills feats in row order and returns 0 in every case; an unsuitable image or a null feats shows
// only as a count of 0. feats needs room for brisk_candidate_limit() points.
int32_t calc_extrema_feat(const tensor_t* image, brisk_point_t* feats, const void*, int32_t* count) {
    BRISK_ENTER("calc_extrema_feat");
    uint32_t n = 0;
    if (image != nullptr && image->data != nullptr && image->dims >= 2 && image->type == ELEM_USHORT &&
        feats != nullptr) {
        const int64_t w = image->shape[0], h = image->shape[1];
        const int64_t r = algo_param.extrema_border;
        // The curvature test reads the 8 neighbours: a border of 0 counts as 1.
        const int64_t border = r < 1 ? 1 : r;
        const int32_t side = static_cast<int32_t>(2 * r + 1);
        const uint16_t* data = static_cast<const uint16_t*>(image->data);
        const uint32_t limit = brisk_candidate_limit();
        // The strip form works in row buffers of kStripWidth elements on the stack, so a wider
        // image must not enter it.
        const bool strip = w <= kStripWidth;
        // 32 spare kinds for the AVX2 collection's last step (read, never used).
        int8_t kinds[kStripWidth + 32] = {};
        int16_t columns[kStripWidth];
#if ALGO_SIMD_AVX2
        const bool wide = algo_use_avx2();
#endif
        // The scan ends as soon as the limit is reached, so the points kept are the first in row
        // order, not those with the best ratio.
        for (int64_t y = border; y < h - border && n < limit; ++y) {
            const uint16_t* row = data + y * w;
            // Columns that pass the window test, in order: collected without
            // branches in the strip form (the test passes on irregular columns).
            int64_t passing = 0;
            if (strip) {
#if ALGO_SIMD_AVX2
                if (wide) {
                    window_kinds_avx2(row, w, r, kinds);
                    passing = passing_columns_avx2(kinds, border, w - border, columns);
                }
#else
                // Lets the test below compile and hold in builds without AVX2.
                constexpr bool wide = false;
#endif
                if (!wide) {
                    window_kinds(row, w, r, kinds);
                    for (int64_t x = border; x < w - border; ++x) {
                        // The column is written each time but the index moves on only for a
                        // passing kind, so a failing column is overwritten by the next one.
                        columns[passing] = static_cast<int16_t>(x);
                        passing += kinds[x] >= 0;
                    }
                }
            }
            // Number of columns still to look at: the collected ones, or the whole interior of a
            // wide image. Width 300 with border 8 gives 284 visits, columns 8 to 291; an image
            // without an interior gives none.
            const int64_t visits = strip ? passing : (w - border > border ? w - 2 * border : 0);
            for (int64_t k = 0; k < visits; ++k) {
                const int64_t x = strip ? columns[k] : border + k;
                const uint16_t* c = row + x;
                const int32_t kind =
                    strip ? kinds[x]
                          : check_extremum(c, side, static_cast<int32_t>(w), static_cast<int32_t>(r * w + r));
                if (kind < 0) continue;
                int32_t ratio = 0;
                // Run after the window test, so the curvature is computed for extrema only. c[-1],
                // c[1] and the rows above and below exist because border is at least 1.
                if (edge_test(c, static_cast<int32_t>(w), &ratio, false) != 0) continue;
                // kind is 1 or 0 here and becomes the type by which classify_feat separates maxima
                // from minima. The orientation stays 0 until calc_feat_ori sets it.
                feats[n] = {static_cast<uint16_t>(x), static_cast<uint16_t>(y), ratio, 0.0f,
                            static_cast<uint32_t>(kind)};
                // Leaves the row; the outer loop's own condition then ends the scan.
                if (++n >= limit) break;
            }
        }
    }
    if (count != nullptr) *count = static_cast<int32_t>(n);
    BRISK_EXIT("calc_extrema_feat");
    return 0;
}

// Sorts in place by ascending ratio with alternating backward and forward passes. The strict
// comparisons never swap equal ratios, so such points keep their scan order.
void cock_tail_sort(brisk_point_t* feats, int32_t count) {
    BRISK_ENTER("cock_tail_sort");
    if (count == 0) return;
    int32_t left = 0, right = count - 1;
    while (feats != nullptr && left < right) {
        // Carries the smallest remaining ratio to left, and the forward pass below carries the
        // largest to right: 7, 4, 9, 5 becomes 4, 7, 5, 9 and then 4, 5, 7, 9. Points outside left
        // .. right are in their final place.
        for (int32_t j = right - 1; j >= left; --j)
            if (feats[j].ratio > feats[j + 1].ratio) swap_feat(&feats[j], &feats[j + 1]);
        ++left;
        for (int32_t j = left; j < right; ++j)
            if (feats[j].ratio > feats[j + 1].ratio) swap_feat(&feats[j], &feats[j + 1]);
        --right;
    }
    BRISK_EXIT("cock_tail_sort");
}

namespace {

#if ALGO_SIMD_AVX2
// Gradient magnitude and bin of 8 neighbouring pixels of one row at once,
// each lane doing the plain loop's operations in the plain loop's order
// (fast_atan2_rad written with selects; the square root in double, where
// vsqrtpd rounds as std::sqrt does; no fused multiply-add). Returns the first
// column it left to the plain loop.
ALGO_TARGET_AVX2 int32_t grad_row_avx2(const uint16_t* row, int32_t w, uint16_t* mag, uint8_t* bin) {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 tiny = _mm256_set1_ps(1e-10f);
    const __m256 zero = _mm256_setzero_ps();
    // Bit patterns fix the exact single-precision values; a constant one step off could move a
    // direction at a bin edge into another bin than the plain loop's.
    const __m256 quarter_pi = _mm256_set1_ps(std::bit_cast<float>(0x3F490FDAu));
    const __m256 three_quarter_pi = _mm256_set1_ps(std::bit_cast<float>(0x4016CBE4u));
    const __m256 half_pi = _mm256_set1_ps(std::bit_cast<float>(0x3FC90FDAu));
    const __m256 pi = _mm256_set1_ps(std::bit_cast<float>(0x40490FDAu));
    const __m256i bins = _mm256_set1_epi32(BRISK_ORI_BINS);
    int32_t x = 1;
    // Eight pixels from x read up to column x + 8, which must not pass w - 1. With w = 20 the
    // steps start at 1 and 9, and 17 is returned for the plain loop to finish 17 and 18.
    for (; x + 8 + 1 <= w; x += 8) {
        const auto load = [](const uint16_t* p) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        };
        // Differences as signed 16-bit values (the wrap of the plain cast).
        const __m128i gx16 = _mm_sub_epi16(load(row + x + 1), load(row + x - 1));
        const __m128i gy16 = _mm_sub_epi16(load(row + x - w), load(row + x + w));
        const __m256i gxi = _mm256_cvtepi16_epi32(gx16), gyi = _mm256_cvtepi16_epi32(gy16);
        // Magnitude: gx^2 + gy^2 is exact in double (below 2^32).
        __m128i root16[2];
        // Four lanes at a time, because a 256-bit register holds only four doubles.
        for (int half = 0; half < 2; ++half) {
            const __m128i gxh = half ? _mm256_extracti128_si256(gxi, 1) : _mm256_castsi256_si128(gxi);
            const __m128i gyh = half ? _mm256_extracti128_si256(gyi, 1) : _mm256_castsi256_si128(gyi);
            const __m256d dx = _mm256_cvtepi32_pd(gxh), dy = _mm256_cvtepi32_pd(gyh);
            const __m256d sq = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy));
            const __m128 root = _mm256_cvtpd_ps(_mm256_sqrt_pd(sq));
            root16[half] = _mm_cvttps_epi32(_mm_mul_ps(root, _mm_set1_ps(0.5f)));
        }
        // Differences of at most 32768 in size give a halved root of at most 23170, so the pack
        // never saturates.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(mag + x), _mm_packus_epi32(root16[0], root16[1]));

        // fast_atan2_rad(gy, gx).
        const __m256 fx = _mm256_cvtepi32_ps(gxi), fy = _mm256_cvtepi32_ps(gyi);
        const __m256 ax = _mm256_andnot_ps(sign, fx), ay = _mm256_andnot_ps(sign, fy);
        // Both differences are 0. The quotient r is then 0 / 0, and the final andnot replaces the
        // resulting NaN by the angle 0.
        const __m256 none =
            _mm256_and_ps(_mm256_cmp_ps(ax, tiny, _CMP_LT_OQ), _mm256_cmp_ps(ay, tiny, _CMP_LT_OQ));
        const __m256 steep = _mm256_cmp_ps(ax, ay, _CMP_LT_OQ);
        // The smaller magnitude over the larger keeps r in 0 .. 1, where the polynomial is used;
        // steep directions are turned back below by pi/2 - p.
        const __m256 r = _mm256_div_ps(_mm256_blendv_ps(ay, ax, steep), _mm256_blendv_ps(ax, ay, steep));
        // trunc(10 r) >= 10 exactly when 10 r >= 10 (r lies in 0 .. 1).
        const __m256 diagonal =
            _mm256_cmp_ps(_mm256_mul_ps(_mm256_set1_ps(10.0f), r), _mm256_set1_ps(10.0f), _CMP_GE_OQ);
        const __m256 r2 = _mm256_mul_ps(r, r);
        const __m256 r3 = _mm256_mul_ps(r2, r), r5 = _mm256_mul_ps(r3, r2);
        const __m256 r7 = _mm256_mul_ps(r5, r2), r9 = _mm256_mul_ps(r7, r2);
        // Powers and terms are formed one by one from the lowest up. Regrouping them or fusing
        // multiply and add would change last bits and break agreement with the plain loop.
        __m256 p = _mm256_add_ps(r, _mm256_mul_ps(_mm256_set1_ps(-0.33333334f), r3));
        p = _mm256_add_ps(p, _mm256_mul_ps(_mm256_set1_ps(0.2f), r5));
        p = _mm256_add_ps(p, _mm256_mul_ps(_mm256_set1_ps(-0.14285715f), r7));
        p = _mm256_add_ps(p, _mm256_mul_ps(_mm256_set1_ps(0.06666667f), r9));
        const __m256 a = _mm256_blendv_ps(p, _mm256_sub_ps(half_pi, p), steep);
        const __m256 right = _mm256_cmp_ps(fx, zero, _CMP_GT_OQ);
        const __m256 below = _mm256_cmp_ps(fy, zero, _CMP_LT_OQ);
        const __m256 above = _mm256_cmp_ps(fy, zero, _CMP_GT_OQ);
        const __m256 left_a = _mm256_sub_ps(pi, a);
        // Places the first-quadrant angle a by the signs: a or -a on the right, pi - a or its
        // negative on the left. A horizontal gradient to the left (fy = 0) takes -pi and so lands
        // in bin 0.
        const __m256 curve = _mm256_blendv_ps(_mm256_blendv_ps(_mm256_xor_ps(left_a, sign), left_a, above),
                                              _mm256_blendv_ps(a, _mm256_xor_ps(a, sign), below), right);
        // For equal magnitudes the polynomial gives about 0.790 rather than pi/4, so these
        // directions take exact constants.
        const __m256 corner = _mm256_blendv_ps(three_quarter_pi, quarter_pi, right);
        const __m256 corner_signed = _mm256_blendv_ps(_mm256_xor_ps(corner, sign), corner, above);
        const __m256 angle = _mm256_andnot_ps(none, _mm256_blendv_ps(curve, corner_signed, diagonal));

        // Bin: f rounded half away from zero (f = 0 rounds to 0 either way).
        const __m256 f = _mm256_mul_ps(
            _mm256_mul_ps(_mm256_add_ps(angle, _mm256_set1_ps(3.1415925f)), _mm256_set1_ps(36.0f)),
            _mm256_set1_ps(0.15915494f));
        const __m256 half = _mm256_or_ps(_mm256_and_ps(f, sign), _mm256_set1_ps(0.5f));
        __m256i b = _mm256_and_si256(_mm256_cvttps_epi32(_mm256_add_ps(f, half)), _mm256_set1_epi32(0xFF));
        // Bin 36 is the same direction as bin 0, so values above 35 are cleared to 0.
        b = _mm256_andnot_si256(_mm256_cmpgt_epi32(b, _mm256_sub_epi32(bins, _mm256_set1_epi32(1))), b);
        const __m128i b16 = _mm_packus_epi32(_mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bin + x), _mm_packus_epi16(b16, b16));
    }
    return x;
}
#endif

}  // namespace

// Checks nothing: the image must hold unsigned 16-bit pixels, and mag and bin need one element for
// each pixel.
int32_t calc_grad_img(const tensor_t* image, uint16_t* mag, uint8_t* bin) {
    const int32_t w = static_cast<int32_t>(image->shape[0]), h = static_cast<int32_t>(image->shape[1]);
    const uint16_t* data = static_cast<const uint16_t*>(image->data);
    // The outermost rows and columns have no complete neighbourhood and are skipped below. Their
    // zero magnitude lets accum_ori_hist run over them without effect.
    std::memset(mag, 0, static_cast<size_t>(w) * h * sizeof(uint16_t));
    std::memset(bin, 0, static_cast<size_t>(w) * h);
#if ALGO_SIMD_AVX2
    const bool wide = algo_use_avx2();
#endif
    for (int32_t y = 1; y + 1 < h; ++y) {
        const uint16_t* row = data + static_cast<size_t>(y) * w;
        int32_t x = 1;
#if ALGO_SIMD_AVX2
        if (wide)
            x = grad_row_avx2(row, w, mag + static_cast<size_t>(y) * w, bin + static_cast<size_t>(y) * w);
#endif
        // Takes the columns the vector form left, or the whole row where that form is not used.
        for (; x + 1 < w; ++x) {
            const int16_t gx = static_cast<int16_t>(row[x + 1] - row[x - 1]);
            const int16_t gy = static_cast<int16_t>(row[x - w] - row[x + w]);
            // Differences 300 and 400 give 250000, a root of 500 and a stored magnitude of 250.
            const int64_t sq = int64_t{gx} * gx + int64_t{gy} * gy;
            const float root = static_cast<float>(std::sqrt(static_cast<double>(sq)));
            mag[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(static_cast<int32_t>(root * 0.5f));
            const float angle = fast_atan2_rad(static_cast<float>(gy), static_cast<float>(gx));
            // Maps -pi .. pi to 0 .. 36, ten degrees a bin, with bin centres at multiples of ten
            // degrees. The example's angle of about 0.93 gives 23.3 and so bin 23.
            const float f = (angle + 3.1415925f) * 36.0f * 0.15915494f;
            const int32_t rounded =
                f > 0.0f ? static_cast<int32_t>(f + 0.5f) : (f < 0.0f ? static_cast<int32_t>(f - 0.5f) : 0);
            uint8_t b = static_cast<uint8_t>(rounded);
            if (b >= BRISK_ORI_BINS) b = 0;  // directions just short of +pi join bin 0
            bin[static_cast<size_t>(y) * w + x] = b;
        }
    }
    return 0;
}

int32_t accum_ori_hist(const uint16_t* mag, const uint8_t* bin, int32_t x, int32_t y, int32_t radius,
                       int32_t rows, int32_t cols, uint32_t* hist) {
    if (mag == nullptr) {
        BRISK_ALLOC_FAIL("p_whole_img_mag == NULL");
        return -1;
    }
    if (bin == nullptr) {
        BRISK_ALLOC_FAIL("p_whole_img_ori_bin == NULL");
        return -1;
    }
    // Cleared on each call, so one histogram serves all keypoints in turn. With a radius of at
    // most 127 the window has 255 x 255 pixels of at most 23170, about 1.5e9 in sum, which fits 32
    // bits.
    std::memset(hist, 0, BRISK_ORI_BINS * sizeof(uint32_t));
    if (radius < 0) return 0;
    // The window cut to rows 0 .. rows - 2 and columns 0 .. cols - 2.
    const int32_t r0 = y - radius < 0 ? 0 : y - radius;
    // With 100 rows, y = 95 and radius 8 the window ends at row 98. A centre far outside leaves
    // the range empty and the histogram zero.
    const int32_t r1 = y + radius > rows - 2 ? rows - 2 : y + radius;
    const int32_t c0 = x - radius < 0 ? 0 : x - radius;
    const int32_t c1 = x + radius > cols - 2 ? cols - 2 : x + radius;
    for (int32_t r = r0; r <= r1; ++r) {
        const uint16_t* m = mag + static_cast<size_t>(r) * cols;
        const uint8_t* b = bin + static_cast<size_t>(r) * cols;
        // Bins come from calc_grad_img (0..35); any other value counts as bin 0
        // like a direction that rounds to 36, never outside the histogram.
        for (int32_t c = c0; c <= c1; ++c) hist[b[c] < BRISK_ORI_BINS ? b[c] : 0] += m[c];
    }
    return 0;
}

// Smooths round the circle with weights 1/4, 1/2, 1/4: a lone 100 becomes 25, 50, 25. Without
// memory it returns -1 and leaves hist as it was.
int32_t smooth_ori_hist(uint32_t* hist, int32_t bins) {
    if (bins < 1) return 0;
    uint32_t* temp = static_cast<uint32_t*>(algo_malloc(static_cast<uint32_t>(bins) * sizeof(uint32_t)));
    if (temp == nullptr) {
        BRISK_ALLOC_FAIL("temp_hist == NULL");
        return -1;
    }
    // The quarters are taken from the unsmoothed values first; otherwise bin i would add a left
    // neighbour that has already been overwritten.
    for (int32_t i = 0; i < bins; ++i) temp[i] = static_cast<uint32_t>(static_cast<float>(hist[i]) * 0.25f);
    for (int32_t i = 0; i < bins; ++i)
        hist[i] = (hist[i] >> 1) + temp[left_bin(i, bins)] + temp[right_bin(i, bins)];
    algo_free(temp);
    return 0;
}

void find_hist_peak(const uint32_t* hist, int32_t bins, uint32_t* peak, int32_t* peak_bin) {
    *peak = 0;
    *peak_bin = 0;
    // The strict comparison lets the lowest bin win a tie; an empty histogram gives peak 0 in bin
    // 0.
    for (int32_t i = 0; i < bins; ++i)
        if (hist[i] > *peak) {
            *peak = hist[i];
            *peak_bin = i;
        }
}

// Fits a parabola through the peak bin and its neighbours and stores its top as an angle, counted
// in 1/128 of a bin. Neighbours 60 and 80 round a peak of 100 in bin 10 give den = -60, offset 21
// and a = 1301, about -1.37 rad.
void refine_main_ori(brisk_point_t* feat, const uint32_t* hist, const void*, int32_t peak_bin) {
    const int64_t l = hist[left_bin(peak_bin, BRISK_ORI_BINS)];
    const int64_t r = hist[right_bin(peak_bin, BRISK_ORI_BINS)];
    const int64_t den = l + r - 2 * int64_t{hist[peak_bin]};
    // A flat top (the peak equal to both neighbours) keeps the bin centre.
    const int64_t offset = den == 0 ? 0 : (l - r) * 64 / den;
    int64_t a = int64_t{peak_bin} * 128 + offset;
    // The offset can reach below bin 0: neighbours 80 and 60 round a peak of 100 there give -21,
    // which wraps to the top end of the circle.
    if (a < 0) a += BRISK_ORI_UNITS;
    if (a >= BRISK_ORI_UNITS) a -= BRISK_ORI_UNITS;
    feat->orientation = static_cast<float>(a) * 6.283185f * 0.00021701389f + (-3.1415925f);
}

// Appends a copy of feat, with its own refined orientation, for each further local peak of at
// least 80 percent of the main one. The limit is tested after a point is added, so the caller must
// enter with count_so_far below it.
int32_t add_second_ori_feats(const brisk_point_t* feat, brisk_point_t* out, const uint32_t* hist,
                             uint32_t peak, int32_t peak_bin, int32_t count_so_far, int32_t* added) {
    *added = 0;
    const int64_t limit = brisk_candidate_limit();
    const float bar = 0.8f * static_cast<float>(peak);
    const int32_t pl = left_bin(peak_bin, BRISK_ORI_BINS), pr = right_bin(peak_bin, BRISK_ORI_BINS);
    for (int32_t i = 0; i < BRISK_ORI_BINS; ++i) {
        if (i == peak_bin || i == pl || i == pr) continue;
        const uint32_t v = hist[i];
        // Strict on both sides, so two equal neighbouring bins yield no point. With a peak of 1000
        // the bar is 800, and a bin of 850 between 600 and 700 is taken.
        if (hist[left_bin(i, BRISK_ORI_BINS)] < v && hist[right_bin(i, BRISK_ORI_BINS)] < v &&
            static_cast<float>(v) >= bar) {
            out[*added] = *feat;
            refine_main_ori(&out[*added], hist, nullptr, i);
            ++*added;
        }
        if (int64_t{count_so_far} + *added >= limit) break;
    }
    return 0;
}

// Gives each main point its orientation in feats and collects the points for second orientations
// in aux. Failures leave through the do block with -1, so the releases at the end run on every
// path; the pointers start as null for that reason.
int32_t calc_feat_ori(brisk_point_t* feats, brisk_point_t* aux, const tensor_t* image,
                      const int32_t* main_count, int32_t* aux_count) {
    BRISK_ENTER("calc_feat_ori");
    int32_t result = 0;
    uint32_t* hist = nullptr;
    uint16_t* mag = nullptr;
    uint8_t* bin = nullptr;
    do {
        if (feats == nullptr || aux == nullptr || image == nullptr || image->data == nullptr ||
            image->dims < 2 || image->type != ELEM_USHORT || main_count == nullptr || aux_count == nullptr) {
            result = -1;
            break;
        }
        hist = static_cast<uint32_t*>(algo_malloc(BRISK_ORI_BINS * sizeof(uint32_t)));
        if (hist == nullptr) {
            BRISK_ALLOC_FAIL("hist == NULL");
            result = -1;
            break;
        }
        const int32_t w = static_cast<int32_t>(image->shape[0]), h = static_cast<int32_t>(image->shape[1]);
        const uint64_t pixels = uint64_t(w) * uint64_t(h);
        // algo_malloc takes a 32-bit size. A 65536 x 65536 image needs 2^33 bytes, which would
        // wrap to 0, so such sizes are treated as a failed allocation.
        mag = pixels * 2 <= UINT32_MAX
                  ? static_cast<uint16_t*>(algo_malloc(static_cast<uint32_t>(pixels * 2)))
                  : nullptr;
        if (mag == nullptr) {
            BRISK_ALLOC_FAIL("p_whole_img_mag == NULL");
            result = -1;
            break;
        }
        bin = static_cast<uint8_t*>(algo_malloc(static_cast<uint32_t>(pixels)));
        if (bin == nullptr) {
            BRISK_ALLOC_FAIL("p_whole_img_ori_bin == NULL");
            result = -1;
            break;
        }
        // Computed once for the whole image, as the windows of neighbouring keypoints overlap.
        calc_grad_img(image, mag, bin);
        *aux_count = 0;
        const int64_t limit = brisk_candidate_limit();
        int32_t mains = *main_count;
        if (mains < 0) mains = 0;
        if (static_cast<uint32_t>(mains) > feat_capacity()) mains = static_cast<int32_t>(feat_capacity());
        const int32_t radius = static_cast<int8_t>(algo_param.ori_radius);
        // Point coordinates refer to the enlarged image, the gradients to image itself: at scale 2
        // a point at x = 101 reads round column 50.
        const float s = inverse_scale();
        for (int32_t k = 0; k < mains; ++k) {
            const int32_t cx = static_cast<int32_t>(static_cast<float>(feats[k].x) * s);
            const int32_t cy = static_cast<int32_t>(static_cast<float>(feats[k].y) * s);
            accum_ori_hist(mag, bin, cx, cy, radius, h, w, hist);
            smooth_ori_hist(hist, BRISK_ORI_BINS);
            // Two passes together weigh five bins by 1, 4, 6, 4, 1 over 16, which removes small
            // side peaks before the search.
            smooth_ori_hist(hist, BRISK_ORI_BINS);
            uint32_t peak;
            int32_t p;
            find_hist_peak(hist, BRISK_ORI_BINS, &peak, &p);
            refine_main_ori(&feats[k], hist, nullptr, p);
            // Counts the full number of main points, not just those done so far, so second
            // orientations take only the room the main points leave.
            const int32_t so_far = mains + *aux_count;
            if (so_far < limit) {
                int32_t added = 0;
                // feats[k] already carries its main orientation; the copies appended to aux get
                // their own.
                add_second_ori_feats(&feats[k], aux + *aux_count, hist, peak, p, so_far, &added);
                *aux_count += added;
            }
        }
    } while (false);
    algo_free(bin);
    algo_free(mag);
    algo_free(hist);
    BRISK_EXIT("calc_feat_ori");
    return result;
}

// Writes the maxima to merged, followed by the minima, each in input order with main points before
// added ones. merged needs room for feat_max_num points; on failure it and both counts stay
// unwritten.
int32_t classify_feat(const brisk_point_t* feats, const brisk_point_t* aux, brisk_point_t* merged,
                      int32_t main_count, int32_t aux_count, int32_t* max_count, int32_t* min_count) {
    BRISK_ENTER("classify_feat");
    const uint32_t n = feat_capacity();
    int32_t result = 0;
    // Each array holds the full capacity, since the points may all be of one kind.
    brisk_point_t* maxima = static_cast<brisk_point_t*>(algo_malloc(n * sizeof(brisk_point_t)));
    brisk_point_t* minima = nullptr;
    do {
        if (maxima == nullptr) {
            BRISK_ALLOC_FAIL("p_feat_max == NULL");
            result = -1;
            break;
        }
        minima = static_cast<brisk_point_t*>(algo_malloc(n * sizeof(brisk_point_t)));
        if (minima == nullptr) {
            BRISK_ALLOC_FAIL("p_feat_min == NULL");
            result = -1;
            break;
        }
        if (feats == nullptr || aux == nullptr || merged == nullptr || max_count == nullptr ||
            min_count == nullptr) {
            result = -1;
            break;
        }
        uint32_t maxes = 0, mins = 0;
        const int64_t mains = main_count < 0 ? 0 : (main_count > int64_t{n} ? int64_t{n} : main_count);
        for (int64_t i = 0; i < mains; ++i) {
            if (feats[i].type == 1)
                maxima[maxes++] = feats[i];
            else
                minima[mins++] = feats[i];
        }
        // Added points fill only what the main points leave. With capacity 100, 98 main and 5
        // added points, total is cut to 100 and the first 2 added points are taken.
        if (maxes + mins < n) {
            int64_t total = int64_t{main_count < 0 ? 0 : main_count} + (aux_count < 0 ? 0 : aux_count);
            if (total > n) total = n;
            const int64_t from_aux = total - (maxes + mins);
            for (int64_t i = 0; i < from_aux; ++i) {
                if (aux[i].type == 1)
                    maxima[maxes++] = aux[i];
                else
                    minima[mins++] = aux[i];
            }
        }
        // merged is first written after the last read of feats and aux, so it may be one of those
        // arrays.
        std::memcpy(merged, maxima, maxes * sizeof(brisk_point_t));
        std::memcpy(merged + maxes, minima, mins * sizeof(brisk_point_t));
        *max_count = static_cast<int32_t>(maxes);
        *min_count = static_cast<int32_t>(mins);
    } while (false);
    algo_free(minima);
    algo_free(maxima);
    BRISK_EXIT("classify_feat");
    return result;
}
