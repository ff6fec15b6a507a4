// Fixed-point blur, padding, resampling and CORDIC of the 16-bit chains.
// The blur is compared with a plain 64-bit separable reference over the same
// truncated taps and reflect-101 borders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "sensorlib/enhance/xr_gauss_q16.h"
#include "tests/sensorlib/enhance/xr_enhance_test_support.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

using Words = std::vector<uint16_t>;

Words RandomWords(int n, uint32_t seed, uint32_t max) {
    auto b = xrtest::RandomImage<uint16_t>(n, seed, max);
    return Words(b.begin(), b.end());
}

// Separable reference: Q16 taps from XrGaussKernel_32f, rows then columns,
// each >> 16, borders by reflect-101; only columns below 4 * (cols / 4).
Words BlurRef(const Words& src, int rows, int cols, int32_t sigmaQ16, int k) {
    std::vector<float> w(k);
    XrGaussKernel_32f(k, w.data(), static_cast<float>(sigmaQ16 * (1.0 / 65536)));
    std::vector<uint64_t> q(k);
    for (int i = 0; i < k; ++i) q[i] = static_cast<uint64_t>(static_cast<double>(w[i]) * 65536.0);
    const int r = k / 2;
    std::vector<uint64_t> tmp(static_cast<size_t>(rows) * cols);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            uint64_t s = 0;
            for (int t = 0; t < k; ++t) s += src[y * cols + enhtest::Reflect101(x + t - r, cols)] * q[t];
            tmp[y * cols + x] = s >> 16;
        }
    }
    Words out(src.size(), 0xBEEF);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < (cols & ~3); ++x) {
            uint64_t s = 0;
            for (int t = 0; t < k; ++t) s += tmp[enhtest::Reflect101(y + t - r, rows) * cols + x] * q[t];
            out[y * cols + x] = static_cast<uint16_t>(s >> 16);
        }
    }
    return out;
}

TEST(XrGaussBlurQ16, MatchesTheSeparableReference) {
    struct Case {
        int rows, cols, sigmaQ16, k;
    };
    // The chains' settings, a width above 256 (the byte index table capped
    // it) and a width that is not a multiple of 4.
    const Case cases[] = {{128, 80, 0x60000, 31}, {80, 64, 0x40000, 25}, {196, 40, 0x10000, 7},
                          {176, 36, 65535, 5},    {20, 300, 0x20000, 9}, {9, 50, 0, 5}};
    for (const auto& c : cases) {
        const Words src = RandomWords(c.rows * c.cols, c.k, 65535);
        Words dst(src.size(), 0xBEEF);
        ASSERT_EQ(XrGaussBlurQ16_16u(src.data(), c.rows, c.cols, c.sigmaQ16, c.k, dst.data()), 0);
        EXPECT_EQ(dst, BlurRef(src, c.rows, c.cols, c.sigmaQ16, c.k))
            << c.rows << "x" << c.cols << " k " << c.k;
    }
}

TEST(XrGaussBlurQ16, ConstantImagesAndRefusals) {
    const Words flat(12 * 16, 200);
    Words dst(flat.size());
    ASSERT_EQ(XrGaussBlurQ16_16u(flat.data(), 12, 16, 0x10000, 7, dst.data()), 0);
    for (uint16_t v : dst) {
        EXPECT_LE(v, 200);
        EXPECT_GE(v, 197);  // two truncations
    }
    struct Bad {
        int rows, cols, k;
    };
    // Even sizes read a tap past the kernel, above 100 past the table, rows
    // not above r cannot be reflected.
    for (const Bad b :
         {Bad{12, 16, 6}, Bad{12, 16, 0}, Bad{120, 16, 101}, Bad{3, 16, 7}, Bad{0, 16, 3}, Bad{12, 0, 3}}) {
        EXPECT_EQ(XrGaussBlurQ16_16u(flat.data(), b.rows, b.cols, 0x10000, b.k, dst.data()), -1) << b.k;
    }
    EXPECT_EQ(XrGaussBlurQ16_16u(nullptr, 12, 16, 0x10000, 7, dst.data()), -1);
    xrtest::WalkAllocFailures([&] { return XrGaussBlurQ16_16u(flat.data(), 12, 16, 0x10000, 7, dst.data()); },
                              [](int r) { return r == -3; }, [](int) {});
}

TEST(XrGaussKernel32f, DefaultSigmaAndReflection) {
    float w[5];
    ASSERT_EQ(XrGaussKernel_32f(5, w, 0), 0);
    float w11[5];
    XrGaussKernel_32f(5, w11, 1.1f);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(w[i], w11[i], 1e-7) << i;
    EXPECT_EQ(w[0], w[4]);
    EXPECT_EQ(w[1], w[3]);
    EXPECT_NEAR(w[0] + w[1] + w[2] + w[3] + w[4], 1.0f, 1e-6);
    struct Case {
        int p, n, want;
    };
    for (const Case c : {Case{-1, 5, 1}, Case{5, 5, 3}, Case{-7, 5, 1}, Case{3, 1, 0}, Case{2, 5, 2}}) {
        EXPECT_EQ(XrBorderReflect101(c.p, c.n), c.want) << c.p << " " << c.n;
    }
}

