// Border fills, integral-image box means and fixed-point convolutions (see
// xr_border_integral.h).
//
// The symmetric fills share one template over source and destination pixel
// types; the box means and convolutions share one padded-copy step each and
// leave through one cleanup path. Integral sums and window sums wrap in
// unsigned 32-bit arithmetic, so large images of 16- or 32-bit values give the
// window sums exactly (modulo 2^32) instead of undefined overflow. The
// convolution accumulates a block of one output row per kernel tap, so the
// inner loop runs over contiguous pixels and vectorises.
#include "sensorlib/imagecore/xr_border_integral.h"

#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

// Pads an image with a border, then runs window operations on the padded copy so that their inner
// loops need no edge tests. The exported functions are thin wrappers: they check dst where the
// template cannot see it, choose the pixel types and pass a store callback that limits or casts
// each result. Box means go from the symmetric fill to the integral image and then take four
// lookups per pixel. Convolutions go from the same fill to fixed-point weights and 64-bit block
// sums. This constant sets the block length and so the size of the accumulator on the stack.
constexpr int32_t kChunk = 64;  // output pixels per accumulator block

// Copies the image into the middle of dst and mirrors its edges, with b rows above and below and a
// columns on each side. The borders may not exceed the image, since the mirror reads a pixels into
// a row and b rows into the image. With a nonzero border, src and dst must not overlap, because
// writing a padded row would overwrite source pixels not yet read.
template <typename S, typename D>
int SymmetricFill(const S* src, int32_t height, int32_t width, int32_t b, int32_t a, D* dst) {
    if (src == nullptr || dst == nullptr || height < 0 || width < 0 || a < 0 || b < 0 || a > width ||
        b > height) {
        return -1;
    }
    const int64_t pw = static_cast<int64_t>(width) + 2 * static_cast<int64_t>(a);
    for (int32_t y = 0; y < height; ++y) {
        const S* s = src + static_cast<int64_t>(y) * width;
        D* d = dst + (static_cast<int64_t>(y) + b) * pw;
        for (int32_t x = 0; x < width; ++x) {
            d[a + x] = static_cast<D>(s[x]);
        }
        for (int32_t i = 0; i < a; ++i) {
            // With a = 2 the left border becomes s[1], s[0] and the right one s[width - 1],
            // s[width - 2], so the edge pixel appears twice in a row.
            d[i] = static_cast<D>(s[a - 1 - i]);
            d[a + width + i] = static_cast<D>(s[width - 1 - i]);
        }
    }
    // Runs after the side borders are filled, because it copies whole padded rows and so gives the
    // corners their mirrored pixels too. With b = 2, row 1 takes row 2 (the first image row) and
    // row 0 takes row 3.
    for (int32_t i = 0; i < b; ++i) {
        std::memcpy(dst + static_cast<int64_t>(i) * pw, dst + (2 * static_cast<int64_t>(b) - 1 - i) * pw,
                    static_cast<size_t>(pw) * sizeof(D));
        std::memcpy(dst + (2 * static_cast<int64_t>(b) + height - 1 - i) * pw,
                    dst + (static_cast<int64_t>(height) + i) * pw, static_cast<size_t>(pw) * sizeof(D));
    }
    return 0;
}

// Repeats the edge pixels outward, so unlike the symmetric fill the border may be larger than the
// image. An empty image is refused when a border is asked for, as there is no edge pixel to
// repeat.
template <typename P>
int ReplicateFill(const P* src, int32_t height, int32_t width, int32_t b, int32_t a, P* dst) {
    if (src == nullptr || dst == nullptr || height < 0 || width < 0 || a < 0 || b < 0 ||
        ((height == 0 || width == 0) && (a > 0 || b > 0))) {
        return -1;
    }
    const int64_t pw = static_cast<int64_t>(width) + 2 * static_cast<int64_t>(a);
    for (int32_t y = 0; y < height; ++y) {
        const P* s = src + static_cast<int64_t>(y) * width;
        P* d = dst + (static_cast<int64_t>(y) + b) * pw;
        std::memcpy(d + a, s, static_cast<size_t>(width) * sizeof(P));
        for (int32_t i = 0; i < a; ++i) {
            d[i] = s[0];
            d[a + width + i] = s[width - 1];
        }
    }
    // The first and last padded rows already hold their side borders, so copying them whole fills
    // the corners with the corner pixels.
    if (height > 0) {
        const P* first = dst + static_cast<int64_t>(b) * pw;
        const P* last = dst + (static_cast<int64_t>(b) + height - 1) * pw;
        for (int32_t i = 0; i < b; ++i) {
            std::memcpy(dst + static_cast<int64_t>(i) * pw, first, static_cast<size_t>(pw) * sizeof(P));
            std::memcpy(dst + (static_cast<int64_t>(b) + height + i) * pw, last,
                        static_cast<size_t>(pw) * sizeof(P));
        }
    }
    return 0;
}

