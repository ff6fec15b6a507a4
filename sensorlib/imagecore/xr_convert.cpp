// Pixel conversions, contrast stretches and plots (see xr_convert.h).
// Every image is walked row by row through its stride, so padded rows (a width
// that is not a multiple of 4) never shift pixels; every float-to-integer
// conversion is range-checked first.
#include "sensorlib/imagecore/xr_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sensorlib/imagecore/xr_log.h"

namespace {

template <typename T>
inline T* RowOf(const XrImage* img, int32_t y) {
    return reinterpret_cast<T*>(img->imageData + static_cast<int64_t>(y) * img->widthStep);
}

// Low 8 bits of the truncation of v, 0 when v lies beyond the 32-bit range.
inline uint8_t LowByteOfTrunc(double v) {
    if (!(std::fabs(v) < 2147483648.0)) return 0;
    return static_cast<uint8_t>(static_cast<int32_t>(v));
}

// Creates the 8-bit destination of the given size when *dst is null. Returns
// 0, -1 for a null pointer to the destination, -3 when it cannot be created,
// -2 when an existing destination is not an 8-bit image of that size.
int EnsureDst8u(XrImage** dst, int32_t width, int32_t height) {
    if (dst == nullptr) return -1;
    if (*dst == nullptr) {
        const XrSize size{height, width};
        *dst = XrCreateImage(&size, DEPTH_8U);
        if (*dst == nullptr) return -3;
    }
    const XrImage* d = *dst;
    if (d->width != width || d->height != height || d->depth != DEPTH_8U ||
        (d->imageData == nullptr && d->imageSize != 0)) {
        return -2;
    }
    return 0;
}

template <typename T>
void ScaleToU8(const XrImage* src, XrImage* dst) {
    double hi = 0.0, lo = 2147483647.0;
    for (int32_t y = 0; y < src->height; ++y) {
        const T* s = RowOf<T>(src, y);
        for (int32_t x = 0; x < src->width; ++x) {
            const double v = static_cast<double>(s[x]);
            hi = v > hi ? v : hi;
            lo = v < lo ? v : lo;
        }
    }
    if (hi == lo) return;  // the created image is already all 0
    const double range = hi - lo;
    for (int32_t y = 0; y < src->height; ++y) {
        const T* s = RowOf<T>(src, y);
        uint8_t* d = RowOf<uint8_t>(dst, y);
        for (int32_t x = 0; x < src->width; ++x)
            d[x] = LowByteOfTrunc((static_cast<double>(s[x]) - lo) * 255.0 / range);
    }
}

// ((v - lo) * 255 + (hi - lo) / 2) / (hi - lo) limited to 0..255, all 255
// when lo == hi.
void StretchTable(int32_t lo, int32_t hi, uint8_t* table) {
    for (int32_t v = 0; v < 256; ++v) {
        int32_t o = 255;
        if (lo != hi) {
            o = ((v - lo) * 255 + (hi - lo) / 2) / (hi - lo);
            o = std::clamp(o, 0, 255);
        }
        table[v] = static_cast<uint8_t>(o);
    }
}

}  // namespace

XrImage* XrImageToU8(const XrImage* src) {
    if (src == nullptr || (src->imageData == nullptr && src->imageSize != 0)) {
        return nullptr;
    }
    const XrSize size{src->height, src->width};
    XrImage* dst = XrCreateImage(&size, DEPTH_8U);
    if (dst == nullptr || dst->imageSize == 0) {
        return dst;
    }
    switch (src->depth) {
        case DEPTH_8U:
            for (int32_t y = 0; y < src->height; ++y) {
                std::memcpy(RowOf<uint8_t>(dst, y), RowOf<uint8_t>(src, y), static_cast<size_t>(src->width));
            }
            break;
        case DEPTH_16U:
            ScaleToU8<uint16_t>(src, dst);
            break;
        case DEPTH_16S:
            ScaleToU8<int16_t>(src, dst);
            break;
        case DEPTH_32S:
            ScaleToU8<int32_t>(src, dst);
            break;
        case DEPTH_32F:
            ScaleToU8<float>(src, dst);
            break;
        default:
            break;
    }
    return dst;
}

