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
