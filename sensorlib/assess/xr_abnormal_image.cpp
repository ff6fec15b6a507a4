// Abnormal-image checks (see xr_abnormal_image.h). Band sums stay below
// 36 x 90 x 255 and are taken in 32 bits.
#include "sensorlib/assess/xr_abnormal_image.h"

#include <algorithm>

#include "sensorlib/enhance/xr_column_stats.h"
#include "sensorlib/enhance/xr_mean_quati.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

// Judges sensor images by their brightness. XrAbnormalImgDetect maps the pixels of at most 250,
// runs the column test on that map and tries the bright-band test if the first finds nothing, so
// result 1 takes precedence over 2. XrGetWhiteAbnormal is separate: it masks a range of bright
// values and leaves the measuring of regions to a helper. The last two functions access global
// settings.
constexpr int32_t kBandRows = 36;
constexpr int32_t kBandStep = 10;
constexpr int32_t kBandMargin = 5;  // columns left out at each side
// At width 11 the margins leave column 5 alone, so the band's pixel count is 36 and the division
// is never by zero.
constexpr uint32_t kMinBandWidth = 2 * kBandMargin + 1;

bool EdgesValid(const uint8_t* v, int32_t w) { return v[0] && v[1] && v[w - 2] && v[w - 1]; }

}  // namespace

uint8_t XrColumnAbnormal(const uint8_t* image, const uint8_t* valid, uint32_t height, uint32_t width) {
    // The width limit protects the two fixed-size tables below, which hold one entry per column.
    if (image == nullptr || valid == nullptr || width > static_cast<uint32_t>(kXrColumnTableSize)) return 0;
    float dev[kXrColumnTableSize] = {};
    float mean[kXrColumnTableSize] = {};
    XrColumnMeanStd(image, valid, static_cast<int32_t>(height), static_cast<int32_t>(width), dev, mean);
    return XrColumnProfileCheck(dev, mean, static_cast<int32_t>(width)) > 6.0f ? 1 : 0;
}

uint8_t XrBrightBandCheck(const uint8_t* image, const uint8_t* valid, uint32_t height, uint32_t width) {
    if (image == nullptr || valid == nullptr || width < kMinBandWidth || height > 0x7FFFFFFFu ||
        width > 0x7FFFFFFFu) {
        return 0;
    }
    const int32_t H = static_cast<int32_t>(height), W = static_cast<int32_t>(width);
    // If no row has valid edges both stay 0, and the height test below returns 0.
    int32_t top = 0, bottom = 0;
    for (int32_t y = 0; y < H; ++y) {
        if (EdgesValid(valid + static_cast<int64_t>(y) * W, W)) {
            top = y;
            break;
        }
    }
    for (int32_t y = H - 1; y >= 0; --y) {
        if (EdgesValid(valid + static_cast<int64_t>(y) * W, W)) {
            bottom = y;
            break;
        }
    }
    // Top 0 with bottom 36 gives no band; bottom 37 gives one, starting at row 0.
    if (top >= bottom - kBandRows) return 0;
    const int32_t x0 = kBandMargin, x1 = W - 1 - kBandMargin;
    const uint32_t count = static_cast<uint32_t>(kBandRows) * static_cast<uint32_t>(x1 - x0 + 1);
    uint32_t best = 0;
    // With top 0 and bottom 100 the starts are 0, 10 up to 60, and the last band covers rows 60 to
    // 95.
    for (int32_t y = top; y < bottom - kBandRows; y += kBandStep) {
        uint32_t sum = 0;
        for (int32_t r = y; r < y + kBandRows; ++r) {
            const uint8_t* row = image + static_cast<int64_t>(r) * W;
            // Adds every pixel between the margins; the valid map only served to find top and
            // bottom.
            for (int32_t x = x0; x <= x1; ++x) sum += row[x];
        }
        best = std::max(best, sum / count);
    }
    // The mean was truncated, so 200.9 counts as 200 and passes; 201 is the lowest that is
    // flagged.
    return best > 200 ? 2 : 0;
}

uint8_t XrAbnormalImgDetect(const uint8_t* image, uint32_t height, uint32_t width) {
    if (g_sensorModelIndex != 9 && g_sensorModelIndex != 10) return 0;
    if (image == nullptr || width < kMinBandWidth || width > static_cast<uint32_t>(kXrColumnTableSize))
        return 0;
    const int64_t n = static_cast<int64_t>(height) * width;
    uint8_t* valid = XrAllocTyped<uint8_t>(n);
    if (valid == nullptr) return 0;
    for (int64_t i = 0; i < n; ++i) valid[i] = image[i] <= 250 ? 1 : 0;
    uint8_t ret = XrColumnAbnormal(image, valid, height, width);
    if (ret == 0) ret = XrBrightBandCheck(image, valid, height, width);
    XrSafeFree(valid);
    return ret;
}

int32_t XrGetWhiteAbnormal(const uint8_t* image, uint16_t width, uint16_t height, int32_t /*reserved1*/,
                           int32_t /*reserved2*/, uint8_t* whiteArea) {
    static const char kName[] = "XrGetWhiteAbnormal";
    if (image == nullptr || whiteArea == nullptr || width == 0 || height == 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input err, ret = -1\n", kName);
        return -1;
    }
    *whiteArea = 0;
    // Widened before multiplying: 65535 x 65535 fits in 32 unsigned bits but would overflow a
    // signed int.
    const uint32_t n = static_cast<uint32_t>(width) * height;
    int32_t ret = 0;
    uint8_t* mask = XrAllocTyped<uint8_t>(n);
    if (mask == nullptr) {
        ret = -2;
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...malloc err, ret = %d\n", kName, ret);
    } else {
        for (uint32_t i = 0; i < n; ++i) mask[i] = (image[i] >= 201 && image[i] <= 249) ? 1 : 0;
        // Takes height before width, the reverse of this function's own parameters.
        const int32_t r = XrGetConnectedArea_v6_getWhiteAbnormal(mask, height, width, 0, 0, whiteArea);
        if (r != 0) {
            ret = -3;
            XR_LOG(XR_LOG_ERROR,
                   "brenvolta-lib:%s...XrGetConnectedArea_v6_getWhiteAbnormal() = %d, ret = %d\n", kName, r,
                   ret);
        }
    }
    XrSafeFree(mask);
    // Also reached after a failed allocation; the output is readable then because it was zeroed
    // first.
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...white area = %d, ret = %d\n", kName, *whiteArea, ret);
    return ret;
}

void XrSetColumnNormalizeSkip(uint8_t skip) { g_improveFeatureFlag = skip; }

bool XrIsAlgoMode4(void) { return g_sensor_infor.algo_mode == 4; }
