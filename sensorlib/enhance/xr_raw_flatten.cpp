// Raw-image flattening (see xr_raw_flatten.h).
//
// Per-column statistics live in one float block beside the float copy of the
// frame; every buffer goes through the one release block of its function.
#include "sensorlib/enhance/xr_raw_flatten.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sensorlib/enhance/xr_clahe.h"
#include "sensorlib/enhance/xr_mean_quati.h"
#include "sensorlib/enhance/xr_spa_filter.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

constexpr uint16_t kValidRaw = 200;

void Whiten(uint8_t* img, const uint8_t* mask, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        if (mask[i] == 0) img[i] = 255;
    }
}

}  // namespace

// Works in three passes: copy and mask, statistics per column over valid samples, then one scale
// for the whole frame, which keeps contrast comparable between columns once their offsets are
// gone.
int XrRawColumnNormalise(const uint16_t* raw, int32_t rows, int32_t cols, uint8_t* out, uint8_t* mask) {
    if (raw == nullptr || out == nullptr || mask == nullptr || rows < 1 || cols < 1) {
        return -1;
    }
    const int64_t n = static_cast<int64_t>(rows) * cols;
    float* v = XrAllocTyped<float>(n);
    // One block holds two arrays, the column means followed by the column ranges, so freeing
    // colMean releases both and colRange must not be freed.
    float* colMean = XrAllocTyped<float>(2 * static_cast<int64_t>(cols));
    if (v == nullptr || colMean == nullptr) {
        XrSafeFree(colMean);
        XrSafeFree(v);
        return -2;
    }
    float* colRange = colMean + cols;
    for (int64_t i = 0; i < n; ++i) {
        v[i] = static_cast<float>(raw[i]);
        mask[i] = raw[i] >= kValidRaw ? 1 : 0;
    }
    for (int32_t x = 0; x < cols; ++x) {
        int64_t count = 0;
        double sum = 0.0;
        float mx = 0.0f, mn = 4096.0f;
        for (int32_t y = 0; y < rows; ++y) {
            const int64_t i = static_cast<int64_t>(y) * cols + x;
            if (mask[i] == 0) continue;
            ++count;
            sum += v[i];
            mx = std::max(mx, v[i]);
            mn = std::min(mn, v[i]);
        }
        // Columns without valid samples or without contrast get the range -1, the flag by which
        // the output pass makes them white.
        if (count > 0 && mx - mn > 0.0001f) {
            colMean[x] = static_cast<float>(sum / static_cast<double>(count));
            colRange[x] = mx - mn;
        } else {
            colMean[x] = 0.0f;
            colRange[x] = -1.0f;
        }
    }
    // If no sample is valid these start values survive, the range becomes -16384 and the frame
    // takes the all-zero branch instead of being scaled.
    float gMax = -8192.0f, gMin = 8192.0f;
    for (int64_t i = 0; i < n; ++i) {
        v[i] -= colMean[i % cols];
        if (mask[i] != 0) {
            gMax = std::max(gMax, v[i]);
            gMin = std::min(gMin, v[i]);
        }
    }
    const float range = gMax - gMin;
    if (range < 0.00001f) {
        std::memset(out, 0, static_cast<size_t>(n));
    } else {
        for (int64_t i = 0; i < n; ++i) {
            if (mask[i] != 0 && colRange[i % cols] > 0.0f) {
                // With gMin = -50 and gMax = 150, a sample equal to its column mean (v = 0) gives
                // 50 * 255 / 200 = 63.75 and is stored as 64.
                const float s = (v[i] - gMin) * 255.0f / range;
                out[i] = static_cast<uint8_t>(std::clamp(std::round(s), 0.0f, 255.0f));
            } else {
                out[i] = 255;
            }
        }
    }
    XrSafeFree(colMean);
    XrSafeFree(v);
    return 0;
}

// The mirror starts at the edge sample itself: a row a b c with p = 2 becomes b a a b c c b. It
// reads p samples inward, hence the limit of p to the width and height.
int XrClahePad(const uint8_t* src, uint16_t width, uint16_t height, uint16_t p, uint8_t* dst) {
    if (src == nullptr || dst == nullptr || p > width || p > height) {
        return -1;
    }
    const int64_t W = width, H = height, P = p, PW = W + 2 * P;
    for (int64_t y = 0; y < H; ++y) {
        const uint8_t* s = src + y * W;
        uint8_t* d = dst + (P + y) * PW;
        std::memcpy(d + P, s, static_cast<size_t>(W));
        for (int64_t k = 0; k < P; ++k) {
            d[P - 1 - k] = s[k];
            d[P + W + k] = s[W - 1 - k];
        }
    }
    // Has to follow the loop above: whole padded rows are copied, so the corners are filled from
    // side borders that must already be complete.
    for (int64_t k = 0; k < P; ++k) {
        std::memcpy(dst + (P - 1 - k) * PW, dst + (P + k) * PW, static_cast<size_t>(PW));
        std::memcpy(dst + (P + H + k) * PW, dst + (P + H - 1 - k) * PW, static_cast<size_t>(PW));
    }
    return 0;
}

