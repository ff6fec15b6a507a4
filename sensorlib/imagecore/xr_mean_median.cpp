// Mirrored borders, mean and median filters (see xr_mean_median.h).
//
// Both window filters work on a padded copy, so dst may alias src for the
// mean and the border rule is applied once. Window sums are exact integers:
// the mean converts each sum to float only for its scaling (identical to a
// float running sum while sums stay below 2^24, that is for every radius up
// to 127); the 3 x 3 mean sums in 16 bits, eight lanes at a time in SSE2,
// and scales by a high multiply that gives the same bytes. The median keeps
// a 256-bin histogram of the window and the running count c of window
// pixels <= g, where g is the current median; its counts are 32-bit, so no
// window size overflows them. The 3 x 3 median, the one the quality road and
// the filter dispatch use, runs a sorting network. Every function releases
// its blocks on every exit through one cleanup path.
#include "sensorlib/imagecore/xr_mean_median.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_simd.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

inline uint8_t Med3(uint8_t x, uint8_t y, uint8_t z) {
    return std::max(std::min(x, y), std::min(std::max(x, y), z));
}

// Median of five without branches: drop the smallest and the largest of the
// first four, then take the middle of the three left.
inline uint8_t Med5(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e) {
    const uint8_t lo = std::max(std::min(a, b), std::min(c, d));
    const uint8_t hi = std::min(std::max(a, b), std::max(c, d));
    return Med3(lo, hi, e);
}

inline void Sort2(uint8_t& a, uint8_t& b) {
    const uint8_t lo = std::min(a, b);
    b = std::max(a, b);
    a = lo;
}

// Median of nine by a 19-exchange sorting network: branch-free, so a row of
// 3 x 3 medians vectorises.
inline uint8_t Med9(uint8_t p0, uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4, uint8_t p5, uint8_t p6,
                    uint8_t p7, uint8_t p8) {
    Sort2(p1, p2);
    Sort2(p4, p5);
    Sort2(p7, p8);
    Sort2(p0, p1);
    Sort2(p3, p4);
    Sort2(p6, p7);
    Sort2(p1, p2);
    Sort2(p4, p5);
    Sort2(p7, p8);
    Sort2(p0, p3);
    Sort2(p5, p8);
    Sort2(p4, p7);
    Sort2(p3, p6);
    Sort2(p1, p4);
    Sort2(p2, p5);
    Sort2(p4, p7);
    Sort2(p4, p2);
    Sort2(p6, p4);
    Sort2(p4, p2);
    return p4;
}

// Moves the median g (and c = count of values <= g) to the smallest level
// whose cumulative count reaches m.
inline void SettleMedian(const uint32_t* h, uint32_t m, int& g, uint32_t& c) {
    while (c < m) c += h[++g];
    while (c - h[g] >= m) c -= h[g--];
}

// The 3 x 3 mean in 16-bit sums: a column sum is at most 3 x 255 and a
// window sum 9 x 255, and for every such sum s the float scaling
// trunc(fl(fl(1 / 9) x s)) equals s / 9, which a 16-bit high multiply gives:
// floor(s x 58255 / 2^19). The check below walks every sum.
constexpr uint32_t kDiv9Mul = 58255;
constexpr int kDiv9Shift = 3;
constexpr bool Mean9Exact() {
    for (int32_t w = 0; w <= 9 * 255; ++w) {
        const int32_t viaFloat = static_cast<int32_t>((1.0f / 9.0f) * static_cast<float>(w));
        const uint32_t viaMul = (static_cast<uint32_t>(w) * kDiv9Mul) >> (16 + kDiv9Shift);
        if (viaFloat != w / 9 || viaMul != static_cast<uint32_t>(w / 9)) {
            return false;
        }
    }
    return true;
}
static_assert(Mean9Exact(), "the 3 x 3 mean's multiply must equal its float scaling");

