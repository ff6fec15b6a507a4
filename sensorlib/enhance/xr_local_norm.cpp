// Masked local normalisation (see xr_local_norm.h). Every function that
// allocates leaves through one release block.
#include "sensorlib/enhance/xr_local_norm.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

// Rescales a 16-bit image to 0..255 by how far each pixel lies from the mean of its neighbourhood,
// leaving pixels of 255 and above out of the statistics. XrLocalNormalize_16u drives the chain: it
// builds a 0/1 mask, takes window means and deviations from integral images, forms z-scores and
// passes them to XrMaskedRangeTo255_32s. That function intersects a histogram range with a
// mean-and-deviation range and maps the scores in place. The stages share nothing but the buffers
// handed along, so their order matters: mask, statistics, z-scores, range.
constexpr int64_t kBins = 400;

// Sum over rows y0..y1 - 1 and columns x0..x1 - 1 from four corners of an integral image iw
// entries wide. The corners may have wrapped in 32 bits; the unsigned differences cancel that, so
// the result is exact while the window's own total stays below 2^32.
inline uint32_t Box(const uint32_t* I, int64_t iw, int64_t y0, int64_t y1, int64_t x0, int64_t x1) {
    return I[y0 * iw + x0] - I[y1 * iw + x0] - I[y0 * iw + x1] + I[y1 * iw + x1];
}

// trunc(sqrt(v)) with v rounded to single precision, the root taken in
// double and rounded to single.
inline int64_t FloatRoot(int64_t v) {
    return static_cast<int64_t>(static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(v)))));
}

}  // namespace

void XrIntegral_32u(const uint32_t* src, int32_t rows, int32_t cols, uint32_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 0 || cols < 0) return;
    const int64_t iw = static_cast<int64_t>(cols) + 1;
    std::fill(dst, dst + iw, 0u);
    for (int32_t y = 0; y < rows; ++y) {
        const uint32_t* s = src + static_cast<int64_t>(y) * cols;
        const uint32_t* up = dst + y * iw;
        uint32_t* out = dst + (y + 1) * iw;
        out[0] = 0;
        uint32_t run = 0;
        for (int32_t x = 0; x < cols; ++x) {
            run += s[x];
            // The entry above already covers the earlier rows, so adding this row's sum so far
            // completes the rectangle.
            out[x + 1] = up[x + 1] + run;
        }
    }
}

int XrMaskedLocalStats_16u(const uint16_t* src, const uint8_t* mask, int32_t rows, int32_t cols, int32_t k,
                           int32_t* mean, int32_t* dev) {
    if (src == nullptr || mask == nullptr || mean == nullptr || dev == nullptr || rows < 1 || cols < 1 ||
        k < 1) {
        return -1;
    }
    const int64_t n = static_cast<int64_t>(rows) * cols, ni = (static_cast<int64_t>(rows) + 1) * (cols + 1);
    // The window takes k / 2 pixels on either side of the centre: k = 9 reaches 4 each way, and an
    // even k = 8 gives the same 9-wide window.
    const int64_t h = k / 2, iw = static_cast<int64_t>(cols) + 1;
    int ret = 0;
    uint32_t* s1 = XrAllocTyped<uint32_t>(n);
    uint32_t* s2 = XrAllocTyped<uint32_t>(n);
    uint32_t* c = XrAllocTyped<uint32_t>(n);
    uint32_t* i1 = XrAllocTyped<uint32_t>(ni);
    uint32_t* i2 = XrAllocTyped<uint32_t>(ni);
    uint32_t* ic = XrAllocTyped<uint32_t>(ni);
    if (s1 == nullptr || s2 == nullptr || c == nullptr || i1 == nullptr || i2 == nullptr || ic == nullptr) {
        ret = -2;
    } else {
        for (int64_t i = 0; i < n; ++i) {
            const uint32_t v = mask[i] != 0 ? src[i] : 0u;
            s1[i] = v;
            s2[i] = v * v;
            // The mask value itself is summed, so cnt is a pixel count only for a mask of 0s and
            // 1s, as XrLocalNormalize_16u builds it.
            c[i] = mask[i];
        }
        XrIntegral_32u(s1, rows, cols, i1);
        XrIntegral_32u(s2, rows, cols, i2);
        XrIntegral_32u(c, rows, cols, ic);
        for (int64_t y = 0; y < rows; ++y) {
            const int64_t y0 = std::max<int64_t>(y - h, 0), y1 = std::min<int64_t>(y + h + 1, rows);
            for (int64_t x = 0; x < cols; ++x) {
                const int64_t x0 = std::max<int64_t>(x - h, 0), x1 = std::min<int64_t>(x + h + 1, cols);
                const int64_t s = Box(i1, iw, y0, y1, x0, x1), ss = Box(i2, iw, y0, y1, x0, x1);
                const int64_t cnt = Box(ic, iw, y0, y1, x0, x1);
                // These values stand for a window without valid pixels; a deviation of 1 keeps the
                // later division defined.
                int64_t m = 0, d = 1;
                if (cnt != 0) {
                    m = (s * 256 + cnt / 2) / cnt;
                    // Valid pixels 10 and 20 give s = 30, ss = 500 and cnt = 2: m = 7681 / 2 =
                    // 3840 (15 in Q8), var = 100 / 5 = 20, the root is cut to 4 and d = 1024.
                    // Because the root is cut before scaling, d is either 1 or a multiple of 256.
                    const int64_t var = (ss * cnt - s * s) / (cnt * cnt + 1);
                    d = var > 0 ? FloatRoot(var) * 256 : 1;
                    if (d == 0) d = 1;
                }
                mean[y * cols + x] = static_cast<int32_t>(m);
                dev[y * cols + x] = static_cast<int32_t>(d);
            }
        }
    }
    XR_SAFE_FREE(ic);
    XR_SAFE_FREE(i2);
    XR_SAFE_FREE(i1);
    XR_SAFE_FREE(c);
    XR_SAFE_FREE(s2);
    XR_SAFE_FREE(s1);
    return ret;
}

