// Two-template verification (see xr_verify.h).
//
// XrVerifyTwoTemplate runs its steps in a fixed order: pairing, duplicates,
// bins, registration, uniform sizes, record, foreign body, the band of
// checks, recall, the model-10 rule, the classifier. All its buffers are taken
// at the start (the classifier's four images only when the classifier runs)
// and released on the one exit path.
#include "sensorlib/features/xr_verify.h"

#include <cmath>
#include <cstring>

#include "sensorlib/assess/xr_matcher_settings.h"
#include "sensorlib/enhance/xr_binarise.h"
#include "sensorlib/features/xr_image_overlap.h"
#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_region_filter.h"
#include "sensorlib/imagecore/xr_simd.h"
#include "sensorlib/imagecore/xr_state.h"

// Decides whether two sub-templates show the same finger area and returns a score. Descriptors are
// paired by bit similarity, the pairs vote for a rotation and shift H that maps sample points onto
// the enrolled frame, and the bit images compared under H confirm, lower or cancel the count.
// XrVerifySubTemplate looks up the enrolled side and XrVerifyTwoTemplatePaired does the work,
// optionally saving its similarity tables so that a call with the roles swapped can read them by
// column. The steps share gOrmelMachInfo, which later steps read back, and gRansacHMatrix, which
// the next registration overwrites, so their order matters.
ST_OrmelMachInfo gOrmelMachInfo = {};
// Read here, not set: when nonzero, step 14 leaves the tpl fields of the record as they were, so a
// reversed call does not overwrite the figures of the enrolled template.
uint8_t gReverseMatchFlag = 0;
// Written only when a bin window improves on the best match count so far. A verification in which
// no window registers leaves the previous value standing.
uint32_t gMaxMatchNum = 0;

namespace {

constexpr float kPi = 3.14159265358979f;

// Margins of the descriptor ratio test by best similarity / 32.
constexpr uint8_t kMarginMode0[9] = {64, 64, 64, 12, 8, 6, 3, 2, 1};
// Indexed by best / 32, where 256 / 32 = 8 makes the ninth entry necessary. Pairing demands best >
// 159 before the margin counts, so entries 5 to 8 decide. With best = 200 the index is 6 and the
// margin 2, so second must be below 198.
constexpr uint8_t kMarginMode234[9] = {64, 64, 64, 2, 2, 2, 2, 1, 1};
// Differs from kMarginMode0 only at index 6, for best from 192 to 223, where the margin is 2
// instead of 3.
constexpr uint8_t kMarginOther[9] = {64, 64, 64, 12, 8, 6, 2, 2, 1};

// Fractions of the frame area. BinCheckCore picks the last step that the overlap exceeds and uses
// the same index in the two threshold tables below, so the three arrays must keep equal length and
// order.
constexpr float kAreaStep[8] = {0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f};
// Compared with the plain agreement ratio, before the enhancement factor. Falling short clears the
// recall flag. The limits drop as the overlap grows, so a small overlap has to agree more closely.
constexpr float kRatioPassThr[8] = {0.85f, 0.82f, 0.81f, 0.76f, 0.75f, 0.74f, 0.73f, 0.72f};
// Each entry lies below its kRatioPassThr partner, so a ratio between the two loses recall but
// escapes the further score reduction.
constexpr float kRatioScoreThr[8] = {0.78f, 0.75f, 0.74f, 0.70f, 0.67f, 0.66f, 0.65f, 0.65f};

// Maps the columns of a classifier rule to slots filled by XrGetClassifierFeature: registered
// pairs, mismatch area, recall percent, overlap percent, uniform percent, final score. Changing a
// slot number there means changing it here.
const int32_t kClassifierIndex[6] = {15, 10, 11, 12, 13, 17};
// With sign 1 the feature must be at most the rule's bound, with -1 at least the bound. Only the
// mismatch area is tested from below.
const int32_t kClassifierSign[6] = {1, -1, 1, 1, 1, 1};

const uint8_t* MarginTable(uint8_t mode) {
    if (mode == 0) return kMarginMode0;
    if (mode >= 2 && mode <= 4) return kMarginMode234;
    return kMarginOther;
}

// Flow 1 is recorded as well but is not part of IdentifyFlow, so fields guarded by the narrower
// test, such as pointNum and recallEn, are not refreshed in flow 1.
inline bool RecordFlow() { return g_flowMode == 1 || g_flowMode == 2 || g_flowMode == 4 || g_flowMode == 5; }
inline bool IdentifyFlow() { return g_flowMode == 2 || g_flowMode == 4 || g_flowMode == 5; }

// Best and second-best similarity (equal bits: 256 - popcount of the XOR
// over four 64-bit words, the same as the byte-table sum of 8 - popcount) of
// one sample descriptor against n enrolled ones; both start at the first.
// Each similarity updates the pair in enrolled order:
//   sim > best: second = best, best = sim (its index kept); else sim > second: second = sim,
// which is second = max(second, min(sim, best)) then best = max(best, sim).
inline void Update(int32_t sim, int32_t k, int32_t* best, int32_t* second, int32_t* bestIdx) {
    // The old best is needed here, so this comes before best changes. With best 180, second 170
    // and sim 190, second becomes 180 and best 190. A tie with best raises second to the same
    // value and keeps the earlier index, which makes the ratio test refuse ambiguous descriptors.
    const int32_t lower = sim < *best ? sim : *best;
    if (lower > *second) *second = lower;
    if (sim > *best) {
        *best = sim;
        *bestIdx = k;
    }
}

inline int32_t Similarity(const uint64_t* ws, const ST_Feature& e) {
    uint64_t we[4];
    // Copying into words avoids any demand on the alignment of the descriptor bytes and any
    // aliasing problem. Bit order within the words does not matter to a popcount of an XOR.
    std::memcpy(we, e.descriptor, sizeof we);
    return 256 - (__builtin_popcountll(ws[0] ^ we[0]) + __builtin_popcountll(ws[1] ^ we[1]) +
                  __builtin_popcountll(ws[2] ^ we[2]) + __builtin_popcountll(ws[3] ^ we[3]));
}

// Cloned for processors with a population-count instruction; the default
// clone uses the library's bit count.
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
__attribute__((target_clones("popcnt", "default")))
#endif
void BestTwoScalar(const ST_Feature& s, const ST_Feature* e, int32_t n, int32_t* bestOut, int32_t* secondOut,
                   int32_t* bestIdxOut) {
    uint64_t ws[4];
    std::memcpy(ws, s.descriptor, sizeof ws);
    int32_t best = -1, second = -1, bestIdx = 0;
    // Seeding both values with the first similarity means a lone enrolled feature gives second
    // equal to best and fails every margin; only the mode 4 rule for best above 220 can still
    // accept it. With n = 0 both stay -1, below the pairing limit.
    if (n > 0) best = second = Similarity(ws, e[0]);
    for (int32_t k = 1; k < n; ++k) Update(Similarity(ws, e[k]), k, &best, &second, &bestIdx);
    *bestOut = best;
    *secondOut = second;
    *bestIdxOut = bestIdx;
}

// A feature set holds at most 255 features (its count is one byte).
constexpr int32_t kMaxSetFeatures = kXrMaxSetFeatures;
static_assert(kMaxSetFeatures == 255, "a set's count is one byte");
// Rows of the similarity tables, padded to whole groups of eight columns.
constexpr int32_t kTableRows = 256;
// 2 x 256 x 8 = 4096 integers: the table of lanes 0 to 7 comes first, that of lanes 8 to 15 starts
// at 2048. Writer and column readers rely on this layout.
static_assert(kXrPairBlockInts == 2 * kTableRows * 8, "a kept block holds both tables");

#if XR_SIMD_AVX2
// Sixteen sample descriptors against the enrolled ones in enrolled order, one
// sample per 32-bit lane of two registers, so that each sample's pair is
// updated by the rule above in its own lane (min / max / compare, no
// branches) and in the same order. Lanes 0 to 7 count bits by nibble table
// (the sample's nibbles split once, XOR commutes with the split), sums of
// absolute differences and a transpose; lanes 8 to 15 by the scalar
// population count into a table that a second pass reads, so that the
// integer and the vector units work side by side. The similarities are the
// same integers as Similarity's. A block of fewer samples repeats its last one.
struct LaneBest {
    __m256i best, second, idx;
};

XR_TARGET_AVX2 __attribute__((always_inline)) inline void LaneUpdate(LaneBest& a, __m256i sim, __m256i k) {
    // Both this line and the comparison below need the best from before this similarity, so the
    // maximum is taken after them. The comparison fills a whole lane with ones or zeros, which is
    // why a byte-wise blend can select 32-bit indices.
    a.second = _mm256_max_epi32(a.second, _mm256_min_epi32(sim, a.best));
    const __m256i gt = _mm256_cmpgt_epi32(sim, a.best);
    a.best = _mm256_max_epi32(a.best, sim);
    a.idx = _mm256_blendv_epi8(a.idx, k, gt);
}

// Rows q = 0 .. 7 of eight 32-bit lanes to lanes: out[j] holds lane j of row 0 .. 7.
XR_TARGET_AVX2 __attribute__((always_inline)) inline void Transpose8(const int32_t* rows, __m256i* out) {
    __m256i r[8], t[8], u[8];
    // Aligned loads, so rows must lie on a 32-byte boundary; each group of eight rows in the kept
    // tables keeps that alignment.
    for (int q = 0; q < 8; ++q) r[q] = _mm256_load_si256(reinterpret_cast<const __m256i*>(rows + 8 * q));
    for (int q = 0; q < 8; q += 2) {
        t[q] = _mm256_unpacklo_epi32(r[q], r[q + 1]);      // lanes 0, 1 | 4, 5
        t[q + 1] = _mm256_unpackhi_epi32(r[q], r[q + 1]);  // lanes 2, 3 | 6, 7
    }
    for (int q = 0; q < 8; q += 4) {
        u[q] = _mm256_unpacklo_epi64(t[q], t[q + 2]);          // lane 0 | 4 of rows q .. q + 3
        u[q + 1] = _mm256_unpackhi_epi64(t[q], t[q + 2]);      // lane 1 | 5
        u[q + 2] = _mm256_unpacklo_epi64(t[q + 1], t[q + 3]);  // lane 2 | 6
        u[q + 3] = _mm256_unpackhi_epi64(t[q + 1], t[q + 3]);  // lane 3 | 7
    }
    // The unpack steps work inside 128-bit halves, so lanes 0 to 3 and 4 to 7 are still split
    // between u[j] and u[4 + j]. Selector 0x20 joins the low halves into out[j], 0x31 the high
    // halves into out[4 + j].
    for (int j = 0; j < 4; ++j) {
        out[j] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x20);
        out[4 + j] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x31);
    }
}