// Rows of 3 x 3 means of the padded image (W + 2 wide): col holds W + 2
// column sums, moved down one row at a time as in the general filter.
void Mean3Rows(const uint8_t* pad, int32_t W, int32_t H, uint16_t* col, uint8_t* dst) {
    const int32_t PW = W + 2;
    for (int32_t x = 0; x < PW; ++x) {
        col[x] = static_cast<uint16_t>(pad[x] + pad[PW + x] + pad[2 * PW + x]);
    }
    for (int32_t y = 0; y < H; ++y) {
        uint8_t* d = dst + static_cast<int64_t>(y) * W;
        int32_t x = 0;
#if XR_SIMD_SSE2
        if (W >= 16) {
            const __m128i mul = _mm_set1_epi16(static_cast<int16_t>(kDiv9Mul));
            const auto means = [&](int32_t at) {
                const auto win = [&](int32_t o) {
                    const auto ld = [&](int32_t k) {
                        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(col + o + k));
                    };
                    const __m128i sum = _mm_add_epi16(_mm_add_epi16(ld(0), ld(1)), ld(2));
                    return _mm_srli_epi16(_mm_mulhi_epu16(sum, mul), kDiv9Shift);
                };
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + at), _mm_packus_epi16(win(at), win(at + 8)));
            };
            XrBlocksOf<16>(W, means);  // d is not col
            x = W;
        }
#endif
        for (; x < W; ++x) {
            const uint32_t sum = static_cast<uint32_t>(col[x]) + col[x + 1] + col[x + 2];
            d[x] = static_cast<uint8_t>((sum * kDiv9Mul) >> (16 + kDiv9Shift));
        }
        if (y + 1 < H) {
            const uint8_t* in = pad + static_cast<int64_t>(y + 3) * PW;
            const uint8_t* out = pad + static_cast<int64_t>(y) * PW;
            for (int32_t k = 0; k < PW; ++k) {
                col[k] = static_cast<uint16_t>(col[k] + in[k] - out[k]);
            }
        }
    }
}

}  // namespace

int XrMirrorPad_u8(const uint8_t* src, uint16_t height, uint16_t width, uint16_t r, uint8_t* dst) {
    if (src == nullptr || dst == nullptr || r >= width || r >= height) {
        return -1;
    }
    const int32_t W = width, H = height, R = r, PW = W + 2 * R;
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t* s = src + static_cast<int64_t>(y) * W;
        uint8_t* d = dst + static_cast<int64_t>(y + R) * PW;
        std::memcpy(d + R, s, static_cast<size_t>(W));
        for (int32_t i = 0; i < R; ++i) {
            d[R - 1 - i] = s[1 + i];
            d[R + W + i] = s[W - 2 - i];
        }
    }
    for (int32_t i = 0; i < R; ++i) {
        std::memcpy(dst + static_cast<int64_t>(R - 1 - i) * PW, dst + static_cast<int64_t>(R + 1 + i) * PW,
                    static_cast<size_t>(PW));
        std::memcpy(dst + static_cast<int64_t>(R + H + i) * PW,
                    dst + static_cast<int64_t>(R + H - 2 - i) * PW, static_cast<size_t>(PW));
    }
    return 0;
}

int XrMirrorFill_u8(const uint8_t* src, int32_t height, int32_t width, int32_t b, int32_t a, uint8_t* dst) {
    if (src == nullptr || dst == nullptr || height < 0 || width < 0 || a < 0 || b < 0 || a > width ||
        b > height) {
        return -1;
    }
    const int32_t W = width, H = height, PW = W + 2 * a;
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t* s = src + static_cast<int64_t>(y) * W;
        uint8_t* d = dst + static_cast<int64_t>(y + b) * PW;
        std::memcpy(d + a, s, static_cast<size_t>(W));
        for (int32_t i = 0; i < a; ++i) {
            d[i] = s[a - 1 - i];
            d[a + W + i] = s[W - 1 - i];
        }
    }
    for (int32_t i = 0; i < b; ++i) {
        std::memcpy(dst + static_cast<int64_t>(i) * PW, dst + static_cast<int64_t>(2 * b - 1 - i) * PW,
                    static_cast<size_t>(PW));
        std::memcpy(dst + static_cast<int64_t>(2 * b + H - 1 - i) * PW,
                    dst + static_cast<int64_t>(H + i) * PW, static_cast<size_t>(PW));
    }
    return 0;
}

