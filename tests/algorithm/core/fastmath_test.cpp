// Fast arctangent in degrees, bit counts and the float matrix product.
#include "algorithm/core/fastmath.h"

#include <cmath>

#include "tests/algorithm/core/core_test_support.h"
#include "tests/algorithm/core/kernel_test_util.h"

namespace {

// Compares the fast arctangent, the bit counters and the matrix product with hand-worked values,
// and the first two also with the standard library or a compiler builtin. The angle and bit tests
// work on plain numbers and arrays and need no fixture, while the matrix tests create tensors and
// so run under CoreTest. Matrix shapes are given with the column count first and the row count
// second, and the elements lie row by row.
TEST(FastAtan2, HandWorkedAngles) {
    // A tolerance of 0 asks for exact equality, used on the axes; the diagonals carry the
    // approximation's own value, 44.99045 and not 45. The result can be 360 itself: for y = -1e-7
    // the angle is about 360 - 0.000006, which rounds to 360 in float.
    struct {
        float y, x, degrees, tolerance;
    } cases[] = {
        {0, 0, 0, 0},
        {0, 1, 0, 0},
        {1, 0, 90, 0},
        {0, -1, 180, 0},
        {-1, 0, 270, 0},
        {1, 1, 44.99045f, 1e-4f},
        {1, -1, 135.00955f, 1e-4f},
        {-1, -1, 224.99045f, 1e-4f},
        {-1, 1, 315.00955f, 1e-4f},
        {-1e-7f, 1, 360, 0},
        {1, 2, 26.5671f, 1e-4f},
        {2, 1, 63.4329f, 1e-4f},
        {-0.0f, -1, 180, 0},  // negative zero is not below zero
    };
    for (const auto& c : cases) {
        const float a = fast_atan2(c.y, c.x);
        if (c.tolerance == 0)
            EXPECT_EQ(a, c.degrees) << c.y << ", " << c.x;
        else
            EXPECT_NEAR(a, c.degrees, c.tolerance) << c.y << ", " << c.x;
    }
    // NaN never equals itself, so this case cannot be a table row.
    EXPECT_TRUE(std::isnan(fast_atan2(NAN, 1)));
    // Within 0.01 degree of the exact angle all round the circle.
    for (int k = 0; k < 720; ++k) {
        // Half-degree steps: k = 90 is 45 degrees, and 720 steps close the circle.
        const double t = k * M_PI / 360.0;
        double exact = std::atan2(std::sin(t), std::cos(t)) * 180.0 / M_PI;
        // std::atan2 gives -180 to 180 degrees; negative angles move up a turn to match the range
        // of fast_atan2.
        if (exact < 0) exact += 360.0;
        const double diff =
            std::fabs(fast_atan2(static_cast<float>(std::sin(t)), static_cast<float>(std::cos(t))) - exact);
        // Measures the difference the short way round, so 359.999 against 0 counts as 0.001.
        EXPECT_LT(std::fmin(diff, 360.0 - diff), 0.01) << k;
    }
}

TEST(BitCounts, PopcountAndHamming) {
    const uint8_t a[] = {0x00, 0xFF, 0x0F};
    EXPECT_EQ(popcount_bytes(a, 3), 12u);
    EXPECT_EQ(popcount_bytes(a, 0), 0u);
    const uint8_t x[] = {0xFF, 0x00}, y[] = {0x0F, 0x00};
    // 0xFF ^ 0x0F = 0xF0, which has 4 bits set.
    EXPECT_EQ(hamming_distance(x, y, 2), 4u);
    EXPECT_EQ(hamming_distance(x, y, 0), 0u);
    for (unsigned v = 0; v < 256; ++v) EXPECT_EQ(bit_count_table[v], __builtin_popcount(v)) << v;
}

TEST_F(CoreTest, MatmulMultipliesRowsByColumns) {
    tensor_t* a = tensor_create(ELEM_FLOAT, 2, 3u, 2u);  // 2 rows, 3 columns
    tensor_t* b = tensor_create(ELEM_FLOAT, 2, 2u, 3u);  // 3 rows, 2 columns
    const float av[] = {1, 2, 3, 4, 5, 6}, bv[] = {7, 8, 9, 10, 11, 12};
    for (int i = 0; i < 6; ++i) {
        static_cast<float*>(a->data)[i] = av[i];
        static_cast<float*>(b->data)[i] = bv[i];
    }
    tensor_t* r = tensor_matmul(a, b);
    // Stops the test on a null result, which the lines below would dereference.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->shape[0], 2u);
    EXPECT_EQ(r->shape[1], 2u);
    // The first element is row (1, 2, 3) times column (7, 9, 11): 7 + 18 + 33 = 58.
    kt::expect_values(r, {58, 64, 139, 154});
    tensor_free(r);
    // b x a: 3 x 2 times 2 x 3 gives 3 x 3.
    r = tensor_matmul(b, a);
    ASSERT_NE(r, nullptr);
    kt::expect_values(r, {39, 54, 69, 49, 68, 87, 59, 82, 105});
    tensor_free(r);
    tensor_free(a);
    tensor_free(b);
}

// The product needs as many columns in a as there are rows in b, which each table row breaks.
TEST_F(CoreTest, MatmulRefusesMismatchedShapes) {
    struct {
        uint32_t ac, ar, bc, br;
    } cases[] = {
        {3, 2, 3, 2},  // 3 != 2 and 2 != 3
        {3, 2, 2, 2},  // a's rows equal b's columns, yet 3 != 2: would read past b
        {2, 3, 3, 3},
    };
    for (const auto& c : cases) {
        tensor_t* a = tensor_create(ELEM_FLOAT, 2, c.ac, c.ar);
        tensor_t* b = tensor_create(ELEM_FLOAT, 2, c.bc, c.br);
        // Read after a and b exist, so a difference can only come from the refused call.
        const uint32_t count = gm.count;
        EXPECT_EQ(tensor_matmul(a, b), nullptr) << c.ac << "x" << c.ar;
        EXPECT_EQ(gm.count, count);
        tensor_free(a);
        tensor_free(b);
    }
    tensor_t* v = tensor_create(ELEM_FLOAT, 1, 3u);
    // A 1 x 1 shape would multiply with itself, which leaves the element type as the reason for
    // refusal.
    tensor_t* i = tensor_create(ELEM_INT, 2, 1u, 1u);
    EXPECT_EQ(tensor_matmul(v, v), nullptr);
    EXPECT_EQ(tensor_matmul(i, i), nullptr);
    tensor_free(v);
    tensor_free(i);
}

// Two rows by three columns with nothing to sum: all six elements must still be set to 0.
TEST_F(CoreTest, MatmulOverAnEmptyInnerExtentGivesZeros) {
    tensor_t* a = tensor_create(ELEM_FLOAT, 2, 0u, 2u);
    tensor_t* b = tensor_create(ELEM_FLOAT, 2, 3u, 0u);
    tensor_t* r = tensor_matmul(a, b);
    ASSERT_NE(r, nullptr);
    kt::expect_values(r, {0, 0, 0, 0, 0, 0});
    tensor_free(r);
    tensor_free(a);
    tensor_free(b);
}

}  // namespace