// kKeep: the block's similarity tables (lanes 0 to 7, then 8 to 15, rows
// past n zero) are written to keep, kXrPairBlockInts of 32-byte aligned
// int32, for the columns' pass of the reverse direction.
template <bool kKeep>
XR_TARGET_AVX2 __attribute__((target("popcnt"))) void BestTwoBlockAvx2(const ST_Feature* s, int32_t m,
                                                                       const ST_Feature* e, int32_t n,
                                                                       int32_t* bestOut, int32_t* secondOut,
                                                                       int32_t* bestIdxOut, int32_t* keep) {
    constexpr int32_t kLanes = 8;
    // Bit counts of the nibbles 0 to 15, for example entry 11 (binary 1011) is 3. The sixteen
    // entries appear twice because the byte shuffle looks up within each 128-bit half separately.
    const __m256i lut = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2,
                                         3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i low = _mm256_set1_epi8(0x0F);
    const __m256i zero = _mm256_setzero_si256();
    __m256i slo[kLanes], shi[kLanes];
    uint64_t ws[kLanes][4];
    for (int32_t j = 0; j < kLanes; ++j) {
        // The index m - 1 fills unused lanes with a real descriptor, so m must be at least 1.
        // Results of the filled lanes are dropped when the outputs are copied.
        const __m256i v =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s[j < m ? j : m - 1].descriptor));
        slo[j] = _mm256_and_si256(v, low);
        // There is no 8-bit shift, so the 16-bit shift drags bits of the neighbouring byte into
        // the upper nibble; the mask removes them.
        shi[j] = _mm256_and_si256(_mm256_srli_epi16(v, 4), low);
        const int32_t js = kLanes + j < m ? kLanes + j : m - 1;
        std::memcpy(ws[j], s[js].descriptor, sizeof ws[j]);
    }
    // Without keeping, only lanes 8 to 15 need a table, since lanes 0 to 7 update their pair
    // directly. It has room for 256 rows, which is why callers limit n to 255. When keeping, both
    // tables go to the caller's memory and this array is not used.
    alignas(32) int32_t local[kKeep ? kLanes : kTableRows * kLanes];
    int32_t* tableLo = keep;  // lanes 0 to 7, kept for the columns
    int32_t* table = kKeep ? keep + kTableRows * kLanes : local;
    _mm256_store_si256(reinterpret_cast<__m256i*>(table), zero);  // the callers give n >= 1
    const __m256i k256 = _mm256_set1_epi32(256);
    LaneBest a{zero, zero, zero};
    for (int32_t k = 0; k < n; ++k) {
        const __m256i ev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e[k].descriptor));
        const __m256i elo = _mm256_and_si256(ev, low);
        const __m256i ehi = _mm256_and_si256(_mm256_srli_epi16(ev, 4), low);
        __m256i c[kLanes];
        for (int32_t j = 0; j < kLanes; ++j) {
            // Two nibble counts of at most 4 each give at most 8 per byte, so the byte addition
            // cannot overflow.
            const __m256i bytes = _mm256_add_epi8(_mm256_shuffle_epi8(lut, _mm256_xor_si256(slo[j], elo)),
                                                  _mm256_shuffle_epi8(lut, _mm256_xor_si256(shi[j], ehi)));
            c[j] = _mm256_sad_epu8(bytes, zero);  // four partial counts, one per 64-bit lane
        }
        uint64_t we[4];
        std::memcpy(we, e[k].descriptor, sizeof we);
        for (int32_t j = 0; j < kLanes; ++j) {
            table[k * kLanes + j] =
                256 - (__builtin_popcountll(ws[j][0] ^ we[0]) + __builtin_popcountll(ws[j][1] ^ we[1]) +
                       __builtin_popcountll(ws[j][2] ^ we[2]) + __builtin_popcountll(ws[j][3] ^ we[3]));
        }
        // Transpose the partial counts: samples 2i, 2i+1 share a register,
        // then the halves are added and the 128-bit halves gathered.
        const __m256i p01 = _mm256_or_si256(c[0], _mm256_slli_epi64(c[1], 32));
        // Each partial count is at most 64, so shifting the odd sample up by 32 bits places it
        // beside the even one without overlap.
        const __m256i p23 = _mm256_or_si256(c[2], _mm256_slli_epi64(c[3], 32));
        const __m256i p45 = _mm256_or_si256(c[4], _mm256_slli_epi64(c[5], 32));
        const __m256i p67 = _mm256_or_si256(c[6], _mm256_slli_epi64(c[7], 32));
        // Interleaving puts samples 0 to 3 side by side, and the sum joins two of the four partial
        // counts of each. The remaining two sit in the other 128-bit half until the permutes below
        // bring them together.
        const __m256i r03 =
            _mm256_add_epi32(_mm256_unpacklo_epi64(p01, p23), _mm256_unpackhi_epi64(p01, p23));
        const __m256i r47 =
            _mm256_add_epi32(_mm256_unpacklo_epi64(p45, p67), _mm256_unpackhi_epi64(p45, p67));
        // Lane j now holds the complete differing-bit count of sample j, in the sample order the
        // result arrays expect.
        const __m256i count = _mm256_add_epi32(_mm256_permute2x128_si256(r03, r47, 0x20),
                                               _mm256_permute2x128_si256(r03, r47, 0x31));
        const __m256i sim = _mm256_sub_epi32(k256, count);
        if (kKeep) _mm256_store_si256(reinterpret_cast<__m256i*>(tableLo + k * kLanes), sim);
        // The first enrolled feature sets best and second alike, as in BestTwoScalar. Starting
        // from zero instead would let second fall behind it and change which pairs pass the
        // margin.
        if (k == 0) {
            a.best = a.second = sim;
        } else {
            LaneUpdate(a, sim, _mm256_set1_epi32(k));
        }
    }
    LaneBest b{zero, zero, zero};
    // The second pass starts after the table is complete and repeats the seeding from row 0, with
    // the index at zero.
    b.best = b.second = _mm256_load_si256(reinterpret_cast<const __m256i*>(table));
    for (int32_t k = 1; k < n; ++k)
        LaneUpdate(b, _mm256_load_si256(reinterpret_cast<const __m256i*>(table + k * kLanes)),
                   _mm256_set1_epi32(k));
    alignas(32) int32_t out[3][2 * kLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(out[0]), a.best);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out[0] + kLanes), b.best);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out[1]), a.second);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out[1] + kLanes), b.second);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out[2]), a.idx);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out[2] + kLanes), b.idx);
    // Only m results are written, so the caller's arrays need no padding and the repeated lanes
    // never reach them.
    for (int32_t j = 0; j < m; ++j) {
        bestOut[j] = out[0][j];
        secondOut[j] = out[1][j];
        bestIdxOut[j] = out[2][j];
    }
    if (!kKeep) return;
    // The column pass reads rows in groups of eight. With n = 13, rows 13 to 15 are zeroed so that
    // it does not load undefined values; with n = 255 the padding ends at row 256, just inside the
    // table.
    for (int32_t k = n; k < ((n + kLanes - 1) & ~(kLanes - 1)); ++k) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(table + k * kLanes), zero);
        _mm256_store_si256(reinterpret_cast<__m256i*>(tableLo + k * kLanes), zero);
    }
}

