// Local extremes and the fixed-point angle: hand-worked rows, the clipped
// window against a direct scan (radii beyond the image included), the padded
// variant's optional outputs, the CORDIC angle on the axes, diagonals and the
// 32-bit extremes, and the error exits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "sensorlib/imagecore/xr_extrema_angle.h"
#include "tests/sensorlib/imagecore/xr_filter_test_support.h"

namespace {

// The arguments go in as y, then x, as with atan2. The table pins the conventions a caller sees:
// the negative x axis gives 180 rather than -180, and so does the zero vector, which has no
// direction of its own.
TEST(XrAtan2Deg, AxesDiagonalsAndExtremes) {
    struct Case {
        int32_t y, x, deg;
    };
    const Case cases[] = {{1, 1, 45},   {1, -1, 135}, {-1, -1, -135}, {-1, 1, -45}, {5, 0, 90},
                          {-5, 0, -90}, {0, 3, 0},    {0, -3, 180},   {0, 0, 180},  {1000, 577, 60}};
    for (const Case& c : cases) EXPECT_EQ(XrAtan2Deg(c.y, c.x), c.deg) << c.y << "," << c.x;
    // Within a degree of the exact angle over a grid of vectors long enough
    // for the 13 integer rotations, and defined at the 32-bit extremes.
    for (int y = -300000; y <= 300000; y += 37003)
        for (int x = -300000; x <= 300000; x += 41011) {
            if (x == 0 || y == 0) continue;
            const double exact = std::atan2(y, x) * 180.0 / M_PI;
            // The difference is not wrapped at the half turn. For y = -3976, x = -300000 the exact
            // angle is about -179.24, so an answer of 180 would miss by about 359 and fail.
            EXPECT_LE(std::abs(XrAtan2Deg(y, x) - exact), 1.0) << y << "," << x;
        }
    // INT32_MIN has no positive counterpart in 32 bits, so taking its magnitude with a plain
    // 32-bit negation would overflow.
    EXPECT_EQ(XrAtan2Deg(INT32_MIN, INT32_MIN), -135);
    EXPECT_EQ(XrAtan2Deg(INT32_MAX, INT32_MIN), 135);
}

TEST(XrLocalMinMax, ClippedWindow) {
    const uint16_t row[3] = {5, 1, 9};
    uint16_t mn[3], mx[3];
    // The windows are {5, 1}, {5, 1, 9} and {1, 9}: at the ends they shrink and no outside pixel
    // is made up.
    ASSERT_EQ(XrLocalMinMax_16u(row, 1, 3, 1, mn, mx), 0);
    EXPECT_EQ(std::vector<uint16_t>(mn, mn + 3), (std::vector<uint16_t>{1, 1, 1}));
    EXPECT_EQ(std::vector<uint16_t>(mx, mx + 3), (std::vector<uint16_t>{5, 9, 9}));
    const uint16_t one = 42;
    ASSERT_EQ(XrLocalMinMax_16u(&one, 1, 1, 1, mn, mx), 0);
    EXPECT_EQ(mn[0], 42);
    EXPECT_EQ(mx[0], 42);

    // Each tuple is height, width, radius. Radius 7 on 5 x 4 makes every window the whole image,
    // 30 x 1 clips each window to one column, and radius 0 must return the source itself.
    for (auto [h, w, r] :
         {std::tuple{9, 13, 2}, std::tuple{5, 4, 7}, std::tuple{30, 1, 3}, std::tuple{12, 12, 0}}) {
        const auto src = xrtest::RandomImage<uint16_t>(h * w, h + r, 65535);
        std::vector<uint16_t> a(src.size()), b(src.size());
        ASSERT_EQ(XrLocalMinMax_16u(src.data(), h, w, r, a.data(), b.data()), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The start values sit at the opposite ends of the range, so the first pixel
                // replaces both. The window holds at least its own centre, so it is not empty.
                uint16_t lo = 65535, hi = 0;
                for (int j = std::max(y - r, 0); j <= std::min(y + r, h - 1); ++j)
                    for (int i = std::max(x - r, 0); i <= std::min(x + r, w - 1); ++i) {
                        lo = std::min(lo, src[j * w + i]);
                        hi = std::max(hi, src[j * w + i]);
                    }
                ASSERT_EQ(a[y * w + x], lo);
                ASSERT_EQ(b[y * w + x], hi);
            }
    }
}

TEST(XrLocalMinMax, PaddedWindowAndOptionalOutputs) {
    const uint8_t row[3] = {5, 1, 9};
    uint8_t mn[3], mx[3];
    // This variant takes the width before the height and the maximum before the minimum, the
    // reverse of XrLocalMinMax_16u on both counts.
    ASSERT_EQ(XrLocalMinMaxPad_8u(row, 3, 1, 1, 1, mx, mn), 0);
    EXPECT_EQ(std::vector<uint8_t>(mn, mn + 3), (std::vector<uint8_t>{1, 1, 1}));
    EXPECT_EQ(std::vector<uint8_t>(mx, mx + 3), (std::vector<uint8_t>{5, 9, 9}));
    uint8_t only[3] = {0, 0, 0};
    ASSERT_EQ(XrLocalMinMaxPad_8u(row, 3, 1, 1, 1, nullptr, only), 0);
    EXPECT_EQ(std::vector<uint8_t>(only, only + 3), (std::vector<uint8_t>{1, 1, 1}));
    EXPECT_EQ(XrLocalMinMaxPad_8u(row, 3, 1, 4, 0, mx, mn), -1);  // border wider than the image
}

TEST(XrLocalMinMax, ErrorExits) {
    std::vector<uint16_t> src(6 * 7, 3), a(42), b(42);
    EXPECT_EQ(XrLocalMinMax_16u(nullptr, 6, 7, 1, a.data(), b.data()), -1);
    EXPECT_EQ(XrLocalMinMax_16u(src.data(), 6, 7, 1, nullptr, b.data()), -1);
    EXPECT_EQ(XrLocalMinMax_16u(src.data(), 6, 7, -1, a.data(), b.data()), -1);
    // The sentinel 8 differs from the constant 3 that a finished run writes, so an early write to
    // a would show. The walk watches a alone, not b.
    EXPECT_EQ(xrtest::WalkStatusFailures<uint16_t>(
                  a, 8, [&] { return XrLocalMinMax_16u(src.data(), 6, 7, 1, a.data(), b.data()); }, {-1}),
              2);
    std::vector<uint8_t> s8(42, 4), m8(42);
    EXPECT_EQ(XrLocalMinMaxPad_8u(nullptr, 7, 6, 1, 1, m8.data(), nullptr), -1);
    // With the minimum left out, a single allocation is expected. A finished run would write 4,
    // again distinct from the sentinel.
    EXPECT_EQ(
        xrtest::WalkStatusFailures<uint8_t>(
            m8, 8, [&] { return XrLocalMinMaxPad_8u(s8.data(), 7, 6, 1, 2, m8.data(), nullptr); }, {-1}),
        1);
}

}  // namespace
