// Masked statistics and normalisation of 16-bit images (see
// xr_masked_stats16.h). Every function that allocates leaves through one
// release block.
#include "sensorlib/enhance/xr_masked_stats16.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

// Gathers statistics over the valid pixels of an image and uses them to bring values onto 0..255,
// next to a few plain per-pixel operations. XrMaskedLocalMeanStd_16u sums a validity count, the
// values and their squares through XrIntegralImage_32u and reads each window from four corners.
// XrMaskedNormalize_32s takes the overlap of the plain extremes, a percentile range and a
// mean-and-deviation range, then maps the image in place. No state is kept between calls, and
// working buffers live only within the function that allocates them.
constexpr int32_t kBins = 400;

// The rectangle is half-open: row y1 and column x1 lie outside it. Unsigned arithmetic cancels any
// wrap of the corners, provided the true window sum fits in 32 bits.
inline uint32_t Box(const uint32_t* I, int64_t iw, int32_t y0, int32_t y1, int32_t x0, int32_t x1) {
    return I[y0 * iw + x0] - I[y1 * iw + x0] - I[y0 * iw + x1] + I[y1 * iw + x1];
}

}  // namespace

int XrIntegralImage_32u(const uint32_t* src, int32_t rows, int32_t cols, uint32_t* dst) {
    if (dst == nullptr || cols < 0) return 0;
    const int64_t iw = static_cast<int64_t>(cols) + 1;
    std::fill(dst, dst + iw, 0u);
    // Row 0 has been cleared by now, so a null src still leaves a zero first row. The return value
    // is 0 on every path and cannot report this.
    if (src == nullptr) return 0;
    for (int32_t y = 0; y < rows; ++y) {
        const uint32_t* s = src + static_cast<int64_t>(y) * cols;
        const uint32_t* up = dst + y * iw;
        uint32_t* out = dst + (y + 1) * iw;
        out[0] = 0;
        uint32_t run = 0;
        for (int32_t x = 0; x < cols; ++x) {
            run += s[x];
            out[x + 1] = up[x + 1] + run;
        }
    }
    return 0;
}

int XrMaskedLocalMeanStd_16u(const uint16_t* src, const uint8_t* mask, int32_t rows, int32_t cols, int32_t r,
                             uint32_t* mean, uint32_t* dev) {
    if (src == nullptr || mask == nullptr || mean == nullptr || dev == nullptr || rows < 1 || cols < 1 ||
        r < 0) {
        return -1;
    }
    const int64_t n = static_cast<int64_t>(rows) * cols;
    const int64_t ni = (static_cast<int64_t>(rows) + 1) * (cols + 1);
    int ret = 0;
    uint32_t* v = XrAllocTyped<uint32_t>(n);
    uint32_t* x1v = XrAllocTyped<uint32_t>(n);
    uint32_t* x2v = XrAllocTyped<uint32_t>(n);
    uint32_t* iv = XrAllocTyped<uint32_t>(ni);
    uint32_t* ix = XrAllocTyped<uint32_t>(ni);
    uint32_t* ix2 = XrAllocTyped<uint32_t>(ni);
    if (v == nullptr || x1v == nullptr || x2v == nullptr || iv == nullptr || ix == nullptr ||
        ix2 == nullptr) {
        ret = -2;
    } else {
        for (int64_t i = 0; i < n; ++i) {
            // Any non-zero mask byte counts as one pixel, so a 0/255 mask gives the same
            // statistics as a 0/1 mask.
            const uint32_t ok = mask[i] != 0 ? 1u : 0u;
            const uint32_t s = src[i];
            v[i] = ok;
            x1v[i] = ok * s;
            x2v[i] = ok * s * s;
        }
        XrIntegralImage_32u(v, rows, cols, iv);
        XrIntegralImage_32u(x1v, rows, cols, ix);
        XrIntegralImage_32u(x2v, rows, cols, ix2);
        const int64_t iw = static_cast<int64_t>(cols) + 1;
        for (int32_t y = 0; y < rows; ++y) {
            // The far edge is formed in 64 bits because y + r + 1 can pass the 32-bit limit for a
            // very large r; clipping to rows then makes it fit again.
            const int32_t y0 = std::max(0, y - r),
                          y1 = static_cast<int32_t>(std::min<int64_t>(int64_t{y} + r + 1, rows));
            for (int32_t x = 0; x < cols; ++x) {
                const int32_t x0 = std::max(0, x - r);
                const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(int64_t{x} + r + 1, cols));
                const uint64_t cnt = Box(iv, iw, y0, y1, x0, x1);
                const uint64_t s1 = Box(ix, iw, y0, y1, x0, x1);
                const uint64_t s2 = Box(ix2, iw, y0, y1, x0, x1);
                const uint64_t a = cnt * s2, b = s1 * s1;
                // The subtraction is unsigned, so without this test a smaller a would turn into a
                // huge variance.
                const uint64_t vn = a < b ? 1u : a - b;
                uint64_t m, d;
                // Valid pixels 100, 104 and 108 give s1 = 312, s2 = 32480 and cnt = 3: m = 79873 /
                // 3 = 26624 (104 x 256), vn = 97440 - 97344 = 96, then 96 / 10 = 9, root 3 and d =
                // 768.
                if (cnt >= 2) {
                    m = ((s1 << 8) + cnt / 2) / cnt;
                    d = static_cast<uint64_t>(
                            static_cast<uint32_t>(std::sqrt(static_cast<double>(vn / (cnt * cnt + 1)))))
                        << 8;
                } else {
                    // Keeps a count of 0 away from the division by cnt. With one valid pixel a
                    // equals b, and with none both are 0, so d is 0 here and is raised to 1 below.
                    m = s1 << 8;
                    d = vn / (cnt * cnt + 1);
                }
                uint32_t d32 = static_cast<uint32_t>(d);
                if (d32 == 0) d32 = 1;
                mean[static_cast<int64_t>(y) * cols + x] = static_cast<uint32_t>(m);
                dev[static_cast<int64_t>(y) * cols + x] = d32;
            }
        }
    }
    XR_SAFE_FREE(ix2);
    XR_SAFE_FREE(ix);
    XR_SAFE_FREE(iv);
    XR_SAFE_FREE(x2v);
    XR_SAFE_FREE(x1v);
    XR_SAFE_FREE(v);
    return ret;
}