int XrFlattenClahe(uint8_t* img, uint16_t width, uint16_t height, float clip) {
    // Written as a negated comparison so that a NaN clip is refused too.
    if (img == nullptr || !(clip < 1.0f)) {
        return -1;
    }
    // Lies between 1 and 12, is taken from the height alone and serves all four sides. Height 100
    // has remainder 4, so p = 10 and H = 120, a multiple of 12; height 96 gives p = 12 and again
    // 120.
    const int32_t p = 12 - (height % 24) / 2;
    const int32_t W = width + 2 * p, H = height + 2 * p;
    uint8_t* padded = XrAllocTyped<uint8_t>(static_cast<int64_t>(W) * H);
    int ret = 0;
    do {
        if (padded == nullptr) {
            ret = -2;
            break;
        }
        if (XrClahePad(img, width, height, static_cast<uint16_t>(p), padded) != 0) {
            ret = -3;
            break;
        }
        if (XrClahe(padded, static_cast<uint32_t>(W), static_cast<uint32_t>(H), 0, 255, 12, 12, 256, clip) !=
            0) {
            ret = -4;
            break;
        }
        // The image is written only here, after both steps succeeded, so an error return leaves it
        // as it was.
        for (int32_t y = 0; y < height; ++y) {
            std::memcpy(img + static_cast<int64_t>(y) * width, padded + static_cast<int64_t>(y + p) * W + p,
                        width);
        }
    } while (false);
    XrSafeFree(padded);
    return ret;
}

// Runs the stages on work and writes dst only at the end, so a failure leaves dst untouched. The
// upper limit on the sides exists because the filters take them as 16-bit values.
int XrRawImageFlatten(const uint16_t* raw, int32_t rows, int32_t cols, uint8_t* dst) {
    if (raw == nullptr || dst == nullptr || rows < 1 || cols < 1 || rows > 65535 || cols > 65535) {
        return -1;
    }
    const int64_t n = static_cast<int64_t>(rows) * cols;
    const uint16_t h = static_cast<uint16_t>(rows), w = static_cast<uint16_t>(cols);
    int ret = 0;
    uint8_t* mask = XrAllocTyped<uint8_t>(n);
    uint8_t* image = XrAllocTyped<uint8_t>(n);
    uint8_t* work = XrAllocTyped<uint8_t>(n);
    do {
        if (mask == nullptr || image == nullptr || work == nullptr) {
            ret = -2;
            break;
        }
        if ((ret = XrRawColumnNormalise(raw, rows, cols, image, mask)) != 0) break;
        const int mean = XrMeanImage(image, h, w, 1, work);
        if (mean == -2) {
            ret = -2;
            break;
        }
        // A 1-row or 1-column frame has no 3 x 3 window: it goes on unsmoothed.
        if (mean != 0) std::memcpy(work, image, static_cast<size_t>(n));
        // The mean has mixed neighbours into the invalid pixels. Resetting them here, and again
        // after the later filters, gives the next stage plain white at those places.
        Whiten(work, mask, n);
        // Here 0 is the failure return, unlike the neighbouring calls, where 0 means success.
        if (XrSpaTentFilter(work, h, w, 5, 0.00052083336f) == 0 && rows >= 5 && cols >= 5) {
            // The tent stage refuses only a frame smaller than its radius or
            // memory it cannot have; the latter is reported.
            ret = -2;
            break;
        }
        Whiten(work, mask, n);
        // Only lack of memory stops the run. A 4 x 4 frame, for example, needs p = 10, which
        // exceeds its sides; the call returns -3 and the frame goes on without equalisation.
        if (XrFlattenClahe(work, w, h, 0.04f) == -2) {
            ret = -2;
            break;
        }
        Whiten(work, mask, n);
        std::memcpy(dst, work, static_cast<size_t>(n));
    } while (false);
    XrSafeFree(work);
    XrSafeFree(image);
    XrSafeFree(mask);
    return ret;
}
