// Image preparation and pre-threshold (see xr_im_prepare.h). Every function
// that allocates leaves through one release block.
#include "sensorlib/enhance/xr_im_prepare.h"

#include <cstring>

#include "sensorlib/enhance/xr_enhance_small.h"
#include "sensorlib/enhance/xr_gauss_q16.h"
#include "sensorlib/enhance/xr_masked_stats16.h"
#include "sensorlib/enhance/xr_orient_smooth.h"
#include "sensorlib/imagecore/xr_border_integral.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

// Taps sum to 5 - 4 = 1, so a flat area keeps its grey level while steps between neighbours grow.
const float kSharpen[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
// Also sums to 1 (8/16 + 0.5), so the mean level survives the smoothing.
const float kSmooth[9] = {1 / 16.0f, 1 / 16.0f, 1 / 16.0f, 1 / 16.0f, 0.5f,
                          1 / 16.0f, 1 / 16.0f, 1 / 16.0f, 1 / 16.0f};
// Both width and height must be at or below this for the extra filtering in XrImPrepare; 56 x 57
// is left as it is.
constexpr int32_t kSmallSide = 56;

// Low bytes of a packed 16-bit image into an XrImage's rows.
void StoreLowBytes(const uint16_t* p, XrImage* dst) {
    for (int32_t y = 0; y < dst->height; ++y) {
        uint8_t* d = dst->imageData + static_cast<int64_t>(y) * dst->widthStep;
        const uint16_t* s = p + static_cast<int64_t>(y) * dst->width;
        for (int32_t x = 0; x < dst->width; ++x) d[x] = static_cast<uint8_t>(s[x]);
    }
}

// widthStep >= width is what lets the row copies move width bytes without running into the next
// row.
bool Usable8u(const XrImage* img) {
    return img != nullptr && img->imageData != nullptr && img->depth == DEPTH_8U && img->width > 0 &&
           img->height > 0 && img->widthStep >= img->width;
}

}  // namespace

// Difference of two Gaussian blurs, normalised under a mask. dst is written only after every step
// has succeeded, so a failure leaves it untouched. The 31-tap blur refuses images of 15 rows or
// fewer, which come back as -3.
int XrGaussBandFilter(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    int ret = 0;
    uint8_t* mask = XrAllocTyped<uint8_t>(n);
    uint16_t* s = XrAllocTyped<uint16_t>(n);
    uint16_t* g1 = XrAllocTyped<uint16_t>(n);
    uint16_t* g2 = XrAllocTyped<uint16_t>(n);
    int32_t* d = XrAllocTyped<int32_t>(n);
    do {
        if (mask == nullptr || s == nullptr || g1 == nullptr || g2 == nullptr || d == nullptr) {
            ret = -2;
            break;
        }
        for (int64_t i = 0; i < n; ++i) {
            // Pixels at 0 or at 255 and above are left out of the mask.
            mask[i] = (src[i] > 0 && src[i] < 255) ? 255 : 0;
            // Eight fractional bits for the integer blur: 200 becomes 51200. Inputs must stay at
            // or below 255, as larger ones lose their high bits in the cast.
            s[i] = static_cast<uint16_t>(src[i] << 8);
        }
        // Sigmas are 16.16: 0x60000 is 6.0 and 0x10000 is 1.0. A failed first blur skips the
        // second.
        const int b1 = XrGaussBlurQ16_16u(s, rows, cols, 0x60000, 31, g1);
        const int b2 = b1 != 0 ? b1 : XrGaussBlurQ16_16u(s, rows, cols, 0x10000, 7, g2);
        if (b1 != 0 || b2 != 0) {
            ret = -3;
            break;
        }
        // Signed, hence the 32-bit buffer: narrow minus wide is positive where a pixel is brighter
        // than its surroundings. 51200 - 48640 = 2560 means 10 grey levels.
        for (int64_t i = 0; i < n; ++i) d[i] = static_cast<int32_t>(g2[i]) - g1[i];
        if (XrMaskedNormalize_32s(d, mask, rows, cols) != 0) {
            ret = -4;
            break;
        }
        for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<uint16_t>(d[i]);
    } while (false);
    XR_SAFE_FREE(d);
    XR_SAFE_FREE(g2);
    XR_SAFE_FREE(g1);
    XR_SAFE_FREE(s);
    XR_SAFE_FREE(mask);
    return ret;
}

