// Histogram valley masks: the clean-ups against the majority rules written
// as exact fractions at the sensor sizes, the valley scans on hand-built
// histograms, the histogram steps' worked values, the masks of a two-level
// image, and the failures XrHistStretch now reports.
#include <gtest/gtest.h>

#include <algorithm>

#include "sensorlib/enhance/xr_hist_stretch.h"
#include "sensorlib/enhance/xr_mean_quati.h"
#include "tests/sensorlib/enhance/xr_enhance_test_support.h"

namespace {

using enhtest::Bytes;

// One majority pass decided on the unchanged mask, with the window fraction
// compared as an exact fraction ones / area.
template <typename Rule>
Bytes RefPass(const Bytes& m, int rows, int cols, uint8_t from, Rule rule) {
    Bytes out = m;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            if (m[y * cols + x] != from) continue;
            int ones = 0, area = 0;
            for (int yy = std::max(y - 2, 0); yy <= std::min(y + 2, rows - 1); ++yy) {
                for (int xx = std::max(x - 2, 0); xx <= std::min(x + 2, cols - 1); ++xx) {
                    ones += m[yy * cols + xx];
                    ++area;
                }
            }
            if (rule(ones, area)) out[y * cols + x] = static_cast<uint8_t>(1 - from);
        }
    }
    return out;
}

TEST(XrHistCleanUps, MatchTheMajorityRulesAtSensorSizes) {
    for (const auto s : enhtest::kSensorSizes) {
        for (uint32_t density : {1u, 2u, 3u}) {  // masks of about 1/4, 1/2 and 3/4 ones
            Bytes m = enhtest::RandomBytes(s.cols, s.rows, density * 17, 3);
            for (auto& v : m) v = v < density ? 1 : 0;
            Bytes above = m, below = m;
            ASSERT_EQ(XrCleanAboveMask(above.data(), s.rows, s.cols), 0);
            ASSERT_EQ(XrCleanBelowMask(below.data(), s.rows, s.cols), 0);
            // Above: 0 -> 1 at >= 1/2, then 1 -> 0 below 2/5 (10 of 25 stays).
            Bytes a = RefPass(m, s.rows, s.cols, 0, [](int o, int n) { return 2 * o >= n; });
            a = RefPass(a, s.rows, s.cols, 1, [](int o, int n) { return 5 * o < 2 * n; });
            // Below: 1 -> 0 at <= 3/5 (15 of 25 clears), then 0 -> 1 above 1/2.
            Bytes b = RefPass(m, s.rows, s.cols, 1, [](int o, int n) { return 5 * o <= 3 * n; });
            b = RefPass(b, s.rows, s.cols, 0, [](int o, int n) { return 2 * o > n; });
            EXPECT_EQ(above, a) << s.cols << "x" << s.rows << " density " << density;
            EXPECT_EQ(below, b) << s.cols << "x" << s.rows << " density " << density;
        }
    }
}

TEST(XrHistCleanUps, WindowFractionAndRefusals) {
    const Bytes m = {1, 0, 1, 1, 1, 0};  // 2 x 3
    EXPECT_FLOAT_EQ(XrMaskWindowFraction(m.data(), 2, 3, 0, 1, 0, 2), 4.0f / 6.0f);
    EXPECT_FLOAT_EQ(XrMaskWindowFraction(m.data(), 2, 3, 0, 0, 1, 1), 0.0f);
    EXPECT_EQ(XrMaskWindowFraction(m.data(), 2, 3, 1, 0, 0, 2), 0.0f);  // y0 > y1
    EXPECT_EQ(XrMaskWindowFraction(nullptr, 2, 3, 0, 1, 0, 2), -1.0f);
    Bytes w = m;
    EXPECT_EQ(XrCleanAboveMask(w.data(), 0, 3), -1);
    XrSafeAllocFailAt(1);
    EXPECT_EQ(XrCleanBelowMask(w.data(), 2, 3), -2);
    XrSafeAllocFailAt(0);
    EXPECT_EQ(w, m);
}