void XrConvertScale(const XrImage* src, XrImage* dst, float scale, float shift) {
    if (src == nullptr || dst == nullptr || scale == 0.0f) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:XrConvertScale...(srcImg == NULL) || (dstImg == NULL) || (scale == 0)\n");
        return;
    }
    if (dst->width != src->width) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrConvertScale...dstImg->width != srcImg->width\n");
        return;
    }
    if (dst->height != src->height) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrConvertScale...dstImg->height != srcImg->height\n");
        return;
    }
    if (src->imageData == nullptr || dst->imageData == nullptr) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:XrConvertScale...(srcImg->imageData == NULL) || (dstImg->imageData == NULL)\n");
        return;
    }
    if (src->depth != DEPTH_8U || dst->depth != DEPTH_32F) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrConvertScale...depth error\n");
        return;
    }
    for (int32_t y = src->height - 1; y >= 0; --y) {
        const uint8_t* s = RowOf<uint8_t>(src, y);
        float* d = RowOf<float>(dst, y);
        for (int32_t x = 0; x < src->width; ++x) d[x] = static_cast<float>(s[x]) * scale + shift;
    }
}

void XrFloatImage2U8(const XrImage* src, XrImage** dst) {
    if (src == nullptr || dst == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrFloatImage2U8......(srcImg == NULL) || (dstImg == NULL)\n");
        return;
    }
    if (EnsureDst8u(dst, src->width, src->height) == -3) {
        return;
    }
    XrImage* out = *dst;
    if (out->width != src->width) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrFloatImage2U8......dstImg->width != srcImg->width\n");
        return;
    }
    if (out->height != src->height) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrFloatImage2U8......dstImg->height != srcImg->height\n");
        return;
    }
    if (src->imageData == nullptr || out->imageData == nullptr) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:XrFloatImage2U8......(srcImg->imageData == NULL) || (dstImg->imageData == "
               "NULL)\n");
        return;
    }
    if (src->depth != DEPTH_32F || out->depth != DEPTH_8U) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrFloatImage2U8......depth error\n");
        return;
    }
    for (int32_t y = src->height - 1; y >= 0; --y) {
        const float* s = RowOf<float>(src, y);
        uint8_t* d = RowOf<uint8_t>(out, y);
        for (int32_t x = 0; x < src->width; ++x) d[x] = LowByteOfTrunc(s[x] * 255.0f);
    }
}

void XrSubImage(const XrImage* first, const XrImage* second, XrImage* dst) {
    if (first == nullptr || second == nullptr || dst == nullptr) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:XrSubImage...(src1 == NULL) || (src2 == NULL) || (dst == NULL)\n");
        return;
    }
    if (second->imageSize != first->imageSize || dst->imageSize != first->imageSize ||
        (first->imageSize > 0 &&
         (first->imageData == nullptr || second->imageData == nullptr || dst->imageData == nullptr))) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrSubImage...image size error\n");
        return;
    }
    const float* a = reinterpret_cast<const float*>(first->imageData);
    const float* b = reinterpret_cast<const float*>(second->imageData);
    float* d = reinterpret_cast<float*>(dst->imageData);
    const int32_t n = first->imageSize / 4;
    for (int32_t i = 0; i < n; ++i) d[i] = b[i] - a[i];
}

int XrSubImageStack(const XrImage* const* levels, XrImage* const* dst, int32_t n) {
    if (levels == nullptr || dst == nullptr || n < 0) return -1;
    for (int32_t i = 0; i <= n; ++i) {
        const XrImage* img = levels[i];
        if (img == nullptr || img->imageSize != levels[0]->imageSize ||
            (img->imageSize > 0 && img->imageData == nullptr)) {
            return -1;
        }
        if (i < n && (dst[i] == nullptr || dst[i]->imageSize != levels[0]->imageSize ||
                      (dst[i]->imageSize > 0 && dst[i]->imageData == nullptr))) {
            return -1;
        }
    }
    if (n == 0) return 0;
    // 1024 floats (4 KiB) of every image per stretch: level i + 1's stretch
    // is still in cache when it is read again for the next difference.
    const int32_t total = levels[0]->imageSize / 4;
    constexpr int32_t kStretch = 1024;
    for (int32_t at = 0; at < total; at += kStretch) {
        const int32_t len = total - at < kStretch ? total - at : kStretch;
        for (int32_t i = 0; i < n; ++i) {
            const float* a = reinterpret_cast<const float*>(levels[i + 1]->imageData) + at;
            const float* b = reinterpret_cast<const float*>(levels[i]->imageData) + at;
            float* d = reinterpret_cast<float*>(dst[i]->imageData) + at;
            for (int32_t k = 0; k < len; ++k) d[k] = b[k] - a[k];
        }
    }
    return 0;
}

