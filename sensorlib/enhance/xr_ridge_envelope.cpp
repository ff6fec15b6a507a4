// Oriented envelope ridge enhancement (see xr_ridge_envelope.h). Every
// function that allocates leaves through one release block.
#include "sensorlib/enhance/xr_ridge_envelope.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sensorlib/enhance/xr_line_offsets.h"
#include "sensorlib/enhance/xr_local_norm.h"
#include "sensorlib/enhance/xr_ridge_nlm.h"
#include "sensorlib/imagecore/xr_bilinear.h"
#include "sensorlib/imagecore/xr_gaussian.h"
#include "sensorlib/imagecore/xr_laplacian.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

// Sigma 1 padded to 19 taps (sum 65533).
const int32_t kOrientTaps[19] = {0,     0,    0,   0, 0, 8, 290, 3538, 15858, 26145,
                                 15858, 3538, 290, 8, 0, 0, 0,   0,    0};

// Takes the maximum of the pixel and up to three table offsets on either side of it along a line
// at the pixel's own angle. dst must not be src, since neighbours are still read after earlier
// results have been written; XrOrientEnvelopeNorm_16u therefore alternates between two buffers.
void OrientMax(const uint16_t* src, const uint16_t* orient, int32_t rows, int32_t cols, uint16_t* dst,
               bool across) {
    if (src == nullptr || orient == nullptr || dst == nullptr || rows < 1 || cols < 1) return;
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < cols; ++x) {
            const int64_t i = static_cast<int64_t>(y) * cols + x;
            int32_t a = orient[i] % 180;
            // Turns by a right angle while staying within 0..179, the range of the offset table
            // rows: 30 becomes 120 and 120 becomes 30.
            if (across) a = a < 90 ? a + 90 : a - 90;
            uint16_t m = src[i];
            for (int32_t k = 1; k <= 3; ++k) {
                const int32_t ox = XrLineOffsetX[a * kXrLineSteps + k - 1];
                const int32_t oy = XrLineOffsetY[a * kXrLineSteps + k - 1];
                // The two directions are tested separately, so a pixel near the border still uses
                // the half of its line that lies inside the image.
                if (y + oy >= 0 && y + oy < rows && x + ox >= 0 && x + ox < cols) {
                    m = std::max(m, src[i + static_cast<int64_t>(oy) * cols + ox]);
                }
                if (y - oy >= 0 && y - oy < rows && x - ox >= 0 && x - ox < cols) {
                    m = std::max(m, src[i - static_cast<int64_t>(oy) * cols - ox]);
                }
            }
            dst[i] = m;
        }
    }
}

}  // namespace

// Evaluates a polynomial on the smaller magnitude divided by the larger, a ratio of 0..1, and then
// unfolds the octant and the signs. For y = x = 1 the coefficients add up to about 44.99 degrees;
// x = -1 makes that about 135.01 and y = -1 with x = 1 about 315.01. The tiny eps makes (0, 0)
// yield 0 instead of a division by zero.
float XrFastAtan2Deg(float y, float x) {
    const float ax = std::fabs(x), ay = std::fabs(y), eps = 2.220446e-16f;
    float a;
    if (ax >= ay) {
        const float t = ay / (ax + eps), t2 = t * t;
        a = t * (57.283623f + t2 * (-18.667446f + t2 * (8.914f - 2.5397243f * t2)));
    } else {
        const float t = ax / (ay + eps), t2 = t * t;
        a = 90.0f - t * (57.283623f + t2 * (-18.667446f + t2 * (8.914f - 2.5397243f * t2)));
    }
    if (x < 0) a = 180.0f - a;
    if (y < 0) a = 360.0f - a;
    return a;
}

void XrOrientMaxAlong_16u(const uint16_t* src, const uint16_t* orient, int32_t rows, int32_t cols,
                          uint16_t* dst) {
    OrientMax(src, orient, rows, cols, dst, false);
}

void XrOrientMaxAcross_16u(const uint16_t* src, const uint16_t* orient, int32_t rows, int32_t cols,
                           uint16_t* dst) {
    OrientMax(src, orient, rows, cols, dst, true);
}

// The extremes are found before anything is written, so dst may equal src. An input with a range
// below 1e-6 becomes lo throughout, because the factor is set to 0. Note the argument order: hi
// stands before dst and lo after it.
void XrMinMaxScale_32f(const float* src, int32_t rows, int32_t cols, float hi, float* dst, float lo) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    float mn = src[0], mx = src[0];
    for (int64_t i = 1; i < n; ++i) {
        mn = std::min(mn, src[i]);
        mx = std::max(mx, src[i]);
    }
    const float range = mx - mn;
    const float factor =
        range >= 1e-6f ? (hi - lo) * static_cast<float>(1.0 / static_cast<double>(range)) : 0.0f;
    for (int64_t i = 0; i < n; ++i) dst[i] = (src[i] - mn) * factor + lo;
}

