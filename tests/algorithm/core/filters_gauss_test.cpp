// Gaussian kernels and blur, separable convolution, gradients and the
// Hessian response: the hand-worked fixtures, a reflect-101 reference of the
// blur over several sizes, and the refusals that leave t unchanged.
#include "algorithm/core/filters_gauss.h"

#include <cmath>
#include <vector>

#include "tests/algorithm/core/core_test_support.h"
#include "tests/algorithm/core/kernel_test_util.h"
#include "tests/algorithm/core/plane_test_util.h"

namespace {

using pt::image;

TEST_F(CoreTest, GaussianKernels) {
    tensor_t* k = gaussian_kernel(1, 1.0f);
    tensor_t* m = gaussian_kernel_mirrored(1, 1.0f);
    ASSERT_NE(k, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(k->shape[0], 1u) << "one column";
    EXPECT_EQ(k->shape[1], 3u);
    const float taps[] = {0.27406862f, 0.45186275f, 0.27406862f};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(static_cast<float>(kt::load(k, i)), taps[i]);
        EXPECT_EQ(kt::load(m, i), kt::load(k, i));
    }
    tensor_free(k);
    tensor_free(m);
    // Mirrored and direct agree for a wider kernel too.
    k = gaussian_kernel(6, 2.3f);
    m = gaussian_kernel_mirrored(6, 2.3f);
    kt::expect_values(m, kt::values(k));
    tensor_free(k);
    tensor_free(m);
    k = gaussian_kernel(2, 0.0f);
    for (uint32_t i = 0; i < k->num; ++i) EXPECT_TRUE(std::isnan(kt::load(k, i)));
    tensor_free(k);
    tensor_t* k2 = gaussian_kernel_2d(1, 1.0f);
    ASSERT_NE(k2, nullptr);
    EXPECT_FLOAT_EQ(static_cast<float>(kt::load(k2, 4)), 0.017683880f);
    EXPECT_NEAR(pt::sum(kt::values(k2)), 0.0866, 1e-4);
    tensor_free(k2);
}

// The float correlation runs 32 outputs at a time in SSE2 registers: bit for
// bit the plain loop (each product rounded, then added, taps in order, zero
// taps skipped) at widths around the block size and at the sensor widths
// with their margins, for column, row and square kernels.
TEST_F(CoreTest, CorrelateAccumulateMatchesThePlainLoopBitForBit) {
    const std::vector<std::vector<double>> kernels = {{0.1, 0.2, 0.3, 0, 0.25, 0.05, 0.1},
                                                      {-1.5, 0.0, 2.25, 1e-3, 7.0, -0.125, 3.0, 0.5, -2.0}};
    for (uint32_t w : {1u, 7u, 31u, 32u, 33u, 65u, 80u, 134u})
        for (int shape = 0; shape < 3; ++shape) {
            const uint32_t kw = shape == 0 ? 1 : shape == 1 ? 7 : 3, kh = shape == 0 ? 7 : shape == 1 ? 1 : 3;
            const std::vector<double>& taps = kernels[shape == 2 ? 1 : 0];
            const uint32_t h = 5, sw = w + kw - 1, sh = h + kh - 1;
            std::vector<double> sv(static_cast<size_t>(sw) * sh), dv(static_cast<size_t>(w) * h);
            for (size_t i = 0; i < sv.size(); ++i) sv[i] = static_cast<float>((i * 7919 % 1000) / 7.0 - 60.0);
            for (size_t i = 0; i < dv.size(); ++i) dv[i] = static_cast<float>((i * 31 % 97) / 3.0);
            tensor_t* src = kt::plane(sw, sh, sv);
            tensor_t* dst = kt::plane(w, h, dv);
            tensor_t* k = kt::plane(kw, kh, std::vector<double>(taps.begin(), taps.begin() + kw * kh));
            std::vector<float> want(dv.begin(), dv.end());
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t ky = 0; ky < kh; ++ky)
                    for (uint32_t kx = 0; kx < kw; ++kx) {
                        const float t = static_cast<float>(taps[ky * kw + kx]);
                        if (t == 0.0f) continue;
                        for (uint32_t x = 0; x < w; ++x) {
                            const float product = static_cast<float>(sv[(y + ky) * sw + x + kx]) * t;
                            want[y * w + x] = want[y * w + x] + product;
                        }
                    }
            correlate_accumulate(dst, src, k);
            const float* got = static_cast<const float*>(dst->data);
            for (size_t i = 0; i < want.size(); ++i)
                ASSERT_EQ(got[i], want[i]) << "width " << w << " kernel " << kw << "x" << kh << " at " << i;
            for (tensor_t* t : {src, dst, k}) tensor_free(t);
        }
}