int XrMaskedPercentileRange(const int32_t* src, const uint8_t* mask, int32_t rows, int32_t cols,
                            int32_t* high, int32_t* low) {
    if (src == nullptr || mask == nullptr || high == nullptr || low == nullptr) return -1;
    *high = *low = 0;
    if (rows < 1 || cols < 1) return 0;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    // mx starts at 0, so the top of the range is never below 0, even if all valid values are
    // negative. Without valid pixels the span is negative and both results stay 0.
    int64_t c = 0, mn = 0x7FFFFF00, mx = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (mask[i] == 0) continue;
        ++c;
        mn = std::min<int64_t>(mn, src[i]);
        mx = std::max<int64_t>(mx, src[i]);
    }
    const int64_t span = mx - mn;
    if (span < 1) return 0;
    // 64-bit weights: (v - mn) * 399 and span * count pass 32 bits for the
    // z-scores of white areas.
    int64_t hist[kBins] = {};
    for (int64_t i = 0; i < n; ++i) {
        if (mask[i] == 0) continue;
        // A value's weight of span is shared between the two bins it lies between. With mn = -100
        // and span = 400, the value 0 gives t = 39900, q = 99 and rem = 300: bin 99 gets 100 and
        // bin 100, the nearer one, gets 300.
        const int64_t t = (src[i] - mn) * (kBins - 1);
        const int64_t q = t / span, rem = t - q * span;
        const int64_t b = std::clamp<int64_t>(q, 0, kBins - 1);
        hist[b] += span - rem;
        hist[b >= kBins - 1 ? b : b + 1] += rem;
    }
    // Each valid pixel contributed span in total, so this is 0.5 % of the whole histogram weight.
    const int64_t target = span * c * 5 / 1000;
    int64_t lowBin = kBins - 1;
    for (int64_t b = 0, cum = 0; b < kBins; ++b) {
        const int64_t prev = cum;
        cum += hist[b];
        if (cum > target) {
            // Chooses b - 1 when the total before this bin is closer to the target. At b = 0 that
            // yields -1 and a low point that can lie under mn; XrMaskedNormalize_32s corrects it
            // by also taking its own minimum into account.
            lowBin = (target - prev) < (hist[b] - target + prev) ? b - 1 : b;
            break;
        }
    }
    *low = static_cast<int32_t>(mn + (lowBin * span + 200) / (kBins - 1));
    *high = static_cast<int32_t>(mn);
    // high keeps the value mn when the upper bins never pass the target. With 999 valid pixels at
    // 0 and one at 1000 the target is 5000 but bin 399 holds only 1000, so high is 0 and
    // XrMaskedNormalize_32s finds an empty range.
    for (int64_t b = kBins - 1, cum = 0; b >= 1; --b) {
        const int64_t prev = cum;
        cum += hist[b];
        if (cum > target) {
            const int64_t hb = (target - prev) < (hist[b] - target + prev) ? b - 1 : b;
            *high = static_cast<int32_t>(mn + (hb * span + 200) / (kBins - 1));
            break;
        }
    }
    return 0;
}