// The columns from the kept tables: eight enrolled features per register,
// the samples in order, by the same rule (padded rows' lanes unused).
XR_TARGET_AVX2 void ColumnsAvx2(const int32_t* kept, int32_t m, int32_t n, int32_t* colBest,
                                int32_t* colSecond, int32_t* colIdx) {
    constexpr int32_t kLanes = 8;
    const int32_t nPad = (n + kLanes - 1) & ~(kLanes - 1);
    for (int32_t g = 0; g < nPad; g += kLanes) {
        LaneBest c{};
        for (int32_t i0 = 0; i0 < m; i0 += 16) {
            // One kept block covers sixteen samples, so sample 20 lies in block 1.
            const int32_t* lo = kept + (i0 / 16) * kXrPairBlockInts;
            __m256i col[2 * kLanes];
            // After both transposes col[j] holds sample i0 + j against enrolled features g to g +
            // 7, so the lanes now run over enrolled features and the loop runs over samples.
            Transpose8(lo + g * kLanes, col);
            Transpose8(lo + kTableRows * kLanes + g * kLanes, col + kLanes);
            // Stops at the real samples. The last block may repeat its final sample in spare
            // lanes; counting those would raise second to best whenever that sample is the best
            // one and spoil the ratio test.
            const int32_t bm = m - i0 < 16 ? m - i0 : 16;
            int32_t j = 0;
            // Only the very first sample seeds the pair. Later blocks continue with the running
            // values, so the indices count over all samples, not within a block.
            if (i0 == 0) {
                c.best = c.second = col[0];
                c.idx = _mm256_setzero_si256();
                j = 1;
            }
            for (; j < bm; ++j) LaneUpdate(c, col[j], _mm256_set1_epi32(i0 + j));
        }
        alignas(32) int32_t out[3][kLanes];
        _mm256_store_si256(reinterpret_cast<__m256i*>(out[0]), c.best);
        _mm256_store_si256(reinterpret_cast<__m256i*>(out[1]), c.second);
        _mm256_store_si256(reinterpret_cast<__m256i*>(out[2]), c.idx);
        // Padded rows produce lanes too; the test on g + q keeps them out of the caller's arrays,
        // which need only n entries.
        for (int32_t q = 0; q < kLanes && g + q < n; ++q) {
            colBest[g + q] = out[0][q];
            colSecond[g + q] = out[1][q];
            colIdx[g + q] = out[2][q];
        }
    }
}
#endif

}  // namespace

// Runs blocks of sixteen on AVX2 and otherwise one sample at a time, with identical integers from
// both. An enrolled count of zero or above 255 goes to the scalar form, because the block form
// needs a first row and has a fixed table.
void XrDescriptorBestTwo(const ST_Feature* samples, int32_t m, const ST_Feature* enrolled, int32_t n,
                         int32_t* best, int32_t* second, int32_t* bestIdx) {
    int32_t i = 0;
#if XR_SIMD_AVX2
    if (n > 0 && n <= kMaxSetFeatures && XrUseAvx2()) {
        for (; i < m; i += 16) {
            const int32_t block = m - i < 16 ? m - i : 16;
            BestTwoBlockAvx2<false>(samples + i, block, enrolled, n, best + i, second + i, bestIdx + i,
                                    nullptr);
        }
    }
#endif
    // After the block loop i is at least m (m = 20 leaves it at 32), so this runs only when the
    // AVX2 branch was not taken.
    for (; i < m; ++i) BestTwoScalar(samples[i], enrolled, n, &best[i], &second[i], &bestIdx[i]);
}

// A return of 1 means kept was filled and may be given to XrDescriptorColumnsBestTwo. A return of
// 0 still delivers the best and second values but leaves kept unwritten, so the caller must not
// mark it as valid.
int32_t XrDescriptorBestTwoKeep(const ST_Feature* samples, int32_t m, const ST_Feature* enrolled, int32_t n,
                                int32_t* best, int32_t* second, int32_t* bestIdx, int32_t* kept) {
#if XR_SIMD_AVX2
    if (kept != nullptr && m > 0 && m <= kMaxSetFeatures && n > 0 && n <= kMaxSetFeatures && XrUseAvx2()) {
        for (int32_t i = 0; i < m; i += 16) {
            const int32_t block = m - i < 16 ? m - i : 16;
            // With at most 255 samples there are up to sixteen blocks, and kept must have room for
            // ceil(m / 16) of them on a 32-byte boundary.
            BestTwoBlockAvx2<true>(samples + i, block, enrolled, n, best + i, second + i, bestIdx + i,
                                   kept + (i / 16) * kXrPairBlockInts);
        }
        return 1;
    }
#endif
    (void)kept;
    XrDescriptorBestTwo(samples, m, enrolled, n, best, second, bestIdx);
    return 0;
}

// Gives for each enrolled feature its best two samples, the result of swapping the two sets,
// without recounting bits. The arguments m and n are those of the call that filled the tables, and
// ties go to the lower sample index.
void XrDescriptorColumnsBestTwo(const int32_t* kept, int32_t m, int32_t n, int32_t* colBest,
                                int32_t* colSecond, int32_t* colBestIdx) {
#if XR_SIMD_AVX2
    if (XrUseAvx2()) {
        ColumnsAvx2(kept, m, n, colBest, colSecond, colBestIdx);
        return;
    }
#endif
    // The same rule read from the tables' layout, one column at a time.
    for (int32_t k = 0; k < n; ++k) {
        int32_t b = -1, sec = -1, idx = 0;
        for (int32_t i = 0; i < m; ++i) {
            const int32_t* lo = kept + (i / 16) * kXrPairBlockInts;
            const int32_t lane = i % 16;
            // For sample 27 the block is 1 and the lane 11, so the value for enrolled feature k is
            // at 2048 + 8k + 3 of that block.
            const int32_t sim = lane < 8 ? lo[k * 8 + lane] : lo[kTableRows * 8 + k * 8 + lane - 8];
            if (i == 0) {
                b = sec = sim;
            } else {
                Update(sim, i, &b, &sec, &idx);
            }
        }
        colBest[k] = b;
        colSecond[k] = sec;
        colBestIdx[k] = idx;
    }
}