void XrMaskedRobustRange(const int32_t* src, const uint8_t* mask, int32_t rows, int32_t cols, int32_t* upper,
                         int32_t* lower) {
    if (upper == nullptr || lower == nullptr) return;
    *upper = *lower = 0;
    if (src == nullptr || mask == nullptr || rows < 1 || cols < 1) return;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    int64_t cnt = 0, mn = INT32_MAX, mx = INT32_MIN;
    for (int64_t i = 0; i < n; ++i) {
        if (mask[i] == 0) continue;
        ++cnt;
        mn = std::min<int64_t>(mn, src[i]);
        mx = std::max<int64_t>(mx, src[i]);
    }
    if (cnt == 0) return;
    // When the valid values are all equal, span is 0, the histogram stays empty and neither scan
    // finds a crossing, so both limits equal that value.
    const int64_t span = mx - mn;
    int64_t hist[kBins] = {};
    if (span > 0) {
        // (v - mn) * 399 passes 32 bits for white-area z-scores: 64-bit.
        for (int64_t i = 0; i < n; ++i) {
            if (mask[i] == 0) continue;
            // Each pixel splits a weight of span between two neighbouring bins according to its
            // position. With mn = 0 and span = 1000, the value 500 gives t = 199500, q0 = 199 and
            // rem = 500, so bins 199 and 200 get 500 each. The maximum falls on bin 399 with rem
            // 0.
            const int64_t t = (src[i] - mn) * (kBins - 1);
            const int64_t q0 = t / span, rem = t - q0 * span;
            const int64_t q = std::clamp<int64_t>(q0, 0, kBins - 1);
            hist[q] += span - rem;
            hist[q == kBins - 1 ? q : q + 1] += rem;
        }
    }
    // The weights add up to cnt * span, so a 200th of that is the 0.5 % tail at either end.
    const int64_t target = cnt * span / 200;
    int64_t lowPoint = 0, highPoint = 0;
    for (int64_t b = 0, cum = 0; b < kBins; ++b) {
        const int64_t next = cum + hist[b];
        if (next > target) {
            // Picks the bin edge whose running total is nearer the target, which can be -1. With
            // 50 valid pixels and span 1000 the target is 250 and bin 0 holds at least 1000, so
            // the lower limit becomes mn - 2; XrMaskedRangeTo255_32s raises it back to the
            // minimum.
            lowPoint = (target - cum) < (next - target) ? b - 1 : b;
            break;
        }
        cum = next;
    }
    // If bins 1 to 399 together do not exceed the target, highPoint stays 0 and the upper limit
    // equals the minimum.
    for (int64_t b = kBins - 1, cum = 0; b >= 1; --b) {
        const int64_t next = cum + hist[b];
        if (next > target) {
            highPoint = (target - cum) < (next - target) ? b - 1 : b;
            break;
        }
        cum = next;
    }
    *lower = static_cast<int32_t>(mn + (lowPoint * span + 200) / (kBins - 1));
    *upper = static_cast<int32_t>(mn + (highPoint * span + 200) / (kBins - 1));
}

