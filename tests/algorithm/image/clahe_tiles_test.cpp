// Tile CLAHE: the uniform 100 -> 102, the clip limit of a 64 x 40 tile, a
// saturated tile blending in the fill value, saturated pixels kept, a plain
// reference written from the steps on seeded images and grids (beyond the
// stack limits too), the AVX2 blend against it at every sensor size, and the
// calls it refuses without writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "algorithm/core/simd.h"
#include "algorithm/image/clahe_tiles.h"
#include "tests/algorithm/image/image_test_support.h"

namespace {

using ClaheTest = imgtest::ImageTest;

// The steps, each pixel's weights worked out on their own.
std::vector<uint8_t> reference(const std::vector<uint8_t>& src, int h, int w, int nx, int ny) {
    const int tw = w / nx, th = h / ny, area = tw * th;
    long long sum = 0, count = 0;
    for (uint8_t v : src)
        if (v < 251) sum += v, ++count;
    const int fill = count ? static_cast<int>(sum / count) : 128;
    const int m = area / 255 + 1;
    const int clip = m + static_cast<int>(std::round(0.01f * static_cast<float>(area - m)));
    std::vector<std::vector<int>> maps(nx * ny, std::vector<int>(256));
    for (int t = 0; t < nx * ny; ++t) {
        const int tx = t % nx, ty = t / nx;
        std::vector<long long> hist(256, 0);
        int n = 0;
        for (int y = ty * th; y < (ty + 1) * th; ++y)
            for (int x = tx * tw; x < (tx + 1) * tw; ++x)
                if (src[y * w + x] < 251) ++hist[src[y * w + x]], ++n;
        if (n == 0) {
            std::fill(maps[t].begin(), maps[t].end(), fill);
            continue;
        }
        long long excess = 0;
        for (auto& c : hist)
            if (c > clip) excess += c - clip, c = clip;
        for (int k = 0; k < 256; ++k) hist[k] += excess / 256 + (k < excess % 256 ? 1 : 0);
        long long run = 0;
        for (int k = 0; k < 256; ++k) {
            run += hist[k];
            maps[t][k] = static_cast<int>(
                std::min(static_cast<float>(run) * (250.0f / static_cast<float>(n)), 250.0f));
        }
    }
    // (first tile, second tile, first weight, second weight) along one axis.
    const auto axis = [](int i, int size, int tiles, int out[4]) {
        const int d = i * 4096 / size - 2048;
        if (d < 0) {
            out[0] = out[1] = 0, out[2] = 4096, out[3] = 0;
        } else if (d / 4096 >= tiles - 1) {
            out[0] = out[1] = tiles - 1, out[2] = 0, out[3] = 4096;
        } else {
            out[0] = d / 4096, out[1] = d / 4096 + 1, out[2] = 4096 - d % 4096, out[3] = d % 4096;
        }
    };
    std::vector<uint8_t> out(src.size());
    for (int y = 0; y < h; ++y) {
        int r[4];
        axis(y, th, ny, r);
        for (int x = 0; x < w; ++x) {
            const int v = src[y * w + x];
            if (v >= 251) {
                out[y * w + x] = static_cast<uint8_t>(v);
                continue;
            }
            int c[4];
            axis(x, tw, nx, c);
            const auto M = [&](int row, int col) { return static_cast<uint64_t>(maps[row * nx + col][v]); };
            const uint64_t value = (M(r[0], c[0]) * c[2] + M(r[0], c[1]) * c[3]) * r[2] +
                                   (M(r[1], c[0]) * c[2] + M(r[1], c[1]) * c[3]) * r[3] + (1u << 23);
            out[y * w + x] = static_cast<uint8_t>(value >> 24);
        }
    }
    return out;
}

TEST(ClaheTiles, UniformImageComesOutAt102) {
    const std::vector<uint8_t> img(128 * 80, 100);
    for (const auto& [nx, ny] : {std::pair{1, 1}, {2, 2}}) {
        std::vector<uint8_t> out(img.size(), 0);
        EXPECT_EQ(clahe_u8(img.data(), 128, 80, nx, ny, out.data()), 0);
        EXPECT_EQ(out, std::vector<uint8_t>(img.size(), 102)) << nx << "x" << ny;
    }
}

TEST(ClaheTiles, ClipLimitOfA64By40Tile) {
    // One tile, levels 10..49 with 64 pixels each: clip 36 leaves an excess of
    // 40 x 28 = 1120, 4 to every bin and one more to bins 0..95, so level k
    // maps to (50 + 41 (k - 9)) x 250 / 2560: 10 -> 8, 49 -> 165 (clip 35 or
    // 37 would give 161 or 168).
    std::vector<uint8_t> img;
    for (int level = 10; level < 50; ++level) img.insert(img.end(), 64, static_cast<uint8_t>(level));
    std::vector<uint8_t> out(img.size());
    clahe_u8(img.data(), 40, 64, 1, 1, out.data());
    EXPECT_EQ(out.front(), 8);
    EXPECT_EQ(out.back(), 165);
}

TEST(ClaheTiles, SaturatedTileBlendsTheFillValue) {
    // 8 rows x 128 columns, two tiles: the left all 255, the right all 100. The
    // left mapping is the fill value 100, the right maps 100 to 102: column 64
    // halves them (101), the last column uses the right tile alone.
    std::vector<uint8_t> img(8 * 128, 100);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 64; ++x) img[y * 128 + x] = 255;
    std::vector<uint8_t> out(img.size());
    clahe_u8(img.data(), 8, 128, 2, 1, out.data());
    for (int y = 0; y < 8; ++y) {
        EXPECT_EQ(out[y * 128 + 0], 255);
        EXPECT_EQ(out[y * 128 + 64], 101);
        EXPECT_EQ(out[y * 128 + 127], 102);
    }
    // Every pixel saturated: copied, in place too.
    std::vector<uint8_t> hot = imgtest::random_pixels<uint8_t>(40 * 64, 5, 3);
    for (uint8_t& v : hot) v = static_cast<uint8_t>(251 + v);
    const auto copy = hot;
    clahe_u8(hot.data(), 40, 64, 2, 2, hot.data());
    EXPECT_EQ(hot, copy);
}

