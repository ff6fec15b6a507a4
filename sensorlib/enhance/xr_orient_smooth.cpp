// Orientation field and oriented smoothing (see xr_orient_smooth.h).
//
// The smoothing keeps the single-precision summation order of the window
// (rows outer, columns inner). Pixels of one row are taken eight at a time,
// each with its own accumulators, so the sums advance together without
// changing any one's order. Taps outside the image meet zeros of a padded
// copy and mask (adding +0 changes no sum); the weight sum of a pixel whose
// window lies inside is the whole kernel's, summed once per bin in order.
#include "sensorlib/enhance/xr_orient_smooth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
// Only makes the eight-lane code compile. Whether it runs is decided at run time by HasAvx(), so
// the rest of the file needs no AVX build flag and still works on a CPU without it.
#define XR_HAVE_AVX_PATH 1
#endif

#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

// Size of the kernel bank in Smooth and the count of values OrientBin14 can return (0..12). The
// bin limits, this count and the theta step in Smooth depend on each other, so change them
// together.
constexpr int32_t kBins = 13;

// Box mean over (2r + 1)^2 of a 32-bit image, symmetric padding, window sums
// in 64 bits, result float(sum) / area + 0.5 truncated (in place).
int BoxMean64(int32_t* img, int32_t rows, int32_t cols, int32_t r) {
    // Size of the mirrored image. The integral table gets one more row and column, so that a
    // window touching the top or left edge needs no special case.
    const int64_t pw = static_cast<int64_t>(cols) + 2 * r, ph = static_cast<int64_t>(rows) + 2 * r;
    // Row 0 and column 0 of the table are not written below, yet every window sum at the edge
    // reads them. The result is right only if the allocator returns zeroed memory.
    int64_t* integral = XrAllocTyped<int64_t>((pw + 1) * (ph + 1));
    if (integral == nullptr) return -1;
    // Mirrors an index with the edge sample repeated: for n = 5, -1 gives 0, -2 gives 1 and 5
    // gives 4. The loop repeats the reflection for a radius larger than the image, e.g. n = 1, p =
    // 2 goes to -1 and then to 0.
    auto sym = [](int64_t p, int64_t n) {
        while (p < 0 || p >= n) p = p < 0 ? -1 - p : 2 * n - 1 - p;
        return p;
    };
    const int64_t iw = pw + 1;
    for (int64_t y = 0; y < ph; ++y) {
        const int32_t* s = img + sym(y - r, rows) * cols;
        int64_t run = 0;
        int64_t* out = integral + (y + 1) * iw;
        const int64_t* up = integral + y * iw;
        for (int64_t x = 0; x < pw; ++x) {
            run += s[sym(x - r, cols)];
            out[x + 1] = up[x + 1] + run;
        }
    }
    const float area = static_cast<float>((2 * r + 1) * (2 * r + 1));
    const int64_t side = 2 * static_cast<int64_t>(r) + 1;
    // The table is complete before the first result is stored, which is why img can be overwritten
    // here without disturbing later windows.
    for (int64_t y = 0; y < rows; ++y) {
        const int64_t* top = integral + y * iw;
        const int64_t* bottom = top + side * iw;
        for (int64_t x = 0; x < cols; ++x) {
            // Padded rows y..y + 2r are source rows y - r..y + r, so the four corners starting at
            // (y, x) enclose the window centred on output pixel (y, x). The top-left corner was
            // subtracted twice and is added back.
            const int64_t s = bottom[x + side] - top[x + side] - bottom[x] + top[x];
            img[y * cols + x] = static_cast<int32_t>(static_cast<float>(s) / area + 0.5f);
        }
    }
    XrSafeFree(integral);
    return 0;
}

// Maps degrees to a bin, folding angles above 180 first (181 becomes 1, 360 becomes 180). Bin 0
// joins both ends of the half circle, 0..7 and 174..180, because a direction repeats after 180
// degrees. Otherwise 8 gives 1 + 1 / 14 = 1, 21 gives 1 + 14 / 14 = 2 and 173 gives 1 + 166 / 14 =
// 12.
inline int32_t OrientBin14(int32_t t) {
    if (t > 180) t = (t - 1) % 180 + 1;
    return (t <= 7 || t > 173) ? 0 : 1 + (t - 7) / 14;
}

}  // namespace

