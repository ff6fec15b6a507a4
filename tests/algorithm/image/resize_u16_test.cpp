// Bilinear 16-bit resampling: the same size (rows i - 1 and i averaged, the
// extrapolated corner), halving, enlarging by 2 equal to the fixed-weight
// doubling, the clamp of extrapolated sums (black, not the low 16 bits of a
// negative number) and calls that write nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <vector>

#include "algorithm/image/resize_u16.h"

namespace {

// Pseudo-random pixels of a fixed seed (xorshift), range 0..limit-1.
std::vector<uint16_t> noise(int rows, int cols, uint32_t seed, uint32_t limit = 32641) {
    std::vector<uint16_t> v(static_cast<size_t>(rows) * cols);
    for (uint16_t& p : v) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        p = static_cast<uint16_t>(seed % limit);
    }
    return v;
}

int clamp16(float v) {
    const int t = static_cast<int>(v);
    return t < 0 ? 0 : (t > 65535 ? 65535 : t);
}

TEST(ResizeBilinearU16, SameSizeAveragesRowAndColumnPairs) {
    for (auto [rows_, cols_] : {std::pair{5, 7}, std::pair{128, 80}, std::pair{2, 2}}) {
        const int rows = rows_, cols = cols_;  // captured below
        const std::vector<uint16_t> src = noise(rows, cols, 7u + rows);
        std::vector<uint16_t> dst(src.size(), 0xDEAD);
        resize_bilinear_u16(dst.data(), src.data(), rows, cols, rows, cols);
        auto s = [&](int r, int c) { return static_cast<float>(src[r * cols + c]); };
        for (int i = 1; i < rows; ++i)
            for (int j = 1; j < cols; ++j) {
                // fy = fx = 0.5: the four weights are each 0.25.
                const float want =
                    s(i - 1, j - 1) * 0.25f + s(i - 1, j) * 0.25f + s(i, j - 1) * 0.25f + s(i, j) * 0.25f;
                ASSERT_EQ(dst[i * cols + j], clamp16(want)) << rows << "x" << cols << " at " << i << "," << j;
            }
        const float corner = 2.25f * s(0, 0) - 0.75f * s(0, 1) - 0.75f * s(1, 0) + 0.25f * s(1, 1);
        EXPECT_NEAR(dst[0], clamp16(corner), 1) << rows << "x" << cols;
    }
}

TEST(ResizeBilinearU16, HalvingPicksOddSourcePixels) {
    const int rows = 16, cols = 12;
    const std::vector<uint16_t> src = noise(rows, cols, 99);
    std::vector<uint16_t> dst(rows / 2 * cols / 2);
    resize_bilinear_u16(dst.data(), src.data(), rows, cols, rows / 2, cols / 2);
    for (int i = 1; i < rows / 2; ++i)
        for (int j = 1; j < cols / 2; ++j)
            ASSERT_EQ(dst[i * cols / 2 + j], src[(2 * i - 1) * cols + 2 * j - 1]);
    for (int j = 1; j < cols / 2; ++j) {
        // Row 0: fy = -1 at fx = 0, so 2 x row 0 - row 1.
        const int want = 2 * src[2 * j - 1] - src[cols + 2 * j - 1];
        ASSERT_EQ(dst[j], want < 0 ? 0 : want) << j;
    }
}

// The resize rule written out: pixel i at source (i - 0.5) s between rows
// y0 = trunc(trunc(s i) - 0.5) and y0 + 1, the sum in the stated order.
std::vector<uint16_t> resize_reference(const std::vector<uint16_t>& src, int rows, int cols, int drows,
                                       int dcols) {
    std::vector<uint16_t> d(static_cast<size_t>(drows) * dcols);
    const float sy = float(rows) / float(drows), sx = float(cols) / float(dcols);
    for (int i = 0; i < drows; ++i)
        for (int j = 0; j < dcols; ++j) {
            const int y0 = int(float(int(sy * float(i))) - 0.5f), x0 = int(float(int(sx * float(j))) - 0.5f);
            const float fy = (float(i) - 0.5f) * sy - float(y0), fx = (float(j) - 0.5f) * sx - float(x0);
            auto s = [&](int r, int c) { return float(src[r * cols + c]); };
            d[i * dcols + j] =
                uint16_t(clamp16(s(y0, x0) * (1 - fy) * (1 - fx) + s(y0, x0 + 1) * (1 - fy) * fx +
                                 s(y0 + 1, x0) * fy * (1 - fx) + s(y0 + 1, x0 + 1) * fy * fx));
        }
    return d;
}

