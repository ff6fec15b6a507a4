// Fixed-point bilinear resize: identity sizes, hand-worked Q12 weights and
// rounding, constants at every size, the 16-bit range, and sources of one
// row or one column, which must not be read outside.
#include <gtest/gtest.h>

#include <vector>

#include "sensorlib/imagecore/xr_bilinear.h"
#include "tests/sensorlib/imagecore/xr_filter_test_support.h"

namespace {

TEST(XrResizeBilinear, EqualSizesReproduceTheSource) {
    for (auto [rows, cols] :
         {std::pair{80, 128}, std::pair{2, 2}, std::pair{7, 3}, std::pair{1, 5}, std::pair{4, 1}}) {
        const auto s8 = xrtest::RandomImage<uint8_t>(rows * cols, rows, 255);
        std::vector<uint8_t> d8(s8.size());
        XrResizeBilinear_8u(s8.data(), rows, cols, d8.data(), rows, cols);
        EXPECT_EQ(d8, s8) << rows << "x" << cols;
        const auto s16 = xrtest::RandomImage<uint16_t>(rows * cols, cols, 65535);
        std::vector<uint16_t> d16(s16.size());
        XrResizeBilinear_16u(s16.data(), rows, cols, d16.data(), rows, cols);
        EXPECT_EQ(d16, s16) << rows << "x" << cols;
    }
}

TEST(XrResizeBilinear, HandWorkedWeightsAndRounding) {
    // 15.5 rounds up to 16.
    const uint8_t sq[4] = {10, 21, 10, 21};
    uint8_t one = 0;
    XrResizeBilinear_8u(sq, 2, 2, &one, 1, 1);
    EXPECT_EQ(one, 16);
    // Doubling 0, 100: positions -1024 (clamped), 1024, 3072, 5120 (clamped).
    const uint8_t pair[4] = {0, 100, 0, 100};
    uint8_t wide[2 * 4];
    XrResizeBilinear_8u(pair, 2, 2, wide, 2, 4);
    EXPECT_EQ(std::vector<uint8_t>(wide, wide + 4), (std::vector<uint8_t>{0, 25, 75, 100}));
    EXPECT_EQ(std::vector<uint8_t>(wide + 4, wide + 8), (std::vector<uint8_t>{0, 25, 75, 100}));
    // Vertically the same: a quarter of the way from row 0 to row 1.
    const uint16_t col[2] = {0, 40000};
    uint16_t tall[4];
    XrResizeBilinear_16u(col, 2, 1, tall, 4, 1);
    EXPECT_EQ(std::vector<uint16_t>(tall, tall + 4), (std::vector<uint16_t>{0, 10000, 30000, 40000}));
}

// Q12 position of destination index k (of d) in a source of s, with the
// clamps at both ends; a source of 1 reads its one pixel twice.
void Coord(int k, int s, int d, int* a, int* b, uint32_t* w) {
    const int64_t f = int64_t{s} * 2048 * (2 * k + 1) / d - 2048;
    int64_t i0 = f >> 12, ww = f - i0 * 4096;
    if (i0 < 0) {
        i0 = 0;
        ww = 0;
    } else if (i0 > s - 2) {
        i0 = s >= 2 ? s - 2 : 0;
        ww = 4096;
    }
    *a = static_cast<int>(i0);
    *b = s >= 2 ? static_cast<int>(i0 + 1) : 0;
    *w = static_cast<uint32_t>(ww);
}

// The plain rule, pixel by pixel in 64 bits.
template <typename P>
std::vector<P> Model(const std::vector<P>& src, int rows, int cols, int dr, int dc) {
    std::vector<P> out(static_cast<size_t>(dr) * dc);
    for (int i = 0; i < dr; ++i)
        for (int j = 0; j < dc; ++j) {
            int y0, y1, x0, x1;
            uint32_t wy, wx;
            Coord(i, rows, dr, &y0, &y1, &wy);
            Coord(j, cols, dc, &x0, &x1, &wx);
            const uint64_t l =
                uint64_t{src[y0 * cols + x0]} * (4096 - wy) + uint64_t{src[y1 * cols + x0]} * wy;
            const uint64_t r =
                uint64_t{src[y0 * cols + x1]} * (4096 - wy) + uint64_t{src[y1 * cols + x1]} * wy;
            out[static_cast<size_t>(i) * dc + j] =
                static_cast<P>((l * (4096 - wx) + r * wx + 8388608u) >> 24);
        }
    return out;
}

// Halving and doubling run with their fixed weights, row-wise and in SSE2
// blocks with an overlapping last block: every sensor size, odd widths (no
// multiple of 4), one-row and one-column results and sources, and sizes
// that are neither (the general path), against the plain rule.
TEST(XrResizeBilinear, HalvingAndDoublingMatchThePlainRule) {
    struct Case {
        int rows, cols, dr, dc;
    };
    std::vector<Case> cases;
    for (auto [cols, rows] :
         {std::pair{80, 128}, std::pair{64, 80}, std::pair{40, 196}, std::pair{36, 176}, std::pair{256, 360},
          std::pair{13, 7}, std::pair{21, 9}, std::pair{9, 2}, std::pair{2, 9}, std::pair{35, 3}}) {
        cases.push_back({rows, cols, 2 * rows, 2 * cols});
        cases.push_back({2 * rows, 2 * cols, rows, cols});
    }
    cases.push_back({1, 9, 2, 18});    // one source row: general path
    cases.push_back({13, 27, 6, 13});  // odd source: not an exact halving
    cases.push_back({7, 5, 14, 11});   // doubled rows only
    for (const Case& c : cases) {
        const auto s8 = xrtest::RandomImage<uint8_t>(int64_t{c.rows} * c.cols, c.cols + 3 * c.dr, 255);
        std::vector<uint8_t> d8(static_cast<size_t>(c.dr) * c.dc);
        XrResizeBilinear_8u(s8.data(), c.rows, c.cols, d8.data(), c.dr, c.dc);
        EXPECT_EQ(d8, Model(s8, c.rows, c.cols, c.dr, c.dc))
            << c.rows << "x" << c.cols << "->" << c.dr << "x" << c.dc;
        const auto s16 = xrtest::RandomImage<uint16_t>(int64_t{c.rows} * c.cols, c.rows + 5 * c.dc, 65535);
        std::vector<uint16_t> d16(d8.size());
        XrResizeBilinear_16u(s16.data(), c.rows, c.cols, d16.data(), c.dr, c.dc);
        EXPECT_EQ(d16, Model(s16, c.rows, c.cols, c.dr, c.dc))
            << c.rows << "x" << c.cols << "->" << c.dr << "x" << c.dc;
    }
    // The extremes of each range.
    for (uint16_t v : {uint16_t{0}, uint16_t{65535}}) {
        std::vector<uint16_t> s(36 * 40, v), d(18 * 20);
        XrResizeBilinear_16u(s.data(), 36, 40, d.data(), 18, 20);
        EXPECT_EQ(d, std::vector<uint16_t>(d.size(), v));
    }
}

TEST(XrResizeBilinear, BothPathsMatchTheQ12Model) {
    // Up to 1024 columns the rows are blended first; wider images go pixel by
    // pixel. Both must give the stated formula exactly.
    const auto coord = Coord;
    const int rows = 5;
    for (auto [cols, dr, dc] : {std::tuple{1500, 3, 1100}, std::tuple{1500, 7, 700}, std::tuple{900, 9, 1000},
                                std::tuple{900, 2, 450}}) {
        const auto src = xrtest::RandomImage<uint8_t>(rows * cols, cols + dc, 255);
        std::vector<uint8_t> out(static_cast<size_t>(dr) * dc);
        XrResizeBilinear_8u(src.data(), rows, cols, out.data(), dr, dc);
        for (int i = 0; i < dr; ++i)
            for (int j = 0; j < dc; ++j) {
                int y0, y1, x0, x1;
                uint32_t wy, wx;
                coord(i, rows, dr, &y0, &y1, &wy);
                coord(j, cols, dc, &x0, &x1, &wx);
                const uint32_t l = src[y0 * cols + x0] * (4096 - wy) + src[y1 * cols + x0] * wy;
                const uint32_t r = src[y0 * cols + x1] * (4096 - wy) + src[y1 * cols + x1] * wy;
                ASSERT_EQ(out[i * dc + j], (l * (4096 - wx) + r * wx + 8388608u) >> 24)
                    << cols << "->" << dc << ": " << i << "," << j;
            }
    }
}

TEST(XrResizeBilinear, ConstantsStayConstant) {
    for (auto [dr, dc] : {std::pair{1, 1}, std::pair{3, 200}, std::pair{160, 256}, std::pair{17, 9}}) {
        std::vector<uint8_t> s8(80 * 128, 201), d8(static_cast<size_t>(dr) * dc);
        XrResizeBilinear_8u(s8.data(), 80, 128, d8.data(), dr, dc);
        EXPECT_EQ(d8, std::vector<uint8_t>(d8.size(), 201));
        std::vector<uint16_t> s16(36 * 176, 65535), d16(static_cast<size_t>(dr) * dc);
        XrResizeBilinear_16u(s16.data(), 36, 176, d16.data(), dr, dc);
        EXPECT_EQ(d16, std::vector<uint16_t>(d16.size(), 65535));
    }
}

TEST(XrResizeBilinear, SingleRowAndColumnSourcesStayInside) {
    const uint8_t row[2] = {0, 100};
    std::vector<uint8_t> out(3 * 4, 0xEE);
    XrResizeBilinear_8u(row, 1, 2, out.data(), 3, 4);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 4 * y, out.begin() + 4 * y + 4),
                  (std::vector<uint8_t>{0, 25, 75, 100}));
    }
    const uint16_t pixel = 777;
    std::vector<uint16_t> big(5 * 6);
    XrResizeBilinear_16u(&pixel, 1, 1, big.data(), 5, 6);
    EXPECT_EQ(big, std::vector<uint16_t>(30, 777));
}

TEST(XrResizeBilinear, NothingHappensForEmptyOrNullArguments) {
    const uint8_t src[4] = {1, 2, 3, 4};
    uint8_t dst[4] = {9, 9, 9, 9};
    XrResizeBilinear_8u(src, 2, 2, dst, 0, 2);
    XrResizeBilinear_8u(src, 0, 2, dst, 2, 2);
    XrResizeBilinear_8u(nullptr, 2, 2, dst, 2, 2);
    XrResizeBilinear_8u(src, 2, 2, dst, 2, -1);
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), std::vector<uint8_t>(4, 9));
}

}  // namespace