TEST_F(ClaheTest, MatchesThePlainStepsOnSeededImages) {
    struct case_t {
        int h, w, nx, ny;
    } cases[] = {{128, 80, 1, 1},
                 {128, 80, 2, 2},
                 {128, 80, 4, 1},
                 {80, 64, 2, 2},
                 {80, 64, 1, 4},
                 {7, 9, 1, 1},
                 // Beyond the stack limits: more tiles, more rows and columns.
                 {80, 80, 5, 2},
                 {256, 200, 2, 2}};
    uint32_t seed = 50;
    for (const case_t& c : cases) {
        std::vector<uint8_t> img = imgtest::random_pixels<uint8_t>(c.h * c.w, 256, seed++);
        // Some structure: a brighter half, so the tiles differ.
        for (int i = 0; i < c.h * c.w / 2; ++i) img[i] = static_cast<uint8_t>(img[i] / 2);
        std::vector<uint8_t> out(img.size());
        ASSERT_EQ(clahe_u8(img.data(), c.h, c.w, c.nx, c.ny, out.data()), 0);
        EXPECT_EQ(out, reference(img, c.h, c.w, c.nx, c.ny))
            << c.h << "x" << c.w << " tiles " << c.nx << "x" << c.ny;
        for (size_t i = 0; i < img.size(); ++i) {
            if (img[i] < 251) {
                ASSERT_LE(out[i], 250);
            }
        }
    }
}

TEST_F(ClaheTest, WideBlendGivesThePlainBytesAtEverySensorSize) {
    // The AVX2 mapping and blends (where the processor has it: packed tables
    // up to 4 pairs of tiles, gathers beyond) against the plain loop and the
    // steps, on every grid of 1, 2, 4 and 8 tiles a side that divides the image
    // (clamped and shared axes, the stack and the arena), with saturated pixels,
    // one saturated tile (its fill value) and in place.
    const int sizes[][2] = {{128, 80}, {80, 64}, {196, 40}, {176, 36}};
    uint32_t seed = 70;
    for (const auto& size : sizes) {
        const int h = size[0], w = size[1];
        for (const int nx : {1, 2, 4, 8})
            for (const int ny : {1, 2, 4, 8}) {
                if (w % nx != 0 || h % ny != 0) continue;
                std::vector<uint8_t> img = imgtest::random_pixels<uint8_t>(size_t(h) * w, 256, seed++);
                for (int y = 0; y < h / ny; ++y)
                    for (int x = w - w / nx; x < w; ++x) img[size_t(y) * w + x] = 251 + (x + y) % 5;
                for (int i = 0; i < h * w / 3; ++i) img[size_t(i)] = static_cast<uint8_t>(img[size_t(i)] / 2);
                const std::vector<uint8_t> expected = reference(img, h, w, nx, ny);
                for (const bool wide : {true, false}) {
                    algo_avx2_allowed = wide;
                    std::vector<uint8_t> out(img.size()), same = img;
                    clahe_u8(img.data(), h, w, nx, ny, out.data());
                    clahe_u8(same.data(), h, w, nx, ny, same.data());
                    algo_avx2_allowed = true;
                    EXPECT_EQ(out, expected)
                        << h << "x" << w << " tiles " << nx << "x" << ny << (wide ? " wide" : "");
                    EXPECT_EQ(same, expected) << h << "x" << w << " in place" << (wide ? " wide" : "");
                }
            }
    }
}

TEST_F(ClaheTest, RefusedCallsWriteNothing) {
    const std::vector<uint8_t> img = imgtest::random_pixels<uint8_t>(128 * 80, 256, 8);
    const std::vector<uint8_t> untouched(img.size(), 7);
    struct case_t {
        int h, w, nx, ny;
    } cases[] = {{128, 80, 3, 1},  {128, 80, 1, 3}, {128, 80, 0, 1},
                 {128, 80, 1, -1}, {0, 80, 1, 1},   {128, 0, 1, 1}};
    for (const case_t& c : cases) {
        std::vector<uint8_t> out = untouched;
        EXPECT_EQ(clahe_u8(img.data(), c.h, c.w, c.nx, c.ny, out.data()), 0);
        EXPECT_EQ(out, untouched) << c.h << "x" << c.w << " tiles " << c.nx << "x" << c.ny;
    }
    std::vector<uint8_t> out = untouched;
    EXPECT_EQ(clahe_u8(nullptr, 128, 80, 1, 1, out.data()), 0);
    EXPECT_EQ(clahe_u8(img.data(), 128, 80, 1, 1, nullptr), 0);
    // Beyond the stack limits the tables come from the arena.
    const std::vector<uint8_t> big = imgtest::random_pixels<uint8_t>(256 * 200, 256, 9);
    std::vector<uint8_t> big_out(big.size(), 7);
    EXPECT_EQ(imgtest::walk_alloc_failures([&] { clahe_u8(big.data(), 256, 200, 2, 2, big_out.data()); },
                                           [&] { EXPECT_EQ(big_out, std::vector<uint8_t>(big.size(), 7)); }),
              1);
    EXPECT_EQ(big_out, reference(big, 256, 200, 2, 2));
}

}  // namespace
