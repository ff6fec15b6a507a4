// SPA filter: the tent stage against a direct window sum over the symmetric
// border at the sensor sizes, the peak and bound search on hand-built
// histograms and against the bound rules written out on generated histograms
// that sit on their thresholds, the centre stretch against its formula, the
// settings and the radii that used to divide by zero or read outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "sensorlib/enhance/xr_spa_filter.h"
#include "tests/sensorlib/enhance/xr_enhance_test_support.h"

namespace {

using enhtest::Bytes;
using enhtest::Symmetric;

Bytes RefTent(const Bytes& img, int rows, int cols, int r, float eps) {
    std::vector<float> f(img.size());
    float fmin = 102400.0f;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            uint32_t d = 0;
            for (int i = -r; i <= r; ++i) {
                for (int j = -r; j <= r; ++j) {
                    if (i == 0 && j == 0) continue;
                    const uint32_t w = static_cast<uint32_t>((r + 1 - std::abs(i)) * (r + 1 - std::abs(j)));
                    d += w * img[Symmetric(y + i, rows) * cols + Symmetric(x + j, cols)];
                }
            }
            const float v = static_cast<float>(img[y * cols + x]) - static_cast<float>(d) * eps;
            f[y * cols + x] = v;
            fmin = std::min(fmin, v);
        }
    }
    Bytes out = img;
    for (size_t i = 0; i < img.size(); ++i) {
        const float v = f[i] - fmin;
        if (v >= 0.0f && v <= 255.0f) out[i] = static_cast<uint8_t>(v + 0.5f);
    }
    return out;
}

class SpaSettings : public ::testing::Test {
  protected:
    void TearDown() override {
        gSpaRows = 64;
        gSpaCols = 80;
        gSpaRadius = 5;
        gSpaLevel = 20;
        gSpaWeight = 0.75f;
    }
};

TEST_F(SpaSettings, LoadTimeValuesAndTheColumnsFirstSetter) {
    EXPECT_EQ(gSpaRows, 64);
    EXPECT_EQ(gSpaCols, 80);
    EXPECT_EQ(gSpaRadius, 5);
    EXPECT_EQ(gSpaLevel, 20);
    EXPECT_FLOAT_EQ(gSpaWeight, 0.75f);
    XrSpaSetSize(36, 176);
    XrSpaSetRadius(4);
    XrSpaSetWeight(0.0f);
    EXPECT_EQ(gSpaCols, 36);
    EXPECT_EQ(gSpaRows, 176);
    EXPECT_EQ(gSpaRadius, 4);
    EXPECT_EQ(gSpaWeight, 0.0f);
}

TEST(XrSpaTentFilter, MatchesTheDirectWindowAtSensorSizes) {
    for (const auto s : enhtest::kSensorSizes) {
        for (int r : {5, 4, 1}) {
            const float eps = 20 * 0.04f / static_cast<float>(((2 * r + 1) * (2 * r + 1) - 1) * 2 * r);
            const Bytes img = enhtest::RandomBytes(s.cols, s.rows, static_cast<uint32_t>(s.cols * r));
            Bytes out = img;
            ASSERT_EQ(XrSpaTentFilter(out.data(), s.rows, s.cols, r, eps), 1);
            EXPECT_EQ(out, RefTent(img, s.rows, s.cols, r, eps)) << s.cols << "x" << s.rows << " r" << r;
        }
    }
    // The flattening's constant, on an image as small as the radius allows.
    const Bytes img = enhtest::RandomBytes(5, 5, 2);
    Bytes out = img;
    ASSERT_EQ(XrSpaTentFilter(out.data(), 5, 5, 5, 0.00052083336f), 1);
    EXPECT_EQ(out, RefTent(img, 5, 5, 5, 0.00052083336f));
    // 39 columns: the lowest value (a dark pixel amid bright ones) in the
    // last column, which lies past the rows' four-column blocks.
    Bytes odd(39 * 21, 250);
    odd[10 * 39 + 38] = 0;
    out = odd;
    ASSERT_EQ(XrSpaTentFilter(out.data(), 21, 39, 5, 0.0008f), 1);
    EXPECT_EQ(out, RefTent(odd, 21, 39, 5, 0.0008f));
}

