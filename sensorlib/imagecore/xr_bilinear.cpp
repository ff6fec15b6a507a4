// Fixed-point bilinear resize (see xr_bilinear.h).
//
// The column coordinates of a block of destination columns are computed once
// into fixed arrays and reused for every destination row. For sources of up
// to kBlock columns each destination row first blends its two source rows
// with the row weights (a loop the compiler vectorises) and then blends two
// entries of that row per pixel: the same products in the same grouping, so
// the same results. Wider sources blend pixel by pixel. The 8-bit variant
// sums in unsigned 32 bits (255 * 4096 * 4096 + 2^23 fits); the 16-bit
// variant in 64 bits. Coordinates are computed in 64 bits, so large sizes
// cannot overflow the Q12 numerator.
//
// Exact halving and doubling, the two uses of the library, have fixed weights
// that divide out of the Q24 sum, so they run as plain loops over whole rows
// with small integers (same results, checked against the general rule):
// - halving: every weight is 2048, the sum is 2^22 (a + b + c + d) + 2^23,
//   the result (a + b + c + d + 2) >> 2;
// - doubling: every weight is 1024 times 0, 1, 3 or 4, the sum is
//   2^20 T + 2^23 with T the blend in those small weights, the result
//   (T + 8) >> 4; along a row the outputs go 4:0, then 3:1 and 1:3 for each
//   pair of neighbours, then 0:4.
#include "sensorlib/imagecore/xr_bilinear.h"

#include <type_traits>

#include "sensorlib/imagecore/xr_simd.h"

namespace {

constexpr int32_t kOne = 4096;    // Q12
constexpr int32_t kBlock = 1024;  // destination columns per coordinate block; widest row-blended source

// Source index and Q12 weight of the second neighbour for destination index i.
// first: the first neighbour; second: the other one (equal when src is 1 long).
void Coord(int32_t i, int32_t srcLen, int32_t dstLen, int32_t* first, int32_t* second, int32_t* weight) {
    const int64_t f = static_cast<int64_t>(srcLen) * 2048 * (2 * static_cast<int64_t>(i) + 1) / dstLen - 2048;
    int64_t i0 = f >> 12;  // floor
    int64_t w = f - i0 * kOne;
    const int64_t last = srcLen >= 2 ? srcLen - 2 : 0;
    if (i0 < 0) {
        i0 = 0;
        w = 0;
    } else if (i0 > last) {
        i0 = last;
        w = kOne;
    }
    *first = static_cast<int32_t>(i0);
    *second = srcLen >= 2 ? static_cast<int32_t>(i0 + 1) : static_cast<int32_t>(i0);
    *weight = static_cast<int32_t>(w);
}

// Result of the horizontal blend of two vertically blended values.
template <typename P, typename S>
P Mix(S left, S right, S wx) {
    return static_cast<P>((left * (static_cast<S>(kOne) - wx) + right * wx + 8388608u) >> 24);
}

template <typename P, typename S>
void Resize(const P* src, int32_t srcRows, int32_t srcCols, P* dst, int32_t dstRows, int32_t dstCols) {
    if (src == nullptr || dst == nullptr || srcRows < 1 || srcCols < 1 || dstRows < 1 || dstCols < 1) {
        return;
    }
    int32_t x0[kBlock];
    int32_t x1[kBlock];
    S wx[kBlock];
    S blend[kBlock];
    const bool byRows = srcCols <= kBlock;
    for (int32_t j0 = 0; j0 < dstCols; j0 += kBlock) {
        const int32_t nb = dstCols - j0 < kBlock ? dstCols - j0 : kBlock;
        for (int32_t k = 0; k < nb; ++k) {
            int32_t w = 0;
            Coord(j0 + k, srcCols, dstCols, &x0[k], &x1[k], &w);
            wx[k] = static_cast<S>(w);
        }
        for (int32_t i = 0; i < dstRows; ++i) {
            int32_t y0 = 0;
            int32_t y1 = 0;
            int32_t wyi = 0;
            Coord(i, srcRows, dstRows, &y0, &y1, &wyi);
            const S wy = static_cast<S>(wyi);
            const S wy0 = static_cast<S>(kOne) - wy;
            const P* r0 = src + static_cast<int64_t>(y0) * srcCols;
            const P* r1 = src + static_cast<int64_t>(y1) * srcCols;
            P* d = dst + static_cast<int64_t>(i) * dstCols + j0;
            if (byRows) {
                for (int32_t x = 0; x < srcCols; ++x) {
                    blend[x] = static_cast<S>(r0[x]) * wy0 + static_cast<S>(r1[x]) * wy;
                }
                for (int32_t k = 0; k < nb; ++k) {
                    d[k] = Mix<P>(blend[x0[k]], blend[x1[k]], wx[k]);
                }
            } else {
                for (int32_t k = 0; k < nb; ++k) {
                    const S left = static_cast<S>(r0[x0[k]]) * wy0 + static_cast<S>(r1[x0[k]]) * wy;
                    const S right = static_cast<S>(r0[x1[k]]) * wy0 + static_cast<S>(r1[x1[k]]) * wy;
                    d[k] = Mix<P>(left, right, wx[k]);
                }
            }
        }
    }
}

#if XR_SIMD_SSE2
// Runs block(k) over count outputs in steps of width and returns how many
// were written. A row of at least one block ends with a block that overlaps
// the one before it (the outputs are recomputed, not read), so no scalar
// tail is left.
template <typename Block>
int32_t Blocks(int32_t count, int32_t width, Block block) {
    int32_t k = 0;
    for (; k + width <= count; k += width) {
        block(k);
    }
    if (k < count && count >= width) {
        block(count - width);
        k = count;
    }
    return k;
}

// Halving of 16 destination pixels (8-bit) or 8 (16-bit) from two rows;
// returns how many pixels of the row it wrote.
int32_t HalveRow(const uint8_t* r0, const uint8_t* r1, uint8_t* d, int32_t count) {
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i two = _mm_set1_epi16(2);
    // Pairs of neighbours summed in 16-bit lanes.
    const auto pairs = [&](const uint8_t* p) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm_add_epi16(_mm_and_si128(v, lowBytes), _mm_srli_epi16(v, 8));
    };
    const auto block = [&](int32_t k) {
        const __m128i a = _mm_add_epi16(_mm_add_epi16(pairs(r0 + 2 * k), pairs(r1 + 2 * k)), two);
        const __m128i b = _mm_add_epi16(_mm_add_epi16(pairs(r0 + 2 * k + 16), pairs(r1 + 2 * k + 16)), two);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k),
                         _mm_packus_epi16(_mm_srli_epi16(a, 2), _mm_srli_epi16(b, 2)));
    };
    return Blocks(count, 16, block);
}