// The doubling rule written out: pairs (0, 1) with -0.25 and 0.25 for
// indexes 0 and 1, then ((i >> 1) - 1, i >> 1) with 0.75 (even), 1.25 (odd).
std::vector<uint16_t> doubling_reference(const std::vector<uint16_t>& src, int cols, int drows, int dcols) {
    auto rule = [](int i, int* a, int* b, float* w) {
        *a = i < 2 ? 0 : (i >> 1) - 1;
        *b = i < 2 ? 1 : i >> 1;
        *w = i == 0 ? -0.25f : i == 1 ? 0.25f : (i & 1) ? 1.25f : 0.75f;
    };
    std::vector<uint16_t> d(static_cast<size_t>(drows) * dcols);
    for (int i = 0; i < drows; ++i)
        for (int j = 0; j < dcols; ++j) {
            int r0, r1, c0, c1;
            float wy, wx;
            rule(i, &r0, &r1, &wy);
            rule(j, &c0, &c1, &wx);
            auto s = [&](int r, int c) { return float(src[r * cols + c]); };
            d[i * dcols + j] = uint16_t(clamp16(s(r0, c0) * (1 - wy) * (1 - wx) + s(r0, c1) * (1 - wy) * wx +
                                                s(r1, c0) * wy * (1 - wx) + s(r1, c1) * wy * wx));
        }
    return d;
}

TEST(ResizeBilinearU16, AgainstTheRuleEnlargingByTwoIsTheDoubling) {
    for (auto [rows, cols] : {std::pair{80, 64}, std::pair{3, 5}, std::pair{2, 2}, std::pair{7, 4}}) {
        const std::vector<uint16_t> src = noise(rows, cols, 5u * rows + cols);
        const auto want = resize_reference(src, rows, cols, 2 * rows, 2 * cols);
        EXPECT_EQ(want, doubling_reference(src, cols, 2 * rows, 2 * cols)) << rows << "x" << cols;
        std::vector<uint16_t> a(4 * src.size(), 1), b(4 * src.size(), 2);
        resize_bilinear_u16(a.data(), src.data(), rows, cols, 2 * rows, 2 * cols);
        upsample2_u16(b.data(), src.data(), cols, 2 * rows, 2 * cols);
        EXPECT_EQ(a, want) << rows << "x" << cols;
        EXPECT_EQ(b, want) << rows << "x" << cols;
    }
    // Other scales against the rule, and the doubling of odd sizes.
    for (auto [rows, cols, drows, dcols] : {std::tuple{80, 64, 160, 127}, std::tuple{9, 7, 4, 3},
                                            std::tuple{128, 80, 128, 80}, std::tuple{5, 6, 13, 11}}) {
        const std::vector<uint16_t> src = noise(rows, cols, uint32_t(drows + dcols));
        std::vector<uint16_t> a(size_t(drows) * dcols, 1);
        resize_bilinear_u16(a.data(), src.data(), rows, cols, drows, dcols);
        EXPECT_EQ(a, resize_reference(src, rows, cols, drows, dcols)) << drows << "x" << dcols;
    }
    for (auto [rows, cols, drows, dcols] :
         {std::tuple{3, 5, 5, 9}, std::tuple{2, 2, 3, 3}, std::tuple{4, 4, 8, 7}}) {
        const std::vector<uint16_t> src = noise(rows, cols, uint32_t(drows * dcols));
        std::vector<uint16_t> b(size_t(drows) * dcols, 1);
        upsample2_u16(b.data(), src.data(), cols, drows, dcols);
        EXPECT_EQ(b, doubling_reference(src, cols, drows, dcols)) << drows << "x" << dcols;
    }
}