TEST(XrSpaTentFilter, RefusesRadiiItCannotServeAndLeavesTheImage) {
    const Bytes img = enhtest::RandomBytes(8, 6, 3);
    for (int r : {0, 7, 9}) {  // 0 divides by zero in the core; 7 > rows, 9 > cols
        Bytes out = img;
        EXPECT_EQ(XrSpaTentFilter(out.data(), 6, 8, r, 0.001f), 0) << r;
        EXPECT_EQ(out, img);
    }
    EXPECT_EQ(XrSpaTentFilter(nullptr, 6, 8, 1, 0.001f), 0);
    uint8_t* padded = nullptr;
    EXPECT_EQ(XrSpaPad(img.data(), &padded, 6, 8, 7), 0);
    EXPECT_EQ(padded, nullptr);
    Bytes out = img;
    xrtest::WalkAllocFailures(
        [&] {
            out = img;
            return XrSpaTentFilter(out.data(), 6, 8, 2, 0.001f);
        },
        [&](uint8_t r) { return r == 0 && out == img; }, [](uint8_t) {});
}

TEST(XrSpaHistBounds, PeakAndBoundsOfHandBuiltHistograms) {
    {  // A plateau of 50 over 60..140 and a peak of 1000 at 100: p1 = 10.
        std::vector<uint32_t> h(256, 0);
        for (int i = 60; i <= 140; ++i) h[i] = 50;
        h[100] = 1000;
        uint16_t hi = 0, lo = 0, peak = 0;
        ASSERT_TRUE(XrSpaHistBounds(h.data(), &hi, &lo, &peak));
        EXPECT_EQ(peak, 100);
        EXPECT_EQ(lo, 59);   // bins 4..59 all below max(p1, 3)
        EXPECT_EQ(hi, 141);  // first window of five below p1
    }
    {  // A higher maximum more than 50 bins after an earlier one is not found.
        std::vector<uint32_t> h(256, 0);
        h[20] = 30;
        h[120] = 500;
        uint16_t hi = 0, lo = 0, peak = 0;
        ASSERT_TRUE(XrSpaHistBounds(h.data(), &hi, &lo, &peak));
        EXPECT_EQ(peak, 20);
        h[20] = 0;
        ASSERT_TRUE(XrSpaHistBounds(h.data(), &hi, &lo, &peak));
        EXPECT_EQ(peak, 120);
    }
    {  // Nothing above 10: peak 2, fallbacks lo 1 and hi 250.
        std::vector<uint32_t> h(256, 0);
        h[0] = 5000;
        uint16_t hi = 0, lo = 0, peak = 0;
        ASSERT_TRUE(XrSpaHistBounds(h.data(), &hi, &lo, &peak));
        EXPECT_EQ(peak, 2);
        EXPECT_EQ(lo, 1);
        EXPECT_EQ(hi, 250);
    }
    std::vector<uint32_t> h(256, 0);
    h[100] = 1000;
    uint16_t hi, lo, peak;
    XrSafeAllocFailAt(1);
    EXPECT_FALSE(XrSpaHistBounds(h.data(), &hi, &lo, &peak));
    XrSafeAllocFailAt(0);
    // A peak at bin 4 has no bins 4 .. peak - 1 to scan: no scratch array, so
    // refused memory cannot fail it (lo from the fallback, bin 3; hi 5).
    h[100] = 0;
    h[4] = 1000;
    XrSafeAllocFailAt(1);
    EXPECT_TRUE(XrSpaHistBounds(h.data(), &hi, &lo, &peak));
    XrSafeAllocFailAt(0);
    EXPECT_EQ(peak, 4);
    EXPECT_EQ(lo, 3);
    EXPECT_EQ(hi, 5);
}