// Fills k with a side x side kernel, rows outer, scaled so that its taps sum to about 1. Taps
// already held by k are freed first, so k must start zeroed or hold an earlier result of this
// function. After a failure side is 0. The caller owns the new taps and frees them.
int XrAnisoGaussKernel(ST_OrientKernel* k, float a, float b, float theta, int32_t r) {
    if (k == nullptr) return -1;
    XR_SAFE_FREE(k->taps);
    k->side = 0;
    const float s = static_cast<float>(r) * b;
    // A zero spread would divide by zero in K. Since s is r * b, a radius of 0 is refused here as
    // well as b = 0.
    if (r < 0 || !(s != 0.0f)) return -1;
    const int32_t side = 2 * r + 1;
    float* taps = XrAllocTyped<float>(static_cast<int64_t>(side) * side);
    if (taps == nullptr) return -2;
    // The square root yields a sine that is not negative, which is correct for theta in 0..pi.
    // Smooth stays inside that range: its last angle is 12 * 0.2244 = 2.69.
    const float c = std::cos(theta), sn = std::sqrt(1.0f - c * c);
    const float K = -0.5f / (s * s * 3.14159265f) / (a * a + 1.0f);
    float sum = 0;
    int32_t t = 0;
    for (int32_t i = -r; i <= r; ++i) {
        for (int32_t j = -r; j <= r; ++j, ++t) {
            // (u, v) is the offset (row i, column j) rotated by theta. At theta = 0, u is the row
            // offset and v the column offset, and a * a weights u against v, so a = 1 gives a
            // round kernel and other values stretch it along one axis.
            const float u = static_cast<float>(i) * c - static_cast<float>(j) * sn;
            const float v = static_cast<float>(j) * c + static_cast<float>(i) * sn;
            taps[t] = std::exp(K * (a * a * u * u + v * v));
            sum += taps[t];
        }
    }
    const float inv = 1.0f / sum;
    for (int32_t i = 0; i < side * side; ++i) taps[i] *= inv;
    k->side = side;
    k->taps = taps;
    return 0;
}

namespace {

// Halves an image into hh x hw. The outer ring of half takes plain source samples, and the inside
// takes a 3 x 3 binomial mean (weights 1 2 1 / 2 4 2 / 1 2 1) centred on even source pixels.
// Undersized input returns without writing half.
template <typename P>
void HalveBinomial(const P* src, int32_t h, int32_t w, int32_t hh, int32_t hw, P* half) {
    if (src == nullptr || half == nullptr || hh < 1 || hw < 1) return;
    // Odd sizes: only the even part is halved (row h / 2 of an h / 2-row
    // image does not exist).
    const int32_t he = std::min(h & ~1, 2 * hh), we = std::min(w & ~1, 2 * hw);
    if (he < 2 || we < 2) return;
    auto S = [&](int32_t i, int32_t j) -> uint32_t { return src[static_cast<int64_t>(i) * w + j]; };
    for (int32_t i = 0; i < he; i += 2) {
        half[static_cast<int64_t>(i / 2) * hw] = src[static_cast<int64_t>(i) * w];
        half[static_cast<int64_t>(i / 2) * hw + hw - 1] = src[static_cast<int64_t>(i) * w + we - 1];
    }
    // Runs after the column loop and so decides the corners: the top right one ends as src column
    // we - 2, not we - 1.
    for (int32_t j = 0; j < we; j += 2) {
        half[j / 2] = src[j];
        half[static_cast<int64_t>(hh - 1) * hw + j / 2] = src[static_cast<int64_t>(he - 1) * w + j];
    }
    // With four or fewer usable rows or columns the ring already covers everything, and ncols
    // below would not describe a valid inner range.
    if (he - 2 < 3 || we - 2 <= 2) return;
    const int32_t ncols = (we - 5) / 2 + 1;
    for (int32_t i = 2; i < he - 2; i += 2) {
        for (int32_t c = 0, j = 2; c < ncols; ++c, j += 2) {
            // The weights add up to 16, so the shift by 4 is a truncating mean: a flat area of 100
            // gives 1600 >> 4 = 100. The largest 16-bit sum, 16 * 65535, fits easily in 32 bits.
            const uint32_t v = S(i - 1, j - 1) + 2 * S(i - 1, j) + S(i - 1, j + 1) + 2 * S(i, j - 1) +
                               4 * S(i, j) + 2 * S(i, j + 1) + S(i + 1, j - 1) + 2 * S(i + 1, j) +
                               S(i + 1, j + 1);
            half[static_cast<int64_t>(i / 2) * hw + j / 2] = static_cast<P>(v >> 4);
        }
    }
}

}  // namespace

