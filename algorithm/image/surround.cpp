// Surround subtraction and local contrast (see surround.h).
//
// Working data: the padded image, one row of column sums over the padded
// width, one row of tent sums, and the float results of the whole image (the
// shift needs the minimum of all of them before any pixel is written).
#include "algorithm/image/surround.h"

#include <bit>
#include <cstddef>

#include "algorithm/core/memory.h"
#include "algorithm/core/region2d.h"
#include "algorithm/core/simd.h"
#include "algorithm/image/histogram_cuts.h"
#include "algorithm/image/image_plane.h"
#include "algorithm/image/pixel_arith.h"

namespace {

#if ALGO_SIMD_AVX2
// The 8-bit image with 16-bit sums (r <= 3) in AVX2, sixteen pixels a step.
// The sums are integers that cannot pass 16 bits ((r + 1)^4 x 255 <= 65535),
// so adding them in lanes (modulo 2^16, like the plain loop) gives exactly
// the plain loop's values; each float v = p - s x k is the same two
// operations on one pixel (no fused multiply-add); and the minimum is the
// same value in any order: a NaN v never replaces the running minimum
// (min_ps(v, m) keeps m, as "v < m" does) and no v is -0.0 (p - x with
// p >= +0 is never -0), so no tie between zeros depends on the order.
// Returns the minimum of the row and `minimum`.
// The radius is a constant of each instance, so the loops over the window
// unroll with their weights.
template <uint32_t r>
ALGO_TARGET_AVX2 float surround_row_u8_avx2(const uint8_t* pad, uint32_t y, uint32_t width, const uint8_t* in,
                                            float k, uint16_t* column, float* out, float minimum) {
    constexpr uint32_t side = 2u * r + 1u;
    const uint32_t pw = width + 2u * r;
    const auto weight = [](uint32_t d) -> uint16_t {
        return static_cast<uint16_t>(d + 1 < side - d ? d + 1 : side - d);
    };
    // Vertical pass over the padded width.
    uint32_t j = 0;
    for (; j + 16 <= pw; j += 16) {
        __m256i sum = _mm256_setzero_si256();
        for (uint32_t d = 0; d < side; ++d) {
            const uint8_t* row = pad + uint64_t{y + d} * pw + j;
            const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
            sum = _mm256_add_epi16(sum,
                                   _mm256_mullo_epi16(v, _mm256_set1_epi16(static_cast<short>(weight(d)))));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(column + j), sum);
    }
    for (; j < pw; ++j) {
        uint16_t sum = 0;
        for (uint32_t d = 0; d < side; ++d)
            sum = static_cast<uint16_t>(sum + weight(d) * pad[uint64_t{y + d} * pw + j]);
        column[j] = sum;
    }
    // Horizontal pass, subtraction and the running minimum.
    constexpr uint16_t centre = static_cast<uint16_t>((r + 1) * (r + 1));
    const __m256 kv = _mm256_set1_ps(k);
    __m256 low = _mm256_set1_ps(minimum);
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i p8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
        __m256i tent =
            _mm256_mullo_epi16(_mm256_cvtepu8_epi16(p8), _mm256_set1_epi16(-static_cast<short>(centre)));
        for (uint32_t d = 0; d < side; ++d) {
            const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(column + x + d));
            tent = _mm256_add_epi16(tent,
                                    _mm256_mullo_epi16(c, _mm256_set1_epi16(static_cast<short>(weight(d)))));
        }
        const __m256 s0 = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(tent)));
        const __m256 s1 = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(tent, 1)));
        const __m256 p0 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(p8));
        const __m256 p1 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(p8, 8)));
        const __m256 v0 = _mm256_sub_ps(p0, _mm256_mul_ps(s0, kv));
        const __m256 v1 = _mm256_sub_ps(p1, _mm256_mul_ps(s1, kv));
        _mm256_storeu_ps(out + x, v0);
        _mm256_storeu_ps(out + x + 8, v1);
        low = _mm256_min_ps(v0, low);
        low = _mm256_min_ps(v1, low);
    }
    for (; x < width; ++x) {
        uint16_t tent = 0;
        for (uint32_t d = 0; d < side; ++d) tent = static_cast<uint16_t>(tent + weight(d) * column[x + d]);
        const uint16_t s = static_cast<uint16_t>(tent - centre * in[x]);
        out[x] = static_cast<float>(in[x]) - static_cast<float>(s) * k;
        minimum = out[x] < minimum ? out[x] : minimum;
    }
    alignas(32) float lane[8];
    _mm256_store_ps(lane, low);
    for (float m : lane) minimum = m < minimum ? m : minimum;
    return minimum;
}