void XrMaskedSigmaRange(const int32_t* src, const uint8_t* mask, int32_t rows, int32_t cols, int32_t* upper,
                        int32_t* lower) {
    if (upper == nullptr || lower == nullptr) return;
    *upper = *lower = 0;
    if (src == nullptr || mask == nullptr || rows < 1 || cols < 1) return;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    int64_t cnt = 0, sum = 0, sumsq = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (mask[i] == 0) continue;
        ++cnt;
        sum += src[i];
        sumsq += static_cast<int64_t>(src[i]) * src[i];
    }
    // The (0, 0) left here acts as a real limit in XrMaskedRangeTo255_32s: lo is then at least 0
    // and hi at most 0, so an image with 100 valid pixels or fewer becomes all 1s.
    if (cnt <= 100) return;
    const int64_t mean = (sum + cnt / 2) / cnt, msq = (sumsq + cnt / 2) / cnt;
    const int64_t var = msq - mean * mean;
    const int64_t dev = var > 0 ? FloatRoot(var) : 1;
    *upper = static_cast<int32_t>(mean + 3 * dev);
    *lower = static_cast<int32_t>(mean - 3 * dev);
}

int XrMaskedRangeTo255_32s(int32_t* img, const uint8_t* mask, int32_t rows, int32_t cols) {
    if (img == nullptr || mask == nullptr || rows < 1 || cols < 1) return -1;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    int64_t mn = INT32_MAX, mx = INT32_MIN;
    for (int64_t i = 0; i < n; ++i) {
        if (mask[i] == 0) continue;
        mn = std::min<int64_t>(mn, img[i]);
        mx = std::max<int64_t>(mx, img[i]);
    }
    int32_t u1, l1, u2, l2;
    XrMaskedRobustRange(img, mask, rows, cols, &u1, &l1);
    XrMaskedSigmaRange(img, mask, rows, cols, &u2, &l2);
    // The intersection of three ranges. Without valid pixels mn is still INT32_MAX and mx
    // INT32_MIN, so the test below fails and the fill runs.
    const int64_t lo = std::max<int64_t>({mn, l1, l2}), hi = std::min<int64_t>({mx, u1, u2});
    if (hi > lo) {
        const int64_t span = hi - lo;
        for (int64_t i = 0; i < n; ++i) {
            // Pixels outside the mask are mapped too, and the clamp holds them in range. With lo =
            // -4096 and hi = 4096, a score of 0 gives (1044480 + 4096) / 8192 = 128.
            img[i] =
                static_cast<int32_t>(std::clamp<int64_t>(((img[i] - lo) * 255 + span / 2) / span, 0, 255));
        }
    } else {
        std::fill(img, img + n, 1);
    }
    return 0;
}

int XrLocalNormalize_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t k, uint16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1 || k < 1) return -1;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    int ret = 0;
    uint8_t* mask = XrAllocTyped<uint8_t>(n);
    int32_t* mean = XrAllocTyped<int32_t>(n);
    int32_t* dev = XrAllocTyped<int32_t>(n);
    int32_t* z = XrAllocTyped<int32_t>(n);
    do {
        if (mask == nullptr || mean == nullptr || dev == nullptr || z == nullptr) {
            ret = -2;
            break;
        }
        for (int64_t i = 0; i < n; ++i) mask[i] = src[i] < 255 ? 1 : 0;
        const int st = XrMaskedLocalStats_16u(src, mask, rows, cols, k, mean, dev);
        if (st != 0) {
            ret = st == -2 ? -2 : -3;
            break;
        }
        // Both terms are Q8, so the factor 4096 makes the quotient Q12, and dev / 2 is there for
        // rounding. A pixel of 20 with mean 3840 and deviation 1024 gives (512 + 1280 * 4096) /
        // 1024 = 5120, which is 1.25 deviations.
        for (int64_t i = 0; i < n; ++i) {
            // 64-bit: a white pixel without valid neighbours has dev 1 and a
            // numerator of 255 * 256 * 4096.
            const int64_t zz = (dev[i] / 2 + (static_cast<int64_t>(src[i]) * 256 - mean[i]) * 4096) / dev[i];
            z[i] = static_cast<int32_t>(std::clamp<int64_t>(zz, INT32_MIN, INT32_MAX));
        }
        if (XrMaskedRangeTo255_32s(z, mask, rows, cols) != 0) {
            ret = -4;
            break;
        }
        // The first write to dst comes after the last read of src, which is why dst may be src and
        // why a failure leaves dst untouched.
        for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<uint16_t>(z[i]);
    } while (false);
    XR_SAFE_FREE(z);
    XR_SAFE_FREE(dev);
    XR_SAFE_FREE(mean);
    XR_SAFE_FREE(mask);
    return ret;
}
