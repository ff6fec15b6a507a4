// Local contrast, band-pass, texture mask, float stretch and Wiener filter
// (see xr_contrast_texture.h).
//
// Every step is a single pass over float or 16-bit working copies; the
// local statistics are box means of x and x^2, whose cost does not depend on
// the window. Single-precision expressions keep the order of their rules.
#include "sensorlib/enhance/xr_contrast_texture.h"

#include <algorithm>
#include <cmath>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_box.h"
#include "sensorlib/imagecore/xr_gaussian.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_morphology.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

// Stretch of out[0..n) from its extremes onto 0..250, truncated.
void Stretch250(const float* out, int64_t n, uint8_t* img) {
    // Reads element 0 before any count check, so n must be at least 1; both callers get here only
    // after their box filters have succeeded.
    float lo = out[0], hi = out[0];
    for (int64_t i = 1; i < n; ++i) {
        lo = std::min(lo, out[i]);
        hi = std::max(hi, out[i]);
    }
    const float range = hi - lo;
    // A flat input gets factor 0, so the whole image becomes 0 rather than dividing by a near-zero
    // range. With extremes -10 and 40 the factor is 5, and a value of 15 becomes 125.
    const float factor = static_cast<double>(range) >= 1e-6 ? 250.0f / range : 0.0f;
    for (int64_t i = 0; i < n; ++i) {
        const int32_t v = static_cast<int32_t>((out[i] - lo) * factor);
        img[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
}

}  // namespace

int XrLocalContrastEnhance(uint8_t* img, int32_t rows, int32_t cols) {
    static const char* const kName = "XrLocalContrastEnhance";
    if (img == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...src = NULL, ret = -1\n", kName);
        return -1;
    }
    const int64_t n = static_cast<int64_t>(rows) * cols;
    int ret = 0;
    float* a = nullptr;
    float* b = nullptr;
    // A one-pass loop: each failure sets ret and breaks to the shared release of both buffers
    // below.
    do {
        a = XrAllocTyped<float>(n);
        b = XrAllocTyped<float>(n);
        if (a == nullptr || b == nullptr) {
            ret = -2;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...malloc err, ret = %d\n", kName, ret);
            break;
        }
        // The blur overwrites img before the copies are taken, so the mean grey level, the local
        // statistics and the pixel term of the result all come from the blurred image.
        if (XrGaussianBlur_8u(img, rows, cols, -1.0f, img) != 0) {
            ret = -3;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrGaussianBlur_8u() err, ret = %d\n", kName, ret);
            break;
        }
        // Kept as an integer, so the division by n drops the fraction: a mean of 127.9 counts as
        // 127 and gives a gain of 25.4.
        int64_t total = 0;
        for (int64_t i = 0; i < n; ++i) {
            a[i] = static_cast<float>(img[i]);
            b[i] = static_cast<float>(img[i] * img[i]);
            total += img[i];
        }
        // The blur succeeded, so n is at least 1.
        const float gain = static_cast<float>(total / n) * 0.2f;
        if (XrBoxFilter_32f(a, rows, cols, 7, a) != 0 || XrBoxFilter_32f(b, rows, cols, 7, b) != 0) {
            ret = -4;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrBoxFilter_32f() err, ret = %d\n", kName, ret);
            break;
        }
        for (int64_t i = 0; i < n; ++i) {
            // Variance as the mean of squares minus the squared mean. Rounding can leave it
            // slightly below zero in flat areas, so the root is taken only when it is positive.
            const float v = b[i] - a[i] * a[i];
            float sd = 1.0f;
            if (v > 0.0f) {
                sd = std::max(static_cast<float>(std::sqrt(static_cast<double>(v))), 1.0f);
            }
            const float x = static_cast<float>(img[i]);
            // b is reused for the result once its mean square has been read. With gain 20, local
            // mean 100, sd 5 and pixel 110 this gives 10 * 4 + 110 = 150. The floor of 1 on sd
            // limits the amplification of the difference to gain.
            b[i] = (x - a[i]) * (gain / sd) + x;
        }
        Stretch250(b, n, img);
    } while (false);
    XrSafeFree(b);
    XrSafeFree(a);
    return ret;
}

void XrMinMaxTo8u_32f(const float* src, int32_t rows, int32_t cols, float hi, uint8_t* dst, float lo) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) {
        return;
    }
    const int64_t n = static_cast<int64_t>(rows) * cols;
    float mn = src[0], mx = src[0];
    for (int64_t i = 1; i < n; ++i) {
        mn = std::min(mn, src[i]);
        mx = std::max(mx, src[i]);
    }
    const float range = mx - mn;
    float factor = 0.0f;
    // A constant source keeps factor 0, so every output is lo, limited to the byte range.
    if (static_cast<double>(range) >= 1e-6) {
        factor = (hi - lo) * static_cast<float>(1.0 / static_cast<double>(range));
    }
    for (int64_t i = 0; i < n; ++i) {
        const float v = (src[i] - mn) * factor + lo;
        // The inner clamp comes before the integer cast because converting a float outside the
        // integer's range is undefined; -1 and 256 are just wide enough for the outer clamp to
        // settle on 0 or 255.
        dst[i] = static_cast<uint8_t>(std::clamp(static_cast<int32_t>(std::clamp(v, -1.0f, 256.0f)), 0, 255));
    }
}

