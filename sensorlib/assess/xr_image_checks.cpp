// Bad pixels, wetness, coverage and physical area (see xr_image_checks.h).
//
// The erosion is separable: a pixel is cleared exactly when a 0 pixel lies
// within r rows and r columns of it. The zeros are marked (1) in a copy padded
// by r with non-zeros, and the marks are spread over windows of 2r + 1 along
// the rows, then down the columns, each by doubling: OR with the copy shifted
// by 1, 2, 4, .. and a last overlapping shift. Every step is one pass over the
// padded copy, so the cost grows with log r, not with r or with the number of
// 0 pixels. A radius beyond the image's side acts as the side. The incoming
// mask is read only to fill the copy and written only at the end, which is
// what working on a copy and writing it back gives.
#include "sensorlib/assess/xr_image_checks.h"

#include <algorithm>
#include <cmath>

#include "sensorlib/assess/xr_non_finger.h"
#include "sensorlib/enhance/xr_mean_quati.h"
#include "sensorlib/enhance/xr_pixel_repair.h"
#include "sensorlib/enhance/xr_raw_flatten.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_mean_median.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/imagecore/xr_tone.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

// b[i] = OR of b[i], b[i + unit], .., b[i + (len - 1) unit] for every i whose
// window lies inside the n bytes (the others end up with partial windows,
// which the caller does not read). Ascending order reads every shifted byte
// before it is written.
void OrWindows(uint8_t* b, int64_t n, int64_t unit, int32_t len) {
    auto orShifted = [b, n](int64_t shift) {
        const uint8_t* src = b + shift;
        for (int64_t i = 0; i < n - shift; ++i) b[i] = static_cast<uint8_t>(b[i] | src[i]);
    };
    int32_t k = 1;
    while (2 * k <= len) {
        orShifted(k * unit);
        k *= 2;
    }
    if (len > k) orShifted(static_cast<int64_t>(len - k) * unit);
}

}  // namespace

int32_t XrErosion(uint8_t* mask, uint16_t width, uint16_t height, uint16_t r) {
    if (mask == nullptr) return -1;
    const int32_t W = width, H = height;
    const int32_t rx = std::min<int32_t>(r, W), ry = std::min<int32_t>(r, H);
    const int64_t pw = static_cast<int64_t>(W) + 2 * rx, ph = static_cast<int64_t>(H) + 2 * ry;
    uint8_t* zeros = XrAllocTyped<uint8_t>(pw * ph);
    if (zeros == nullptr) return -2;
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t* in = mask + static_cast<int64_t>(y) * W;
        uint8_t* z = zeros + (y + ry) * pw + rx;
        for (int32_t x = 0; x < W; ++x) z[x] = in[x] == 0 ? 1 : 0;
    }
    // Window of pixel (y, x): padded rows y .. y + 2ry, columns x .. x + 2rx;
    // its result lands at padded (y, x).
    OrWindows(zeros, pw * ph, 1, 2 * rx + 1);
    OrWindows(zeros, pw * ph, pw, 2 * ry + 1);
    for (int32_t y = 0; y < H; ++y) {
        uint8_t* out = mask + static_cast<int64_t>(y) * W;
        const uint8_t* z = zeros + y * pw;
        for (int32_t x = 0; x < W; ++x) out[x] = z[x] != 0 ? 0 : out[x];
    }
    XrSafeFree(zeros);
    return 0;
}

int32_t XrBadPixselDetect(const uint8_t* image, uint16_t height, uint16_t width, uint8_t* mask) {
    static const char kName[] = "XrBadPixselDetect";
    if (image == nullptr || mask == nullptr) return -1;
    const uint32_t n = static_cast<uint32_t>(width) * height;
    uint8_t* mean = static_cast<uint8_t*>(XrSafeAlloc(n));
    if (mean == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:'%s' XrSafeAlloc error, ret = -2\n", kName);
        return -2;
    }
    int32_t ret = 0;
    do {
        // A truncated 3 x 3 mean is 255 only when all nine pixels are 255.
        if (XrMeanImage(image, height, width, 1, mean) != 0) {
            ret = -2;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:'%s' XrMeanImage error, ret = %d\n", kName, ret);
            break;
        }
        for (uint32_t i = 0; i < n; ++i) mask[i] = mean[i] == 255 ? 0 : 1;
        if (XrErosion(mask, width, height, 2) != 0) {
            ret = -3;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:'%s' XrErosion error, ret = %d\n", kName, ret);
        }
    } while (false);
    XrSafeFree(mean);
    return ret;
}

int32_t XrBadPixRepair(uint8_t* image, uint16_t width, uint16_t height) {
    static const char kName[] = "XrBadPixRepair";
    // Window sides tried in this order; the 0 closes the list.
    static const uint32_t kSides[17] = {3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33, 0};
    const uint32_t n = static_cast<uint32_t>(width) * height;
    uint8_t* mask = nullptr;
    uint8_t* out = nullptr;
    uint32_t* S = nullptr;
    uint32_t* W = nullptr;
    int32_t ret = 0;
    do {
        if (image == nullptr) {
            ret = -1;
            break;
        }
        mask = XrAllocTyped<uint8_t>(n);
        out = XrAllocTyped<uint8_t>(n);  // zero-filled, as the repair needs
        S = XrAllocTyped<uint32_t>(n);
        W = XrAllocTyped<uint32_t>(n);
        if (mask == nullptr || out == nullptr || S == nullptr || W == nullptr) {
            ret = -1;
            break;
        }
        for (uint32_t i = 0; i < n; ++i) mask[i] = image[i] == 255 ? 255 : 0;
        XrMaskedPixelRepair(image, mask, S, W, out, kSides, height, width, 0.5f);
    } while (false);
    if (ret != 0) XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...malloc err, ret = -1\n", kName);
    XrSafeFree(W);
    XrSafeFree(S);
    XrSafeFree(out);
    XrSafeFree(mask);
    return ret;
}