// The write-back of the plain loop below on sixteen pixels a step: the same
// subtraction, bit test (as unsigned: min(bits, 255.0's bits) == bits),
// rounding and choice per pixel. Returns how many pixels it wrote.
ALGO_TARGET_AVX2 inline __m256i write_back_eight(const float* v, const uint8_t* old, __m256 low) {
    const __m256 d = _mm256_add_ps(_mm256_sub_ps(_mm256_loadu_ps(v), low), _mm256_setzero_ps());
    const __m256i bits = _mm256_castps_si256(d);
    const __m256i keep = _mm256_cmpeq_epi32(_mm256_min_epu32(bits, _mm256_set1_epi32(0x437F0000)), bits);
    const __m256 safe = _mm256_castsi256_ps(_mm256_and_si256(bits, keep));
    const __m256i rounded = _mm256_cvttps_epi32(_mm256_add_ps(safe, _mm256_set1_ps(0.5f)));
    const __m256i was = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(old)));
    return _mm256_blendv_epi8(was, rounded, keep);
}

ALGO_TARGET_AVX2 uint32_t write_back_u8_avx2(uint8_t* dst, const float* values, uint32_t n, float minimum) {
    const __m256 low = _mm256_set1_ps(minimum);
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i lo = write_back_eight(values + i, dst + i, low);
        const __m256i hi = write_back_eight(values + i + 8, dst + i + 8, low);
        // Lanes of the pack: lo 0-3, hi 0-3, lo 4-7, hi 4-7; put back in order.
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xD8);
        const __m128i bytes =
            _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), bytes);
    }
    return i;
}
#endif

// T the pixel type, A the accumulator: the narrowest of 16, 32 and 64 bits
// that holds the whole tent of the largest pixel ((r + 1)^4 x max), so that
// no sum wraps and the narrow ones vectorise (16 bits: 8-bit images up to
// r = 3).
template <typename T, typename A>
int32_t subtract_surround(tensor_t* image, const image_plane_t& plane, float k, uint32_t r) {
    const uint32_t side = 2u * r + 1u;
    const uint32_t pw = plane.width + 2u * r;
    tensor_t* padded = tensor_pad_border(image, r, r, r, r);
    A* column = static_cast<A*>(algo_malloc(pw * uint32_t{sizeof(A)}));
    A* tent = static_cast<A*>(algo_malloc(plane.width * uint32_t{sizeof(A)}));
    float* result = static_cast<float*>(algo_malloc(plane.pixels * 4u));
    int32_t status = -1;
    do {
        if (padded == nullptr || column == nullptr || tent == nullptr || result == nullptr) break;
        const auto weight = [side](uint32_t d) -> A {
            return static_cast<A>(d + 1 < side - d ? d + 1 : side - d);
        };
        const A centre = static_cast<A>((r + 1) * (r + 1));
        const T* pad = static_cast<const T*>(padded->data);
        const T* px = static_cast<const T*>(image->data);
        float minimum = 102400.0f;
        uint32_t done = 0;
#if ALGO_SIMD_AVX2
        if constexpr (sizeof(T) == 1 && sizeof(A) == 2) {
            if (algo_use_avx2()) {
                // (r + 1)^4 x 255 within 16 bits: r is 1, 2 or 3.
                auto row = r == 1   ? surround_row_u8_avx2<1>
                           : r == 2 ? surround_row_u8_avx2<2>
                                    : surround_row_u8_avx2<3>;
                for (uint32_t y = 0; y < plane.height; ++y)
                    minimum = row(pad, y, plane.width, px + uint64_t{y} * plane.width, k, column,
                                  result + uint64_t{y} * plane.width, minimum);
                done = plane.height;
            }
        }
#endif
        for (uint32_t y = done; y < plane.height; ++y) {
            // Vertical pass: V(y, j) over rows y .. y + 2r of the padded image.
            for (uint32_t j = 0; j < pw; ++j) column[j] = 0;
            for (uint32_t d = 0; d < side; ++d) {
                const T* row = pad + uint64_t{y + d} * pw;
                const A wd = weight(d);
                for (uint32_t j = 0; j < pw; ++j) column[j] = static_cast<A>(column[j] + wd * row[j]);
            }
            // Horizontal pass: T(x) over columns x .. x + 2r of V.
            for (uint32_t x = 0; x < plane.width; ++x) tent[x] = 0;
            for (uint32_t d = 0; d < side; ++d) {
                const A wd = weight(d);
                const A* c = column + d;
                for (uint32_t x = 0; x < plane.width; ++x) tent[x] = static_cast<A>(tent[x] + wd * c[x]);
            }
            const T* in = px + uint64_t{y} * plane.width;
            float* out = result + uint64_t{y} * plane.width;
            for (uint32_t x = 0; x < plane.width; ++x) {
                // The centre's own share is part of the tent, so s never wraps.
                const A s = static_cast<A>(tent[x] - centre * in[x]);
                out[x] = static_cast<float>(in[x]) - static_cast<float>(s) * k;
            }
            // Four running minima break the chain of dependent compares; the
            // smallest of them is the same value in any order.
            float lane[4] = {minimum, minimum, minimum, minimum};
            uint32_t x = 0;
            for (; x + 4 <= plane.width; x += 4)
                for (uint32_t j = 0; j < 4; ++j) lane[j] = out[x + j] < lane[j] ? out[x + j] : lane[j];
            for (; x < plane.width; ++x) lane[0] = out[x] < lane[0] ? out[x] : lane[0];
            for (uint32_t j = 0; j < 4; ++j) minimum = lane[j] < minimum ? lane[j] : minimum;
        }
        // Write-back: d = v - minimum in 0 .. 255 becomes trunc(d + 0.5), any
        // other d (above 255, NaN) keeps the pixel. The test runs on the bit
        // pattern (+ 0.0 turns -0.0 into +0.0; non-negative floats order as their
        // bits, 255.0 is 0x437F0000, negatives and NaN lie above), so the loop
        // has no float compare and vectorises; only tested values are converted.
        T* __restrict dst = static_cast<T*>(image->data);
        const float* __restrict values = result;
        uint32_t first = 0;
#if ALGO_SIMD_AVX2
        if constexpr (sizeof(T) == 1)
            if (algo_use_avx2()) first = write_back_u8_avx2(dst, values, plane.pixels, minimum);
#endif
        for (uint32_t i = first; i < plane.pixels; ++i) {
            const float d = (values[i] - minimum) + 0.0f;
            const uint32_t bits = std::bit_cast<uint32_t>(d);
            const uint32_t keep = bits <= 0x437F0000u ? 0xFFFFFFFFu : 0u;
            const float safe = std::bit_cast<float>(bits & keep);
            const uint32_t rounded = static_cast<uint32_t>(pixel_arith::trunc_i32_bounded(safe + 0.5f));
            const uint32_t old = dst[i];
            dst[i] = static_cast<T>((rounded & keep) | (old & ~keep));
        }
        status = 0;
    } while (false);
    algo_free(result);
    algo_free(tent);
    algo_free(column);
    tensor_free(padded);
    return status;
}

