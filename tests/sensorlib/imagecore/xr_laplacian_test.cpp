// Laplacian with 9-tap Sobel kernels: the kernels of the recurrence, exact
// responses to constants, squares and a single pixel, images smaller than
// the kernel (which must not be read outside), in-place use and the error exits.
#include <gtest/gtest.h>

#include <vector>

#include "sensorlib/imagecore/xr_laplacian.h"
#include "tests/sensorlib/imagecore/xr_filter_test_support.h"

namespace {

TEST(XrLaplacian, KernelsOfTheRecurrence) {
    int32_t second[9], smooth[9];
    ASSERT_EQ(XrGetSobelKernels9(second, smooth), 0);
    EXPECT_EQ(std::vector<int32_t>(second, second + 9),
              (std::vector<int32_t>{1, 4, 4, -4, -10, -4, 4, 4, 1}));
    EXPECT_EQ(std::vector<int32_t>(smooth, smooth + 9),
              (std::vector<int32_t>{1, 8, 28, 56, 70, 56, 28, 8, 1}));
    EXPECT_EQ(XrGetSobelKernels9(nullptr, smooth), -1);
}

TEST(XrLaplacian, ExactResponses) {
    const int rows = 12, cols = 14;
    std::vector<float> img(rows * cols, 37.0f), out(img.size());
    ASSERT_EQ(XrLaplacian_32f(img.data(), rows, cols, 1.0f, out.data()), 0);
    EXPECT_EQ(out, std::vector<float>(out.size(), 0.0f));

    // x squared: 128 from the derivative taps times 256 from the smoothing taps.
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) img[y * cols + x] = static_cast<float>(x * x);
    ASSERT_EQ(XrLaplacian_32f(img.data(), rows, cols, 0.5f, out.data()), 0);
    for (int y = 0; y < rows; ++y)
        for (int x = 4; x < cols - 4; ++x) ASSERT_EQ(out[y * cols + x], 16384.0f) << x << "," << y;
    // y squared along the rows.
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) img[y * cols + x] = static_cast<float>(y * y);
    ASSERT_EQ(XrLaplacian_32f(img.data(), rows, cols, 1.0f, out.data()), 0);
    for (int y = 4; y < rows - 4; ++y)
        for (int x = 0; x < cols; ++x) ASSERT_EQ(out[y * cols + x], 32768.0f) << x << "," << y;

    // A single 1 far from the borders: -10 * 70 twice.
    std::fill(img.begin(), img.end(), 0.0f);
    img[6 * cols + 7] = 1.0f;
    ASSERT_EQ(XrLaplacian_32f(img.data(), rows, cols, 2.0f, out.data()), 0);
    EXPECT_EQ(out[6 * cols + 7], -2800.0f);
}

TEST(XrLaplacian, ImagesSmallerThanTheKernelStayInside) {
    for (auto [rows, cols] :
         {std::pair{1, 1}, std::pair{2, 3}, std::pair{4, 2}, std::pair{3, 9}, std::pair{1, 7}}) {
        std::vector<float> img(static_cast<size_t>(rows) * cols, 9.0f), out(img.size(), 1.0f);
        ASSERT_EQ(XrLaplacian_32f(img.data(), rows, cols, 1.0f, out.data()), 0) << rows << "x" << cols;
        EXPECT_EQ(out, std::vector<float>(out.size(), 0.0f)) << rows << "x" << cols;
    }
}

TEST(XrLaplacian, InPlaceAndErrorExits) {
    const auto src = xrtest::RandomImage<float>(20 * 24, 3, 255);
    std::vector<float> sep(src.size()), inPlace = src;
    ASSERT_EQ(XrLaplacian_32f(src.data(), 20, 24, 1.0f, sep.data()), 0);
    ASSERT_EQ(XrLaplacian_32f(inPlace.data(), 20, 24, 1.0f, inPlace.data()), 0);
    EXPECT_EQ(inPlace, sep);

    EXPECT_EQ(XrLaplacian_32f(nullptr, 20, 24, 1.0f, sep.data()), -1);
    EXPECT_EQ(XrLaplacian_32f(src.data(), 0, 24, 1.0f, sep.data()), -1);
    // Ten work buffers, then the kernel builder's own array (-3).
    bool sawKernelFailure = false;
    const int n = xrtest::WalkStatusFailures<float>(sep, 4.0f,
                                                    [&] {
                                                        const int r = XrLaplacian_32f(src.data(), 20, 24,
                                                                                      1.0f, sep.data());
                                                        sawKernelFailure = sawKernelFailure || r == -3;
                                                        return r;
                                                    },
                                                    {-2, -3});
    EXPECT_EQ(n, 11);
    EXPECT_TRUE(sawKernelFailure);
}

}  // namespace
