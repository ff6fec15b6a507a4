// Tile-based CLAHE (see clahe_tiles.h): fill value, clip limit, one clipped
// mapping per tile, then per-row and per-column tables of mapping offsets and
// Q12 weights reused for every pixel.
#include "algorithm/image/clahe_tiles.h"

#include <cmath>
#include <cstddef>

#include "algorithm/core/memory.h"
#include "algorithm/image/pixel_arith.h"

namespace {

constexpr uint32_t kSaturated = 251;
constexpr uint32_t kOne = 4096;  // Q12
constexpr uint32_t kStackTiles = 4, kStackSide = 128;

// For one row (or column): the offsets of the two tile rows (columns) whose
// mappings it blends, and their weights.
struct blend_t {
    uint32_t first, second;
    uint32_t w_first, w_second;
};

// Q12 position of line i inside tiles of size `size`, relative to the first
// tile's centre; tiles = the tile count along this axis, stride = offset of
// one tile step in the mapping table.
blend_t blend_of(uint64_t i, uint32_t size, uint32_t tiles, uint32_t stride) {
    const int64_t f = static_cast<int64_t>(i * kOne / size);
    const int64_t d = f - int64_t{kOne / 2};
    if (d < 0) return {0, 0, kOne, 0};
    const uint64_t t0 = static_cast<uint64_t>(d) / kOne;
    if (t0 >= tiles - 1u) {
        const uint32_t last = (tiles - 1u) * stride;
        return {last, last, 0, kOne};
    }
    const uint32_t frac = static_cast<uint32_t>(d % kOne);
    return {static_cast<uint32_t>(t0) * stride, static_cast<uint32_t>(t0 + 1) * stride, kOne - frac, frac};
}

// One tile's mapping from its histogram of n unsaturated pixels.
void tile_mapping(uint32_t* hist, uint32_t n, uint32_t clip, uint32_t fill, uint8_t* map) {
    if (n == 0) {
        for (uint32_t k = 0; k < 256; ++k) map[k] = static_cast<uint8_t>(fill);
        return;
    }
    if (clip > 0) {
        uint32_t excess = 0;
        for (uint32_t k = 0; k < 256; ++k)
            if (hist[k] > clip) {
                excess += hist[k] - clip;
                hist[k] = clip;
            }
        // The excess goes to all 256 bins, saturated ones included; the
        // remainder one each to the lowest bins.
        const uint32_t share = excess / 256, rest = excess % 256;
        for (uint32_t k = 0; k < 256; ++k) hist[k] += share + (k < rest ? 1u : 0u);
    }
    const float scale = 250.0f / static_cast<float>(n);
    uint32_t sum = 0;
    for (uint32_t k = 0; k < 256; ++k) {
        sum += hist[k];
        float v = static_cast<float>(sum) * scale;
        if (v > 250.0f) v = 250.0f;
        map[k] = static_cast<uint8_t>(pixel_arith::trunc_i32(v));
    }
}

}  // namespace

int32_t clahe_u8(const uint8_t* src, int32_t height, int32_t width, int32_t tiles_x, int32_t tiles_y,
                 uint8_t* dst) {
    if (src == nullptr || dst == nullptr || height < 1 || width < 1 || tiles_x < 1 || tiles_y < 1) return 0;
    // Tiles that do not divide the image would have no whole extent.
    if (width % tiles_x != 0 || height % tiles_y != 0) return 0;
    const uint32_t h = uint32_t(height), w = uint32_t(width), nx = uint32_t(tiles_x), ny = uint32_t(tiles_y);
    const uint32_t tw = w / nx, th = h / ny;
    const uint64_t area = uint64_t{tw} * th, tiles = uint64_t{nx} * ny;
    if (area > UINT32_MAX) return 0;

    // Working storage: the stack within the fixed limits, the arena beyond.
    uint8_t stack_maps[kStackTiles * 256];
    blend_t stack_rows[kStackSide], stack_cols[kStackSide];
    uint8_t* maps = stack_maps;
    blend_t* rows = stack_rows;
    blend_t* cols = stack_cols;
    void* block = nullptr;
    if (tiles > kStackTiles || h > kStackSide || w > kStackSide) {
        const uint64_t bytes = (uint64_t{h} + w) * sizeof(blend_t) + tiles * 256u;
        if (bytes > UINT32_MAX) return 0;
        block = algo_malloc(static_cast<uint32_t>(bytes));
        if (block == nullptr) return 0;
        rows = static_cast<blend_t*>(block);
        cols = rows + h;
        maps = reinterpret_cast<uint8_t*>(cols + w);
    }

    // Fill value: the truncated mean of the unsaturated pixels (sums in 64 bits).
    uint64_t sum = 0, count = 0;
    const uint64_t pixels = uint64_t{h} * w;
    for (uint64_t i = 0; i < pixels; ++i)
        if (src[i] < kSaturated) {
            sum += src[i];
            ++count;
        }
    const uint32_t fill = count > 0 ? static_cast<uint32_t>(sum / count) : 128u;

    // Clip limit: floor(A / 255) + 1 plus 1 % of the rest, rounded half away.
    const uint32_t a32 = static_cast<uint32_t>(area);
    const uint32_t m = a32 / 255u + 1u;
    const uint32_t clip =
        m + static_cast<uint32_t>(pixel_arith::trunc_i64(std::round(0.01f * static_cast<float>(a32 - m))));

    for (uint64_t t = 0; t < tiles; ++t) {
        const uint32_t tx = static_cast<uint32_t>(t % nx), ty = static_cast<uint32_t>(t / nx);
        uint32_t hist[256] = {};
        uint32_t n = 0;
        for (uint32_t y = ty * th; y < (ty + 1) * th; ++y) {
            const uint8_t* row = src + uint64_t{y} * w + uint64_t{tx} * tw;
            for (uint32_t x = 0; x < tw; ++x)
                if (row[x] < kSaturated) {
                    ++hist[row[x]];
                    ++n;
                }
        }
        tile_mapping(hist, n, clip, fill, maps + t * 256u);
    }

    for (uint32_t y = 0; y < h; ++y) rows[y] = blend_of(y, th, ny, nx * 256u);
    for (uint32_t x = 0; x < w; ++x) cols[x] = blend_of(x, tw, nx, 256u);

    for (uint32_t y = 0; y < h; ++y) {
        const blend_t r = rows[y];
        const uint8_t* up = maps + r.first;
        const uint8_t* down = maps + r.second;
        const uint8_t* in = src + uint64_t{y} * w;
        uint8_t* out = dst + uint64_t{y} * w;
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t v = in[x];
            if (v >= kSaturated) {
                out[x] = static_cast<uint8_t>(v);
                continue;
            }
            const blend_t c = cols[x];
            const uint32_t upper = up[c.first + v] * c.w_first + up[c.second + v] * c.w_second;
            const uint32_t lower = down[c.first + v] * c.w_first + down[c.second + v] * c.w_second;
            out[x] = static_cast<uint8_t>((upper * r.w_first + lower * r.w_second + (1u << 23)) >> 24);
        }
    }
    algo_free(block);
    return 0;
}
