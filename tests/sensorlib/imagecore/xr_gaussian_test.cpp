// Gaussian kernels and blurs: the exponential and the kernels against
// hand-worked values, the Q16 blurs on fixtures worked out by hand, the
// 16-bit blur's long kernels (64-bit sums, results limited to the range), the
// float blur against a direct reference, in-place use, argument checks and
// the allocation-failure exits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "sensorlib/imagecore/xr_gaussian.h"
#include "sensorlib/imagecore/xr_morphology.h"
#include "tests/sensorlib/imagecore/xr_filter_test_support.h"

namespace {

TEST(XrFastExp, PowerTimesSeries) {
    EXPECT_EQ(XrFastExp(0.0), 1.0);
    EXPECT_DOUBLE_EQ(XrFastExp(-1.0), 1.0 / 2.718281);
    EXPECT_NEAR(XrFastExp(0.5), std::exp(0.5), 3e-10);
    EXPECT_NEAR(XrFastExp(2.25), 2.718281 * 2.718281 * std::exp(0.25), 1e-9);
    // Huge arguments end quickly at infinity and zero.
    EXPECT_TRUE(std::isinf(XrFastExp(1e12)));
    EXPECT_EQ(XrFastExp(-1e12), 0.0);
}

TEST(XrGaussianKernel, TableAndComputedKernels) {
    float k[9];
    XrGetGaussianKernel(k, 5, -1.0);
    EXPECT_EQ(std::vector<float>(k, k + 5), (std::vector<float>{0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f}));
    XrGetGaussianKernel(k, 5, 1.0);
    const double expected[5] = {0.0544887, 0.2442013, 0.4026200, 0.2442013, 0.0544887};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(k[i], expected[i], 1e-6);
    float k9[9];
    XrGetGaussianKernel(k, 9, 0.0);
    XrGetGaussianKernel(k9, 9, 1.7);
    EXPECT_EQ(std::vector<float>(k, k + 9), std::vector<float>(k9, k9 + 9));
    float k3[3];
    XrGaussKernel3(k3, 0.0);
    EXPECT_EQ(std::vector<float>(k3, k3 + 3), (std::vector<float>{0.25f, 0.5f, 0.25f}));
    XrGaussKernel3(k3, 1.0);
    const double e = std::exp(-0.5), sum = 1 + 2 * e;
    EXPECT_NEAR(k3[0], e / sum, 1e-6);
    EXPECT_NEAR(k3[1], 1 / sum, 1e-6);
}

TEST(XrGaussianBlur, EightBitFixtures) {
    // 0 0 100 0 0 in every row gives 0 25 50 25 0 (taps 16384 32768 16384).
    std::vector<uint8_t> img(4 * 5);
    for (int y = 0; y < 4; ++y) img[y * 5 + 2] = 100;
    std::vector<uint8_t> out(img.size());
    ASSERT_EQ(XrImgGaussianblur(img.data(), 4, 5, -1.0f, out.data()), 0);
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 5 * y, out.begin() + 5 * y + 5),
                  (std::vector<uint8_t>{0, 25, 50, 25, 0}));
    }
    // A constant 200 stays 200 under both blurs for sigma 0 or less.
    std::vector<uint8_t> flat(6 * 7, 200), flatOut(flat.size());
    for (auto blur : {XrImgGaussianblur, XrGaussianBlur_8u}) {
        ASSERT_EQ(blur(flat.data(), 6, 7, 0.0f, flatOut.data()), 0);
        EXPECT_EQ(flatOut, flat);
    }
    // One column: the row pass sees the pixel three times.
    const std::vector<uint8_t> column = {10, 10, 10, 10};
    uint8_t c[4];
    ASSERT_EQ(XrGaussianBlur_8u(column.data(), 4, 1, -1.0f, c), 0);
    EXPECT_EQ(std::vector<uint8_t>(c, c + 4), column);
    // Both blurs agree for sigma 0 or less on any image.
    const auto rnd = xrtest::RandomImage<uint8_t>(36 * 176, 8, 255);
    std::vector<uint8_t> a(rnd.size()), b(rnd.size());
    ASSERT_EQ(XrImgGaussianblur(rnd.data(), 36, 176, -1.0f, a.data()), 0);
    ASSERT_EQ(XrGaussianBlur_8u(rnd.data(), 36, 176, -1.0f, b.data()), 0);
    EXPECT_EQ(a, b);
}

