// Scale-space Gaussians, box passes and Gabor filters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "sensorlib/imagecore/xr_gauss_gabor.h"
#include "sensorlib/imagecore/xr_simd.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

XrImage* MakeF(int32_t rows, int32_t cols, float (*fn)(int, int)) {
    XrSize s{rows, cols};
    XrImage* img = XrCreateImage(&s, DEPTH_32F);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x)
            reinterpret_cast<float*>(img->imageData + y * img->widthStep)[x] = fn(x, y);
    }
    return img;
}
float F(const XrImage* img, int x, int y) {
    return reinterpret_cast<const float*>(img->imageData + y * img->widthStep)[x];
}
float Flat(int, int) { return 50.0f; }
float Texture(int x, int y) { return static_cast<float>((x * 29 + y * 53) % 97); }

TEST(XrGauss, OrientBins) {
    const std::pair<int, int> cases[] = {{0, 0},   {8, 1},  {172, 11}, {173, 0}, {-10, 11}, {170, 11},
                                         {200, 1}, {20, 1}, {180, 0},  {360, 0}, {-180, 0}, {97, 6}};
    for (auto [angle, bin] : cases) EXPECT_EQ(XrOrientBin(angle, 15.000001f), bin) << angle;
}

TEST(XrGauss, RunTimeTableMatchesTheFixedKernels) {
    ASSERT_EQ(XrInitGaussKernels(1, 6, 1.6f, 0.5f), 0);
    ASSERT_EQ(g_gaussLevels, 6);
    const uint16_t lengths[6] = {9, 9, 11, 13, 15, 19};
    const double sigmas[6] = {1.24900, 1.22627, 1.54501, 1.94659, 2.45255, 3.09002};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(g_gaussKsize[i], lengths[i]) << i;
        EXPECT_EQ(g_gaussKernels[i][0], 1.0f);
        for (int j = 1; j <= lengths[i] / 2; ++j) {
            EXPECT_NEAR(g_gaussKernels[i][j], std::exp(-j * j / (2 * sigmas[i] * sigmas[i])), 2e-5)
                << i << "/" << j;
        }
    }
    // The fixed table is the same table: both smoothings agree exactly.
    XrImage* src = MakeF(12, 21, Texture);
    XrImage* a = MakeF(12, 21, Flat);
    XrImage* b = MakeF(12, 21, Flat);
    for (int level = 0; level < 6; ++level) {
        ASSERT_EQ(XrGaussianSmooth(src, a, level), 0);
        ASSERT_EQ(XrGaussianSmoothDyn(src, b, level), 0);
        EXPECT_EQ(0, std::memcmp(a->imageData, b->imageData, a->imageSize)) << level;
    }
    XrReleaseGaussKernels();
    EXPECT_EQ(g_gaussLevels, 0);
    EXPECT_EQ(g_gaussKernels, nullptr);
    EXPECT_EQ(XrGaussianSmoothDyn(src, b, 0), -1);
    for (XrImage* i : {src, a, b}) XrReleaseImage(&i);
}

TEST(XrGauss, InitRefusalsAndAllocationFailures) {
    EXPECT_EQ(XrInitGaussKernels(1, 3, 1.6f, 0.5f), -1);
    EXPECT_EQ(XrInitGaussKernels(1, 6, 0.0f, 0.5f), -1);
    EXPECT_EQ(XrInitGaussKernels(1, 6, 1.6f, -1.0f), -1);
    // A level count whose tables exceed 32 bits of bytes is memory that cannot be had.
    EXPECT_EQ(XrInitGaussKernels(1, (1 << 28) + 1, 1.6f, 0.5f), -2);
    EXPECT_EQ(g_gaussLevels, 0);
    xrtest::WalkAllocFailures(
        [] { return XrInitGaussKernels(0, 5, 1.6f, 0.5f); },
        [](int r) { return r == -2 && g_gaussLevels == 0 && g_gaussKernels == nullptr; },
        [](int) { XrReleaseGaussKernels(); });
}