void XrHalveBinomial_16u(const uint16_t* src, int32_t h, int32_t w, int32_t hh, int32_t hw, uint16_t* half) {
    HalveBinomial(src, h, w, hh, hw, half);
}

void XrHalveBinomial_8u(const uint8_t* src, int32_t h, int32_t w, int32_t hh, int32_t hw, uint8_t* half) {
    HalveBinomial(src, h, w, hh, hw, half);
}

// Stores the Sobel gradient in double-angle form, ga = 2 gx gy and gb = gx^2 - gy^2. Opposite
// gradients (gx, gy) and (-gx, -gy) give the same pair, so the two sides of a ridge reinforce each
// other when the terms are averaged instead of cancelling. The outermost ring has no full 3 x 3
// neighbourhood and stays 0.
void XrSobelOrientTerms(const uint16_t* half, int32_t hh, int32_t hw, int32_t* ga, int32_t* gb) {
    if (half == nullptr || ga == nullptr || gb == nullptr || hh < 1 || hw < 1) return;
    const int64_t n = static_cast<int64_t>(hh) * hw;
    std::fill(ga, ga + n, 0);
    std::fill(gb, gb + n, 0);
    for (int32_t y = 1; y + 1 < hh; ++y) {
        const uint16_t* a = half + static_cast<int64_t>(y - 1) * hw;
        const uint16_t* m = a + hw;
        const uint16_t* b = m + hw;
        for (int32_t x = 1; x + 1 < hw; ++x) {
            // For grey levels up to 255 a gradient reaches at most 16 * 4 * 255 = 16320, so 2 * gx
            // * gy stays within 532684800 and fits the 32-bit terms.
            const int64_t gx =
                16 * (int64_t{a[x + 1]} + 2 * m[x + 1] + b[x + 1] - a[x - 1] - 2 * m[x - 1] - b[x - 1]);
            const int64_t gy =
                16 * (int64_t{b[x - 1]} + 2 * b[x] + b[x + 1] - a[x - 1] - 2 * a[x] - a[x + 1]);
            // 32-bit terms as stated (in range for grey levels 0..255).
            ga[static_cast<int64_t>(y) * hw + x] = static_cast<int32_t>(static_cast<uint32_t>(2 * gx * gy));
            gb[static_cast<int64_t>(y) * hw + x] =
                static_cast<int32_t>(static_cast<uint32_t>(gx * gx - gy * gy));
        }
    }
}

// Turns the averaged terms into degrees 1..180. atan2 returns twice the gradient angle, hence the
// factor 0.5 after negative values are moved up by 2 pi. A gradient purely along x gives 0, stored
// as 180; one purely along y gives 180 / 2 = 90. Flat areas, with both terms 0, also give 180.
void XrOrientAngle_8u(const int32_t* ga, const int32_t* gb, int32_t hw, int32_t hh, uint8_t* ang) {
    if (ga == nullptr || gb == nullptr || ang == nullptr || hh < 1 || hw < 1) return;
    const int64_t n = static_cast<int64_t>(hh) * hw;
    for (int64_t i = 0; i < n; ++i) {
        double th = std::atan2(static_cast<double>(ga[i]), static_cast<double>(gb[i]));
        if (th < 0) th += 6.2831854820251465;
        int32_t deg = static_cast<int32_t>(th * 57.29578 * 0.5 + 0.5);
        if (deg <= 0) deg += 180;
        ang[i] = static_cast<uint8_t>(deg);
    }
}

// Copies each angle into a 2 x 2 block. With hh = h / 2 and hw = w / 2, the last row or column of
// an odd size is not reached and keeps the value ori had before.
void XrOrientUpsample_8u(const uint8_t* ang, int32_t hh, int32_t hw, int32_t h, int32_t w, uint8_t* ori) {
    if (ang == nullptr || ori == nullptr) return;
    for (int32_t i = 0; i < hh; ++i) {
        for (int32_t j = 0; j < hw; ++j) {
            const uint8_t v = ang[static_cast<int64_t>(i) * hw + j];
            for (int32_t dy = 0; dy < 2; ++dy) {
                const int32_t y = 2 * i + dy;
                if (y >= h) continue;
                for (int32_t dx = 0; dx < 2; ++dx) {
                    const int32_t x = 2 * j + dx;
                    if (x < w) ori[static_cast<int64_t>(y) * w + x] = v;
                }
            }
        }
    }
}