std::vector<float> TwoBlocks(int firstEnd, float firstValue, int secondBegin, int secondEnd,
                             float secondValue) {
    std::vector<float> h(250, 0.0f);
    for (int i = 0; i <= firstEnd; ++i) h[i] = firstValue;
    for (int i = secondBegin; i <= secondEnd; ++i) h[i] = secondValue;
    return h;
}

TEST(XrHistScans, CutAtTheFarSideOfAValley) {
    const auto h = TwoBlocks(20, 100.0f, 121, 160, 200.0f);
    EXPECT_EQ(XrHistScanUp(h.data(), 0, 70.0f), 118);      // window 115..121 reaches bin 121
    EXPECT_EQ(XrHistScanDown(h.data(), 250, 70.0f), 163);  // window 160..166 reaches bin 160
    // A cut on the wrong side of the highest bin counts as none.
    const auto darkPeak = TwoBlocks(20, 300.0f, 121, 160, 200.0f);
    EXPECT_EQ(XrHistScanUp(darkPeak.data(), 0, 70.0f), 0);
    // A cut below bin 50 counts as none.
    const auto low = TwoBlocks(20, 100.0f, 30, 40, 200.0f);
    EXPECT_EQ(XrHistScanDown(low.data(), 250, 70.0f), 250);
    // A valley of five window positions is no valley.
    auto narrow = TwoBlocks(20, 100.0f, 29, 160, 200.0f);
    EXPECT_EQ(XrHistScanUp(narrow.data(), 0, 70.0f), 0);
    // No valley at all.
    const std::vector<float> flat(250, 50.0f);
    EXPECT_EQ(XrHistScanUp(flat.data(), 0, 70.0f), 0);
    EXPECT_EQ(XrHistScanDown(flat.data(), 250, 70.0f), 250);
    EXPECT_EQ(XrHistLowCut(nullptr), -1);
    EXPECT_EQ(XrHistHighCut(nullptr), -1);
}

// Window sums of 7 reach 70 where at least four bins of 20 enter: a step
// at bin b gives the cut b on either scan.
std::vector<float> Step(int from, int to, float value) {
    std::vector<float> h(250, 0.0f);
    for (int i = from; i <= to; ++i) h[i] = value;
    return h;
}

TEST(XrHistScans, StartOffsetsLimitsAndPeakTies) {
    // Up from start + 10: positions 85..89 below and 90 reaching is a valley
    // of five (no cut); from 75 + 9 it would be six.
    EXPECT_EQ(XrHistScanUp(TwoBlocks(-1, 0.0f, 93, 160, 200.0f).data(), 75, 70.0f), 0);
    EXPECT_EQ(XrHistScanUp(TwoBlocks(-1, 0.0f, 93, 160, 200.0f).data(), 74, 70.0f), 90);
    // Down from start - 10: 170..165 below and 164 reaching is a valley of six.
    EXPECT_EQ(XrHistScanDown(TwoBlocks(-1, 0.0f, 50, 161, 200.0f).data(), 180, 70.0f), 164);
    EXPECT_EQ(XrHistScanDown(TwoBlocks(-1, 0.0f, 50, 161, 200.0f).data(), 179, 70.0f), 250);
    // The limits 200 and 50 themselves are usable cuts; 201 and 49 are not.
    EXPECT_EQ(XrHistScanUp(Step(203, 249, 200.0f).data(), 0, 70.0f), 200);
    EXPECT_EQ(XrHistScanUp(Step(204, 249, 200.0f).data(), 0, 70.0f), 0);
    EXPECT_EQ(XrHistScanDown(Step(0, 47, 200.0f).data(), 250, 70.0f), 50);
    EXPECT_EQ(XrHistScanDown(Step(0, 46, 200.0f).data(), 250, 70.0f), 250);
    // A cut on the highest bin itself is usable.
    EXPECT_EQ(XrHistScanUp(Step(100, 249, 20.0f).data(), 0, 70.0f), 100);  // peak 100 (lowest of equals)
    auto down = Step(0, 99, 19.5f);
    down[100] = 20.0f;  // window of 100: 20 + 3 x 19.5 reaches, that of 101 (2 x 19.5 + 20) does not
    EXPECT_EQ(XrHistScanDown(down.data(), 250, 70.0f), 100);
    // Equal highest bins: the lowest index is the peak, so a cut between them
    // lies above it and counts as none.
    EXPECT_EQ(XrHistScanUp(TwoBlocks(20, 200.0f, 121, 160, 200.0f).data(), 0, 70.0f), 0);
    EXPECT_EQ(XrHistScanUp(TwoBlocks(20, 199.0f, 121, 160, 200.0f).data(), 0, 70.0f), 118);
}