namespace {

// The sets lie one after the other in a single feature array, so set 1 starts after the features
// of set 0. The bound of 2 keeps the count array from being read past its second entry.
inline int32_t SetStart(const ST_OrmelTemplate* t, int k) {
    int32_t s = 0;
    for (int i = 0; i < k && i < 2; ++i) s += t->nFeatureNum[i];
    return s;
}
// A set the template does not declare counts as empty even if its stored count is nonzero. The
// pairing relies on this when the two templates have different numbers of sets.
inline int32_t SetCount(const ST_OrmelTemplate* t, int k) {
    return (k < t->featureSetNum && k < 2) ? t->nFeatureNum[k] : 0;
}
inline int32_t FeatureCount(const ST_OrmelTemplate* t) {
    int32_t n = 0;
    for (int k = 0; k < t->featureSetNum && k < 2; ++k) n += t->nFeatureNum[k];
    return n;
}

// Whether a level-1 line would reach its output: the match-area line costs a
// pass over the image and is only computed then.
inline bool TraceLogged() {
    // Mode 1 passes without looking at level or output; mode 2 needs a low enough level and an
    // output function.
    return ormel_log_mode == 1 || (ormel_log_mode == 2 && ormel_log_level <= XR_LOG_TRACE && g_pfnLogOutput);
}

// Pixels are packed lowest bit first: pixel 10 is bit 2 of byte 1.
inline bool BitSet(const uint8_t* bits, uint32_t i) { return ((bits[i >> 3] >> (i & 7)) & 1u) != 0; }

// Whether t's bit image and mask, where present, were made for a frame of px
// pixels: buffers of a record kept across a change of the configured sensor
// size are not read at the new size (a missing buffer is the callee's
// failure).
bool BuffersFitFrame(const ST_OrmelTemplate* t, uint32_t px) {
    // A null buffer passes here, so this is a test of size, not of presence. RunClassifier
    // therefore tests the pointers itself before it unpacks them.
    return (t->templateBinDiscr == nullptr || t->binBufSize == XrSubTemplateBinBytes(px)) &&
           (t->templatePixValid == nullptr || XrSubTemplateMaskFits(t, px));
}

// The uniform-region comparison under H; a failure (0xFFFF) is no agreement,
// and so are buffers made for another sensor size.
uint16_t UniformSizes(const ST_OrmelTemplate* sample, const ST_OrmelTemplate* enrolled, const float* H,
                      uint16_t rows, uint16_t cols, uint8_t binMode, uint8_t ignoreMask,
                      uint16_t* overLapSize) {
    const uint32_t px = static_cast<uint32_t>(rows) * cols;
    // Returning here leaves overLapSize untouched. The caller's array is zeroed beforehand, so a
    // misfit reads as an empty overlap with no agreement.
    if (!BuffersFitFrame(sample, px) || !BuffersFitFrame(enrolled, px)) return 0;
    ST_UniformRegInfo info;
    // The array is copied into the structure and back by the structure's size, so
    // ST_UniformRegInfo must not grow beyond the six 16-bit words that callers provide, and its
    // field order must match the indices used on the array.
    std::memcpy(&info, overLapSize, sizeof info);
    uint16_t u;
    if (g_sensor_infor.small_square_sensor != 0) {
        // The enrolled buffers come before the sample ones, as H carries sample positions to
        // enrolled ones. Swapping them would compare under the wrong direction.
        u = XrGetUniformRegSizeAll_2(enrolled->templateBinDiscr, sample->templateBinDiscr,
                                     enrolled->templatePixValid, sample->templatePixValid, H, 0, &rows, &cols,
                                     &info, binMode, ignoreMask);
    } else {
        u = XrGetUniformRegSizeAll(enrolled->templateBinDiscr, sample->templateBinDiscr,
                                   enrolled->templatePixValid, sample->templatePixValid, H, 0, &rows, &cols,
                                   &info, binMode, ignoreMask);
    }
    std::memcpy(overLapSize, &info, sizeof info);
    return u == 0xFFFF ? 0 : u;
}

// Minimum and maximum of the four quarter counts.
void QuarterRange(const uint16_t* o, uint16_t* mx, uint16_t* mn) {
    *mx = o[1];
    *mn = o[1];
    // Entries 1 to 4 are the quarters; entry 0 is the whole overlap and must stay out of the
    // range.
    for (int i = 2; i <= 4; ++i) {
        if (o[i] > *mx) *mx = o[i];
        if (o[i] < *mn) *mn = o[i];
    }
}

// Corrects by a single turn, which is enough for the difference of two angles that each lie within
// -pi to pi.
inline float WrapPi(float a) {
    if (a > kPi)
        a -= 2.0f * kPi;
    else if (a < -kPi)
        a += 2.0f * kPi;
    return a;
}

// Recall: sample features that re-appear at their mapped place with an
// orientation within 0.2 rad, each (x, y) counted once.
uint32_t Recall(const ST_OrmelTemplate* sample, const ST_OrmelTemplate* enrolled, const float* H,
                int32_t cols, int32_t rows, XrMatchPoint* recalled) {
    uint32_t r = 0;
    for (int k = 0; k < sample->featureSetNum && k < 2; ++k) {
        // Sets are matched by index only, so a feature of set 0 is not looked for among the
        // enrolled features of set 1, as in the pairing step.
        const ST_Feature* sf = sample->pTemplateFeature + SetStart(sample, k);
        const ST_Feature* ef = enrolled->pTemplateFeature + SetStart(enrolled, k);
        const int32_t ne = SetCount(enrolled, k);
        for (int32_t i = 0; i < SetCount(sample, k); ++i) {
            const float x = sf[i].x, y = sf[i].y;
            bool seen = false;
            // Only recalled positions are stored, so a repeated point whose first copy was not
            // recalled gets another try with its own orientation. Exact comparison works because
            // the coordinates were copied unchanged.
            for (uint32_t q = 0; q < r && !seen; ++q) seen = recalled[q].x == x && recalled[q].y == y;
            if (seen) continue;
            const float xm = H[0] * x + H[1] * y + H[2];
            const float ym = H[3] * x + H[4] * y + H[5];
            // Written as a negated conjunction so that a NaN position also fails and the feature
            // is skipped.
            if (!(xm >= 0.0f && xm < static_cast<float>(cols) && ym >= 0.0f && ym < static_cast<float>(rows)))
                continue;
            const float a = WrapPi(sf[i].orientation - H[9]);
            for (int32_t e = 0; e < ne; ++e) {
                if (std::fabs(ef[e].x - xm) < 1.5f && std::fabs(ef[e].y - ym) < 1.5f) {
                    float d = std::fabs(a - ef[e].orientation);
                    // Takes the shorter way round the circle: 3.1 against -3.1 differs by 6.2,
                    // which becomes about 0.08 and is within the limit.
                    if (d > kPi) d = 2.0f * kPi - d;
                    if (d <= 0.2f) {
                        recalled[r].x = x;
                        recalled[r].y = y;
                        ++r;
                        // Stops at the first fitting enrolled feature, so a sample feature adds at
                        // most one and r stays within the sample's feature count. An enrolled
                        // feature can still serve several sample features.
                        break;
                    }
                }
            }
        }
    }
    return r;
}

// Work buffers of one verification; null until allocated.
struct VerifyBuffers {
    // Enrolled and sample points of the accepted pairs. Entry i of one belongs to entry i of the
    // other, so compaction must move both together.
    XrMatchPoint* tempPointPos = nullptr;
    XrMatchPoint* samplePointPos = nullptr;
    // Enrolled side of the pairs in the current bin window; sampleBin is the other side. Both are
    // refilled for each window, and matchIndex holds positions within them.
    XrMatchPoint* tempPos = nullptr;
    XrMatchPoint* sampleBin = nullptr;
    uint16_t* matchIndex = nullptr;
    void** nbrs = nullptr;
    // Unpacked enrolled image, sample image, enrolled mask, sample mask, in that order. They stay
    // null unless the classifier runs.
    uint8_t* img[4] = {nullptr, nullptr, nullptr, nullptr};
    // All pointers start as null, so the exit path can call this whichever allocation failed.
    void Release() {
        XR_SAFE_FREE(tempPointPos);
        XR_SAFE_FREE(samplePointPos);
        XR_SAFE_FREE(tempPos);
        XR_SAFE_FREE(sampleBin);
        XR_SAFE_FREE(matchIndex);
        XR_SAFE_FREE(nbrs);
        for (auto& p : img) XR_SAFE_FREE(p);
    }
};

#define XRV_LOG(level, fmt, ...) \
    XR_LOG(level, "brenvolta-lib:%s..." fmt, "XrVerifyTwoTemplate", ##__VA_ARGS__)

// The classifier step (16); returns the classifier result (0 or -11), or 1
// when it ended without one (a warp failure or no memory).
int32_t RunClassifier(const ST_OrmelTemplate* sample, const ST_OrmelTemplate* enrolled, const float* H,
                      int32_t cols, int32_t rows, VerifyBuffers& b) {
    const uint32_t px = static_cast<uint32_t>(cols) * static_cast<uint32_t>(rows);
    for (auto& p : b.img) {
        // Images obtained before a failure stay in b and are released by the caller, so the early
        // returns here need no cleanup of their own.
        p = static_cast<uint8_t*>(XrSafeAlloc(px));
        if (p == nullptr) return 1;
    }
    if (enrolled->templateBinDiscr == nullptr || sample->templateBinDiscr == nullptr ||
        enrolled->templatePixValid == nullptr || sample->templatePixValid == nullptr ||
        !BuffersFitFrame(enrolled, px) || !BuffersFitFrame(sample, px)) {
        return 1;
    }
    XrUnpackBitImage(reinterpret_cast<const uint8_t*>(enrolled->templateBinDiscr), rows, cols, b.img[0]);
    XrUnpackBitImage(reinterpret_cast<const uint8_t*>(sample->templateBinDiscr), rows, cols, b.img[1]);
    XrUnpackBitImage(enrolled->templatePixValid, rows, cols, b.img[2]);
    XrUnpackBitImage(sample->templatePixValid, rows, cols, b.img[3]);
    ST_OrmelMachInfo& mi = gOrmelMachInfo;
    uint16_t mismatch = 0, overlapRows = 0;
    if (XrWarpMaskArea(b.img[0], b.img[1], b.img[2], b.img[3], H, rows, cols, &mismatch, &overlapRows) != 0)
        return 1;
    mi.mismatchArea = mismatch;
    mi.overlapRows = overlapRows;
    uint8_t pct = 0;
    // This count differs from Recall: it uses a tighter position window, ignores orientation and
    // does not merge repeated points. The result feeds the classifier and leaves the score alone.
    mi.recallNum = static_cast<uint8_t>(XrCalRecallRatio(
        sample, enrolled, H, &pct, static_cast<uint16_t>(rows), static_cast<uint16_t>(cols)));
    mi.recallPercent = pct;
    // Registered pairs per hundred, relative to the overlap: 10 pairs at 49 percent overlap give
    // 1000 / 50 = 20. The added 1 prevents division by zero.
    mi.ransacPercent = mi.ransacScore * 100u / (mi.overlapPercent + 1u);
    // Mean width of the overlap, for example 3000 pixels over 60 rows give 50.
    mi.overlapWidth = mi.overlapRows != 0 ? static_cast<uint8_t>(mi.overlapsize / mi.overlapRows) : 0;

    int32_t n = 0;
    const int32_t* rules = XrClassifierRules(g_sensorModelIndex, g_sensor_infor.algo_mode, &n);
    // No rule table for this model and mode means no objection. The figures above have been
    // recorded by then.
    if (rules == nullptr) return 0;
    const uint8_t qs = sample->templateQuality, qe = enrolled->templateQuality;
    const uint8_t lower = qs < qe ? qs : qe;
    const bool weakQuality = lower <= 60;
    if (g_sensorModelIndex == 8) {
        if (weakQuality && mi.overlapPercent >= 20) return 0;
    } else if (weakQuality && mi.overlapPercent >= 20 && (lower <= 50 || mi.overlapPercent >= 26)) {
        return 0;
    }
    // Zeroed first because XrGetClassifierFeature writes only some of the slots.
    int32_t feature[kXrClassifierFeatures] = {};
    XrGetClassifierFeature(feature, mi);
    int32_t result = 0;
    XrClassifierRuleCheck(n, rules, kClassifierIndex, kClassifierSign, feature, &result);
    // Model 10 overrides a rule hit when the overlap is long and narrow but agrees well, above 80
    // percent.
    if (g_sensorModelIndex == 10 && result == -11 && mi.uniformPercent > 80 && mi.overlapRows > 90 &&
        mi.overlapWidth < 18 && mi.overlapPercent >= 20) {
        result = 0;
    }
    return result;
}

}  // namespace

// A typed view of the shared work memory. The verifier tests the result for null before it leaves
// matched pairs there.
XrMatchWorkBuf* XrMatchWork(void) { return reinterpret_cast<XrMatchWorkBuf*>(gMatchWorkBuf); }

uint16_t XrVerifyTwoTemplate(const ST_OrmelTemplate* sample, const ST_OrmelTemplate* enrolled, float* H,
                             uint8_t recallReq) {
    return XrVerifyTwoTemplatePaired(sample, enrolled, H, recallReq, nullptr, nullptr);
}

uint16_t XrVerifyTwoTemplatePaired(const ST_OrmelTemplate* sample, const ST_OrmelTemplate* enrolled, float* H,
                                   uint8_t recallReq, XrReversePairing* keep, const XrReversePairing* given) {
    // Marks both sets as not kept before any early return. Real counts are never negative, so a
    // later call that receives this structure cannot mistake it for valid tables.
    if (keep != nullptr) keep->rows[0] = keep->rows[1] = keep->cols[0] = keep->cols[1] = -1;
    if (sample == nullptr || enrolled == nullptr || H == nullptr || sample->pTemplateFeature == nullptr ||
        enrolled->pTemplateFeature == nullptr) {
        return 0;
    }
    const int32_t t0 = XrTimeNow();
    const int32_t cols = g_sensor_infor.sensor_cols, rows = g_sensor_infor.sensor_rows;
    const uint16_t ucols = static_cast<uint16_t>(cols), urows = static_cast<uint16_t>(rows);
    const uint8_t mode = g_sensor_infor.algo_mode;
    // Fewest registered pairs worth checking. Step 9 lowers it further when the configured score
    // threshold is smaller.
    uint32_t minCount = (cols == 56 && rows == 56) ? 5u : 6u;
    const uint8_t binMode = g_sensor_infor.bin_image_enhance == 1 ? 2 : 0;
    uint16_t passFlag = recallReq;
    const uint8_t* margin = MarginTable(mode);
    const uint32_t N = static_cast<uint32_t>(FeatureCount(sample));
    // The extra element keeps the request above zero bytes for a sample without features. The
    // pairing adds at most one pair per sample feature, so N entries suffice.
    const uint32_t pts = (N + 1u) * static_cast<uint32_t>(sizeof(XrMatchPoint));
    ST_OrmelMachInfo& mi = gOrmelMachInfo;
    XrMatchWorkBuf* work = XrMatchWork();
    // Entry 0 is the whole overlap, 1 to 4 its quarters, and 5 the size by which the unweighted
    // check selects its thresholds.
    uint16_t overLapSize[6] = {0, 0, 0, 0, 0, 0};
    uint32_t score = 0;
    uint32_t m = 0;
    uint32_t kept = 0;
    uint16_t uniformSize = 0;
    float weight = 0.0f;
    bool fb = false;

    // Declared, like the variables above, before the first goto, because C++ forbids jumping past
    // an initialised local into its scope. Locals of the later steps sit in their own braces for
    // the same reason.
    VerifyBuffers b;
    b.tempPointPos = static_cast<XrMatchPoint*>(XrSafeAlloc(pts));
    if (b.tempPointPos == nullptr) {
        XRV_LOG(XR_LOG_ERROR, "tempPointPos == NULL\n");
        goto cleanup;
    }
    b.samplePointPos = static_cast<XrMatchPoint*>(XrSafeAlloc(pts));
    if (b.samplePointPos == nullptr) {
        XRV_LOG(XR_LOG_ERROR, "samplePointPos == NULL\n");
        goto cleanup;
    }
    b.tempPos = static_cast<XrMatchPoint*>(XrSafeAlloc(pts));
    if (b.tempPos == nullptr) {
        XRV_LOG(XR_LOG_ERROR, "tempPos == NULL\n");
        goto cleanup;
    }
    b.sampleBin = static_cast<XrMatchPoint*>(XrSafeAlloc(pts));
    if (b.sampleBin == nullptr) {
        XRV_LOG(XR_LOG_ERROR, "samplePointPos == NULL\n");
        goto cleanup;
    }
    b.matchIndex = static_cast<uint16_t*>(XrSafeAlloc((N + 1u) * 2u));
    if (b.matchIndex == nullptr) {
        XRV_LOG(XR_LOG_ERROR, "matchIndex == NULL\n");
        goto cleanup;
    }
    b.nbrs = static_cast<void**>(XrSafeAlloc(2u * static_cast<uint32_t>(sizeof(void*))));
    if (b.nbrs == nullptr) {
        XRV_LOG(XR_LOG_ERROR, "nbrs == NULL\n");
        goto cleanup;
    }

    {
        // 3. Descriptor pairing.
        const int32_t tPair = XrTimeNow();
        uint32_t np = 0;
        for (int k = 0; k < sample->featureSetNum && k < 2; ++k) {
            const ST_Feature* sf = sample->pTemplateFeature + SetStart(sample, k);
            const ST_Feature* ef = enrolled->pTemplateFeature + SetStart(enrolled, k);
            const int32_t ne = SetCount(enrolled, k);
            if (ne <= 0) continue;
            const int32_t ns = SetCount(sample, k);
            // The fixed size holds because a set's count is a single byte, so ns cannot exceed
            // 255.
            int32_t bestOf[kMaxSetFeatures], secondOf[kMaxSetFeatures], bestIdxOf[kMaxSetFeatures];
            // The roles are swapped here: a forward call with 120 sample and 90 enrolled features
            // stored rows 90 and cols 120, which equals ns and ne of the reverse call. Only the
            // counts are compared, so the caller must pass tables made from these same two
            // templates.
            if (given != nullptr && given->rows[k] == ns && given->cols[k] == ne) {
                // The forward call of these two templates kept this set's
                // similarities: the reverse pairing is their columns.
                XrDescriptorColumnsBestTwo(given->kept[k], ne, ns, bestOf, secondOf, bestIdxOf);
            } else if (keep != nullptr && keep->kept[k] != nullptr) {
                // Kept only on the AVX2 path; the plain one pairs the rows alone.
                if (XrDescriptorBestTwoKeep(sf, ns, ef, ne, bestOf, secondOf, bestIdxOf, keep->kept[k]) !=
                    0) {
                    // Set only once the tables have been written; otherwise the -1 stays and the
                    // reverse call computes its own similarities.
                    keep->rows[k] = ne;
                    keep->cols[k] = ns;
                }
            } else {
                XrDescriptorBestTwo(sf, ns, ef, ne, bestOf, secondOf, bestIdxOf);
            }
            for (int32_t i = 0; i < ns; ++i) {
                const int32_t best = bestOf[i], second = secondOf[i], bestIdx = bestIdxOf[i];
                // In mode 1 a best of 170 has margin 6, so second may be at most 163. The test on
                // best comes first and also rejects the -1 of an empty set.
                bool accept = best > 159 && second < best - margin[best / 32];
                // Mode 4 accepts more: best 190 with second 188 fails the margin of 2 but passes
                // here, and a best above 220 needs no distance from second at all.
                if (mode == 4) accept = accept || (best > 189 && second < best - 1) || best > 220;
                if (!accept) continue;
                b.samplePointPos[np] = XrMatchPoint{sf[i].x, sf[i].y, sf[i].orientation, 0};
                b.tempPointPos[np] = XrMatchPoint{ef[bestIdx].x, ef[bestIdx].y, ef[bestIdx].orientation, 0};
                ++np;
            }
        }
        XR_LOG_STEP_TIME(tPair, XrTimeNow(), "brenvolta-lib:%s...CalBoolDescriDist cost time = %d ms\n",
                         "XrVerifyTwoTemplate");

        // 4. Duplicate pairs.
        for (uint32_t i = 0; i < np; ++i) {
            const XrMatchPoint& si = b.samplePointPos[i];
            // An entry marked as a duplicate must not act as a reference again. Marking leaves the
            // indices of both arrays aligned; step 5 drops the entries.
            if (si.x == -1.0f && si.y == -1.0f) continue;
            for (uint32_t j = i + 1; j < np; ++j) {
                XrMatchPoint& sj = b.samplePointPos[j];
                const XrMatchPoint& ti = b.tempPointPos[i];
                const XrMatchPoint& tj = b.tempPointPos[j];
                // Both ends must coincide. One sample point paired with two different enrolled
                // points stays in as two pairs, and registration sorts them out.
                if (sj.x == si.x && sj.y == si.y && tj.x == ti.x && tj.y == ti.y) {
                    sj.x = -1.0f;
                    sj.y = -1.0f;
                }
            }
        }

        // 5. Bins of the orientation difference (compacted in place).
        for (uint32_t i = 0; i < np; ++i) {
            // Copied by value because the writes below go into the same arrays; kept never runs
            // ahead of i, so no unread pair is overwritten.
            const XrMatchPoint s = b.samplePointPos[i];
            // Removes the marked duplicates, and with them any pair whose sample point has a
            // coordinate of exactly 0.
            if (!(s.x > 0.0f && s.y > 0.0f)) continue;
            XrMatchPoint t = b.tempPointPos[i];
            float d = std::fabs(s.orientation - t.orientation);
            if (d > kPi) d = 2.0f * kPi - d;
            // The factor is 18 / pi, giving bins of 10 degrees: a difference of 0.5 rad gives 2.86
            // and lands in bin 2. The sign of the difference is gone by now, so turns in both
            // directions share a bin.
            const uint16_t bin = static_cast<uint16_t>(static_cast<int>(d * 5.729578f));
            b.samplePointPos[kept] = s;
            b.samplePointPos[kept].angleBin = bin;
            t.angleBin = bin;
            b.tempPointPos[kept] = t;
            ++kept;
        }
        if (IdentifyFlow()) mi.pointNum = kept;
        XRV_LOG(XR_LOG_DETAIL, "before ransac....pointNum = %d\n", static_cast<int>(kept));

        // 6. Registration over bin pairs (d - 1, d).
        const int32_t tReg = XrTimeNow();
        uint32_t best = 0;
        // Neighbouring bins are joined so that a rotation near a border is not split: pairs turned
        // by 19 and 21 degrees fall into bins 1 and 2 and meet in the window d = 2.
        for (uint16_t d = 1; d <= 17; ++d) {
            uint16_t c = 0;
            for (uint32_t i = 0; i < kept; ++i) {
                const uint16_t bin = b.samplePointPos[i].angleBin;
                if (bin == d - 1 || bin == d) {
                    b.tempPos[c] = b.tempPointPos[i];
                    b.sampleBin[c] = b.samplePointPos[i];
                    ++c;
                }
            }
            // Windows with fewer than four pairs are not registered.
            if (c < 4) continue;
            uint16_t mm;
            if (g_sensor_infor.small_square_sensor != 0) {
                mm = XrRansacNewSide(b.tempPos, b.sampleBin, c, nullptr, b.matchIndex);
            } else if (mode >= 2 && mode <= 4) {
                mm = XrRansacNewSideL1(b.tempPos, b.sampleBin, c, nullptr, b.matchIndex);
            } else {
                mm = XrRansacNewAngle(b.tempPos, b.sampleBin, c, nullptr, b.matchIndex);
            }
            // Only a strictly larger match replaces the current one, so the smaller angle window
            // wins a tie, and a result of 0 never counts.
            if (mm <= best) continue;
            best = mm;
            // Must be copied out at once: the inverse below and the next registration both
            // overwrite gRansacHMatrix.
            std::memcpy(H, gRansacHMatrix, sizeof(float) * kXrHMatrixLen);
            XRV_LOG(XR_LOG_DETAIL, "in ransac....maxMatchNum = %d\n", static_cast<int>(mm));
            gMaxMatchNum = mm;
            if (mm >= 1 && mm <= 14 && work != nullptr) {
                // Turns the mapping round so that the enrolled points can be brought into the
                // sample frame. Each stored record then holds the two positions of a matched pair
                // in the same coordinates.
                XrInverseHMatrix(gRansacHMatrix, H);
                const float* G = gRansacHMatrix;
                work->scratch.pairCount = mm;
                for (uint16_t q = 0; q < mm; ++q) {
                    const XrMatchPoint& e = b.tempPos[b.matchIndex[q]];
                    const XrMatchPoint& s = b.sampleBin[b.matchIndex[q]];
                    work->scratch.pairs[q] = XrMatchPairRec{G[0] * e.x + G[1] * e.y + G[2],
                                                            G[3] * e.x + G[4] * e.y + G[5], s.x, s.y};
                }
            }
        }
        m = best;
        XRV_LOG(XR_LOG_DETAIL, "after ransac, m = %d\n", static_cast<int>(m));
        XR_LOG_STEP_TIME(tReg, XrTimeNow(), "brenvolta-lib:%s...XrRansacNew cost time = %d ms\n",
                         "XrVerifyTwoTemplate");

        // 7. Uniform sizes.
        if (work != nullptr) work->scratch.pairCount = 0;
        float ratio = 0.0f;
        bool haveUniform = false;
        if (m > 0) {
            uniformSize = UniformSizes(sample, enrolled, H, urows, ucols, binMode, 0, overLapSize);
            // Agreeing pixels over overlap pixels, where the 1 avoids a zero divisor: 1500
            // agreeing of 1999 give 0.75.
            ratio = static_cast<float>(uniformSize) / static_cast<float>(overLapSize[0] + 1);
            if (TraceLogged()) XrCalImageOverlap(H);
            // The stored pairs belong to this m, because the last improving window wrote them and
            // wrote at most 14. Publishing the count again therefore needs the same bound of 15.
            if (m < 15 && ratio > 0.7f && work != nullptr) {
                work->scratch.pairCount = m;
                work->scratch.ratio = ratio;
            }
            haveUniform = true;
        }
        (void)haveUniform;

        // 8. Record.
        if (RecordFlow()) {
            mi.ransacScore = m;
            // Provisional value; the bit-image check in step 12 replaces it with its own score.
            mi.matchScore = m;
            mi.uniformSize = uniformSize;
            mi.binScore = 0;
            mi.overlapsize = overLapSize[0];
            mi.ration = static_cast<float>(uniformSize) / static_cast<float>(overLapSize[0] + 1);
            XrUniformSizeStat(overLapSize);
            // Truncated percent with 1 added to the area: on a 56 x 56 frame an overlap of 1568
            // gives 49, and a full overlap gives 99.
            mi.overlapPercent = static_cast<uint8_t>(static_cast<uint32_t>(overLapSize[0]) * 100u /
                                                     (static_cast<uint32_t>(cols * rows) + 1u));
            mi.uniformPercent = m == 0 ? 0 : static_cast<uint8_t>(static_cast<int>(ratio * 100.0f));
        }

        // 9. Band.
        const uint32_t thr = gFarLevelScoreThr[XrClampFarLevel(g_sensor_infor.far_level)];
        // With minCount 6, a threshold of 4 makes the checked band 4 to 14, while a threshold of
        // 18 leaves the start at 6 and extends the band to 17.
        if (thr < minCount) minCount = thr;
        const uint32_t upper = thr > 15u ? thr : 15u;

        // 10. Foreign body: a near-identity match covering almost the whole frame.
        if (g_sensor_infor.foreign_body_attack != 0 && m >= minCount && std::fabs(H[9]) < 0.08f &&
            std::fabs(H[2]) < 8.0f && std::fabs(H[5]) < 8.0f) {
            fb = XrGetOverlapRatio(H, urows, ucols) > 0.9f;
        }

        // 11./12. Checks.
        const int32_t tBin = XrTimeNow();
        // Counts at or above the band skip the image check only when recall was requested; they
        // then keep m as score and go without recall. With recallReq 0 every sufficient count is
        // checked.
        const bool checks = (m >= minCount && m < upper) || (recallReq == 0 && m >= minCount) || fb;
        if (!checks) {
            passFlag = 0;
            score = m;
        } else {
            if (fb && sample->binWordNum == enrolled->binWordNum) {
                // UniformSizes copies the array in as well as out, so the figures of step 7 are
                // cleared before the comparison is repeated with the masks ignored.
                std::memset(overLapSize, 0, sizeof overLapSize);
                uniformSize = UniformSizes(sample, enrolled, H, urows, ucols, binMode, 1, overLapSize);
            }
            if (fb) {
                passFlag = 0;
                // At least 85 percent of the overlap must agree: with 3000 overlapping pixels,
                // 2500 agreeing ones are below 2550 and the score becomes 0.
                if (static_cast<float>(overLapSize[0]) * 0.85f > static_cast<float>(uniformSize)) {
                    score = 0;
                    XRV_LOG(XR_LOG_DETAIL, "after foreignBody, m = %d\n", 0);
                } else {
                    score = m;
                }
            } else {
                if (mode == 3) {
                    XrBinCheckWeighted(m, recallReq, uniformSize, overLapSize, &passFlag, &score, &weight);
                } else {
                    XrBinCheck(m, recallReq, uniformSize, overLapSize, &passFlag, &score);
                }
                mi.matchScore = score;
                XRV_LOG(XR_LOG_DETAIL, "after BinCheck, m = %d, uniformSize = %d, overLapSize[0] = %d\n",
                        static_cast<int>(score), static_cast<int>(uniformSize),
                        static_cast<int>(overLapSize[0]));
            }
            if (mi.ransacScore < minCount && mi.ration < 0.72f) mi.matchScore = 0;
            XRV_LOG(XR_LOG_DETAIL, "after foreignBody and BinCheck, m = %d\n", static_cast<int>(score));
            XR_LOG_STEP_TIME(tBin, XrTimeNow(),
                             "brenvolta-lib:%s...XrGetUniformRegSizeAll cost time = %d ms\n",
                             "XrVerifyTwoTemplate");
            if (IdentifyFlow()) mi.recallEn = static_cast<uint8_t>(passFlag);
        }

        // 13. Recall (the sample-bin buffer holds the recalled points).
        if (passFlag == 1) {
            // The sampleBin buffer is free again after registration and has room for each sample
            // feature once, which is the most Recall can store.
            const uint32_t r = Recall(sample, enrolled, H, cols, rows, b.sampleBin);
            XRV_LOG(XR_LOG_DETAIL, "after Recall, m = %d\n", static_cast<int>(r));
            const uint32_t p = score;
            score = r;
            // Mode 3 credits only part of the gain: score 8, recall 20 and weight 0.5 give 8 + 6 =
            // 14. If recall finds no more than the earlier score, its count is taken directly, as
            // in the other modes.
            if (mode == 3 && r > p) score = p + static_cast<uint32_t>(static_cast<int>((r - p) * weight));
        }

        // 14. Record.
        if (RecordFlow()) {
            mi.finalScore = static_cast<uint8_t>(score);
            mi.reverseFlag = gReverseMatchFlag;
            if (gReverseMatchFlag == 0) {
                mi.tplQuality = enrolled->templateQuality;
                mi.tplArea = enrolled->templateArea;
                mi.tplCond = enrolled->templateCond;
                mi.tplContrast = enrolled->templateContrast;
            }
        }

        // 15. Model 10: a large overlap needs a few more pairs.
        if (g_sensorModelIndex == 10 && sample->templateQuality > 80 && enrolled->templateQuality > 80) {
            const float A = static_cast<float>(cols * rows);
            // Judged by the recorded match score, not by the recalled one: 8 pairs are enough at
            // 55 percent overlap but not at 65 percent.
            if ((static_cast<float>(mi.overlapsize) > 0.6f * A && mi.matchScore < 9) ||
                (static_cast<float>(mi.overlapsize) > 0.5f * A && mi.matchScore < 8)) {
                score = 0;
            }
        }

        // 16. Classifier.
        if (g_sensor_infor.classifier_on == 1 && RecordFlow()) {
            // A score under the threshold is already a refusal, and 15 registered pairs count as
            // strong enough, so neither pays for the image warp. The recorded result is then 0.
            if (score < thr || mi.ransacScore >= 15) {
                mi.classifierRet = 0;
            } else {
                const int32_t tCls = XrTimeNow();
                const int32_t ret = RunClassifier(sample, enrolled, H, cols, rows, b);
                XR_LOG_STEP_TIME(tCls, XrTimeNow(), "brenvolta-lib:%s...classifierOn cost time = %d ms\n",
                                 "XrVerifyTwoTemplate");
                // A return of 1 means no verdict: score and recorded result stay as they are. A
                // hit limits the score to 1 instead of clearing it.
                if (ret <= 0) {
                    mi.classifierRet = ret;
                    if (ret < 0 && score > 1) score = 1;
                }
            }
        }
    }

// Allocation failures arrive here with score still 0, so to the caller they look like a mismatch.
cleanup:
    b.Release();
    XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...total cost time = %d ms\n", "XrVerifyTwoTemplate");
    XRV_LOG(XR_LOG_DETAIL, "leave, match score = %d\n", static_cast<int>(score));
    return static_cast<uint16_t>(score);
}

// Invalid arguments, an absent or invalid finger record and an index beyond the stored
// sub-templates all return 0, the same as no match. H is not written in those cases.
int32_t XrVerifySubTemplate(const ST_OrmelTemplate* sample, int16_t templateIndex, int16_t fingerId, float* H,
                            uint8_t recallReq) {
    if (sample == nullptr || H == nullptr || fingerId < 0 ||
        fingerId >= static_cast<int16_t>(kXrFingerCount)) {
        return 0;
    }
    const ST_OrmelEnrollTemplate* f = gEnrolledTemplate[fingerId];
    if (f == nullptr || f->validFlg != 1 || templateIndex < 0 ||
        templateIndex > static_cast<int32_t>(f->currentSubtemplatesNum) - 1) {
        return 0;
    }
    return XrVerifyTwoTemplate(sample, &f->subtemplates[templateIndex], H, recallReq);
}

namespace {

// The shared core of both bit-image checks.
int32_t BinCheckCore(bool weighted, uint32_t m, uint8_t recallReq, uint16_t uniformSize,
                     const uint16_t* overLapSize, uint16_t* passFlag, uint32_t* scoreOut, float* weightOut) {
    if (overLapSize == nullptr || passFlag == nullptr || scoreOut == nullptr) return -1;
    *passFlag = recallReq;
    // A failed comparison reports 0xFFFF: no agreement, not 65535 agreeing pixels.
    if (uniformSize == 0xFFFF) uniformSize = 0;
    const int32_t A = g_sensor_infor.sensor_cols * g_sensor_infor.sensor_rows;
    // Enhanced images have their ratio scaled down slightly in the score limits; the two threshold
    // tables still see the unscaled ratio.
    const float w = g_sensor_infor.bin_image_enhance == 1 ? 0.9875f : 1.0f;
    const uint16_t sel = weighted ? overLapSize[0] : overLapSize[5];
    int k = 0;
    // Finds the last step below the selected size. On 56 x 56 pixels a size of 1700 exceeds 1568
    // (0.5) but not 1881 (0.6), so k = 2 and the limits are 0.81 and 0.74. Sizes under the first
    // step also use k = 0.
    for (int i = 0; i < 8; ++i) {
        if (sel <= static_cast<uint16_t>(static_cast<int>(kAreaStep[i] * static_cast<float>(A)))) break;
        k = i;
    }
    float r;
    if (weighted) {
        // An empty overlap has no agreement (ratio 0, not 0/0).
        r = overLapSize[0] == 0 ? 0.0f : static_cast<float>(uniformSize) / static_cast<float>(overLapSize[0]);
    } else {
        r = static_cast<float>(static_cast<double>(uniformSize) / (overLapSize[0] + 1.0));
    }
    float weight = 0.0f;
    if (weighted) {
        // Share of the frame covered, less a quarter: 75 percent overlap gives 0.5, and at 25
        // percent or less recall adds nothing in mode 3. Each failed test below shrinks it
        // further.
        weight = static_cast<float>(overLapSize[0]) / static_cast<float>(A) - 0.25f;
        if (weight < 1e-6f) weight = 0.0f;
    }
    // Both checks leave their agreement figures in the debug record (the
    // weighted one with its own ratio, over the overlap without the + 1).
    if (IdentifyFlow()) {
        gOrmelMachInfo.uniformSize = uniformSize;
        gOrmelMachInfo.overlapsize = overLapSize[0];
        gOrmelMachInfo.ration = r;
    }
    uint32_t score = m;
    const float rw = r * w;
    // With 10 pairs and a scaled ratio of 0.8 this gives 8.88, truncated to 8. From 0.82 upwards
    // the count is left whole.
    if (rw < 0.82f) score = static_cast<uint32_t>(static_cast<int>(static_cast<float>(m) * 1.11f * r * w));
    if (kRatioPassThr[k] > r) {
        *passFlag = 0;
        if (weighted) {
            // Penalties stop at 1, so this step alone does not turn a match into 0.
            if (score > 1) score -= 1;
            weight *= 0.6f;
        }
    }
    if (weighted || rw < 0.82f) {
        uint16_t mx, mn;
        QuarterRange(overLapSize, &mx, &mn);
        // Agreement must be spread evenly. For an overlap of 2000 the limit is 170: quarters
        // between 480 and 520 give 160 and pass, while 470 to 520 gives 200 and clears the recall
        // flag.
        if ((mx - mn) * 4 >
            static_cast<uint16_t>(static_cast<int>(static_cast<float>(overLapSize[0]) * 0.085f))) {
            *passFlag = 0;
            if (weighted) {
                if (score > 1) score -= 1;
                weight *= 0.6f;
            }
        }
        // Four times the best quarter must reach 80 percent of the overlap. For 2000 pixels that
        // means at least 400 in the best quarter.
        if (static_cast<float>(overLapSize[0]) * 0.8f > static_cast<float>(mx * 4)) {
            *passFlag = 0;
            if (weighted) weight *= 0.6f;
        }
    }
    // Without a recall request nothing could restore the score later, so it is cleared; otherwise
    // one is taken off, not below 1.
    auto lower = [&]() {
        if (recallReq == 0)
            score = 0;
        else if (score > 1)
            score -= 1;
        if (weighted) weight *= 0.6f;
    };
    // A very low ratio is penalised twice: with recall requested a score of 6 ends at 4, and in
    // the weighted form the weight falls to 0.36 of its value.
    if (kRatioScoreThr[k] > r) {
        lower();
        if (rw < 0.6f) lower();
    }
    *scoreOut = score;
    // Tested after all reductions, so recall is refused to matches that the steps above have
    // weakened too far.
    if (score < (weighted ? 8u : 5u)) *passFlag = 0;
    if (IdentifyFlow()) gOrmelMachInfo.binScore = score;
    if (weighted && weightOut != nullptr) *weightOut = weight;
    return 0;
}

}  // namespace

// Selects its limits by entry 5 of the sizes and divides by the overlap plus 1; the quarter tests
// apply only when the scaled ratio is below 0.82.
int32_t XrBinCheck(uint32_t m, uint8_t recallReq, uint16_t uniformSize, const uint16_t* overLapSize,
                   uint16_t* passFlag, uint32_t* score) {
    return BinCheckCore(false, m, recallReq, uniformSize, overLapSize, passFlag, score, nullptr);
}

// Selects its limits by the whole overlap, runs the quarter tests at any ratio, and also returns
// the weight by which step 13 scales the recall gain.
int32_t XrBinCheckWeighted(uint32_t m, uint8_t recallReq, uint16_t uniformSize, const uint16_t* overLapSize,
                           uint16_t* passFlag, uint32_t* score, float* weight) {
    return BinCheckCore(true, m, recallReq, uniformSize, overLapSize, passFlag, score, weight);
}

int32_t XrUniformSizeStat(const uint16_t* overLapSize) {
    // Cleared before anything else, so a null array or a flow outside identification leaves zeros
    // instead of the figures of an earlier match.
    gOrmelMachInfo.uniformSizeMaxValue = 0;
    gOrmelMachInfo.uniformSizeMinValue = 0;
    gOrmelMachInfo.minMaxRatio = 0.0f;
    if (overLapSize == nullptr) return -1;
    uint16_t mx, mn;
    QuarterRange(overLapSize, &mx, &mn);
    if (IdentifyFlow()) {
        gOrmelMachInfo.uniformSizeMinValue = mn;
        gOrmelMachInfo.uniformSizeMaxValue = mx;
        // Near 1 when agreement is even and complete: a best quarter of 500 in an overlap of 1999
        // gives 2000 / 2000 = 1.
        gOrmelMachInfo.minMaxRatio = static_cast<float>(mx) * 4.0f / static_cast<float>(overLapSize[0] + 1);
    }
    return 0;
}

uint16_t XrCalRecallRatio(const ST_OrmelTemplate* sample, const ST_OrmelTemplate* enrolled, const float* H,
                          uint8_t* percent, uint16_t rows, uint16_t cols) {
    if (sample == nullptr || enrolled == nullptr || H == nullptr || sample->pTemplateFeature == nullptr ||
        enrolled->pTemplateFeature == nullptr || sample->templateBinDiscr == nullptr ||
        enrolled->templateBinDiscr == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGetUniformRegSizeAll...input error\n");
        return 0;
    }
    // 16-bit counters: templates hold up to 2 x 255 features.
    const int32_t ns = FeatureCount(sample), ne = FeatureCount(enrolled);
    uint16_t inside = 0, found = 0;
    for (int32_t i = 0; i < ns; ++i) {
        const ST_Feature& f = sample->pTemplateFeature[i];
        const float x = H[0] * f.x + H[1] * f.y + H[2];
        const float y = H[3] * f.x + H[4] * f.y + H[5];
        // Only features that land on the enrolled frame enter the divisor, so a small overlap does
        // not lower the percentage by itself.
        if (!(x >= 0.0f && x <= cols - 1.0f && y >= 0.0f && y <= rows - 1.0f)) continue;
        ++inside;
        for (int32_t e = 0; e < ne; ++e) {
            const ST_Feature& g = enrolled->pTemplateFeature[e];
            if (std::fabs(g.x - x) < 1.0f && std::fabs(g.y - y) < 1.0f) {
                ++found;
                break;
            }
        }
    }
    // With 20 found among 39 inside, 2000 / 40 = 50. The added 1 covers the case where nothing
    // falls inside.
    uint32_t pct = static_cast<uint32_t>(found) * 100u / (inside + 1u);
    if (pct > 100u) pct = 100u;
    if (percent != nullptr) *percent = static_cast<uint8_t>(pct);
    return found;
}

void XrGetClassifierFeature(int32_t* feature, ST_OrmelMachInfo info) {
    if (feature == nullptr) return;
    // The slot numbers are a contract with kClassifierIndex. Slots not assigned here keep what the
    // caller put in them.
    feature[8] = info.quality;
    feature[9] = info.tplQuality;
    feature[10] = info.mismatchArea;
    feature[11] = info.recallPercent;
    feature[12] = info.overlapPercent;
    feature[13] = info.uniformPercent;
    feature[14] = info.overlapRows;
    feature[15] = static_cast<int32_t>(info.ransacScore);
    feature[17] = info.finalScore;
    feature[19] = info.recallEn;
}

// Reads rules as rows of six bounds and stops at the first row whose bounds all hold. If none
// does, *result is not touched, so the caller must preset it.
void XrClassifierRuleCheck(int32_t n, const int32_t* rules, const int32_t* index, const int32_t* sign,
                           const int32_t* feature, int32_t* result) {
    if (n < 1 || rules == nullptr || index == nullptr || sign == nullptr || feature == nullptr ||
        result == nullptr) {
        return;
    }
    for (int32_t r = 0; r < n; ++r) {
        bool holds = true;
        for (int k = 0; k < 6 && holds; ++k) {
            // Widened to 64 bits so that the difference cannot overflow. A bound of 12 for 10
            // registered pairs gives 2 and holds; a bound of 300 for a mismatch area of 350 gives
            // -50, which the sign -1 turns into 50, and holds too.
            const int64_t v = (static_cast<int64_t>(rules[6 * r + k]) - feature[index[k]]) * sign[k];
            holds = v >= 0;
        }
        if (holds) {
            *result = -11;
            return;
        }
    }
}

// Builds the transform that applies first and then second, which is the matrix product second x
// first. Exchanging the arguments gives a different motion.
void XrMulHMatrix(float* out, const float* first, const float* second) {
    if (out == nullptr || first == nullptr || second == nullptr) return;
    // A local result lets out be the same array as either input.
    float r[9];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r[3 * i + j] = second[3 * i] * first[j] + second[3 * i + 1] * first[3 + j] +
                           second[3 * i + 2] * first[6 + j];
        }
    }
    // Element 9 carries the rotation angle beside the matrix and must follow it: 3.0 + 0.5 = 3.5
    // is brought back to about -2.78, within -pi exclusive to pi inclusive.
    float a = first[9] + second[9];
    if (a > kPi)
        a -= 2.0f * kPi;
    else if (a <= -kPi)
        a += 2.0f * kPi;
    std::memcpy(out, r, sizeof r);
    out[9] = a;
}