int XrMaskedMeanStdRange(const int32_t* src, const uint8_t* mask, int32_t rows, int32_t cols, int32_t* high,
                         int32_t* low) {
    if (src == nullptr || mask == nullptr || high == nullptr || low == nullptr) return -1;
    *high = *low = 0;
    if (rows < 1 || cols < 1) return 0;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    int64_t c = 0, sum = 0, sumsq = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (mask[i] == 0) continue;
        ++c;
        sum += src[i];
        sumsq += static_cast<int64_t>(src[i]) * src[i];
    }
    // The zeros returned here are not ignored by XrMaskedNormalize_32s: they force lo to at least
    // 0 and hi to at most 0, so fewer than 101 valid pixels end in -4.
    if (c < 101) return 0;
    const int64_t mean = (sum + c / 2) / c, msq = (sumsq + c / 2) / c;
    int64_t dev = 1;
    // A mean of 100 with a mean square of 10400 gives a deviation of 20 and the range 40..160.
    // Equal values keep the deviation at 1, so the range is still 6 wide.
    if (mean * mean < msq) dev = static_cast<int64_t>(std::sqrt(static_cast<double>(msq - mean * mean)));
    *low = static_cast<int32_t>(mean - 3 * dev);
    *high = static_cast<int32_t>(mean + 3 * dev);
    return 0;
}

int XrMaskedNormalize_32s(int32_t* img, const uint8_t* mask, int32_t rows, int32_t cols) {
    if (img == nullptr || mask == nullptr || rows < 1 || cols < 1) return -1;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    // Without valid pixels these start values survive, lo ends above hi and the function returns
    // -4.
    int64_t mn = 1 << 24, mx = -(1 << 24);
    for (int64_t i = 0; i < n; ++i) {
        if (mask[i] == 0) continue;
        mn = std::min<int64_t>(mn, img[i]);
        mx = std::max<int64_t>(mx, img[i]);
    }
    int32_t hi1, lo1, hi2, lo2;
    if (XrMaskedPercentileRange(img, mask, rows, cols, &hi1, &lo1) != 0) return -2;
    if (XrMaskedMeanStdRange(img, mask, rows, cols, &hi2, &lo2) != 0) return -3;
    const int64_t lo = std::max<int64_t>({mn, lo1, lo2});
    const int64_t hi = std::min<int64_t>({mx, hi1, hi2});
    const int64_t range = hi - lo;
    // Leaves before the first write, so the caller still has the original values; this also keeps
    // the division below from meeting a zero range.
    if (range <= 0) return -4;
    for (int64_t i = 0; i < n; ++i) {
        // Half the range is added for rounding, and masked-out pixels are mapped as well. With lo
        // = 0 and hi = 1000, 500 gives 128000 / 1000 = 128, while -20 gives -4 and is clamped to
        // 0.
        const int64_t v = ((img[i] - lo) * 255 + range / 2) / range;
        img[i] = static_cast<int32_t>(std::clamp<int64_t>(v, 0, 255));
    }
    return 0;
}

int XrBlend6535_16u(const uint16_t* a, const uint16_t* b, int32_t rows, int32_t cols, uint16_t* dst) {
    if (a == nullptr || b == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    for (int64_t i = 0; i < n; ++i) {
        // The largest sum, 100 * 65535 + 50, fits in 32 bits and divides back to 65535, so the
        // cast loses nothing. For a = 200 and b = 100 the result is 16550 / 100 = 165.
        dst[i] = static_cast<uint16_t>((65u * a[i] + 35u * b[i] + 50u) / 100u);
    }
    return 0;
}

int XrMinMaxStretch_16u(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    uint32_t lo = 65535, hi = 0;
    for (int64_t i = 0; i < n; ++i) {
        lo = std::min<uint32_t>(lo, src[i]);
        hi = std::max<uint32_t>(hi, src[i]);
    }
    // The 255 for a flat image only avoids a division by zero; every difference is 0 there, so the
    // output is 0.
    const uint32_t range = hi > lo ? hi - lo : 255;
    // Truncates instead of rounding: with lo = 50 and hi = 150, the value 100 gives 12750 / 100 =
    // 127. The extremes were found in a separate pass, so writing over src does not disturb them.
    for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<uint16_t>((src[i] - lo) * 255u / range);
    return 0;
}

int XrCopyImage_16u(const uint16_t* src, uint16_t* dst, int32_t rows, int32_t cols) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
    // memmove keeps the copy correct when the two buffers overlap, and the size is multiplied as
    // size_t so that it does not overflow 32-bit int.
    std::memmove(dst, src, static_cast<size_t>(rows) * static_cast<size_t>(cols) * sizeof(uint16_t));
    return 0;
}