TEST(XrGaussianBlur, SixteenBitLongKernels) {
    // Outer zero taps change nothing: 19 taps with 5 zeros a side equal 9 taps.
    const int32_t inner[9] = {1000, 4000, 9000, 14000, 9536, 14000, 9000, 4000, 1000};
    int32_t outer[19] = {};
    for (int i = 0; i < 9; ++i) outer[5 + i] = inner[i];
    const auto src = xrtest::RandomImage<uint16_t>(30 * 40, 6, 65535);
    std::vector<uint16_t> a(src.size()), b(src.size());
    ASSERT_EQ(XrGaussianBlur_16u(src.data(), 30, 40, 19, 0.0f, outer, a.data()), 0);
    ASSERT_EQ(XrGaussianBlur_16u(src.data(), 30, 40, 9, 0.0f, inner, b.data()), 0);
    EXPECT_EQ(a, b);

    // 19 taps of 3500 sum to 66500: white sums exceed 32 bits and the result
    // 65535 * 66500^2 / 2^32 is limited to 65535 instead of wrapping.
    int32_t heavy[19];
    for (int32_t& t : heavy) t = 3500;
    std::vector<uint16_t> white(20 * 20, 65535), w(white.size());
    ASSERT_EQ(XrGaussianBlur_16u(white.data(), 20, 20, 19, 0.0f, heavy, w.data()), 0);
    EXPECT_EQ(w, white);
    // The computed 99-tap kernel on white stays white as well.
    ASSERT_EQ(XrGaussianBlur_16u(white.data(), 20, 20, 99, 30.0f, nullptr, w.data()), 0);
    for (uint16_t v : w) ASSERT_GE(v, 65530);

    EXPECT_EQ(XrGaussianBlur_16u(white.data(), 20, 20, 100, 1.0f, nullptr, w.data()), -1);
    EXPECT_EQ(XrGaussianBlur_16u(white.data(), 20, 20, -5, 1.0f, nullptr, w.data()), -1);
}

// The separable Q16 rule pixel by pixel: a row pass over reflect-101
// neighbours shifted down by 16, then the column pass; sums in 64 bits, the
// result limited to 0..65535 (16-bit) or its low 8 bits (8-bit).
template <typename P>
std::vector<P> ReferenceBlur(const std::vector<P>& src, int rows, int cols, const int32_t* q, int n) {
    const int r = n / 2;
    std::vector<int64_t> mid(src.size());
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            int64_t acc = 0;
            for (int k = 0; k < n; ++k)
                acc += int64_t{q[k]} * src[y * cols + XrReflect101Index(x + k - r, cols)];
            mid[y * cols + x] = acc < 0 ? 0 : std::min<int64_t>(acc >> 16, UINT32_MAX);
        }
    std::vector<P> out(src.size());
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            int64_t acc = 0;
            for (int k = 0; k < n; ++k)
                acc += int64_t{q[k]} * mid[XrReflect101Index(y + k - r, rows) * cols + x];
            const int64_t v = acc < 0 ? 0 : acc >> 16;
            out[y * cols + x] =
                sizeof(P) == 1 ? static_cast<P>(v & 0xFF) : static_cast<P>(std::min<int64_t>(v, 65535));
        }
    return out;
}

