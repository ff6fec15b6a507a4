// Image similarity score of two bit images (see binary_ssim.h).
//
// Pass one finds the pairs: per row, the transform and the pair test run over
// a block of columns as plain selects (vectorised), then the 2-bit codes of
// the pairs (first << 1 | second) are stored, in row order, over the first
// unpacked image, which pass one has finished reading at every place it
// writes (the AVX2 pass reads the packed first image instead and leaves the
// buffer to the codes), and counted with the set pixels of each image. Pass two adds, pair by pair in that same order, the
// squared and crossed deviations, which take one of four values per code: the
// same float additions in the same order as evaluating each pair anew
// (ordered_code_sums takes stretches of them at once only where that gives
// the same bits).
#include "algorithm/image/binary_ssim.h"

#include <bit>
#include <cmath>
#include <cstddef>

#include "algorithm/core/memory.h"
#include "algorithm/core/simd.h"
#include "algorithm/image/binary_image.h"
#include "algorithm/image/code_sums.h"

namespace {

constexpr uint32_t kBlock = 256;  // columns per block of pass one
constexpr float kStability = 0.0001f;

// Pairs of one block of columns x0 .. x0 + count - 1 of row y: index[i] is the
// position v x cols + u in the second image, or -1 when there is no pair.
void pair_block(const float* H, float yf, int32_t x0, uint32_t count, int32_t rows, int32_t cols,
                int32_t* __restrict index) {
    const float h0 = H[0], h2 = H[2], h3 = H[3], h5 = H[5];
    const float hu = H[1] * yf, hv = H[4] * yf;
    const float colsf = static_cast<float>(cols), rowsf = static_cast<float>(rows);
    for (uint32_t i = 0; i < count; ++i) {
        const float xf = static_cast<float>(x0 + static_cast<int32_t>(i));
        const float u = h0 * xf + hu + h2;
        const float v = h3 * xf + hv + h5;
        // trunc(u) lies in 0 .. cols - 1 exactly when -1 < u < cols; NaN fails
        // the test. Only tested values are converted, so every conversion is of a
        // value inside the image. (Bitwise ands keep the loop free of branches.)
        const bool inside = (u > -1.0f) & (u < colsf) & (v > -1.0f) & (v < rowsf);
        const int32_t ui = static_cast<int32_t>(inside ? u : 0.0f);
        const int32_t vi = static_cast<int32_t>(inside ? v : 0.0f);
        const int32_t k = vi * cols + ui;
        index[i] = (inside & (k != 0)) ? k : -1;
    }
}

#if ALGO_SIMD_AVX2
// Lane numbers of the set bits of an 8-bit mask, in order (a left-pack).
struct pack_table_t {
    uint64_t lanes[256];
    constexpr pack_table_t() : lanes() {
        for (uint32_t m = 0; m < 256; ++m) {
            uint64_t v = 0;
            uint32_t k = 0;
            for (uint32_t i = 0; i < 8; ++i)
                if (m & (1u << i)) v |= uint64_t{i} << (8 * k++);
            lanes[m] = v;
        }
    }
};
constexpr pack_table_t kPack;

// Pass one over the columns 0 .. 8j - 1 of row y, 8 columns per step, in
// blocks of kBlock columns taken in two loops (each step's chain of float,
// conversion and load latencies is long; apart, many more steps overlap):
// first each lane computes u and v, the test and the position as pair_block
// does; then the second image's byte is loaded at that position (inside the
// image), and the codes of the pairs are packed to the front, in column order,
// and stored at a + pairs (a holds only codes here). The row's last step
// takes its remaining columns with the lanes beyond masked out. Returns the
// first column left to the plain form (cols).
ALGO_TARGET_AVX2 int32_t pair_row_avx2(const float* H, float yf, int32_t rows, int32_t cols,
                                       const uint8_t* first, uint32_t row_start, const uint8_t* b, uint8_t* a,
                                       uint32_t* pairs, uint32_t* first_set, uint32_t* second_set) {
    const __m256 h0 = _mm256_set1_ps(H[0]), h2 = _mm256_set1_ps(H[2]);
    const __m256 h3 = _mm256_set1_ps(H[3]), h5 = _mm256_set1_ps(H[5]);
    const __m256 hu = _mm256_set1_ps(H[1] * yf), hv = _mm256_set1_ps(H[4] * yf);
    const __m256 colsf = _mm256_set1_ps(static_cast<float>(cols)),
                 rowsf = _mm256_set1_ps(static_cast<float>(rows));
    const __m256 minus_one = _mm256_set1_ps(-1.0f), eight = _mm256_set1_ps(8.0f);
    const __m256i width = _mm256_set1_epi32(cols);
    const __m256i step = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i bit_of = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    alignas(32) int32_t at[kBlock];
    uint8_t masks[kBlock / 8];
    uint32_t count = *pairs, set_a = 0, set_b = 0;
    for (int32_t x0 = 0; x0 < cols; x0 += static_cast<int32_t>(kBlock)) {
        const uint32_t left = static_cast<uint32_t>(cols - x0);
        const uint32_t steps = ((left < kBlock ? left : kBlock) + 7u) / 8u;
        // The columns as floats, 8.0 more each step (exact: below 2^24).
        __m256 xf = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x0), step));
        for (uint32_t j = 0; j < steps; ++j, xf = _mm256_add_ps(xf, eight)) {
            const __m256 u = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(h0, xf), hu), h2);
            const __m256 v = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(h3, xf), hv), h5);
            const __m256 inside = _mm256_and_ps(
                _mm256_and_ps(_mm256_cmp_ps(u, minus_one, _CMP_GT_OQ), _mm256_cmp_ps(u, colsf, _CMP_LT_OQ)),
                _mm256_and_ps(_mm256_cmp_ps(v, minus_one, _CMP_GT_OQ), _mm256_cmp_ps(v, rowsf, _CMP_LT_OQ)));
            const __m256i ui = _mm256_cvttps_epi32(_mm256_and_ps(inside, u));
            const __m256i vi = _mm256_cvttps_epi32(_mm256_and_ps(inside, v));
            const __m256i k = _mm256_add_epi32(_mm256_mullo_epi32(vi, width), ui);
            const __m256i pair = _mm256_andnot_si256(_mm256_cmpeq_epi32(k, _mm256_setzero_si256()),
                                                     _mm256_castps_si256(inside));
            _mm256_store_si256(reinterpret_cast<__m256i*>(at + 8 * j), k);
            // Lanes past the row's end (in its last step) have no pair.
            const uint32_t lanes = left - 8u * j < 8u ? left - 8u * j : 8u;
            masks[j] = static_cast<uint8_t>(
                static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(pair))) & ((1u << lanes) - 1u));
        }
        for (uint32_t j = 0; j < steps; ++j) {
            const uint32_t mask = masks[j];
            // Lanes without a pair read b[0] (k = 0), the others b[k]: eight byte
            // loads straight into the vector cost less than a gather of the words
            // around them.
            const int32_t* k = at + 8 * j;
            __m128i got = _mm_cvtsi32_si128(b[k[0]]);
            got = _mm_insert_epi8(got, b[k[1]], 1);
            got = _mm_insert_epi8(got, b[k[2]], 2);
            got = _mm_insert_epi8(got, b[k[3]], 3);
            got = _mm_insert_epi8(got, b[k[4]], 4);
            got = _mm_insert_epi8(got, b[k[5]], 5);
            got = _mm_insert_epi8(got, b[k[6]], 6);
            got = _mm_insert_epi8(got, b[k[7]], 7);
            const __m256i second = _mm256_cvtepu8_epi32(got);
            // The first image's bits of the step's pixels p .. p + lanes - 1 (in the
            // image) from its packed bytes; the bits of lanes past the row's end
            // are masked out.
            const uint32_t lanes = left - 8u * j < 8u ? left - 8u * j : 8u;
            const uint32_t p = row_start + static_cast<uint32_t>(x0) + 8u * j;
            uint32_t bits = first[p >> 3];
            if ((p & 7u) + lanes > 8u) bits |= static_cast<uint32_t>(first[(p >> 3) + 1]) << 8;
            bits = (bits >> (p & 7u)) & 0xFFu;
            const __m256i set = _mm256_cmpeq_epi32(
                _mm256_and_si256(_mm256_set1_epi32(static_cast<int32_t>(bits)), bit_of), bit_of);
            const __m256i code = _mm256_or_si256(_mm256_and_si256(set, _mm256_set1_epi32(2)),
                                                 _mm256_and_si256(second, _mm256_set1_epi32(1)));
            const uint32_t second_bits =
                static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(got, 7))) & 0xFFu;
            set_a += static_cast<uint32_t>(std::popcount(mask & bits));
            set_b += static_cast<uint32_t>(std::popcount(mask & second_bits));
            const __m256i order =
                _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(kPack.lanes[mask])));
            const __m256i packed = _mm256_permutevar8x32_epi32(code, order);
            const __m128i w16 =
                _mm_packus_epi32(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(a + count), _mm_packus_epi16(w16, w16));
            count += static_cast<uint32_t>(std::popcount(mask));
        }
    }
    *pairs = count;
    *first_set += set_a;
    *second_set += set_b;
    return cols;
}
#endif

}  // namespace

