// Numeric helpers: statistics, line helpers, min-max normalisation, arg-max,
// the fast roots with their fixed bit tricks, powers of two and the
// conductance functions.
#include "algorithm/core/numeric.h"

#include <cmath>
#include <vector>

#include "tests/algorithm/core/core_test_support.h"
#include "tests/algorithm/core/kernel_test_util.h"

namespace {

TEST_F(CoreTest, VarianceAndStddev) {
    tensor_t* t = kt::make(ELEM_FLOAT, {1, 2, 3, 4});
    EXPECT_EQ(tensor_variance(t), 1.25f);
    EXPECT_EQ(tensor_stddev(t), 1.1180340f);
    tensor_free(t);
    tensor_t* c = kt::make(ELEM_FLOAT, {3, 3, 3});
    EXPECT_EQ(tensor_variance(c), 0.0f);
    EXPECT_GT(tensor_stddev(c), 0.0f) << "the smallest normal float keeps the root positive";
    tensor_free(c);
    tensor_t* e = tensor_create(ELEM_FLOAT, 1, 0u);
    EXPECT_TRUE(std::isnan(tensor_variance(e)));
    EXPECT_TRUE(std::isnan(tensor_stddev(e)));
    tensor_free(e);
}

TEST(LineHelpers, SlopesInterceptsAndIntersections) {
    float b = -1;
    EXPECT_EQ(line_through_points(&b, 0, 1, 2, 5), 2.0f);
    EXPECT_EQ(b, 1.0f);
    EXPECT_EQ(line_through_points(&b, 2, 5, 0, 1), 2.0f);
    EXPECT_EQ(b, 1.0f);
    EXPECT_EQ(line_through_points(&b, 3, 1, 3, 7), 1.0f);
    EXPECT_EQ(b, 0.0f);
    float x = 0, y = 0;
    intersect_lines(&x, &y, 1, 1, 3, 1, -1, 1);
    EXPECT_EQ(x, 2.0f);
    EXPECT_EQ(y, 1.0f);
}

TEST_F(CoreTest, NormalizeMinMax) {
    tensor_t* t = kt::make(ELEM_FLOAT, {2, 4, 6});
    normalize_min_max(t, 0, 1);
    kt::expect_values(t, {0, 0.5, 1});
    tensor_free(t);
    tensor_t* c = kt::make(ELEM_FLOAT, {5, 5});
    normalize_min_max(c, 0, 1);
    kt::expect_values(c, {5, 5});
    tensor_free(c);
    // An integer tensor is converted to float first.
    tensor_t* u = kt::make(ELEM_UCHAR, {10, 20, 30});
    normalize_min_max(u, -1, 1);
    EXPECT_EQ(u->type, ELEM_FLOAT);
    kt::expect_values(u, {-1, 0, 1});
    tensor_free(u);
    // When the float buffer cannot be had the tensor stays as it was.
    tensor_t* v = kt::make(ELEM_UCHAR, {10, 20});
    tensor_t* fill = tensor_create(ELEM_UCHAR, 1, 1024u * 1024u - gm.used - 64u);
    ASSERT_NE(fill, nullptr);
    std::vector<void*> rest;  // what the record sizes of this build leave over
    while (void* p = algo_malloc(4)) rest.push_back(p);
    normalize_min_max(v, 0, 1);
    EXPECT_EQ(v->type, ELEM_UCHAR);
    kt::expect_values(v, {10, 20});
    for (void* p : rest) algo_free(p);
    tensor_free(fill);
    tensor_free(v);
}

TEST_F(CoreTest, ArgmaxTakesTheLastOfEqualCounts) {
    struct {
        std::vector<double> counts;
        uint32_t index;
    } cases[] = {{{3, 7, 7, 1}, 2}, {{0, 0}, 0}, {{}, 0}, {{4294967295.0, 1}, 0}};
    for (const auto& c : cases) {
        tensor_t* t = kt::make(ELEM_UINT, c.counts);
        EXPECT_EQ(tensor_argmax(t), c.index);
        tensor_free(t);
    }
}

TEST_F(CoreTest, FastSquareRoots) {
    EXPECT_EQ(fast_sqrt_babylonian(4.0f), 2.0f);
    EXPECT_EQ(fast_sqrt_babylonian(2.0f), 1.4142157f);
    EXPECT_NEAR(fast_sqrt_babylonian(0.0f), 2.03e-20f, 0.01e-20f);
    EXPECT_EQ(fast_sqrt(4.0f), 1.9966143f);
    EXPECT_EQ(fast_sqrt(100.0f), 9.9844885f);
    EXPECT_EQ(fast_sqrt(0.0f), 0.0f);
    // -0.0 has the sign bit set: the estimate's bits wrap (0x9F3759DF, a tiny
    // negative number) instead of overflowing, and the root of a zero stays 0.
    EXPECT_EQ(fast_sqrt(-0.0f), 0.0f);
    tensor_t* t = kt::make(ELEM_FLOAT, {4, 100, 0, -0.0f});
    tensor_fast_sqrt(t);
    // Same Newton step, multiplied in another order: within a unit or two.
    kt::expect_near(t, {1.9966143, 9.9844885, 0, 0}, 2e-6);
    tensor_free(t);
}

TEST(NextPowerOfTwo, SmallestPowerAtLeastN) {
    const uint32_t cases[][2] = {
        {0, 1}, {1, 1}, {5, 8}, {8, 8}, {0x80000000u, 0x80000000u}, {0x80000001u, 0}, {0xFFFFFFFFu, 0}};
    for (const auto& c : cases) EXPECT_EQ(next_power_of_two(c[0]), c[1]) << c[0];
}

TEST_F(CoreTest, GradientMagnitudeAndConductances) {
    tensor_t* gx = kt::make(ELEM_FLOAT, {0, 3, 1});
    tensor_t* gy = kt::make(ELEM_FLOAT, {0, 4, 1});
    tensor_t* out = tensor_create_like(gx);
    gradient_magnitude(out, gx, gy);
    kt::expect_values(out, {0, 5, static_cast<float>(std::sqrt(2.0))});
    // k = 5: g2 / k^2 is 0, 1 and 0.08 for the three gradients.
    conductance_exp(out, gx, gy, 5);
    kt::expect_near(out, {1, std::exp(-1.0), std::exp(-0.08)}, 1e-6);
    conductance_rational(out, gx, gy, 5);
    kt::expect_near(out, {1, 0.5, 1 / 1.08}, 1e-6);
    conductance_weickert(out, gx, gy, 5);
    kt::expect_near(out, {1, 1 - std::exp(-3.315), 1 - std::exp(-3.315 / std::pow(0.08, 4))}, 1e-6);
    conductance_charbonnier(out, gx, gy, 5);
    kt::expect_near(out, {1, 1 / std::sqrt(2.0), 1 / std::sqrt(1.08)}, 1e-6);
    for (tensor_t* t : {gx, gy, out}) tensor_free(t);
}

}  // namespace
