// Tile-based CLAHE (see clahe_tiles.h): one histogram per tile, the clip
// limit, one clipped mapping per tile (the fill value only where a tile has
// no unsaturated pixel), then per-row and per-column tables of mapping
// offsets and Q12 weights reused for every pixel.
//
// With AVX2 the pixels go 8 at a time through a table that packs the four
// mappings a pixel blends into one 32-bit word per grey value, so that one
// gather fetches all four; the products and sums are the same unsigned 32-bit
// integers as the plain loop's (a clamped axis blends with a weight of 0,
// whose product is 0 whatever mapping it multiplies), so every output byte is
// the plain loop's. It runs where its tables fit its stack arrays (grids of at
// most 4 such pairs, rows of at most 256 pixels); elsewhere the plain loop does.
#include "algorithm/image/clahe_tiles.h"

#include <cmath>
#include <cstddef>

#include "algorithm/core/memory.h"
#include "algorithm/core/simd.h"
#include "algorithm/image/pixel_arith.h"

namespace {

constexpr uint32_t kSaturated = 251;
constexpr uint32_t kOne = 4096;  // Q12
constexpr uint32_t kStackTiles = 4, kStackSide = 128;
// The AVX2 blend's own storage, always on the stack (the arena is asked for
// the same on every processor): up to 4 packed tables and 256 columns; larger
// grids or rows take the plain blend.
constexpr uint32_t kWidePairs = 4, kWideCols = 256;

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

// One tile's mapping from its histogram of n unsaturated pixels: the clip
// without branches, the running sums, then the scaled entries in a loop of
// their own (each lies in 0 .. 250: the plain conversion, which vectorises).
// The same source is compiled a second time for AVX2 (tile_mapping_avx2),
// where the unsigned compares vectorise; the integer steps and the float
// products are the same.
__attribute__((always_inline)) inline void tile_mapping(uint32_t* hist, uint32_t n, uint32_t clip,
                                                        uint32_t fill, uint8_t* map) {
    if (n == 0) {
        for (uint32_t k = 0; k < 256; ++k) map[k] = static_cast<uint8_t>(fill);
        return;
    }
    if (clip > 0) {
        uint32_t excess = 0;
        for (uint32_t k = 0; k < 256; ++k) {
            const uint32_t over = hist[k] > clip ? hist[k] - clip : 0u;
            excess += over;
            hist[k] -= over;
        }
        // The excess goes to all 256 bins, saturated ones included; the
        // remainder one each to the lowest bins.
        const uint32_t share = excess / 256, rest = excess % 256;
        for (uint32_t k = 0; k < 256; ++k) hist[k] += share + (k < rest ? 1u : 0u);
    }
    uint32_t sum = 0;
    for (uint32_t k = 0; k < 256; ++k) {
        sum += hist[k];
        hist[k] = sum;
    }
    const float scale = 250.0f / static_cast<float>(n);
    for (uint32_t k = 0; k < 256; ++k) {
        const float v = static_cast<float>(hist[k]) * scale;
        map[k] = static_cast<uint8_t>(pixel_arith::trunc_i32_bounded(v > 250.0f ? 250.0f : v));
    }
}

#if ALGO_SIMD_AVX2
ALGO_TARGET_AVX2 void tile_mapping_avx2(uint32_t* hist, uint32_t n, uint32_t clip, uint8_t* map) {
    tile_mapping(hist, n, clip, 0, map);
}
#endif

// Histogram of one tile: every pixel is counted (two interleaved tables, so
// that runs of one grey value do not wait on their own increments), then the
// saturated bins are emptied. Returns the unsaturated count n.
uint32_t tile_histogram(const uint8_t* src, uint32_t w, uint32_t tw, uint32_t th, uint32_t* hist) {
    uint32_t second[256] = {};
    for (uint32_t y = 0; y < th; ++y) {
        const uint8_t* row = src + uint64_t{y} * w;
        uint32_t x = 0;
        for (; x + 2 <= tw; x += 2) {
            ++hist[row[x]];
            ++second[row[x + 1]];
        }
        if (x < tw) ++hist[row[x]];
    }
    uint32_t n = 0;
    for (uint32_t k = 0; k < kSaturated; ++k) {
        hist[k] += second[k];
        n += hist[k];
    }
    for (uint32_t k = kSaturated; k < 256; ++k) hist[k] = 0;
    return n;
}

// The plain blend of columns x0 .. w - 1 of one row.
void blend_row(const uint8_t* in, uint8_t* out, uint32_t x0, uint32_t w, const uint8_t* up,
               const uint8_t* down, const blend_t& r, const blend_t* cols) {
    for (uint32_t x = x0; x < w; ++x) {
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

#if ALGO_SIMD_AVX2
// Along one axis of `tiles` tiles, the lower of the two tiles a line blends
// (clamped lines keep their one tile with a weight of 4096 and give the other
// a weight of 0) and the step to the other one.
uint32_t pair_of(uint32_t first_tile, uint32_t tiles) {
    return tiles < 2 ? 0u : (first_tile < tiles - 2u ? first_tile : tiles - 2u);
}

// The packed tables: for each pair of tile rows (p, p + 1) and pair of tile
// columns (q, q + 1), word v holds the upper-left mapping's value of v in bits
// 0..7, the lower-left in 8..15, the upper-right in 16..23 and the lower-right
// in 24..31 (a single tile along an axis stands for both of its pair).
void pack_tables(const uint8_t* maps, uint32_t nx, uint32_t ny, uint32_t* packed) {
    const uint32_t px = nx < 2 ? 1u : nx - 1u, py = ny < 2 ? 1u : ny - 1u;
    const uint32_t dx = nx < 2 ? 0u : 1u, dy = ny < 2 ? 0u : nx;
    for (uint32_t p = 0; p < py; ++p)
        for (uint32_t q = 0; q < px; ++q) {
            const uint8_t* ul = maps + (uint64_t{p} * nx + q) * 256u;
            const uint8_t* ur = ul + dx * 256u;
            const uint8_t* dl = ul + dy * 256u;
            const uint8_t* dr = dl + dx * 256u;
            uint32_t* t = packed + (uint64_t{p} * px + q) * 256u;
            for (uint32_t v = 0; v < 256; ++v)
                t[v] = uint32_t{ul[v]} | uint32_t{dl[v]} << 8 | uint32_t{ur[v]} << 16 | uint32_t{dr[v]} << 24;
        }
}

// The last step of both blends for 8 pixels: the upper and lower row blends
// (upper, lower) weighted by the row weights, rounded (+2^23) and shifted down
// by 24 to bytes; saturated pixels (looked != v) keep their input byte.
ALGO_TARGET_AVX2 inline void store_blend8(uint8_t* out, __m256i upper, __m256i lower, __m256i w_up,
                                          __m256i w_down, __m128i looked, __m128i v) {
    const __m256i sum =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(upper, w_up), _mm256_mullo_epi32(lower, w_down)),
                         _mm256_set1_epi32(1 << 23));
    const __m256i value = _mm256_srli_epi32(sum, 24);
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(value), _mm256_extracti128_si256(value, 1));
    const __m128i bytes = _mm_packus_epi16(words, words);
    const __m128i keep = _mm_cmpeq_epi8(looked, v);  // unsaturated
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                     _mm_or_si128(_mm_and_si128(keep, bytes), _mm_andnot_si128(keep, v)));
}

