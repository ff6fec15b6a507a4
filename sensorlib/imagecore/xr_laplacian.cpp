// Laplacian with 9-tap Sobel kernels (see xr_laplacian.h).
//
// Row pass: every reflect-101 padded row is filtered twice, with the
// second-derivative taps into the first intermediate image and with the
// smoothing taps into the second. Column pass: the first intermediate is
// smoothed down the columns (the x term) and the second differentiated (the y
// term), both through row pointer tables whose border entries follow
// XrReflect101Index, so images of fewer than 5 rows never index outside.
// Every buffer is obtained up front and released on the one exit.
#include "sensorlib/imagecore/xr_laplacian.h"

#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_gaussian.h"
#include "sensorlib/imagecore/xr_morphology.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

constexpr int32_t kTaps = 9;
constexpr int32_t kR = 4;

// Derivative kernel of the given order by the binomial recurrence, using the
// caller's work array of 10 integers.
void SobelKernel(int32_t order, int32_t* work, int32_t* out) {
    std::memset(work, 0, 10 * sizeof(int32_t));
    work[0] = 1;
    for (int32_t pass = 0; pass < 8 - order; ++pass) {
        for (int32_t j = 8; j >= 1; --j) {
            work[j] = work[j] + work[j - 1];
        }
    }
    for (int32_t pass = 0; pass < order; ++pass) {
        int32_t prev = work[0];
        work[0] = -work[0];
        for (int32_t j = 1; j <= 8; ++j) {
            const int32_t cur = work[j];
            work[j] = prev - cur;
            prev = cur;
        }
    }
    std::memcpy(out, work, kTaps * sizeof(int32_t));
}

}  // namespace

int XrGetSobelKernels9(int32_t* second, int32_t* smooth) {
    if (second == nullptr || smooth == nullptr) {
        return -1;
    }
    int32_t* work = XrAllocTyped<int32_t>(10);
    if (work == nullptr) {
        return -2;
    }
    SobelKernel(2, work, second);
    SobelKernel(0, work, smooth);
    XR_SAFE_FREE(work);
    return 0;
}

int XrLaplacian_32f(const float* src, int32_t rows, int32_t cols, float scale, float* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) {
        return -1;
    }
    const int64_t total = static_cast<int64_t>(rows) * cols;
    int ret = 0;
    int32_t* border = XrAllocTyped<int32_t>(2 * kR);
    int32_t* kernels = XrAllocTyped<int32_t>(2 * kTaps);
    float* taps = XrAllocTyped<float>(2 * kTaps);
    float* padded = XrAllocTyped<float>(static_cast<int64_t>(cols) + 2 * kR);
    const float** table1 = XrAllocTyped<const float*>(static_cast<int64_t>(rows) + 2 * kR);
    const float** table2 = XrAllocTyped<const float*>(static_cast<int64_t>(rows) + 2 * kR);
    float* inter1 = XrAllocTyped<float>(total);
    float* inter2 = XrAllocTyped<float>(total);
    float* resX = XrAllocTyped<float>(total);
    float* resY = XrAllocTyped<float>(total);
    if (border == nullptr || kernels == nullptr || taps == nullptr || padded == nullptr ||
        table1 == nullptr || table2 == nullptr || inter1 == nullptr || inter2 == nullptr || resX == nullptr ||
        resY == nullptr) {
        ret = -2;
    } else if (XrGetSobelKernels9(kernels, kernels + kTaps) != 0) {
        ret = -3;
    } else {
        const float* second = taps;
        const float* smooth = taps + kTaps;
        for (int32_t i = 0; i < 2 * kTaps; ++i) {
            taps[i] = static_cast<float>(kernels[i]);
        }
        for (int32_t i = 0; i < kR; ++i) {
            border[i] = XrReflect101Index(i - kR, cols);
            border[kR + i] = XrReflect101Index(cols + i, cols);
        }
        for (int32_t j = 0; j < rows + 2 * kR; ++j) {
            const int64_t r = XrReflect101Index(j - kR, rows);
            table1[j] = inter1 + r * cols;
            table2[j] = inter2 + r * cols;
        }
        for (int32_t y = 0; y < rows; ++y) {
            const float* s = src + static_cast<int64_t>(y) * cols;
            for (int32_t i = 0; i < kR; ++i) {
                padded[i] = s[border[i]];
                padded[kR + cols + i] = s[border[kR + i]];
            }
            std::memcpy(padded + kR, s, static_cast<size_t>(cols) * sizeof(float));
            XrFilterRow9_32f(padded, cols, second, inter1 + static_cast<int64_t>(y) * cols);
            XrFilterRow9_32f(padded, cols, smooth, inter2 + static_cast<int64_t>(y) * cols);
        }
        for (int32_t y = 0; y < rows; ++y) {
            XrFilterCol9_32f(table1 + y, cols, smooth, resX + static_cast<int64_t>(y) * cols);
            XrFilterCol9_32f(table2 + y, cols, second, resY + static_cast<int64_t>(y) * cols);
        }
        for (int64_t i = 0; i < total; ++i) {
            dst[i] = (resY[i] + resX[i]) * scale;
        }
    }
    XR_SAFE_FREE(resY);
    XR_SAFE_FREE(resX);
    XR_SAFE_FREE(inter2);
    XR_SAFE_FREE(inter1);
    XR_SAFE_FREE(table2);
    XR_SAFE_FREE(table1);
    XR_SAFE_FREE(padded);
    XR_SAFE_FREE(taps);
    XR_SAFE_FREE(kernels);
    XR_SAFE_FREE(border);
    return ret;
}
