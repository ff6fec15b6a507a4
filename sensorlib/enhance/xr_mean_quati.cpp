// Box mean, local range stretch and white-area measure (see xr_mean_quati.h).
//
// XrMeanImage keeps running column sums over a reflect-101 padded copy; the
// window sums are exact integers, and a float running sum of integers below
// 2^24 is exact too, so the integer sum converted once equals the float sum
// of the definition for every radius up to 127 (the float form runs beyond).
// XrLocalQuati_u8 takes the true window extremes from separable running
// filters: hi of the scan always ends as the window maximum, and lo as the
// window minimum unless that minimum (above 0) occurs only at the first
// scanned pixel; only then is the window scanned directly, which reproduces
// the definition exactly.
#include "sensorlib/enhance/xr_mean_quati.h"

#include <algorithm>
#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_floodfill.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

constexpr int kQuatiRadius = 7;

// lo and hi of the scan rule over the clipped window of (y, x).
void ScanWindow(const uint8_t* src, int rows, int cols, int y, int x, int& lo, int& hi) {
    const int y0 = std::max(y - kQuatiRadius, 0), y1 = std::min(y + kQuatiRadius, rows - 1);
    const int x0 = std::max(x - kQuatiRadius, 0), x1 = std::min(x + kQuatiRadius, cols - 1);
    hi = 0;
    lo = 255;
    for (int yy = y0; yy <= y1; ++yy) {
        const uint8_t* row = src + static_cast<int64_t>(yy) * cols;
        for (int xx = x0; xx <= x1; ++xx) {
            const int v = row[xx];
            if (v > hi) {
                hi = v;
            } else if (v < lo) {
                lo = v;
            }
        }
    }
}

// True when value v occurs in the clipped window of (y, x) at a position
// other than its first scanned pixel.
bool OccursAfterFirst(const uint8_t* src, int rows, int cols, int y, int x, int v) {
    const int y0 = std::max(y - kQuatiRadius, 0), y1 = std::min(y + kQuatiRadius, rows - 1);
    const int x0 = std::max(x - kQuatiRadius, 0), x1 = std::min(x + kQuatiRadius, cols - 1);
    for (int yy = y0; yy <= y1; ++yy) {
        const int from = yy == y0 ? x0 + 1 : x0;
        if (from <= x1 && std::memchr(src + static_cast<int64_t>(yy) * cols + from, v,
                                      static_cast<size_t>(x1 - from + 1))) {
            return true;
        }
    }
    return false;
}

// In place, v[i] = extreme of v[i .. i + 14] for i < count, by doubling
// (pairs, fours, eights, then two overlapping eights); v holds count + 14
// entries, those beyond the data neutral (255 for the minimum, 0 for the
// maximum), so a window cut by the image edge takes only in-image values.
template <bool kMin>
void Extreme15(uint8_t* v, int count) {
    auto op = [](uint8_t a, uint8_t b) { return kMin ? std::min(a, b) : std::max(a, b); };
    const int n = count + 2 * kQuatiRadius;
    for (int d = 1; d <= 4; d *= 2) {
        for (int i = 0; i + d < n; ++i) v[i] = op(v[i], v[i + d]);
    }
    for (int i = 0; i < count; ++i) v[i] = op(v[i], v[i + 7]);
}

// The same down the columns of rows of width w (count + 14 rows).
template <bool kMin>
void Extreme15Rows(uint8_t* rowsBase, int count, int w) {
    auto op = [](uint8_t a, uint8_t b) { return kMin ? std::min(a, b) : std::max(a, b); };
    const int n = count + 2 * kQuatiRadius;
    for (int d = 1; d <= 4; d *= 2) {
        for (int i = 0; i + d < n; ++i) {
            uint8_t* a = rowsBase + static_cast<int64_t>(i) * w;
            const uint8_t* b = a + static_cast<int64_t>(d) * w;
            for (int x = 0; x < w; ++x) a[x] = op(a[x], b[x]);
        }
    }
    for (int i = 0; i < count; ++i) {
        uint8_t* a = rowsBase + static_cast<int64_t>(i) * w;
        const uint8_t* b = a + static_cast<int64_t>(7) * w;
        for (int x = 0; x < w; ++x) a[x] = op(a[x], b[x]);
    }
}