// The cut searches as the rules state them: three smoothings, the two sums,
// the branch and the scan, each written out here.
void RefSmooth(std::vector<float>& h) {
    const int n = static_cast<int>(h.size());
    std::vector<float> o(h.size());
    for (int i = 0; i < n; ++i) {
        float s = 0.0f;
        int cnt = 0;
        for (int j = std::max(i - 2, 0); j <= std::min(i + 2, n - 1); ++j, ++cnt) s += h[j];
        o[i] = s / static_cast<float>(cnt);
    }
    h = o;
}
float RefSum(const std::vector<float>& h, int lo, int hi) {
    float s = 0.0f;
    for (int i = lo; i <= hi; ++i) s += h[i];
    return s;
}
int RefCut(std::vector<float> h, bool up) {
    for (int k = 0; k < 3; ++k) RefSmooth(h);
    const int split = up ? 75 : 180;
    const float a = RefSum(h, 0, split - 1), b = RefSum(h, split, 249);
    const float mine = up ? a : b, other = up ? b : a;
    int start = up ? 0 : 250;
    float level = 70.0f;
    if (static_cast<double>(mine) > 0.8 * static_cast<double>(other)) {
        start = split;
        level = static_cast<float>(static_cast<double>(84.0f * a) / (static_cast<double>(b) + 1e-6));
    }
    int peak = 0;
    for (int i = 1; i < 250; ++i) peak = h[i] > h[peak] ? i : peak;
    int count = 0;
    for (int j = up ? start + 10 : std::min(start - 10, 249); up ? j < 250 : j >= 0; j += up ? 1 : -1) {
        if (RefSum(h, std::max(j - 3, 0), std::min(j + 3, 249)) < level) {
            ++count;
        } else if (count > 5) {
            if (up) return j > peak || j > 200 ? 0 : j;
            return j < peak || j < 50 ? 250 : j;
        } else {
            count = 0;
        }
    }
    return up ? 0 : 250;
}

TEST(XrHistCuts, LowCutBranchDecidesWhereTheScanStarts) {
    // Dark bins 0..29, a valley 30..59, the highest bins 60..74, then a low
    // plateau. The dark side holds about 0.85 of the rest at plateau 13, so
    // the scan starts at 75 + 10 and the valley before it is never seen (0);
    // at plateau 17 (about 0.66) it starts at 10 and finds the valley's far
    // side.
    struct Case {
        float plateau;
        int cut;
    };
    for (const Case k : {Case{13.0f, 0}, Case{17.0f, 56}}) {
        std::vector<float> h(250, k.plateau);
        for (int i = 0; i < 30; ++i) h[i] = 20.0f;
        for (int i = 30; i < 60; ++i) h[i] = 0.0f;
        for (int i = 60; i < 75; ++i) h[i] = 100.0f;
        EXPECT_EQ(RefCut(h, true), k.cut) << k.plateau;
        EXPECT_EQ(XrHistLowCut(h.data()), k.cut) << k.plateau;
    }
}