// Estimates one angle per pixel at half resolution and spreads it back to full size. For an image
// under 2 pixels in either direction it returns 0 and leaves ori untouched; on -1 ori is not
// written either.
int XrOrientField_16u(const uint16_t* src, int32_t h, int32_t w, int32_t r, uint8_t* ori) {
    if (src == nullptr || ori == nullptr || r < 0) return -1;
    const int32_t hh = h / 2, hw = w / 2;
    if (hh < 1 || hw < 1) return 0;
    const int64_t n = static_cast<int64_t>(hh) * hw;
    int ret = 0;
    uint16_t* half = XrAllocTyped<uint16_t>(n);
    int32_t* ga = XrAllocTyped<int32_t>(n);
    int32_t* gb = XrAllocTyped<int32_t>(n);
    uint8_t* ang = XrAllocTyped<uint8_t>(n);
    if (half == nullptr || ga == nullptr || gb == nullptr || ang == nullptr) {
        ret = -1;
    } else {
        XrHalveBinomial_16u(src, h, w, hh, hw, half);
        XrSobelOrientTerms(half, hh, hw, ga, gb);
        // The terms have to be averaged before the angle is taken. Angles wrap at 180, so
        // averaging 1 and 179 degrees directly would give 90, while their double-angle terms
        // average to a direction of 180.
        if (BoxMean64(ga, hh, hw, r) != 0 || BoxMean64(gb, hh, hw, r) != 0) {
            ret = -1;
        } else {
            XrOrientAngle_8u(ga, gb, hw, hh, ang);
            XrOrientUpsample_8u(ang, hh, hw, h, w, ori);
        }
    }
    XR_SAFE_FREE(ang);
    XR_SAFE_FREE(gb);
    XR_SAFE_FREE(ga);
    XR_SAFE_FREE(half);
    return ret;
}

namespace {

// Four neighbouring pixels over the whole window: One = one kernel for all
// four (broadcast taps), Masked = also the weight sums over the mask.
template <bool One, bool Masked>
inline void Lanes4(const float* sp, const float* mp, int64_t pw, int32_t side, const float* const* tp,
                   float* ac, float* wq) {
#ifdef __SSE2__
    // The same single-precision multiply and add per lane, four lanes a time
    // (no fused multiply-add: the build does not contract).
    __m128 acc = _mm_loadu_ps(ac), ws = _mm_loadu_ps(wq);
    // t runs through the taps in the same row-outer order in which XrAnisoGaussKernel stored them.
    // Both accumulators continue from the caller's values, so they must be zero on entry; without
    // Masked, wq comes back unchanged.
    int32_t t = 0;
    for (int32_t dy = 0; dy < side; ++dy, sp += pw, mp += pw) {
        for (int32_t dx = 0; dx < side; ++dx, ++t) {
            const __m128 k =
                One ? _mm_set1_ps(tp[0][t]) : _mm_setr_ps(tp[0][t], tp[1][t], tp[2][t], tp[3][t]);
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(sp + dx), k));
            if (Masked) ws = _mm_add_ps(ws, _mm_mul_ps(_mm_loadu_ps(mp + dx), k));
        }
    }
    _mm_storeu_ps(ac, acc);
    _mm_storeu_ps(wq, ws);
#else
    int32_t t = 0;
    for (int32_t dy = 0; dy < side; ++dy, sp += pw, mp += pw) {
        for (int32_t dx = 0; dx < side; ++dx, ++t) {
            for (int l = 0; l < 4; ++l) {
                const float k = One ? tp[0][t] : tp[l][t];
                ac[l] += sp[dx + l] * k;
                if (Masked) wq[l] += mp[dx + l] * k;
            }
        }
    }
#endif
}