int32_t XrGetWetPercent(const uint8_t* image, uint16_t width, uint16_t height) {
    if (image == nullptr) return -1;
    const uint32_t n = static_cast<uint32_t>(width) * height;
    uint8_t* med = XrAllocTyped<uint8_t>(n);  // the median, then the wet mask
    float* mean = XrAllocTyped<float>(n);
    float* var = XrAllocTyped<float>(n);
    int32_t ret = 0;
    do {
        if (med == nullptr || mean == nullptr || var == nullptr) {
            ret = -2;
            break;
        }
        ret = XrMedianFilter_u8(image, width, height, 1, med);
        if (ret != 0) break;
        ret = XrLocalMeanVar_u8(med, width, height, mean, var);
        if (ret != 0) break;
        // The mean is tested as the window sum (sum / 121 < 60, strict): the
        // local statistics give the mean as a product with 1 / 121 in single
        // precision, which puts a sum of exactly 60 x 121 at 59.999996.
        for (uint32_t i = 0; i < n; ++i) med[i] = (mean[i] * 121.0f < 7259.5f && var[i] < 200.0f) ? 0 : 255;
        ret = XrErosion(med, width, height, 5);
        if (ret != 0) break;
        if (n == 0) break;  // cannot happen: the local statistics refuse sides below 6
        uint32_t wet = 0;
        for (uint32_t i = 0; i < n; ++i) wet += med[i] == 0 ? 1u : 0u;
        ret = static_cast<int32_t>(static_cast<uint64_t>(wet) * 100u / n);
    } while (false);
    XrSafeFree(var);
    XrSafeFree(mean);
    XrSafeFree(med);
    return ret;
}

int32_t XrCoverArea(const uint8_t* imageA, const uint8_t* imageB, uint16_t height, uint16_t width,
                    int32_t /*reserved*/, float threshold) {
    static const char kName[] = "XrCoverArea";
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...enter\n", kName);
    if (imageA == nullptr || imageB == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input = NULL\n", kName);
        return -1;
    }
    const int32_t m = std::min(height, width);
    if (m == 0) return 0;  // no window to compare
    int32_t h = m <= 10 ? m / 2 : 5;
    if (m % 2 == 0) h -= 1;
    const int32_t cy = height / 2, cx = width / 2;
    int32_t sa = 0, sb = 0, sab = 0, saa = 0, sbb = 0;
    for (int32_t y = cy - h; y <= cy + h; ++y) {
        const uint8_t* ra = imageA + static_cast<int32_t>(y) * width;
        const uint8_t* rb = imageB + static_cast<int32_t>(y) * width;
        for (int32_t x = cx - h; x <= cx + h; ++x) {
            const int32_t a = ra[x], b = rb[x];
            sa += a;
            sb += b;
            sab += a * b;
            saa += a * a;
            sbb += b * b;
        }
    }
    const int32_t n = (2 * h + 1) * (2 * h + 1);
    const bool flatA = n * saa - sa * sa == 0;
    const bool flatB = n * sbb - sb * sb == 0;
    float k;
    if (flatA || flatB) {
        k = (flatA && !flatB) ? 0.0f : 1.0f;
        XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...k1 = %f\n", kName, static_cast<double>(k));
    } else {
        const float inv = 1.0f / static_cast<float>(n);
        const float cov = static_cast<float>(sab) - static_cast<float>(sa * sb) * inv;
        const float va = static_cast<float>(saa) - static_cast<float>(sa * sa) * inv;
        const float vb = static_cast<float>(sbb) - static_cast<float>(sb * sb) * inv;
        k = static_cast<float>(static_cast<double>(cov) / std::sqrt(static_cast<double>(va * vb)));
        XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...k2 = %f\n", kName, static_cast<double>(k));
    }
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...k3 = %f, thr = %f\n", kName, static_cast<double>(k),
           static_cast<double>(threshold));
    return threshold < k ? 1 : 0;
}

int32_t XrGetPhyArea(const uint8_t* image) {
    return XrPhyAreaPercent(image, static_cast<uint16_t>(g_sensor_infor.sensor_cols),
                            static_cast<uint16_t>(g_sensor_infor.sensor_rows));
}

int32_t XrRawImageFlatten2(const uint16_t* raw, int32_t rows, int32_t cols, uint8_t* dst) {
    return XrRawImageFlatten(raw, rows, cols, dst);
}

int32_t XrMeanImage2(const uint8_t* src, int32_t rows, int32_t cols, int32_t r, uint8_t* dst) {
    return XrMeanImage(src, static_cast<uint16_t>(rows), static_cast<uint16_t>(cols),
                       static_cast<uint16_t>(r), dst);
}

int32_t XrMirrorFill2_u8(const uint8_t* src, int32_t height, int32_t width, int32_t b, int32_t a,
                         uint8_t* dst) {
    return XrMirrorFill_u8(src, height, width, b, a, dst);
}
