// Impulse removal, border replication and row balancing (see
// basic_filters.h). Only the row balancing allocates: height floats of row
// means from the arena, released before it returns.
#include "algorithm/image/basic_filters.h"

#include <cstddef>

#include "algorithm/core/memory.h"
#include "algorithm/image/pixel_arith.h"

namespace {

constexpr int32_t kImpulseThreshold = 150;
constexpr int32_t kRowReach = 4;

}  // namespace

void remove_impulse_noise_s16(int16_t* image, int32_t height, int32_t width) {
    if (image == nullptr || height < 3 || width < 3) return;
    for (int32_t y = 1; y < height - 1; ++y) {
        int16_t* row = image + size_t(y) * uint32_t(width);
        const int16_t* above = row - width;
        const int16_t* below = row + width;
        for (int32_t x = 1; x < width - 1; ++x) {
            // The pixel is read as unsigned; both bounds are taken back as signed
            // 16-bit values, as the neighbours are.
            const int32_t c = static_cast<uint16_t>(row[x]);
            const int32_t lo = static_cast<int16_t>(c >= kImpulseThreshold + 1 ? c - kImpulseThreshold : 0);
            const int32_t hi = static_cast<int16_t>(c + kImpulseThreshold);
            const int32_t l = row[x - 1], r = row[x + 1], u = above[x], d = below[x];
            const bool dark = l > hi && r > hi && u > hi && d > hi;
            const bool bright = l < lo && r < lo && u < lo && d < lo;
            if (dark || bright) row[x] = static_cast<int16_t>((l + r + u + d) / 4);
        }
    }
}

void replicate_border_u16(uint16_t* image, int32_t height, int32_t width) {
    if (image == nullptr || height < 2 || width < 2) return;
    const size_t w = uint32_t(width);
    for (int32_t y = 0; y < height; ++y) {
        uint16_t* row = image + size_t(y) * w;
        row[0] = row[1];
        row[w - 1] = row[w - 2];
    }
    uint16_t* last = image + size_t(height - 1) * w;
    for (size_t x = 0; x < w; ++x) {
        image[x] = image[w + x];
        last[x] = last[x - w];
    }
}

void balance_row_means_u8(uint8_t* image, int32_t height, int32_t width) {
    if (image == nullptr || height < 2 * kRowReach || width < 1) return;
    if (uint64_t(uint32_t(height)) * sizeof(float) > UINT32_MAX) return;
    float* mean = static_cast<float*>(algo_malloc(uint32_t(height) * uint32_t{sizeof(float)}));
    do {
        if (mean == nullptr) break;
        const size_t w = uint32_t(width);
        const float wf = static_cast<float>(width);
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* row = image + size_t(y) * w;
            float s = 0.0f;
            for (size_t x = 0; x < w; ++x) s += static_cast<float>(row[x]);
            mean[y] = s / wf;
        }
        // Targets come from the means of the input only; each row is rewritten
        // right after its target is known, and no later target reads pixels.
        for (int32_t y = 0; y < height; ++y) {
            const int32_t first = y - kRowReach > 0 ? y - kRowReach : 0;
            const int32_t last = y + kRowReach < height - 1 ? y + kRowReach : height - 1;
            float s = 0.0f;
            for (int32_t j = first; j <= last; ++j)
                if (j != y) s += mean[j];
            const int32_t count = last - first;
            const float target = count == 2 * kRowReach ? s * 0.125f : s / static_cast<float>(count);
            uint8_t* row = image + size_t(y) * w;
            const float m = mean[y];
            for (size_t x = 0; x < w; ++x)
                row[x] =
                    pixel_arith::clamp_u8(pixel_arith::trunc_i32((static_cast<float>(row[x]) + target) - m));
        }
    } while (false);
    algo_free(mean);
}