// Box mean through the integral image; store(i, mean) writes output pixel i.
template <typename S, typename Store>
int IntegralMean(const S* src, int32_t width, int32_t height, int32_t rx, int32_t ry, Store store) {
    if (src == nullptr || width < 1 || height < 1 || rx < 0 || ry < 0) {
        return -1;
    }
    const int64_t pw = static_cast<int64_t>(width) + 2 * static_cast<int64_t>(rx);
    const int64_t ph = static_cast<int64_t>(height) + 2 * static_cast<int64_t>(ry);
    int ret = 0;
    int32_t* padded = XrAllocTyped<int32_t>(pw * ph);
    // The integral step never writes row 0 or column 0, yet the lookups below read both, so this
    // buffer has to start out as zeros.
    int32_t* integral = XrAllocTyped<int32_t>((pw + 1) * (ph + 1));
    // The fill runs only when both buffers exist; it fails for a radius larger than the image,
    // which ends as -1 just like refused memory.
    if (padded == nullptr || integral == nullptr || SymmetricFill(src, height, width, ry, rx, padded) != 0) {
        ret = -1;
    } else {
        XrIntegralImage_32s(padded, static_cast<int32_t>(pw), static_cast<int32_t>(ph), integral);
        const int64_t iw = pw + 1;
        const float area = static_cast<float>((2 * rx + 1) * (2 * ry + 1));
        for (int32_t y = 0; y < height; ++y) {
            // Output row y is centred on padded row y + ry, so its window covers padded rows y to
            // y + 2ry. Integral row y holds the sum above the window, and the row 2ry + 1 further
            // down includes its last row.
            const uint32_t* top = reinterpret_cast<const uint32_t*>(integral) + static_cast<int64_t>(y) * iw;
            const uint32_t* bottom = top + (2 * static_cast<int64_t>(ry) + 1) * iw;
            for (int32_t x = 0; x < width; ++x) {
                const int64_t x1 = static_cast<int64_t>(x) + 2 * rx + 1;
                // Wrapped entries still give the right difference: with 4294967290 above and a
                // wrapped 4 below, the subtraction yields 10. The window sum itself has to fit a
                // signed 32-bit value.
                const int32_t s = static_cast<int32_t>(bottom[x1] - top[x1] - bottom[x] + top[x]);
                // The cast drops the fraction, so adding 0.5 first rounds a positive mean: 14 / 3
                // = 4.67 becomes 5.17 and is stored as 5.
                store(static_cast<int64_t>(y) * width + x,
                      static_cast<int32_t>(static_cast<float>(s) / area + 0.5f));
            }
        }
    }
    XR_SAFE_FREE(integral);
    XR_SAFE_FREE(padded);
    return ret;
}

// 16.16 weight of one float tap, truncated; saturated where it would not fit.
int32_t FixedWeight(float w) {
    const double v = static_cast<double>(w) * 65536.0;
    // The negated comparison is also true for NaN, which therefore becomes INT32_MIN instead of
    // reaching a cast with no defined result.
    if (!(v > -2147483648.0)) {
        return INT32_MIN;
    }
    if (!(v < 2147483647.0)) {
        return INT32_MAX;
    }
    // A weight of 1/9 is 7281.78 in this scale and becomes 7281, so nine of them add up to 65529
    // rather than 65536.
    return static_cast<int32_t>(v);
}

