// Small flow services (see ormel_flow_services.h).
//
// The contrast stretch counts its histogram and clip sums in 32 bits: a
// window of more than 65535 pixels would wrap 16-bit counters and move the
// ends. Pixel values between the ends map by (p - dark) x (255 / (bright -
// dark)) in single precision, truncated.
#include "sensorlib/flows/ormel_flow_services.h"

#include <cstring>

#include "sensorlib/assess/xr_stretch_enhance.h"
#include "sensorlib/enhance/xr_freq_filter.h"
#include "sensorlib/features/xr_template.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/sensor/ormel_mcu_frames.h"
#include "sensorlib/sensor/ormel_sensor_instance.h"

// Answers small host queries, stretches image contrast inside a window and passes filter and
// setting calls on to other modules. Both stretches test their arguments with WindowOk, find a
// dark and a bright end in the window, and leave the writing to StretchWindow; they differ in how
// they find the ends. The ends are complete before the first output byte is written, which is what
// lets source and destination be one image. The state kept here is this one byte; the other calls
// read or change state owned elsewhere.
uint8_t gSpareByte = 0;

namespace {

constexpr uint32_t kSpiWorkBufBytes = 25600;

// A clip count: N x fraction truncated; a negative or NaN product gives 0.
uint32_t ClipCount(uint32_t n, float fraction) {
    const float c = static_cast<float>(n) * fraction;
    // The test is written as a negated comparison because any comparison with NaN is false, so NaN
    // also leaves here. Converting a negative or NaN float to an unsigned integer would be
    // undefined.
    if (!(c > 0.0f)) return 0;
    // 4294967040 is the largest float below 2 to the power 32. From there on the result saturates,
    // because a float of 2 to the power 32 or more cannot be converted to 32 bits.
    if (c >= 4294967040.0f) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(c);
}

// Steps shared by both stretches: fill on equal ends, map the window, paint
// the border with half the bright end (top and bottom rows, then left and
// right columns).
void StretchWindow(const uint8_t* src, int32_t cols, int32_t rows, int32_t x, int32_t y, uint8_t* dst,
                   int32_t dark, int32_t bright) {
    if (dark == bright) {
        for (int32_t r = y; r < rows - y; ++r)
            std::memset(dst + static_cast<size_t>(r) * cols + x, dark, static_cast<size_t>(cols - 2 * x));
    }
    // The zero for bright not above dark avoids a division by zero or a negative scale. It is not
    // used then: a pixel is either at most dark, or above dark and therefore at least bright.
    // Worked case: dark 50 and bright 101 give 255 / 51 = 5, so pixel 60 maps to 10 x 5 = 50.
    const float scale = bright > dark ? 255.0f / static_cast<float>(bright - dark) : 0.0f;
    for (int32_t r = y; r < rows - y; ++r) {
        for (int32_t c = x; c < cols - x; ++c) {
            const size_t i = static_cast<size_t>(r) * cols + c;
            const int32_t p = src[i];
            if (p <= dark)
                dst[i] = 0;
            else if (p >= bright)
                dst[i] = 255;
            else
                dst[i] = static_cast<uint8_t>(static_cast<float>(p - dark) * scale);
        }
    }
    // Half the bright end in integer division, so bright 201 gives a border of 100. With x and y
    // both 0 the loops below paint nothing.
    const uint8_t border = static_cast<uint8_t>(bright / 2);
    for (int32_t r = 0; r < y; ++r) {
        std::memset(dst + static_cast<size_t>(r) * cols, border, static_cast<size_t>(cols));
        std::memset(dst + static_cast<size_t>(rows - 1 - r) * cols, border, static_cast<size_t>(cols));
    }
    // These columns run over the full height and so repaint the corners with the same value.
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < x; ++c) {
            dst[static_cast<size_t>(r) * cols + c] = border;
            dst[static_cast<size_t>(r) * cols + cols - 1 - c] = border;
        }
    }
}

bool WindowOk(const void* src, const void* dst, int32_t cols, int32_t rows, int32_t x, int32_t y) {
    // The doubled borders are compared as 32-bit values, so 16-bit arguments cannot overflow. At
    // least one row and one column remain: with 10 rows, y = 4 leaves rows 4 and 5, while y = 5 is
    // refused.
    return src != nullptr && dst != nullptr && cols > 0 && rows > 0 && x >= 0 && y >= 0 && 2 * y < rows &&
           2 * x < cols;
}

}  // namespace

// The codes are not interchangeable with those of g_pfnFingerStatus, where the press
// identification loop takes 0 as finger off.
int32_t ormel_GetFingerStutasFlag(void) {
    if (ormel_fp_GetMcuBusy() != 0) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:ormel_GetFingerStutasFlag : MCU BUSY\n");
        return 2;
    }
    if (ormel_fp_GetFingerOff() != 0) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:ormel_GetFingerStutasFlag : finger off\n");
        return 1;
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:ormel_GetFingerStutasFlag : finger on\n");
    return 0;
}

