// Keypoint detection: the window and curvature tests (64-bit determinant on
// steep input), extremum scan (a planted blob and pit, a constant image, the
// candidate limit in raster order), the stable ratio sort, gradient bins
// (directions just short of +pi in bin 0), histogram accumulation, smoothing
// round the circle, peak, refinement (flat top, wrap), secondary orientations
// (the 0.8 bar, the stop rule, no secondaries at the limit), classification
// and the allocation failures of orientation and classification.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "algorithm/core/simd.h"
#include "algorithm/match/brisk_detect.h"
#include "tests/algorithm/match/keypoint_test_support.h"

namespace {

using algotest::alloc_failer;
using algotest::logged;
using kptest::blob_t;
using kptest::blobs;
using kptest::KeypointTest;

TEST(BriskWindow, CheckExtremumCases) {
    // 3 x 3 windows, centre 50.
    struct {
        uint16_t w[9];
        int32_t want;
    } cases[] = {
        {{50, 50, 50, 50, 50, 50, 50, 50, 50}, 1},  // flat: a maximum
        {{10, 20, 30, 40, 50, 49, 0, 1, 2}, 1},
        {{60, 70, 51, 99, 50, 50, 52, 53, 54}, 0},
        {{60, 70, 51, 99, 50, 49, 52, 53, 54}, -3},
    };
    for (const auto& c : cases) EXPECT_EQ(check_extremum(&c.w[4], 3, 3, 4), c.want);
    uint16_t one = 7;
    EXPECT_EQ(check_extremum(&one, 0, 1, 0), 1);
    EXPECT_EQ(check_extremum(&one, -2, 1, 0), 1);
}

TEST(BriskWindow, CheckEdgeByHand) {
    struct {
        uint16_t w[9];
        int32_t want, ratio;  // ratio -1: not written
    } cases[] = {
        // A pit of 0 between 65535s: dxx = dyy = 131070, dxy = 0, det 1.7e10
        // (beyond 32 bits), tr^2 / det = 4.
        {{65535, 65535, 65535, 65535, 0, 65535, 65535, 65535, 65535}, 0, 4},
        // dxx = -200, dyy = -100, dxy = 0: tr^2 / det = 90000 / 20000 = 4.
        {{1000, 1050, 1000, 1000, 1100, 1000, 1000, 1050, 1000}, 0, 4},
        // A ridge (dyy = 0): det 0 fails before any ratio.
        {{1000, 1100, 1000, 1000, 1100, 1000, 1000, 1100, 1000}, -1, -1},
        // Elongated: dxx = -1000, dyy = -20: 1020^2 / 20000 = 52 > 20.
        {{1000, 1090, 1000, 600, 1100, 600, 1000, 1090, 1000}, -1, 52},
        // |tr| = 128 exactly fails.
        {{1000, 1032, 1000, 1032, 1064, 1032, 1000, 1032, 1000}, -1, -1},
        // dxy from the corners, 0.25 cut toward zero: (3 - 0 + 0 - 0) / 4 = 0.
        {{0, 500, 0, 500, 1000, 500, 3, 500, 0}, 0, 4},
    };
    for (const auto& c : cases) {
        int32_t ratio = -1;
        EXPECT_EQ(check_edge(&c.w[4], 3, &ratio), c.want) << c.w[4] << " " << c.w[3];
        EXPECT_EQ(ratio, c.ratio) << c.w[4] << " " << c.w[3];
    }
}

class BriskExtrema : public KeypointTest {
  protected:
    std::vector<brisk_point_t> detect(const std::vector<uint16_t>& px, uint32_t rows, uint32_t cols) {
        tensor_t* t = image(px, rows, cols);
        std::vector<brisk_point_t> out(algo_param.feat_max_num);
        int32_t n = -1;
        EXPECT_EQ(calc_extrema_feat(t, out.data(), nullptr, &n), 0);
        tensor_free(t);
        out.resize(static_cast<size_t>(n));
        return out;
    }
};

TEST_F(BriskExtrema, PlantedBlobAndPitGiveTheirKeypoints) {
    for (uint32_t border : {4u, 1u}) {
        algo_param.extrema_border = border;
        auto found = detect(blobs(128, 80, {{30, 50}}), 128, 80);
        ASSERT_EQ(found.size(), 1u) << border;
        EXPECT_EQ(found[0].x, 30);
        EXPECT_EQ(found[0].y, 50);
        EXPECT_EQ(found[0].type, 1u);
        EXPECT_EQ(found[0].ratio, 4);  // symmetric blob: dxx = dyy, dxy = 0
        found = detect(blobs(128, 80, {{61, 17}}, -20000), 128, 80);
        ASSERT_EQ(found.size(), 1u) << border;
        EXPECT_EQ(found[0].x, 61);
        EXPECT_EQ(found[0].y, 17);
        EXPECT_EQ(found[0].type, 0u);
    }
    EXPECT_GE(algotest::count_logged("calc_extrema_feat ["), 2);  // enter and exit
}

// The AVX2 window test and column collection (chosen at run time) against
// the plain strip form, bit for bit: both profiles' detection images and
// borders, small widths around one 16-column step, on smooth ridges with
// noise, on quantised steps (flat windows and ties) and on full-range noise,
// with the candidate limit open so that every row is scanned.
TEST_F(BriskExtrema, WideFormMatchesThePlainStripForm) {
    std::mt19937 rng(45);
    struct {
        uint32_t rows, cols, border;
    } sizes[] = {{128, 80, 4}, {256, 160, 1}, {160, 128, 1}, {80, 64, 1},  {30, 18, 1},
                 {30, 17, 0},  {30, 26, 4},   {30, 25, 4},   {30, 256, 2}, {9, 40, 3}};
    algo_param.feat_max_num = 255;
    algo_param.feat_candidate_limit = 255;
    for (const auto& sz : sizes)
        for (int kind = 0; kind < 3; ++kind) {
            algo_param.extrema_border = sz.border;
            std::vector<uint16_t> px(size_t{sz.rows} * sz.cols);
            for (uint32_t y = 0; y < sz.rows; ++y)
                for (uint32_t x = 0; x < sz.cols; ++x) {
                    const double ridge = 0.5 + 0.5 * std::sin(0.7 * x + 0.4 * y + 0.003 * x * y);
                    const uint16_t noise = static_cast<uint16_t>(rng());
                    px[size_t{y} * sz.cols + x] = kind == 0
                                                      ? static_cast<uint16_t>(20000 * ridge + noise % 40)
                                                  : kind == 1 ? static_cast<uint16_t>(int(4 * ridge) * 16000)
                                                              : noise;
                }
            std::vector<brisk_point_t> found[2];
            for (int wide = 0; wide < 2; ++wide) {
                algo_avx2_allowed = wide == 1;
                found[wide] = detect(px, sz.rows, sz.cols);
            }
            algo_avx2_allowed = true;
            ASSERT_EQ(found[1].size(), found[0].size()) << sz.rows << "x" << sz.cols << " kind " << kind;
            for (size_t i = 0; i < found[0].size(); ++i)
                ASSERT_EQ(std::memcmp(&found[1][i], &found[0][i], sizeof(brisk_point_t)), 0)
                    << sz.rows << "x" << sz.cols << " kind " << kind << " point " << i;
        }
}

TEST_F(BriskExtrema, WideImagesTakeTheDirectWindowTest) {
    // Rows above 256 samples use check_extremum per pixel: same points.
    for (uint32_t cols : {256u, 257u, 300u}) {
        const auto found = detect(blobs(24, cols, {{250, 12}, {20, 9}}, -15000), 24, cols);
        ASSERT_EQ(found.size(), 2u) << cols;
        EXPECT_EQ(found[0].x, 20);
        EXPECT_EQ(found[0].y, 9);
        EXPECT_EQ(found[1].x, 250);
        EXPECT_EQ(found[1].type, 0u);
    }
}

TEST_F(BriskExtrema, ConstantImageAndBorderBlobsGiveNone) {
    EXPECT_TRUE(detect(std::vector<uint16_t>(128 * 80, 12345), 128, 80).empty());
    // A blob centred inside the 4-pixel border is not visited.
    EXPECT_TRUE(detect(blobs(128, 80, {{3, 60}}), 128, 80).empty());
    // A border of 0 still keeps the curvature test inside the image.
    algo_param.extrema_border = 0;
    EXPECT_TRUE(detect(std::vector<uint16_t>(8 * 8, 7), 8, 8).empty());
    // An image no larger than twice the border.
    algo_param.extrema_border = 4;
    EXPECT_TRUE(detect(blobs(8, 80, {{40, 4}}), 8, 80).empty());
}

TEST_F(BriskExtrema, LimitKeepsTheFirstInRasterOrder) {
    std::vector<blob_t> at;
    for (int y = 10; y < 120; y += 16)
        for (int x = 70; x > 5; x -= 16) at.push_back({x, y});  // listed right to left
    std::vector<blob_t> raster = at;
    std::sort(raster.begin(), raster.end(),
              [](blob_t a, blob_t b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    const auto px = blobs(128, 80, at);
    ASSERT_EQ(detect(px, 128, 80).size(), at.size());
    // Limit 5, then a capacity of 7 under a limit of 1000: the smaller rules.
    for (auto [limit, capacity, want] : {std::tuple{5u, 130u, 5u}, std::tuple{1000u, 7u, 7u}}) {
        algo_param.feat_candidate_limit = limit;
        algo_param.feat_max_num = capacity;
        const auto found = detect(px, 128, 80);
        ASSERT_EQ(found.size(), want);
        for (size_t k = 0; k < want; ++k) {
            EXPECT_EQ(found[k].x, raster[k].x) << k;
            EXPECT_EQ(found[k].y, raster[k].y) << k;
        }
    }
}

TEST(BriskSort, StableAscendingByRatio) {
    for (int n : {0, 1, 2, 3, 17, 130}) {
        std::vector<brisk_point_t> v(static_cast<size_t>(n));
        uint32_t seed = 12345u + n;
        for (int k = 0; k < n; ++k) {
            seed = seed * 1103515245u + 12345u;
            v[k] = {static_cast<uint16_t>(k), 0, static_cast<int32_t>((seed >> 16) % 4), 0.0f, 1};
        }
        std::vector<brisk_point_t> want = v;
        std::stable_sort(want.begin(), want.end(),
                         [](const brisk_point_t& a, const brisk_point_t& b) { return a.ratio < b.ratio; });
        cock_tail_sort(v.data(), n);
        for (int k = 0; k < n; ++k) ASSERT_EQ(v[k].x, want[k].x) << n << " " << k;
    }
}

class BriskOrientation : public KeypointTest {};

TEST_F(BriskOrientation, GradientBinsAndMagnitudes) {
    // 3 x 3 images whose centre has gradient (gx, gy), gx = right - left,
    // gy = up - down.
    struct {
        int gx, gy;
        uint8_t bin;
        uint16_t mag;
    } cases[] = {
        {100, 0, 18, 50},   // angle 0
        {0, 100, 27, 50},   // +pi/2
        {0, -100, 9, 50},   // -pi/2
        {-100, 0, 0, 50},   // -pi (y = 0 counts as below)
        {-100, 1, 0, 50},   // just short of +pi: bin 36 is bin 0
        {-100, -1, 0, 50},  // just above -pi
        {0, 0, 18, 0},      // no gradient: angle 0
        {30, 40, 23, 25},   // atan2(40, 30) = 0.927: f = 23.3
    };
    for (const auto& c : cases) {
        std::vector<uint16_t> px(9, 1000);
        px[3] = static_cast<uint16_t>(1000 - c.gx);
        px[1] = static_cast<uint16_t>(1000 + c.gy);
        tensor_t* t = image(px, 3, 3);
        uint16_t mag[9];
        uint8_t bin[9];
        std::memset(mag, 0xFF, sizeof mag);
        std::memset(bin, 0xFF, sizeof bin);
        calc_grad_img(t, mag, bin);
        EXPECT_EQ(bin[4], c.bin) << c.gx << "," << c.gy;
        EXPECT_EQ(mag[4], c.mag) << c.gx << "," << c.gy;
        for (int k = 0; k < 9; ++k)
            if (k != 4) {
                EXPECT_EQ(mag[k] | bin[k], 0) << "outer pixel " << k;
            }
        tensor_free(t);
    }
}

// The AVX2 form (chosen at run time) against the plain loop, bit for bit, at
// both sensor sizes and at widths that leave tails: smooth ridges, full-range
// noise (differences that wrap in 16 bits, 0 beside 65535) and flat patches
// (no gradient, exact diagonals).
TEST_F(BriskOrientation, GradientWideFormMatchesThePlainLoop) {
    std::mt19937 rng(44);
    for (auto [rows, cols] :
         {std::pair{128u, 80u}, std::pair{80u, 64u}, std::pair{7u, 18u}, std::pair{5u, 10u}})
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<uint16_t> px(size_t{rows} * cols);
            for (uint32_t y = 0; y < rows; ++y)
                for (uint32_t x = 0; x < cols; ++x) {
                    const double ridge = 0.5 + 0.5 * std::sin(0.8 * x + 0.3 * y);
                    const uint16_t noise = static_cast<uint16_t>(rng());
                    const uint16_t flat = static_cast<uint16_t>((x / 3 + y / 2) % 3 * 300);
                    px[size_t{y} * cols + x] =
                        kind == 0   ? static_cast<uint16_t>(128 * (40 + 170 * ridge) + noise % 64)
                        : kind == 1 ? (noise % 5 == 0 ? uint16_t(65535 * (noise & 1)) : noise)
                                    : flat;
                }
            tensor_t* t = image(px, rows, cols);
            std::vector<uint16_t> mag[2];
            std::vector<uint8_t> bin[2];
            for (int wide = 0; wide < 2; ++wide) {
                algo_avx2_allowed = wide == 1;
                mag[wide].assign(px.size(), 0xABCD);
                bin[wide].assign(px.size(), 0xAB);
                calc_grad_img(t, mag[wide].data(), bin[wide].data());
            }
            algo_avx2_allowed = true;
            for (size_t i = 0; i < px.size(); ++i) {
                ASSERT_EQ(mag[1][i], mag[0][i]) << rows << "x" << cols << " kind " << kind << " at " << i;
                ASSERT_EQ(bin[1][i], bin[0][i]) << rows << "x" << cols << " kind " << kind << " at " << i;
            }
            tensor_free(t);
        }
}

TEST(BriskHistogram, AccumulateClipsTheWindow) {
    const int rows = 9, cols = 7;
    std::vector<uint16_t> mag(rows * cols);
    std::vector<uint8_t> bin(rows * cols);
    for (int k = 0; k < rows * cols; ++k) {
        mag[k] = static_cast<uint16_t>(k + 1);
        bin[k] = static_cast<uint8_t>(k % 36);
    }
    for (auto [x, y, r] :
         {std::tuple{0, 0, 2}, std::tuple{6, 8, 3}, std::tuple{3, 4, 20}, std::tuple{3, 4, 0}}) {
        uint32_t hist[36], want[36] = {};
        std::fill(hist, hist + 36, 777u);
        ASSERT_EQ(accum_ori_hist(mag.data(), bin.data(), x, y, r, rows, cols, hist), 0);
        for (int row = y - r; row <= y + r; ++row)
            for (int col = x - r; col <= x + r; ++col)
                if (row >= 0 && row < rows - 1 && col >= 0 && col < cols - 1)
                    want[bin[row * cols + col]] += mag[row * cols + col];
        EXPECT_TRUE(std::equal(hist, hist + 36, want)) << x << "," << y << " r " << r;
    }
    uint32_t hist[36];
    ASSERT_EQ(accum_ori_hist(mag.data(), bin.data(), 3, 3, -1, rows, cols, hist), 0);
    EXPECT_EQ(std::count(hist, hist + 36, 0u), 36);
    EXPECT_EQ(accum_ori_hist(nullptr, bin.data(), 3, 3, 1, rows, cols, hist), -1);
    EXPECT_EQ(accum_ori_hist(mag.data(), nullptr, 3, 3, 1, rows, cols, hist), -1);
}

TEST_F(BriskOrientation, SmoothPeakAndRefine) {
    uint32_t h[36] = {};
    h[0] = 100;
    h[5] = 7;
    ASSERT_EQ(smooth_ori_hist(h, 36), 0);
    // temp = hist / 4 cut: 25 and 1; hist = hist / 2 + both neighbours' temp.
    EXPECT_EQ(h[0], 50u);
    EXPECT_EQ(h[1], 25u);
    EXPECT_EQ(h[35], 25u);
    EXPECT_EQ(h[5], 3u);
    EXPECT_EQ(h[4], 1u);

    uint32_t peak;
    int32_t p;
    uint32_t ends[36] = {};
    ends[0] = ends[35] = 90;
    find_hist_peak(ends, 36, &peak, &p);
    EXPECT_EQ(p, 0);
    EXPECT_EQ(peak, 90u);
    uint32_t zero[36] = {};
    find_hist_peak(zero, 36, &peak, &p);
    EXPECT_EQ(p, 0);
    EXPECT_EQ(peak, 0u);

    brisk_point_t k{};
    // Flat tops (all zero; a plateau over 35, 0, 1): no offset, bin 0's centre.
    refine_main_ori(&k, zero, nullptr, 0);
    EXPECT_EQ(k.orientation, -3.1415925f);
    uint32_t plateau[36] = {};
    plateau[35] = plateau[0] = plateau[1] = 40;
    k.orientation = 1.0f;
    refine_main_ori(&k, plateau, nullptr, 0);
    EXPECT_EQ(k.orientation, -3.1415925f);
    // Left neighbour heavier at bin 0: offset (100 - 0) x 64 / -300 = -21,
    // wrapped to 4587 units: just below +pi.
    uint32_t wrap[36] = {};
    wrap[35] = 100;
    wrap[0] = 200;
    refine_main_ori(&k, wrap, nullptr, 0);
    EXPECT_NEAR(k.orientation, 4587.0 / 4608.0 * 2 * M_PI - M_PI, 2e-6);
    // Bin 18 with equal neighbours: orientation 0 (within rounding).
    uint32_t mid[36] = {};
    mid[17] = mid[19] = 10;
    mid[18] = 50;
    refine_main_ori(&k, mid, nullptr, 18);
    EXPECT_NEAR(k.orientation, 0.0, 1e-6);
}

TEST_F(BriskOrientation, SecondaryPeaks) {
    const brisk_point_t k{5, 6, 2, 0.0f, 1};
    auto run = [&](const uint32_t* h, uint32_t peak, int32_t p, int32_t so_far) {
        std::vector<brisk_point_t> out(36);
        int32_t added = -1;
        EXPECT_EQ(add_second_ori_feats(&k, out.data(), h, peak, p, so_far, &added), 0);
        out.resize(static_cast<size_t>(added));
        return out;
    };
    uint32_t h[36] = {};
    h[10] = 1000;
    h[20] = 800;  // exactly 0.8 of the peak: added
    auto out = run(h, 1000, 10, 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].x, 5);
    EXPECT_EQ(out[0].ratio, 2);
    EXPECT_NEAR(out[0].orientation, (20 * 128) / 4608.0 * 2 * M_PI - M_PI, 1e-5);
    h[20] = 799;  // just below
    EXPECT_TRUE(run(h, 1000, 10, 0).empty());
    // The peak's neighbours never count, also round the circle.
    uint32_t ends[36] = {};
    ends[0] = ends[35] = 90;
    ends[34] = 10;
    EXPECT_TRUE(run(ends, 90, 0, 0).empty());
    // Three qualifying bins; the stop rule after each bin.
    uint32_t three[36] = {};
    three[2] = 100;
    three[10] = three[20] = three[30] = 90;
    EXPECT_EQ(run(three, 100, 2, 0).size(), 3u);
    const uint32_t limit = brisk_candidate_limit();
    EXPECT_EQ(run(three, 100, 2, static_cast<int32_t>(limit) - 2).size(), 2u);
    EXPECT_EQ(run(three, 100, 2, static_cast<int32_t>(limit) - 1).size(), 1u);
}

TEST_F(BriskOrientation, RampsAndARoof) {
    // I = 1000 + 100 x: gradient +x everywhere, orientation 0; I growing
    // downwards: gy < 0, orientation -pi/2.
    std::vector<uint16_t> ramp_x(128 * 80), ramp_y(128 * 80), roof(128 * 80);
    for (int r = 0; r < 128; ++r)
        for (int c = 0; c < 80; ++c) {
            ramp_x[r * 80 + c] = static_cast<uint16_t>(1000 + 100 * c);
            ramp_y[r * 80 + c] = static_cast<uint16_t>(1000 + 100 * r);
            roof[r * 80 + c] = static_cast<uint16_t>(1000 + 100 * std::abs(c - 40));
        }
    std::vector<brisk_point_t> feats(130), aux(130);
    feats[0] = {40, 60, 0, 9.0f, 1};
    int32_t mains = 1, auxes = -7;
    tensor_t* t = image(ramp_x, 128, 80);
    ASSERT_EQ(calc_feat_ori(feats.data(), aux.data(), t, &mains, &auxes), 0);
    EXPECT_NEAR(feats[0].orientation, 0.0, 1e-5);
    EXPECT_EQ(auxes, 0);
    tensor_free(t);
    t = image(ramp_y, 128, 80);
    ASSERT_EQ(calc_feat_ori(feats.data(), aux.data(), t, &mains, &auxes), 0);
    EXPECT_NEAR(feats[0].orientation, -M_PI / 2, 1e-5);
    tensor_free(t);
    // The roof: directions -pi (bin 0) left of the ridge, 0 (bin 18) right of
    // it, equal mass: bin 0 first, bin 18 its secondary.
    t = image(roof, 128, 80);
    ASSERT_EQ(calc_feat_ori(feats.data(), aux.data(), t, &mains, &auxes), 0);
    EXPECT_NEAR(feats[0].orientation, -M_PI, 1e-5);
    ASSERT_EQ(auxes, 1);
    EXPECT_NEAR(aux[0].orientation, 0.0, 1e-5);
    EXPECT_EQ(aux[0].x, 40);
    // A main count at the limit adds no secondary at all.
    const int32_t limit = static_cast<int32_t>(brisk_candidate_limit());
    ASSERT_EQ(limit, 130);
    for (int k = 0; k < limit; ++k) feats[k] = {40, 60, 0, 0.0f, 1};
    mains = limit;
    ASSERT_EQ(calc_feat_ori(feats.data(), aux.data(), t, &mains, &auxes), 0);
    EXPECT_EQ(auxes, 0);
    // One below: the last keypoint's secondary makes it 130.
    mains = limit - 1;
    ASSERT_EQ(calc_feat_ori(feats.data(), aux.data(), t, &mains, &auxes), 0);
    EXPECT_EQ(auxes, 1);
    tensor_free(t);
}

TEST_F(BriskOrientation, EveryRefusedAllocation) {
    std::vector<uint16_t> roof(128 * 80);
    for (int r = 0; r < 128; ++r)
        for (int c = 0; c < 80; ++c) roof[r * 80 + c] = static_cast<uint16_t>(1000 + 100 * std::abs(c - 40));
    tensor_t* t = image(roof, 128, 80);
    const char* fatal[] = {"hist == NULL", "p_whole_img_mag == NULL", "p_whole_img_ori_bin == NULL"};
    for (int n = 1;; ++n) {
        std::vector<brisk_point_t> feats(130), aux(130);
        feats[0] = {40, 60, 0, 9.0f, 1};
        int32_t mains = 1, auxes = -7;
        const arena_mark before;
        algotest::lines().clear();
        alloc_failer::install(n);
        const int32_t rc = calc_feat_ori(feats.data(), aux.data(), t, &mains, &auxes);
        alloc_failer::remove();
        EXPECT_TRUE(before.same()) << n;
        if (!alloc_failer::fired) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(n, 6);  // three buffers and two smoothing rounds
            break;
        }
        if (n <= 3) {
            EXPECT_EQ(rc, -1) << n;
            EXPECT_TRUE(logged(std::string("-E-: memory alloc fail [") + fatal[n - 1] + "]!!")) << n;
            EXPECT_EQ(feats[0].orientation, 9.0f) << n;  // unchanged
            EXPECT_EQ(auxes, -7) << n;
        } else {
            // A smoothing round skipped: still a result, and the message.
            EXPECT_EQ(rc, 0) << n;
            EXPECT_TRUE(logged("-E-: memory alloc fail [temp_hist == NULL]!!")) << n;
            EXPECT_NEAR(feats[0].orientation, -M_PI, 1e-5) << n;
        }
    }
    tensor_free(t);
}

