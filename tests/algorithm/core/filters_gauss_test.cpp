// Gaussian kernels and blur, separable convolution, gradients and the
// Hessian response: the hand-worked fixtures, a reflect-101 reference of the
// blur over several sizes, the plain per-tap passes that the vector paths
// match bit for bit, and the refusals that leave t unchanged.
#include "algorithm/core/filters_gauss.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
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

// Floats whose magnitudes span 2^-20 .. 2^21 with both signs, so that any
// other order of the additions changes the bits; a few -0.0, and +inf at
// every `inf_every`-th element when that is not 0.
std::vector<float> mixed_values(size_t n, uint32_t seed, size_t inf_every = 0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
    std::uniform_int_distribution<int> exponent(-20, 20), pick(0, 63);
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) {
        const int p = pick(rng);
        v[i] = p == 0 ? -0.0f : std::ldexp(mantissa(rng), exponent(rng)) * (p & 1 ? -1.0f : 1.0f);
        if (inf_every != 0 && i % inf_every == inf_every / 2) v[i] = INFINITY;
    }
    return v;
}

tensor_t* float_plane(uint32_t w, uint32_t h, const std::vector<float>& v) {
    tensor_t* t = tensor_create(ELEM_FLOAT, 3, w, h, 1u);
    EXPECT_NE(t, nullptr);
    if (t != nullptr) std::memcpy(t->data, v.data(), v.size() * sizeof(float));
    return t;
}

void expect_bits(const tensor_t* t, const std::vector<float>& want, const std::string& what) {
    const float* got = static_cast<const float*>(t->data);
    for (size_t i = 0; i < want.size(); ++i)
        if (std::bit_cast<uint32_t>(got[i]) != std::bit_cast<uint32_t>(want[i])) {
            ADD_FAILURE() << what << ": element " << i << " is " << got[i] << ", the plain loop gives "
                          << want[i];
            return;
        }
}

// The plain correlation: one pass over the whole plane per non-zero tap (a
// NaN counts), rows of the kernel in order, each product rounded, then added.
void plain_correlate(std::vector<float>& dst, uint32_t w, uint32_t h, const std::vector<float>& src,
                     uint32_t sw, const std::vector<float>& k, uint32_t kw, uint32_t kh) {
    for (uint32_t ky = 0; ky < kh; ++ky)
        for (uint32_t kx = 0; kx < kw; ++kx) {
            const float wgt = k[ky * kw + kx];
            if (wgt == 0.0f) continue;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    const float product = src[(y + ky) * sw + x + kx] * wgt;
                    dst[y * w + x] = dst[y * w + x] + product;
                }
        }
}

// Each vector width the correlations may use: the processor's widest (AVX
// where it has it), SSE2 and the plain loop; the widths not built fall back.
const uint32_t vector_widths[] = {8, 4, 1};

class VectorWidthTest : public CoreTest {
  protected:
    void TearDown() override {
        correlate_vector_limit(8);
        CoreTest::TearDown();
    }
};

struct tap_case {
    const char* name;
    uint32_t kw, kh;
    std::vector<float> taps;
    bool inf_in_source;  // +inf under zero taps stays out of the sums
};

std::vector<float> long_taps(uint32_t n, uint32_t zero_every) {
    std::vector<float> v = mixed_values(n, n);
    for (uint32_t i = 0; i < n; i += zero_every) v[i] = 0.0f;
    return v;
}

// correlate_accumulate adds to what dst holds, bit for bit the plain loop at
// every vector width, at widths around the vector and block sizes and the
// sensor widths with their margins.
TEST_F(VectorWidthTest, CorrelateAccumulateMatchesThePlainLoopBitForBit) {
    const tap_case kernels[] = {
        {"column", 1, 7, {0.1f, 0.2f, 0.3f, 0.0f, 0.25f, -0.05f, 0.1f}, true},
        {"row", 7, 1, {0.1f, 0.2f, 0.3f, 0.0f, 0.25f, -0.05f, 0.1f}, true},
        {"square", 3, 3, {-1.5f, 0.0f, 2.25f, 1e-3f, 7.0f, -0.125f, 3.0f, 0.5f, -2.0f}, true},
        {"NaN tap", 1, 3, {0.5f, NAN, 0.25f}, false},
        {"only a zero tap", 1, 1, {0.0f}, true},
        {"40 taps in two runs", 40, 1, long_taps(40, 13), true},
        {"2 x 20 taps in two runs", 20, 2, long_taps(40, 7), true},
    };
    for (uint32_t lanes : vector_widths)
        for (const tap_case& c : kernels)
            for (uint32_t w :
                 {1u, 3u, 4u, 7u, 8u, 9u, 15u, 31u, 33u, 63u, 64u, 65u, 71u, 80u, 86u, 128u, 134u}) {
                correlate_vector_limit(lanes);
                const uint32_t h = 3, sw = w + c.kw - 1, sh = h + c.kh - 1;
                const std::vector<float> sv = mixed_values(size_t{sw} * sh, w, c.inf_in_source ? 37 : 0);
                const std::vector<float> dv = mixed_values(size_t{w} * h, w + 1000);
                tensor_t* src = float_plane(sw, sh, sv);
                tensor_t* dst = float_plane(w, h, dv);
                tensor_t* k = float_plane(c.kw, c.kh, c.taps);
                std::vector<float> want = dv;
                plain_correlate(want, w, h, sv, sw, c.taps, c.kw, c.kh);
                correlate_accumulate(dst, src, k);
                expect_bits(dst, want,
                            std::string(c.name) + ", width " + std::to_string(w) + ", " +
                                std::to_string(lanes) + " lanes");
                for (tensor_t* t : {src, dst, k}) tensor_free(t);
            }
}

