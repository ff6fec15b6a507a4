// Tests of the slide consistency check: the decision rules as a table, the
// peak search, patches at the border, patch costs, the greedy pairing, the
// whole check on synthetic fingers (identical, shifted) and flat images, and
// refused allocations; the Sobel magnitude and the peak search against plain
// loops of their rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "../imagecore/xr_test_support.h"
#include "sensorlib/assess/xr_non_finger.h"
#include "sensorlib/assess/xr_slide_consistency.h"
#include "sensorlib/imagecore/xr_mean_median.h"
#include "xr_assess_test_support.h"

namespace {

TEST(XrSlideConsistency, DecisionRules) {
    const struct {
        bool pair;
        float cost;
        uint16_t ax, ay, bx, by;
        uint8_t okA, okB;
        int32_t areaA, areaB, want;
    } cases[] = {
        {false, 0, 0, 0, 0, 0, 1, 0, 50, 70, 0},  // no pairs: areas alone, verdicts ignored
        {false, 0, 0, 0, 0, 0, 1, 1, 50, 71, 2},
        {true, 0, 10, 10, 10, 10, 1, 0, 50, 50, 2},      // verdicts differ
        {true, 5, 10, 10, 12, 11, 1, 1, 40, 61, 1},      // d = 2.24 < 3, areas 21 apart
        {true, 5, 10, 10, 13, 10, 1, 1, 40, 61, 2},      // d = 3
        {true, 5, 10, 10, 11, 10, 1, 1, 40, 60, 0},      // d = 1, areas 20 apart: not above
        {true, 30, 10, 10, 22, 19, 0, 0, 40, 60, 0},     // d = 15: not above
        {true, 30, 10, 10, 22, 20, 0, 0, 40, 60, 2},     // d = 15.6
        {true, 30.5f, 10, 10, 10, 10, 1, 1, 40, 60, 2},  // cost above 30: no match
        {true, 30.5f, 10, 10, 10, 10, 1, 1, 40, 61, 2},
    };
    for (const auto& c : cases) {
        ST_PeakPointPair p{c.cost, c.ax, c.ay, c.bx, c.by};
        EXPECT_EQ(XrSpeedDecide(c.pair ? &p : nullptr, c.pair ? 1 : 0, c.okA, c.areaA, c.okB, c.areaB),
                  c.want)
            << "cost " << c.cost << " (" << c.ax << "," << c.ay << ")-(" << c.bx << "," << c.by << ") areas "
            << c.areaA << "/" << c.areaB;
    }
}

// Sobel magnitude by the rule: interior sqrt(gx^2 + gy^2) of the 3 x 3 Sobel
// kernels, then rows 0 and h - 1 copy rows 1 and h - 2 (interior columns),
// then columns 0 and w - 1 copy columns 1 and w - 2; sides below 3 give 0.
std::vector<float> ReferenceSobel(const std::vector<uint8_t>& img, int w, int h) {
    std::vector<float> out(static_cast<size_t>(w * h), 0.0f);
    if (w < 3 || h < 3) return out;
    auto p = [&](int y, int x) { return static_cast<int>(img[static_cast<size_t>(y * w + x)]); };
    for (int y = 1; y < h - 1; ++y) {
        for (int x = 1; x < w - 1; ++x) {
            const int gx = p(y - 1, x + 1) + 2 * p(y, x + 1) + p(y + 1, x + 1) - p(y - 1, x - 1) -
                           2 * p(y, x - 1) - p(y + 1, x - 1);
            const int gy = p(y + 1, x - 1) + 2 * p(y + 1, x) + p(y + 1, x + 1) - p(y - 1, x - 1) -
                           2 * p(y - 1, x) - p(y - 1, x + 1);
            out[static_cast<size_t>(y * w + x)] = static_cast<float>(std::sqrt(double(gx * gx + gy * gy)));
        }
    }
    for (int x = 1; x < w - 1; ++x) {
        out[static_cast<size_t>(x)] = out[static_cast<size_t>(w + x)];
        out[static_cast<size_t>((h - 1) * w + x)] = out[static_cast<size_t>((h - 2) * w + x)];
    }
    for (int y = 0; y < h; ++y) {
        out[static_cast<size_t>(y * w)] = out[static_cast<size_t>(y * w + 1)];
        out[static_cast<size_t>(y * w + w - 1)] = out[static_cast<size_t>(y * w + w - 2)];
    }
    return out;
}

std::vector<uint8_t> Noise(int w, int h, uint32_t seed) {
    std::vector<uint8_t> img(static_cast<size_t>(w * h));
    for (auto& v : img) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint8_t>(seed >> 24);
    }
    return img;
}