#ifdef XR_HAVE_AVX_PATH
// Eight neighbouring pixels of one kernel, eight lanes a time: the same
// single-precision multiply and add per lane as the four-lane form (AVX has
// no fused multiply-add), so the results are identical.
template <bool Masked>
__attribute__((target("avx"))) void Lanes8Avx(const float* sp, const float* mp, int64_t pw, int32_t side,
                                              const float* tp, float* ac, float* wq) {
    // Contains AVX instructions whatever the build flags are, so a call must be guarded by
    // HasAvx(), as in Smooth.
    __m256 acc = _mm256_loadu_ps(ac), ws = _mm256_loadu_ps(wq);
    int32_t t = 0;
    for (int32_t dy = 0; dy < side; ++dy, sp += pw, mp += pw) {
        for (int32_t dx = 0; dx < side; ++dx, ++t) {
            const __m256 k = _mm256_set1_ps(tp[t]);
            acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(sp + dx), k));
            if (Masked) ws = _mm256_add_ps(ws, _mm256_mul_ps(_mm256_loadu_ps(mp + dx), k));
        }
    }
    _mm256_storeu_ps(ac, acc);
    _mm256_storeu_ps(wq, ws);
}

// The CPU is queried on the first call and the answer kept, which makes the test cheap enough for
// the inner loop.
bool HasAvx() {
    static const bool has = __builtin_cpu_supports("avx");
    return has;
}
#endif

// Normalises one pixel. An accumulator of exactly 0 returns the source sample, which also keeps a
// zero weight sum out of the division. The limits come before the cast because converting an
// out-of-range float to uint16_t is undefined; the fraction is dropped.
inline uint16_t Finish(float acc, float wsum, uint16_t s) {
    if (acc == 0.0f) return s;
    const float v = acc / wsum;
    if (v > 65535.0f) return 65535;
    if (v < 0.0f) return 0;
    return static_cast<uint16_t>(v);
}

