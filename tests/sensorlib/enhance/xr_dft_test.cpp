// Two-dimensional DFT against a direct transform in double precision over
// power-of-two, mixed, odd-prime and one-line sizes (the sensor sizes
// included), round trips, the clamping inverse, the quadrant shifts for odd
// and even sizes, and the refused arguments and memory of every wrapper.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "sensorlib/enhance/xr_dft.h"
#include "tests/sensorlib/enhance/xr_enhance_test_support.h"

namespace {

using Buf = std::vector<ST_Complex>;
using CD = std::complex<double>;

Buf RandomComplex(int rows, int cols, uint32_t seed) {
    const auto re = xrtest::RandomImage<uint32_t>(static_cast<int64_t>(rows) * cols, seed, 2000);
    const auto im = xrtest::RandomImage<uint32_t>(static_cast<int64_t>(rows) * cols, seed + 1, 2000);
    Buf b(re.size());
    for (size_t i = 0; i < b.size(); ++i) {
        b[i] =
            ST_Complex{static_cast<float>(re[i]) / 8.0f - 125.0f, static_cast<float>(im[i]) / 8.0f - 125.0f};
    }
    return b;
}

// The definition summed directly in double precision, rows then columns (the
// two-dimensional sum is separable); e^(-+2 pi i m / n) from a table by m mod n.
std::vector<CD> DirectDft(const Buf& x, int rows, int cols, bool inverse) {
    const double sign = inverse ? 1.0 : -1.0;
    auto table = [&](int n) {
        std::vector<CD> t(static_cast<size_t>(n));
        for (int m = 0; m < n; ++m) t[m] = std::polar(1.0, sign * 2.0 * M_PI * m / n);
        return t;
    };
    const auto wc = table(cols), wr = table(rows);
    std::vector<CD> tmp(x.size()), out(x.size());
    for (int r = 0; r < rows; ++r) {
        for (int l = 0; l < cols; ++l) {
            CD s = 0.0;
            for (int c = 0; c < cols; ++c)
                s += CD(x[r * cols + c].re, x[r * cols + c].im) * wc[(l * c) % cols];
            tmp[r * cols + l] = s;
        }
    }
    for (int l = 0; l < cols; ++l) {
        for (int k = 0; k < rows; ++k) {
            CD s = 0.0;
            for (int r = 0; r < rows; ++r) s += tmp[r * cols + l] * wr[(k * r) % rows];
            out[k * cols + l] = inverse ? s / static_cast<double>(rows * cols) : s;
        }
    }
    return out;
}

// Largest error relative to the largest magnitude of the reference.
double RelError(const Buf& got, const std::vector<CD>& ref) {
    double err = 0.0, mag = 1e-30;
    for (size_t i = 0; i < ref.size(); ++i) {
        err = std::max(err, std::abs(CD(got[i].re, got[i].im) - ref[i]));
        mag = std::max(mag, std::abs(ref[i]));
    }
    return err / mag;
}

struct Dims {
    int rows, cols;
};

// Radix 4 / 2 (64 x 80 = 16*4 x 16*5), 56 = 8*7 (generic 7), 7 x 9, 13 x 17
// (generic primes), 1 x n and n x 1, 3 (the twiddle whose cosine is negative),
// 45 = 5*3*3, the sensor sizes.
constexpr Dims kDims[] = {{64, 80}, {56, 56}, {7, 9}, {13, 17}, {1, 12},   {1, 3},    {3, 1},   {25, 1},
                          {3, 3},   {45, 6},  {2, 2}, {5, 4},   {128, 80}, {196, 40}, {176, 36}};

TEST(XrDft2D, ForwardAndInverseMatchTheDirectTransform) {
    for (const Dims d : kDims) {
        const Buf x = RandomComplex(d.rows, d.cols, static_cast<uint32_t>(d.rows * 31 + d.cols));
        for (int inverse : {0, 1}) {
            Buf out(x.size());
            ASSERT_EQ(XrDft2D(x.data(), d.rows, d.cols, inverse, out.data()), 0);
            EXPECT_LT(RelError(out, DirectDft(x, d.rows, d.cols, inverse != 0)), 1e-4)
                << d.rows << "x" << d.cols << (inverse ? " inverse" : " forward");
        }
    }
}

TEST(XrDft2D, InPlaceRoundTripRestoresTheBuffer) {
    for (const Dims d : kDims) {
        const Buf x = RandomComplex(d.rows, d.cols, 77);
        Buf b = x;
        ASSERT_EQ(XrDft2D(b.data(), d.rows, d.cols, 0, b.data()), 0);
        ASSERT_EQ(XrDft2D(b.data(), d.rows, d.cols, 1, b.data()), 0);
        double err = 0.0;
        for (size_t i = 0; i < x.size(); ++i) {
            err = std::max({err, static_cast<double>(std::fabs(b[i].re - x[i].re)),
                            static_cast<double>(std::fabs(b[i].im - x[i].im))});
        }
        EXPECT_LT(err, 1e-3) << d.rows << "x" << d.cols;
    }
}

TEST(XrDft2D, ConstantImageHasOnlyTheZeroFrequency) {
    const int rows = 64, cols = 80;
    const enhtest::Bytes img(static_cast<size_t>(rows) * cols, 37);
    Buf spectrum(img.size());
    ASSERT_EQ(XrDftForwardU8(img.data(), rows, cols, spectrum.data()), 0);
    EXPECT_FLOAT_EQ(spectrum[0].re, 37.0f * rows * cols);
    for (size_t i = 1; i < spectrum.size(); ++i) {
        ASSERT_LT(std::hypot(spectrum[i].re, spectrum[i].im), 1e-2) << i;
    }
    std::vector<float> back(img.size());
    ASSERT_EQ(XrDftRealInverse(spectrum.data(), rows, cols, back.data()), 0);
    for (float v : back) ASSERT_NEAR(v, 37.0f, 1e-3);
}

TEST(XrDft2D, RealWrappersFeedTheRealParts) {
    const int rows = 13, cols = 17;
    const enhtest::Bytes img = enhtest::RandomBytes(cols, rows, 5);
    std::vector<float> f(img.begin(), img.end());
    Buf a(img.size()), b(img.size());
    ASSERT_EQ(XrDftForwardU8(img.data(), rows, cols, a.data()), 0);
    ASSERT_EQ(XrDftRealForward(f.data(), rows, cols, b.data()), 0);
    Buf x(img.size());
    for (size_t i = 0; i < x.size(); ++i) x[i] = ST_Complex{f[i], 0.0f};
    EXPECT_LT(RelError(a, DirectDft(x, rows, cols, false)), 1e-4);
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i].re, b[i].re);
}