TEST_F(CoreTest, CorrelateAccumulateAddsToTheDestination) {
    tensor_t* dst = kt::plane(2, 2, {1, 1, 1, 1});
    tensor_t* src = kt::plane(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    tensor_t* k = kt::plane(2, 2, {1, 0, 0, 2});
    correlate_accumulate(dst, src, k);
    kt::expect_values(dst, {1 + 1 + 10, 1 + 2 + 12, 1 + 4 + 16, 1 + 5 + 18});
    // A source too small for the kernel is refused.
    tensor_t* small = kt::plane(2, 2, {1, 1, 1, 1});
    correlate_accumulate(dst, small, k);
    kt::expect_values(dst, {12, 15, 21, 24});
    for (tensor_t* t : {dst, src, k, small}) tensor_free(t);
}

// Separable Gaussian in double with reflect-101 edges.
image reference_blur(const image& src, uint32_t r, double sigma) {
    std::vector<double> g;
    double sum = 0;
    for (int64_t i = -static_cast<int64_t>(r); i <= static_cast<int64_t>(r); ++i) {
        g.push_back(std::exp(-static_cast<double>(i * i) / (2 * sigma * sigma)));
        sum += g.back();
    }
    for (double& v : g) v /= sum;
    image mid = src, out = src;
    const int64_t ri = r;
    for (int64_t y = 0; y < src.h; ++y)
        for (int64_t x = 0; x < src.w; ++x) {
            double s = 0;
            for (int64_t k = -ri; k <= ri; ++k) s += g[k + ri] * src.at(x, pt::reflect(y + k, src.h));
            mid.v[y * src.w + x] = s;
        }
    for (int64_t y = 0; y < src.h; ++y)
        for (int64_t x = 0; x < src.w; ++x) {
            double s = 0;
            for (int64_t k = -ri; k <= ri; ++k) s += g[k + ri] * mid.at(pt::reflect(x + k, src.w), y);
            out.v[y * src.w + x] = s;
        }
    return out;
}

struct blur_case {
    uint32_t w, h, r;
    float sigma;
    uint32_t radius;  // the radius the blur uses
};
void PrintTo(const blur_case& c, std::ostream* os) {
    *os << c.w << "x" << c.h << " r" << c.r << " s" << c.sigma;
}

const blur_case blur_cases[] = {
    {8, 6, 1, 1.0f, 1},   {9, 7, 0, 1.0f, 3},    {12, 11, 0, 1.5f, 5},
    {40, 40, 2, 0.8f, 2}, {128, 80, 0, 1.2f, 4}, {6, 30, 4, 2.0f, 4},
};

class GaussianBlur : public CoreTest, public ::testing::WithParamInterface<blur_case> {};

TEST_P(GaussianBlur, MatchesTheReflectedReference) {
    const blur_case& c = GetParam();
    const image src = pt::grey_values(c.w, c.h, c.w + 7 * c.h);
    tensor_t* t = pt::tensor_of(src);
    gaussian_blur(t, c.r, c.sigma);
    pt::expect_image(t, reference_blur(src, c.radius, c.sigma), 2e-3, "blur");
    // An explicit radius equal to the one taken from sigma gives the same bits.
    tensor_t* u = pt::tensor_of(src);
    gaussian_blur(u, c.radius, c.sigma);
    kt::expect_values(u, kt::values(t));
    tensor_free(u);
    tensor_free(t);
}

INSTANTIATE_TEST_SUITE_P(Sizes, GaussianBlur, ::testing::ValuesIn(blur_cases));

TEST_F(CoreTest, BlurAndConvolutionOfSimpleImages) {
    tensor_t* t = pt::constant(9, 8, 100.0f);
    gaussian_blur(t, 0, 1.0f);
    kt::expect_near(t, std::vector<double>(72, 100.0), 1e-4);
    tensor_free(t);
    // Unit kernels leave the image; a one-dimensional kernel serves as a column.
    tensor_t* g = pt::grey(7, 5, 1);
    const std::vector<double> before = kt::values(g);
    tensor_t* one = kt::make(ELEM_FLOAT, {1});
    convolve_2d(g, one, one);
    kt::expect_values(g, before);
    tensor_t* down = kt::make(ELEM_FLOAT, {0, 0, 1});  // takes the row below
    convolve_2d(g, down, one);
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 7; ++x)
            EXPECT_EQ(kt::load(g, y * 7 + x), before[pt::reflect(y + 1, 5) * 7 + x]) << x << "," << y;
    for (tensor_t* k : {g, one, down}) tensor_free(k);
}

