// Difference-of-smoothing detector and maximum filter: the sliding maximum
// against a brute-force window (the stated 5, 1, 3, 2, 4 case, w = 0, lines
// shorter than two half-widths), the transpose, the separable maximum filter
// against a brute-force square, and the detector (a uniform image gives no
// point, a disk gives a dark point at its centre, as a brute-force test of
// the 26 neighbours finds on the same difference layers, a border of 0 stays inside, a
// working image that cannot be had gives -1 and count 0).
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "algorithm/image/mean_filter.h"
#include "algorithm/match/brisk_pyramid.h"
#include "tests/algorithm/match/keypoint_test_support.h"

namespace {

using algotest::alloc_failer;
using kptest::blobs;
using kptest::KeypointTest;

std::vector<int16_t> noise16(size_t n, uint32_t seed) {
    std::vector<int16_t> v(n);
    for (int16_t& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<int16_t>(seed >> 16);
    }
    return v;
}

TEST(SlidingMax, AgainstTheWindow) {
    const int16_t five[5] = {5, 1, 3, 2, 4};
    int16_t out[5];
    uint16_t queue[5];
    sliding_max_s16(five, queue, out, 1, 5);
    EXPECT_EQ(std::vector<int16_t>(out, out + 5), (std::vector<int16_t>{5, 5, 3, 4, 4}));
    sliding_max_s16(five, queue, out, 0, 5);
    EXPECT_EQ(std::vector<int16_t>(out, out + 5), std::vector<int16_t>(five, five + 5));
    for (int n : {1, 2, 3, 7, 20, 128}) {
        for (int w : {0, 1, 2, 3, 9, 64, 255}) {
            const auto v = noise16(size_t(n), uint32_t(n * 1000 + w));
            std::vector<int16_t> got(size_t(n), 0x7777);
            std::vector<uint16_t> q(static_cast<size_t>(n));
            sliding_max_s16(v.data(), q.data(), got.data(), uint8_t(w), uint16_t(n));
            for (int k = 0; k < n; ++k) {
                const int lo = std::max(0, k - w), hi = std::min(n - 1, k + w);
                ASSERT_EQ(got[k], *std::max_element(v.begin() + lo, v.begin() + hi + 1))
                    << n << " w " << w << " k " << k;
            }
        }
    }
}

TEST(MaxFilter, TransposeAndBruteForceSquare) {
    const auto in = noise16(3 * 5, 1);
    std::vector<int16_t> t(15);
    transpose_s16(in.data(), t.data(), 3, 5);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c) ASSERT_EQ(t[c * 3 + r], in[r * 5 + c]);

    uint8_t arena[1 << 16];
    mem_init(arena, sizeof arena);
    for (auto [rows, cols] : {std::pair{1, 1}, std::pair{5, 9}, std::pair{33, 17}, std::pair{80, 64}}) {
        for (int w : {0, 1, 4, 40}) {
            const auto src = noise16(size_t(rows) * cols, uint32_t(rows + cols + w));
            std::vector<int16_t> img = src;
            max_filter_s16(img.data(), uint8_t(w), uint16_t(rows), uint16_t(cols));
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c) {
                    int16_t m = INT16_MIN;
                    for (int y = std::max(0, r - w); y <= std::min(rows - 1, r + w); ++y)
                        for (int x = std::max(0, c - w); x <= std::min(cols - 1, c + w); ++x)
                            m = std::max(m, src[y * cols + x]);
                    ASSERT_EQ(img[r * cols + c], m)
                        << rows << "x" << cols << " w " << w << " at " << r << "," << c;
                }
        }
    }
    // Refused buffers: the image as it was.
    std::vector<int16_t> img = noise16(40, 3);
    const auto before = img;
    for (int n : {1, 2}) {
        alloc_failer::install(n);
        max_filter_s16(img.data(), 2, 5, 8);
        alloc_failer::remove();
        EXPECT_EQ(img, before);
    }
}

class PyramidFeat : public KeypointTest {};