// Chains Laplacian, blur and scaling in one float buffer. dst is written only when the filters
// succeeded, and src has been copied by then, so both may be the same buffer.
int XrGradientImage_16u(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    float* f = XrAllocTyped<float>(n);
    if (f == nullptr) return -2;
    int ret = 0;
    for (int64_t i = 0; i < n; ++i) f[i] = src[i];
    const int st = XrLaplacian_32f(f, rows, cols, 1.0f, f);
    if (st != 0) {
        ret = st == -2 ? -2 : -3;
    } else if (XrGaussianBlur_32f(f, rows, cols, 1.0f, f) != 0) {
        ret = -4;
    } else {
        XrMinMaxScale_32f(f, rows, cols, 255.0f, f, 0.0f);
        // Inverts the scaled response: the strongest value becomes 0 and the weakest 255. A
        // response without contrast scales to 0 and gives 255 everywhere.
        for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<uint16_t>(255.0f - f[i]);
    }
    XrSafeFree(f);
    return ret;
}

// Averages gradient products instead of angles, so that the opposite gradients on the two flanks
// of a ridge reinforce each other rather than cancel. The angle of (gxx - gyy, 2 gxy) is twice the
// gradient direction; it is halved and turned by 90 degrees to run along the ridge.
int XrRidgeOrientation_16u(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* orient) {
    if (src == nullptr || orient == nullptr || rows < 1 || cols < 1) return -1;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    uint16_t* gxx = XrAllocTyped<uint16_t>(n);
    uint16_t* gyy = XrAllocTyped<uint16_t>(n);
    uint16_t* gxy = XrAllocTyped<uint16_t>(n);
    int ret = 0;
    do {
        if (gxx == nullptr || gyy == nullptr || gxy == nullptr) {
            ret = -2;
            break;
        }
        // 32513 is the encoding of a zero product, 65026 / 2. The outermost rows and columns are
        // skipped by the loop below and keep it, where a plain 0 would decode as a strongly
        // negative product.
        std::fill(gxy, gxy + n, static_cast<uint16_t>(32513));
        for (int32_t y = 1; y + 1 < rows; ++y) {
            for (int32_t x = 1; x + 1 < cols; ++x) {
                const int64_t i = static_cast<int64_t>(y) * cols + x;
                const int32_t gx = static_cast<int32_t>(src[i + 1]) - src[i - 1];
                const int32_t gy = static_cast<int32_t>(src[i + cols]) - src[i - cols];
                // Sized for grey levels 0..255, as the products' encoding is.
                gxx[i] = static_cast<uint16_t>(gx * gx);
                gyy[i] = static_cast<uint16_t>(gy * gy);
                // The product is signed but the blur works on unsigned samples. For grey levels
                // 0..255 it lies in -65025..65025, so the shift and halving map it to 0..65025,
                // which fits 16 bits. A product of 100 is stored as 32563 and decodes below as 2 *
                // 32563 - 65025 = 101, the halving costing at most one unit.
                gxy[i] = static_cast<uint16_t>((gx * gy + 65026) / 2);
            }
        }
        for (uint16_t* g : {gxx, gyy, gxy}) {
            const int st = XrGaussianBlur_16u(g, rows, cols, 19, 1.0f, kOrientTaps, g);
            if (st != 0) {
                ret = -3;
                break;
            }
        }
        if (ret != 0) break;
        for (int64_t i = 0; i < n; ++i) {
            const float v = static_cast<float>(2 * (2 * static_cast<int32_t>(gxy[i]) - 65025));
            const float u = static_cast<float>(static_cast<int32_t>(gxx[i]) - gyy[i]);
            const float a = XrFastAtan2Deg(v, u);
            const int32_t t = static_cast<int32_t>(a * 0.5f + 0.5f);
            // Maps t from 0..180 to 0..179: 0 becomes 90, 89 becomes 179, 90 becomes 0 and 180
            // becomes 90. A purely horizontal gradient thus yields 90, a ridge running vertically.
            orient[i] = static_cast<uint16_t>(t >= 90 ? t - 90 : t + 90);
        }
    } while (false);
    XR_SAFE_FREE(gxy);
    XR_SAFE_FREE(gyy);
    XR_SAFE_FREE(gxx);
    return ret;
}