TEST(XrSlideConsistency, SobelMagnitudeFollowsItsRuleAtEverySize) {
    const struct { int w, h; } sizes[] = {{3, 3}, {4, 3}, {3, 5}, {7, 6}, {16, 9}, {2, 5}, {5, 2}, {1, 1}};
    for (const auto& sz : sizes) {
        SCOPED_TRACE(testing::Message() << sz.w << " x " << sz.h);
        const auto img = Noise(sz.w, sz.h, static_cast<uint32_t>(sz.w * 31 + sz.h));
        std::vector<float> out(img.size(), -7.0f);
        ASSERT_EQ(XrSobelMagnitude_u8(img.data(), sz.h, sz.w, out.data()), 0);
        EXPECT_EQ(out, ReferenceSobel(img, sz.w, sz.h));
    }
}

// Peaks by the rule: on the Sobel magnitude of the 5 x 5 mean, every place
// of rows and columns 7 .. side - 8, in raster order, whose magnitude is at
// least 2 and not below any magnitude of its 21 x 21 neighbourhood (cut at
// the image), until 50 are found.
std::vector<std::pair<uint16_t, uint16_t>> ReferencePeaks(const std::vector<uint8_t>& img, int w, int h) {
    std::vector<uint8_t> mean(img.size());
    EXPECT_EQ(XrMeanFilter_u8(img.data(), static_cast<uint16_t>(w), static_cast<uint16_t>(h), 2, mean.data()),
              0);
    const std::vector<float> m = ReferenceSobel(mean, w, h);
    std::vector<std::pair<uint16_t, uint16_t>> peaks;
    for (int y = 7; y <= h - 8; ++y) {
        for (int x = 7; x <= w - 8; ++x) {
            const float v = m[static_cast<size_t>(y * w + x)];
            if (!(v >= 2.0f) || peaks.size() >= 50) continue;
            bool peak = true;
            for (int yy = std::max(0, y - 10); yy <= std::min(h - 1, y + 10); ++yy) {
                for (int xx = std::max(0, x - 10); xx <= std::min(w - 1, x + 10); ++xx) {
                    if (m[static_cast<size_t>(yy * w + xx)] > v) peak = false;
                }
            }
            if (peak) peaks.emplace_back(static_cast<uint16_t>(x), static_cast<uint16_t>(y));
        }
    }
    return peaks;
}

TEST(XrSlideConsistency, PeakSearchFollowsItsRule) {
    // Bright squares on grey at varied places, near every edge and apart by
    // about the neighbourhood's reach, and a synthetic finger.
    std::vector<uint8_t> squares(48 * 40, 60);
    const int at[][2] = {{8, 8}, {30, 9}, {19, 20}, {38, 30}, {7, 31}, {29, 27}};
    for (const auto& a : at) {
        for (int y = a[1] - 1; y <= a[1] + 1; ++y) {
            for (int x = a[0] - 1; x <= a[0] + 1; ++x) squares[static_cast<size_t>(y * 48 + x)] = 200;
        }
    }
    const struct {
        std::vector<uint8_t> img;
        int w, h;
    } cases[] = {{squares, 48, 40}, {assesstest::Finger(80, 64), 80, 64}, {Noise(44, 36, 5), 44, 36}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        uint16_t block[100];
        ST_PeakPointList list{0, block};
        ASSERT_EQ(
            XrFindPeakPoints(c.img.data(), static_cast<uint16_t>(c.h), static_cast<uint16_t>(c.w), &list), 0);
        std::vector<std::pair<uint16_t, uint16_t>> got;
        for (int i = 0; i < list.count; ++i) got.emplace_back(block[2 * i], block[2 * i + 1]);
        const auto want = ReferencePeaks(c.img, c.w, c.h);
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(got, want);
    }
}

std::vector<std::pair<uint16_t, uint16_t>> FoundPeaks(const std::vector<uint8_t>& img, int w, int h) {
    uint16_t block[100];
    ST_PeakPointList list{0, block};
    EXPECT_EQ(XrFindPeakPoints(img.data(), static_cast<uint16_t>(h), static_cast<uint16_t>(w), &list), 0);
    std::vector<std::pair<uint16_t, uint16_t>> got;
    for (int i = 0; i < list.count; ++i) got.emplace_back(block[2 * i], block[2 * i + 1]);
    return got;
}