TEST(XrHistCuts, LowAndHighCutFollowTheirRules) {
    // Two blocks of random heights and extents with a valley between them,
    // so that both branches (A above or below 0.8 B) of both searches occur.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t m) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % m;
    };
    int branches[2][2] = {}, usable[2] = {};
    for (int t = 0; t < 400; ++t) {
        std::vector<float> h(250, 0.0f);
        const int darkEnd = 20 + static_cast<int>(next(150)),
                  brightBegin = darkEnd + 5 + static_cast<int>(next(60));
        const uint32_t darkScale = 5 + next(200), brightScale = 5 + next(200);
        for (int i = 0; i <= darkEnd; ++i) h[i] = static_cast<float>(darkScale + next(darkScale / 2 + 1));
        for (int i = std::min(brightBegin, 249); i < 250; ++i)
            h[i] = static_cast<float>(brightScale + next(brightScale / 2 + 1));
        for (int i = 0; i < 250; i += 1 + static_cast<int>(next(9))) h[i] += static_cast<float>(next(4));
        std::vector<float> low = h, high = h;
        const int lc = XrHistLowCut(low.data()), hc = XrHistHighCut(high.data());
        EXPECT_EQ(lc, RefCut(h, true)) << "case " << t;
        EXPECT_EQ(hc, RefCut(h, false)) << "case " << t;
        std::vector<float> sm = h;
        for (int k = 0; k < 3; ++k) RefSmooth(sm);
        ++branches[0][RefSum(sm, 0, 74) > 0.8f * RefSum(sm, 75, 249) ? 1 : 0];
        ++branches[1][RefSum(sm, 180, 249) > 0.8f * RefSum(sm, 0, 179) ? 1 : 0];
        ++usable[lc > 0 ? 1 : 0];
        ++usable[hc < 250 ? 1 : 0];
        if (::testing::Test::HasFailure()) break;
    }
    // The placements reach both branches of both searches.
    for (auto& b : branches) {
        EXPECT_GT(b[0], 0);
        EXPECT_GT(b[1], 0);
    }
    EXPECT_GT(usable[1], 100);  // and most of them find a cut
}

// Cases that sit on the cut searches' branch rules: a dark block and a bright
// block of heights in steps of 125/64, so that every smoothed bin is a
// multiple of 1/64 and the sums A and B are exact. The expected cuts follow
// from the rules (RefCut agrees with each); the comment names the decision
// the case sits on and the cut the changed decision would give.
struct CutCase {
    bool low;  // XrHistLowCut (else XrHistHighCut)
    int darkFrom, darkTo, darkSteps;
    int brightFrom, brightTo, brightSteps;
    int cut;
    const char* why;
};

std::vector<float> Blocks(const CutCase& c) {
    std::vector<float> h(250, 0.0f);
    const float step = 125.0f / 64.0f;
    for (int i = c.darkFrom; i <= c.darkTo; ++i) h[i] = static_cast<float>(c.darkSteps) * step;
    for (int i = c.brightFrom; i <= c.brightTo; ++i) h[i] = static_cast<float>(c.brightSteps) * step;
    return h;
}