int XrMeanFilter_u8(const uint8_t* src, uint16_t width, uint16_t height, uint16_t r, uint8_t* dst) {
    if (src == nullptr || dst == nullptr) {
        return -1;
    }
    const int32_t W = width, H = height, R = r, PW = W + 2 * R, PH = H + 2 * R, N = 2 * R + 1;
    int ret = 0;
    uint8_t* pad = nullptr;
    int32_t* sums = nullptr;  // PW column sums, then W window sums of one row
    do {
        pad = XrAllocTyped<uint8_t>(static_cast<int64_t>(PW) * PH);
        if (pad == nullptr) {
            ret = -2;
            break;
        }
        if (XrMirrorPad_u8(src, height, width, r, pad) != 0) {
            ret = -3;
            break;
        }
        sums = static_cast<int32_t*>(
            XrSafeAlloc(static_cast<uint32_t>(sizeof(int32_t)) * static_cast<uint32_t>(PW + W)));
        if (sums == nullptr) {
            ret = -2;
            break;
        }
        if (R == 1) {
            // The sums buffer holds the 16-bit column sums.
            Mean3Rows(pad, W, H, reinterpret_cast<uint16_t*>(sums), dst);
            break;
        }
        int32_t* col = sums;
        int32_t* win = sums + PW;
        for (int32_t y = 0; y < N; ++y) {
            const uint8_t* p = pad + static_cast<int64_t>(y) * PW;
            for (int32_t x = 0; x < PW; ++x) col[x] += p[x];
        }
        const float f = 1.0f / static_cast<float>(N * N);
        for (int32_t y = 0; y < H; ++y) {
            if (N <= 11) {
                // Small windows: N whole-row additions, which vectorise.
                std::memcpy(win, col, static_cast<size_t>(W) * sizeof(int32_t));
                for (int32_t k = 1; k < N; ++k) {
                    for (int32_t x = 0; x < W; ++x) win[x] += col[x + k];
                }
            } else {
                int32_t s = 0;
                for (int32_t x = 0; x < N; ++x) s += col[x];
                win[0] = s;
                for (int32_t x = 1; x < W; ++x) {
                    s += col[x + N - 1] - col[x - 1];
                    win[x] = s;
                }
            }
            uint8_t* d = dst + static_cast<int64_t>(y) * W;
            for (int32_t x = 0; x < W; ++x) {
                const int32_t v = static_cast<int32_t>(f * static_cast<float>(win[x]));
                d[x] = static_cast<uint8_t>(v > 255 ? 255 : v);
            }
            if (y + 1 < H) {
                const uint8_t* in = pad + static_cast<int64_t>(y + N) * PW;
                const uint8_t* out = pad + static_cast<int64_t>(y) * PW;
                for (int32_t x = 0; x < PW; ++x) col[x] += in[x] - out[x];
            }
        }
    } while (false);
    XR_SAFE_FREE(sums);
    XR_SAFE_FREE(pad);
    return ret;
}

int XrMedianFilter_u8(const uint8_t* src, uint16_t width, uint16_t height, uint16_t r, uint8_t* dst) {
    if (src == nullptr || dst == nullptr) {
        return -3;
    }
    if (width == 0 || height == 0) {
        return 0;
    }
    const int32_t W = width, H = height, PW = W + 2 * r, PH = H + 2 * r, N = 2 * r + 1;
    const uint32_t m = static_cast<uint32_t>(N) * static_cast<uint32_t>(N) / 2 + 1;
    int ret = 0;
    uint8_t* pad = nullptr;
    uint32_t* rowStart = nullptr;
    uint32_t* work = nullptr;
    do {
        pad = XrAllocTyped<uint8_t>(static_cast<int64_t>(PW) * PH);
        if (pad == nullptr) {
            ret = -2;
            break;
        }
        if (XrMirrorPad_u8(src, height, width, r, pad) != 0) {
            ret = -4;
            break;
        }
        if (r == 1) {
            // The common 3 x 3 window: a sorting network per pixel gives the
            // same rank-5 value without histograms.
            for (int32_t y = 0; y < H; ++y) {
                const uint8_t* a = pad + static_cast<int64_t>(y) * PW;
                const uint8_t* b = a + PW;
                const uint8_t* c = b + PW;
                uint8_t* d = dst + static_cast<int64_t>(y) * W;
                for (int32_t x = 0; x < W; ++x) {
                    d[x] = Med9(a[x], a[x + 1], a[x + 2], b[x], b[x + 1], b[x + 2], c[x], c[x + 1], c[x + 2]);
                }
            }
            break;
        }
        rowStart = static_cast<uint32_t*>(XrSafeAlloc(256 * sizeof(uint32_t)));
        work = rowStart ? static_cast<uint32_t*>(XrSafeAlloc(256 * sizeof(uint32_t))) : nullptr;
        if (work == nullptr) {
            ret = -2;
            break;
        }
        for (int32_t y = 0; y < N; ++y) {
            const uint8_t* p = pad + static_cast<int64_t>(y) * PW;
            for (int32_t x = 0; x < N; ++x) ++rowStart[p[x]];
        }
        int g0 = -1;
        uint32_t c0 = 0;
        SettleMedian(rowStart, m, g0, c0);
        for (int32_t y = 0; y < H; ++y) {
            std::memcpy(work, rowStart, 256 * sizeof(uint32_t));
            int g = g0;
            uint32_t c = c0;
            uint8_t* d = dst + static_cast<int64_t>(y) * W;
            d[0] = static_cast<uint8_t>(g);
            for (int32_t x = 1; x < W; ++x) {
                const uint8_t* p = pad + static_cast<int64_t>(y) * PW;
                for (int32_t k = 0; k < N; ++k, p += PW) {
                    const uint8_t out = p[x - 1];
                    const uint8_t in = p[x - 1 + N];
                    --work[out];
                    ++work[in];
                    c += (in <= g) - (out <= g);
                }
                SettleMedian(work, m, g, c);
                d[x] = static_cast<uint8_t>(g);
            }
            if (y + 1 < H) {
                const uint8_t* top = pad + static_cast<int64_t>(y) * PW;
                const uint8_t* bottom = pad + static_cast<int64_t>(y + N) * PW;
                for (int32_t x = 0; x < N; ++x) {
                    --rowStart[top[x]];
                    ++rowStart[bottom[x]];
                    c0 += (bottom[x] <= g0) - (top[x] <= g0);
                }
                SettleMedian(rowStart, m, g0, c0);
            }
        }
    } while (false);
    XR_SAFE_FREE(work);
    XR_SAFE_FREE(rowStart);
    XR_SAFE_FREE(pad);
    return ret;
}

