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
#include "sensorlib/imagecore/xr_bilinear.h"

namespace {

constexpr int32_t kOne = 4096;      // Q12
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

}  // namespace

void XrResizeBilinear_8u(const uint8_t* src, int32_t srcRows, int32_t srcCols, uint8_t* dst, int32_t dstRows,
                         int32_t dstCols) {
    Resize<uint8_t, uint32_t>(src, srcRows, srcCols, dst, dstRows, dstCols);
}

void XrResizeBilinear_16u(const uint16_t* src, int32_t srcRows, int32_t srcCols, uint16_t* dst, int32_t dstRows,
                          int32_t dstCols) {
    Resize<uint16_t, uint64_t>(src, srcRows, srcCols, dst, dstRows, dstCols);
}