// Places each pixel between a local upper and lower envelope that follow the ridge direction. src
// is last read in the loop that writes dst, at the same index, so both may be the same buffer, as
// XrRidgeEnhanceIter_16u relies on. An error leaves dst unwritten.
int XrOrientEnvelopeNorm_16u(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    int ret = 0;
    uint16_t* orient = XrAllocTyped<uint16_t>(n);
    uint16_t* t = XrAllocTyped<uint16_t>(n);
    uint16_t* up = XrAllocTyped<uint16_t>(n);
    uint16_t* low = XrAllocTyped<uint16_t>(n);
    do {
        if (orient == nullptr || t == nullptr || up == nullptr || low == nullptr) {
            ret = -2;
            break;
        }
        const int st = XrRidgeOrientation_16u(src, rows, cols, orient);
        if (st != 0) {
            ret = st == -2 ? -2 : -3;
            break;
        }
        // Running the across pass on the result of the along pass covers an oriented patch; two
        // passes on src would cover only a cross.
        XrOrientMaxAlong_16u(src, orient, rows, cols, t);
        XrOrientMaxAcross_16u(t, orient, rows, cols, up);
        // Inverting before and after turns the maximum into a minimum, as 65535 - max(65535 - s) =
        // min(s), so the same two passes give the lower envelope.
        for (int64_t i = 0; i < n; ++i) low[i] = static_cast<uint16_t>(65535 - src[i]);
        XrOrientMaxAlong_16u(low, orient, rows, cols, t);
        XrOrientMaxAcross_16u(t, orient, rows, cols, low);
        for (int64_t i = 0; i < n; ++i) low[i] = static_cast<uint16_t>(65535 - low[i]);
        if (XrGaussianBlur_16u(up, rows, cols, 5, 1.0f, nullptr, up) != 0 ||
            XrGaussianBlur_16u(low, rows, cols, 5, 1.0f, nullptr, low) != 0) {
            ret = -4;
            break;
        }
        for (int64_t i = 0; i < n; ++i) {
            if (up[i] > low[i]) {
                const int32_t r = up[i] - low[i];
                // The blur can move an envelope past the pixel itself, hence the clamp. With low =
                // 40, up = 240 and src = 90, r is 200 and v is 50, giving (100 + 12750) / 200 =
                // 64; the r / 2 term rounds to nearest.
                const int32_t v = std::clamp(static_cast<int32_t>(src[i]) - low[i], 0, r);
                dst[i] = static_cast<uint16_t>((r / 2 + v * 255) / r);
            } else {
                dst[i] = 0;
            }
        }
    } while (false);
    XR_SAFE_FREE(low);
    XR_SAFE_FREE(up);
    XR_SAFE_FREE(t);
    XR_SAFE_FREE(orient);
    return ret;
}

// Runs two rounds on the gradient image in w.work: normalise it into w.guide, let XrRidgeHalfRound
// work on the buffers, and take the result from w.up. After the first round that result is blended
// into w.work as input for the second, whose w.up is scaled into dst.
int XrRidgeEnhanceIter_16u(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
    // With integer halving this demands at least 10 rows and 10 columns.
    if (rows / 2 < 5 || cols / 2 < 5) return -1;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    XrRidgeWork w;
    // w is handed to XrRidgeWorkFree even when this call fails, so the allocator has to leave it
    // in a state that can be released.
    int ret = XrRidgeWorkAlloc(rows, cols, &w);
    do {
        if (ret != 0) break;
        int st = XrGradientImage_16u(src, rows, cols, w.work);
        if (st != 0) {
            ret = st == -2 ? -2 : -3;
            break;
        }
        for (int round = 0; round < 2; ++round) {
            st = XrLocalNormalize_16u(w.work, rows, cols, 13, w.guide);
            if (st != 0) {
                ret = st == -2 ? -2 : -4;
                break;
            }
            ret = XrRidgeHalfRound(&w, rows, cols);
            if (ret != 0) break;
            if (round == 0) {
                // On failure w.up keeps what the half round left there, because the function
                // writes its output only in its last loop; the blend then uses that image.
                XrOrientEnvelopeNorm_16u(w.up, rows, cols, w.up);  // not checked
                for (int64_t i = 0; i < n; ++i) {
                    // The earlier image keeps the larger weight, and the sum is truncated: 210 in
                    // w.up and 100 in w.work give 73.5 + 65 = 138.5, stored as 138.
                    w.work[i] = static_cast<uint16_t>(static_cast<float>(w.up[i]) * 0.35f +
                                                      static_cast<float>(w.work[i]) * 0.65f);
                }
            }
        }
        // The breaks inside the round loop leave only that loop, so the error has to be tested
        // again before dst is written.
        if (ret != 0) break;
        XrMinMaxTo255_16u(w.up, rows, cols, dst);
    } while (false);
    XrRidgeWorkFree(&w);
    return ret;
}