// The fast forms (binomial 8-bit taps on 16-bit values, 16-bit kernels with
// non-negative taps summing to at most 65536 in 32 bits) and the general
// forms against the rule: every sensor size, odd widths, one row, one column.
TEST(XrGaussianBlur, FastFormsMatchTheSeparableRule) {
    const std::pair<int, int> sizes[] = {{128, 80}, {80, 64}, {196, 40}, {176, 36}, {360, 256},
                                         {7, 13},   {9, 21},  {1, 9},    {9, 1},    {3, 3}};
    const int32_t binomial[3] = {16384, 32768, 16384};
    int32_t sigma1[5];
    {
        float taps[5];
        XrGetGaussianKernel(taps, 5, 1.0);
        for (int k = 0; k < 5; ++k) sigma1[k] = static_cast<int32_t>(taps[k] * 65536.0f + 0.5f);
    }
    const int32_t heavy[5] = {20000, 20000, 30000, 20000, 20000};  // sums above 65536: 64-bit form
    const int32_t negative[3] = {-8000, 81536, -8000};             // negative taps: 64-bit form
    for (auto [rows, cols] : sizes) {
        const auto s8 = xrtest::RandomImage<uint8_t>(rows * cols, rows + cols, 255);
        std::vector<uint8_t> d8(s8.size());
        ASSERT_EQ(XrGaussianBlur_8u(s8.data(), rows, cols, -1.0f, d8.data()), 0);
        EXPECT_EQ(d8, ReferenceBlur(s8, rows, cols, binomial, 3)) << rows << "x" << cols;
        ASSERT_EQ(XrImgGaussianblur(s8.data(), rows, cols, 0.0f, d8.data()), 0);
        EXPECT_EQ(d8, ReferenceBlur(s8, rows, cols, binomial, 3)) << rows << "x" << cols;
        float t3[3];
        XrGetGaussianKernel(t3, 3, 1.0);
        int32_t k3[3];
        for (int k = 0; k < 3; ++k) k3[k] = static_cast<int32_t>(t3[k] * 65536.0f + 0.5f);
        ASSERT_EQ(XrGaussianBlur_8u(s8.data(), rows, cols, 1.0f, d8.data()), 0);
        EXPECT_EQ(d8, ReferenceBlur(s8, rows, cols, k3, 3)) << rows << "x" << cols;

        const auto s16 = xrtest::RandomImage<uint16_t>(rows * cols, 3 * rows + cols, 65535);
        std::vector<uint16_t> d16(s16.size());
        ASSERT_EQ(XrGaussianBlur_16u(s16.data(), rows, cols, 5, 1.0f, nullptr, d16.data()), 0);
        EXPECT_EQ(d16, ReferenceBlur(s16, rows, cols, sigma1, 5)) << rows << "x" << cols;
        ASSERT_EQ(XrGaussianBlur_16u(s16.data(), rows, cols, 5, 0.0f, heavy, d16.data()), 0);
        EXPECT_EQ(d16, ReferenceBlur(s16, rows, cols, heavy, 5)) << rows << "x" << cols;
        ASSERT_EQ(XrGaussianBlur_16u(s16.data(), rows, cols, 3, 0.0f, negative, d16.data()), 0);
        EXPECT_EQ(d16, ReferenceBlur(s16, rows, cols, negative, 3)) << rows << "x" << cols;
    }
}

TEST(XrGaussianBlur, SixteenBitKsizeZeroIsOneTap) {
    // ksize 0 (like 1) gives r = 0: one tap, 65536 from the kernel builder, so
    // a copy; a caller's single tap of 32768 halves in each pass (truncating).
    const auto src = xrtest::RandomImage<uint16_t>(7 * 9, 4, 65535);
    std::vector<uint16_t> out(src.size());
    ASSERT_EQ(XrGaussianBlur_16u(src.data(), 7, 9, 0, 1.0f, nullptr, out.data()), 0);
    EXPECT_EQ(out, src);
    const int32_t half[1] = {32768};
    ASSERT_EQ(XrGaussianBlur_16u(src.data(), 7, 9, 0, 0.0f, half, out.data()), 0);
    for (size_t i = 0; i < src.size(); ++i) ASSERT_EQ(out[i], src[i] / 2 / 2) << i;
}

TEST(XrGaussianBlur, FloatBlurMatchesTheDirectSeparableSum) {
    const int rows = 11, cols = 13;
    const auto src = xrtest::RandomImage<float>(rows * cols, 2, 1000);
    float taps[9];
    XrGetGaussianKernel(taps, 9, 1.3);
    std::vector<double> rowPass(src.size());
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            double s = 0;
            for (int k = 0; k < 9; ++k) s += src[y * cols + XrReflect101Index(x + k - 4, cols)] * taps[k];
            rowPass[y * cols + x] = s;
        }
    std::vector<float> out(src.size());
    ASSERT_EQ(XrGaussianBlur_32f(src.data(), rows, cols, 1.3f, out.data()), 0);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            double s = 0;
            for (int k = 0; k < 9; ++k) s += rowPass[XrReflect101Index(y + k - 4, rows) * cols + x] * taps[k];
            ASSERT_NEAR(out[y * cols + x], s, 1e-3);
        }
    // Images smaller than the kernel still reflect inside.
    std::vector<float> tiny = {5.0f, 5.0f}, t(2);
    ASSERT_EQ(XrGaussianBlur_32f(tiny.data(), 1, 2, 1.0f, t.data()), 0);
    EXPECT_NEAR(t[0], 5.0f, 1e-5);
}