struct SpaBounds {
    int peak, lo, hi;
    bool operator==(const SpaBounds& o) const { return peak == o.peak && lo == o.lo && hi == o.hi; }
};

// The peak and bound rules as stated, with the running maximum taken
// directly over bins 4 .. i and the scan window as "at most 50 bins after
// the last new peak".
SpaBounds RefBounds(const std::vector<uint32_t>& h) {
    uint32_t best = 10;
    int peak = 2, last = -1;
    for (int i = 2; i <= 252; ++i) {
        if (last >= 0 && i > last + 50) break;
        if (h[i] > best && h[i] >= h[i - 2] && h[i] >= h[i - 1] && h[i] >= h[i + 1] && h[i] >= h[i + 2]) {
            peak = i;
            best = h[i];
            last = i;
        }
    }
    const uint32_t p1 = static_cast<uint32_t>(static_cast<float>(h[peak]) * 0.01f + 0.5f);
    int lo = -1;
    if (peak > 4) {
        const uint32_t a = std::max(p1, 3u), b = std::max(p1, 2u);
        for (int i = peak - 1; i >= 4 && lo < 0; --i) {
            const uint32_t m = *std::max_element(h.begin() + 4, h.begin() + i + 1);
            if (m < a && std::max(h[i - 1], h[i]) < b) lo = i;
        }
    }
    if (lo < 0) {
        const uint32_t thr = peak > 4 ? std::max(p1, 1u) : 1u;
        lo = 0;
        for (int i = std::min(peak - 1, 3); i >= 1; --i) {
            if (h[i] <= thr) {
                lo = i;
                break;
            }
        }
    }
    int hi = -1;
    if (peak < 249) {
        for (int k = peak + 1; k <= 249 && hi < 0; ++k) {
            if (*std::max_element(h.begin() + k, h.begin() + k + 5) < p1) hi = k;
        }
    }
    if (hi < 0) {
        const uint32_t thr = peak < 249 ? std::max(p1, 1u) : 1u;
        hi = 255;
        for (int i = std::max(peak + 1, 250); i <= 254; ++i) {
            if (h[i] <= thr) {
                hi = i;
                break;
            }
        }
    }
    return {peak, lo, hi};
}

// Histograms built to land on the rules' thresholds: small counts around
// the peak floor of 10 (ties and plateaus included), peaks at the ends of
// the scan, and bumps whose tails hover around 1 % of the peak and the
// floors 1, 2 and 3.
std::vector<uint32_t> GeneratedHistogram(std::mt19937& rng, int family) {
    std::vector<uint32_t> h(256, 0);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    switch (family) {
        case 0:  // sparse small counts
            for (auto& v : h) v = pick(3) == 0 ? pick(14) : 0;
            break;
        case 1: {  // a few peaks near either end of the scan
            for (auto& v : h) v = pick(4);
            for (int k = 0; k < 3; ++k) {
                const int c = pick(2) != 0 ? static_cast<int>(pick(8)) : 248 + static_cast<int>(pick(8));
                h[c] = 9 + pick(5);
            }
            break;
        }
        default: {  // a bump with a noisy tail
            const int c = static_cast<int>(pick(256));
            const uint32_t top = 100 + pick(2000);
            const int width = 1 + static_cast<int>(pick(30));
            const uint32_t p1 = (top + 50) / 100;
            for (int i = 0; i < 256; ++i) {
                const int d = std::abs(i - c);
                h[i] = d <= width ? top - static_cast<uint32_t>(d) * top / static_cast<uint32_t>(width + 1)
                                  : (pick(3) == 0 ? p1 - 1 + pick(3) : pick(5));
            }
            break;
        }
    }
    return h;
}