TEST(XrDft2D, InverseToBytesClampsAndTruncates) {
    // A spectrum whose inverse is the three values at (0, 0), (0, 1), (0, 2).
    const int rows = 1, cols = 3;
    const Buf values = {{300.7f, 0.0f}, {-3.0f, 0.0f}, {17.9f, 0.0f}};
    Buf spectrum(3);
    ASSERT_EQ(XrDft2D(values.data(), rows, cols, 0, spectrum.data()), 0);
    enhtest::Bytes out(3, 9);
    ASSERT_EQ(XrDftInverseU8(spectrum.data(), rows, cols, out.data()), 0);
    EXPECT_EQ(out, (enhtest::Bytes{255, 0, 17}));
}

TEST(XrDft2D, ShiftsMoveTheZeroFrequencyAndUndoEachOther) {
    for (const Dims d : {Dims{8, 8}, Dims{7, 9}, Dims{1, 5}, Dims{4, 1}, Dims{13, 17}}) {
        Buf b(static_cast<size_t>(d.rows) * d.cols);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = ST_Complex{static_cast<float>(i), -static_cast<float>(i)};
        const Buf x = b;
        XrFftShift(b.data(), d.rows, d.cols);
        for (int r = 0; r < d.rows; ++r) {
            for (int c = 0; c < d.cols; ++c) {
                const int to = ((r + d.rows / 2) % d.rows) * d.cols + (c + d.cols / 2) % d.cols;
                ASSERT_EQ(b[to].re, x[r * d.cols + c].re) << d.rows << "x" << d.cols;
            }
        }
        XrIfftShift(b.data(), d.rows, d.cols);
        for (size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b[i].re, x[i].re);
    }
    Buf b(64);
    b[0] = ST_Complex{1.0f, 2.0f};
    XrFftShift(b.data(), 8, 8);
    EXPECT_EQ(b[4 * 8 + 4].re, 1.0f);
    const Buf before = b;
    XrSafeAllocFailAt(1);
    XrFftShift(b.data(), 8, 8);  // no scratch: unchanged
    XrSafeAllocFailAt(0);
    EXPECT_EQ(b[4 * 8 + 4].re, before[4 * 8 + 4].re);
}