void XrInverseHMatrix(float* out, const float* H) {
    if (out == nullptr || H == nullptr) return;
    // Valid for a pure rotation with shift: H[1] and H[4] are not read but taken to be -s and c. A
    // matrix with scale or shear would get a wrong inverse.
    const float c = H[0], s = H[3], dx = H[2], dy = H[5];
    // The rotation is transposed and the shift turned back. For a quarter turn (c = 0, s = 1) with
    // shift (5, 2) the new shift is (-2, 5), which returns (5, 2) to the origin. The local array
    // permits inverting in place.
    const float v[kXrHMatrixLen] = {c,    s,    -(c * dx + s * dy), -s, c, s * dx - c * dy, H[6], H[7],
                                    H[8], -H[9]};
    std::memcpy(out, v, sizeof v);
}

void XrCalMaskOverlapArea(const ST_OrmelTemplate* target, const ST_OrmelTemplate* sample, const float* H,
                          uint8_t* coverMap, uint32_t* newCount, uint32_t* overlapCount) {
    if (target == nullptr || sample == nullptr || H == nullptr || coverMap == nullptr) return;
    // Only this count restarts with each call. newCount and coverMap carry on, so a caller can add
    // up the sample area covered by several targets; both need initialising before the first call.
    if (overlapCount != nullptr) *overlapCount = 0;
    const int32_t cols = g_sensor_infor.sensor_cols, rows = g_sensor_infor.sensor_rows;
    // Masks made for another sensor size are not read at this one.
    const uint32_t px = cols > 0 && rows > 0 ? static_cast<uint32_t>(cols) * static_cast<uint32_t>(rows) : 0;
    if (!XrSubTemplateMaskFits(target, px) || !XrSubTemplateMaskFits(sample, px)) return;
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < cols; ++x) {
            // Adding 0.5 turns the truncation below into rounding to the nearest pixel.
            const float fx = H[0] * x + H[1] * y + H[2] + 0.5f;
            const float fy = H[3] * x + H[4] * y + H[5] + 0.5f;
            // Out-of-range and non-finite positions lie outside (no undefined conversion).
            if (!(fx > -1.0f && fx < static_cast<float>(cols) && fy > -1.0f && fy < static_cast<float>(rows)))
                continue;
            // Truncation goes towards zero, so a value between -1 and 0 becomes column or row 0
            // and still counts as inside.
            const int32_t xs = static_cast<int32_t>(fx), ys = static_cast<int32_t>(fy);
            if (xs < 0 || xs >= cols || ys < 0 || ys >= rows) continue;
            if (!BitSet(sample->templatePixValid, static_cast<uint32_t>(y * cols + x))) continue;
            if (!BitSet(target->templatePixValid, static_cast<uint32_t>(ys * cols + xs))) continue;
            // Indexed by the sample pixel, not the mapped one, so targets with different
            // transforms mark the same map consistently. Entries already set add to the overlap
            // but not to the new area.
            uint8_t& cm = coverMap[y * cols + x];
            if (cm == 0) {
                cm = 1;
                if (newCount != nullptr) ++*newCount;
            }
            if (overlapCount != nullptr) ++*overlapCount;
        }
    }
}

// Counts the valid pixels of the sample kept for a template update; the result is 0 when no such
// sample exists.
int32_t XrGetUpdateTplValidArea(void) {
    const int32_t cols = g_sensor_infor.sensor_cols, rows = g_sensor_infor.sensor_rows;
    const uint32_t px = cols > 0 && rows > 0 ? static_cast<uint32_t>(cols) * static_cast<uint32_t>(rows) : 0;
    // A kept sample whose mask was made for another sensor size has no valid area at this one.
    if (gOrmelTempupdateInfor == nullptr ||
        !XrSubTemplateMaskFits(&gOrmelTempupdateInfor->updateVerifyTemplate, px)) {
        return 0;
    }
    const uint8_t* mask = gOrmelTempupdateInfor->updateVerifyTemplate.templatePixValid;
    int32_t n = 0;
    for (uint32_t i = 0; i < px; ++i) n += BitSet(mask, i) ? 1 : 0;
    return n;
}
