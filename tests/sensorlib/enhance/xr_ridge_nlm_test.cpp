// Guided non-local means at the edge of its weight rule: a patch distance one
// below the limit still weighs (entry 512, weight 35) and one of exactly the
// limit does not (it would be entry 512 too), checked against a
// reference that gathers, for every pixel, the weighted values of all the
// pixels at Chebyshev distance above `near` and within the search radius.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "sensorlib/enhance/xr_ridge_nlm.h"
#include "tests/sensorlib/enhance/xr_enhance_test_support.h"

namespace {

using Words = std::vector<uint16_t>;

struct NlmResult {
    Words out;
    int probed = 0;  // pixel pairs (counted from both pixels) at patch distance `probe`
};

// Patch distances over the edge-repeating border, side 2P + 1; a distance s
// below limit weighs round(256 exp(-i / 256)) at i = (256 s + div / 2) / div
// (entry 1023 weighs 0); the centre weighs 3.
NlmResult GatherRef(const Words& img, const Words& guide, int rows, int cols, int P, int R, int near,
                    int64_t limit, int64_t div, int64_t probe) {
    auto at = [&](const Words& s, int y, int x) {
        return int64_t{s[enhtest::Symmetric(y, rows) * cols + enhtest::Symmetric(x, cols)]};
    };
    NlmResult r;
    r.out.resize(img.size());
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            uint64_t w = 3, s = 3 * static_cast<uint64_t>(at(img, y, x));
            for (int yy = std::max(y - R, 0); yy <= std::min(y + R, rows - 1); ++yy) {
                for (int xx = std::max(x - R, 0); xx <= std::min(x + R, cols - 1); ++xx) {
                    if (std::max(std::abs(yy - y), std::abs(xx - x)) <= near) continue;
                    int64_t d2 = 0;
                    for (int j = -P; j <= P; ++j) {
                        for (int i = -P; i <= P; ++i) {
                            const int64_t d = at(guide, y + j, x + i) - at(guide, yy + j, xx + i);
                            d2 += d * d;
                        }
                    }
                    if (d2 == probe) ++r.probed;
                    if (d2 >= limit) continue;
                    const int64_t idx = (d2 * 256 + div / 2) / div;
                    const uint64_t wt =
                        idx >= 1023 ? 0
                                    : static_cast<uint64_t>(
                                          std::lround(256.0 * std::exp(-static_cast<double>(idx) / 256.0)));
                    w += wt;
                    s += wt * static_cast<uint64_t>(at(img, yy, xx));
                }
            }
            r.out[static_cast<size_t>(y) * cols + x] = static_cast<uint16_t>((s * 256 + w / 2) / w);
        }
    }
    return r;
}

Words RandomWords(int n, uint32_t seed, uint32_t max) {
    const auto b = xrtest::RandomImage<uint16_t>(n, seed, max);
    return Words(b.begin(), b.end());
}

TEST(XrGuidedNlMeans, PatchDistancesAtTheLimitAndOneBelow) {
    // Each guide holds one pixel pair at the probed patch distance: one below
    // the limit (387199 for 11 x 11 patches, 719999 for 15 x 15) weighs 35 in
    // both pixels' means; exactly the limit (720000) weighs nothing.
    struct Case {
        bool wide;  // XrGuidedNlMeans15_16u with R = 7
        int rows, cols;
        uint32_t guideSeed, guideMax;
        int64_t probe;
    };
    for (const Case c : {Case{false, 14, 17, 1, 120, 387199}, Case{true, 13, 15, 4, 124, 719999},
                         Case{true, 13, 15, 7, 128, 720000}}) {
        const Words img = RandomWords(c.rows * c.cols, 21, 255);
        const Words guide = RandomWords(c.rows * c.cols, c.guideSeed, c.guideMax);
        const NlmResult ref = c.wide
                                  ? GatherRef(img, guide, c.rows, c.cols, 7, 7, 3, 720000, 360000, c.probe)
                                  : GatherRef(img, guide, c.rows, c.cols, 5, 7, 3, 387200, 193600, c.probe);
        EXPECT_EQ(ref.probed, 2) << c.probe;
        Words out(img.size());
        ASSERT_EQ(c.wide ? XrGuidedNlMeans15_16u(img.data(), guide.data(), c.rows, c.cols, 7, out.data())
                         : XrGuidedNlMeans_16u(img.data(), guide.data(), c.rows, c.cols, out.data()),
                  0);
        EXPECT_EQ(out, ref.out) << c.probe;
    }
}

}  // namespace