// 26 x 24 noise (searched rows 7 .. 16, columns 7 .. 18) whose peaks sit on
// the bounds: seed 4 at (7, 16), 36 at (8, 7), 73 at (18, 13), 116 at (18,
// 16), found with the reference loop among the first 200 seeds.
TEST(XrSlideConsistency, PeakSearchOnTheSearchedBounds) {
    const int w = 26, h = 24;
    const struct {
        uint32_t seed;
        uint16_t x, y;
    } cases[] = {{4, 7, 16}, {36, 8, 7}, {73, 18, 13}, {116, 18, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        const auto img = Noise(w, h, c.seed);
        const auto want = ReferencePeaks(img, w, h);
        EXPECT_NE(std::find(want.begin(), want.end(), std::make_pair(c.x, c.y)), want.end());
        EXPECT_EQ(FoundPeaks(img, w, h), want);
    }
}

// Noise whose peaks depend on the neighbourhood's last row or column on one
// side (a larger magnitude exactly 10 away): seeds 78 and 279 (rows below and
// above), 130 and 106 (columns right and left), found with the reference loop
// run with a reach of 9 on that side.
TEST(XrSlideConsistency, PeakNeighbourhoodReachesTenEachWay) {
    for (uint32_t seed : {78u, 279u, 130u, 106u}) {
        SCOPED_TRACE(seed);
        const auto img = Noise(26, 24, seed);
        EXPECT_EQ(FoundPeaks(img, 26, 24), ReferencePeaks(img, 26, 24));
    }
}

// Grey 100 with 114 at (10, 11) and 112 at (14, 15) (row, column): only the
// 5 x 5 mean centred at (12, 13) holds both (2526 / 25 = 101), every other
// mean stays 100. Around that one raised pixel the Sobel magnitude is 2 on
// its four edge neighbours and sqrt 2 on the corners: the four magnitudes of
// exactly 2 are the peaks, in raster order.
TEST(XrSlideConsistency, AMagnitudeOfExactlyTwoIsAPeak) {
    const int w = 26, h = 24;
    std::vector<uint8_t> img(static_cast<size_t>(w * h), 100);
    img[10 * w + 11] = 114;
    img[14 * w + 15] = 112;
    const std::vector<std::pair<uint16_t, uint16_t>> want = {{13, 11}, {12, 12}, {14, 12}, {13, 13}};
    EXPECT_EQ(ReferencePeaks(img, w, h), want);
    EXPECT_EQ(FoundPeaks(img, w, h), want);
}

TEST(XrSlideConsistency, PeakSearch) {
    uint16_t block[100];
    ST_PeakPointList list{7, block};
    // One bright square: its peaks lie on its outline, within the search range.
    std::vector<uint8_t> img(40 * 40, 50);
    for (int y = 18; y < 22; ++y) {
        for (int x = 18; x < 22; ++x) img[y * 40 + x] = 200;
    }
    ASSERT_EQ(XrFindPeakPoints(img.data(), 40, 40, &list), 0);
    ASSERT_GE(list.count, 1);
    for (int i = 0; i < list.count; ++i) {
        EXPECT_GE(block[2 * i], 13);
        EXPECT_LE(block[2 * i], 26);
        EXPECT_GE(block[2 * i + 1], 13);
        EXPECT_LE(block[2 * i + 1], 26);
    }
    // Flat: no magnitude reaches 2; 14 rows or fewer: nothing searched.
    const std::vector<uint8_t> flat(40 * 40, 90);
    ASSERT_EQ(XrFindPeakPoints(flat.data(), 40, 40, &list), 0);
    EXPECT_EQ(list.count, 0);
    ASSERT_EQ(XrFindPeakPoints(img.data(), 14, 40, &list), 0);
    EXPECT_EQ(list.count, 0);
    // A finger has more peaks than fit: the search stops at 50.
    const auto finger = assesstest::Finger(80, 128);
    uint16_t many[100];
    ST_PeakPointList big{0, many};
    ASSERT_EQ(XrFindPeakPoints(finger.data(), 128, 80, &big), 0);
    EXPECT_GT(big.count, 10);
    EXPECT_LE(big.count, 50);
    EXPECT_EQ(XrFindPeakPoints(nullptr, 40, 40, &list), -1);
    EXPECT_EQ(XrFindPeakPoints(img.data(), 2, 40, &list), -4);
    XrSafeAllocFailAt(1);
    EXPECT_EQ(XrFindPeakPoints(img.data(), 40, 40, &list), -2);
    XrSafeAllocFailAt(2);
    EXPECT_EQ(XrFindPeakPoints(img.data(), 40, 40, &list), -3);
    XrSafeAllocFailAt(0);
}

TEST(XrSlideConsistency, PatchesAndCosts) {
    std::vector<uint8_t> img(20 * 10);
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i % 251);
    int16_t a[225], b[225];
    for (const auto& pt : {std::make_pair(2, 8), std::make_pair(19, 3)}) {  // (x, y): left and right edges
        XrExtractPatch15(img.data(), 10, 20, (static_cast<uint32_t>(pt.second) << 16) | pt.first, a);
        for (int r = 0; r < 15; ++r) {
            for (int c = 0; c < 15; ++c) {
                const int y = pt.second - 7 + r, x = pt.first - 7 + c;
                const int want = (y < 0 || y >= 10 || x < 0 || x >= 20) ? -1 : img[y * 20 + x];
                ASSERT_EQ(a[r * 15 + c], want) << pt.first << "," << pt.second << ": " << r << "," << c;
            }
        }
    }
    // A constant offset costs 0; no shared position costs the largest float.
    for (int i = 0; i < 225; ++i) b[i] = a[i] < 0 ? static_cast<int16_t>(-1) : static_cast<int16_t>(a[i] + 9);
    EXPECT_EQ(XrPatchDiffCost(a, b), 0.0f);
    int16_t none[225];
    for (auto& v : none) v = -1;
    EXPECT_EQ(XrPatchDiffCost(a, none), FLT_MAX);
    // Differences +1 and -1 at two positions: mean 0, sqrt(2) / 2.
    int16_t p[225], q[225];
    for (int i = 0; i < 225; ++i) p[i] = q[i] = -1;
    p[0] = 5;
    q[0] = 4;
    p[1] = 5;
    q[1] = 6;
    EXPECT_FLOAT_EQ(XrPatchDiffCost(p, q), static_cast<float>(std::sqrt(2.0) / 2));
    int32_t flag = 7;
    XrPatchCostValid(img.data(), 10, 20, a, (3u << 16) | 19u, &flag);
    EXPECT_EQ(flag, 0);
    XrPatchCostValid(img.data(), 10, 20, none, (3u << 16) | 19u, &flag);
    EXPECT_EQ(flag, -1);
}

