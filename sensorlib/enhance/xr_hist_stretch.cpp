// Histogram valley masks (see xr_hist_stretch.h).
//
// The histogram work is fixed-size (256 and 250 bins) and runs on stack
// arrays; the clean-ups count the ones of every clipped 5 x 5 window from
// column counts of the unchanged mask, so both passes decide every pixel on
// the mask as it stood before the pass.
#include "sensorlib/enhance/xr_hist_stretch.h"

#include <algorithm>
#include <cstring>

#include "sensorlib/enhance/xr_mean_quati.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

constexpr int kWin = 250;

bool BadImage(const void* p, int32_t rows, int32_t cols) {
    return p == nullptr || rows < 1 || cols < 1 || rows > 65535 || cols > 65535;
}

int32_t PeakIndex(const float* h) {
    int32_t peak = 0;
    for (int32_t i = 1; i < kWin; ++i) {
        if (h[i] > h[peak]) peak = i;
    }
    return peak;
}

// Minimum of the image and the offset image d = img - minimum with its maximum.
void OffsetImage(const uint8_t* img, int64_t n, uint8_t* d, int32_t& dmax) {
    uint8_t m = 255;
    for (int64_t i = 0; i < n; ++i) m = std::min(m, img[i]);
    uint8_t mx = 0;
    for (int64_t i = 0; i < n; ++i) {
        d[i] = static_cast<uint8_t>(img[i] - m);
        mx = std::max(mx, d[i]);
    }
    dmax = mx;
}

// The smoothed histogram of d: XrRangeHistogram256, then three smoothings.
void SmoothedHistogram(const uint8_t* d, int64_t n, float* hist) {
    XrRangeHistogram256(d, static_cast<int32_t>(n), hist);
    for (int k = 0; k < 3; ++k) XrHistSmooth5(hist, 256);
}

// One majority pass: every pixel holding `from` whose clipped 5 x 5 window
// (ones of `area`) satisfies decide(ones, area) takes 1 - from; decided on
// `mask`, written to `out`. vsum holds cols column counts. The window
// fraction f = ones / area in single precision compares with 0.5, 0.4 and 0.6
// exactly as the fraction itself does (a fraction of at most 25 pixels never
// lies within rounding of those constants unless it equals them), so the
// rules are applied as integer comparisons.
template <typename Decide>
void MajorityPass(const uint8_t* mask, int32_t rows, int32_t cols, uint8_t* work, uint8_t from, Decide decide,
                  uint8_t* out) {
    // work: cols + 4 column counts with two zero entries at each end, the
    // clipped window width of every column, the window counts and areas of a row.
    uint8_t* vs = work + 2;
    uint8_t* wc = work + cols + 4;
    uint8_t* ones = wc + cols;
    uint8_t* area = ones + cols;
    for (int32_t x = 0; x < cols; ++x)
        wc[x] = static_cast<uint8_t>(std::min(x + 2, cols - 1) - std::max(x - 2, 0) + 1);
    vs[-2] = vs[-1] = vs[cols] = vs[cols + 1] = 0;
    for (int32_t y = 0; y < rows; ++y) {
        const int32_t y0 = std::max(y - 2, 0), y1 = std::min(y + 2, rows - 1);
        const int32_t wh = y1 - y0 + 1;
        std::memset(vs, 0, static_cast<size_t>(cols));
        for (int32_t yy = y0; yy <= y1; ++yy) {
            const uint8_t* m = mask + static_cast<int64_t>(yy) * cols;
            for (int32_t x = 0; x < cols; ++x) vs[x] = static_cast<uint8_t>(vs[x] + m[x]);
        }
        const uint8_t* m = mask + static_cast<int64_t>(y) * cols;
        uint8_t* o = out + static_cast<int64_t>(y) * cols;
        for (int32_t x = 0; x < cols; ++x) {
            ones[x] = static_cast<uint8_t>(vs[x - 2] + vs[x - 1] + vs[x] + vs[x + 1] + vs[x + 2]);
            area[x] = static_cast<uint8_t>(wh * wc[x]);
        }
        const uint8_t to = static_cast<uint8_t>(1 - from);
        for (int32_t x = 0; x < cols; ++x) {
            const bool flip = (m[x] == from) & decide(ones[x], area[x]);
            o[x] = flip ? to : m[x];
        }
    }
}

template <typename First, typename Second>
int CleanMask(uint8_t* mask, int32_t rows, int32_t cols, uint8_t firstFrom, First first, uint8_t secondFrom,
              Second second) {
    if (BadImage(mask, rows, cols)) {
        return -1;
    }
    const int64_t n = static_cast<int64_t>(rows) * cols;
    uint8_t* copy = XrAllocTyped<uint8_t>(n + 4 * static_cast<int64_t>(cols) + 4);
    if (copy == nullptr) {
        return -2;
    }
    uint8_t* vsum = copy + n;
    // The first pass writes the copy, the second reads it and writes the
    // mask: each pass decides on the whole mask as the other left it.
    MajorityPass(mask, rows, cols, vsum, firstFrom, first, copy);
    MajorityPass(copy, rows, cols, vsum, secondFrom, second, mask);
    XrSafeFree(copy);
    return 0;
}