int XrThresholdRange_u8(const XrImage* src, XrImage** dst, int32_t low, int32_t high, uint8_t sw) {
    if (src == nullptr || src->depth != DEPTH_8U || (src->imageData == nullptr && src->imageSize != 0)) {
        return -1;
    }
    const int ret = EnsureDst8u(dst, src->width, src->height);
    if (ret != 0) {
        return ret;
    }
    for (int32_t y = 0; y < src->height; ++y) {
        const uint8_t* s = RowOf<uint8_t>(src, y);
        uint8_t* d = RowOf<uint8_t>(*dst, y);
        for (int32_t x = 0; x < src->width; ++x) d[x] = (sw == 0 && low <= s[x] && s[x] <= high) ? 255 : 0;
    }
    return 0;
}

int XrHistogramRange_u8(const XrImage* img, uint32_t* hist, int32_t low, int32_t high) {
    if (img == nullptr || hist == nullptr) {
        return -1;
    }
    if (img->depth != DEPTH_8U) {
        return -2;
    }
    if (img->width <= 0 || img->height <= 0 || img->imageData == nullptr) {
        return -3;
    }
    // Counts are indexed by value, so all 256 entries are cleared.
    std::memset(hist, 0, 256 * sizeof(uint32_t));
    for (int32_t y = 0; y < img->height; ++y) {
        const uint8_t* s = RowOf<uint8_t>(img, y);
        for (int32_t x = 0; x < img->width; ++x) {
            if (low <= s[x] && s[x] <= high) ++hist[s[x]];
        }
    }
    return 0;
}

int XrMinMaxStretchImage_u8(const XrImage* src, XrImage** dst) {
    if (src == nullptr || src->depth != DEPTH_8U || (src->imageData == nullptr && src->imageSize != 0)) {
        return -1;
    }
    const int ret = EnsureDst8u(dst, src->width, src->height);
    if (ret != 0 || src->width == 0 || src->height == 0) {
        return ret;
    }
    uint8_t lo = 255, hi = 0;
    for (int32_t y = 0; y < src->height; ++y) {
        const uint8_t* s = RowOf<uint8_t>(src, y);
        for (int32_t x = 0; x < src->width; ++x) {
            lo = std::min(lo, s[x]);
            hi = std::max(hi, s[x]);
        }
    }
    uint8_t table[256];
    StretchTable(lo, hi, table);
    for (int32_t y = 0; y < src->height; ++y) {
        const uint8_t* s = RowOf<uint8_t>(src, y);
        uint8_t* d = RowOf<uint8_t>(*dst, y);
        for (int32_t x = 0; x < src->width; ++x) d[x] = table[s[x]];
    }
    return 0;
}

int XrHistMinMaxStretch_u8(const uint8_t* src, uint16_t width, uint16_t height, uint8_t* dst) {
    if (src == nullptr || dst == nullptr) {
        return -1;
    }
    const int32_t n = static_cast<int32_t>(width) * height;
    if (n == 0) {
        return 0;
    }
    uint32_t h[256] = {};
    for (int32_t i = 0; i < n; ++i) ++h[src[i]];
    int32_t lo = 0, hi = 255;
    if (h[0] == 0) {
        lo = 1;
        while (lo < 255 && h[lo] == 0) ++lo;
    }
    if (h[255] == 0) {
        hi = 254;
        while (hi > 0 && h[hi] == 0) --hi;
    }
    uint8_t table[256];
    StretchTable(lo, hi, table);
    for (int32_t i = 0; i < n; ++i) dst[i] = table[src[i]];
    return 0;
}

