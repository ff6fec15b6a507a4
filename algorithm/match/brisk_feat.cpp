// Keypoint descriptor and records (see brisk_feat.h). One keypoint costs 45
// image reads: the pattern's samples go to a local array once and the 96 or
// 128 comparisons read them from there. The final ordering moves one-byte
// keypoint numbers and gathers the records in one pass.
#include "algorithm/match/brisk_feat.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "algorithm/api/algo_state.h"
#include "algorithm/core/algo_log.h"
#include "algorithm/core/memory.h"
#include "algorithm/image/mean_filter.h"
#include "algorithm/image/resize_u16.h"
#include "algorithm/match/brisk_detect.h"

// Three rings round the keypoint: 10 points at radius 4 every 36 degrees, 15 at radius 8 every 24
// and 20 at radius 13 every 18. The order matters as much as the positions, because the entries of
// desc_pair_table are indices into this list; moving a row changes every descriptor.
const float brisk_pattern[BRISK_PATTERN_POINTS][2] = {
    {4.0f, 0.0f},
    {3.236068f, 2.351141f},
    {1.2360679f, 3.8042262f},
    {-1.2360681f, 3.804226f},
    {-3.2360682f, 2.3511407f},
    {-4.0f, -3.49691e-7f},
    {-3.2360678f, -2.3511415f},
    {-1.2360684f, -3.804226f},
    {1.2360685f, -3.804226f},
    {3.236069f, -2.3511398f},
    {8.0f, 0.0f},
    {7.3083634f, 3.2538931f},
    {5.3530445f, 5.945159f},
    {2.4721358f, 7.6084523f},
    {-0.8362281f, 7.9561753f},
    {-4.0000005f, 6.928203f},
    {-6.4721365f, 4.7022815f},
    {-7.825181f, 1.6632929f},
    {-7.8251805f, -1.6632943f},
    {-6.4721355f, -4.702283f},
    {-3.9999993f, -6.9282036f},
    {-0.8362267f, -7.9561753f},
    {2.472137f, -7.608452f},
    {5.353046f, -5.945158f},
    {7.3083644f, -3.253892f},
    {13.0f, 0.0f},
    {12.363735f, 4.017221f},
    {10.517221f, 7.641208f},
    {7.641208f, 10.517221f},
    {4.0172205f, 12.363735f},
    {-5.68248e-7f, 13.0f},
    {-4.0172215f, 12.363734f},
    {-7.641207f, 10.517221f},
    {-10.517221f, 7.641207f},
    {-12.363736f, 4.017218f},
    {-13.0f, -4.235938e-6f},
    {-12.363732f, -4.017226f},
    {-10.517217f, -7.6412144f},
    {-7.641201f, -10.517226f},
    {-4.0172105f, -12.363738f},
    {1.2552789e-5f, -13.0f},
    {4.017235f, -12.36373f},
    {7.6412215f, -10.517212f},
    {10.517231f, -7.6411943f},
    {12.363741f, -4.017203f},
};

