// Histogram operations (see histogram_cuts.h). Histograms are 256 32-bit
// counts on the stack; nothing is allocated.
#include "algorithm/image/histogram_cuts.h"

#include <cmath>
#include <cstddef>

#include "algorithm/image/image_plane.h"
#include "algorithm/image/pixel_arith.h"

namespace {

using pixel_arith::trunc_i32;

inline uint32_t max2(uint32_t a, uint32_t b) { return a > b ? a : b; }

}  // namespace

int32_t normalize_contrast_u8(uint8_t* pixels, int32_t rows, int32_t cols, float gain) {
    const int64_t n64 = int64_t{rows} * cols;
    // The product is formed in 64 bits because rows x cols can pass the 32-bit range; such an
    // image is left alone instead of being counted with a wrapped total.
    if (pixels == nullptr || rows <= 0 || cols <= 0 || n64 > UINT32_MAX) return 0;
    if (!std::isfinite(gain)) return 0;
    const uint32_t n = static_cast<uint32_t>(n64);
    uint32_t hist[256] = {};
    for (uint32_t i = 0; i < n; ++i) ++hist[pixels[i]];
    const uint32_t z = hist[127];
    hist[127] = 0;
    if (n == z) return 0;
    const float inv = 1.0f / static_cast<float>(n - z);
    float sum = 0.0f;
    for (uint32_t i = 0; i < 256; ++i) sum += static_cast<float>(uint64_t{i} * hist[i]);
    const float mean = sum * inv;
    float sq = 0.0f;
    for (uint32_t i = 0; i < 256; ++i) {
        const float d = static_cast<float>(i) - mean;
        sq += static_cast<float>(hist[i]) * (d * d);
    }
    const float variance = inv * sq;
    const float sd = static_cast<float>(std::sqrt(static_cast<double>(variance)));
    // The negated test turns away a NaN deviation as well as 0.
    if (!(sd > 0.0f)) return 0;
    const float inv_sd = 1.0f / sd;
    // 256 levels: map each once.
    uint8_t map[256];
    for (int p = 0; p < 256; ++p) {
        float v = (static_cast<float>(p) - mean) * inv_sd * gain + mean;
        if (v > 255.0f) v = 255.0f;
        if (v < 0.0f) v = 0.0f;
        map[p] = static_cast<uint8_t>(trunc_i32(v));
    }
    for (uint32_t i = 0; i < n; ++i) pixels[i] = map[pixels[i]];
    return 0;
}

int32_t find_histogram_cuts(const uint32_t* hist, uint16_t* upper, uint16_t* lower, uint16_t* peak) {
    if (hist == nullptr || upper == nullptr || lower == nullptr || peak == nullptr) return -1;
    // With no bin above 10 the peak stays at bin 2 and its count, whatever it is, sets the
    // threshold. The strict comparison with best keeps the lowest of equally high bins, and
    // stopping at 252 keeps b + 2 inside the histogram.
    uint32_t p = 2, best = 10;
    for (uint32_t b = 2; b <= 252; ++b) {
        const uint32_t c = hist[b];
        if (c > best && c >= hist[b - 2] && c >= hist[b - 1] && c >= hist[b + 1] && c >= hist[b + 2]) {
            p = b;
            best = c;
        }
    }
    // 1 % of the peak's count, rounded half up (exactly: the float product
    // plus one half is formed in double).
    const float tf = static_cast<float>(hist[p]) * 0.01f;
    const uint32_t t = static_cast<uint32_t>(std::floor(static_cast<double>(tf) + 0.5));

    uint32_t low = 0;
    if (p >= 5) {
        // The floors loosen the lower scan for small peaks: a count of 100 gives t = 1, yet a = 3
        // and b = 2.
        const uint32_t a = t < 4 ? 3 : t;
        const uint32_t b = t < 3 ? 2 : t;
        // M[i]: the largest count of bins 4 .. i.
        uint32_t running[256];
        // A running maximum saves rescanning bins 4 .. i at each step down. The loop below reads
        // it from p - 1 to 4 only, which is why p must be at least 5.
        running[4] = hist[4];
        for (uint32_t i = 5; i < p; ++i) running[i] = max2(running[i - 1], hist[i]);
        uint32_t i = p - 1, j = i;
        uint32_t w = hist[i];
        for (;;) {
            // w is the largest count in a window of about two bins whose lowest bin is j. When the
            // bin that drops out, j + 2, held that maximum, w is taken afresh from bins i - 1 and
            // i, and j then runs one below i. The peak's own count never enters.
            if (hist[j + 2] == w) {
                w = max2(hist[i - 1], hist[i]);
                j = i - 1;
            } else {
                w = max2(w, hist[j]);
            }
            if (running[i] < a && w < b) {
                low = i;
                break;
            }
            if (i <= 4) {
                low = 0;
                break;
            }
            --i;
            --j;
        }
    }

    uint32_t up = 255;
    // e is the last of five bins, so the first candidate is p + 1. A peak count of 1000 at bin 100
    // gives t = 10, and bins 101 .. 105 all below 10 give an upper cut of 101. A peak count below
    // 50 rounds t to 0, no count is below that, and the cut stays 255.
    if (p <= 248)
        for (uint32_t e = p + 5; e <= 253; ++e) {
            const uint32_t first3 = max2(max2(hist[e - 4], hist[e - 3]), hist[e - 2]);
            const uint32_t all5 = max2(max2(first3, hist[e - 1]), hist[e]);
            if (first3 < t && all5 < t) {
                up = e - 4;
                break;
            }
        }

    *upper = static_cast<uint16_t>(up);
    *lower = static_cast<uint16_t>(low);
    *peak = static_cast<uint16_t>(p);
    return 0;
}

int32_t stretch_histogram_cuts(tensor_t* image, float ratio) {
    image_plane_t plane;
    if (!image_plane_u8(image, &plane) || std::isnan(ratio)) return -1;
    const uint16_t n = static_cast<uint16_t>(plane.pixels);
    uint8_t* px = static_cast<uint8_t*>(image->data);
    uint32_t hist[256] = {};
    for (uint32_t i = 0; i < n; ++i) ++hist[px[i]];
    uint16_t upper = 0, lower = 0, peak = 0;
    find_histogram_cuts(hist, &upper, &lower, &peak);
    const int32_t lo = lower;
    // Keeps hi - lo at 1 or more, so the division below is defined.
    const int32_t hi = upper > lower ? upper : lower + 1;
    float gain = ratio * 255.0f / static_cast<float>(hi - lo);
    if (gain >= 100.0f) gain = 100.0f;
    if (gain <= 1.0f) gain = 1.0f;
    const float centre = static_cast<float>(hi + lo) * 0.5f;
    uint8_t map[256];
    for (int p = 0; p < 256; ++p) {
        // With ratio 1 and cuts 80 and 180 the gain is 2.55 and the centre 130: level 80 gives
        // 0.5, stored as 0, and level 180 gives 255.5, stored as 255.
        const int32_t v = trunc_i32((static_cast<float>(p) - centre) * gain + 128.0f);
        map[p] = static_cast<uint8_t>(v >= 255 ? 255 : (v <= 0 ? 0 : v));
    }
    for (uint32_t i = 0; i < n; ++i) px[i] = map[px[i]];
    return 0;
}