TEST(XrSpaHistBounds, FollowsTheBoundRulesOnGeneratedHistograms) {
    std::mt19937 rng(7);
    for (int i = 0; i < 6000; ++i) {
        const std::vector<uint32_t> h = GeneratedHistogram(rng, i % 3);
        uint16_t hi = 0, lo = 0, peak = 0;
        ASSERT_TRUE(XrSpaHistBounds(h.data(), &hi, &lo, &peak));
        const SpaBounds want = RefBounds(h);
        ASSERT_EQ((SpaBounds{peak, lo, hi}), want)
            << "histogram " << i << ": peak " << want.peak << " lo " << want.lo << " hi " << want.hi
            << " got " << peak << " " << lo << " " << hi;
    }
}

// A bin of exactly 10 is no peak (the count must exceed 10), 11 is; a tie
// with a neighbour still counts as a peak, and a later equal bin does not
// replace it.
TEST(XrSpaHistBounds, PeakFloorAndTies) {
    struct Case {
        std::vector<std::pair<int, uint32_t>> bins;
        uint16_t peak;
    } cases[] = {
        {{{100, 10}}, 2},
        {{{100, 11}}, 100},
        {{{100, 11}, {101, 11}}, 100},
        {{{100, 11}, {102, 11}}, 100},
        {{{2, 20}}, 2},
        {{{252, 20}}, 252},
        {{{253, 20}}, 2},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> h(256, 0);
        for (auto [bin, count] : c.bins) h[bin] = count;
        uint16_t hi = 0, lo = 0, peak = 0;
        ASSERT_TRUE(XrSpaHistBounds(h.data(), &hi, &lo, &peak));
        EXPECT_EQ(peak, c.peak) << c.bins.front().first << " " << c.bins.front().second;
        EXPECT_EQ((SpaBounds{peak, lo, hi}), RefBounds(h));
    }
    // A lone peak: p1 = 1 % of it, and the bins right beside it already lie
    // below p1, so the bounds are its neighbours; at 248 the window search
    // still runs (for k = 249 only) instead of the fallback, which would
    // give 250.
    for (int at : {100, 248}) {
        std::vector<uint32_t> h(256, 0);
        h[at] = 1000;
        uint16_t hi = 0, lo = 0, peak = 0;
        ASSERT_TRUE(XrSpaHistBounds(h.data(), &hi, &lo, &peak));
        EXPECT_EQ((SpaBounds{peak, lo, hi}), (SpaBounds{at, at - 1, at + 1})) << at;
    }
}

TEST(XrSpaCentreStretch, MapsTheMiddleOfTheBoundsTo128) {
    // An image large enough that a 16-bit pixel count would miss pixels, and
    // pixel counts of 3, 2 and 1 past a multiple of four (the histogram's
    // tail), with the bounds sitting on levels only the tail holds.
    for (auto [rows, cols] :
         {std::pair{360, 256}, std::pair{37, 203}, std::pair{35, 202}, std::pair{33, 201}}) {
        Bytes img = enhtest::RandomBytes(cols, rows, 11);
        for (auto& v : img) v = static_cast<uint8_t>(60 + v % 120);
        const size_t n = img.size();
        for (size_t k = n - n % 4; k < n; ++k) img[k] = static_cast<uint8_t>(k % 2 == 0 ? 20 : 230);
        std::vector<uint32_t> hist(256, 0);
        for (uint8_t v : img) ++hist[v];
        uint16_t hi = 0, lo = 0, peak = 0;
        ASSERT_TRUE(XrSpaHistBounds(hist.data(), &hi, &lo, &peak));
        for (float weight : {0.75f, 0.0f, 50.0f}) {
            float gain = std::clamp(weight * 255.0f / static_cast<float>(hi - lo), 1.0f, 100.0f);
            const float mid = static_cast<float>(lo + hi) * 0.5f;
            Bytes out = img;
            ASSERT_EQ(XrSpaCentreStretch(out.data(), rows, cols, weight), 1);
            for (size_t i = 0; i < img.size(); ++i) {
                const int v = static_cast<int>((static_cast<float>(img[i]) - mid) * gain + 128.0f);
                ASSERT_EQ(out[i], std::clamp(v, 0, 255))
                    << i << " weight " << weight << " " << cols << "x" << rows;
            }
        }
    }
}