namespace {

constexpr const char* kBriskSource = "algorithm\\alg\\src\\brisk";
constexpr uint32_t kMaxDetectionSide = 256;  // positions are stored and read as bytes

// These are macros rather than functions so that __LINE__ expands to the place of use.
#define BRISK_ENTER(name) ALGO_LOG_V("-> %s [%d]: enter.", name, __LINE__)
#define BRISK_EXIT(name) ALGO_LOG_V("<- %s [%d]: exit.", name, __LINE__)
// Serves rejected arguments as well as failed allocations, so only the text in what tells them
// apart.
#define BRISK_FAIL(what) \
    ALGO_LOG_AT_(ALGO_LOG_ERROR, "-E-: ", kBriskSource, __LINE__, "memory alloc fail [%s]!!", what)

// Detection images of both profiles: 128 x 80 at scale 1, 80 x 64 at scale 2.
static_assert(128 * 1 <= kMaxDetectionSide && 80 * 1 <= kMaxDetectionSide, "128 x 80 profile");
static_assert(80 * 2 <= kMaxDetectionSide && 64 * 2 <= kMaxDetectionSide, "80 x 64 profile");

inline uint32_t record_size() { return algo_param.feat_record_size; }

// Descriptor words in effect: desc_words, at most what the record holds.
inline uint32_t desc_words() {
    uint32_t words = algo_param.desc_words;
    if (words > BRISK_DESC_WORDS_MAX) words = BRISK_DESC_WORDS_MAX;
    // The size is tested first because the subtraction is unsigned: a record shorter than the
    // header would wrap to a huge room. The division drops a partial word, so 10 bytes after the
    // header hold 2 words.
    const uint32_t room = record_size() > BRISK_FEAT_HEADER ? (record_size() - BRISK_FEAT_HEADER) / 4 : 0;
    return words < room ? words : room;
}

// Truncation toward zero of a value that is known to be finite and small;
// anything else (NaN from an undefined orientation) gives 0.
inline int32_t cut_small(float v) { return (v > -32768.0f && v < 32768.0f) ? static_cast<int32_t>(v) : 0; }

// Stable cocktail-shaker sort of keypoint numbers by their bit counts.
void sort_numbers(uint8_t* numbers, int32_t count, const uint8_t* bit_counts) {
    // With a count of 0 or 1 right is not above left, so nothing moves.
    int32_t left = 0, right = count - 1;
    while (left < right) {
        // The backward pass carries the smallest remaining count to left, the forward pass the
        // largest to right, so the open range shrinks by one at each end per round. The strict
        // comparison keeps equal counts in their order: counts 5, 3, 3 for numbers 0, 1, 2 become
        // 1, 0, 2 and then 1, 2, 0.
        for (int32_t j = right - 1; j >= left; --j)
            if (bit_counts[numbers[j]] > bit_counts[numbers[j + 1]]) std::swap(numbers[j], numbers[j + 1]);
        ++left;
        for (int32_t j = left; j < right; ++j)
            if (bit_counts[numbers[j]] > bit_counts[numbers[j + 1]]) std::swap(numbers[j], numbers[j + 1]);
        --right;
    }
}

}  // namespace

