// The SPA filter and its settings (see xr_spa_filter.h, xr_spa_settings.h).
//
// The tent stage is separable, and each tent pass is two box sums of r + 1
// taps: box sums of the padded rows, box sums of those for each output row,
// then twice along the row. Every loop adds whole rows (they vectorise), and
// the sums are exact integers (at most 255 (r + 1)^4), equal to the weighted
// sums of the definition; being integers, the two vertical box sums slide down
// by one row (add the entering row, subtract the leaving one) and stay the
// same sums. The work buffers are written wholly before they are read, so they
// are taken without the zero fill.
#include "sensorlib/enhance/xr_spa_filter.h"

#include <algorithm>
#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_simd.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

uint16_t gSpaRows = 64;
uint16_t gSpaCols = 80;
uint16_t gSpaRadius = 5;
uint16_t gSpaLevel = 20;
float gSpaWeight = 0.75f;

void XrSpaSetSize(uint16_t cols, uint16_t rows) {
    gSpaCols = cols;
    gSpaRows = rows;
}

void XrSpaSetRadius(uint16_t r) { gSpaRadius = r; }

void XrSpaSetWeight(float w) { gSpaWeight = w; }

uint8_t XrSpaPad(const uint8_t* img, uint8_t** padded, uint16_t rows, uint16_t cols, uint16_t r) {
    if (img == nullptr || padded == nullptr || r > rows || r > cols) {
        return 0;
    }
    const int64_t R = r, H = rows, W = cols, PW = W + 2 * R, PH = H + 2 * R;
    uint8_t* p = XrAllocTypedUncleared<uint8_t>(PW * PH);  // every byte written below
    if (p == nullptr) {
        return 0;
    }
    for (int64_t y = 0; y < H; ++y) {
        const uint8_t* s = img + y * W;
        uint8_t* d = p + (R + y) * PW;
        std::memcpy(d + R, s, static_cast<size_t>(W));
        for (int64_t k = 0; k < R; ++k) {
            d[R - 1 - k] = s[k];
            d[R + W + k] = s[W - 1 - k];
        }
    }
    for (int64_t k = 0; k < R; ++k) {
        std::memcpy(p + (R - 1 - k) * PW, p + (R + k) * PW, static_cast<size_t>(PW));
        std::memcpy(p + (R + H + k) * PW, p + (R + H - 1 - k) * PW, static_cast<size_t>(PW));
    }
    *padded = p;
    return 1;
}

namespace {

// out[x] = in[x] + in[x + 1] + ... + in[x + r], x < count (in holds count + r).
template <typename In, typename Out>
void BoxRun(const In* __restrict in, int32_t count, int32_t r, Out* __restrict out) {
    for (int32_t x = 0; x < count; ++x) out[x] = static_cast<Out>(in[x]);
    for (int32_t j = 1; j <= r; ++j) {
        for (int32_t x = 0; x < count; ++x) out[x] = static_cast<Out>(out[x] + in[x + j]);
    }
}

}  // namespace