TEST_F(CoreTest, DifferenceOfGaussiansSubtractsTheSecondBlur) {
    const image src = pt::grey_values(10, 9, 4);
    tensor_t* t = pt::tensor_of(src);
    tensor_t* a = pt::tensor_of(src);
    tensor_t* b = pt::tensor_of(src);
    difference_of_gaussians(t, 1, 3, 0.7f, 1.6f);
    gaussian_blur(a, 1, 0.7f);
    gaussian_blur(b, 3, 1.6f);
    for (uint32_t i = 0; i < t->num; ++i)
        EXPECT_EQ(kt::load(t, i), static_cast<float>(kt::load(a, i)) - static_cast<float>(kt::load(b, i)));
    for (tensor_t* x : {t, a, b}) tensor_free(x);
}

// Ramp images: value = column index (or row index).
tensor_t* ramp(uint32_t w, uint32_t h, bool across) {
    std::vector<double> v;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) v.push_back(across ? x : y);
    return kt::plane(w, h, v);
}

TEST_F(CoreTest, GradientsOfRamps) {
    const uint32_t w = 6, h = 5;
    std::vector<double> sobel_x, scharr_x, zeros(w * h, 0.0), sobel_y;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const bool edge = x == 0 || x == w - 1;  // reflect-101 flattens the ramp there
            sobel_x.push_back(edge ? 0 : 8);
            scharr_x.push_back(edge ? 0 : 1);
            sobel_y.push_back(y == 0 || y == h - 1 ? 0 : 8);
        }
    tensor_t* t = ramp(w, h, true);
    binomial_gradient_x(t, 1);
    kt::expect_values(t, sobel_x, "binomial x");
    tensor_free(t);
    t = ramp(w, h, false);
    binomial_gradient_y(t, 1);
    kt::expect_values(t, sobel_y, "binomial y");
    tensor_free(t);
    tensor_t* src = ramp(w, h, true);
    tensor_t* dst = tensor_create_like(src);
    scharr_gradient_x(dst, src);
    kt::expect_values(dst, scharr_x, "scharr x");
    scharr_gradient(dst, src);
    kt::expect_values(dst, zeros, "scharr across rows");
    scharr_gradient_x(src, src);  // in place
    kt::expect_values(src, scharr_x, "scharr x in place");
    tensor_free(src);
    tensor_free(dst);
    // r = 0 has no derivative kernel: nothing changes.
    t = ramp(w, h, true);
    const std::vector<double> before = kt::values(t);
    binomial_gradient_x(t, 0);
    kt::expect_values(t, before);
    tensor_free(t);
}