template <typename T>
int32_t subtract_surround_any(tensor_t* image, float k, int32_t r) {
    image_plane_t plane;
    const bool typed = sizeof(T) == 1 ? image_plane_u8(image, &plane) : image_plane_u16(image, &plane);
    if (!typed || r < 1 || uint32_t(r) >= plane.width || uint32_t(r) >= plane.height) return -1;
    const uint64_t ru = uint32_t(r);
    const uint64_t pw = plane.width + 2u * ru;
    if (uint64_t{plane.pixels} * 8u > UINT32_MAX || pw * (plane.height + 2u * ru) * sizeof(T) > UINT32_MAX)
        return -1;
    const uint64_t tent = (ru + 1) * (ru + 1);
    const uint64_t largest = sizeof(T) == 1 ? 255u : 65535u;
    if (tent * tent * largest <= UINT16_MAX)
        return subtract_surround<T, uint16_t>(image, plane, k, uint32_t(r));
    if (tent * tent * largest <= UINT32_MAX)
        return subtract_surround<T, uint32_t>(image, plane, k, uint32_t(r));
    return subtract_surround<T, uint64_t>(image, plane, k, uint32_t(r));
}

}  // namespace

int32_t subtract_surround_u8(tensor_t* image, float k, int32_t r) {
    return subtract_surround_any<uint8_t>(image, k, r);
}

int32_t subtract_surround_u16(tensor_t* image, float k, int32_t r) {
    return subtract_surround_any<uint16_t>(image, k, r);
}

int32_t enhance_local_contrast(tensor_t* image, int32_t r, float ratio, uint32_t strength) {
    if (r < 1) return -1;
    // The denominator in unsigned 32-bit integers: 16 for r = 1, 96 for r = 2.
    const uint32_t side = 2u * uint32_t(r) + 1u;
    const uint32_t denominator = (side * side - 1u) * (2u * uint32_t(r));
    const float k = static_cast<float>(strength) * 0.04f / static_cast<float>(denominator);
    if (subtract_surround_u8(image, k, r) != 0) return -1;
    stretch_histogram_cuts(image, ratio);
    return -1;
}