uint8_t XrSpaTentFilter(uint8_t* img, uint16_t rows, uint16_t cols, uint16_t r, float eps) {
    if (img == nullptr || r == 0 || r > rows || r > cols) {
        return 0;
    }
    // The tent 1, 2, .., r + 1, .., 2, 1 is a box of r + 1 taps applied
    // twice, so each pass is two box sums of additions only; the integer
    // sums are exactly the weighted sums of the definition.
    const int32_t R = r, H = rows, W = cols, PW = W + 2 * R, PH = H + 2 * R;
    const int64_t n = static_cast<int64_t>(H) * W;
    uint8_t* pad = nullptr;
    // b1: box sums of r + 1 padded rows (PH - R rows); vrow, h1: one row;
    // d: the window sums of one row.
    uint32_t* b1 =
        XrAllocTypedUncleared<uint32_t>(static_cast<int64_t>(PH - R) * PW + 2 * static_cast<int64_t>(PW) + W);
    float* f = XrAllocTypedUncleared<float>(n);
    uint8_t ok = 0;
    do {
        if (b1 == nullptr || f == nullptr || XrSpaPad(img, &pad, rows, cols, r) == 0) {
            break;
        }
        uint32_t* vrow = b1 + static_cast<int64_t>(PH - R) * PW;
        uint32_t* h1 = vrow + PW;
        uint32_t* d = h1 + PW;
        for (int32_t x = 0; x < PW; ++x) b1[x] = pad[x];
        for (int32_t i = 1; i <= R; ++i) {
            const uint8_t* pi = pad + static_cast<int64_t>(i) * PW;
            for (int32_t x = 0; x < PW; ++x) b1[x] += pi[x];
        }
        for (int32_t y = 1; y < PH - R; ++y) {
            uint32_t* out = b1 + static_cast<int64_t>(y) * PW;
            const uint32_t* prev = out - PW;
            const uint8_t* leaving = pad + static_cast<int64_t>(y - 1) * PW;
            const uint8_t* entering = pad + static_cast<int64_t>(y + R) * PW;
            for (int32_t x = 0; x < PW; ++x) out[x] = prev[x] + entering[x] - leaving[x];
        }
        const uint32_t centre = static_cast<uint32_t>((R + 1) * (R + 1));
        float fmin = 102400.0f;
#if XR_SIMD_SSE2
        // The smallest value in four lanes: min(x, m) keeps m for a NaN x, as
        // std::min(m, x) does, and which zero wins changes no f - fmin below.
        __m128 lanesMin = _mm_set1_ps(fmin);
#endif
        for (int32_t x = 0; x < PW; ++x) vrow[x] = b1[x];
        for (int32_t i = 1; i <= R; ++i) {
            const uint32_t* bi = b1 + static_cast<int64_t>(i) * PW;
            for (int32_t x = 0; x < PW; ++x) vrow[x] += bi[x];
        }
        for (int32_t y = 0; y < H; ++y) {
            if (y > 0) {
                const uint32_t* leaving = b1 + static_cast<int64_t>(y - 1) * PW;
                const uint32_t* entering = b1 + static_cast<int64_t>(y + R) * PW;
                for (int32_t x = 0; x < PW; ++x) vrow[x] = vrow[x] + entering[x] - leaving[x];
            }
            BoxRun(vrow, W + R, R, h1);
            BoxRun(h1, W, R, d);
            const uint8_t* src = img + static_cast<int64_t>(y) * W;
            float* fr = f + static_cast<int64_t>(y) * W;
            for (int32_t x = 0; x < W; ++x) {
                const uint32_t dx = d[x] - centre * src[x];
                fr[x] = static_cast<float>(src[x]) - static_cast<float>(static_cast<int32_t>(dx)) * eps;
            }
            int32_t x = 0;
#if XR_SIMD_SSE2
            for (; x + 4 <= W; x += 4) lanesMin = _mm_min_ps(_mm_loadu_ps(fr + x), lanesMin);
#endif
            for (; x < W; ++x) fmin = std::min(fmin, fr[x]);
        }
        int64_t i = 0;
#if XR_SIMD_SSE2
        float lane[4];
        _mm_storeu_ps(lane, lanesMin);
        for (const float m : lane) fmin = std::min(fmin, m);
        // Sixteen pixels at a time: each in-range value rounded as below
        // (truncation of dv + 0.5 in [0.5, 255.5]), the others left as they are.
        const __m128 mn = _mm_set1_ps(fmin), top = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
        for (; i + 16 <= n; i += 16) {
            __m128i q[4], in[4];
            for (int k = 0; k < 4; ++k) {
                const __m128 dv = _mm_sub_ps(_mm_loadu_ps(f + i + 4 * k), mn);
                in[k] =
                    _mm_castps_si128(_mm_and_ps(_mm_cmpge_ps(dv, _mm_setzero_ps()), _mm_cmple_ps(dv, top)));
                q[k] = _mm_cvttps_epi32(_mm_add_ps(dv, half));
            }
            const __m128i v = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
            const __m128i keep =
                _mm_packs_epi16(_mm_packs_epi32(in[0], in[1]), _mm_packs_epi32(in[2], in[3]));
            __m128i* out = reinterpret_cast<__m128i*>(img + i);
            _mm_storeu_si128(
                out, _mm_or_si128(_mm_and_si128(keep, v), _mm_andnot_si128(keep, _mm_loadu_si128(out))));
        }
#endif
        for (; i < n; ++i) {
            const float dv = f[i] - fmin;
            if (dv >= 0.0f && dv <= 255.0f) img[i] = static_cast<uint8_t>(dv + 0.5f);
        }
        ok = 1;
    } while (false);
    XrSafeFree(pad);
    XrSafeFree(f);
    XrSafeFree(b1);
    return ok;
}

