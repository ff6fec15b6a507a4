// Sigmoid tone curves and adaptive thresholds (see xr_tone.h).
//
// The tone curves share one frame (argument checks, destination creation,
// statistics image, histogram, curve application); the variants differ only in
// how they pick the range [lo, hi] and build the 256-entry curve. Images with
// a padded row stride are handled through a dense copy for the mean filter.
// A curve-width factor of 0 gives the limit of the sigmoid (a step at the
// mean, 128 at the mean itself) instead of NaN.
#include "sensorlib/imagecore/xr_tone.h"

#include <cmath>
#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_mean_median.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

// Maps 8-bit images to contrast-raised or two-level ones. The three XrLomo entries only choose a
// variant: LomoFrame first uses the destination to hold the statistics image, takes its histogram,
// lets BuildCurve fill a lookup table and then overwrites the destination with the mapped source.
// The threshold functions build an inverted or plain working copy, compute local statistics from
// it and compare each pixel with them. Work buffers are released after a do/while(false) block, so
// a failing step sets ret and breaks rather than returning.
enum class Variant { kClip, kQuantile, kSmoothed };

// 256 / (1 + e^-t), rounded half away from zero, at most 255.
int32_t Sigmoid(float t) {
    // NaN has to go before the cast below, because converting it to an integer is undefined.
    // Infinite t needs no such care: it gives 256 / 1 or 256 / infinity, hence 255 or 0.
    if (std::isnan(t)) {
        t = 0.0f;  // 0 / 0 when the factor is 0 at the mean itself
    }
    const double v =
        std::round(256.0 / (1.0 + std::pow(static_cast<double>(2.7182817f), -static_cast<double>(t))));
    // The cap matters for large t: t = 0 gives 128, but t = 7 gives 255.77, which rounds to 256
    // and would wrap to 0 in an 8-bit pixel.
    return v > 255.0 ? 255 : static_cast<int32_t>(v);
}

// Mean grey level over [lo, hi]: (sum h[g] g + n / 2) / n, 127 without pixels.
uint32_t MeanLevel(const uint32_t* h, int lo, int hi) {
    // The sums are 64-bit because level times count passes 32 bits at about 16.8 million white
    // pixels. Adding n / 2 rounds to nearest: three pixels at 10 and one at 13 give (43 + 2) / 4 =
    // 11.
    uint64_t n = 0, s = 0;
    for (int g = lo; g <= hi; ++g) {
        n += h[g];
        s += static_cast<uint64_t>(h[g]) * static_cast<uint32_t>(g);
    }
    return n == 0 ? 127u : static_cast<uint32_t>((s + n / 2) / n);
}

// Weights 1-2-1 with the end levels copied; in and out must be different arrays, since each output
// needs its unsmoothed neighbours. The shift truncates, so counts can shrink: a lone 4 becomes 1,
// 2, 1, and a lone 1 vanishes.
void SmoothHist(const uint32_t* in, uint32_t* out) {
    out[0] = in[0];
    out[255] = in[255];
    for (int i = 1; i < 255; ++i) out[i] = (in[i - 1] + 2 * in[i] + in[i + 1]) >> 2;
}

// Level reached counting down from `from` until at least q are counted; 0 when
// level 1 is passed without reaching q.
int CountDown(const uint32_t* h, int from, uint64_t q) {
    // Level 0 is not examined, only returned as the fallback. With q = 0 the first test already
    // holds and `from` itself comes back.
    uint64_t sum = 0;
    for (int g = from; g >= 1; --g) {
        sum += h[g];
        if (sum >= q) return g;
    }
    return 0;
}

// Mirror of CountDown from the dark end: the lowest level at which at least q pixels are counted.
// q = 0 gives level 0 even when that level is empty.
int CountUp(const uint32_t* h, uint64_t q) {
    uint64_t sum = 0;
    for (int g = 0; g < 256; ++g) {
        sum += h[g];
        if (sum >= q) return g;
    }
    return 255;
}