TEST(XrPadReflect16u, RepeatsTheEdgeAndRefusesLargePads) {
    const int rows = 5, cols = 4, py = 3, px = 4;
    const Words src = RandomWords(rows * cols, 3, 999);
    Words dst((rows + 2 * py) * (cols + 2 * px));
    ASSERT_EQ(XrPadReflect_16u(src.data(), rows, cols, py, px, dst.data()), 0);
    for (int y = 0; y < rows + 2 * py; ++y) {
        for (int x = 0; x < cols + 2 * px; ++x) {
            EXPECT_EQ(dst[y * (cols + 2 * px) + x],
                      src[enhtest::Symmetric(y - py, rows) * cols + enhtest::Symmetric(x - px, cols)]);
        }
    }
    EXPECT_EQ(XrPadReflect_16u(src.data(), rows, cols, rows + 1, 0, dst.data()), -1);
    EXPECT_EQ(XrPadReflect_16u(src.data(), rows, cols, 0, cols + 1, dst.data()), -1);
    std::vector<uint32_t> sq(4);
    const Words a{5, 1, 0, 9, 7, 7}, b{2, 4, 0, 0, 7, 7};
    XrSquaredDiff_16u(a.data(), b.data(), 2, 2, 3, sq.data());
    EXPECT_EQ(sq, (std::vector<uint32_t>{9, 9, 81, 0}));
}

TEST(XrResizeQ12, BlockMeansAndTheQ12Formula) {
    const Words four{0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60};
    Words two(4);
    ASSERT_EQ(XrResizeQ12_16u(four.data(), 4, 4, 2, 2, two.data()), 0);
    EXPECT_EQ(two, (Words{10, 18, 42, 50}));
    // Halving a finger-sized image against the formula written out.
    const int rows = 128, cols = 80, orows = 64, ocols = 40;
    const Words src = RandomWords(rows * cols, 11, 255);
    Words dst(orows * ocols);
    ASSERT_EQ(XrResizeQ12_16u(src.data(), rows, cols, orows, ocols, dst.data()), 0);
    auto coord = [](int i, int n, int on, int* ip, int* f) {
        const int p = ((2 * i + 1) * n * 2048) / on - 2048;
        *ip = p >> 12;
        *f = p & 4095;
        if (*ip < 0)
            *ip = 0, *f = 0;
        else if (*ip > n - 2)
            *ip = n - 2, *f = 4096;
    };
    for (int y = 0; y < orows; ++y) {
        for (int x = 0; x < ocols; ++x) {
            int iy, fy, ix, fx;
            coord(y, rows, orows, &iy, &fy);
            coord(x, cols, ocols, &ix, &fx);
            auto p = [&](int yy, int xx) { return int64_t{src[yy * cols + xx]}; };
            const int64_t v =
                int64_t{4096 - fy} * (4096 - fx) * p(iy, ix) + int64_t{4096 - fy} * fx * p(iy, ix + 1) +
                int64_t{fy} * (4096 - fx) * p(iy + 1, ix) + int64_t{fy} * fx * p(iy + 1, ix + 1);
            EXPECT_EQ(dst[y * ocols + x], (v + (1 << 23)) >> 24);
        }
    }
    EXPECT_EQ(XrResizeQ12_16u(four.data(), 1, 4, 2, 2, two.data()), -1);
    EXPECT_EQ(XrResizeQ12_16u(four.data(), 4, 1, 2, 2, two.data()), -1);
}

TEST(XrUpsample2x, WorkedImageAndRefusal) {
    const Words s{10, 20, 30, 40};
    Words d(16);
    ASSERT_EQ(XrUpsample2x_16u(s.data(), 2, 2, 4, 4, d.data()), 0);
    EXPECT_EQ(Words(d.begin(), d.begin() + 8), (Words{10, 15, 20, 20, 20, 25, 30, 30}));
    Words odd(9);
    ASSERT_EQ(XrUpsample2x_16u(s.data(), 2, 2, 3, 3, odd.data()), 0);
    EXPECT_EQ(odd, (Words{10, 15, 20, 20, 25, 30, 30, 35, 40}));
    EXPECT_EQ(XrUpsample2x_16u(s.data(), 2, 2, 5, 4, d.data()), -1);
    EXPECT_EQ(XrUpsample2x_16u(s.data(), 2, 2, 4, 5, d.data()), -1);
}

TEST(XrCordicAtan2Q12, AnglesAndMagnitudes) {
    struct Case {
        int32_t y, x;
        int angle, tol;
        int32_t mag, magTol;
    };
    const Case cases[] = {
        {0, -5, 12868, 0, 5, 0},
        {0, 7, 0, 0, 7, 0},
        {3, 0, 6434, 0, 3, 0},
        {-3, 0, -6434, 0, 3, 0},
        {100, 100, 3217, 509, 141, 2},
        {-100, 100, -3217, 509, 141, 2},
        {100, -100, 9651, 509, 141, 2},
        {-100, -100, -9651, 509, 141, 2},
        // X * 39898 passes 32 bits: the magnitude of (2^30, 2^30) is about 1.518e9.
        {1 << 30, 1 << 30, 3217, 509, 1518500250, 8000000},
    };
    for (const auto& c : cases) {
        int32_t x = c.x;
        const int a = XrCordicAtan2_Q12(&c.y, &x);
        EXPECT_NEAR(a, c.angle, c.tol) << c.y << "," << c.x;
        EXPECT_NEAR(x, c.mag, c.magTol) << c.y << "," << c.x;
    }
}

}  // namespace
