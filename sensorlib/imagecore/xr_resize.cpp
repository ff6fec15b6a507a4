// Resizing and cubic interpolation (see xr_resize.h). Callers: the features
// subsystem's pyramid. Every pixel access goes through the row stride, and
// every index stays inside its image: the depth paths check sizes before they
// read, and the cubic doubling refuses sources below 3 x 3, where its border
// taps would leave the image.
#include "sensorlib/imagecore/xr_resize.h"

#include <cstring>

#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_simd.h"

namespace {

// Taps of the doubling: the cubic weights at x = 0.25 and x = 0.75.
constexpr float kT0 = -0.10546875f, kT1 = 0.87890625f, kT2 = 0.26171875f, kT3 = -0.03515625f;
// Border factors, approximate reciprocals of the sums of the taps left inside.
constexpr float kF2 = 1.2929f, kF3a = 0.9046f, kF3b = 0.966f;

inline float* Row32f(const XrImage* img, int32_t y) {
    return reinterpret_cast<float*>(img->imageData + static_cast<int64_t>(y) * img->widthStep);
}

bool HasPixels(const XrImage* img) { return img->width > 0 && img->height > 0 && img->imageData != nullptr; }

// Checks shared by the depth paths of XrResize: -1 null image (logged), -2 a
// depth other than the path's, -1 an empty destination (logged) or source, or
// missing pixel data; 0 when the path may run.
int CheckDepthPath(const XrImage* src, const XrImage* dst, uint32_t depth) {
    if (src == nullptr || dst == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrResize...(srcImg == NULL) || (dstImg == NULL)\n");
        return -1;
    }
    if (src->depth != depth || dst->depth != depth) {
        return -2;
    }
    if (dst->width == 0 || dst->height == 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrResize...(widthDst == 0) || (heightDst == 0)\n");
        return -1;
    }
    return HasPixels(src) && HasPixels(dst) ? 0 : -1;
}

// One row of the doubling: n source samples s into 2n outputs o.
void DoubleRow(const float* s, int32_t n, float* o) {
    o[0] = (kT1 * s[0] + kT0 * s[1]) * kF2;
    o[1] = (kT1 * s[0] + kT2 * s[1] + kT3 * s[2]) * kF3a;
    o[2] = (kT2 * s[0] + kT1 * s[1] + kT0 * s[2]) * kF3b;
    int32_t k = 0;
#if XR_SIMD_SSE2
    // Four source positions at a time: lanes of odd and of even outputs, each
    // the sum below in its order, interleaved into eight outputs.
    const __m128 t0 = _mm_set1_ps(kT0), t1 = _mm_set1_ps(kT1), t2 = _mm_set1_ps(kT2), t3 = _mm_set1_ps(kT3);
    for (; k + 7 <= n; k += 4) {
        const __m128 s0 = _mm_loadu_ps(s + k), s1 = _mm_loadu_ps(s + k + 1);
        const __m128 s2 = _mm_loadu_ps(s + k + 2), s3 = _mm_loadu_ps(s + k + 3);
        __m128 odd = _mm_add_ps(_mm_mul_ps(t0, s0), _mm_mul_ps(t1, s1));
        odd = _mm_add_ps(_mm_add_ps(odd, _mm_mul_ps(t2, s2)), _mm_mul_ps(t3, s3));
        __m128 even = _mm_add_ps(_mm_mul_ps(t3, s0), _mm_mul_ps(t2, s1));
        even = _mm_add_ps(_mm_add_ps(even, _mm_mul_ps(t1, s2)), _mm_mul_ps(t0, s3));
        _mm_storeu_ps(o + 2 * k + 3, _mm_unpacklo_ps(odd, even));
        _mm_storeu_ps(o + 2 * k + 7, _mm_unpackhi_ps(odd, even));
    }
#endif
    for (; k + 3 < n; ++k) {
        o[2 * k + 3] = kT0 * s[k] + kT1 * s[k + 1] + kT2 * s[k + 2] + kT3 * s[k + 3];
        o[2 * k + 4] = kT3 * s[k] + kT2 * s[k + 1] + kT1 * s[k + 2] + kT0 * s[k + 3];
    }
    o[2 * n - 3] = (kT0 * s[n - 3] + kT1 * s[n - 2] + kT2 * s[n - 1]) * kF3b;
    o[2 * n - 2] = (kT3 * s[n - 3] + kT2 * s[n - 2] + kT1 * s[n - 1]) * kF3a;
    o[2 * n - 1] = (kT0 * s[n - 2] + kT1 * s[n - 1]) * kF2;
}

// d = 0, then d += w[i] * r[i] for each weighted row, then d *= factor
// (factor 1 is skipped): the whole-row form of DoubleRow's sums.
// SSE2 takes four outputs at a time through the same steps, in registers
// (each lane the plain loop's operations, in its order); the plain loop runs
// the rest of the row.
void WeightedRows(float* d, int32_t n, const float* const* r, const float* w, int taps, float factor) {
    int32_t x0 = 0;
#if XR_SIMD_SSE2
    // Eight outputs (two independent chains of adds) at a time, then four.
    for (; x0 + 8 <= n; x0 += 8) {
        __m128 v = _mm_setzero_ps();
        __m128 u = _mm_setzero_ps();
        for (int t = 0; t < taps; ++t) {
            const __m128 wt = _mm_set1_ps(w[t]);
            v = _mm_add_ps(v, _mm_mul_ps(wt, _mm_loadu_ps(r[t] + x0)));
            u = _mm_add_ps(u, _mm_mul_ps(wt, _mm_loadu_ps(r[t] + x0 + 4)));
        }
        if (factor != 1.0f) {
            v = _mm_mul_ps(v, _mm_set1_ps(factor));
            u = _mm_mul_ps(u, _mm_set1_ps(factor));
        }
        _mm_storeu_ps(d + x0, v);
        _mm_storeu_ps(d + x0 + 4, u);
    }
    for (; x0 + 4 <= n; x0 += 4) {
        __m128 v = _mm_setzero_ps();
        for (int t = 0; t < taps; ++t)
            v = _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(w[t]), _mm_loadu_ps(r[t] + x0)));
        if (factor != 1.0f) v = _mm_mul_ps(v, _mm_set1_ps(factor));
        _mm_storeu_ps(d + x0, v);
    }
    if (x0 == n) return;
    d += x0;
    n -= x0;
    const float* rest[4];
    for (int t = 0; t < taps; ++t) rest[t] = r[t] + x0;
    r = rest;