// Fills curve[first..last] only. A smaller factor makes the slope steeper: with m = 100, width =
// 50 and factor = 0.1, level 105 gives t = 1 and output 187, while level 95 gives t = -1 and
// output 69.
void SigmoidCurve(int32_t* curve, int first, int last, uint32_t m, int32_t width, float factor) {
    for (int g = first; g <= last; ++g) {
        // m is cast to signed before the subtraction; in unsigned arithmetic the levels below the
        // mean would wrap to huge positive values.
        const float t =
            (static_cast<float>(g - static_cast<int32_t>(m)) / static_cast<float>(width)) / factor;
        curve[g] = Sigmoid(t);
    }
}

// Builds the curve for the histogram of the statistics image; false when the
// image has no occupied level.
bool BuildCurve(Variant variant, uint32_t* h, int64_t pixels, uint8_t sw, float factor, int32_t* curve) {
    int lo = 0;
    while (lo < 256 && h[lo] == 0) ++lo;
    if (lo == 256) {
        return false;
    }
    // No lower bound is needed in this scan, because the occupied level lo found above stops it.
    int hi = 255;
    while (h[hi] == 0) --hi;

    if (variant == Variant::kSmoothed) {
        // The array s only carries the first pass; the second writes its result back into h, so
        // everything below in this branch works on smoothed counts.
        uint32_t s[256];
        SmoothHist(h, s);
        SmoothHist(s, h);
        int p = 255;
        // The >= moves p down on equal counts, so the lowest of several equal peaks in 201..255 is
        // taken.
        for (int g = 255; g >= 201; --g) {
            if (h[g] >= h[p]) p = g;
        }
        const double big = 0.2 * static_cast<double>(pixels);
        int u = 255;
        // A peak above 20 % of the pixels is cut off by walking down to a level under both limits,
        // at the lowest to 200. For 1000 pixels the limits are 200 and 85 % of the peak: a peak of
        // 300 gives 255, so 200 decides; a peak of 220 gives 187, which decides instead.
        if (h[p] > big) {
            const double drop = 0.85 * h[p];
            u = p;
            while (u > 200 && !(h[u] < big && h[u] < drop)) --u;
        }
        // The quantile is taken from the pixels up to u, not from the whole image, so a removed
        // peak does not enlarge the 10 % cut. If smoothing emptied the histogram, q is 0, the
        // range becomes 0..255 and MeanLevel supplies 127.
        uint64_t total = 0;
        for (int g = 0; g <= u; ++g) total += h[g];
        const uint64_t q = static_cast<uint64_t>(0.1 * static_cast<double>(total));
        hi = CountDown(h, u, q);
        lo = CountUp(h, q);
        const uint32_t m = MeanLevel(h, lo, hi);
        // The floor of 50 keeps a narrow histogram from producing a nearly vertical curve: the
        // range 100..109 counts as 50 wide, not 10.
        const int32_t width = hi - lo + 1 < 50 ? 50 : hi - lo + 1;
        SigmoidCurve(curve, 0, 255, m, width, factor);
        return true;
    }

    // Pixels at 255 would otherwise stretch the range to its end. Levels 251 to 254 are passed
    // over as well; if nothing at or below 250 is occupied, hi stays 255. The level found is
    // occupied, so it cannot lie below lo.
    if (variant == Variant::kClip && sw != 0 && h[255] != 0) {
        int c = 250;
        while (c >= 0 && h[c] == 0) --c;
        if (c >= 0) hi = c;
    }
    if (variant == Variant::kQuantile && sw != 0) {
        // Below 10 pixels q truncates to 0 and the range becomes the full 0..255, whatever levels
        // are occupied.
        const uint64_t q = static_cast<uint64_t>(0.1 * static_cast<double>(pixels));
        hi = CountDown(h, 255, q);
        lo = CountUp(h, q);
    }
    const int32_t width = hi - lo + 1;
    // Writing the test as !(factor > 0) sends a NaN factor to the ramp too.
    if (variant == Variant::kQuantile && (lo > 60 || !(factor > 0.0f))) {
        for (int g = lo; g <= hi; ++g) {
            // The ramp starts from level 0, not from lo: for lo = 70 and hi = 169 the width is
            // 100, level 70 gives 179, and levels from 100 up are held at 255.
            const int32_t v = static_cast<int32_t>(static_cast<double>(g) / width * 256.0);
            curve[g] = v > 255 ? 255 : v;
        }
    } else {
        SigmoidCurve(curve, lo, hi, MeanLevel(h, lo, hi), width, factor);
    }
    // The source can hold levels outside the range, through the cuts or because the statistics
    // came from a smoothed image. Those above hi repeat the last value; those below lo keep the 0
    // with which the caller initialised the curve, so that initialisation is needed.
    for (int g = hi + 1; g < 256; ++g) curve[g] = curve[hi];
    return true;
}