// The 3 x 3 mean, the callers' radius, without a padded copy: three source
// rows (reflect-101 at the top and bottom) summed per column, then three
// column sums per pixel (reflect-101 at the ends). For dst == src the two
// rows above the current one are kept in line buffers before they are
// overwritten. lines: 3 * cols bytes and cols + 2 16-bit sums.
void Mean3(const uint8_t* src, int32_t H, int32_t W, uint8_t* dst, uint8_t* lines, uint16_t* v) {
    const float scale = 1.0f / 9.0f;
    uint8_t* prev = lines;
    uint8_t* cur = lines + W;
    uint8_t* next = lines + 2 * static_cast<int64_t>(W);
    std::memcpy(cur, src, static_cast<size_t>(W));
    std::memcpy(prev, src + (H > 1 ? W : 0), static_cast<size_t>(W));  // row -1 mirrors row 1
    for (int32_t y = 0; y < H; ++y) {
        // Row H mirrors row H - 2, already overwritten when dst is src: its copy.
        std::memcpy(next, y + 1 < H ? src + static_cast<int64_t>(y + 1) * W : prev, static_cast<size_t>(W));
        for (int32_t x = 0; x < W; ++x) v[x + 1] = static_cast<uint16_t>(prev[x] + cur[x] + next[x]);
        v[0] = v[2];
        v[W + 1] = v[W - 1];
        uint8_t* out = dst + static_cast<int64_t>(y) * W;
        for (int32_t x = 0; x < W; ++x) {
            const uint32_t s = static_cast<uint32_t>(v[x]) + v[x + 1] + v[x + 2];
            out[x] = static_cast<uint8_t>(static_cast<int32_t>(scale * static_cast<float>(s)));
        }
        uint8_t* t = prev;
        prev = cur;
        cur = next;
        next = t;
    }
}

}  // namespace

int XrPadReflect101_u8(const uint8_t* src, uint16_t rows, uint16_t cols, uint16_t r, uint8_t* dst) {
    if (src == nullptr || dst == nullptr || r >= rows || r >= cols) {
        return -1;
    }
    const int64_t R = r, H = rows, W = cols, PW = W + 2 * R;
    for (int64_t y = 0; y < H; ++y) {
        const uint8_t* s = src + y * W;
        uint8_t* d = dst + (R + y) * PW;
        std::memcpy(d + R, s, static_cast<size_t>(W));
        for (int64_t j = 0; j < R; ++j) {
            d[R - 1 - j] = s[1 + j];
            d[R + W + j] = s[W - 2 - j];
        }
    }
    for (int64_t j = 0; j < R; ++j) {
        std::memcpy(dst + (R - 1 - j) * PW, dst + (R + 1 + j) * PW, static_cast<size_t>(PW));
        std::memcpy(dst + (R + H + j) * PW, dst + (R + H - 2 - j) * PW, static_cast<size_t>(PW));
    }
    return 0;
}