bool XrSpaHistBounds(const uint32_t* hist, uint16_t* hi, uint16_t* lo, uint16_t* peak) {
    if (hist == nullptr || hi == nullptr || lo == nullptr || peak == nullptr) {
        return false;
    }
    const uint32_t* h = hist;
    // Peak: a bin above the best so far that is at least each of its four
    // neighbours; once a peak is found, the scan ends 50 bins after the last.
    uint32_t best = 10;
    int32_t pk = 2;
    int32_t counted = 0;
    bool found = false;
    for (int32_t i = 2; i <= 252; ++i) {
        if (h[i] > best && h[i] >= h[i - 2] && h[i] >= h[i - 1] && h[i] >= h[i + 1] && h[i] >= h[i + 2]) {
            pk = i;
            best = h[i];
            found = true;
            counted = 0;
        }
        if (found && ++counted >= 51) break;
    }
    int32_t hiB = pk + 1, loB = pk - 1;
    const uint32_t p1 = static_cast<uint32_t>(static_cast<float>(h[pk]) * 0.01f + 0.5f);
    bool lowFound = false;
    if (pk > 4) {
        uint32_t* runMax = XrAllocTyped<uint32_t>(pk);
        if (runMax == nullptr) {
            return false;
        }
        const uint32_t a = std::max(p1, 3u), b = std::max(p1, 2u);
        uint32_t m = 0;
        for (int32_t i = 4; i < pk; ++i) {
            m = std::max(m, h[i]);
            runMax[i] = m;
        }
        for (int32_t i = pk - 1; i >= 4; --i) {
            if (runMax[i] < a && std::max(h[i - 1], h[i]) < b) {
                loB = i;
                lowFound = true;
                break;
            }
        }
        XrSafeFree(runMax);
    }
    if (!lowFound) {
        const uint32_t thr = pk > 4 ? std::max(p1, 1u) : 1u;
        loB = 0;
        for (int32_t i = std::min(pk - 1, 3); i >= 1; --i) {
            if (h[i] <= thr) {
                loB = i;
                break;
            }
        }
    }
    bool highFound = false;
    if (pk < 249) {
        for (int32_t k = pk + 1; k <= 249; ++k) {
            const uint32_t m = *std::max_element(h + k, h + k + 5);
            if (m < p1) {
                hiB = k;
                highFound = true;
                break;
            }
        }
    }
    if (!highFound) {
        const uint32_t thr = pk < 249 ? std::max(p1, 1u) : 1u;
        hiB = 255;
        for (int32_t i = std::max(pk + 1, 250); i <= 254; ++i) {
            if (h[i] <= thr) {
                hiB = i;
                break;
            }
        }
    }
    *peak = static_cast<uint16_t>(pk);
    *lo = static_cast<uint16_t>(loB);
    *hi = static_cast<uint16_t>(hiB);
    return true;
}

uint8_t XrSpaCentreStretch(uint8_t* img, uint16_t rows, uint16_t cols, float weight) {
    if (img == nullptr) {
        return 0;
    }
    // The pixel count is 32-bit: 16 bits would drop pixels of large images.
    const uint32_t n = static_cast<uint32_t>(rows) * cols;
    // Four tables take turns, so a run of equal levels does not wait on the
    // last increment's store; integer counts add up to the same totals.
    uint32_t counts[4][256] = {};
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++counts[0][img[i]];
        ++counts[1][img[i + 1]];
        ++counts[2][img[i + 2]];
        ++counts[3][img[i + 3]];
    }
    for (; i < n; ++i) ++counts[0][img[i]];
    uint32_t hist[256];
    for (int b = 0; b < 256; ++b) hist[b] = counts[0][b] + counts[1][b] + counts[2][b] + counts[3][b];
    uint16_t hi = 0, lo = 0, peak = 0;
    if (!XrSpaHistBounds(hist, &hi, &lo, &peak)) {
        return 0;
    }
    if (hi <= lo) hi = static_cast<uint16_t>(lo + 1);
    float gain = weight * 255.0f / static_cast<float>(hi - lo);
    if (!(gain >= 1.0f)) gain = 1.0f;  // also a NaN weight
    if (gain > 100.0f) gain = 100.0f;
    const float mid = static_cast<float>(lo + hi) * 0.5f;
    uint8_t map[256];
    for (int p = 0; p < 256; ++p) {
        const float v = (static_cast<float>(p) - mid) * gain + 128.0f;
        map[p] = static_cast<uint8_t>(std::clamp(static_cast<int32_t>(std::clamp(v, -1.0f, 256.0f)), 0, 255));
    }
    for (i = 0; i < n; ++i) img[i] = map[img[i]];
    return 1;
}

uint8_t XrSpaFilterCore(uint8_t* img) {
    const uint16_t r = gSpaRadius;
    if (img == nullptr || r == 0) {
        return 0;
    }
    const int64_t k = 2 * static_cast<int64_t>(r) + 1;
    const float eps = static_cast<float>(gSpaLevel) * 0.04f / static_cast<float>((k * k - 1) * 2 * r);
    if (XrSpaTentFilter(img, gSpaRows, gSpaCols, r, eps) == 0) {
        return 0;
    }
    return XrSpaCentreStretch(img, gSpaRows, gSpaCols, gSpaWeight);
}
