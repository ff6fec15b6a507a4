// Helpers of the enhancement tests: the sensor sizes, random images, the
// border index rules written out plainly, and XrImage records filled from
// dense buffers.
#pragma once

#include <cstdint>
#include <vector>

#include "sensorlib/imagecore/xr_image.h"
#include "tests/sensorlib/imagecore/xr_filter_test_support.h"

namespace enhtest {

using Bytes = std::vector<uint8_t>;

struct Size2 {
    int cols;
    int rows;
};

// The sensors' image sizes (columns x rows).
inline constexpr Size2 kSensorSizes[] = {{80, 128}, {64, 80}, {40, 196}, {36, 176}};

inline Bytes RandomBytes(int cols, int rows, uint32_t seed, uint32_t maxValue = 255) {
    return xrtest::RandomImage<uint8_t>(static_cast<int64_t>(cols) * rows, seed, maxValue);
}

// Reflect-101 (c b | a b c) and symmetric (b a | a b c) index rules.
inline int Reflect101(int i, int n) {
    if (n == 1) return 0;
    while (i < 0 || i >= n) i = i < 0 ? -i : 2 * n - 2 - i;
    return i;
}
inline int Symmetric(int i, int n) {
    while (i < 0 || i >= n) i = i < 0 ? -1 - i : 2 * n - 1 - i;
    return i;
}

// An 8-bit XrImage holding a dense buffer (row stride rounded up to 4).
inline XrImage* ImageOf(const Bytes& px, int cols, int rows) {
    const XrSize size{rows, cols};
    XrImage* img = XrCreateImage(&size, DEPTH_8U);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x)
            img->imageData[y * img->widthStep + x] = px[static_cast<size_t>(y) * cols + x];
    }
    return img;
}

inline float FloatAt(const XrImage* img, int x, int y) {
    return reinterpret_cast<const float*>(img->imageData + static_cast<int64_t>(y) * img->widthStep)[x];
}

}  // namespace enhtest