int LomoFrame(Variant variant, const XrImage* src, XrImage** dst, int32_t radius, uint8_t sw, float factor) {
    if (src == nullptr || dst == nullptr || src->depth != DEPTH_8U || src->imageData == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrLomoU8Image.........input image is not reliable\n");
        return -1;
    }
    if (*dst == nullptr) {
        const XrSize size{src->height, src->width};
        *dst = XrCreateImage(&size, DEPTH_8U);
        if (*dst == nullptr) {
            return -3;
        }
    }
    XrImage* out = *dst;
    if (out->width != src->width || out->height != src->height || out->depth != DEPTH_8U ||
        out->imageData == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrLomoU8Image.........size not reliable\n");
        return -2;
    }
    const int32_t W = src->width, H = src->height;
    if (W == 0 || H == 0) {
        return 0;
    }
    int ret = 0;
    uint8_t* dense = nullptr;
    do {
        // Statistics image into dst: the mean-filtered or plain source.
        if (radius >= 1) {
            // The filter takes 16-bit sizes, so a larger value would be cut by the casts below,
            // 65536 becoming 0.
            if (W > 65535 || H > 65535 || radius > 65535) {
                ret = -3;
                break;
            }
            // The filter is given no row stride, so it can work on the images directly only if
            // neither has padding at its row ends.
            const bool packed = src->widthStep == W && out->widthStep == W;
            if (!packed) {
                dense =
                    static_cast<uint8_t*>(XrSafeAlloc(static_cast<uint32_t>(static_cast<int64_t>(W) * H)));
                if (dense == nullptr) {
                    ret = -3;
                    break;
                }
                for (int32_t y = 0; y < H; ++y) {
                    std::memcpy(dense + static_cast<int64_t>(y) * W,
                                src->imageData + static_cast<int64_t>(y) * src->widthStep,
                                static_cast<size_t>(W));
                }
            }
            uint8_t* buf = packed ? out->imageData : dense;
            if (XrMeanFilter_u8(packed ? src->imageData : dense, static_cast<uint16_t>(W),
                                static_cast<uint16_t>(H), static_cast<uint16_t>(radius), buf) != 0) {
                ret = -3;
                break;
            }
            if (!packed) {
                for (int32_t y = 0; y < H; ++y) {
                    std::memcpy(out->imageData + static_cast<int64_t>(y) * out->widthStep,
                                dense + static_cast<int64_t>(y) * W, static_cast<size_t>(W));
                }
            }
        } else if (out != src) {
            // A destination that is the source itself already holds the statistics image, and
            // memcpy must not be given overlapping blocks.
            for (int32_t y = 0; y < H; ++y) {
                std::memcpy(out->imageData + static_cast<int64_t>(y) * out->widthStep,
                            src->imageData + static_cast<int64_t>(y) * src->widthStep,
                            static_cast<size_t>(W));
            }
        }
        uint32_t hist[256] = {};
        for (int32_t y = 0; y < H; ++y) {
            const uint8_t* p = out->imageData + static_cast<int64_t>(y) * out->widthStep;
            for (int32_t x = 0; x < W; ++x) ++hist[p[x]];
        }
        int32_t curve[256] = {};
        if (!BuildCurve(variant, hist, static_cast<int64_t>(W) * H, sw, factor, curve)) {
            break;
        }
        // The curve applies to the unsmoothed source.
        for (int32_t y = 0; y < H; ++y) {
            const uint8_t* s = src->imageData + static_cast<int64_t>(y) * src->widthStep;
            uint8_t* d = out->imageData + static_cast<int64_t>(y) * out->widthStep;
            // Each pixel is read before its own cell is written, so without smoothing the mapping
            // also works when source and destination are one image.
            for (int32_t x = 0; x < W; ++x) d[x] = static_cast<uint8_t>(curve[s[x]]);
        }
    } while (false);
    XR_SAFE_FREE(dense);
    return ret;
}

}  // namespace

