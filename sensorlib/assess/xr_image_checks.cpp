// Bad pixels, wetness, coverage and physical area (see xr_image_checks.h).
//
// The erosion is separable: a pixel is cleared exactly when a 0 pixel lies
// within r rows and r columns of it, so a row pass marks the pixels with a 0
// within r columns (distances to the nearest 0 on each side, capped at r + 1)
// and a column pass clears the pixels with a marked pixel within r rows. The
// cost does not depend on r or on the number of 0 pixels. The incoming mask is
// read only by the row pass and written only by the column pass, which is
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

// near[x] = 1 when row[x'] == 0 for some |x' - x| <= r.
void MarkZeroNear(const uint8_t* row, int32_t width, int32_t r, uint8_t* near) {
    const int32_t cap = r + 1;
    int32_t since = cap;
    for (int32_t x = 0; x < width; ++x) {
        since = row[x] == 0 ? 0 : std::min(since + 1, cap);
        near[x] = since <= r ? 1 : 0;
    }
    since = cap;
    for (int32_t x = width - 1; x >= 0; --x) {
        since = row[x] == 0 ? 0 : std::min(since + 1, cap);
        near[x] = static_cast<uint8_t>(near[x] | (since <= r ? 1 : 0));
    }
}

// Clears mask row y where a marked pixel of its column lies within r rows,
// one direction per call (rows visited in the order the caller gives).
void ClearColumnsNear(const uint8_t* marks, uint8_t* maskRow, int32_t width, int32_t r, int32_t* since) {
    const int32_t cap = r + 1;
    for (int32_t x = 0; x < width; ++x) {
        const int32_t s = marks[x] != 0 ? 0 : std::min(since[x] + 1, cap);
        since[x] = s;
        if (s <= r) maskRow[x] = 0;
    }
}

}  // namespace

int32_t XrErosion(uint8_t* mask, uint16_t width, uint16_t height, uint16_t r) {
    if (mask == nullptr) return -1;
    const int32_t W = width, H = height, R = r;
    const int64_t n = static_cast<int64_t>(W) * H;
    // One block: the per-column distances, then the row-pass marks.
    int32_t* since = static_cast<int32_t*>(XrAllocArray(static_cast<int64_t>(W) * 4 + n, 1));
    if (since == nullptr) return -2;
    uint8_t* marks = reinterpret_cast<uint8_t*>(since + W);
    for (int32_t y = 0; y < H; ++y) {
        MarkZeroNear(mask + static_cast<int64_t>(y) * W, W, R, marks + static_cast<int64_t>(y) * W);
    }
    std::fill(since, since + W, R + 1);
    for (int32_t y = 0; y < H; ++y) {
        ClearColumnsNear(marks + static_cast<int64_t>(y) * W, mask + static_cast<int64_t>(y) * W, W, R, since);
    }
    std::fill(since, since + W, R + 1);
    for (int32_t y = H - 1; y >= 0; --y) {
        ClearColumnsNear(marks + static_cast<int64_t>(y) * W, mask + static_cast<int64_t>(y) * W, W, R, since);
    }
    XrSafeFree(since);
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
        ret = static_cast<int32_t>(wet * 100u / n);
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
    return XrMeanImage(src, static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), static_cast<uint16_t>(r), dst);
}

int32_t XrMirrorFill2_u8(const uint8_t* src, int32_t height, int32_t width, int32_t b, int32_t a, uint8_t* dst) {
    return XrMirrorFill_u8(src, height, width, b, a, dst);
}
