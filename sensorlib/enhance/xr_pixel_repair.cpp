// Masked-pixel repair and histogram equalisation (see xr_pixel_repair.h).
//
// The marked count of a window comes from the mask integral (four look-ups),
// its area from the clipped bounds; window means are direct sums in single
// precision over the clipped window.
#include "sensorlib/enhance/xr_pixel_repair.h"

#include <algorithm>

namespace {

// Bounds how far the size list is read. A list with fewer than 15 entries has to end in 0 or 1,
// because XrRepairWindowSize reads on until a size qualifies, the half-size becomes 0 or this
// count is reached.
constexpr int32_t kMaxSizesTried = 15;

bool Valid(const void* p, int32_t rows, int32_t cols) { return p != nullptr && rows > 0 && cols > 0; }

}  // namespace

// Returning 0 outside the table lets XrIntegralWindowSum ask for row r1 - 1 or column c1 - 1 of a
// window that touches the top or left edge without a special case.
uint32_t XrIntegralAt(const uint32_t* table, int32_t rows, int32_t cols, int32_t r, int32_t c) {
    if (table == nullptr || r < 0 || c < 0 || r >= rows || c >= cols) return 0;
    return table[static_cast<int64_t>(r) * cols + c];
}

int32_t XrPixelAt(const uint8_t* img, int32_t rows, int32_t cols, int32_t r, int32_t c) {
    if (img == nullptr || r < 0 || c < 0 || r >= rows || c >= cols) return -1;
    return img[static_cast<int64_t>(r) * cols + c];
}

// Counts by inclusion and exclusion on the four corners of the clipped window. With h = 1 at pixel
// (0, 0) of a 5 x 5 image the window is rows 0..1 and columns 0..1, so the area is 4 and the count
// is S[1][1], the other three look-ups being 0. The unsigned differences may wrap midway, but the
// final sum is still right modulo 2^32.
void XrIntegralWindowSum(const uint32_t* S, int32_t h, int32_t rows, int32_t cols, int32_t r, int32_t c,
                         uint32_t* count, uint32_t* area) {
    if (S == nullptr || count == nullptr || area == nullptr) return;
    const int32_t r1 = std::max(r - h, 0), r2 = std::min(r + h, rows - 1);
    const int32_t c1 = std::max(c - h, 0), c2 = std::min(c + h, cols - 1);
    *count = XrIntegralAt(S, rows, cols, r2, c2) - XrIntegralAt(S, rows, cols, r1 - 1, c2) -
             XrIntegralAt(S, rows, cols, r2, c1 - 1) + XrIntegralAt(S, rows, cols, r1 - 1, c1 - 1);
    *area = static_cast<uint32_t>((r2 - r1 + 1) * (c2 - c1 + 1));
}

// Returns the side s and not the half-size; callers halve it again. The sizes are tried in list
// order, so the list has to ascend for the result to be the smallest window that qualifies.
uint32_t XrRepairWindowSize(const uint32_t* S, const uint32_t* sizes, int32_t rows, int32_t cols, int32_t r,
                            int32_t c, float ratio) {
    if (S == nullptr || sizes == nullptr) return 0;
    for (int32_t j = 0; j < kMaxSizesTried; ++j) {
        const uint32_t s = sizes[j];
        // The cap keeps the cast to int32_t positive for huge entries. XrRepairByWindowMean
        // applies the same cap, so the window averaged is the window tested here.
        const int32_t h = static_cast<int32_t>(std::min<uint32_t>(s / 2, 65535u));
        if (h == 0) break;
        uint32_t m = 0, a = 0;
        XrIntegralWindowSum(S, h, rows, cols, r, c, &m, &a);
        // With (r, c) inside the image the area is at least 1, so the division is defined. The
        // comparison is strict: at ratio 0.5 a 3 x 3 window with 5 marked pixels gives 0.444 and
        // fails, while 4 marked pixels give 0.556 and pass. At ratio 0 one unmarked pixel is still
        // required.
        if (1.0 - static_cast<double>(m) / static_cast<double>(a) > static_cast<double>(ratio)) return s;
    }
    return 0;
}