TEST(XrSlideConsistency, GreedyPairingTakesTheFirstCheapest) {
    float cost[6] = {4, 1, 3, 2, 1, 5};  // 2 x 3; the first 1 in row order is (0, 1)
    int16_t pos[2];
    EXPECT_EQ(XrTakeMinPair(cost, 2, 3, pos), 1.0f);
    EXPECT_EQ(pos[0], 1);
    EXPECT_EQ(pos[1], 0);
    EXPECT_EQ(XrTakeMinPair(cost, 2, 3, pos), 2.0f);  // (1, 0): row 0 and column 1 are gone
    EXPECT_EQ(pos[0], 0);
    EXPECT_EQ(pos[1], 1);
    for (float c : cost) EXPECT_EQ(c, FLT_MAX);
    // No points on either side: nothing to pair, before any other check.
    EXPECT_EQ(XrPairPeakPoints(nullptr, nullptr, 10, 10, 0, nullptr, 3, nullptr, nullptr), 0);
    EXPECT_EQ(XrPairPeakPoints(nullptr, nullptr, 10, 10, 3, nullptr, 0, nullptr, nullptr), 0);
    // At most 50 points a side (the list's capacity), and so at most 50 pairs.
    const std::vector<uint8_t> img(20 * 20, 70);
    std::vector<uint16_t> points(2 * 51, 10);
    ST_PeakPointPair pairs[50];
    EXPECT_EQ(XrPairPeakPoints(img.data(), img.data(), 20, 20, 50, points.data(), 50, points.data(), pairs),
              0);
    EXPECT_EQ(XrPairPeakPoints(img.data(), img.data(), 20, 20, 51, points.data(), 50, points.data(), pairs),
              -1);
    EXPECT_EQ(XrPairPeakPoints(img.data(), img.data(), 20, 20, 50, points.data(), 51, points.data(), pairs),
              -1);
    ST_PeakPointPair* fifty = XrPairArrayAlloc(50, 60);
    EXPECT_NE(fifty, nullptr);
    XrSafeFree(fifty);
    EXPECT_EQ(XrPairArrayAlloc(51, 60), nullptr);
}

