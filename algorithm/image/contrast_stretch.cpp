// Histogram contrast stretch (see contrast_stretch.h). The three members
// share the end-point search; they differ in what they count, how they form
// the cumulative fractions (a running sum times 1 / N, or running counts each
// divided by N), the tail fraction and the initial extremes.
#include "algorithm/image/contrast_stretch.h"

#include <cstddef>
#include <cstring>

#include "algorithm/image/pixel_arith.h"

namespace {

using pixel_arith::trunc_i32;

struct end_points_t {
    float lo;
    float hi;
};

// c[k] for k = 0 .. 255 as the member forms it.
struct fractions_t {
    float c[256];
};

// c[k] = c[k - 1] + hist[k] x (1 / N); with no counted pixel every c is 0 (the
// result then depends on the extremes alone).
void cumulate_scaled(const uint32_t* hist, uint32_t n, fractions_t* f) {
    const float inv = n != 0 ? 1.0f / static_cast<float>(n) : 0.0f;
    float c = 0.0f;
    for (int k = 0; k < 256; ++k) {
        c = k == 0 ? static_cast<float>(hist[0]) * inv : c + static_cast<float>(hist[k]) * inv;
        f->c[k] = c;
    }
}

// c[k] = S[k] / N with S the running single-precision sum of the counts.
void cumulate_counts(const uint32_t* hist, uint32_t n, fractions_t* f) {
    const float nf = static_cast<float>(n);
    float s = 0.0f;
    for (int k = 0; k < 256; ++k) {
        s += static_cast<float>(hist[k]);
        f->c[k] = s / nf;
    }
}

end_points_t end_points(const fractions_t& f, float p, float high_threshold, uint32_t levels_per_bin,
                        uint32_t least, uint32_t greatest) {
    uint32_t low_level = 0;
    if (!(f.c[0] > p))
        for (uint32_t k = 1; k < 256; ++k)
            if (f.c[k] > p) {
                low_level = k * levels_per_bin;
                break;
            }
    uint32_t high_bin = 255;
    for (int k = 255; k >= 0; --k)
        if (f.c[k] < high_threshold) {
            high_bin = static_cast<uint32_t>(k);
            break;
        }
    const float low = static_cast<float>(low_level), high = static_cast<float>(high_bin * levels_per_bin);
    const float lf = static_cast<float>(least), gf = static_cast<float>(greatest);
    return {low > lf ? low : lf, high < gf ? high : gf};
}

// The mapping of one pixel; the middle branch only when lo < v < hi.
inline int32_t stretch(float v, end_points_t e, float out_min_f, float range, int32_t out_min,
                       int32_t out_max) {
    if (v <= e.lo) return out_min;
    if (v >= e.hi) return out_max;
    return trunc_i32(((v - e.lo) * range) / (e.hi - e.lo) + out_min_f);
}

inline uint32_t bin16(uint16_t v) { return v >> 4 < 255 ? v >> 4 : 255; }

}  // namespace

int32_t contrast_stretch_u16_range(uint16_t* image, uint16_t height, uint16_t width, uint16_t valid_min,
                                   uint16_t valid_max, uint16_t out_min, uint16_t out_max) {
    const uint32_t total = uint32_t{height} * width;
    if (image == nullptr || total == 0) return 0;
    uint32_t hist[256] = {};
    uint32_t counted = 0, least = 4096, greatest = 0;
    for (uint32_t i = 0; i < total; ++i) {
        const uint16_t v = image[i];
        if (v < valid_min || v > valid_max) continue;
        ++hist[bin16(v)];
        ++counted;
        if (v < least) least = v;
        if (v > greatest) greatest = v;
    }
    const float outside = static_cast<float>(total - counted), all = static_cast<float>(total);
    float p;
    if (outside < 0.05f * all)
        p = 0.002f;
    else if (outside < 0.1f * all)
        p = 0.005f;
    else if (outside < 0.2f * all)
        p = 0.008f;
    else
        p = 0.01f;
    fractions_t f;
    cumulate_scaled(hist, counted, &f);
    const end_points_t e = end_points(f, p, 1.0f - p, 16, least, greatest);
    // The output range as an integer first, then as a float.
    const float range = static_cast<float>(int32_t{out_max} - int32_t{out_min});
    const float out_min_f = static_cast<float>(out_min);
    for (uint32_t i = 0; i < total; ++i)
        image[i] = static_cast<uint16_t>(stretch(image[i], e, out_min_f, range, out_min, out_max));
    return 0;
}

void contrast_stretch_u16(const uint16_t* src, uint16_t* dst, int32_t height, int32_t width, float out_min,
                          float out_max) {
    const int64_t n64 = int64_t{height} * width;
    if (src == nullptr || dst == nullptr || height <= 0 || width <= 0 || n64 > UINT32_MAX) return;
    const uint32_t n = static_cast<uint32_t>(n64);
    uint32_t hist[256] = {};
    uint32_t least = 4096, greatest = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint16_t v = src[i];
        ++hist[bin16(v)];
        if (v < least) least = v;
        if (v > greatest) greatest = v;
    }
    fractions_t f;
    cumulate_counts(hist, n, &f);
    const end_points_t e = end_points(f, 0.0f, 1.0f, 16, least, greatest);
    const float range = out_max - out_min;
    const int32_t lo_value = trunc_i32(out_min), hi_value = trunc_i32(out_max);
    for (uint32_t i = 0; i < n; ++i)
        dst[i] = static_cast<uint16_t>(stretch(src[i], e, out_min, range, lo_value, hi_value));
}

void contrast_stretch_u8(const uint8_t* src, uint8_t* dst, int32_t height, int32_t width, float out_min,
                         float out_max) {
    const int64_t n64 = int64_t{height} * width;
    if (src == nullptr || dst == nullptr || height <= 0 || width <= 0 || n64 > UINT32_MAX) return;
    const uint32_t n = static_cast<uint32_t>(n64);
    uint32_t hist[256] = {};
    uint32_t least = 255, greatest = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t v = src[i];
        ++hist[v];
        if (v < least) least = v;
        if (v > greatest) greatest = v;
    }
    fractions_t f;
    cumulate_counts(hist, n, &f);
    const end_points_t e = end_points(f, 0.05f, 0.95f, 1, least, greatest);
    const float range = out_max - out_min;
    const int32_t lo_value = trunc_i32(out_min), hi_value = trunc_i32(out_max);
    // Only 256 values exist: map each once, then look the pixels up.
    uint8_t map[256];
    for (int v = 0; v < 256; ++v)
        map[v] = static_cast<uint8_t>(stretch(static_cast<float>(v), e, out_min, range, lo_value, hi_value));
    for (uint32_t i = 0; i < n; ++i) dst[i] = map[src[i]];
}