// Hands back sum and count apart so that the caller can detect an empty window before dividing.
// Pixels are left out by their grey value, not by the mask. The float sums stay exact up to 2^24;
// a 31 x 31 window reaches at most 961 * 255 = 245055.
void XrWindowMeanExcluding(const uint8_t* img, int32_t rows, int32_t cols, int32_t r, int32_t c, int32_t h,
                           uint8_t excluded, float* sum, float* count) {
    if (img == nullptr || sum == nullptr || count == nullptr) return;
    *sum = 0.0f;
    *count = 0.0f;
    const int32_t r1 = std::max(r - h, 0), r2 = std::min(r + h, rows - 1);
    const int32_t c1 = std::max(c - h, 0), c2 = std::min(c + h, cols - 1);
    for (int32_t y = r1; y <= r2; ++y) {
        const uint8_t* p = img + static_cast<int64_t>(y) * cols;
        for (int32_t x = c1; x <= c2; ++x) {
            if (p[x] == excluded) continue;
            *sum += static_cast<float>(p[x]);
            *count += 1.0f;
        }
    }
}

// Adds the running count of the current row to the entry above, so one pass is enough. Mask rows 1
// 0 1 and 0 1 1 with value 1 give S rows 1 1 2 and 1 2 4.
void XrMaskIntegral(const uint8_t* mask, uint8_t value, int32_t rows, int32_t cols, uint32_t* S) {
    if (!Valid(mask, rows, cols) || S == nullptr) return;
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* m = mask + static_cast<int64_t>(r) * cols;
        uint32_t* s = S + static_cast<int64_t>(r) * cols;
        const uint32_t* up = r > 0 ? s - cols : nullptr;
        uint32_t run = 0;
        for (int32_t c = 0; c < cols; ++c) {
            run += m[c] == value ? 1u : 0u;
            s[c] = (up ? up[c] : 0u) + run;
        }
    }
}

void XrRepairWindowSizes(const uint8_t* mask, uint8_t value, const uint32_t* S, uint32_t* W,
                         const uint32_t* sizes, int32_t rows, int32_t cols, float ratio) {
    if (!Valid(mask, rows, cols) || S == nullptr || W == nullptr || sizes == nullptr) return;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
            const int64_t i = static_cast<int64_t>(r) * cols + c;
            W[i] = mask[i] == value ? XrRepairWindowSize(S, sizes, rows, cols, r, c, ratio) : 0u;
        }
    }
}

// With a separate out, the means come from the untouched image. With out equal to img, pixels
// repaired earlier in row order feed the windows of later ones, so the two uses can give different
// results.
void XrRepairByWindowMean(const uint8_t* img, uint8_t* out, const uint32_t* W, int32_t rows, int32_t cols,
                          uint8_t excluded) {
    if (!Valid(img, rows, cols) || out == nullptr || W == nullptr) return;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
            const int64_t i = static_cast<int64_t>(r) * cols + c;
            if (W[i] == 0) continue;
            float sum, count;
            XrWindowMeanExcluding(img, rows, cols, r, c,
                                  static_cast<int32_t>(std::min<uint32_t>(W[i] / 2, 65535u)), excluded, &sum,
                                  &count);
            // The count can be 0 although the size qualified: sizes are chosen from the mask,
            // whereas pixels are excluded by value. The mean is truncated, so 10, 11 and 11 give
            // 10.
            if (count > 0.0f) out[i] = static_cast<uint8_t>(sum / count);
        }
    }
}

// The three stages depend on each other in this order: S feeds the choice of W, and W selects the
// pixels averaged into out. Writing img last keeps repaired values out of the other windows.
void XrMaskedPixelRepair(uint8_t* img, const uint8_t* mask, uint32_t* S, uint32_t* W, uint8_t* out,
                         const uint32_t* sizes, int32_t rows, int32_t cols, float ratio) {
    if (!Valid(img, rows, cols) || mask == nullptr || S == nullptr || W == nullptr || out == nullptr ||
        sizes == nullptr) {
        return;
    }
    XrMaskIntegral(mask, 255, rows, cols, S);
    XrRepairWindowSizes(mask, 255, S, W, sizes, rows, cols, ratio);
    XrRepairByWindowMean(img, out, W, rows, cols, 255);
    const int64_t n = static_cast<int64_t>(rows) * cols;
    for (int64_t i = 0; i < n; ++i) {
        if (out[i] != 0) img[i] = out[i];
    }
}