int XrFilterDispatch(const uint8_t* src, uint16_t height, uint16_t width, uint8_t code, uint8_t* dst) {
    if (src == nullptr || dst == nullptr) {
        return -1;
    }
    if (code != 2 && code != 3) {
        return XrMeanFilter_u8(src, width, height, 1, dst);
    }
    int ret = XrMedianFilter_u8(src, width, height, 1, dst);
    if (ret == 0) {
        ret = XrMeanFilter_u8(dst, width, height, 1, dst);
    }
    if (ret == 0 && code == 3) {
        XrStretch254_u8(dst, width, height, dst);
    }
    return ret;
}

int XrCrossMedian_u8(const uint8_t* src, uint16_t width, uint16_t height, uint8_t* dst) {
    if (src == nullptr || dst == nullptr) {
        return -1;
    }
    const int32_t W = width, H = height;
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t* row = src + static_cast<int64_t>(y) * W;
        // Up and down neighbours, the opposite one where a side lies outside.
        const uint8_t* up = y > 0 ? row - W : (y + 1 < H ? row + W : row);
        const uint8_t* down = y + 1 < H ? row + W : (y > 0 ? row - W : row);
        uint8_t* d = dst + static_cast<int64_t>(y) * W;
        if (W == 1) {
            d[0] = Med5(row[0], row[0], row[0], up[0], down[0]);
            continue;
        }
        d[0] = Med5(row[0], row[1], row[1], up[0], down[0]);
        for (int32_t x = 1; x + 1 < W; ++x) {
            d[x] = Med5(row[x], row[x - 1], row[x + 1], up[x], down[x]);
        }
        d[W - 1] = Med5(row[W - 1], row[W - 2], row[W - 2], up[W - 1], down[W - 1]);
    }
    return 0;
}

int XrSort5(int32_t* v) {
    if (v == nullptr) {
        return -1;
    }
    for (int gap : {2, 1}) {
        for (int i = gap; i < 5; ++i) {
            const int32_t t = v[i];
            int j = i;
            for (; j >= gap && v[j - gap] > t; j -= gap) v[j] = v[j - gap];
            v[j] = t;
        }
    }
    return 0;
}

int XrHistCumIndex(const uint32_t* hist, uint16_t* out, uint32_t threshold) {
    if (hist == nullptr || out == nullptr) {
        return -3;
    }
    uint64_t sum = 0;
    uint16_t i = 0;
    for (; i < 256; ++i) {
        sum += hist[i];
        if (sum >= threshold) break;
    }
    *out = i;
    return 0;
}