// Samples the pattern, turned by the keypoint's orientation, from the detection image and writes
// one record per merged keypoint. It also fills array_cnt for sort_feats_by_cnt: bit counts in the
// first feat_max_num bytes, record numbers in the second. Invalid arguments or a count of 0 leave
// both outputs untouched.
void calc_brisk_desc(const brisk_point_t* merged, uint8_t* out, const tensor_t* image, const void*,
                     const void*, int32_t count, uint8_t* array_cnt) {
    if (merged == nullptr || out == nullptr || image == nullptr || image->data == nullptr ||
        array_cnt == nullptr || count <= 0)
        return;
    const uint32_t n = algo_param.feat_max_num;
    // Both halves of array_cnt have feat_max_num entries, so a larger count would run over them.
    if (static_cast<uint32_t>(count) > n) count = static_cast<int32_t>(n);
    const int32_t cols = static_cast<int32_t>(image->shape[0]), rows = static_cast<int32_t>(image->shape[1]);
    const float fcols = static_cast<float>(cols), frows = static_cast<float>(rows);
    const uint16_t* data = static_cast<const uint16_t*>(image->data);
    const uint32_t words = desc_words();
    const uint8_t* pairs = algo_param.desc_pair_table;
    // Keypoints are in detection image coordinates, while the records hold source image
    // coordinates; inv converts back. At scale 2, x = 101 gives 50.5 and is stored as 50.
    const float inv = algo_param.feat_scale > 1.0f ? 1.0f / algo_param.feat_scale : 1.0f;
    for (int32_t i = 0; i < count; ++i) {
        const brisk_point_t& p = merged[i];
        uint32_t desc[BRISK_DESC_WORDS_MAX] = {0, 0, 0, 0};
        const float o = std::isfinite(p.orientation) ? p.orientation : 0.0f;
        const float c = static_cast<float>(std::cos(static_cast<double>(o)));
        // The sine comes from the cosine, which loses the sign. Since orientations lie in -pi ..
        // pi, the sine has the sign of the angle, and the next line restores it: -pi/2 gives a
        // root of about 1 and s of about -1.
        float s = static_cast<float>(std::sqrt(static_cast<double>(1.0f - c * c)));
        if (o < 0.0f) s = -s;
        const float x = static_cast<float>(static_cast<uint8_t>(p.x));
        const float y = static_cast<float>(static_cast<uint8_t>(p.y));
        int32_t sample[BRISK_PATTERN_POINTS];
        for (int32_t j = 0; j < BRISK_PATTERN_POINTS; ++j) {
            const float a = brisk_pattern[j][0], b = brisk_pattern[j][1];
            // Rotation of the pattern point followed by the shift to the keypoint. At pi/2 the
            // point (4, 0) lands at about (x, y - 4).
            const float fx = (s * b + a * c) + x;
            const float fy = (b * c - a * s) + y;
            // Cut toward zero: anything above -1 and below the side lands inside.
            if (fx > -1.0f && fx < fcols && fy > -1.0f && fy < frows) {
                const int32_t X = static_cast<int32_t>(fx), Y = static_cast<int32_t>(fy);
                const float v = static_cast<float>(data[static_cast<size_t>(Y) * cols + X]);
                // Scales 16 bits to 0 .. 255 and cuts, so 32768 becomes 127. Comparisons therefore
                // ignore small differences: 1000 and 900 both become 3 and set no bit in either
                // direction.
                sample[j] = static_cast<int32_t>(v * 1.5259022e-05f * 255.0f);
            } else {
                // Real samples are never negative, so -1 marks a point outside the image, and the
                // comparisons below skip any pair that contains it.
                sample[j] = -1;
            }
        }
        uint32_t bits = 0;
        // Without a pair table the descriptor and its bit count stay 0, but the record is still
        // written.
        if (pairs != nullptr) {
            for (uint32_t b = 0; b < 32 * words; ++b) {
                // Each pair takes two consecutive table bytes, used as indices without a check, so
                // they must be below BRISK_PATTERN_POINTS.
                const int32_t s1 = sample[pairs[2 * b]], s2 = sample[pairs[2 * b + 1]];
                if (s1 >= 0 && s2 >= 0 && s1 > s2) {
                    // Comparison 37 goes to word 1, bit 5.
                    desc[b >> 5] |= 1u << (b & 31);
                    ++bits;
                }
            }
        }
        uint8_t* rec = out + static_cast<size_t>(i) * record_size();
        rec[0] = static_cast<uint8_t>(cut_small(static_cast<float>(p.x) * inv));
        rec[1] = static_cast<uint8_t>(cut_small(static_cast<float>(p.y) * inv));
        // Maps a full turn to 255 steps in a signed byte, cut toward zero: pi gives 127, and -pi/2
        // gives -63, stored as 193.
        rec[2] = static_cast<uint8_t>(static_cast<int8_t>(cut_small(o * 255.0f * 0.15915494f)));
        rec[3] = static_cast<uint8_t>(bits);
        // Writing by shifts puts the lowest byte first whatever the byte order of the machine.
        for (uint32_t w = 0; w < words; ++w)
            for (uint32_t k = 0; k < 4; ++k)
                rec[BRISK_FEAT_HEADER + 4 * w + k] = static_cast<uint8_t>(desc[w] >> (8 * k));
        array_cnt[i] = static_cast<uint8_t>(bits);
        // The number is the record's position in out, which sorting later permutes in place of the
        // record itself.
        array_cnt[n + i] = static_cast<uint8_t>(i);
    }
}