float calc_binary_ssim(const uint8_t* first, const uint8_t* second, const float* H, int32_t rows,
                       int32_t cols) {
    if (first == nullptr || second == nullptr || H == nullptr || rows <= 0 || cols <= 0) return 0.0f;
    const uint64_t n64 = uint64_t(rows) * uint64_t(cols);
    // Positions are held in 32-bit signed integers.
    if (n64 > 0x7FFFFFF0u) return 0.0f;
    const uint32_t n = static_cast<uint32_t>(n64);
    const uint32_t bytes = (n + 7u) & ~7u;
    // 8 bytes more for the codes: the wide pass stores 8 at a time, the last
    // step of the image (up to 7 columns) at most 7 bytes past its pixels.
    uint8_t* a = static_cast<uint8_t*>(algo_malloc(bytes + 8u));
    uint8_t* b = static_cast<uint8_t*>(algo_malloc(bytes));
    float score = 0.0f;
    do {
        if (a == nullptr || b == nullptr) break;
        bool wide = false;
#if ALGO_SIMD_AVX2
        wide = algo_use_avx2();
#endif
        // The wide pass reads the first image's packed bits; a holds only codes then.
        if (!wide) unpack_binary_image(first, a, n);
        unpack_binary_image(second, b, n);

        // count10 + count11 = pairs with the first pixel set, count01 + count11 =
        // pairs with the second set (counted as the pairs are found).
        uint32_t pairs = 0, first_set = 0, second_set = 0;
        int32_t index[kBlock];
        for (int32_t y = 0; y < rows; ++y) {
            const float yf = static_cast<float>(y);
            const uint32_t row_start = uint32_t(y) * uint32_t(cols);
            const uint8_t* row = a + size_t{row_start};
            int32_t start = 0;
#if ALGO_SIMD_AVX2
            if (wide)
                start =
                    pair_row_avx2(H, yf, rows, cols, first, row_start, b, a, &pairs, &first_set, &second_set);
#endif
            for (int32_t x0 = start; x0 < cols; x0 += static_cast<int32_t>(kBlock)) {
                const uint32_t block = uint32_t(cols - x0) < kBlock ? uint32_t(cols - x0) : kBlock;
                pair_block(H, yf, x0, block, rows, cols, index);
                // Compaction without branches: a code is always written at the next
                // place and kept only for a pair (a place at or before the pixel).
                for (uint32_t i = 0; i < block; ++i) {
                    const int32_t k = index[i];
                    if (k < 0) continue;
                    const uint32_t px = row_start + uint32_t(x0) + i;
                    const uint32_t fa = wide ? ((first[px >> 3] >> (px & 7u)) & 1u) << 1 : row[x0 + i] & 2u;
                    const uint32_t fb = b[k] & 1u;
                    first_set += fa >> 1;
                    second_set += fb;
                    a[pairs++] = static_cast<uint8_t>(fa | fb);
                }
            }
        }
        if (pairs == 0) break;

        const float nf = static_cast<float>(pairs);
        const float ma = static_cast<float>(first_set) / nf;
        const float mb = static_cast<float>(second_set) / nf;
        float terms[3][4];  // saa, sbb, sab
        for (uint32_t code = 0; code < 4; ++code) {
            const float da = ((code & 2u) ? 255.0f : 0.0f) - ma;
            const float db = ((code & 1u) ? 255.0f : 0.0f) - mb;
            terms[0][code] = da * da;
            terms[1][code] = db * db;
            terms[2][code] = da * db;
        }
        float sums[3] = {0.0f, 0.0f, 0.0f};
        ordered_code_sums(a, pairs, terms, sums);
        const float saa = sums[0], sbb = sums[1], sab = sums[2];
        const float sa = static_cast<float>(std::sqrt(static_cast<double>(saa / nf)));
        const float sb = static_cast<float>(std::sqrt(static_cast<double>(sbb / nf)));
        score = (sab / nf + kStability) / (sa * sb + kStability);
    } while (false);
    algo_free(b);
    algo_free(a);
    return score;
}