int XrLomoU8Image(const XrImage* src, XrImage** dst, int32_t radius, uint8_t clip, float factor) {
    return LomoFrame(Variant::kClip, src, dst, radius, clip, factor);
}

int XrLomoU8Image_v2(const XrImage* src, XrImage** dst, int32_t radius, uint8_t quantile, float factor) {
    return LomoFrame(Variant::kQuantile, src, dst, radius, quantile, factor);
}

int XrLomoU8Image_v3(const XrImage* src, XrImage** dst, int32_t radius, float factor) {
    // The switch is passed as 0 because the smoothed variant does not read it.
    return LomoFrame(Variant::kSmoothed, src, dst, radius, 0, factor);
}

// Keeps a running sum of values and of squares for each padded column over 11 rows, then slides an
// 11-column window across those sums. Each step adds what enters and subtracts what leaves, so no
// window is summed afresh.
int XrLocalMeanVar_u8(const uint8_t* src, uint16_t width, uint16_t height, float* mean, float* var) {
    if (src == nullptr || mean == nullptr || var == nullptr) {
        return -1;
    }
    constexpr int32_t R = 5, N = 11;
    const int32_t W = width, H = height, PW = W + 2 * R, PH = H + 2 * R;
    int ret = 0;
    uint8_t* pad = nullptr;
    int32_t* sums = nullptr;  // column sums and sums of squares, then one row of window sums
    do {
        pad = XrAllocTyped<uint8_t>(static_cast<int64_t>(PW) * PH);
        if (pad == nullptr) {
            ret = -2;
            break;
        }
        if (XrMirrorPad_u8(src, height, width, R, pad) != 0) {
            ret = -3;
            break;
        }
        // One zero-filled block holds four arrays: two of PW column sums and two of W window sums.
        // The first 11 rows are added onto that zero fill.
        sums = static_cast<int32_t*>(XrSafeAlloc(static_cast<uint32_t>(sizeof(int32_t) * (2 * PW + 2 * W))));
        if (sums == nullptr) {
            ret = -2;
            break;
        }
        int32_t* colS = sums;
        int32_t* colQ = sums + PW;
        int32_t* winS = sums + 2 * PW;
        int32_t* winQ = winS + W;
        for (int32_t y = 0; y < N; ++y) {
            const uint8_t* p = pad + static_cast<int64_t>(y) * PW;
            for (int32_t x = 0; x < PW; ++x) {
                colS[x] += p[x];
                colQ[x] += p[x] * p[x];
            }
        }
        for (int32_t y = 0; y < H; ++y) {
            int32_t s = 0, q = 0;
            for (int32_t x = 0; x < N; ++x) {
                s += colS[x];
                q += colQ[x];
            }
            winS[0] = s;
            winQ[0] = q;
            for (int32_t x = 1; x < W; ++x) {
                // Moving right by one adds column x + 10 and drops column x - 1; for the last x
                // the added column is PW - 1, the end of the padded row.
                s += colS[x + N - 1] - colS[x - 1];
                q += colQ[x + N - 1] - colQ[x - 1];
                winS[x] = s;
                winQ[x] = q;
            }
            float* m = mean + static_cast<int64_t>(y) * W;
            float* v = var + static_cast<int64_t>(y) * W;
            for (int32_t x = 0; x < W; ++x) {
                // The largest sums, 121 x 255 = 30855 and 121 x 255 x 255 = 7868025, fit int32_t
                // and convert to float exactly. For one pixel of 11 among 120 zeros, S = 11 and Q
                // = 121, so the variance is (14641 - 121) / 14520 = 1.
                const float S = static_cast<float>(winS[x]);
                const float Q = static_cast<float>(winQ[x]);
                m[x] = S * 0.008264462f;
                v[x] = (121.0f * Q - S * S) * 6.8870526e-5f;
            }
            // After the last output row there is no next window; row y + 11 would lie just past
            // the padded image.
            if (y + 1 < H) {
                const uint8_t* in = pad + static_cast<int64_t>(y + N) * PW;
                const uint8_t* out = pad + static_cast<int64_t>(y) * PW;
                for (int32_t x = 0; x < PW; ++x) {
                    colS[x] += in[x] - out[x];
                    colQ[x] += in[x] * in[x] - out[x] * out[x];
                }
            }
        }
    } while (false);
    XR_SAFE_FREE(sums);
    XR_SAFE_FREE(pad);
    return ret;
}