// Orders the records by ascending bit count within the maxima and within the minima. It relies on
// array_cnt as calc_brisk_desc left it, and feats must have room for feat_max_num records, since
// the whole area is rewritten.
void sort_feats_by_cnt(uint8_t* feats, int32_t max_count, int32_t min_count, uint8_t* array_cnt) {
    if (feats == nullptr || array_cnt == nullptr) return;
    const uint32_t n = algo_param.feat_max_num;
    // The product is formed in 64 bits so that a size beyond the allocator's 32-bit argument is
    // refused instead of wrapping.
    const uint64_t bytes = uint64_t{n} * record_size();
    uint8_t* dst =
        bytes <= UINT32_MAX ? static_cast<uint8_t*>(algo_malloc(static_cast<uint32_t>(bytes))) : nullptr;
    // On this path the records keep the order in which they were written, maxima before minima.
    if (dst == nullptr) {
        ALGO_LOG_AT_(ALGO_LOG_ERROR, "-E-: ", kBriskSource, __LINE__, "dst_feats Allocate Error");
        return;
    }
    // Slots after the last keypoint stay zero in dst, so the copy back also clears stale records
    // in feats.
    std::memset(dst, 0, static_cast<size_t>(bytes));
    // Counts index the area and the number list: keep them within feat_max_num.
    int64_t maxes = max_count < 0 ? 0 : max_count;
    if (maxes > n) maxes = n;
    int64_t mins = min_count < 0 ? 0 : min_count;
    // Maxima have priority: with feat_max_num 100, counts of 70 and 50 become 70 and 30.
    if (maxes + mins > n) mins = n - maxes;
    uint8_t* numbers = array_cnt + n;
    // Two separate sorts keep the maxima in front. Numbers stay absolute record positions, so both
    // use array_cnt from its start: with 2 maxima, 2 minima and counts 40, 30, 60, 20 the list
    // becomes 1, 0, 3, 2.
    sort_numbers(numbers, static_cast<int32_t>(maxes), array_cnt);
    sort_numbers(numbers + maxes, static_cast<int32_t>(mins), array_cnt);
    for (int64_t k = 0; k < maxes + mins; ++k)
        std::memcpy(dst + k * record_size(), feats + size_t{numbers[k]} * record_size(), record_size());
    std::memcpy(feats, dst, static_cast<size_t>(bytes));
    algo_free(dst);
}