// Fixed-point correlation; store(i, value) writes output pixel i.
template <typename S, typename Store>
int Convolve(const S* src, int32_t width, int32_t height, const float* kernel, int32_t kx, int32_t ky,
             bool refuseUnit, Store store) {
    // One even side is allowed, two are not. The half-size limits match those of SymmetricFill,
    // which is why its result needs no check further down.
    if (src == nullptr || kernel == nullptr || width < 1 || height < 1 || kx < 1 || ky < 1 ||
        (kx % 2 == 0 && ky % 2 == 0) || (refuseUnit && kx == 1 && ky == 1) || kx / 2 > width ||
        ky / 2 > height) {
        return -1;
    }
    const int32_t bx = kx / 2;
    const int32_t by = ky / 2;
    const int64_t pw = static_cast<int64_t>(width) + 2 * bx;
    const int64_t ph = static_cast<int64_t>(height) + 2 * by;
    const int64_t taps = static_cast<int64_t>(kx) * ky;
    int ret = 0;
    int32_t* padded = XrAllocTyped<int32_t>(pw * ph);
    int32_t* q = XrAllocTyped<int32_t>(taps);
    if (padded == nullptr || q == nullptr) {
        ret = -2;
    } else {
        SymmetricFill(src, height, width, by, bx, padded);
        for (int64_t i = 0; i < taps; ++i) {
            q[i] = FixedWeight(kernel[i]);
        }
        int64_t acc[kChunk];
        for (int32_t y = 0; y < height; ++y) {
            // Each block sums up to 64 neighbouring output pixels at once; the last block of a row
            // takes the remainder, so width 100 gives blocks of 64 and 36.
            for (int32_t x0 = 0; x0 < width; x0 += kChunk) {
                const int32_t n = width - x0 < kChunk ? width - x0 : kChunk;
                for (int32_t i = 0; i < n; ++i) {
                    acc[i] = 0;
                }
                for (int32_t j = 0; j < ky; ++j) {
                    const int32_t* row = padded + (static_cast<int64_t>(y) + j) * pw + x0;
                    for (int32_t k = 0; k < kx; ++k) {
                        // Holding the weight in 64 bits makes the product 64-bit too; a pixel of
                        // 40000 times a weight of 1.0 (65536) is already 2621440000, beyond a
                        // signed 32-bit value.
                        const int64_t w = q[static_cast<int64_t>(j) * kx + k];
                        const int32_t* p = row + k;
                        for (int32_t i = 0; i < n; ++i) {
                            acc[i] += w * p[i];
                        }
                    }
                }
                for (int32_t i = 0; i < n; ++i) {
                    const int64_t s = acc[i] > 0 ? acc[i] + 32768 : acc[i] - 32768;
                    store(static_cast<int64_t>(y) * width + x0 + i,
                          s >> 16);  // arithmetic shift: toward -inf
                }
            }
        }
    }
    XR_SAFE_FREE(q);
    XR_SAFE_FREE(padded);
    return ret;
}

// Clamps a rounded sum to 0..hi before the store casts it to a narrow type, where an excess would
// wrap: 256 would turn into 0 in 8 bits.
int64_t Limit(int64_t v, int64_t hi) { return v < 1 ? 0 : (v > hi ? hi : v); }

// The 32-bit members store the shifted sum unlimited.
template <typename S>
int ConvolveTo32(const S* src, int32_t width, int32_t height, const float* kernel, int32_t kx, int32_t ky,
                 int32_t* dst) {
    // Checked here because Convolve sees only the callback and would otherwise write through a
    // null pointer.
    if (dst == nullptr) {
        return -1;
    }
    return Convolve(src, width, height, kernel, kx, ky, true,
                    [dst](int64_t i, int64_t v) { dst[i] = static_cast<int32_t>(v); });
}

}  // namespace

int XrReplicateFill_u8(const uint8_t* src, int32_t height, int32_t width, int32_t b, int32_t a,
                       uint8_t* dst) {
    return ReplicateFill(src, height, width, b, a, dst);
}

int XrMirrorFill_32s(const int32_t* src, int32_t height, int32_t width, int32_t b, int32_t a, int32_t* dst) {
    return SymmetricFill(src, height, width, b, a, dst);
}

int XrMirrorFill_8u32s(const uint8_t* src, int32_t height, int32_t width, int32_t b, int32_t a,
                       int32_t* dst) {
    return SymmetricFill(src, height, width, b, a, dst);
}

int XrMirrorFill_16u32s(const uint16_t* src, int32_t height, int32_t width, int32_t b, int32_t a,
                        int32_t* dst) {
    return SymmetricFill(src, height, width, b, a, dst);
}