class BriskClassify : public KeypointTest {};

TEST_F(BriskClassify, MaximaThenMinimaMainBeforeAux) {
    const brisk_point_t mains[3] = {{1, 0, 0, 0, 1}, {2, 0, 0, 0, 0}, {3, 0, 0, 0, 1}};
    const brisk_point_t auxes[2] = {{4, 0, 0, 0, 0}, {5, 0, 0, 0, 1}};
    struct {
        uint32_t capacity;
        int32_t maxes, mins;
        uint16_t order[5];
    } cases[] = {
        {130, 3, 2, {1, 3, 5, 2, 4}},
        {4, 2, 2, {1, 3, 2, 4}},  // 3 main, then one aux
        {2, 1, 1, {1, 2}},        // main only, cut
    };
    for (const auto& c : cases) {
        algo_param.feat_max_num = c.capacity;
        std::vector<brisk_point_t> merged(c.capacity);
        int32_t mx = -1, mn = -1;
        ASSERT_EQ(classify_feat(mains, auxes, merged.data(), 3, 2, &mx, &mn), 0);
        ASSERT_EQ(mx, c.maxes);
        ASSERT_EQ(mn, c.mins);
        for (int k = 0; k < mx + mn; ++k) EXPECT_EQ(merged[k].x, c.order[k]) << c.capacity << " " << k;
    }
    for (int n : {1, 2}) {
        algo_param.feat_max_num = 130;
        std::vector<brisk_point_t> merged(130);
        int32_t mx = 0, mn = 0;
        const arena_mark before;
        algotest::lines().clear();
        alloc_failer::install(n);
        EXPECT_EQ(classify_feat(mains, auxes, merged.data(), 3, 2, &mx, &mn), -1);
        alloc_failer::remove();
        EXPECT_TRUE(before.same());
        EXPECT_EQ(mx + mn, 0);
        EXPECT_TRUE(logged(n == 1 ? "-E-: memory alloc fail [p_feat_max == NULL]!!"
                                  : "-E-: memory alloc fail [p_feat_min == NULL]!!"));
    }
}

}  // namespace