// level = (84 A) / (B + 1e-6): the product in single precision, the quotient
// in double, rounded to single.
float ValleyLevel(float a, float b) {
    const float p = 84.0f * a;
    return static_cast<float>(static_cast<double>(p) / (static_cast<double>(b) + 1e-6));
}

}  // namespace

int XrRangeHistogram256(const uint8_t* values, int32_t n, float* hist) {
    if (values == nullptr || hist == nullptr || n < 1) {
        return -1;
    }
    uint8_t lo = 255, hi = 0;
    for (int32_t i = 0; i < n; ++i) {
        lo = std::min(lo, values[i]);
        hi = std::max(hi, values[i]);
    }
    const float scale = static_cast<float>(255.0 / (static_cast<double>(hi - lo) + 1e-6));
    // The bin depends on the value alone: one table entry per grey level.
    // Counts below 2^24 add up exactly, in integers as in floats.
    uint8_t binOf[256];
    for (int32_t v = lo; v <= hi; ++v)
        binOf[v] = static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(v - lo) * scale) & 0xff);
    // Four tables take turns, so a run of equal bins does not wait on the
    // last increment's store; integer counts add up to the same totals.
    uint32_t count[4][256] = {};
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++count[0][binOf[values[i]]];
        ++count[1][binOf[values[i + 1]]];
        ++count[2][binOf[values[i + 2]]];
        ++count[3][binOf[values[i + 3]]];
    }
    for (; i < n; ++i) ++count[0][binOf[values[i]]];
    for (int b = 0; b < 256; ++b)
        hist[b] = static_cast<float>(count[0][b] + count[1][b] + count[2][b] + count[3][b]);
    return 0;
}

int XrHistSmooth5(float* h, int32_t n) {
    if (h == nullptr || n < 0) {
        return -1;
    }
    float local[256];
    float* out = local;
    if (n > 256) {
        out = XrAllocTyped<float>(n);
        if (out == nullptr) return -2;
    }
    for (int32_t i = 0; i < n; ++i) {
        const int32_t lo = std::max(i - 2, 0), hi = std::min(i + 2, n - 1);
        float s = 0.0f;
        for (int32_t j = lo; j <= hi; ++j) s += h[j];
        out[i] = s / static_cast<float>(hi - lo + 1);
    }
    std::memcpy(h, out, static_cast<size_t>(n) * sizeof(float));
    if (out != local) XrSafeFree(out);
    return 0;
}

float XrHistBinSum(const float* h, int32_t lo, int32_t hi) {
    float s = 0.0f;
    if (h == nullptr) return s;
    for (int32_t i = lo; i <= hi; ++i) s += h[i];
    return s;
}

int32_t XrHistScanUp(const float* h250, int32_t start, float level) {
    if (h250 == nullptr) return 0;
    const int32_t peak = PeakIndex(h250);
    int32_t count = 0, cut = -1;
    for (int32_t j = std::max(start + 10, 0); j < kWin; ++j) {
        const float s = XrHistBinSum(h250, std::max(j - 3, 0), std::min(j + 3, kWin - 1));
        if (s < level) {
            ++count;
        } else if (count > 5) {
            cut = j;
            break;
        } else {
            count = 0;
        }
    }
    if (cut < 0 || cut > peak || cut > 200) return 0;
    return cut;
}

int32_t XrHistScanDown(const float* h250, int32_t start, float level) {
    if (h250 == nullptr) return kWin;
    const int32_t peak = PeakIndex(h250);
    int32_t count = 0, cut = -1;
    for (int32_t j = std::min(start - 10, kWin - 1); j >= 0; --j) {
        const float s = XrHistBinSum(h250, std::max(j - 3, 0), std::min(j + 3, kWin - 1));
        if (s < level) {
            ++count;
        } else if (count > 5) {
            cut = j;
            break;
        } else {
            count = 0;
        }
    }
    if (cut < 0 || cut < peak || cut < 50) return kWin;
    return cut;
}

int32_t XrHistLowCut(float* h250) {
    if (h250 == nullptr) return -1;
    for (int k = 0; k < 3; ++k) XrHistSmooth5(h250, kWin);
    const float a = XrHistBinSum(h250, 0, 74), b = XrHistBinSum(h250, 75, 249);
    int32_t start = 0;
    float level = 70.0f;
    if (static_cast<double>(a) > 0.8 * static_cast<double>(b)) {
        start = 75;
        level = ValleyLevel(a, b);
    }
    return XrHistScanUp(h250, start, level);
}

int32_t XrHistHighCut(float* h250) {
    if (h250 == nullptr) return -1;
    for (int k = 0; k < 3; ++k) XrHistSmooth5(h250, kWin);
    const float a = XrHistBinSum(h250, 0, 179), b = XrHistBinSum(h250, 180, 249);
    int32_t start = 250;
    float level = 70.0f;
    if (static_cast<double>(b) > 0.8 * static_cast<double>(a)) {
        start = 180;
        level = ValleyLevel(a, b);
    }
    return XrHistScanDown(h250, start, level);
}

