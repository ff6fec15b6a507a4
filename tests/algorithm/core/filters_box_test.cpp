// Integral image, box-window and extreme filters: the hand-worked fixtures,
// a reflect-101 reference over several sizes and radii, and the refusals
// (non-float, too small, temporaries unavailable) that leave t unchanged.
#include "algorithm/core/filters_box.h"

#include <algorithm>
#include <cmath>

#include "tests/algorithm/core/core_test_support.h"
#include "tests/algorithm/core/kernel_test_util.h"
#include "tests/algorithm/core/plane_test_util.h"

namespace {

using pt::image;

// Any filter of (t, r) as a plain function, whatever it returns.
template <auto F>
void run_filter(tensor_t* t, uint32_t r) {
    // Dropping the result gives every instantiation the same void signature, so filters with
    // different return types can sit in one table of function pointers.
    F(t, r);
}

TEST_F(CoreTest, IntegralImageAndItsInverse) {
    tensor_t* t = kt::plane(2, 2, {1, 2, 3, 4});
    // Each element becomes the sum of all elements above and to the left, itself included: 1, 1 +
    // 2 = 3, 1 + 3 = 4, and 10 for the whole image.
    integral_image(t);
    kt::expect_values(t, {1, 3, 4, 10});
    integral_image_inverse(t);
    kt::expect_values(t, {1, 2, 3, 4});
    tensor_free(t);
    // Grey levels keep every running sum exact, so the inverse restores them.
    tensor_t* g = pt::grey(37, 23, 7);
    const std::vector<double> before = kt::values(g);
    integral_image(g);
    // The last element is the sum of the image. Even 851 pixels of 255 add up to only 217005, far
    // below 2^24, up to which float holds every integer.
    EXPECT_EQ(kt::load(g, g->num - 1), pt::sum(before));
    integral_image_inverse(g);
    kt::expect_values(g, before);
    tensor_free(g);
}

TEST_F(CoreTest, BoxFilterHandWorked) {
    tensor_t* t = kt::plane(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    box_filter(t, 0);
    kt::expect_values(t, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    box_filter(t, 1);
    // (0, 0) sees rows 1, 0, 1 and columns 1, 0, 1: 33 in all.
    const float inv = 1.0f / 9.0f;
    // The expected value is formed as a float product with the reciprocal, because the comparison
    // is exact and 33 / 9 may round differently.
    EXPECT_EQ(kt::load(t, 0), 33.0f * inv);
    EXPECT_EQ(kt::load(t, 4), 45.0f * inv);
    tensor_free(t);
}

TEST_F(CoreTest, BoxSumThresholdIsStrict) {
    // Each 3 x 3 window of ones sums to 9, at the reflected edges too. 9 > 8.5 marks the pixel
    // with 1, while 9 > 9 is false and gives 0.
    for (const auto& c : {std::pair{8.5f, 1.0}, std::pair{9.0f, 0.0}}) {
        tensor_t* t = pt::constant(4, 3, 1.0f);
        box_sum_threshold(t, 1, c.first);
        kt::expect_values(t, std::vector<double>(12, c.second));
        tensor_free(t);
    }
}

// Window filters against a double-precision reference with reflect-101
// edges, over odd, even and sensor-like sizes and several radii.
struct window_case {
    uint32_t w, h, r;
};
void PrintTo(const window_case& c, std::ostream* os) { *os << c.w << "x" << c.h << " r" << c.r; }

// The cases 3x3 r1, 4x4 r2 and 7x5 r3 have a shorter side of exactly r + 2, the least that the
// window sums accept.
const window_case window_cases[] = {{3, 3, 1}, {4, 4, 2}, {7, 5, 3}, {16, 9, 1}, {32, 20, 4}, {5, 40, 2}};

class WindowFilters : public CoreTest, public ::testing::WithParamInterface<window_case> {};

TEST_P(WindowFilters, MatchTheReflectedReference) {
    const window_case& c = GetParam();
    const image src = pt::grey_values(c.w, c.h, c.w * 31 + c.h);
    const image mean = pt::window_stat(src, c.r, pt::stat_mean);
    const image var = pt::window_stat(src, c.r, pt::stat_variance);
    // Minimum and maximum return one of the input pixels, so their tolerance is 0. The reference
    // variance is clamped at 0 before the root, since a tiny negative rounding error would turn
    // into NaN.
    struct {
        const char* name;
        void (*run)(tensor_t*, uint32_t);
        image expected;
        double tolerance;
    } filters[] = {
        {"box", run_filter<box_filter>, mean, 1e-4},
        {"variance", run_filter<local_variance>, var, 0.5},  // single-precision integral of squares
        {"stddev", local_stddev, pt::map(var, [](double v) { return std::sqrt(std::max(v, 0.0)); }), 0.05},
        {"min", min_filter, pt::window_stat(src, c.r, pt::stat_min), 0},
        {"max", max_filter, pt::window_stat(src, c.r, pt::stat_max), 0},
    };
    for (const auto& f : filters) {
        // Filters work in place, so each one starts from a fresh copy of src.
        tensor_t* t = pt::tensor_of(src);
        f.run(t, c.r);
        pt::expect_image(t, f.expected, f.tolerance, f.name);
        tensor_free(t);
    }
    // Blend, Wiener and the differences are formulas over the same windows.
    tensor_t* t = pt::tensor_of(src);
    local_mean_blend(t, c.r, 4.0f);
    image blend = src;
    // A factor of 4 gives the pixel a weight of 1/4 and the window mean 3/4: pixel 80 with mean 40
    // becomes 20 + 30 = 50.
    for (size_t i = 0; i < blend.v.size(); ++i) blend.v[i] = src.v[i] / 4 + mean.v[i] * 0.75;
    pt::expect_image(t, blend, 1e-3, "blend");
    tensor_free(t);
    t = pt::tensor_of(src);
    local_wiener_filter(t, c.r, 100.0f);
    image wiener = src;
    for (size_t i = 0; i < wiener.v.size(); ++i) {
        // k is the share of the variance that exceeds noise level 100 in weight: variance 300
        // gives k = 0.75 and stays near the pixel, variance 0 gives the plain mean.
        const double k = var.v[i] / (var.v[i] + 100.0);
        wiener.v[i] = k * src.v[i] + (1 - k) * mean.v[i];
    }
    pt::expect_image(t, wiener, 1e-3, "wiener");
    tensor_free(t);
    t = pt::tensor_of(src);
    // Radius 0 leaves the first box equal to the image, so the result is the pixel minus its
    // window mean.
    box_difference(t, 0, c.r);
    pt::expect_image(t, pt::minus(src, mean), 1e-4, "box difference");
    tensor_free(t);
    t = pt::tensor_of(src);
    // Both blends have the same radius and factor, so they must cancel exactly, with no tolerance.
    blend_difference(t, c.r, c.r, 4.0f, 4.0f);
    pt::expect_image(t, pt::map(src, [](double) { return 0.0; }), 0, "blend difference");
    tensor_free(t);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowFilters, ::testing::ValuesIn(window_cases));

TEST_F(CoreTest, WindowFiltersOfAConstantImage) {
    tensor_t* t = pt::constant(6, 5, 7.0f);
    local_variance(t, 2);
    kt::expect_values(t, std::vector<double>(30, 0.0));
    tensor_free(t);
    t = pt::constant(6, 5, 7.0f);
    local_stddev(t, 1);
    // The deviation is only bounded from above, whereas the variance of a flat image must be
    // exactly 0. A NaN would fail the comparison as well.
    for (uint32_t i = 0; i < t->num; ++i) EXPECT_LE(kt::load(t, i), 1.1e-19);
    tensor_free(t);
    t = pt::constant(6, 5, 3.0f);
    local_mean_blend(t, 2, 1.0f);
    kt::expect_values(t, std::vector<double>(30, 3.0));
    tensor_free(t);
}

TEST_F(CoreTest, WienerWithoutNoiseIsNanInFlatWindowsOnly) {
    tensor_t* t = pt::constant(8, 8, 2.0f);
    static_cast<float*>(t->data)[7 * 8 + 7] = 9.0f;
    // With zero noise a flat window computes 0 / 0, which is NaN. Only windows that contain the
    // odd pixel at (7, 7) have variance; there k = 1 and the pixel keeps its value. At radius 1
    // those are the windows centred on columns and rows 6 and 7.
    local_wiener_filter(t, 1, 0.0f);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            const double v = kt::load(t, y * 8 + x);
            if (x >= 6 && y >= 6)
                EXPECT_EQ(v, x == 7 && y == 7 ? 9.0 : 2.0) << x << "," << y;
            else
                EXPECT_TRUE(std::isnan(v)) << x << "," << y;
        }
    tensor_free(t);
}

TEST_F(CoreTest, ExtremeFilters) {
    tensor_t* t = pt::grey(5, 4, 3);
    // Copied before the calls, which overwrite t.
    const std::vector<double> before = kt::values(t);
    min_filter(t, 0);
    max_filter(t, 0);
    kt::expect_values(t, before);
    tensor_free(t);
    t = pt::constant(6, 6, 0.0f);
    // A single bright pixel at column 3, row 2 must spread to columns 2 to 4 and rows 1 to 3.
    static_cast<float*>(t->data)[2 * 6 + 3] = 1.0f;
    max_filter(t, 1);
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 6; ++x)
            EXPECT_EQ(kt::load(t, y * 6 + x), (x >= 2 && x <= 4 && y >= 1 && y <= 3) ? 1.0 : 0.0)
                << x << "," << y;
    tensor_free(t);
    // Radius equal to the size minus one is the smallest image that reflects.
    t = kt::plane(2, 2, {1, 2, 3, 4});
    min_filter(t, 1);
    // Reflection makes every window cover both rows and both columns, so each pixel sees the 1.
    kt::expect_values(t, {1, 1, 1, 1});
    tensor_free(t);
}

TEST_F(CoreTest, UnpaddedMaximumKeepsZeroMargins) {
    tensor_t* t = pt::constant(5, 4, -1.0f);
    // The result is a new tensor that the test frees, and t stays as it was. The inner windows
    // hold only -1 and still give 0, so a maximum below 0 does not show in the output.
    tensor_t* m = max_filter_unpadded(t, 1);
    ASSERT_NE(m, nullptr);
    kt::expect_values(m, std::vector<double>(20, 0.0));
    tensor_free(m);
    tensor_t* g = kt::plane(4, 3, {1, 5, 2, 0, 3, 4, 9, 1, 0, 2, 8, 7});
    m = max_filter_unpadded(g, 1);
    // Only columns 1 and 2 of the middle row have a full 3 x 3 window, and both windows contain
    // the 9.
    kt::expect_values(m, {0, 0, 0, 0, 0, 9, 9, 0, 0, 0, 0, 0});
    tensor_free(m);
    tensor_free(g);
    tensor_free(t);
}

TEST_F(CoreTest, LocalRangeStretch) {
    tensor_t* t = pt::constant(5, 5, 42.0f);
    // In a flat window the maximum equals the minimum, and the pixel must keep its value instead
    // of being divided by a zero range.
    local_range_stretch(t, 1);
    kt::expect_near(t, std::vector<double>(25, 42.0), 1e-4);
    tensor_free(t);
    std::vector<double> board, stretched;
    for (int i = 0; i < 36; ++i) {
        // On a chequerboard every 3 x 3 window, reflected ones included, holds both 0 and 10, so
        // the stretch maps 0 to 0 and 10 to 255.
        const bool on = ((i / 6) + (i % 6)) % 2 != 0;
        board.push_back(on ? 10 : 0);
        stretched.push_back(on ? 255 : 0);
    }
    t = kt::plane(6, 6, board);
    local_range_stretch(t, 1);
    kt::expect_near(t, stretched, 1e-3);
    tensor_free(t);
}

TEST_F(CoreTest, BoxFiltersRefuseWhatTheyCannotFilter) {
    void (*filters[])(tensor_t*, uint32_t) = {
        run_filter<box_filter>, run_filter<local_variance>, local_stddev, min_filter, max_filter,
        local_range_stretch};
    for (auto run : filters) {
        // Too small for the window's reflection (window sums need r + 2).
        tensor_t* t = kt::plane(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
        run(t, 3);
        kt::expect_values(t, {1, 2, 3, 4, 5, 6, 7, 8, 9});
        tensor_free(t);
        tensor_t* u = kt::make(ELEM_INT, {1, 2, 3, 4});
        tensor_reshape(u, 2, 2u, 2u);
        // Radius 0 fits a 2 x 2 image, so the size gives no reason to refuse and only the integer
        // type does.
        run(u, 0);
        kt::expect_values(u, {1, 2, 3, 4});
        tensor_free(u);
    }
    tensor_t* i = kt::make(ELEM_INT, {1});
    // This filter returns its result, so a refusal shows as a null pointer and not as an unchanged
    // image.
    EXPECT_EQ(max_filter_unpadded(i, 0), nullptr);
    tensor_free(i);
}

// Every filter, run with the arena short by a growing amount, either fails
// cleanly (t unchanged, arena back) or gives the full result.
TEST_F(CoreTest, BoxFiltersLeaveTheImageWhenTemporariesAreMissing) {
    void (*filters[])(tensor_t*, uint32_t) = {run_filter<box_filter>, run_filter<local_variance>, min_filter,
                                              local_range_stretch};
    // Radius 2 fits the 12 x 10 image, so a run that leaves it unchanged points to the short arena
    // and not to the size check.
    for (auto run : filters)
        pt::expect_all_or_nothing([] { return pt::grey(12, 10, 5); }, [run](tensor_t* t) { run(t, 2); },
                                  default_arena, 512, 8192);
}

}  // namespace