void GetMiddleValue(const float* values, float* out) {
    if (values == nullptr || out == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:GetMiddleValue...pData == NULL\n");
        return;
    }
    float* v = static_cast<float*>(XrSafeAlloc(8 * sizeof(float)));
    if (v == nullptr) {
        return;
    }
    std::memcpy(v, values, 8 * sizeof(float));
    *out = XrSelectFifthOf8(v);
    XrSafeFree(v);
}

float XrSelectFifthOf8(float* v) {
    for (int i = 0; i < 5; ++i) {
        int k = i;
        for (int j = i + 1; j < 8; ++j) {
            if (v[j] < v[k]) k = j;
        }
        std::swap(v[i], v[k]);
    }
    return v[4];
}

void GetMiddleValueN(const float* values, int32_t n, float* out) {
    if (values == nullptr || out == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:GetMiddleValue...pData == NULL\n");
        return;
    }
    if (n < 1 || static_cast<uint64_t>(n) * sizeof(float) > UINT32_MAX) {
        return;
    }
    float* v =
        static_cast<float*>(XrSafeAlloc(static_cast<uint32_t>(n) * static_cast<uint32_t>(sizeof(float))));
    if (v == nullptr) {
        return;
    }
    std::memcpy(v, values, static_cast<size_t>(n) * sizeof(float));
    // Remove the smallest n / 2 times: its slot takes the front value and the
    // range shrinks from the front; then the smallest of the rest.
    int32_t front = 0;
    for (int32_t t = 0; t < n / 2; ++t, ++front) {
        int32_t k = front;
        for (int32_t j = front + 1; j < n; ++j) {
            if (v[j] < v[k]) k = j;
        }
        v[k] = v[front];
    }
    float best = v[front];
    for (int32_t j = front + 1; j < n; ++j) best = v[j] < best ? v[j] : best;
    *out = best;
    XrSafeFree(v);
}

void XrMinMax_u8(const uint8_t* src, uint16_t width, uint16_t height, uint8_t* minOut, uint8_t* maxOut) {
    const int32_t n = static_cast<int32_t>(width) * height;
    if (src == nullptr || minOut == nullptr || maxOut == nullptr || n == 0) {
        return;
    }
    uint8_t lo = src[0], hi = src[0];
    for (int32_t i = 1; i < n; ++i) {
        lo = std::min(lo, src[i]);
        hi = std::max(hi, src[i]);
    }
    *minOut = lo;
    *maxOut = hi;
}

void XrStretch254_u8(const uint8_t* src, uint16_t width, uint16_t height, uint8_t* dst) {
    const int32_t n = static_cast<int32_t>(width) * height;
    if (src == nullptr || dst == nullptr || n == 0) {
        return;
    }
    uint8_t lo = 0, hi = 0;
    XrMinMax_u8(src, width, height, &lo, &hi);
    if (lo == hi) {
        std::memset(dst, 0, static_cast<size_t>(n));
        return;
    }
    const float scale = 254.0f / static_cast<float>(hi - lo);
    for (int32_t i = 0; i < n; ++i) {
        dst[i] = static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(src[i] - lo) * scale));
    }
}

int XrMinMaxToU8_32f(const float* src, int32_t width, int32_t height, uint8_t* dst) {
    if (src == nullptr || dst == nullptr || width < 0 || height < 0) {
        return -1;
    }
    const int64_t n = static_cast<int64_t>(width) * height;
    if (n == 0) {
        return 0;
    }
    float lo = src[0], hi = src[0];
    for (int64_t i = 1; i < n; ++i) {
        lo = std::min(lo, src[i]);
        hi = std::max(hi, src[i]);
    }
    if (lo == hi) {
        std::memset(dst, 255, static_cast<size_t>(n));
        return 0;
    }
    const float scale = 255.0f / (hi - lo);
    for (int64_t i = 0; i < n; ++i) {
        const float v = (src[i] - lo) * scale;
        // NaN and values beyond the range are limited before the conversion.
        dst[i] = v >= 255.0f ? 255 : (v > 0.0f ? static_cast<uint8_t>(v) : 0);
    }
    return 0;
}

int32_t XrOddSize(float value) {
    const float limited = std::isnan(value) ? 0.0f : std::clamp(value, -2147483520.0f, 2147483520.0f);
    return static_cast<int32_t>(limited) | 1;
}