// Columns 0 .. 8k - 1 of one row, 8 pixels a step: col_at[x] = the offset of
// column x's packed table within the row's, col_w[x] = its left weight in the
// low and its right weight in the high 16 bits. Returns the first column left
// to the plain loop. Input bytes are read before the step stores (dst may be src).
ALGO_TARGET_AVX2 uint32_t blend_row_avx2(const uint8_t* in, uint8_t* out, uint32_t w, const uint32_t* table,
                                         const blend_t& r, const int32_t* col_at, const int32_t* col_w) {
    const __m256i w_up = _mm256_set1_epi32(static_cast<int32_t>(r.w_first));
    const __m256i w_down = _mm256_set1_epi32(static_cast<int32_t>(r.w_second));
    const __m256i low_bytes = _mm256_set1_epi32(0x00FF00FF);
    const __m128i top = _mm_set1_epi8(static_cast<char>(kSaturated - 1u));
    const int* base = reinterpret_cast<const int*>(table);
    uint32_t x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + x));
        // Saturated pixels look up 250 (inside the table) and are put back below.
        const __m128i looked = _mm_min_epu8(v, top);
        const __m256i at = _mm256_add_epi32(_mm256_cvtepu8_epi32(looked),
                                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(col_at + x)));
        const __m256i word = _mm256_i32gather_epi32(base, at, 4);
        const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(col_w + x));
        // Upper-left x left weight + upper-right x right weight, and the same below:
        // each at most 250 x 4096, exact in the 16-bit pair products.
        const __m256i upper = _mm256_madd_epi16(_mm256_and_si256(word, low_bytes), weights);
        const __m256i lower =
            _mm256_madd_epi16(_mm256_and_si256(_mm256_srli_epi32(word, 8), low_bytes), weights);
        store_blend8(out + x, upper, lower, w_up, w_down, looked, v);
    }
    return x;
}