TEST(UpsampleU16, WeightsOfRowsZeroToFive) {
    // One column of values down the rows, constant along each row: the
    // column weights sum to 1, so each output row is the row blend alone.
    const int rows = 4, cols = 3;
    const uint16_t rowv[rows] = {1000, 2000, 4000, 3000};
    std::vector<uint16_t> src(rows * cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) src[r * cols + c] = rowv[r];
    std::vector<uint16_t> dst(2 * rows * 2 * cols);
    upsample2_u16(dst.data(), src.data(), cols, 2 * rows, 2 * cols);
    // Rows 0..5: 1.25 r0 - 0.25 r1, 0.75 r0 + 0.25 r1, 0.25 r0 + 0.75 r1,
    // -0.25 r0 + 1.25 r1, then rows 1 and 2 likewise.
    const int want[6] = {750, 1250, 1750, 2250, 3500, 4500};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(dst[i * 2 * cols + 3], want[i], 1) << i;
}

TEST(ResizeBilinearU16, ExtrapolationBelowZeroIsBlackAboveRangeIsWhite) {
    // Dark first row over a bright image: row 0 of the enlargement is
    // 1.25 x 0 - 0.25 x 30000 = -7500 (58036 as low 16 bits).
    const int rows = 6, cols = 6;
    std::vector<uint16_t> src(rows * cols, 30000);
    for (int k = 0; k < cols; ++k) src[k] = 0;
    std::vector<uint16_t> dst(4 * rows * cols, 0x5555);
    resize_bilinear_u16(dst.data(), src.data(), rows, cols, 2 * rows, 2 * cols);
    for (int j = 0; j < 2 * cols; ++j) EXPECT_EQ(dst[j], 0) << j;
    EXPECT_EQ(dst[2 * 2 * cols + 5], 22500);  // row 2: 0.25 x 0 + 0.75 x 30000
    // Bright first row over a black second one: 1.25 x 65535 stops at 65535.
    std::vector<uint16_t> bright(rows * cols, 0);
    for (int k = 0; k < cols; ++k) bright[k] = 65535;
    resize_bilinear_u16(dst.data(), bright.data(), rows, cols, 2 * rows, 2 * cols);
    EXPECT_EQ(dst[4], 65535);  // row 0: 1.25 x row 0 - 0.25 x row 1
}

TEST(ResizeBilinearU16, CallsItCannotServeWriteNothing) {
    const std::vector<uint16_t> src = noise(4, 4, 3);
    std::vector<uint16_t> dst(64, 0x1234);
    const std::vector<uint16_t> untouched = dst;
    resize_bilinear_u16(dst.data(), src.data(), 1, 4, 8, 8);  // one source row
    resize_bilinear_u16(dst.data(), src.data(), 4, 1, 8, 8);  // one source column
    resize_bilinear_u16(dst.data(), src.data(), 4, 4, 0, 8);
    resize_bilinear_u16(dst.data(), src.data(), 4, 4, 8, -1);
    resize_bilinear_u16(dst.data(), nullptr, 4, 4, 8, 8);
    upsample2_u16(dst.data(), src.data(), 4, 1, 8);
    upsample2_u16(dst.data(), nullptr, 4, 8, 8);
    EXPECT_EQ(dst, untouched);
    resize_bilinear_u16(nullptr, src.data(), 4, 4, 8, 8);  // no crash
}

TEST(UpsampleU16, UniformStaysUniform) {
    const std::vector<uint16_t> src(5 * 7, 12345);
    std::vector<uint16_t> dst(10 * 14);
    upsample2_u16(dst.data(), src.data(), 7, 10, 14);
    for (uint16_t v : dst) ASSERT_NEAR(v, 12345, 1);
}

}  // namespace