int XrMeanImage(const uint8_t* src, uint16_t rows, uint16_t cols, uint16_t r, uint8_t* dst) {
    if (src == nullptr || dst == nullptr || r >= rows || r >= cols) {
        return -1;
    }
    const int32_t H = rows, W = cols, R = r, K = 2 * R + 1, PW = W + 2 * R, PH = H + 2 * R;
    if (R == 1) {
        uint8_t* lines =
            XrAllocTyped<uint8_t>(3 * static_cast<int64_t>(W) + 2 * (static_cast<int64_t>(W) + 2) + 16);
        if (lines == nullptr) {
            return -2;
        }
        uint16_t* v = reinterpret_cast<uint16_t*>(lines + ((3 * static_cast<int64_t>(W) + 1) & ~int64_t{1}));
        Mean3(src, H, W, dst, lines, v);
        XrSafeFree(lines);
        return 0;
    }
    const float scale = 1.0f / static_cast<float>(K * K);
    // Window sums stay exact in a float while below 2^24.
    const bool exactInt = static_cast<int64_t>(K) * K * 255 < (int64_t{1} << 24);
    int ret = 0;
    uint8_t* pad = nullptr;
    uint32_t* colSum = nullptr;
    do {
        pad = XrAllocTyped<uint8_t>(static_cast<int64_t>(PW) * PH);
        colSum = XrAllocTyped<uint32_t>(static_cast<int64_t>(PW) + W);
        if (pad == nullptr || colSum == nullptr) {
            ret = -2;
            break;
        }
        XrPadReflect101_u8(src, rows, cols, r, pad);
        uint32_t* win = colSum + PW;
        for (int32_t k = 0; k < K; ++k) {
            const uint8_t* p = pad + static_cast<int64_t>(k) * PW;
            for (int32_t c = 0; c < PW; ++c) colSum[c] += p[c];
        }
        for (int32_t y = 0; y < H; ++y) {
            uint8_t* out = dst + static_cast<int64_t>(y) * W;
            if (exactInt) {
                if (K <= 7) {
                    for (int32_t x = 0; x < W; ++x) {
                        uint32_t s = 0;
                        for (int32_t k = 0; k < K; ++k) s += colSum[x + k];
                        win[x] = s;
                    }
                } else {
                    uint32_t s = 0;
                    for (int32_t k = 0; k < K; ++k) s += colSum[k];
                    win[0] = s;
                    for (int32_t x = 1; x < W; ++x) {
                        s = s - colSum[x - 1] + colSum[x - 1 + K];
                        win[x] = s;
                    }
                }
                for (int32_t x = 0; x < W; ++x) {
                    const int32_t v = static_cast<int32_t>(scale * static_cast<float>(win[x]));
                    out[x] = static_cast<uint8_t>(std::min(v, 255));
                }
            } else {
                float s = 0.0f;
                for (int32_t k = 0; k < K; ++k) s += static_cast<float>(colSum[k]);
                for (int32_t x = 0; x < W; ++x) {
                    if (x > 0)
                        s = s - static_cast<float>(colSum[x - 1]) + static_cast<float>(colSum[x - 1 + K]);
                    const int32_t v = static_cast<int32_t>(scale * s);
                    out[x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
                }
            }
            if (y < H - 1) {
                const uint8_t* in = pad + static_cast<int64_t>(y + K) * PW;
                const uint8_t* outRow = pad + static_cast<int64_t>(y) * PW;
                for (int32_t c = 0; c < PW; ++c) colSum[c] = colSum[c] + in[c] - outRow[c];
            }
        }
    } while (false);
    XrSafeFree(colSum);
    XrSafeFree(pad);
    return ret;
}

int XrLocalQuati_u8(const uint8_t* src, uint16_t rows, uint16_t cols, int32_t /*reserved*/, uint8_t* dst) {
    if (src == nullptr || dst == nullptr || rows == 0 || cols == 0) {
        return -1;
    }
    const int H = rows, W = cols, R = kQuatiRadius;
    const int64_t padded = static_cast<int64_t>(H + 2 * R) * W;
    // Work: the column extremes of the row extremes (minimum, maximum), each
    // H + 14 rows of which the first and last 7 are neutral; one padded line.
    uint8_t* work = XrAllocTyped<uint8_t>(2 * padded + W + 2 * R);
    if (work == nullptr) {
        // The definition's direct scan needs no memory.
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                int lo, hi;
                ScanWindow(src, H, W, y, x, lo, hi);
                const int range = hi - lo;
                if (range > 1) {
                    const int64_t i = static_cast<int64_t>(y) * W + x;
                    const int v = static_cast<int>(static_cast<float>(src[i] - lo) * 254.0f /
                                                   static_cast<float>(range));
                    dst[i] = static_cast<uint8_t>(std::max(v, 0));
                }
            }
        }
        return 0;
    }
    uint8_t* colMin = work;
    uint8_t* colMax = work + padded;
    uint8_t* line = work + 2 * padded;
    std::memset(colMin, 255, static_cast<size_t>(R) * W);
    std::memset(colMin + static_cast<int64_t>(R + H) * W, 255, static_cast<size_t>(R) * W);
    for (int y = 0; y < H; ++y) {
        const uint8_t* s = src + static_cast<int64_t>(y) * W;
        std::memset(line, 255, static_cast<size_t>(R));
        std::memcpy(line + R, s, static_cast<size_t>(W));
        std::memset(line + R + W, 255, static_cast<size_t>(R));
        Extreme15<true>(line, W);  // line[x] = minimum of columns x - 7 .. x + 7
        std::memcpy(colMin + static_cast<int64_t>(R + y) * W, line, static_cast<size_t>(W));
        std::memset(line, 0, static_cast<size_t>(R));
        std::memcpy(line + R, s, static_cast<size_t>(W));
        std::memset(line + R + W, 0, static_cast<size_t>(R));
        Extreme15<false>(line, W);
        std::memcpy(colMax + static_cast<int64_t>(R + y) * W, line, static_cast<size_t>(W));
    }
    Extreme15Rows<true>(colMin, H, W);  // row y = minimum of the window of (y, x)
    Extreme15Rows<false>(colMax, H, W);
    for (int y = 0; y < H; ++y) {
        const uint8_t* s = src + static_cast<int64_t>(y) * W;
        const uint8_t* firstRow = src + static_cast<int64_t>(std::max(y - R, 0)) * W;
        uint8_t* lo = colMin + static_cast<int64_t>(y) * W;
        const uint8_t* hi = colMax + static_cast<int64_t>(y) * W;
        for (int x = 0; x < W; ++x) {
            const int first = firstRow[std::max(x - R, 0)];
            if (first == lo[x] && first > 0 && !OccursAfterFirst(src, H, W, y, x, first)) {
                int scanLo, scanHi;
                ScanWindow(src, H, W, y, x, scanLo, scanHi);
                lo[x] = static_cast<uint8_t>(scanLo);
            }
        }
        uint8_t* d = dst + static_cast<int64_t>(y) * W;
        // Branch-free so that the row vectorises: range <= 1 keeps d, a
        // negative value becomes 0, the divisor is never 0.
        for (int x = 0; x < W; ++x) {
            const int32_t range = static_cast<int32_t>(hi[x]) - lo[x];
            const int32_t keep = -static_cast<int32_t>(range <= 1);  // all ones where d stays
            const float den = static_cast<float>(range | (keep & 1));
            const float v = static_cast<float>(static_cast<int32_t>(s[x]) - lo[x]) * 254.0f / den;
            int32_t iv = static_cast<int32_t>(v);
            iv &= ~(iv >> 31);
            d[x] = static_cast<uint8_t>((iv & ~keep) | (d[x] & keep));
        }
    }
    XrSafeFree(work);
    return 0;
}