TEST(XrSpaCentreStretch, EveryPixelCountsTowardTheBounds) {
    // 21 pixels (one past a multiple of four): level 100 everywhere but
    // pixel 2 (the third of the four interleaved counts) and pixel 20 (the
    // tail), both at 250. With the peak's 1 % under one, the upper bound is
    // the first level from 250 on with at most one pixel: 251 only while
    // both pixels at 250 are counted (250 if either is lost). The lower
    // bound is 99 (the first empty pair below the peak).
    const uint16_t rows = 3, cols = 7;
    Bytes img(rows * cols, 100);
    img[2] = 250;
    img[20] = 250;
    std::vector<uint32_t> hist(256, 0);
    for (uint8_t v : img) ++hist[v];
    uint16_t hi = 0, lo = 0, peak = 0;
    ASSERT_TRUE(XrSpaHistBounds(hist.data(), &hi, &lo, &peak));
    ASSERT_EQ(hi, 251);
    ASSERT_EQ(lo, 99);
    // gain 0.75 x 255 / 152, centre 175: level 250 maps to 222 (223 with
    // the upper bound at 250), level 100 to 33.
    Bytes out = img;
    ASSERT_EQ(XrSpaCentreStretch(out.data(), rows, cols, 0.75f), 1);
    Bytes want(rows * cols, 33);
    want[2] = 222;
    want[20] = 222;
    EXPECT_EQ(out, want);
}

TEST_F(SpaSettings, UniformImageBecomesTwoWithWeightZero) {
    gSpaWeight = 0.0f;
    Bytes img(64 * 80, 137);
    ASSERT_EQ(XrSpaFilterCore(img.data()), 1);
    EXPECT_EQ(img, Bytes(64 * 80, 2));
}

TEST_F(SpaSettings, CoreIsTheTentStageWithItsEpsilonThenTheStretch) {
    XrSpaSetSize(36, 176);
    XrSpaSetRadius(4);
    const Bytes img = enhtest::RandomBytes(36, 176, 13);
    for (float weight : {0.75f, 40.0f}) {  // the default and a weight that changes the gain
        gSpaWeight = weight;
        Bytes expect = img;
        ASSERT_EQ(XrSpaTentFilter(expect.data(), 176, 36, 4, 0.00125f), 1);  // 0.8 / (80 * 8)
        ASSERT_EQ(XrSpaCentreStretch(expect.data(), 176, 36, weight), 1);
        Bytes out = img;
        ASSERT_EQ(XrSpaFilterCore(out.data()), 1);
        EXPECT_EQ(out, expect) << weight;
    }
    for (uint16_t r : {0, 37}) {
        gSpaRadius = r;
        Bytes same = img;
        EXPECT_EQ(XrSpaFilterCore(same.data()), 0) << r;
        EXPECT_EQ(same, img);
    }
}

// The peak scan ends 50 bins after the last new peak: a higher peak exactly
// 50 bins on is still found (and restarts the count), one 51 bins on is not.
TEST(XrSpaHistBounds, PeakSearchStopsFiftyBinsAfterTheLastPeak) {
    struct Case {
        std::vector<std::pair<int, uint32_t>> bins;
        uint16_t peak;
    } cases[] = {
        {{{100, 30}, {150, 500}}, 150},
        {{{100, 30}, {151, 500}}, 100},
        {{{20, 30}, {70, 60}, {120, 500}}, 120},  // each peak restarts the window
        {{{20, 30}, {70, 60}, {121, 500}}, 70},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> h(256, 0);
        for (auto [bin, count] : c.bins) h[bin] = count;
        uint16_t hi = 0, lo = 0, peak = 0;
        ASSERT_TRUE(XrSpaHistBounds(h.data(), &hi, &lo, &peak));
        EXPECT_EQ(peak, c.peak) << c.bins.back().first;
    }
}

}  // namespace