#endif
    for (int32_t x = 0; x < n; ++x) d[x] = 0.0f;
    for (int t = 0; t < taps; ++t) {
        const float* rt = r[t];
        const float wt = w[t];
        for (int32_t x = 0; x < n; ++x) d[x] += wt * rt[x];
    }
    if (factor != 1.0f) {
        for (int32_t x = 0; x < n; ++x) d[x] *= factor;
    }
}

}  // namespace

void XrInterpolateCubic(float* coeffs, float x) {
    if (coeffs == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrInterpolateCubic...coeffs == NULL\n");
        return;
    }
    const float A = -0.75f;
    const float y = 1.0f - x;
    coeffs[0] = A * x * y * y;
    coeffs[1] = x * x * (1.25f * x - 2.25f) + 1.0f;
    coeffs[2] = (1.25f * y - 2.25f) * y * y + 1.0f;
    coeffs[3] = 1.0f - coeffs[0] - coeffs[1] - coeffs[2];
}

int XrResize(const XrImage* src, XrImage* dst) {
    if (src == nullptr || dst == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrResize...(srcImg == NULL) || (dstImg == NULL)\n");
        return -1;
    }
    if (dst->width == 0 || dst->height == 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrResize...(widthDst == 0) || (heightDst == 0)\n");
        return -1;
    }
    if (src->depth == DEPTH_8U) {
        return XrResizeNearest_8u(src, dst);
    }
    if (src->depth == DEPTH_32F) {
        return XrDecimate2_32f(src, dst);
    }
    XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrResize...srcImage depth not support!\n");
    return 2;
}

int XrResizeNearest_8u(const XrImage* src, XrImage* dst) {
    const int ret = CheckDepthPath(src, dst, DEPTH_8U);
    if (ret != 0) {
        return ret;
    }
    const float rx = static_cast<float>(static_cast<double>(src->width) / dst->width);
    const float ry = static_cast<float>(static_cast<double>(src->height) / dst->height);
    for (int32_t y = 0; y < dst->height; ++y) {
        int32_t sy = static_cast<int32_t>(static_cast<float>(y) * ry);
        sy = sy < src->height ? sy : src->height - 1;
        const uint8_t* s = src->imageData + static_cast<int64_t>(sy) * src->widthStep;
        uint8_t* d = dst->imageData + static_cast<int64_t>(y) * dst->widthStep;
        for (int32_t x = 0; x < dst->width; ++x) {
            int32_t sx = static_cast<int32_t>(static_cast<float>(x) * rx);
            d[x] = s[sx < src->width ? sx : src->width - 1];
        }
    }
    return 0;
}