int XrBoxBandPass(uint8_t* img, int32_t rows, int32_t cols) {
    if (img == nullptr) {
        return -1;
    }
    const int64_t n = static_cast<int64_t>(rows) * cols;
    int ret = 0;
    float* a = XrAllocTyped<float>(n);
    float* b = XrAllocTyped<float>(n);
    do {
        if (a == nullptr || b == nullptr) {
            ret = -2;
            break;
        }
        // Both filters run in place, so each needs its own copy of the image.
        for (int64_t i = 0; i < n; ++i) a[i] = b[i] = static_cast<float>(img[i]);
        if (XrBoxFilter_32f(a, rows, cols, 3, a) != 0 || XrBoxFilter_32f(b, rows, cols, 11, b) != 0) {
            ret = -3;
            break;
        }
        for (int64_t i = 0; i < n; ++i) b[i] = a[i] - b[i];
        // img is first written here, so every earlier failure leaves it unchanged. Differences
        // from -2 to 2 get factor 63.5, which puts a zero difference at 127.
        XrMinMaxTo8u_32f(b, rows, cols, 254.0f, img, 0.0f);
    } while (false);
    XrSafeFree(b);
    XrSafeFree(a);
    return ret;
}

int XrVarianceMask(const uint8_t* src, int32_t rows, int32_t cols, int32_t /*reserved*/, float thr,
                   uint8_t* mask) {
    if (src == nullptr || mask == nullptr) {
        return -1;
    }
    const int64_t n = static_cast<int64_t>(rows) * cols;
    int ret = 0;
    uint16_t* m = XrAllocTyped<uint16_t>(n);
    uint16_t* s = XrAllocTyped<uint16_t>(n);
    do {
        if (m == nullptr || s == nullptr) {
            ret = -2;
            break;
        }
        for (int64_t i = 0; i < n; ++i) {
            m[i] = src[i];
            // The largest square, 255 * 255 = 65025, still fits in 16 bits.
            s[i] = static_cast<uint16_t>(src[i] * src[i]);
        }
        if (XrBoxFilter9_16u(m, rows, cols, m) != 0 || XrBoxFilter9_16u(s, rows, cols, s) != 0) {
            ret = -3;
            break;
        }
        // Comparing against the squared threshold avoids a root per pixel; the sign of thr has no
        // effect.
        const float limit = thr * thr;
        for (int64_t i = 0; i < n; ++i) {
            const int32_t mm = static_cast<int32_t>(m[i]) * m[i];
            // The subtraction is done in float, so a mean square below the squared mean gives a
            // negative value and 0 in the mask. With thr 10, s 10150 and m 100, the difference 150
            // exceeds 100 and the pixel is set.
            mask[i] = static_cast<float>(s[i]) - static_cast<float>(mm) > limit ? 1 : 0;
        }
        // Eroding first removes set areas narrower than 7 pixels. The smaller dilation does not
        // restore the full size: away from the borders, a square 20 pixels wide shrinks to 14 and
        // grows back to 18.
        if (XrErode_u8(mask, rows, cols, 7, 7, mask) != 0 || XrDilate_u8(mask, rows, cols, 5, 5, mask) != 0) {
            ret = -4;
            break;
        }
    } while (false);
    XrSafeFree(s);
    XrSafeFree(m);
    return ret;
}

int XrLocalWiener_u8(uint8_t* img, int32_t rows, int32_t cols, int32_t k, float eps) {
    if (img == nullptr) {
        return -1;
    }
    const int64_t n = static_cast<int64_t>(rows) * cols;
    int ret = 0;
    float* a = XrAllocTyped<float>(n);
    float* b = XrAllocTyped<float>(n);
    do {
        if (a == nullptr || b == nullptr) {
            ret = -2;
            break;
        }
        for (int64_t i = 0; i < n; ++i) {
            a[i] = static_cast<float>(img[i]);
            b[i] = static_cast<float>(img[i] * img[i]);
        }
        if (XrBoxFilter_32f(a, rows, cols, k, a) != 0 || XrBoxFilter_32f(b, rows, cols, k, b) != 0) {
            ret = -3;
            break;
        }
        for (int64_t i = 0; i < n; ++i) {
            const float v = b[i] - a[i] * a[i];
            // eps acts as the noise level: variance far above it brings g near 1 and keeps the
            // pixel, variance far below it pulls the pixel to the local mean.
            const float d = v + eps;
            // A zero denominator (no variance and no noise term) keeps the mean.
            const float g = d != 0.0f ? v / d : 0.0f;
            // With v 300 and eps 100, g is 0.75, so a pixel of 120 over a mean of 100 becomes 115.
            b[i] = static_cast<float>(img[i]) * g + (1.0f - g) * a[i];
        }
        // The stretch also rescales the grey levels, so the output range changes even where g is
        // 1. img stays untouched until this call.
        Stretch250(b, n, img);
    } while (false);
    XrSafeFree(b);
    XrSafeFree(a);
    return ret;
}