// Factor lists worked out by hand from the rule: n <= 5 whole; the power of
// two first; the odd factors after it reversed (all reversed without one).
TEST(XrDftEngine, FactorizeOrdersThePowerOfTwoThenTheReversedOddFactors) {
    const struct {
        int32_t n;
        std::vector<int32_t> f;
    } cases[] = {
        {1, {1}},        {4, {4}},        {5, {5}},     {6, {2, 3}},     {8, {8}},
        {9, {3, 3}},     {45, {5, 3, 3}}, {56, {8, 7}}, {60, {4, 5, 3}}, {80, {16, 5}},
        {63, {7, 3, 3}}, {77, {11, 7}},   {13, {13}},   {96, {32, 3}},   {150, {2, 5, 5, 3}},
        {1024, {1024}},
    };
    for (const auto& c : cases) {
        int32_t f[kXrDftMaxStages] = {};
        const int32_t count = XrDftFactorize(c.n, f);
        EXPECT_EQ(std::vector<int32_t>(f, f + count), c.f) << c.n;
    }
    int32_t f[kXrDftMaxStages];
    EXPECT_EQ(XrDftFactorize(0, f), 0);
    EXPECT_EQ(XrDftFactorize(8, nullptr), 0);
}

// A plan from XrDftInit and XrDft1D over several lanes: each lane is the
// direct transform of its line, bit for bit what XrDft2D gives a 1 x n row,
// and the inverse by the two negations.
TEST(XrDftEngine, OneDimensionalTransformOverLanes) {
    for (const int32_t n : {1, 2, 3, 4, 7, 12, 16, 45, 56, 80, 128}) {
        SCOPED_TRACE(n);
        const int32_t lanes = 3;
        std::vector<uint64_t> block(static_cast<size_t>(XrDftPlanBytes(n, lanes) / 8 + 1));
        XrDftPlan plan;
        ASSERT_EQ(XrDftInit(n, lanes, block.data(), &plan), 0);
        EXPECT_EQ(plan.n, n);
        EXPECT_EQ(plan.tw[0].re, 1.0f);
        if (n % 2 == 0) {
            EXPECT_EQ(plan.tw[n / 2].re, -1.0f);
        }
        std::vector<Buf> lines;
        std::vector<float> re(static_cast<size_t>(n * lanes)), im(re.size());
        for (int32_t b = 0; b < lanes; ++b) {
            lines.push_back(RandomComplex(1, n, static_cast<uint32_t>(n * 7 + b)));
            for (int32_t e = 0; e < n; ++e) {
                const ST_Complex v = lines.back()[static_cast<size_t>(plan.perm[e])];
                re[static_cast<size_t>(e * lanes + b)] = v.re;
                im[static_cast<size_t>(e * lanes + b)] = v.im;
            }
        }
        std::vector<float> ire = re, iim = im;
        ASSERT_EQ(XrDft1D(&plan, re.data(), im.data(), lanes), 0);
        for (auto& v : iim) v = -v;
        ASSERT_EQ(XrDft1D(&plan, ire.data(), iim.data(), lanes), 0);
        for (int32_t b = 0; b < lanes; ++b) {
            Buf got(static_cast<size_t>(n)), inv(static_cast<size_t>(n)), row(static_cast<size_t>(n));
            for (int32_t e = 0; e < n; ++e) {
                const size_t k = static_cast<size_t>(e * lanes + b);
                got[static_cast<size_t>(e)] = ST_Complex{re[k], im[k]};
                inv[static_cast<size_t>(e)] =
                    ST_Complex{ire[k] / static_cast<float>(n), -iim[k] / static_cast<float>(n)};
            }
            EXPECT_LT(RelError(got, DirectDft(lines[static_cast<size_t>(b)], 1, n, false)), 1e-5);
            EXPECT_LT(RelError(inv, DirectDft(lines[static_cast<size_t>(b)], 1, n, true)), 1e-5);
            if (n > 1) {
                ASSERT_EQ(
                    XrDft2D(lines[static_cast<size_t>(b)].data(), 1, static_cast<uint16_t>(n), 0, row.data()),
                    0);
                for (int32_t e = 0; e < n; ++e) {
                    EXPECT_EQ(row[static_cast<size_t>(e)].re, got[static_cast<size_t>(e)].re) << e;
                    EXPECT_EQ(row[static_cast<size_t>(e)].im, got[static_cast<size_t>(e)].im) << e;
                }
            }
        }
        EXPECT_EQ(XrDft1D(&plan, re.data(), im.data(), lanes + 1), -1);  // more lanes than the scratch
    }
    XrDftPlan plan;
    uint64_t block[16];
    EXPECT_EQ(XrDftInit(0, 1, block, &plan), -1);
    EXPECT_EQ(XrDftInit(4, 1, nullptr, &plan), -1);
    EXPECT_EQ(XrDft1D(nullptr, nullptr, nullptr, 1), -1);
    EXPECT_EQ(XrDftPlanBytes(0, 1), 0);
}