// The same blend for any grid: four gathers per 8 pixels, each reading the
// 32-bit word at a mapping's entry v (v <= 250: inside the mapping) and
// keeping its low byte; col_first[x] / col_second[x] = the offsets of column
// x's two mappings within a tile row, col_w[x] as above.
ALGO_TARGET_AVX2 uint32_t blend_row_gather_avx2(const uint8_t* in, uint8_t* out, uint32_t w,
                                                const uint8_t* up, const uint8_t* down, const blend_t& r,
                                                const int32_t* col_first, const int32_t* col_second,
                                                const int32_t* col_w) {
    const __m256i w_up = _mm256_set1_epi32(static_cast<int32_t>(r.w_first));
    const __m256i w_down = _mm256_set1_epi32(static_cast<int32_t>(r.w_second));
    const __m256i low_byte = _mm256_set1_epi32(0xFF);
    const __m128i top = _mm_set1_epi8(static_cast<char>(kSaturated - 1u));
    const int* up_base = reinterpret_cast<const int*>(up);
    const int* down_base = reinterpret_cast<const int*>(down);
    uint32_t x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + x));
        const __m128i looked = _mm_min_epu8(v, top);
        const __m256i level = _mm256_cvtepu8_epi32(looked);
        const __m256i left =
            _mm256_add_epi32(level, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(col_first + x)));
        const __m256i right =
            _mm256_add_epi32(level, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(col_second + x)));
        const __m256i ul = _mm256_and_si256(_mm256_i32gather_epi32(up_base, left, 1), low_byte);
        const __m256i ur = _mm256_and_si256(_mm256_i32gather_epi32(up_base, right, 1), low_byte);
        const __m256i dl = _mm256_and_si256(_mm256_i32gather_epi32(down_base, left, 1), low_byte);
        const __m256i dr = _mm256_and_si256(_mm256_i32gather_epi32(down_base, right, 1), low_byte);
        const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(col_w + x));
        const __m256i upper = _mm256_madd_epi16(_mm256_or_si256(ul, _mm256_slli_epi32(ur, 16)), weights);
        const __m256i lower = _mm256_madd_epi16(_mm256_or_si256(dl, _mm256_slli_epi32(dr, 16)), weights);
        store_blend8(out + x, upper, lower, w_up, w_down, looked, v);
    }
    return x;
}
#endif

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

    // The wide blend's packed tables (one per pair of tile rows and of tile
    // columns) and its per-column offsets and weights.
    [[maybe_unused]] const uint64_t pairs = uint64_t{nx < 2 ? 1u : nx - 1u} * (ny < 2 ? 1u : ny - 1u);
    [[maybe_unused]] bool wide = false;
    [[maybe_unused]] bool use_avx2 = false;
#if ALGO_SIMD_AVX2
    use_avx2 = algo_use_avx2();
    wide = pairs <= kWidePairs && w <= kWideCols && use_avx2;