int XrPreThresholdProcess(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    int ret = 0;
    uint16_t* e = XrAllocTyped<uint16_t>(n);
    uint16_t* g = XrAllocTyped<uint16_t>(n);
    do {
        if (e == nullptr || g == nullptr) {
            ret = -2;
            break;
        }
        if (XrImageEnhanceSmall(src, rows, cols, e) != 0) {
            ret = -3;
            break;
        }
        const int32_t t0 = XrTimeNow();
        if (XrGaussBandFilter(src, rows, cols, g) != 0) {
            ret = -5;
            break;
        }
        XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...XrGaussBandFilter cost time = %d ms\n",
                         "XrPreThresholdProcess");
        // e is both an input and the output of the blend.
        if (XrBlend6535_16u(g, e, rows, cols, e) != 0) {
            ret = -6;
            break;
        }
        // The only write to dst, so on any error the caller's buffer keeps its earlier content;
        // XrImPrepare relies on this.
        std::memcpy(dst, e, static_cast<size_t>(n) * sizeof(uint16_t));
    } while (false);
    XR_SAFE_FREE(g);
    XR_SAFE_FREE(e);
    return ret;
}

int XrImPrepare(const XrImage* src, XrImage* dst) {
    if (!Usable8u(src) || !Usable8u(dst) || dst->width != src->width || dst->height != src->height) return -1;
    const int32_t w = src->width, h = src->height;
    for (int32_t y = 0; y < h; ++y) {
        std::memcpy(dst->imageData + static_cast<int64_t>(y) * dst->widthStep,
                    src->imageData + static_cast<int64_t>(y) * src->widthStep, static_cast<size_t>(w));
    }
    const int64_t n = static_cast<int64_t>(w) * h;
    int ret = 0;
    uint16_t* a = XrAllocTyped<uint16_t>(n);
    uint16_t* b = XrAllocTyped<uint16_t>(n);
    uint8_t* t = XrAllocTyped<uint8_t>(n);  // packed working copy of the source
    do {
        if (a == nullptr || b == nullptr || t == nullptr) {
            ret = -1;
            break;
        }
        // Packing drops the row padding: with width 50 and widthStep 52, row 3 moves from offset
        // 156 to 150.
        for (int32_t y = 0; y < h; ++y) {
            std::memcpy(t + static_cast<int64_t>(y) * w,
                        src->imageData + static_cast<int64_t>(y) * src->widthStep, static_cast<size_t>(w));
        }
        int32_t t0 = XrTimeNow();
        if (w <= kSmallSide && h <= kSmallSide) {
            // Both filters run in place on t, which keeps the const source unchanged.
            XrConvole(t, w, h, kSharpen, 3, 3, t);
            XrConvole(t, w, h, kSmooth, 3, 3, t);
        }
        XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...XrConvole cost time = %d ms\n", "XrImPrepare");
        // Widened bytes stay within 0..255, the range XrGaussBandFilter needs for its shift.
        for (int64_t i = 0; i < n; ++i) a[i] = t[i];
        // Only memory can fail it; dst then keeps the source copy.
        if (XrOrientSmooth_16u(a, w, h, 5, 0.1f, b, 1.2f) != 0) {
            ret = -1;
            break;
        }
        StoreLowBytes(b, dst);
        t0 = XrTimeNow();
        // Takes rows before columns, unlike the w, h order of the calls above, and reads a, not
        // the smoothed b. The result is not checked: on failure b still holds the smoothed image,
        // the store below repeats it and 0 is returned.
        XrPreThresholdProcess(a, h, w, b);
        XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...XrPreThresholdProcess cost time = %d ms\n",
                         "XrImPrepare");
        StoreLowBytes(b, dst);
    } while (false);
    XR_SAFE_FREE(t);
    XR_SAFE_FREE(b);
    XR_SAFE_FREE(a);
    return ret;
}