TEST(XrHistCuts, BranchSplitTiesStartsAndLevelFactor) {
    const CutCase cases[] = {
        // A = 0.8 B exactly: not above, so level 70 from 10 (a tie taken as
        // above, a factor of 0.7, or bin 75 in A (0.828) would find no cut).
        {true, 23, 117, 14, 127, 154, 11, 22, "low tie on 0.8, split 74 / 75"},
        // A / B = 0.8066 with bin 74 in A; without it 0.7795: level 70 from 10
        // would give 18.
        {true, 22, 112, 38, 174, 212, 27, 0, "low split 74 / 75, other side"},
        // A / B = 0.8108: above 0.8, level 84 A / B = 68.108 from 85 (0.9 or a
        // factor 85, level 68.919, would give 105).
        {true, 14, 67, 5, 104, 140, 9, 104, "low 0.8, level 84 A / B"},
        // A / B = 0.885: the scan starts at 75 + 10 = 85, where a valley of five
        // positions ends (from 84 it would be six: cut 90).
        {true, 25, 57, 35, 94, 122, 45, 0, "low start 75"},
        // A / B = 1.6: from 85 a valley of six ends at 91 (from 86 it is five).
        {true, 13, 33, 45, 94, 103, 59, 91, "low start 75, other side"},
        // Level 84 A / B = 126.08 meets the bright edge at 112 (80 A / B =
        // 120.08 at 111).
        {true, 27, 46, 40, 114, 126, 41, 112, "low level factor 84"},
        // B = 0.8 A exactly: not above, level 70 from 240 (a tie taken as above,
        // 0.7, or bin 179 in B (0.832) would find no cut).
        {false, 18, 92, 10, 135, 225, 60, 229, "high tie on 0.8, split 179 / 180"},
        // B / A = 0.8169 with bin 180 in B (0.7917 in A, 0.8429 with 179 in B
        // too): level 84 A / B = 102.83 meets the dark edge at 72 (80 A / B: 73,
        // level 70 from 240: 74).
        {false, 29, 74, 11, 155, 237, 11, 72, "high split, 0.8 and level factor 84"},
        // Level 84 A / B = 81.97 meets the dark edge at 67 (85 A / B: 66).
        {false, 52, 70, 7, 150, 237, 5, 67, "high level factor 84, other side"},
        // B / A = 1.056: the scan down starts at 180 - 10 = 170, five positions
        // above the dark edge (from 171 it would be six: cut 165) ...
        {false, 157, 163, 23, 193, 209, 10, 250, "high start 180"},
        // ... and with the dark block one lower, six (from 169 it is five).
        {false, 156, 162, 23, 193, 209, 10, 164, "high start 180, other side"},
    };
    for (const CutCase& c : cases) {
        std::vector<float> h = Blocks(c);
        EXPECT_EQ(RefCut(h, c.low), c.cut) << c.why;
        EXPECT_EQ(c.low ? XrHistLowCut(h.data()) : XrHistHighCut(h.data()), c.cut) << c.why;
    }
}

// The below-cut threshold min(q + 15, 250) dmax / 250 at q = 226, dmax = 255:
// trunc(241 x 1.02) = 245, so the pixel at 245 is in the mask and the one at
// 246 is not (q + 14 or a cap of 240 would give 244). The cap of 250 itself
// never binds: the scan down finds its cut at 234 or below.
TEST(XrHistStretch, BelowCutThresholdIsCutPlus15) {
    Bytes img;
    for (int g = 0; g < 256; ++g) img.push_back(static_cast<uint8_t>(g));
    for (int g = 20; g <= 225; ++g) img.insert(img.end(), 20, static_cast<uint8_t>(g));
    const int n = static_cast<int>(img.size());
    float hist[256];
    ASSERT_EQ(XrRangeHistogram256(img.data(), n, hist), 0);  // dmax 255: bin = grey level
    std::vector<float> h(hist, hist + 256);
    for (int k = 0; k < 3; ++k) RefSmooth(h);
    h.resize(250);
    ASSERT_EQ(RefCut(h, false), 226);
    Bytes below(img.size());
    ASSERT_EQ(XrHistBelowCutMask(img.data(), 1, n, below.data()), 0);
    EXPECT_EQ(below[245], 1);
    EXPECT_EQ(below[246], 0);
    EXPECT_EQ(below[0], 1);
}

TEST(XrHistSteps, RangeHistogramCountsEveryValueAtAnyLength) {
    // Bins by the stated rule, counted pixel by pixel; lengths past a
    // multiple of four and the sensor sizes, the extremes in the tail.
    for (int32_t n : {4, 5, 6, 7, 80 * 128, 36 * 176 + 3, 40 * 196 + 2}) {
        Bytes v = enhtest::RandomBytes(n, 1, static_cast<uint32_t>(n), 255);
        for (auto& p : v) p = static_cast<uint8_t>(40 + p % 150);
        v[static_cast<size_t>(n - 1)] = 7;
        v[static_cast<size_t>(n - 2)] = 250;
        const double scale = static_cast<float>(255.0 / (243.0 + 1e-6));
        std::vector<float> want(256, 0.0f);
        for (uint8_t p : v)
            want[static_cast<size_t>(static_cast<float>(p - 7) * static_cast<float>(scale)) & 0xff] += 1.0f;
        std::vector<float> got(256, -1.0f);
        ASSERT_EQ(XrRangeHistogram256(v.data(), n, got.data()), 0);
        EXPECT_EQ(got, want) << n;
    }
}