TEST_F(PyramidFeat, UniformBlobAndBorder) {
    std::vector<brisk_point_t> out(130);
    int32_t n = -1;
    tensor_t* t = image(std::vector<uint16_t>(128 * 80, 9000), 128, 80);
    const arena_mark mark;
    EXPECT_EQ(calc_pyramid_feat(t, out.data(), &n), 0);
    EXPECT_TRUE(mark.same());
    EXPECT_EQ(n, 0);
    tensor_free(t);
    EXPECT_GE(algotest::count_logged("calc_pyramid_feat ["), 2);

    // Bright disks (squared radius 10, 9, 5) on a flat ground: the blur lowers
    // the largest disk's centre fastest at the second level, so that centre is
    // a dark point of layer 1 (the smaller disks' centres are not strict). Each difference layer is computed here with the
    // library's mean filter, then the strict 26-neighbour test by brute force
    // over layers 1..3 (layer order, raster order within a layer).
    std::vector<uint16_t> px(128 * 80);
    for (int r = 0; r < 128; ++r)
        for (int c = 0; c < 80; ++c) {
            int v = 2000;
            for (auto [cx, cy, r2] : {std::tuple{20, 20, 10}, std::tuple{40, 64, 9}, std::tuple{55, 100, 5}})
                if ((c - cx) * (c - cx) + (r - cy) * (r - cy) <= r2) v = 27000;
            px[r * 80 + c] = static_cast<uint16_t>(v);
        }
    t = image(px, 128, 80);
    ASSERT_EQ(calc_pyramid_feat(t, out.data(), &n), 0);
    std::vector<std::vector<uint16_t>> g(6, px);
    std::vector<std::vector<int16_t>> d(5, std::vector<int16_t>(px.size()));
    for (int k = 1; k < 6; ++k) {
        g[k] = g[k - 1];
        for (int i = 0; i < 3; ++i) mean_filter_u16(g[k].data(), 128, 80, 1);
        for (size_t i = 0; i < px.size(); ++i) d[k - 1][i] = static_cast<int16_t>(g[k][i] - g[k - 1][i]);
    }
    std::vector<brisk_point_t> want;
    for (int s = 1; s <= 3; ++s)
        for (int y = 4; y < 124; ++y)
            for (int x = 4; x < 76; ++x) {
                const int16_t v = d[s][y * 80 + x];
                bool above = true, below = true;
                for (int l = s - 1; l <= s + 1; ++l)
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            if (l == s && dy == 0 && dx == 0) continue;
                            const int16_t u = d[l][(y + dy) * 80 + x + dx];
                            above = above && v > u;
                            below = below && v < u;
                        }
                if (above || below) want.push_back({uint16_t(x), uint16_t(y), 0, 0.0f, above ? 1u : 0u});
            }
    if (want.size() > 130) want.resize(130);
    ASSERT_GT(want.size(), 0u);
    ASSERT_EQ(n, static_cast<int32_t>(want.size()));
    bool centre = false;
    for (int k = 0; k < n; ++k) {
        centre = centre || (out[k].x == 20 && out[k].y == 20 && out[k].type == 0);
        EXPECT_EQ(out[k].x, want[k].x) << k;
        EXPECT_EQ(out[k].y, want[k].y) << k;
        EXPECT_EQ(out[k].type, want[k].type) << k;
        EXPECT_EQ(out[k].ratio, 0);
    }
    EXPECT_TRUE(centre);
    // The limit.
    algo_param.feat_candidate_limit = 1;
    ASSERT_EQ(calc_pyramid_feat(t, out.data(), &n), 0);
    EXPECT_EQ(n, 1);
    // A border of 0 is taken as 1 (the 3 x 3 squares stay inside).
    algo_param.feat_candidate_limit = 130;
    algo_param.extrema_border = 0;
    ASSERT_EQ(calc_pyramid_feat(t, out.data(), &n), 0);
    for (int k = 0; k < n; ++k) {
        EXPECT_GE(out[k].x, 1);
        EXPECT_GE(out[k].y, 1);
    }
    tensor_free(t);
}

TEST_F(PyramidFeat, WorkingImageRefused) {
    tensor_t* t = image(blobs(128, 80, {{40, 64}}, 20000, 5000), 128, 80);
    std::vector<brisk_point_t> out(130);
    for (int k = 1; k <= 6; ++k) {
        int32_t n = -1;
        const arena_mark mark;
        algotest::lines().clear();
        alloc_failer::install(k);
        EXPECT_EQ(calc_pyramid_feat(t, out.data(), &n), -1) << k;
        alloc_failer::remove();
        EXPECT_EQ(n, 0);
        EXPECT_TRUE(mark.same()) << k;
        EXPECT_TRUE(algotest::logged("-E-: memory alloc fail [p_layer == NULL]!!")) << k;
    }
    tensor_free(t);
}

}  // namespace