TEST_F(CoreTest, HessianResponse) {
    tensor_t* c = pt::constant(12, 11, 50.0f);
    tensor_t* r = hessian_response(c);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->dims, 2u);
    kt::expect_values(r, std::vector<double>(12 * 11, 0.0));
    kt::expect_values(c, std::vector<double>(12 * 11, 50.0));
    tensor_free(r);
    tensor_free(c);
    // Against direct box sums: a bright 3 x 3 blob answers at its centre.
    const image src = pt::grey_values(14, 12, 9);
    tensor_t* t = pt::tensor_of(src);
    r = hessian_response(t);
    kt::expect_values(t, src.v);
    const auto box = [&](int c0, int c1, int r0, int r1) {
        double s = 0;
        for (int y = r0; y <= r1; ++y)
            for (int x = c0; x <= c1; ++x) s += src.at(x, y);
        return s;
    };
    for (uint32_t y = 0; y < 12; ++y)
        for (uint32_t x = 0; x < 14; ++x) {
            double expected = 0;
            if (x >= 5 && x <= 9 && y >= 5 && y <= 7) {
                const int cx = x, cy = y;
                const double dxx =
                    box(cx - 4, cx + 4, cy - 2, cy + 2) - 3 * box(cx - 1, cx + 1, cy - 2, cy + 2);
                const double dyy =
                    box(cx - 2, cx + 2, cy - 4, cy + 4) - 3 * box(cx - 2, cx + 2, cy - 1, cy + 1);
                const double dxy = box(cx + 1, cx + 3, cy + 1, cy + 3) + box(cx - 3, cx - 1, cy - 3, cy - 1) -
                                   box(cx + 1, cx + 3, cy - 3, cy - 1) - box(cx - 3, cx - 1, cy + 1, cy + 3);
                expected = dxy * dxy * -0.912 + dyy * dxx;
            }
            EXPECT_NEAR(kt::load(r, y * 14 + x), expected, std::fabs(expected) * 1e-5 + 1e-3)
                << x << "," << y;
        }
    tensor_free(r);
    tensor_free(t);
    // Below 10 columns no centre has a full window: all zeros.
    tensor_t* s = pt::grey(9, 12, 2);
    r = hessian_response(s);
    kt::expect_values(r, std::vector<double>(9 * 12, 0.0));
    tensor_free(r);
    tensor_free(s);
}

TEST_F(CoreTest, GaussianFiltersRefuseWhatTheyCannotFilter) {
    tensor_t* t = pt::grey(4, 4, 3);
    const std::vector<double> before = kt::values(t);
    gaussian_blur(t, 4, 1.0f);  // margin 4 does not reflect inside 4 columns
    gaussian_blur(t, 1, 0.0f);  // no Gaussian without a width
    gaussian_blur(t, 0, -1.0f);
    gaussian_blur(t, 0, NAN);
    binomial_gradient_x(t, 4);
    tensor_t* none = tensor_create(ELEM_FLOAT, 1, 0u);
    convolve_2d(t, none, none);
    kt::expect_values(t, before);
    tensor_t* i = kt::make(ELEM_INT, {1, 2, 3, 4});
    tensor_reshape(i, 2, 2u, 2u);
    gaussian_blur(i, 1, 1.0f);
    kt::expect_values(i, {1, 2, 3, 4});
    EXPECT_EQ(hessian_response(i), nullptr);
    for (tensor_t* x : {t, none, i}) tensor_free(x);
}

TEST_F(CoreTest, GaussianBlurLeavesTheImageWhenTemporariesAreMissing) {
    pt::expect_all_or_nothing([] { return pt::grey(20, 16, 5); },
                              [](tensor_t* t) { gaussian_blur(t, 2, 1.0f); }, default_arena, 128, 4096);
}

}  // namespace