TEST(XrHistSteps, SmoothingAndRangeHistogramWorkedValues) {
    float h[5] = {0, 0, 10, 0, 0};
    ASSERT_EQ(XrHistSmooth5(h, 5), 0);
    EXPECT_FLOAT_EQ(h[0], 10.0f / 3.0f);
    EXPECT_FLOAT_EQ(h[1], 2.5f);
    EXPECT_FLOAT_EQ(h[2], 2.0f);
    EXPECT_FLOAT_EQ(h[4], 10.0f / 3.0f);
    const uint8_t v[3] = {10, 20, 30};
    float hist[256];
    ASSERT_EQ(XrRangeHistogram256(v, 3, hist), 0);
    // scale 255 / (20 + 1e-6): 10 -> 127.49999, 20 -> 254.99998.
    EXPECT_EQ(hist[0], 1.0f);
    EXPECT_EQ(hist[127], 1.0f);
    EXPECT_EQ(hist[254], 1.0f);
    EXPECT_EQ(XrRangeHistogram256(v, 0, hist), -1);
    // The full range: 255 / (255 + 1e-6) rounds to 1 in single precision, so
    // the brightest value has the last bin.
    const uint8_t ends[2] = {0, 255};
    ASSERT_EQ(XrRangeHistogram256(ends, 2, hist), 0);
    EXPECT_EQ(hist[0], 1.0f);
    EXPECT_EQ(hist[255], 1.0f);
}

TEST(XrHistStretch, UniformImageGivesFullMasks) {
    const Bytes img(64 * 80, 131);
    Bytes a(img.size(), 7), b(img.size(), 7);
    ASSERT_EQ(XrHistStretch(img.data(), 64, 80, a.data(), b.data()), 0);
    EXPECT_EQ(a, Bytes(img.size(), 1));
    EXPECT_EQ(b, Bytes(img.size(), 1));
}

TEST(XrHistStretch, AboveCutSeparatesTheBrightBlock) {
    // 30 % dark columns near 45, 70 % bright near 130, a few pixels at 200.
    const int rows = 128, cols = 80;
    Bytes img = enhtest::RandomBytes(cols, rows, 31, 10);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x)
            img[y * cols + x] = static_cast<uint8_t>(img[y * cols + x] + (x < 24 ? 40 : 125));
    }
    for (int i = 0; i < 10; ++i) img[(60 + i) * cols + 70] = 200;
    Bytes above(img.size()), below(img.size());
    ASSERT_EQ(XrHistAboveCutMask(img.data(), rows, cols, above.data()), 0);
    ASSERT_EQ(XrHistBelowCutMask(img.data(), rows, cols, below.data()), 0);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            ASSERT_EQ(above[y * cols + x], x < 24 ? 0 : 1) << x << "," << y;
            ASSERT_EQ(below[y * cols + x], img[y * cols + x] == 200 ? 0 : 1) << x << "," << y;
        }
    }
    // XrHistStretch is these masks on the 3 x 3 mean, cleaned.
    Bytes mean(img.size()), a(img.size()), b(img.size());
    ASSERT_EQ(XrMeanImage(img.data(), rows, cols, 1, mean.data()), 0);
    XrHistAboveCutMask(mean.data(), rows, cols, above.data());
    XrCleanAboveMask(above.data(), rows, cols);
    XrHistBelowCutMask(mean.data(), rows, cols, below.data());
    XrCleanBelowMask(below.data(), rows, cols);
    ASSERT_EQ(XrHistStretch(img.data(), rows, cols, a.data(), b.data()), 0);
    EXPECT_EQ(a, above);
    EXPECT_EQ(b, below);
}