int XrReplicateFill_16u(const uint16_t* src, int32_t height, int32_t width, uint16_t hBorder,
                        uint16_t vBorder, uint16_t* dst) {
    // The template takes the vertical border first, so the two borders change places here.
    return ReplicateFill(src, height, width, vBorder, hBorder, dst);
}

// Adds the running sum of the current row to the entry above, so one pass is enough. For rows (1,
// 2) and (3, 4), the second integral row gets 1 and 3, the third 1 + 3 = 4 and 3 + 7 = 10. The
// unsigned view makes overflow wrap.
void XrIntegralImage_32s(const int32_t* padded, int32_t p, int32_t q, int32_t* integral) {
    if (padded == nullptr || integral == nullptr || p < 0 || q < 0) {
        return;
    }
    const int64_t iw = static_cast<int64_t>(p) + 1;
    uint32_t* out = reinterpret_cast<uint32_t*>(integral);
    for (int32_t i = 1; i <= q; ++i) {
        const int32_t* row = padded + (static_cast<int64_t>(i) - 1) * p;
        const uint32_t* above = out + (static_cast<int64_t>(i) - 1) * iw;
        uint32_t* cur = out + static_cast<int64_t>(i) * iw;
        uint32_t s = 0;
        for (int32_t j = 1; j <= p; ++j) {
            s += static_cast<uint32_t>(row[j - 1]);
            cur[j] = above[j] + s;
        }
    }
}

// For a single row 1, 2, 6 with rx = 1 and ry = 0, the padded row is 1, 1, 2, 6, 6. The window
// sums 4, 9 and 14 give the means 1, 3 and 5.
int XrIntegralBoxMean_32s(const int32_t* src, int32_t width, int32_t height, int32_t rx, int32_t ry,
                          int32_t* dst) {
    if (dst == nullptr) {
        return -1;
    }
    return IntegralMean(src, width, height, rx, ry, [dst](int64_t i, int32_t m) { dst[i] = m; });
}

int XrIntegralBoxMean_8u(const uint8_t* src, int32_t width, int32_t height, int32_t rx, int32_t ry,
                         uint8_t* dst) {
    if (dst == nullptr) {
        return -1;
    }
    return IntegralMean(src, width, height, rx, ry, [dst](int64_t i, int32_t m) {
        dst[i] = static_cast<uint8_t>(m < 0 ? 0 : (m > 255 ? 255 : m));
    });
}

int XrIntegralBoxMean_16u(const uint16_t* src, int32_t width, int32_t height, int32_t rx, int32_t ry,
                          uint16_t* dst) {
    if (dst == nullptr) {
        return -1;
    }
    return IntegralMean(src, width, height, rx, ry, [dst](int64_t i, int32_t m) {
        dst[i] = static_cast<uint16_t>(m < 0 ? 0 : (m > 65535 ? 65535 : m));
    });
}

int XrConvole(const uint8_t* src, int32_t width, int32_t height, const float* kernel, int32_t kx, int32_t ky,
              uint8_t* dst) {
    if (dst == nullptr) {
        return -1;
    }
    // A 1 x 1 kernel is accepted here and acts as a gain: weight 0.5 on pixel 201 gives 100.5,
    // which rounds to 101.
    return Convolve(src, width, height, kernel, kx, ky, false,
                    [dst](int64_t i, int64_t v) { dst[i] = static_cast<uint8_t>(Limit(v, 255)); });
}

int XrConvolve_32s(const int32_t* src, int32_t width, int32_t height, const float* kernel, int32_t kx,
                   int32_t ky, int32_t* dst) {
    return ConvolveTo32(src, width, height, kernel, kx, ky, dst);
}

int XrConvolve_8u32s(const uint8_t* src, int32_t width, int32_t height, const float* kernel, int32_t kx,
                     int32_t ky, int32_t* dst) {
    return ConvolveTo32(src, width, height, kernel, kx, ky, dst);
}

// The kernel must hold nine weights, row by row. Even a 1 x 1 image is accepted, as its border of
// 1 just repeats the only pixel.
int XrFilter3x3_16u(const uint16_t* src, int32_t width, int32_t height, const float* kernel, uint16_t* dst) {
    if (dst == nullptr) {
        return -1;
    }
    return Convolve(src, width, height, kernel, 3, 3, false,
                    [dst](int64_t i, int64_t v) { dst[i] = static_cast<uint16_t>(Limit(v, 255)); });
}