class XrSpeedFast : public testing::Test {
  protected:
    // Every image counts as a finger (a probability is never at or below -1),
    // so the placeholder network cannot split the verdicts.
    void SetUp() override {
        thr_ = g_nonFingerThr;
        g_nonFingerThr = -1.0f;
    }
    void TearDown() override { g_nonFingerThr = thr_; }
    float thr_ = 0;
};

TEST_F(XrSpeedFast, FingersFlatImagesAndShifts) {
    const auto a = assesstest::Finger(80, 128);
    EXPECT_EQ(XrEnrollSpeedFastJustify(a.data(), a.data(), 80, 128), 0);
    EXPECT_EQ(XrEnrollSpeedFastJustify2(a.data(), a.data(), 80, 128), 0);
    // Both taken for non-fingers (every probability at or below 2): the
    // verdicts agree, so the pair decides as before.
    g_nonFingerThr = 2.0f;
    EXPECT_EQ(XrEnrollSpeedFastJustify(a.data(), a.data(), 80, 128), 0);
    g_nonFingerThr = -1.0f;
    // The same finger 20 rows further along: its cheapest pair lies 20 apart.
    std::vector<uint8_t> shifted(a.size(), 255);
    for (int y = 20; y < 128; ++y) {
        for (int x = 0; x < 80; ++x) shifted[y * 80 + x] = a[(y - 20) * 80 + x];
    }
    std::vector<uint8_t> cut(a.size(), 255);
    for (int y = 20; y < 128; ++y) {
        for (int x = 0; x < 80; ++x) cut[y * 80 + x] = a[y * 80 + x];
    }
    EXPECT_EQ(XrEnrollSpeedFastJustify(cut.data(), shifted.data(), 80, 128), 2);
    // Flat images: the areas alone.
    const std::vector<uint8_t> grey(80 * 128, 120), white(80 * 128, 255);
    std::vector<uint8_t> partWhite(80 * 128, 120);
    for (int i = 0; i < 80 * 20; ++i) partWhite[i] = 255;  // area 84
    EXPECT_EQ(XrEnrollSpeedFastJustify(grey.data(), partWhite.data(), 80, 128), 0);
    EXPECT_EQ(XrEnrollSpeedFastJustify(grey.data(), white.data(), 80, 128), 2);
    EXPECT_EQ(XrEnrollSpeedFastJustify(nullptr, grey.data(), 80, 128), -1);
    EXPECT_EQ(XrEnrollSpeedFastJustify(grey.data(), nullptr, 80, 128), -1);
}

TEST_F(XrSpeedFast, RefusedAllocationsGiveMinusOne) {
    const auto a = assesstest::Finger(80, 64);
    const auto b = assesstest::Finger(80, 64, 3, 1);
    const int32_t clean = XrEnrollSpeedFastJustify(a.data(), b.data(), 80, 64);
    ASSERT_GE(clean, 0);
    const int n =
        xrtest::WalkAllocFailures([&] { return XrEnrollSpeedFastJustify(a.data(), b.data(), 80, 64); },
                                  [&](int32_t ret) {
                                      // A refused block in a finger verdict only changes that verdict.
                                      return ret == -1 || ret >= 0;
                                  },
                                  [](int32_t) {});
    EXPECT_GT(n, 5);
    XrSafeAllocFailAt(0);
    ST_PeakPointList list{0, nullptr};
    EXPECT_EQ(XrPointListAlloc(nullptr), -1);
    XrSafeAllocFailAt(1);
    EXPECT_EQ(XrPointListAlloc(&list), -2);
    XrSafeAllocFailAt(0);
    EXPECT_EQ(XrPointListFree(nullptr), -1);
    EXPECT_EQ(XrPairArrayAlloc(0, 5), nullptr);
    ST_PeakPointPair* pairs = XrPairArrayAlloc(4, 3);
    ASSERT_NE(pairs, nullptr);
    XrSafeFree(pairs);
}

}  // namespace