TEST(XrHistStretch, CutMasksFollowTheSmoothedHistogramRules) {
    // Two noisy grey levels of varying spread and share: the masks against
    // the steps written out (histogram of d, three smoothings, bins 5..254
    // or 0..249, the cut, its threshold and the comparison).
    int cuts = 0;
    for (uint32_t k = 0; k < 12; ++k) {
        const int rows = 64, cols = 80;
        Bytes img = enhtest::RandomBytes(cols, rows, 70 + k, 8 + 4 * k);
        const int split = 16 + static_cast<int>(k % 4) * 12;
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < cols; ++x)
                img[y * cols + x] = static_cast<uint8_t>(img[y * cols + x] + (x < split ? 20 : 90 + 5 * k));
        }
        uint8_t m = 255;
        for (uint8_t v : img) m = std::min(m, v);
        Bytes d(img.size());
        int dmax = 0;
        for (size_t i = 0; i < img.size(); ++i) {
            d[i] = static_cast<uint8_t>(img[i] - m);
            dmax = std::max(dmax, int{d[i]});
        }
        float hist[256];
        ASSERT_EQ(XrRangeHistogram256(d.data(), static_cast<int32_t>(d.size()), hist), 0);
        std::vector<float> h(hist, hist + 256);
        for (int n = 0; n < 3; ++n) RefSmooth(h);
        std::vector<float> lowH(h.begin() + 5, h.begin() + 255), highH(h.begin(), h.begin() + 250);
        const int p = XrHistLowCut(lowH.data()), q = XrHistHighCut(highH.data());
        const int tLow = static_cast<int>(static_cast<float>(p + 5) * static_cast<float>(dmax) / 250.0f);
        const int tHigh = q < 250 ? static_cast<int>(static_cast<float>(std::min(q + 15, 250)) *
                                                     static_cast<float>(dmax) / 250.0f)
                                  : static_cast<int>(250.0f * static_cast<float>(dmax) / 255.0f);
        cuts += (p > 0 ? 1 : 0) + (q < 250 ? 1 : 0);
        Bytes above(img.size()), below(img.size());
        ASSERT_EQ(XrHistAboveCutMask(img.data(), rows, cols, above.data()), 0);
        ASSERT_EQ(XrHistBelowCutMask(img.data(), rows, cols, below.data()), 0);
        for (size_t i = 0; i < img.size(); ++i) {
            ASSERT_EQ(above[i], d[i] >= tLow ? 1 : 0) << "image " << k << " pixel " << i << " t " << tLow;
            ASSERT_EQ(below[i], d[i] <= tHigh ? 1 : 0) << "image " << k << " pixel " << i << " t " << tHigh;
        }
    }
    EXPECT_GT(cuts, 6);  // most images have a valley
}

TEST(XrHistStretch, ReportsTheCodeOfAFailedStep) {
    const Bytes img = enhtest::RandomBytes(40, 30, 3);
    Bytes a(img.size()), b(img.size());
    EXPECT_EQ(XrHistStretch(nullptr, 30, 40, a.data(), b.data()), -1);
    EXPECT_EQ(XrHistStretch(img.data(), 0, 40, a.data(), b.data()), -1);
    // Every refused allocation, in XrHistStretch or a step, is reported.
    const int allocs =
        xrtest::WalkAllocFailures([&] { return XrHistStretch(img.data(), 30, 40, a.data(), b.data()); },
                                  [](int r) { return r == -2; }, [](int) {});
    EXPECT_GE(allocs, 5);
    // One row: no 3 x 3 window, the masks come from the image itself.
    const Bytes row = {10, 200, 10, 200, 10, 200};
    Bytes ra(6), rb(6);
    EXPECT_EQ(XrHistStretch(row.data(), 1, 6, ra.data(), rb.data()), 0);
}

}  // namespace