// The twiddle table by its rule: w[0] = 1, w[n/2] = -1 for even n, the upper
// half the exact conjugates of the lower, w1 for powers of two the single
// precision (cos, -sin)(2 pi / 2^m), every entry near e^(-2 pi i k / n)
// (the product's rounding grows with n).
TEST(XrDftEngine, TwiddleTableFollowsItsRule) {
    for (const int32_t n : {3, 5, 7, 8, 9, 11, 12, 16, 45, 56, 64, 80, 128, 256, 1024, 4096}) {
        SCOPED_TRACE(n);
        std::vector<uint64_t> block(static_cast<size_t>(XrDftPlanBytes(n, 1) / 8 + 1));
        XrDftPlan plan;
        ASSERT_EQ(XrDftInit(n, 1, block.data(), &plan), 0);
        EXPECT_EQ(plan.tw[0].re, 1.0f);
        EXPECT_EQ(plan.tw[0].im, 0.0f);
        if (n % 2 == 0) {
            EXPECT_EQ(plan.tw[n / 2].re, -1.0f);
            EXPECT_EQ(plan.tw[n / 2].im, 0.0f);
        }
        for (int32_t k = 1; k <= (n - 1) / 2; ++k) {
            EXPECT_EQ(plan.tw[n - k].re, plan.tw[k].re) << k;
            EXPECT_EQ(plan.tw[n - k].im, -plan.tw[k].im) << k;
        }
        // The rounding of the running product grows with the length.
        const double tol = 1e-6 + 1e-8 * n;
        for (int32_t k = 0; k < n; ++k) {
            const double a = -2.0 * M_PI * k / n;
            EXPECT_NEAR(plan.tw[k].re, std::cos(a), tol) << k;
            EXPECT_NEAR(plan.tw[k].im, std::sin(a), tol) << k;
        }
        if ((n & (n - 1)) == 0) {
            EXPECT_EQ(plan.tw[1].re, static_cast<float>(std::cos(2.0 * M_PI / n)));
            EXPECT_EQ(plan.tw[1].im, -static_cast<float>(std::sin(2.0 * M_PI / n)));
        }
    }
}

TEST(XrDft2D, RefusedArgumentsAndMemory) {
    Buf b(12);
    EXPECT_EQ(XrDft2D(b.data(), 3, 4, 2, b.data()), -1);
    EXPECT_EQ(XrDft2D(nullptr, 3, 4, 0, b.data()), -1);
    EXPECT_EQ(XrDft2D(b.data(), 0, 4, 0, b.data()), -1);
    EXPECT_EQ(XrDftForwardU8(nullptr, 3, 4, b.data()), -1);
    EXPECT_EQ(XrDftInverseU8(b.data(), 3, 4, nullptr), -1);
    const Buf x = RandomComplex(12, 10, 3);
    Buf out(x.size());
    xrtest::WalkAllocFailures([&] { return XrDft2D(x.data(), 12, 10, 1, out.data()); },
                              [](int r) { return r == -2; }, [](int) {});
    const enhtest::Bytes img = enhtest::RandomBytes(10, 12, 4);
    // The forward wrappers report the transform's memory failure as no memory.
    xrtest::WalkAllocFailures([&] { return XrDftForwardU8(img.data(), 12, 10, out.data()); },
                              [](int r) { return r == -2; }, [](int) {});
    std::vector<float> real(img.begin(), img.end());
    xrtest::WalkAllocFailures([&] { return XrDftRealForward(real.data(), 12, 10, out.data()); },
                              [](int r) { return r == -2; }, [](int) {});
    EXPECT_EQ(XrDftForwardU8(img.data(), 0, 10, out.data()), -3);  // sizes the transform refuses
    EXPECT_EQ(XrDftRealForward(real.data(), 12, 0, out.data()), -3);
    // The inverse wrappers report a failed transform instead of success, and
    // leave the destination untouched.
    enhtest::Bytes bytes(img.size());
    std::vector<float> floats(img.size());
    const int n = xrtest::WalkStatusFailures<uint8_t>(
        bytes, 0xCD, [&] { return XrDftInverseU8(x.data(), 12, 10, bytes.data()); }, {-2, -3});
    EXPECT_EQ(n, 2);
    XrSafeAllocFailAt(2);
    EXPECT_EQ(XrDftRealInverse(x.data(), 12, 10, floats.data()), -3);
    XrSafeAllocFailAt(0);
}

}  // namespace
