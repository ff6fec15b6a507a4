// Bilinear resampling of 16-bit images (see resize_u16.h). The sum of the four
// weighted samples is taken in the fixed order top-left, top-right,
// bottom-left, bottom-right, each product left to right, in single precision.
// No working memory from the arena: column positions go to a stack chunk.
#include "algorithm/image/resize_u16.h"

#include <cstddef>

namespace {

// Truncation toward zero through int32, then 0..65535. The sums stay within
// about 2.25 x 65535 in magnitude, far inside int32.
inline uint16_t to_pixel(float v) {
    const int32_t t = static_cast<int32_t>(v);
    return static_cast<uint16_t>(t < 0 ? 0 : (t > 65535 ? 65535 : t));
}

inline uint16_t blend(const uint16_t* r0, const uint16_t* r1, int32_t c0, int32_t c1, float wy, float wx) {
    return to_pixel(static_cast<float>(r0[c0]) * (1.0f - wy) * (1.0f - wx) +
                    static_cast<float>(r0[c1]) * (1.0f - wy) * wx +
                    static_cast<float>(r1[c0]) * wy * (1.0f - wx) + static_cast<float>(r1[c1]) * wy * wx);
}

// Base index and weight of destination index i at scale s: base =
// trunc(trunc(s i) - 0.5), weight = (i - 0.5) s - base. The base is kept
// below last (rounding of s i near the end cannot pass the last pair).
inline void position(int32_t i, float s, int32_t last, int32_t* base, float* w) {
    int32_t b =
        static_cast<int32_t>(static_cast<float>(static_cast<int32_t>(s * static_cast<float>(i))) - 0.5f);
    if (b > last - 1) b = last - 1;  // cannot happen for sides below 2^23
    *base = b;
    *w = (static_cast<float>(i) - 0.5f) * s - static_cast<float>(b);
}

// Source pair and weight of destination index i of a doubling.
inline void doubling(int32_t i, int32_t* i0, int32_t* i1, float* w) {
    if (i < 2) {
        *i0 = 0;
        *i1 = 1;
        *w = i == 0 ? -0.25f : 0.25f;
    } else {
        *i0 = (i >> 1) - 1;
        *i1 = i >> 1;
        *w = (i & 1) ? 1.25f : 0.75f;
    }
}

}  // namespace

void resize_bilinear_u16(uint16_t* dst, const uint16_t* src, int32_t src_rows, int32_t src_cols,
                         int32_t dst_rows, int32_t dst_cols) {
    if (dst == nullptr || src == nullptr || src_rows < 2 || src_cols < 2 || dst_rows < 1 || dst_cols < 1)
        return;
    // Doubling both ways has the fixed weights of upsample2_u16 (the scale is
    // exactly 0.5, every weight exact): the same results, read in order.
    if (dst_rows == 2 * src_rows && dst_cols == 2 * src_cols) {
        upsample2_u16(dst, src, src_cols, dst_rows, dst_cols);
        return;
    }
    const float sy = static_cast<float>(src_rows) / static_cast<float>(dst_rows);
    const float sx = static_cast<float>(src_cols) / static_cast<float>(dst_cols);
    // Column positions in chunks on the stack: the same values as computed per
    // pixel, without working memory from the arena.
    constexpr int32_t kChunk = 256;
    int32_t x0[kChunk];
    float fx[kChunk];
    for (int32_t j0 = 0; j0 < dst_cols; j0 += kChunk) {
        const int32_t n = dst_cols - j0 < kChunk ? dst_cols - j0 : kChunk;
        for (int32_t j = 0; j < n; ++j) position(j0 + j, sx, src_cols - 1, &x0[j], &fx[j]);
        for (int32_t i = 0; i < dst_rows; ++i) {
            int32_t y0;
            float fy;
            position(i, sy, src_rows - 1, &y0, &fy);
            const uint16_t* r0 = src + static_cast<size_t>(y0) * src_cols;
            const uint16_t* r1 = r0 + src_cols;
            uint16_t* out = dst + static_cast<size_t>(i) * dst_cols + j0;
            for (int32_t j = 0; j < n; ++j) out[j] = blend(r0, r1, x0[j], x0[j] + 1, fy, fx[j]);
        }
    }
}

void upsample2_u16(uint16_t* dst, const uint16_t* src, int32_t src_cols, int32_t dst_rows, int32_t dst_cols) {
    if (dst == nullptr || src == nullptr || dst_rows < 2 || dst_cols < 2 || src_cols < 2) return;
    for (int32_t i = 0; i < dst_rows; ++i) {
        int32_t r0, r1;
        float wy;
        doubling(i, &r0, &r1, &wy);
        const uint16_t* s0 = src + static_cast<size_t>(r0) * src_cols;
        const uint16_t* s1 = src + static_cast<size_t>(r1) * src_cols;
        uint16_t* out = dst + static_cast<size_t>(i) * dst_cols;
        out[0] = blend(s0, s1, 0, 1, wy, -0.25f);
        out[1] = blend(s0, s1, 0, 1, wy, 0.25f);
        // Columns 2k + 2 and 2k + 3 both weigh source columns k and k + 1 (0.75
        // and 1.25 on the second): contiguous reads, the same products and sums.
        const float gy = 1.0f - wy;
        const int32_t pairs = (dst_cols - 2) >> 1;
        for (int32_t k = 0; k < pairs; ++k) {
            const float a = static_cast<float>(s0[k]), b = static_cast<float>(s0[k + 1]);
            const float c = static_cast<float>(s1[k]), d = static_cast<float>(s1[k + 1]);
            out[2 * k + 2] = to_pixel(a * gy * 0.25f + b * gy * 0.75f + c * wy * 0.25f + d * wy * 0.75f);
            out[2 * k + 3] = to_pixel(a * gy * -0.25f + b * gy * 1.25f + c * wy * -0.25f + d * wy * 1.25f);
        }
        if ((dst_cols & 1) != 0 && dst_cols > 2) {
            const int32_t j = dst_cols - 1;
            out[j] = blend(s0, s1, (j >> 1) - 1, j >> 1, wy, 0.75f);
        }
    }
}
