// Local mean and variance of the inverted grey levels and Sauvola's
// threshold: the stated window (mean 113, variance 18062), uniform images at
// r = 1 .. 5 (r = 5 loses one to the truncated product), a plain reference
// written from the steps (padded image, column sums slid, window sums in
// single precision in order) on seeded images up to r = 10, the threshold's
// rule, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "algorithm/image/local_mean_variance.h"
#include "tests/algorithm/image/image_test_support.h"

namespace {

using LocalMeanVarianceTest = imgtest::ImageTest;

// Reflect-101 index of i in 0 .. n - 1 (the padded image's margins).
int reflect(int i, int n) { return i < 0 ? -i : (i >= n ? 2 * n - 2 - i : i); }

void reference(const std::vector<uint16_t>& img, int h, int w, int r, std::vector<uint16_t>* mean,
               std::vector<uint16_t>* var) {
    const int pw = w + 2 * r, ph = h + 2 * r, side = 2 * r + 1;
    std::vector<uint32_t> q(pw * ph);
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x)
            q[y * pw + x] = 255u - (img[reflect(y - r, h) * w + reflect(x - r, w)] >> 7);
    const float A = static_cast<float>(side * side);
    mean->assign(h * w, 0);
    var->assign(h * w, 0);
    for (int y = 0; y < h; ++y) {
        // Column sums of padded rows y .. y + 2r (integers: exact in any order).
        std::vector<uint32_t> S(pw, 0), Q(pw, 0);
        for (int j = 0; j < pw; ++j)
            for (int d = 0; d < side; ++d)
                S[j] += q[(y + d) * pw + j], Q[j] += q[(y + d) * pw + j] * q[(y + d) * pw + j];
        float s = 0, t = 0;
        for (int j = 0; j < side; ++j) s += static_cast<float>(S[j]), t += static_cast<float>(Q[j]);
        for (int x = 0; x < w; ++x) {
            if (x > 0) {
                s = s - static_cast<float>(S[x - 1]) + static_cast<float>(S[x + 2 * r]);
                t = t - static_cast<float>(Q[x - 1]) + static_cast<float>(Q[x + 2 * r]);
            }
            const float m = s * (1.0f / A);
            const float v = (A * t - s * s) * (1.0f / ((A - 1.0f) * A));
            (*mean)[y * w + x] = static_cast<uint16_t>(static_cast<int>(m));
            (*var)[y * w + x] = static_cast<uint16_t>(v < 0 ? 0 : static_cast<int>(v));
        }
    }
}

TEST_F(LocalMeanVarianceTest, WindowOfFourDarkAndFiveBrightPixels) {
    // Inverted: four 255 and five 0: s = 1020, t = 260100;
    // mean 113.3, variance (9 t - s^2) / 72 = 18062.5.
    std::vector<uint16_t> img = {0, 255, 0, 255, 255, 255, 0, 255, 0};
    for (uint16_t& v : img) v = static_cast<uint16_t>(v << 7);
    tensor_t* t = imgtest::make_image<uint16_t>(ELEM_USHORT, 3, 3, img);
    std::vector<uint16_t> mean(9), var(9);
    ASSERT_EQ(local_mean_variance(t, mean.data(), var.data(), 1), 0);
    EXPECT_EQ(mean[4], 113);
    EXPECT_EQ(var[4], 18062);
    tensor_free(t);
}

TEST_F(LocalMeanVarianceTest, UniformImagesHaveNoVariance) {
    struct case_t {
        int grey, r, mean;
    } cases[] = {{100, 1, 155},
                 {100, 4, 155},
                 {254, 2, 1},
                 {0, 3, 255},
                 // s x (1 / 121) truncated: 121 x 0.00826446 < 1.
                 {254, 5, 0},
                 {200, 5, 54}};
    for (const case_t& c : cases) {
        tensor_t* t =
            imgtest::make_image<uint16_t>(ELEM_USHORT, 20, 16, std::vector<uint16_t>(320, c.grey << 7));
        std::vector<uint16_t> mean(320), var(320, 1);
        ASSERT_EQ(local_mean_variance(t, mean.data(), var.data(), c.r), 0);
        EXPECT_EQ(mean, std::vector<uint16_t>(320, c.mean)) << c.grey << " r " << c.r;
        EXPECT_EQ(var, std::vector<uint16_t>(320, 0)) << c.grey << " r " << c.r;
        tensor_free(t);
    }
}