TEST(XrGaussianBlur, InPlaceEqualsSeparateBuffers) {
    const auto s8 = xrtest::RandomImage<uint8_t>(40 * 196, 1, 255);
    std::vector<uint8_t> d8(s8.size()), i8 = s8;
    ASSERT_EQ(XrGaussianBlur_8u(s8.data(), 40, 196, 0.8f, d8.data()), 0);
    ASSERT_EQ(XrGaussianBlur_8u(i8.data(), 40, 196, 0.8f, i8.data()), 0);
    EXPECT_EQ(i8, d8);
    const auto s16 = xrtest::RandomImage<uint16_t>(20 * 30, 2, 65535);
    std::vector<uint16_t> d16(s16.size()), i16 = s16;
    ASSERT_EQ(XrGaussianBlur_16u(s16.data(), 20, 30, 5, 1.0f, nullptr, d16.data()), 0);
    ASSERT_EQ(XrGaussianBlur_16u(i16.data(), 20, 30, 5, 1.0f, nullptr, i16.data()), 0);
    EXPECT_EQ(i16, d16);
    const auto sF = xrtest::RandomImage<float>(20 * 30, 3, 255);
    std::vector<float> dF(sF.size()), iF = sF;
    ASSERT_EQ(XrGaussianBlur_32f(sF.data(), 20, 30, 2.0f, dF.data()), 0);
    ASSERT_EQ(XrGaussianBlur_32f(iF.data(), 20, 30, 2.0f, iF.data()), 0);
    EXPECT_EQ(iF, dF);
}

TEST(XrGaussianBlur, ErrorExits) {
    std::vector<uint8_t> u8(10 * 10);
    std::vector<uint16_t> u16(100);
    std::vector<float> f(100);
    EXPECT_EQ(XrImgGaussianblur(nullptr, 10, 10, -1.0f, u8.data()), -1);
    EXPECT_EQ(XrGaussianBlur_8u(u8.data(), 0, 10, -1.0f, u8.data()), -1);
    EXPECT_EQ(XrGaussianBlur_16u(u16.data(), 10, 10, 5, 1.0f, nullptr, nullptr), -1);
    EXPECT_EQ(XrGaussianBlur_32f(f.data(), 10, -1, 1.0f, f.data()), -1);

    const auto s8 = xrtest::RandomImage<uint8_t>(100, 1, 255);
    const auto s16 = xrtest::RandomImage<uint16_t>(100, 2, 65535);
    const auto sF = xrtest::RandomImage<float>(100, 3, 255);
    EXPECT_EQ(xrtest::WalkStatusFailures<uint8_t>(
                  u8, 1, [&] { return XrGaussianBlur_8u(s8.data(), 10, 10, 1.0f, u8.data()); }, {-2}),
              4);
    EXPECT_EQ(xrtest::WalkStatusFailures<uint16_t>(
                  u16, 1,
                  [&] { return XrGaussianBlur_16u(s16.data(), 10, 10, 5, 1.0f, nullptr, u16.data()); }, {-2}),
              4);
    EXPECT_EQ(xrtest::WalkStatusFailures<float>(
                  f, 1, [&] { return XrGaussianBlur_32f(sF.data(), 10, 10, 1.0f, f.data()); }, {-2}),
              5);
    xrtest::LogCapture log;
    EXPECT_EQ(xrtest::WalkStatusFailures<uint8_t>(
                  u8, 1, [&] { return XrImgGaussianblur(s8.data(), 10, 10, -1.0f, u8.data()); }, {-2}),
              4);
    EXPECT_TRUE(log.Has("brenvolta-lib:'XrImgGaussianblur' malloc memory fail, ret = -2\n"));
}

}  // namespace