// Walks the histogram from both ends in a single loop, v upward for dark and 255 - v downward for
// bright. An end is the first value met after the bins before it have reached the clip count. With
// a count of 6 and bins 10 and 11 holding 4 and 5 pixels, the sum is 9 after value 11 and dark
// becomes 12. A clip of 0 gives ends 0 and 255, which leaves the window's pixels unchanged.
int32_t ormel_ImageContrastStretch(const uint8_t* src, int16_t cols, int16_t rows, int16_t x, int16_t y,
                                   uint8_t* dst, float brightClip, float darkClip) {
    if (!WindowOk(src, dst, cols, rows, x, y)) return -1;
    uint32_t hist[256] = {};
    for (int32_t r = y; r < rows - y; ++r)
        for (int32_t c = x; c < cols - x; ++c) ++hist[src[static_cast<size_t>(r) * cols + c]];
    // The far bounds' product, not the window's pixel count.
    const uint32_t n = static_cast<uint32_t>(rows - y) * static_cast<uint32_t>(cols - x);
    // With 100 rows, 60 columns, x = 5 and y = 10, n is 90 x 55 = 4950, and a clip of 0.001 gives
    // 4.95, truncated to 4.
    const uint32_t darkCount = ClipCount(n, darkClip);
    const uint32_t brightCount = ClipCount(n, brightClip);
    int32_t dark = 0, bright = 0;
    bool darkFound = false, brightFound = false;
    uint32_t darkSum = 0, brightSum = 0;
    for (int32_t v = 0; v < 256; ++v) {
        if (!darkFound) {
            if (darkSum < darkCount)
                darkSum += hist[v];
            else {
                dark = v;
                darkFound = true;
            }
        }
        if (!brightFound) {
            if (brightSum < brightCount)
                brightSum += hist[255 - v];
            else {
                bright = 255 - v;
                brightFound = true;
            }
        }
    }
    StretchWindow(src, cols, rows, x, y, dst, dark, bright);
    return 0;
}

int32_t ormel_ImageMinMaxStretch(const uint8_t* src, int16_t cols, int16_t rows, int16_t b, uint8_t* dst) {
    if (!WindowOk(src, dst, cols, rows, b, b)) return -1;
    // The search starts from the window's first pixel, which exists because WindowOk has refused a
    // border that leaves no window.
    int32_t dark = src[static_cast<size_t>(b) * cols + b];
    int32_t bright = dark;
    for (int32_t r = b; r < rows - b; ++r) {
        for (int32_t c = b; c < cols - b; ++c) {
            const int32_t p = src[static_cast<size_t>(r) * cols + c];
            if (p < dark) dark = p;
            if (p > bright) bright = p;
        }
    }
    StretchWindow(src, cols, rows, b, b, dst, dark, bright);
    return 0;
}

uint16_t ormel_GetCurrentSubtemplatesNum(uint8_t fingerId) {
    // The range test must come first, as it guards the array index in the second test.
    if (fingerId >= kXrFingerCount || gEnrolledTemplate[fingerId] == nullptr) return 0;
    return gEnrolledTemplate[fingerId]->currentSubtemplatesNum;
}

int32_t ormel_ImageFilterEnhance(const uint8_t* src, uint32_t cols, uint32_t rows, uint8_t* dst) {
    if (src == nullptr) return -1;
    return XrFilterEnhance(src, cols, rows, dst);
}

int32_t ormel_QSTFilter(uint8_t* image, uint8_t code, uint16_t rows, uint16_t cols, float ratio,
                        uint8_t* dst) {
    return FFTFilter(image, code, rows, cols, ratio, dst);
}

int32_t ormel_ImageSmooth(uint8_t* image, int32_t rows, int32_t cols, uint8_t* out) {
    return XrImageSmooth(image, rows, cols, out);
}

int32_t ormel_NonLinearStretch(const uint16_t* image, int32_t rows, int32_t cols, uint8_t* out) {
    return XrNonLinearStretch(image, rows, cols, out);
}

int32_t ormel_NonLinearStretch_U8(const uint8_t* image, int32_t rows, int32_t cols, uint8_t* out) {
    return XrNonLinearStretch_U8(image, rows, cols, out);
}

int32_t ormel_SetQV61A5KScanTime(uint32_t count) {
    ormel_set_qv61a5k_scan_time(count);
    return 0;
}

int32_t ormel_SetQV6106FilterThr(float threshold) {
    ormel_set_qv6106_filter_thr(threshold);
    return 0;
}

int32_t ormel_CopySpiWorkBuf(uint8_t* buf, uint16_t length) {
    if (buf == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input buf = NULL\n", "ormel_CopySpiWorkBuf");
        return -1;
    }
    // The instance is tested before its buffer pointer is followed. The limit is needed because a
    // 16-bit length can reach 65535. A length of 0 passes and copies nothing.
    if (length > kSpiWorkBufBytes || g_spiInstance == nullptr || g_spiInstance->frameBuf3 == nullptr)
        return -1;
    std::memcpy(buf, g_spiInstance->frameBuf3, length);
    return 0;
}

int32_t ormel_SetSpareByte(uint8_t value) {
    gSpareByte = value;
    return 0;
}