// W is settled from the mask alone before a pixel changes, so overwriting img during the averaging
// cannot alter the window sizes.
void XrMaskedPixelRepairInPlace(uint8_t* img, const uint8_t* mask, uint32_t* S, uint32_t* W,
                                const uint32_t* sizes, int32_t rows, int32_t cols, uint8_t value,
                                uint8_t excluded, float ratio) {
    if (!Valid(img, rows, cols) || mask == nullptr || S == nullptr || W == nullptr || sizes == nullptr)
        return;
    XrMaskIntegral(mask, value, rows, cols, S);
    XrRepairWindowSizes(mask, value, S, W, sizes, rows, cols, ratio);
    XrRepairByWindowMean(img, img, W, rows, cols, excluded);
}

// W serves as a countdown here, while the window averaged is 3 x 3 whatever size was chosen. A
// pixel with W = 3 is repaired in the first pass, W = 5 in the second and W = 7 in the third, so
// deeper pixels can use neighbours filled before them. W no longer holds the chosen sizes on
// return.
void XrMaskedPixelRepairIterative(uint8_t* img, const uint8_t* mask, uint32_t* S, uint32_t* W,
                                  const uint32_t* sizes, int32_t rows, int32_t cols, uint8_t value,
                                  uint8_t excluded, float ratio) {
    if (!Valid(img, rows, cols) || mask == nullptr || S == nullptr || W == nullptr || sizes == nullptr)
        return;
    XrMaskIntegral(mask, value, rows, cols, S);
    XrRepairWindowSizes(mask, value, S, W, sizes, rows, cols, ratio);
    const int64_t n = static_cast<int64_t>(rows) * cols;
    bool again = true;
    while (again) {
        again = false;
        for (int64_t i = 0; i < n; ++i) {
            if (W[i] == 3) {
                float sum, count;
                XrWindowMeanExcluding(img, rows, cols, static_cast<int32_t>(i / cols),
                                      static_cast<int32_t>(i % cols), 1, excluded, &sum, &count);
                if (count > 0.0f) img[i] = static_cast<uint8_t>(sum / count);
                W[i] = 1;
            } else if (W[i] >= 4) {
                // Another pass is needed only if a size above 4 was seen, since 5 or more leaves
                // at least 3 after the subtraction, whereas 4 drops to 2 and has no repair to
                // come.
                again = again || W[i] > 4;
                W[i] -= 2;
            } else if (W[i] == 2) {
                W[i] = 0;
            }
        }
    }
}

// Marks with 1, not 255, so the result suits the variants that take the mark as a parameter;
// XrMaskedPixelRepair looks for 255.
void XrMaskFromValue(const uint8_t* src, uint8_t* dst, int32_t rows, int32_t cols, uint8_t value) {
    if (!Valid(src, rows, cols) || dst == nullptr) return;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    for (int64_t i = 0; i < n; ++i) dst[i] = src[i] == value ? 1 : 0;
}

// Pixels that do not match leave dst as it was. With dst equal to src this recolours in place;
// with another buffer it overlays b on what is already there.
void XrReplaceValue(uint8_t* dst, const uint8_t* src, int32_t rows, int32_t cols, uint8_t a, uint8_t b) {
    if (!Valid(src, rows, cols) || dst == nullptr) return;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    for (int64_t i = 0; i < n; ++i) {
        if (src[i] == a) dst[i] = b;
    }
}

void XrCopyNonZero(const uint8_t* src, uint8_t* dst, int32_t rows, int32_t cols) {
    if (!Valid(src, rows, cols) || dst == nullptr) return;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    for (int64_t i = 0; i < n; ++i) {
        if (src[i] != 0) dst[i] = src[i];
    }
}

// The table is finished before dst is written, so dst may equal src. Pixels 10, 10, 20, 30 have
// cumulative counts 2, 3, 4 and map to 127, 127, 191, 255: the brightest value present becomes
// 255, but the darkest is not pulled to 0.
void XrHistEqualize_u8(const uint8_t* src, int32_t a, int32_t b, uint8_t* dst) {
    const int64_t n = static_cast<int64_t>(a) * b;
    if (src == nullptr || dst == nullptr || a <= 0 || b <= 0) {
        return;  // no pixels: nothing to equalise (and no division by zero)
    }
    int64_t hist[256] = {};
    for (int64_t i = 0; i < n; ++i) ++hist[src[i]];
    uint8_t lut[256];
    int64_t k = 0;
    for (int i = 0; i < 256; ++i) {
        k += hist[i];
        lut[i] = static_cast<uint8_t>(k * 255 / n);
    }
    for (int64_t i = 0; i < n; ++i) dst[i] = lut[src[i]];
}