int32_t HalveRow(const uint16_t* r0, const uint16_t* r1, uint16_t* d, int32_t count) {
    const __m128i lowWords = _mm_set1_epi32(0xFFFF);
    const __m128i two = _mm_set1_epi32(2);
    const __m128i bias32 = _mm_set1_epi32(32768);
    const __m128i bias16 = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    const auto pairs = [&](const uint16_t* p) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm_add_epi32(_mm_and_si128(v, lowWords), _mm_srli_epi32(v, 16));
    };
    const auto block = [&](int32_t k) {
        const __m128i a = _mm_add_epi32(_mm_add_epi32(pairs(r0 + 2 * k), pairs(r1 + 2 * k)), two);
        const __m128i b = _mm_add_epi32(_mm_add_epi32(pairs(r0 + 2 * k + 8), pairs(r1 + 2 * k + 8)), two);
        // 0..65535 packed through the signed range and back.
        const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(_mm_srli_epi32(a, 2), bias32),
                                               _mm_sub_epi32(_mm_srli_epi32(b, 2), bias32));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k), _mm_xor_si128(packed, bias16));
    };
    return Blocks(count, 8, block);
}
// Doubling along a row of 8-bit results from the blend b in quarters (at
// most 1020): d[2m + 1] and d[2m + 2] for m = 0 .. count - 1, 8 pairs a block.
int32_t DoubleRow(const uint16_t* b, uint8_t* d, int32_t count) {
    const __m128i eight = _mm_set1_epi16(8);
    const auto block = [&](int32_t m) {
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + m));
        const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + m + 1));
        const __m128i both = _mm_add_epi16(_mm_add_epi16(left, right), eight);
        // 3 l + r + 8 and l + 3 r + 8, each shifted down by 4.
        const __m128i toLeft = _mm_srli_epi16(_mm_add_epi16(both, _mm_add_epi16(left, left)), 4);
        const __m128i toRight = _mm_srli_epi16(_mm_add_epi16(both, _mm_add_epi16(right, right)), 4);
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * m + 1),
                         _mm_unpacklo_epi8(_mm_packus_epi16(toLeft, zero), _mm_packus_epi16(toRight, zero)));
    };
    return Blocks(count, 8, block);
}
#endif