int XrSauvolaThreshold_u8(const uint8_t* src, uint16_t width, uint16_t height, float k, uint8_t* dst) {
    if (src == nullptr || dst == nullptr) {
        return -1;
    }
    const uint32_t n = static_cast<uint32_t>(width) * height;
    int ret = 0;
    uint8_t* inv = nullptr;
    float* stats = nullptr;  // n means, then n variances
    do {
        inv = static_cast<uint8_t*>(XrSafeAlloc(n));
        // The second buffer is requested only when the first exists, so one null test covers both.
        stats = inv ? XrAllocTyped<float>(2 * static_cast<int64_t>(n)) : nullptr;
        if (stats == nullptr) {
            ret = -2;
            break;
        }
        // This is the last read of src, so dst may be the same buffer.
        for (uint32_t i = 0; i < n; ++i) inv[i] = static_cast<uint8_t>(255 - src[i]);
        const float* m = stats;
        const float* v = stats + n;
        if (XrLocalMeanVar_u8(inv, width, height, stats, stats + n) != 0) {
            ret = -3;
            break;
        }
        const float a = 1.0f - k;
        const float b = k * 0.0078125f;
        for (uint32_t i = 0; i < n; ++i) {
            // With k = 0.1, a local mean of 100 and a deviation of 12.8, the limit is 90 + 1 = 91:
            // an inverted value of 80 gives 255, one of 95 gives 0. In a flat area the limit is
            // 0.9 times the value itself, so the output is 0.
            dst[i] = (m[i] * a + b * m[i] * std::sqrt(v[i]) > static_cast<float>(inv[i])) ? 255 : 0;
        }
    } while (false);
    XR_SAFE_FREE(stats);
    XR_SAFE_FREE(inv);
    return ret;
}

int XrMeanThreshold_u8(const uint8_t* src, uint16_t width, uint16_t height, uint8_t polarity, uint16_t radius,
                       int32_t offset, uint8_t* dst) {
    if (src == nullptr || dst == nullptr || polarity > 1) {
        return -1;
    }
    const uint32_t n = static_cast<uint32_t>(width) * height;
    int ret = 0;
    uint8_t* work = nullptr;
    uint8_t* mean = nullptr;
    do {
        work = static_cast<uint8_t*>(XrSafeAlloc(n));
        mean = work ? static_cast<uint8_t*>(XrSafeAlloc(n)) : nullptr;
        if (mean == nullptr) {
            ret = -2;
            break;
        }
        for (uint32_t i = 0; i < n; ++i)
            work[i] = polarity == 0 ? static_cast<uint8_t>(255 - src[i]) : src[i];
        if (XrMeanFilter_u8(work, width, height, radius, mean) != 0) {
            ret = -3;
            break;
        }
        for (uint32_t i = 0; i < n; ++i) {
            // Equality counts as set: work 200 against mean 190 gives 255 with offset 10 and 0
            // with offset 11. With offset 0, a pixel equal to its local mean is therefore set.
            dst[i] = static_cast<float>(work[i]) >= static_cast<float>(mean[i] + offset) ? 255 : 0;
        }
    } while (false);
    XR_SAFE_FREE(mean);
    XR_SAFE_FREE(work);
    return ret;
}
