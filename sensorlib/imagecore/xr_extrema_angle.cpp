// Local extremes and the fixed-point angle (see xr_extrema_angle.h).
//
// The extreme filters run every window pass as "for each offset, for each
// pixel" so the inner loop is a contiguous min / max the compiler vectorises;
// the clipped 16-bit windows narrow the pixel range per offset instead of
// testing each pixel. The CORDIC iteration works on 64-bit values so that
// |INT32_MIN| and the growth of x during the rotations cannot overflow.
#include "sensorlib/imagecore/xr_extrema_angle.h"

#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_mean_median.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

// Computes sliding-window extremes over dense images and turns a vector into a whole-degree angle
// with integer arithmetic. The 16-bit filter reduces rows horizontally into two scratch planes,
// then combines those planes vertically, so the second stage must wait until the first is done.
// The 8-bit filter scans the whole two-dimensional window over a mirrored copy, so its cost grows
// with the window area. The functions keep no state between calls and share no data but the
// constants.
constexpr int64_t kPi = 12868;
constexpr int64_t kHalfPi = 6434;
// The entries add up to 7139, more than kHalfPi (6434), so the rotations can reach any angle of
// the first quadrant.
constexpr int32_t kRotations[13] = {3217, 1899, 1003, 509, 256, 128, 64, 32, 16, 8, 4, 2, 1};

}  // namespace

int XrLocalMinMax_16u(const uint16_t* src, int32_t height, int32_t width, int32_t r, uint16_t* minOut,
                      uint16_t* maxOut) {
    if (src == nullptr || minOut == nullptr || maxOut == nullptr || height < 1 || width < 1 || r < 0) {
        return -1;
    }
    const int64_t total = static_cast<int64_t>(width) * height;
    int ret = 0;
    uint16_t* mn = XrAllocTyped<uint16_t>(total);
    uint16_t* mx = XrAllocTyped<uint16_t>(total);
    if (mn == nullptr || mx == nullptr) {
        ret = -1;
    } else {
        const int32_t rh = r < width ? r : width - 1;  // offsets beyond the row change nothing
        // The clamp also protects y + rv below: a radius near INT32_MAX would overflow that sum.
        const int32_t rv = r < height ? r : height - 1;
        std::memcpy(mn, src, static_cast<size_t>(total) * sizeof(uint16_t));
        std::memcpy(mx, src, static_cast<size_t>(total) * sizeof(uint16_t));
        for (int32_t y = 0; y < height; ++y) {
            const uint16_t* s = src + static_cast<int64_t>(y) * width;
            uint16_t* a = mn + static_cast<int64_t>(y) * width;
            uint16_t* b = mx + static_cast<int64_t>(y) * width;
            for (int32_t d = 1; d <= rh; ++d) {
                // Neighbours are read from s, not from the running result a. Reading a would
                // compound the offsets: after distance 1, a step of distance 2 would already bring
                // in pixels 3 columns away.
                for (int32_t x = 0; x < width - d; ++x) {  // right neighbour at distance d
                    a[x] = s[x + d] < a[x] ? s[x + d] : a[x];
                    b[x] = s[x + d] > b[x] ? s[x + d] : b[x];
                }
                for (int32_t x = d; x < width; ++x) {  // left neighbour at distance d
                    a[x] = s[x - d] < a[x] ? s[x - d] : a[x];
                    b[x] = s[x - d] > b[x] ? s[x - d] : b[x];
                }
            }
        }
        for (int32_t y = 0; y < height; ++y) {
            const int32_t from = y - rv > 0 ? y - rv : 0;
            const int32_t to = y + rv < height - 1 ? y + rv : height - 1;
            uint16_t* a = minOut + static_cast<int64_t>(y) * width;
            uint16_t* b = maxOut + static_cast<int64_t>(y) * width;
            // The accumulators start from the first row of the clipped window, so the loop begins
            // at from + 1. With height 10, rv 2 and y 1, row 0 is copied and rows 1 to 3 are
            // merged.
            std::memcpy(a, mn + static_cast<int64_t>(from) * width,
                        static_cast<size_t>(width) * sizeof(uint16_t));
            std::memcpy(b, mx + static_cast<int64_t>(from) * width,
                        static_cast<size_t>(width) * sizeof(uint16_t));
            for (int32_t j = from + 1; j <= to; ++j) {
                const uint16_t* ra = mn + static_cast<int64_t>(j) * width;
                const uint16_t* rb = mx + static_cast<int64_t>(j) * width;
                for (int32_t x = 0; x < width; ++x) {
                    a[x] = ra[x] < a[x] ? ra[x] : a[x];
                    b[x] = rb[x] > b[x] ? rb[x] : b[x];
                }
            }
        }
    }
    XR_SAFE_FREE(mx);
    XR_SAFE_FREE(mn);
    return ret;
}