TEST(XrGauss, SeparableSmoothingKeepsAConstantAndRenormalisesBorders) {
    // Narrower than the kernel, so every output uses the border rule.
    for (auto [h, w] : {std::pair{9, 14}, std::pair{3, 4}, std::pair{1, 1}}) {
        XrImage* img = MakeF(h, w, Flat);
        ASSERT_EQ(XrGaussianSmooth(img, img, 5), 0);  // in place
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) EXPECT_NEAR(F(img, x, y), 50.0f, 1e-4f) << w << "x" << h;
        }
        XrReleaseImage(&img);
    }
    XrImage* img = MakeF(4, 4, Flat);
    xrtest::LogCapture log;
    EXPECT_EQ(XrGaussianSmooth(img, img, 6), -1);
    xrtest::WalkAllocFailures([&] { return XrGaussianSmooth(img, img, 0); }, [](int r) { return r == -1; },
                              [](int) {});
    EXPECT_TRUE(log.Has("brenvolta-lib:XrGaussianSmooth...pKernel == NULL\n"));
    EXPECT_TRUE(log.Has("brenvolta-lib:XrGaussianSmooth...pImg == NULL\n"));
    EXPECT_TRUE(log.Has("brenvolta-lib:XrGaussianSmooth...pTemp == NULL\n"));
    XrReleaseImage(&img);
}

TEST(XrGauss, BoxPassMeansOverTheInsideWindow) {
    XrImage* src = MakeF(1, 4, [](int x, int) { return 4.0f * static_cast<float>(x); });  // 0 4 8 12
    XrImage* dst = MakeF(1, 4, Flat);
    ASSERT_EQ(XrBoxPass_32f(src, dst, 3), 1);
    EXPECT_EQ(F(dst, 0, 0), 2.0f);               // (0 + 4) * 0.5
    EXPECT_EQ(F(dst, 1, 0), 12.0f * 0.333333f);  // reciprocal rounded to six places
    EXPECT_EQ(F(dst, 3, 0), 10.0f);
    XrReleaseImage(&dst);
    XrReleaseImage(&src);

    XrImage* flat = MakeF(5, 6, Flat);
    XrImage* out = MakeF(5, 6, Texture);
    ASSERT_EQ(XrBoxPass_32f(flat, out, 3), 1);
    EXPECT_EQ(F(out, 0, 0), 50.0f);  // corners average 4 pixels: exact
    EXPECT_EQ(F(out, 5, 4), 50.0f);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 6; ++x) EXPECT_NEAR(F(out, x, y), 50.0f, 1e-4f);
    }
    ASSERT_EQ(XrBoxPass_32f(flat, out, 1), 1);  // below 2: a copy
    EXPECT_EQ(0, std::memcmp(out->imageData, flat->imageData, flat->imageSize));
    EXPECT_EQ(XrBoxPass_32f(flat, flat, 3), 0);
    xrtest::WalkAllocFailures([&] { return XrBoxPass_32f(flat, out, 5); }, [](int r) { return r == 0; },
                              [](int) {});
    XrReleaseImage(&out);
    XrReleaseImage(&flat);
}

TEST(XrGauss, BoxSmoothingFollowsItsPassTable) {
    XrImage* src = MakeF(10, 12, Texture);
    XrImage* dst = MakeF(10, 12, Flat);
    ASSERT_EQ(XrGaussianSmoothBox(src, dst, 0, 16), 1);  // no pass: a copy
    EXPECT_EQ(0, std::memcmp(dst->imageData, src->imageData, src->imageSize));

    // Mode 4, level 3: passes 3, 3, 5. src ends after two, dst after three.
    XrImage* ref = MakeF(10, 12, Texture);
    XrImage* t = MakeF(10, 12, Flat);
    XrImage* want = MakeF(10, 12, Flat);
    XrBoxPass_32f(ref, t, 3);
    XrBoxPass_32f(t, ref, 3);
    XrBoxPass_32f(ref, want, 5);
    ASSERT_EQ(XrGaussianSmoothBox(src, dst, 3, 4), 1);
    EXPECT_EQ(0, std::memcmp(src->imageData, ref->imageData, ref->imageSize));
    EXPECT_EQ(0, std::memcmp(dst->imageData, want->imageData, want->imageSize));
    // Mode 0, level 1: passes 3, 3, 3, 5 into a distinct dst (which the
    // passes use as their work image): src and dst both end after all four.
    XrImage* src4 = MakeF(10, 12, Texture);
    XrImage* ref4 = MakeF(10, 12, Texture);
    XrImage* t4 = MakeF(10, 12, Flat);
    XrBoxPass_32f(ref4, t4, 3);
    XrBoxPass_32f(t4, ref4, 3);
    XrBoxPass_32f(ref4, t4, 3);
    XrBoxPass_32f(t4, ref4, 5);
    ASSERT_EQ(XrGaussianSmoothBox(src4, dst, 1, 0), 1);
    EXPECT_EQ(0, std::memcmp(src4->imageData, ref4->imageData, ref4->imageSize));
    EXPECT_EQ(0, std::memcmp(dst->imageData, ref4->imageData, ref4->imageSize));
    for (XrImage* i : {src4, ref4, t4}) XrReleaseImage(&i);
    // Mode 0, level 0: four passes, src == dst.
    ASSERT_EQ(XrGaussianSmoothBox(src, src, 0, 0), 1);
    EXPECT_EQ(XrGaussianSmoothBox(src, dst, 6, 0), 0);
    xrtest::WalkAllocFailures([&] { return XrGaussianSmoothBox(src, dst, 2, 4); },
                              [](int r) { return r == 0; }, [](int) {});
    for (XrImage* i : {src, dst, ref, t, want}) XrReleaseImage(&i);
}

