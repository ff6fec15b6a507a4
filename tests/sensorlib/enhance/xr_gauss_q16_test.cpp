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

// The float taps written out from the rule: sigma <= 0 gives
// ((n - 1) / 2 - 1) * 0.3 + 0.8; w[i] = exp((i - c)^2 * -0.5 / sigma^2) stored
// as float, then each float times 1 / (sum of the double values).
std::vector<float> KernelRef(int n, float sigma) {
    const double s = sigma <= 0 ? ((n - 1) * 0.5 - 1) * 0.3 + 0.8 : sigma;
    const double c = (n - 1) * 0.5;
    std::vector<float> w(static_cast<size_t>(n));
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double e = std::exp((i - c) * (i - c) * (-0.5 / (s * s)));
        w[static_cast<size_t>(i)] = static_cast<float>(e);
        sum += e;
    }
    for (auto& v : w) v = static_cast<float>(static_cast<double>(v) * (1 / sum));
    return w;
}

// Separable reference: truncated Q16 taps of KernelRef, rows then columns,
// each >> 16, borders by reflect-101; only columns below 4 * (cols / 4).
Words BlurRef(const Words& src, int rows, int cols, int32_t sigmaQ16, int k) {
    const std::vector<float> w = KernelRef(k, static_cast<float>(sigmaQ16 * (1.0 / 65536)));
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

// The passes alone: taps (1/4, 1/2, 1/4) in Q16 over hand-summed samples;
// outputs come in groups of four, so the last n mod 4 are left alone.
TEST(XrGaussPassesQ16, WorkedSumsAndTheUnwrittenTail) {
    const uint32_t wq[3] = {16384, 32768, 16384};
    const Words row{4, 8, 1, 3, 100, 7, 65535, 9};  // n = 6 outputs need 8 samples
    std::vector<uint32_t> out(6, 0xDEAD);
    ASSERT_EQ(XrGaussRowPass_Q16(row.data(), 6, wq, 3, out.data()), 0);
    // (4 + 16 + 1) / 4 = 5.25, (8 + 2 + 3) / 4 = 3.25, (1 + 6 + 100) / 4, (3 + 200 + 7) / 4
    EXPECT_EQ(out, (std::vector<uint32_t>{5, 3, 26, 52, 0xDEAD, 0xDEAD}));
    // Three work rows of n = 5: centre row times 1/2, its neighbours times 1/4.
    const std::vector<uint32_t> rows{1, 2, 3, 4, 5, 10, 20, 30, 40, 50, 7, 7, 8, 8, 9};
    Words col(5, 0xBEEF);
    ASSERT_EQ(XrGaussColPass_Q16(rows.data(), 5, wq, 3, col.data()), 0);
    // (1 + 20 + 7) / 4 = 7, (2 + 40 + 7) / 4 = 12.25, (3 + 60 + 8) / 4, (4 + 80 + 8) / 4
    EXPECT_EQ(col, (Words{7, 12, 17, 23, 0xBEEF}));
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
    // Every tap of the chains' kernels (and the default sigma) bit for bit.
    for (const int n : {3, 5, 7, 25, 31, 99}) {
        for (const float sigma : {0.0f, 65535.0f / 65536.0f, 1.0f, 4.0f, 6.0f}) {
            std::vector<float> got(static_cast<size_t>(n));
            ASSERT_EQ(XrGaussKernel_32f(n, got.data(), sigma), 0);
            EXPECT_EQ(got, KernelRef(n, sigma)) << n << " " << sigma;
        }
    }
    struct Case {
        int p, n, want;
    };
    for (const Case c : {Case{-1, 5, 1}, Case{5, 5, 3}, Case{-7, 5, 1}, Case{3, 1, 0}, Case{2, 5, 2}}) {
        EXPECT_EQ(XrBorderReflect101(c.p, c.n), c.want) << c.p << " " << c.n;
    }
}

TEST(XrPadReflect16u, RepeatsTheEdgeAndRefusesLargePads) {
    struct Case {
        int rows, cols, py, px;
    };
    // Pads up to the whole image (py = rows, px = cols) are allowed.
    for (const Case c : {Case{5, 4, 3, 4}, Case{2, 3, 2, 1}}) {
        const Words src = RandomWords(c.rows * c.cols, 3, 999);
        Words dst(static_cast<size_t>((c.rows + 2 * c.py) * (c.cols + 2 * c.px)));
        ASSERT_EQ(XrPadReflect_16u(src.data(), c.rows, c.cols, c.py, c.px, dst.data()), 0);
        for (int y = 0; y < c.rows + 2 * c.py; ++y) {
            for (int x = 0; x < c.cols + 2 * c.px; ++x) {
                EXPECT_EQ(dst[y * (c.cols + 2 * c.px) + x],
                          src[enhtest::Symmetric(y - c.py, c.rows) * c.cols +
                              enhtest::Symmetric(x - c.px, c.cols)]);
            }
        }
    }
    const int rows = 5, cols = 4;
    const Words src = RandomWords(rows * cols, 3, 999);
    Words dst(static_cast<size_t>((2 * rows + 1 + rows) * (3 * cols + 2)));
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
    // Halving a finger-sized image, shrinking by other ratios and enlarging
    // (both clamps of the source position) against the formula written out.
    struct Size {
        int rows, cols, orows, ocols;
    };
    for (const Size z : {Size{128, 80, 64, 40}, Size{5, 7, 3, 4}, Size{3, 3, 7, 5}, Size{2, 4, 5, 9}}) {
        const int rows = z.rows, cols = z.cols, orows = z.orows, ocols = z.ocols;
        SCOPED_TRACE(testing::Message() << rows << "x" << cols << " to " << orows << "x" << ocols);
        const Words src = RandomWords(rows * cols, 11, 65535);
        Words dst(static_cast<size_t>(orows * ocols));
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
    }
    EXPECT_EQ(XrResizeQ12_16u(four.data(), 1, 4, 2, 2, two.data()), -1);
    EXPECT_EQ(XrResizeQ12_16u(four.data(), 4, 1, 2, 2, two.data()), -1);
}

TEST(XrUpsample2x, WorkedImageAndRefusal) {
    const Words s{10, 20, 30, 40};
    Words d(16);
    ASSERT_EQ(XrUpsample2x_16u(s.data(), 2, 2, 4, 4, d.data()), 0);
    EXPECT_EQ(Words(d.begin(), d.begin() + 8), (Words{10, 15, 20, 20, 20, 25, 30, 30}));
    // Every rule on odd sums (the shifts truncate). The buffer runs on past
    // the 2 x 2 image so that a read beyond its last row shows.
    const Words t{10, 21, 31, 44, 1000, 1000};
    ASSERT_EQ(XrUpsample2x_16u(t.data(), 2, 2, 4, 4, d.data()), 0);
    EXPECT_EQ(d, (Words{10, 15, 21, 21, 20, 26, 32, 32, 31, 37, 44, 44, 31, 37, 44, 44}));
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
        // The four steps worked by hand, exact: (0, 0) counts as x <= 0;
        // (1001, 1001) freezes after step 0 and then follows the Y > 0 rule on
        // Y = 0 (X 2002, 2002, 2253, 2316; a negative Y shifts toward minus
        // infinity); (1, 1000) and (1000, 1) use all four angles (X 1642, 1639);
        // (4, 3) and (5, -9) end on odd rounded magnitudes.
        {0, 0, 12868, 0, 0, 0},
        {1001, 1001, 3217, 0, 1410, 0},
        {1, 1000, -194, 0, 1000, 0},
        {1000, 1, 6628, 0, 998, 0},
        {4, 3, 3604, 0, 5, 0},
        {5, -9, 11056, 0, 10, 0},
        {-7, -20, -11550, 0, 21, 0},
    };
    for (const auto& c : cases) {
        int32_t x = c.x;
        const int a = XrCordicAtan2_Q12(&c.y, &x);
        EXPECT_NEAR(a, c.angle, c.tol) << c.y << "," << c.x;
        EXPECT_NEAR(x, c.mag, c.magTol) << c.y << "," << c.x;
    }
}

}  // namespace