int XrHistPercentStretch_u8(const uint8_t* src, uint16_t width, uint16_t height, uint8_t* dst,
                            float fraction) {
    if (src == nullptr || dst == nullptr) {
        return -1;
    }
    const int32_t n = static_cast<int32_t>(width) * height;
    const float kf = static_cast<float>(n) * fraction;
    const int64_t k = std::isnan(kf) ? 0 : static_cast<int64_t>(std::clamp(kf, -1e18f, 1e18f));
    int64_t h[256] = {};
    for (int32_t i = 0; i < n; ++i) ++h[src[i]];
    int64_t s[256];
    s[0] = h[0];
    s[255] = h[255];
    for (int i = 1; i < 255; ++i) s[i] = (h[i - 1] + 2 * h[i] + h[i + 1]) >> 2;
    for (int i = 1; i < 255; ++i) h[i] = (s[i - 1] + 2 * s[i] + s[i + 1]) >> 2;

    // Low end: the first level whose cumulative count passes k, moved down one
    // when less than half of that bin lies above the cut.
    int32_t low = 0;
    if (h[0] <= k) {
        int64_t c = 0;
        int32_t j = 0;
        for (; j < 256; ++j) {
            c += h[j];
            if (c > k) break;
        }
        if (j > 255) {
            low = 255;
        } else if (j == 0 || j == 255) {
            low = j;
        } else {
            low = (h[j] - (c - k) > c - k) ? j : j - 1;
        }
    }

    // High end, searching downwards; every search stops at bin 0.
    int32_t b = 255;
    while (b > 0 && h[b] < 2) --b;
    int32_t e = b > 0 ? b - 1 : 0;
    while (e > 0 && static_cast<double>(h[e]) > 0.8 * static_cast<double>(k)) --e;
    int32_t m = e > 0 ? e - 1 : 0;
    int64_t sum = 0;
    if (k >= 0) {
        while (sum <= k && m > 0) {
            --m;
            if (h[m] < k && m > 0) {
                --m;
                sum += h[m];
            }
        }
    }
    int32_t high = m;
    if (m != 0 && m != 255) {
        high = (h[m] - (sum - k) > sum - k) ? m : m + 1;
    }

    uint8_t table[256];
    StretchTable(low, high, table);
    for (int32_t i = 0; i < n; ++i) dst[i] = table[src[i]];
    return 0;
}

int XrDrawBarGraph_u8(const int32_t* values, int32_t width, int32_t height, int32_t n, XrImage** dst) {
    if (values == nullptr || n <= 0 || width < 0 || height < 0 || EnsureDst8u(dst, width, height) != 0) {
        return -1;
    }
    int64_t largest = 1;
    for (int32_t i = 0; i < n; ++i) largest = std::max<int64_t>(largest, values[i]);
    const int64_t vscale = static_cast<int64_t>(height) * 256 / largest;
    const int64_t step = static_cast<int64_t>(width) * 256 / n;
    int64_t acc = 128;
    for (int32_t i = 0; i < n; ++i, acc += step) {
        const int64_t first = std::max<int64_t>(0, height - (values[i] * vscale + 128) / 256);
        const int64_t end = std::min<int64_t>((acc + step) / 256, width);
        for (int64_t x = acc / 256; x < end; ++x) {
            for (int64_t y = first; y < height; ++y) {
                uint8_t* p = RowOf<uint8_t>(*dst, static_cast<int32_t>(y)) + x;
                if (*p == 0) *p = 255;
            }
        }
    }
    return 0;
}

int XrDrawCurve_u8(const int32_t* values, int32_t width, int32_t height, XrImage** dst) {
    if (values == nullptr || width < 0 || height < 0 || EnsureDst8u(dst, width, height) != 0) {
        return -1;
    }
    auto fill = [&](int64_t x, int64_t from, int64_t to, uint8_t v) {
        for (int64_t y = std::max<int64_t>(from, 0); y < std::min<int64_t>(to, height); ++y) {
            RowOf<uint8_t>(*dst, static_cast<int32_t>(y))[x] = v;
        }
    };
    int64_t acc = 128;
    for (int32_t i = 0; i < 256; ++i, acc += width) {
        const double ty = std::clamp(std::trunc(static_cast<double>(values[i]) * height / 255.0),
                                     -4.0 - height, 4.0 + height);
        const int64_t y = std::max<int64_t>(height - static_cast<int64_t>(ty), 0);
        const int64_t y2 = std::max<int64_t>(
            static_cast<int64_t>(std::trunc(height - i * static_cast<double>(height) / 255.0)), 0);
        const int64_t end = std::min<int64_t>((acc + width) / 256, width);
        for (int64_t x = acc / 256; x < end; ++x) {
            fill(x, y - 2, y + 2, 100);
            fill(x, y2 - 1, y2 + 1, 128);
        }
    }
    return 0;
}