// The eight-row AVX2 form of the box pass against the plain row loop, bit for
// bit: random floats (fractions, negatives, the pyramid's range) at every
// sensor size and its doubled image, heights that leave rows for the plain
// tail or take no block at all, widths on each side of the smallest that
// takes the results straight from the lanes into the rows (8) and with no
// inside block of four there (11), and every window the scale space uses and
// a few more (even widths, windows wider than the image).
TEST(XrGauss, BoxPassEightRowFormGivesThePlainBits) {
    if (!XrUseAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    const std::pair<int32_t, int32_t> sizes[] = {
        {80, 128}, {160, 256}, {64, 80}, {128, 160}, {40, 196}, {80, 392}, {36, 176}, {72, 352}, {256, 360},
        {13, 7},   {5, 9},     {17, 15}, {3, 20},    {8, 16},   {7, 24},   {11, 8},   {12, 9}};
    uint32_t seed = 2463534242u;
    const auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    for (const auto& [cols, rows] : sizes) {
        XrImage* src = MakeF(rows, cols, Flat);
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < cols; ++x) {
                const float v = static_cast<float>(next() % 2000000) / 7777.0f - 20.0f;
                reinterpret_cast<float*>(src->imageData + y * src->widthStep)[x] = v;
            }
        }
        XrImage* wide = MakeF(rows, cols, Flat);
        XrImage* plain = MakeF(rows, cols, Flat);
        for (const int32_t w : {2, 3, 4, 5, 7, 9, 15, 17}) {
            g_xrAvx2Allowed = true;
            ASSERT_EQ(XrBoxPass_32f(src, wide, w), 1);
            g_xrAvx2Allowed = false;
            ASSERT_EQ(XrBoxPass_32f(src, plain, w), 1);
            EXPECT_EQ(0, std::memcmp(wide->imageData, plain->imageData, plain->imageSize))
                << cols << " x " << rows << ", window " << w;
        }
        g_xrAvx2Allowed = true;
        for (XrImage* i : {src, wide, plain}) XrReleaseImage(&i);
    }
}

TEST(XrGabor, KernelAndBank) {
    ST_FilterKernel k{};
    ASSERT_EQ(XrGaborKernel(&k, 1.0f, 1.9f, 0.5f, 0.0f, 5, 3), 0);
    EXPECT_EQ(k.size, 7);
    float sum = 0.0f;
    for (int i = 0; i < 49; ++i) sum += k.data[i];
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
    for (int i = 0; i < 49; ++i) EXPECT_EQ(k.data[i], k.data[48 - i]);  // even phase: point symmetric
    ASSERT_EQ(XrGaborKernel(&k, 1.0f, 1.9f, 0.0f, 0.0f, 5, 1), 0);      // rebuilt: old data released
    EXPECT_EQ(k.size, 3);
    EXPECT_EQ(XrGaborKernel(nullptr, 1.0f, 1.9f, 0.0f, 0.0f, 5, 1), -1);
    XR_SAFE_FREE(k.data);

    // A constant image stays (about) constant; a black image keeps its zeros
    // through the zero-sum rule.
    const int rows = 9, cols = 11;
    std::vector<uint8_t> img(rows * cols, 120), orient(rows * cols);
    for (size_t i = 0; i < orient.size(); ++i) orient[i] = static_cast<uint8_t>(i * 7 % 180);
    std::vector<uint16_t> out(img.size());
    ASSERT_EQ(XrGaborFilterBank(img.data(), orient.data(), rows, cols, 1.0f, 1.9f, out.data()), 0);
    for (uint16_t v : out) EXPECT_NEAR(v, 120, 1);
    std::vector<uint8_t> black(img.size(), 0);
    ASSERT_EQ(XrGaborFilterBank(black.data(), orient.data(), rows, cols, 1.0f, 1.9f, out.data()), 0);
    for (uint16_t v : out) EXPECT_EQ(v, 0);

    EXPECT_EQ(XrGaborFilterBank(nullptr, orient.data(), rows, cols, 1.0f, 1.9f, out.data()), -1);
    EXPECT_EQ(XrGaborFilterBank(img.data(), orient.data(), rows, cols, 0.001f, 1.9f, out.data()), -1);
    xrtest::WalkAllocFailures(
        [&] { return XrGaborFilterBank(img.data(), orient.data(), rows, cols, 1.0f, 1.9f, out.data()); },
        [](int r) { return r == -2; }, [](int) {});
}

