// Normalisation, mirror extension and local equalisation (see xr_histeq.h).
//
// The equalisation counts, for one output row at a time, the window pixels
// not above each centre value with the window's 55 rows outside and the
// columns inside, which gives the same count as a 256-bin histogram per pixel
// but vectorises across the row. The padded copies make the vertical border
// free of index arithmetic; the padded mask is kept for the sake of the
// interface and read by nothing.
#include "sensorlib/imagecore/xr_histeq.h"

#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

constexpr int32_t kPad = 27;
constexpr int32_t kWinRows = 2 * kPad + 1;
constexpr int32_t kChunk = 256;  // output columns per counter block

// Symmetric index (edge repeated), bouncing as often as needed.
int32_t SymmetricIndex(int64_t p, int32_t len) {
    const int64_t period = 2 * static_cast<int64_t>(len);
    int64_t q = p % period;
    if (q < 0) {
        q += period;
    }
    return static_cast<int32_t>(q < len ? q : period - 1 - q);
}

// Truncation of a float toward zero, 0 when it does not fit 32 bits.
int32_t TruncOrZero(float v) {
    if (!(v > -2147483648.0f && v < 2147483648.0f)) {
        return 0;
    }
    return static_cast<int32_t>(v);
}

}  // namespace

void XrNormalize_16u8u(const uint16_t* src, int32_t rows, int32_t cols, uint8_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) {
        return;
    }
    const uint16_t count = static_cast<uint16_t>(static_cast<int64_t>(rows) * cols);
    uint16_t mn = src[0];
    uint16_t mx = src[0];
    for (uint32_t i = 0; i < count; ++i) {
        mx = src[i] > mx ? src[i] : mx;
        mn = src[i] < mn ? src[i] : mn;
    }
    const double range = static_cast<double>(mx - mn);
    const float factor = range < 1e-6 ? 0.0f : static_cast<float>(1.0 / range);
    const float scale = factor * 255.0f;
    for (uint32_t i = 0; i < count; ++i) {
        dst[i] = static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(src[i] - mn) * scale + 0.0f));
    }
}

void XrNormalize_32f8u(const float* src, int32_t rows, int32_t cols, float lo, float hi, uint8_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) {
        return;
    }
    const int64_t total = static_cast<int64_t>(rows) * cols;
    float mn = src[0];
    float mx = src[0];
    for (int64_t i = 0; i < total; ++i) {
        mx = src[i] > mx ? src[i] : mx;
        mn = src[i] < mn ? src[i] : mn;
    }
    const float range = mx - mn;
    const float factor = static_cast<double>(range) < 1e-6 ? 0.0f : 1.0f / range;
    const float scale = (hi - lo) * factor;
    for (int64_t i = 0; i < total; ++i) {
        dst[i] = static_cast<uint8_t>(TruncOrZero((src[i] - mn) * scale + lo) & 0xff);
    }
}

void XrPadRows27_u8(const uint8_t* src, int32_t rows, int32_t cols, uint8_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) {
        return;
    }
    for (int32_t p = 0; p < rows + 2 * kPad; ++p) {
        const int32_t r = SymmetricIndex(static_cast<int64_t>(p) - kPad, rows);
        std::memcpy(dst + static_cast<int64_t>(p) * cols, src + static_cast<int64_t>(r) * cols,
                    static_cast<size_t>(cols));
    }
}

int curved_surface_img_localequalizehist_v2(const uint8_t* src, const uint8_t* mask, int32_t rows,
                                            int32_t cols, uint8_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) {
        return -1;
    }
    const int64_t paddedSize = (static_cast<int64_t>(rows) + 2 * kPad) * cols;
    int ret = 0;
    uint8_t* padSrc = XrAllocTyped<uint8_t>(paddedSize);
    uint8_t* padMask = XrAllocTyped<uint8_t>(paddedSize);
    if (padSrc == nullptr || padMask == nullptr) {
        ret = -2;
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:'%s' malloc memory fail, ret = %d\n",
               "curved_surface_img_localequalizehist_v2", ret);
    } else {
        XrPadRows27_u8(src, rows, cols, padSrc);
        if (mask != nullptr) {
            XrPadRows27_u8(mask, rows, cols, padMask);
        }
        uint16_t below[kChunk];
        for (int32_t y = 0; y < rows; ++y) {
            const uint8_t* centre = padSrc + (static_cast<int64_t>(y) + kPad) * cols;
            for (int32_t x0 = 0; x0 < cols; x0 += kChunk) {
                const int32_t n = cols - x0 < kChunk ? cols - x0 : kChunk;
                std::memset(below, 0, sizeof below);
                for (int32_t r = 0; r < kWinRows; ++r) {
                    const uint8_t* row = padSrc + (static_cast<int64_t>(y) + r) * cols;
                    for (int32_t i = 0; i < n; ++i) {
                        below[i] = static_cast<uint16_t>(below[i] + (row[x0 + i] <= centre[x0 + i]));
                    }
                    // Left neighbours exist from column 1, right ones up to cols - 2.
                    const int32_t lFrom = x0 == 0 ? 1 : 0;
                    for (int32_t i = lFrom; i < n; ++i) {
                        below[i] = static_cast<uint16_t>(below[i] + (row[x0 + i - 1] <= centre[x0 + i]));
                    }
                    const int32_t rTo = x0 + n == cols ? n - 1 : n;
                    for (int32_t i = 0; i < rTo; ++i) {
                        below[i] = static_cast<uint16_t>(below[i] + (row[x0 + i + 1] <= centre[x0 + i]));
                    }
                }
                for (int32_t i = 0; i < n; ++i) {
                    const int32_t x = x0 + i;
                    const int32_t colsIn = 1 + (x > 0 ? 1 : 0) + (x < cols - 1 ? 1 : 0);
                    dst[static_cast<int64_t>(y) * cols + x] =
                        static_cast<uint8_t>(static_cast<int32_t>(below[i]) * 255 / (kWinRows * colsIn));
                }
            }
        }
    }
    XR_SAFE_FREE(padMask);
    XR_SAFE_FREE(padSrc);
    return ret;
}