#endif
    [[maybe_unused]] uint32_t packed[kWidePairs * 256];
    [[maybe_unused]] int32_t col_at[kWideCols], col_second[kWideCols], col_w[kWideCols];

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

    // Clip limit: floor(A / 255) + 1 plus 1 % of the rest, rounded half away.
    const uint32_t a32 = static_cast<uint32_t>(area);
    const uint32_t m = a32 / 255u + 1u;
    const uint32_t clip =
        m + static_cast<uint32_t>(pixel_arith::trunc_i64(std::round(0.01f * static_cast<float>(a32 - m))));

    // Every tile with unsaturated pixels gets its mapping (values 0 .. 250);
    // an empty tile is marked with 255 until the fill value is known: the
    // truncated mean of the image's unsaturated pixels (sums in 64 bits), only
    // needed then.
    bool empty_tile = false;
    for (uint64_t t = 0; t < tiles; ++t) {
        const uint32_t tx = static_cast<uint32_t>(t % nx), ty = static_cast<uint32_t>(t / nx);
        uint32_t hist[256] = {};
        const uint32_t n = tile_histogram(src + uint64_t{ty} * th * w + uint64_t{tx} * tw, w, tw, th, hist);
        if (n == 0) {
            maps[t * 256u] = 255;
            empty_tile = true;
        } else {
#if ALGO_SIMD_AVX2
            if (use_avx2) {
                tile_mapping_avx2(hist, n, clip, maps + t * 256u);
                continue;
            }
#endif
            tile_mapping(hist, n, clip, 0, maps + t * 256u);
        }
    }
    if (empty_tile) {
        uint64_t sum = 0, count = 0;
        const uint64_t pixels = uint64_t{h} * w;
        for (uint64_t i = 0; i < pixels; ++i)
            if (src[i] < kSaturated) {
                sum += src[i];
                ++count;
            }
        const uint32_t fill = count > 0 ? static_cast<uint32_t>(sum / count) : 128u;
        for (uint64_t t = 0; t < tiles; ++t)
            if (maps[t * 256u] == 255) tile_mapping(nullptr, 0, clip, fill, maps + t * 256u);
    }

    for (uint32_t y = 0; y < h; ++y) rows[y] = blend_of(y, th, ny, nx * 256u);
    for (uint32_t x = 0; x < w; ++x) cols[x] = blend_of(x, tw, nx, 256u);

#if ALGO_SIMD_AVX2
    if (wide) {
        pack_tables(maps, nx, ny, packed);
        const uint32_t px = nx < 2 ? 1u : nx - 1u;
        for (uint32_t x = 0; x < w; ++x) {
            col_at[x] = static_cast<int32_t>(pair_of(cols[x].first / 256u, nx) * 256u);
            col_w[x] = static_cast<int32_t>(cols[x].w_first | cols[x].w_second << 16);
        }
        for (uint32_t y = 0; y < h; ++y) {
            const blend_t r = rows[y];
            const uint32_t* table = packed + uint64_t{pair_of(r.first / (nx * 256u), ny)} * px * 256u;
            const uint8_t* in = src + uint64_t{y} * w;
            uint8_t* out = dst + uint64_t{y} * w;
            const uint32_t x0 = blend_row_avx2(in, out, w, table, r, col_at, col_w);
            blend_row(in, out, x0, w, maps + r.first, maps + r.second, r, cols);
        }
        algo_free(block);
        return 0;
    }
    if (use_avx2 && w <= kWideCols) {
        for (uint32_t x = 0; x < w; ++x) {
            col_at[x] = static_cast<int32_t>(cols[x].first);
            col_second[x] = static_cast<int32_t>(cols[x].second);
            col_w[x] = static_cast<int32_t>(cols[x].w_first | cols[x].w_second << 16);
        }
        for (uint32_t y = 0; y < h; ++y) {
            const blend_t r = rows[y];
            const uint8_t* in = src + uint64_t{y} * w;
            uint8_t* out = dst + uint64_t{y} * w;
            const uint32_t x0 = blend_row_gather_avx2(in, out, w, maps + r.first, maps + r.second, r, col_at,
                                                      col_second, col_w);
            blend_row(in, out, x0, w, maps + r.first, maps + r.second, r, cols);
        }
        algo_free(block);
        return 0;
    }
#endif
    for (uint32_t y = 0; y < h; ++y) {
        const blend_t r = rows[y];
        blend_row(src + uint64_t{y} * w, dst + uint64_t{y} * w, 0, w, maps + r.first, maps + r.second, r,
                  cols);
    }
    algo_free(block);
    return 0;
}