int32_t calc_brisk_feat(const tensor_t* p_src, uint8_t* p_feats_result, const void*, int32_t* max_count,
                        int32_t* min_count) {
    BRISK_ENTER("calc_brisk_feat");
    int32_t result = 0;
    const uint32_t n = algo_param.feat_max_num;
    // All start as null because the cleanup at the end passes every one of them on, however early
    // the block was left.
    brisk_point_t* feat_buf = nullptr;
    brisk_point_t* feat_aux = nullptr;
    brisk_point_t* feat_merge = nullptr;
    uint8_t* array_cnt = nullptr;
    tensor_t* img_x2 = nullptr;
    do {
        if (p_src == nullptr) {
            BRISK_FAIL("p_src == NULL");
            result = -1;
            break;
        }
        if (p_feats_result == nullptr) {
            BRISK_FAIL("p_feats_result == NULL");
            result = -1;
            break;
        }
        if (max_count == nullptr || min_count == nullptr) {
            BRISK_FAIL(max_count == nullptr ? "p_max_num == NULL" : "p_min_num == NULL");
            result = -1;
            break;
        }
        if (p_src->data == nullptr || p_src->dims < 2 || p_src->type != ELEM_USHORT) {
            BRISK_FAIL("p_src->data == NULL");
            result = -1;
            break;
        }
        const bool enlarge = algo_param.feat_scale > 1.0f;
        const uint32_t cols = p_src->shape[0], rows = p_src->shape[1];
        const float scale = enlarge ? algo_param.feat_scale : 1.0f;
        const float dcols = static_cast<float>(cols) * scale, drows = static_cast<float>(rows) * scale;
        // Compared as floats before any conversion to integers, and negated so that NaN is refused
        // too. An 80 x 64 image at scale 2 gives 160 x 128 and passes; a side of 200 at scale 2
        // gives 400 and fails.
        if (!(dcols <= kMaxDetectionSide && drows <= kMaxDetectionSide)) {
            ALGO_LOG_AT_(ALGO_LOG_ERROR, "-E-: ", kBriskSource, __LINE__,
                         "detection image %u x %u above %u x %u", rows, cols, kMaxDetectionSide,
                         kMaxDetectionSide);
            result = -1;
            break;
        }
        const uint32_t points = n * static_cast<uint32_t>(sizeof(brisk_point_t));
        feat_buf = static_cast<brisk_point_t*>(algo_malloc(points));
        if (feat_buf == nullptr) {
            BRISK_FAIL("p_feat_buf == NULL");
            result = -1;
            break;
        }
        feat_aux = static_cast<brisk_point_t*>(algo_malloc(points));
        if (feat_aux == nullptr) {
            BRISK_FAIL("p_feat_buf_aux == NULL");
            result = -1;
            break;
        }
        feat_merge = static_cast<brisk_point_t*>(algo_malloc(points));
        if (feat_merge == nullptr) {
            BRISK_FAIL("p_feat_buf_merge == NULL");
            result = -1;
            break;
        }
        // Two bytes per keypoint: the bit counts, then the record numbers.
        array_cnt = static_cast<uint8_t*>(algo_malloc(n * 2));
        if (array_cnt == nullptr) {
            BRISK_FAIL("array_cnt == NULL");
            result = -1;
            break;
        }
        // The arena hands out old bytes: clear the points (orientation 0).
        std::memset(feat_buf, 0, points);
        std::memset(feat_aux, 0, points);
        std::memset(feat_merge, 0, points);
        std::memset(array_cnt, 0, n * 2);
        const tensor_t* detect = p_src;
        if (enlarge) {
            const uint32_t xc = static_cast<uint32_t>(dcols), xr = static_cast<uint32_t>(drows);
            // The tensor takes columns before rows, whereas the resize and filter calls below are
            // given rows first.
            img_x2 = tensor_create(ELEM_USHORT, 2, xc, xr);
            if (img_x2 == nullptr) {
                BRISK_FAIL("p_img_x2 == NULL");
                result = -1;
                break;
            }
            uint16_t* x2 = static_cast<uint16_t*>(img_x2->data);
            resize_bilinear_u16(x2, static_cast<const uint16_t*>(p_src->data), static_cast<int32_t>(rows),
                                static_cast<int32_t>(cols), static_cast<int32_t>(xr),
                                static_cast<int32_t>(xc));
            // Smooths the enlarged image in place three times; extrema and descriptor samples are
            // both taken from the result.
            for (int k = 0; k < 3; ++k) mean_filter_u16(x2, xr, xc, 1);
            detect = img_x2;
        }
        int32_t main_count = 0, aux_count = 0;
        calc_extrema_feat(detect, feat_buf, nullptr, &main_count);
        cock_tail_sort(feat_buf, main_count);
        // Orientation reads the source image, although the keypoints were found in detect. The
        // descriptor step goes back to detect, whose coordinates the keypoints use.
        calc_feat_ori(feat_buf, feat_aux, p_src, &main_count, &aux_count);
        classify_feat(feat_buf, feat_aux, feat_merge, main_count, aux_count, max_count, min_count);
        calc_brisk_desc(feat_merge, p_feats_result, detect, nullptr, nullptr, *max_count + *min_count,
                        array_cnt);
        // Must follow calc_brisk_desc, which supplies both the records and the counts to sort by.
        sort_feats_by_cnt(p_feats_result, *max_count, *min_count, array_cnt);
    } while (false);
    // Reached by success and failure alike; releases in the reverse order of allocation.
    tensor_free(img_x2);
    algo_free(array_cnt);
    algo_free(feat_merge);
    algo_free(feat_aux);
    algo_free(feat_buf);
    BRISK_EXIT("calc_brisk_feat");
    return result;
}