int XrLocalMinMaxPad_8u(const uint8_t* src, int32_t width, int32_t height, int32_t rx, int32_t ry,
                        uint8_t* maxOut, uint8_t* minOut) {
    if (src == nullptr || width < 1 || height < 1 || rx < 0 || ry < 0) {
        return -1;
    }
    const int64_t pw = static_cast<int64_t>(width) + 2 * static_cast<int64_t>(rx);
    const int64_t ph = static_cast<int64_t>(height) + 2 * static_cast<int64_t>(ry);
    int ret = 0;
    uint8_t* padded = XrAllocTyped<uint8_t>(pw * ph);
    if (padded == nullptr || XrMirrorFill_u8(src, height, width, ry, rx, padded) != 0) {
        ret = -1;
    } else {
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* a = maxOut != nullptr ? maxOut + static_cast<int64_t>(y) * width : nullptr;
            uint8_t* b = minOut != nullptr ? minOut + static_cast<int64_t>(y) * width : nullptr;
            // Padding shifts the image by (rx, ry), so the window of output pixel (x, y) covers
            // padded rows y to y + 2ry and columns x to x + 2rx. Its top-left sample seeds both
            // results; a fixed start of 0 would ruin the minimum.
            const uint8_t* first = padded + static_cast<int64_t>(y) * pw;
            if (a != nullptr) std::memcpy(a, first, static_cast<size_t>(width));
            if (b != nullptr) std::memcpy(b, first, static_cast<size_t>(width));
            for (int32_t j = 0; j <= 2 * ry; ++j) {
                const uint8_t* row = padded + (static_cast<int64_t>(y) + j) * pw;
                for (int32_t i = 0; i <= 2 * rx; ++i) {
                    const uint8_t* p = row + i;
                    if (a != nullptr) {
                        for (int32_t x = 0; x < width; ++x) a[x] = p[x] > a[x] ? p[x] : a[x];
                    }
                    if (b != nullptr) {
                        for (int32_t x = 0; x < width; ++x) b[x] = p[x] < b[x] ? p[x] : b[x];
                    }
                }
            }
        }
    }
    XR_SAFE_FREE(padded);
    return ret;
}

int32_t XrAtan2Deg(int32_t y, int32_t x) {
    int64_t a = 0;
    if (y == 0) {
        a = x <= 0 ? kPi : 0;
    } else if (x == 0) {
        a = y > 0 ? kHalfPi : -kHalfPi;
    } else {
        int64_t cx = x < 0 ? -static_cast<int64_t>(x) : x;
        int64_t cy = y < 0 ? -static_cast<int64_t>(y) : y;
        // The loop has to stop at cy == 0, because the tests below treat zero like a negative
        // value and would turn the vector away again. For (1, 1) the first step gives cy = 0 and a
        // = 3217, which is 45 degrees.
        for (int i = 0; i < 13 && cy != 0; ++i) {
            const int64_t nx = cy > 0 ? cx + (cy >> i) : cx - (cy >> i);
            const int64_t ny = cy > 0 ? cy - (cx >> i) : cy + (cx >> i);
            a += cy > 0 ? kRotations[i] : -kRotations[i];
            cx = nx;
            cy = ny;
        }
        // The loop worked on absolute values, so the acute angle is now moved to its real
        // quadrant. For (-1, -1), 3217 - 12868 = -9651, which is -135 degrees.
        if (x < 0 && y < 0) {
            a = a - kPi;
        } else if (x < 0 && y > 0) {
            a = kPi - a;
        } else if (x > 0 && y < 0) {
            a = -a;
        }
    }
    // kHalfPi serves here as half the divisor. It takes the sign of a because integer division
    // truncates toward zero.
    return static_cast<int32_t>(a >= 0 ? (a * 180 + kHalfPi) / kPi : (a * 180 - kHalfPi) / kPi);
}