int XrHistAboveCutMask(const uint8_t* img, int32_t rows, int32_t cols, uint8_t* mask) {
    if (BadImage(img, rows, cols) || mask == nullptr) {
        return -1;
    }
    const int64_t n = static_cast<int64_t>(rows) * cols;
    uint8_t* d = XrAllocTyped<uint8_t>(n);
    if (d == nullptr) {
        return -2;
    }
    int32_t dmax = 0;
    OffsetImage(img, n, d, dmax);
    float hist[256];
    SmoothedHistogram(d, n, hist);
    float h[kWin];
    std::memcpy(h, hist + 5, sizeof h);
    const int32_t p = XrHistLowCut(h);
    const int32_t t = static_cast<int32_t>(static_cast<float>(p + 5) * static_cast<float>(dmax) / 250.0f);
    for (int64_t i = 0; i < n; ++i) mask[i] = d[i] >= t ? 1 : 0;
    XrSafeFree(d);
    return 0;
}

int XrHistBelowCutMask(const uint8_t* img, int32_t rows, int32_t cols, uint8_t* mask) {
    if (BadImage(img, rows, cols) || mask == nullptr) {
        return -1;
    }
    const int64_t n = static_cast<int64_t>(rows) * cols;
    uint8_t* d = XrAllocTyped<uint8_t>(n);
    if (d == nullptr) {
        return -2;
    }
    int32_t dmax = 0;
    OffsetImage(img, n, d, dmax);
    float hist[256];
    SmoothedHistogram(d, n, hist);
    float h[kWin];
    std::memcpy(h, hist, sizeof h);
    const int32_t q = XrHistHighCut(h);
    int32_t t;
    if (q < kWin) {
        t = static_cast<int32_t>(static_cast<float>(std::min(q + 15, kWin)) * static_cast<float>(dmax) /
                                 250.0f);
    } else {
        t = static_cast<int32_t>(250.0f * static_cast<float>(dmax) / 255.0f);
    }
    for (int64_t i = 0; i < n; ++i) mask[i] = d[i] <= t ? 1 : 0;
    XrSafeFree(d);
    return 0;
}

float XrMaskWindowFraction(const uint8_t* mask, int32_t rows, int32_t cols, int32_t y0, int32_t y1,
                           int32_t x0, int32_t x1) {
    if (mask == nullptr || rows < 1 || cols < 1) {
        return -1.0f;
    }
    y0 = std::max(y0, 0);
    x0 = std::max(x0, 0);
    y1 = std::min(y1, rows - 1);
    x1 = std::min(x1, cols - 1);
    if (y0 > y1 || x0 > x1) {
        return 0.0f;
    }
    uint32_t ones = 0;
    for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) ones += mask[static_cast<int64_t>(y) * cols + x] != 0;
    }
    const int64_t area = static_cast<int64_t>(y1 - y0 + 1) * (x1 - x0 + 1);
    return static_cast<float>(ones) / static_cast<float>(area);
}

int XrCleanAboveMask(uint8_t* mask, int32_t rows, int32_t cols) {
    // f >= 0.5, then f < 0.4
    return CleanMask(
        mask, rows, cols, 0, [](uint8_t o, uint8_t a) { return static_cast<uint8_t>(2 * o) >= a; }, 1,
        [](uint8_t o, uint8_t a) { return static_cast<uint8_t>(5 * o) < static_cast<uint8_t>(2 * a); });
}

int XrCleanBelowMask(uint8_t* mask, int32_t rows, int32_t cols) {
    // f <= 0.6, then f > 0.5
    return CleanMask(
        mask, rows, cols, 1,
        [](uint8_t o, uint8_t a) { return static_cast<uint8_t>(5 * o) <= static_cast<uint8_t>(3 * a); }, 0,
        [](uint8_t o, uint8_t a) { return static_cast<uint8_t>(2 * o) > a; });
}

int XrHistStretch(const uint8_t* src, int32_t rows, int32_t cols, uint8_t* aboveMask, uint8_t* belowMask) {
    if (BadImage(src, rows, cols) || aboveMask == nullptr || belowMask == nullptr) {
        return -1;
    }
    uint8_t* work = XrAllocTyped<uint8_t>(static_cast<int64_t>(rows) * cols);
    if (work == nullptr) {
        return -2;
    }
    int ret = 0;
    do {
        // A 1-row or 1-column image has no 3 x 3 reflect-101 window: the
        // masks are then built on the image itself.
        if (rows > 1 && cols > 1) {
            ret = XrMeanImage(src, static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), 1, work);
            if (ret != 0) break;
        } else {
            std::memcpy(work, src, static_cast<size_t>(rows) * static_cast<size_t>(cols));
        }
        if ((ret = XrHistAboveCutMask(work, rows, cols, aboveMask)) != 0) break;
        if ((ret = XrCleanAboveMask(aboveMask, rows, cols)) != 0) break;
        if ((ret = XrHistBelowCutMask(work, rows, cols, belowMask)) != 0) break;
        ret = XrCleanBelowMask(belowMask, rows, cols);
    } while (false);
    XrSafeFree(work);
    return ret;
}