int XrDecimate2_32f(const XrImage* src, XrImage* dst) {
    const int ret = CheckDepthPath(src, dst, DEPTH_32F);
    if (ret != 0) {
        return ret;
    }
    if (dst->width > (src->width + 1) / 2 || dst->height > (src->height + 1) / 2) {
        return -1;
    }
    for (int32_t y = 0; y < dst->height; ++y) {
        const float* s = Row32f(src, 2 * y);
        float* d = Row32f(dst, y);
        for (int32_t x = 0; x < dst->width; ++x) d[x] = s[2 * x];
    }
    return 0;
}

int XrResizeDouble(const XrImage* src, XrImage* dst) {
    if (src == nullptr || dst == nullptr || src->depth != DEPTH_32F || dst->depth != DEPTH_32F ||
        src->imageData == nullptr || dst->imageData == nullptr || src->width < 3 || src->height < 3 ||
        dst->width != 2 * src->width || dst->height != 2 * src->height) {
        return 0;
    }
    const XrSize midSize{src->height, dst->width};
    // Every row of mid is written whole before it is read.
    XrImage* mid = XrCreateImageUncleared(&midSize, DEPTH_32F);
    if (mid == nullptr) {
        return 0;
    }
    for (int32_t y = 0; y < src->height; ++y) DoubleRow(Row32f(src, y), src->width, Row32f(mid, y));

    const int32_t n = src->height, w = dst->width;
    auto R = [&](int32_t y) -> const float* { return Row32f(mid, y); };
    {
        const float* r[2] = {R(0), R(1)};
        const float wt[2] = {kT1, kT0};
        WeightedRows(Row32f(dst, 0), w, r, wt, 2, kF2);
    }
    {
        const float* r[3] = {R(0), R(1), R(2)};
        const float wa[3] = {kT1, kT2, kT3};
        const float wb[3] = {kT2, kT1, kT0};
        WeightedRows(Row32f(dst, 1), w, r, wa, 3, kF3a);
        WeightedRows(Row32f(dst, 2), w, r, wb, 3, kF3b);
    }
    for (int32_t k = 0; k + 3 < n; ++k) {
        const float* r[4] = {R(k), R(k + 1), R(k + 2), R(k + 3)};
        const float wa[4] = {kT0, kT1, kT2, kT3};
        const float wb[4] = {kT3, kT2, kT1, kT0};
        WeightedRows(Row32f(dst, 2 * k + 3), w, r, wa, 4, 1.0f);
        WeightedRows(Row32f(dst, 2 * k + 4), w, r, wb, 4, 1.0f);
    }
    {
        const float* r[3] = {R(n - 3), R(n - 2), R(n - 1)};
        const float wa[3] = {kT0, kT1, kT2};
        const float wb[3] = {kT3, kT2, kT1};
        WeightedRows(Row32f(dst, 2 * n - 3), w, r, wa, 3, kF3b);
        WeightedRows(Row32f(dst, 2 * n - 2), w, r, wb, 3, kF3a);
    }
    {
        const float* r[2] = {R(n - 2), R(n - 1)};
        const float wt[2] = {kT0, kT1};
        WeightedRows(Row32f(dst, 2 * n - 1), w, r, wt, 2, kF2);
    }
    XrReleaseImage(&mid);
    return 1;
}

XrImage* XrHalveMean_32f(const XrImage* src) {
    if (src == nullptr || src->imageData == nullptr || src->depth != DEPTH_32F || (src->width & 1) != 0 ||
        (src->height & 1) != 0) {
        return nullptr;
    }
    const XrSize size{src->height / 2, src->width / 2};
    XrImage* dst = XrCreateImage(&size, src->depth);
    if (dst == nullptr) {
        return nullptr;
    }
    for (int32_t y = 0; y < size.row; ++y) {
        const float* a = Row32f(src, 2 * y);
        const float* b = Row32f(src, 2 * y + 1);
        float* d = Row32f(dst, y);
        for (int32_t x = 0; x < size.col; ++x) {
            d[x] = 0.25f * (a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]);
        }
    }
    return dst;
}