int XrGetConnectedArea_v6_getWhiteAbnormal(const uint8_t* mask, int32_t rows, int32_t cols,
                                           int32_t /*reserved1*/, int32_t /*reserved2*/, uint8_t* percent) {
    // The 16-bit fill serves sides up to 65535.
    if (mask == nullptr || percent == nullptr || rows < 1 || cols < 1 || rows > 65535 || cols > 65535) {
        return -1;
    }
    constexpr int kFirstLabel = 2, kLastLabel = 700;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    int ret = 0;
    uint16_t* labels = XrAllocTyped<uint16_t>(n);
    uint16_t* stack = XrAllocTyped<uint16_t>(4 * n);
    ST_RegionStat* regions = XrAllocTyped<ST_RegionStat>(kLastLabel + 1);
    do {
        if (labels == nullptr || stack == nullptr || regions == nullptr) {
            ret = -2;
            break;
        }
        for (int64_t i = 0; i < n; ++i) labels[i] = mask[i];
        int label = kFirstLabel;
        for (int32_t y = 0; y < rows; ++y) {
            for (int32_t x = 0; x < cols; ++x) {
                if (labels[static_cast<int64_t>(y) * cols + x] != 1) continue;
                if (label > kLastLabel) break;  // the rest of this row stays unlabelled
                uint32_t count = 0;
                ST_RegionStat stat{};
                XrFloodFillRegionStat(labels, rows, cols, x, y, static_cast<uint16_t>(label), stack, &count,
                                      &stat);
                regions[label] = stat;
                ++label;
            }
        }
        if (label > kFirstLabel) {
            // A 32-bit sum: exact for every image size (the count cannot exceed n).
            uint64_t area = 0;
            for (int l = kFirstLabel; l < label; ++l) {
                if (regions[l].area > 100) area += regions[l].area;
            }
            *percent = static_cast<uint8_t>(area * 100 / static_cast<uint64_t>(n));
        }
    } while (false);
    XrSafeFree(regions);
    XrSafeFree(stack);
    XrSafeFree(labels);
    return ret;
}