TEST_F(LocalMeanVarianceTest, MatchesThePlainStepsOnSeededImages) {
    const int sizes[][2] = {{128, 80}, {80, 64}, {23, 11}};
    uint32_t seed = 60;
    for (const auto& size : sizes) {
        const int h = size[0], w = size[1];
        // Grey levels x 128 with their fractional bits, as enhancement leaves them.
        const std::vector<uint16_t> img = imgtest::random_pixels<uint16_t>(h * w, 32641, seed++);
        tensor_t* t = imgtest::make_image<uint16_t>(ELEM_USHORT, h, w, img);
        for (int r : {1, 2, 5, 8, 10}) {
            if (r >= w || r >= h) continue;
            std::vector<uint16_t> mean(h * w), var(h * w), ref_mean, ref_var;
            ASSERT_EQ(local_mean_variance(t, mean.data(), var.data(), r), 0);
            reference(img, h, w, r, &ref_mean, &ref_var);
            EXPECT_EQ(mean, ref_mean) << h << "x" << w << " r " << r;
            EXPECT_EQ(var, ref_var) << h << "x" << w << " r " << r;
        }
        EXPECT_EQ(imgtest::pixels_of<uint16_t>(t), img);  // the input is only read
        tensor_free(t);
    }
}

TEST_F(LocalMeanVarianceTest, SauvolaComparesTheGreyLevelWithTheThreshold) {
    // k = 0: the threshold is the mean; m = 100: grey 100 -> 0, grey 99 -> 255.
    // k = 0.5, m = 100, d = 40: t = 50 + 0.390625 x 40 = 65.6: 65 -> 255, 66 -> 0.
    tensor_t* t =
        imgtest::make_image<uint16_t>(ELEM_USHORT, 1, 4, {100 << 7, 99 << 7, 65 << 7 | 127, 66 << 7});
    const std::vector<uint16_t> mean = {100, 100, 100, 100}, var = {7, 7, 1600, 1600};
    std::vector<uint8_t> out(4, 9);
    sauvola_threshold(t, mean.data(), var.data(), out.data(), 0.0f);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 255);
    sauvola_threshold(t, mean.data(), var.data(), out.data(), 0.5f);
    EXPECT_EQ(out[2], 255);
    EXPECT_EQ(out[3], 0);
    tensor_free(t);
}

TEST_F(LocalMeanVarianceTest, RefusesWhatItCannotComputeAndWritesNothing) {
    const std::vector<uint16_t> img = imgtest::random_pixels<uint16_t>(20 * 16, 32641, 4);
    tensor_t* t = imgtest::make_image<uint16_t>(ELEM_USHORT, 20, 16, img);
    const std::vector<uint16_t> untouched(320, 7);
    std::vector<uint16_t> mean = untouched, var = untouched;
    // r = 0 would divide by (A - 1) A = 0; r >= the width leaves no padded image.
    for (int r : {0, -2, 16, 40}) {
        EXPECT_EQ(local_mean_variance(t, mean.data(), var.data(), r), -1) << r;
        EXPECT_EQ(mean, untouched);
    }
    tensor_t* bytes = imgtest::make_image<uint8_t>(ELEM_UCHAR, 20, 16, std::vector<uint8_t>(320, 1));
    EXPECT_EQ(local_mean_variance(bytes, mean.data(), var.data(), 1), -1);
    EXPECT_EQ(local_mean_variance(t, nullptr, var.data(), 1), -1);
    tensor_free(bytes);

    int32_t result = 0;
    const int refused =
        imgtest::walk_alloc_failures([&] { result = local_mean_variance(t, mean.data(), var.data(), 2); },
                                     [&] {
                                         EXPECT_EQ(result, -1);
                                         EXPECT_EQ(mean, untouched);
                                         EXPECT_EQ(var, untouched);
                                     });
    EXPECT_EQ(refused, 6);  // mean_buf, vari_buf, the padded image (3), ext_nl_img
    EXPECT_EQ(result, 0);
    for (const char* name : {"mean_buf == NULL", "vari_buf == NULL", "ext_nl_img == NULL"})
        EXPECT_EQ(algotest::count_logged(std::string("-E-: memory alloc fail [") + name + "]!!"), 1) << name;
    tensor_free(t);
}

}  // namespace