// Builds one kernel per orientation bin, estimates the orientation field, then filters every pixel
// with the kernel of its own bin. dst is written only in the last stage, so it is unchanged when
// -1 is returned.
int Smooth(const uint16_t* src, int32_t w, int32_t h, int32_t r, float b, uint16_t* dst, float a) {
    int ret = 0;
    const int64_t n = static_cast<int64_t>(w) * h;
    // Entries must start zeroed: XrAnisoGaussKernel frees the old taps of an entry before filling
    // it, and the cleanup visits all entries even if the bank was only partly built.
    ST_OrientKernel* bank = XrAllocTyped<ST_OrientKernel>(kBins);
    uint8_t* ori = XrAllocTyped<uint8_t>(n);
    // The 8 extra columns let the last group read full vectors. It starts at w - 1 at the latest
    // and reads up to column w - 1 + 2r + 7, one below the padded width.
    const int64_t padded = (static_cast<int64_t>(h) + 2 * r) * (static_cast<int64_t>(w) + 2 * r + 8);
    float* fsrc = XrAllocTyped<float>(padded);
    float* fmask = XrAllocTyped<float>(padded);
    do {
        if (bank == nullptr || ori == nullptr || fsrc == nullptr || fmask == nullptr) {
            ret = -1;
            break;
        }
        float theta = 0;
        float full[kBins];
        for (int32_t k = 0; k < kBins; ++k) {
            if (XrAnisoGaussKernel(&bank[k], a, b, theta, r) != 0) {
                ret = -1;
                break;
            }
            theta += 0.22439948f;
            float s = 0;
            // Adds the taps in the order the masked path would add them, so that inside pixels get
            // the same rounded weight sum as if it had been accumulated per pixel. Assuming 1 here
            // would not reproduce it.
            for (int32_t t = 0; t < bank[k].side * bank[k].side; ++t) s += bank[k].taps[t];
            full[k] = s;
        }
        if (ret != 0) break;
        XrOrientField_16u(src, h, w, 2, ori);
        // Zero-padded float copy and mask: a tap outside the image adds
        // exactly 0 to both sums, which is the same as skipping it.
        const int32_t side = 2 * r + 1;
        const int64_t pw = static_cast<int64_t>(w) + 2 * r + 8;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const int64_t p = (static_cast<int64_t>(y) + r) * pw + x + r;
                fsrc[p] = static_cast<float>(src[static_cast<int64_t>(y) * w + x]);
                fmask[p] = 1.0f;
            }
        }
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* o = ori + static_cast<int64_t>(y) * w;
            uint16_t* d = dst + static_cast<int64_t>(y) * w;
            const bool rowInside = y >= r && y + r < h;
            for (int32_t x = 0; x < w; x += 8) {
                const int32_t lanes = std::min(8, w - x);
                int32_t bins[8] = {0, 0, 0, 0, 0, 0, 0, 0};
                for (int l = 0; l < lanes; ++l) bins[l] = OrientBin14(o[x + l]);
                // All eight windows must lie in the image: the last one is centred on x + 7 and
                // reaches x + 7 + r. With r = 3 and w = 20, the group at x = 8 qualifies (19 <=
                // 20) and the one at x = 16 does not. A partial group at the right edge therefore
                // takes the masked path.
                const bool inside = rowInside && x >= r && x + 8 + r <= w;
                float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
                float ws[8] = {0, 0, 0, 0, 0, 0, 0, 0};
                // Groups of four of one bin take broadcast taps, mixed ones
                // each pixel's own; each pixel keeps the stated order.
                bool done = false;
#ifdef XR_HAVE_AVX_PATH
                bool all = true;
                // Lanes beyond the right edge carry bin 0, so a partial group passes this test
                // only if its real pixels are in bin 0 too.
                for (int l = 1; l < 8; ++l) all = all && bins[l] == bins[0];
                if (all && HasAvx()) {
                    // Pixel (y, x) sits at (y + r, x + r) in the padded copy, so padded position
                    // (y, x) is the top-left tap of its window.
                    const float* sp = fsrc + static_cast<int64_t>(y) * pw + x;
                    const float* mp = fmask + static_cast<int64_t>(y) * pw + x;
                    if (inside) {
                        Lanes8Avx<false>(sp, mp, pw, side, bank[bins[0]].taps, acc, ws);
                    } else {
                        Lanes8Avx<true>(sp, mp, pw, side, bank[bins[0]].taps, acc, ws);
                    }
                    done = true;
                }
#endif
                for (int q = 0; q < 8 && !done; q += 4) {
                    const int32_t* bb = bins + q;
                    const bool one = bb[1] == bb[0] && bb[2] == bb[0] && bb[3] == bb[0];
                    const float* tp[4];
                    for (int l = 0; l < 4; ++l) tp[l] = bank[bb[l]].taps;
                    float* ac = acc + q;
                    float* wq = ws + q;
                    const float* sp = fsrc + static_cast<int64_t>(y) * pw + x + q;
                    const float* mp = fmask + static_cast<int64_t>(y) * pw + x + q;
                    if (one && inside) {
                        Lanes4<true, false>(sp, mp, pw, side, tp, ac, wq);
                    } else if (one) {
                        Lanes4<true, true>(sp, mp, pw, side, tp, ac, wq);
                    } else if (inside) {
                        Lanes4<false, false>(sp, mp, pw, side, tp, ac, wq);
                    } else {
                        Lanes4<false, true>(sp, mp, pw, side, tp, ac, wq);
                    }
                }
                // Lanes past the image width were computed but are dropped here, which keeps the
                // write inside the row.
                for (int l = 0; l < lanes; ++l) {
                    d[x + l] = Finish(acc[l], inside ? full[bins[l]] : ws[l],
                                      src[static_cast<int64_t>(y) * w + x + l]);
                }
            }
        }
    } while (false);
    if (bank != nullptr) {
        for (int32_t k = 0; k < kBins; ++k) XR_SAFE_FREE(bank[k].taps);
    }
    XR_SAFE_FREE(fmask);
    XR_SAFE_FREE(fsrc);
    XR_SAFE_FREE(ori);
    XR_SAFE_FREE(bank);
    return ret;
}

}  // namespace

// Checks the arguments and handles in-place use. Smooth and the kernel builder reject r = 0 or b =
// 0, so those also end in -1.
int XrOrientSmooth_16u(const uint16_t* src, int32_t w, int32_t h, int32_t r, float b, uint16_t* dst,
                       float a) {
    if (src == nullptr || dst == nullptr || w < 1 || h < 1 || r < 0) return -1;
    // Compares start addresses, so just the exact in-place call goes through tmp. The result is
    // copied back on success alone, and a failed call leaves the image as it was.
    if (src != dst) return Smooth(src, w, h, r, b, dst, a);
    uint16_t* tmp = XrAllocTyped<uint16_t>(static_cast<int64_t>(w) * h);
    if (tmp == nullptr) return -1;
    const int ret = Smooth(src, w, h, r, b, tmp, a);
    if (ret == 0) std::memcpy(dst, tmp, static_cast<size_t>(w) * static_cast<size_t>(h) * sizeof(uint16_t));
    XrSafeFree(tmp);
    return ret;
}