// Exact halving: destination pixel (k, i) averages source rows 2i, 2i + 1
// and columns 2k, 2k + 1.
template <typename P>
void Halve(const P* src, int32_t srcCols, P* dst, int32_t dstRows, int32_t dstCols) {
    for (int32_t i = 0; i < dstRows; ++i) {
        const P* r0 = src + static_cast<int64_t>(2 * i) * srcCols;
        const P* r1 = r0 + srcCols;
        P* d = dst + static_cast<int64_t>(i) * dstCols;
        int32_t k = 0;
#if XR_SIMD_SSE2
        k = HalveRow(r0, r1, d, dstCols);
#endif
        for (; k < dstCols; ++k) {
            const uint32_t sum = static_cast<uint32_t>(r0[2 * k]) + r0[2 * k + 1] + r1[2 * k] + r1[2 * k + 1];
            d[k] = static_cast<P>((sum + 2) >> 2);
        }
    }
}

// Exact doubling of a source of at least 2 x 2 and at most kBlock columns.
template <typename P>
void Double(const P* src, int32_t srcRows, int32_t srcCols, P* dst) {
    using Blend = std::conditional_t<sizeof(P) == 1, uint16_t, uint32_t>;
    Blend b[kBlock];  // the row blend in quarters
    const int32_t dstCols = 2 * srcCols;
    for (int32_t i = 0; i < 2 * srcRows; ++i) {
        int32_t y0 = 0;
        int32_t y1 = 0;
        int32_t wy = 0;
        Coord(i, srcRows, 2 * srcRows, &y0, &y1, &wy);
        const uint32_t e1 = static_cast<uint32_t>(wy) >> 10;
        const uint32_t e0 = 4 - e1;
        const P* r0 = src + static_cast<int64_t>(y0) * srcCols;
        const P* r1 = src + static_cast<int64_t>(y1) * srcCols;
        for (int32_t x = 0; x < srcCols; ++x) {
            b[x] = static_cast<Blend>(r0[x] * e0 + r1[x] * e1);
        }
        P* d = dst + static_cast<int64_t>(i) * dstCols;
        d[0] = static_cast<P>((4 * b[0] + 8) >> 4);
        int32_t m = 0;
#if XR_SIMD_SSE2
        if constexpr (sizeof(P) == 1) {
            m = DoubleRow(b, d, srcCols - 1);
        }
#endif
        for (; m + 1 < srcCols; ++m) {
            d[2 * m + 1] = static_cast<P>((3 * b[m] + b[m + 1] + 8) >> 4);
            d[2 * m + 2] = static_cast<P>((b[m] + 3 * b[m + 1] + 8) >> 4);
        }
        d[dstCols - 1] = static_cast<P>((4 * b[srcCols - 1] + 8) >> 4);
    }
}

template <typename P, typename S>
void Dispatch(const P* src, int32_t srcRows, int32_t srcCols, P* dst, int32_t dstRows, int32_t dstCols) {
    if (src == nullptr || dst == nullptr || dstRows < 1 || dstCols < 1) {
        return;
    }
    if (srcRows == 2 * dstRows && srcCols == 2 * dstCols) {
        Halve(src, srcCols, dst, dstRows, dstCols);
    } else if (dstRows == 2 * srcRows && dstCols == 2 * srcCols && srcRows >= 2 && srcCols >= 2 &&
               srcCols <= kBlock) {
        Double(src, srcRows, srcCols, dst);
    } else {
        Resize<P, S>(src, srcRows, srcCols, dst, dstRows, dstCols);
    }
}

}  // namespace

void XrResizeBilinear_8u(const uint8_t* src, int32_t srcRows, int32_t srcCols, uint8_t* dst, int32_t dstRows,
                         int32_t dstCols) {
    Dispatch<uint8_t, uint32_t>(src, srcRows, srcCols, dst, dstRows, dstCols);
}

void XrResizeBilinear_16u(const uint16_t* src, int32_t srcRows, int32_t srcCols, uint16_t* dst,
                          int32_t dstRows, int32_t dstCols) {
    Dispatch<uint16_t, uint64_t>(src, srcRows, srcCols, dst, dstRows, dstCols);
}