TEST(XrGabor, OrientVariantPicksTheKernelOfTheBin) {
    // 7 orientations: bins 25.714 degrees wide. Orientation 160 gives the
    // angle 250 = 70 degrees, bin 1 + trunc((70 - 12.857) / 25.714) = 3,
    // whose kernel has theta = (3 * pi) / 7. Interior pixels are the kernel's
    // weighted mean over the whole 5 x 5 neighbourhood.
    const int rows = 9, cols = 9;
    std::vector<uint8_t> img(rows * cols), orient(rows * cols, 160), out(img.size());
    for (int i = 0; i < rows * cols; ++i) img[i] = static_cast<uint8_t>((i * 37 + (i / cols) * 11) % 200);
    ASSERT_EQ(XrGaborFilterOrient(img.data(), orient.data(), rows, cols, 1.0f, 1.9f, 7, 5, 2, out.data()), 0);
    ST_FilterKernel k{};
    ASSERT_EQ(XrGaborKernel(&k, 1.0f, 1.9f, 3.0f * 3.1415927f / 7.0f, 0.0f, 5, 2), 0);
    for (int y = 2; y < rows - 2; ++y) {
        for (int x = 2; x < cols - 2; ++x) {
            float ws = 0.0f, ks = 0.0f;
            for (int ky = 0; ky < 5; ++ky) {
                for (int kx = 0; kx < 5; ++kx) {
                    ws += k.data[ky * 5 + kx] * static_cast<float>(img[(y - 2 + ky) * cols + x - 2 + kx]);
                    ks += k.data[ky * 5 + kx];
                }
            }
            const float v = ws / ks;
            EXPECT_EQ(out[y * cols + x], v > 255.0f ? 255 : (v < 0.0f ? 0 : static_cast<int>(v)))
                << x << "," << y;
        }
    }
    XR_SAFE_FREE(k.data);
}

TEST(XrGabor, OrientVariant) {
    const int rows = 6, cols = 7;
    std::vector<uint8_t> img(rows * cols, 200), orient(rows * cols, 45), out(img.size());
    ASSERT_EQ(XrGaborFilterOrient(img.data(), orient.data(), rows, cols, 1.0f, 1.9f, 8, 5, 2, out.data()), 0);
    for (uint8_t v : out) EXPECT_NEAR(v, 200, 1);
    EXPECT_EQ(XrGaborFilterOrient(img.data(), orient.data(), rows, cols, 1.0f, 1.9f, 0, 5, 2, out.data()),
              -1);
    EXPECT_EQ(XrGaborFilterOrient(img.data(), orient.data(), rows, cols, 1.0f, 1.9f, 8, 0, 2, out.data()),
              -1);
    EXPECT_EQ(XrGaborFilterOrient(img.data(), orient.data(), rows, cols, 1.0f, 1.9f, 8, 5, 0, out.data()),
              -1);
    xrtest::WalkAllocFailures(
        [&] {
            return XrGaborFilterOrient(img.data(), orient.data(), rows, cols, 1.0f, 1.9f, 3, 5, 1,
                                       out.data());
        },
        [](int r) { return r == -2; }, [](int) {});
}

}  // namespace