// The blur and convolve_2d as written: the padded copy, a zeroed
// intermediate filled by one pass per column tap, t cleared and one pass per
// row tap.
std::vector<float> plain_separable(const std::vector<float>& t, uint32_t w, uint32_t h,
                                   const std::vector<float>& kv, const std::vector<float>& kh) {
    const uint32_t m = static_cast<uint32_t>(kv.size()), n = static_cast<uint32_t>(kh.size());
    const uint32_t ax = n / 2, ay = m / 2, pw = w + 2 * ax, ph = h + 2 * ay;
    std::vector<float> p(size_t{pw} * ph);
    for (uint32_t y = 0; y < ph; ++y)
        for (uint32_t x = 0; x < pw; ++x)
            p[y * pw + x] = t[pt::reflect(int64_t{y} - ay, h) * w + pt::reflect(int64_t{x} - ax, w)];
    std::vector<float> mid(size_t{pw} * h, 0.0f), out(size_t{w} * h, 0.0f);
    plain_correlate(mid, pw, h, p, pw, kv, 1, m);
    plain_correlate(out, w, h, mid, pw, kh, n, 1);
    return out;
}

std::vector<float> kernel_taps(const tensor_t* k) {
    const float* p = static_cast<const float*>(k->data);
    return std::vector<float>(p, p + k->num);
}

struct separable_case {
    uint32_t w, h;
    std::vector<float> kv, kh;  // empty: gaussian_blur with r and sigma
    uint32_t r = 0;
    float sigma = 0.0f;
    uint32_t radius = 0;  // the radius the blur takes
};

TEST_F(VectorWidthTest, BlurAndConvolutionMatchThePlainPassesBitForBit) {
    const std::vector<separable_case> cases = {
        {128, 80, {}, {}, 0, 1.0f, 3},
        {80, 64, {}, {}, 0, 1.0f, 3},
        {81, 63, {}, {}, 0, 1.5f, 5},
        {33, 9, {}, {}, 2, 0.8f, 2},
        {7, 7, {}, {}, 0, 1.0f, 3},
        // sigma this small takes radius 0: one tap of 1, which still turns -0 into +0
        {1, 9, {}, {}, 0, 1e-6f, 0},
        {9, 1, {}, {}, 0, 1e-6f, 0},
        {80, 3, {}, {}, 0, 1e-6f, 0},
        {80, 64, {0.25f, 0.0f, 0.5f, -0.125f, 0.375f}, {1e-3f, 2.0f, 0.0f, -0.5f, 0.75f, 0.0f, 0.125f}},
        {81, 63, {0.5f, 0.25f, 0.125f, 0.0625f}, {-1.0f, 3.0f}},  // even lengths: the extra tap below, right
        {128, 80, long_taps(35, 11), long_taps(41, 17)},          // more non-zero taps than one run
        {65, 12, {0.5f, NAN, 0.25f}, {0.25f, 0.5f, 0.25f}},
        {1, 9, {0.25f, -0.5f, 0.0f, 2.0f, 0.125f}, {1.0f}},
        {1, 9, {0.5f, 0.5f, 0.5f}, {0.0f}},
        {9, 1, {0.5f}, {0.25f, -0.5f, 0.0f, 2.0f, 0.125f}},
        {1, 1, {3.0f}, {0.5f}},
    };
    for (uint32_t lanes : vector_widths)
        for (const separable_case& c : cases) {
            correlate_vector_limit(lanes);
            const std::vector<float> v = mixed_values(size_t{c.w} * c.h, c.w * 131 + c.h);
            tensor_t* t = float_plane(c.w, c.h, v);
            std::vector<float> want;
            std::string what =
                std::to_string(c.w) + "x" + std::to_string(c.h) + ", " + std::to_string(lanes) + " lanes, ";
            if (c.kv.empty()) {
                tensor_t* g = gaussian_kernel(c.radius, c.sigma);
                want = plain_separable(v, c.w, c.h, kernel_taps(g), kernel_taps(g));
                tensor_free(g);
                EXPECT_TRUE(gaussian_blur(t, c.r, c.sigma));
                what += "blur r" + std::to_string(c.r) + " sigma " + std::to_string(c.sigma);
            } else {
                want = plain_separable(v, c.w, c.h, c.kv, c.kh);
                tensor_t* kv = float_plane(static_cast<uint32_t>(c.kv.size()), 1, c.kv);
                tensor_t* kh = float_plane(static_cast<uint32_t>(c.kh.size()), 1, c.kh);
                convolve_2d(t, kv, kh);
                tensor_free(kv);
                tensor_free(kh);
                what += std::to_string(c.kv.size()) + " x " + std::to_string(c.kh.size()) + " taps";
            }
            expect_bits(t, want, what);
            tensor_free(t);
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
