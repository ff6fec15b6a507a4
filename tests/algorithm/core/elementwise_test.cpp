// Element-wise arithmetic over every element type: scalar conversion
// (truncation toward zero, low bits kept), wrap-around, the defined integer
// division cases and IEEE float results.
#include "algorithm/core/elementwise.h"

#include <climits>
#include <cmath>

#include "tests/algorithm/core/core_test_support.h"
#include "tests/algorithm/core/kernel_test_util.h"

namespace {

// Calls the element-wise tensor functions on short tensors and compares the outcome with values
// worked out by hand. Two tables feed the parameterised suites: a row holds the element type, a
// pointer to the function, its inputs and the expected elements, and the test body builds the
// tensors, calls through the pointer, compares and frees. Two fixed tests at the end cover
// operands of unequal length and a tensor that is both operands and destination at once.
typedef void (*scalar_op)(tensor_t*, const tensor_t*, float);
typedef void (*binary_op)(tensor_t*, const tensor_t*, const tensor_t*);

// Elements are held as double so that one table serves every element type: a double represents
// each 32-bit integer exactly, 4294967295 included. The scalar stays float because that is the
// parameter type of scalar_op.
struct scalar_case {
    const char* name;
    int32_t type;
    scalar_op op;
    std::vector<double> src;
    float scalar;
    std::vector<double> expected;
};
// GoogleTest finds this overload through the namespace of its argument and prints the row's name
// in place of a dump of the struct's bytes.
void PrintTo(const scalar_case& c, std::ostream* os) { *os << c.name; }

const double inf = INFINITY;

// The scalar is converted to the element type before the operation, not after it: 2.9f becomes 2,
// so -5 gives -3, while adding first would give -2.1 and then -2. Narrowing keeps the low bits, so
// 200 as a char is 200 - 256 = -56 and 10 becomes -46. The uint product 6000000000 wraps to
// 6000000000 - 4294967296 = 1705032704. A divisor of 0.5f converts to integer 0, for which the
// expected quotient is 0.
const scalar_case scalar_cases[] = {
    {"int add truncates 2.9", ELEM_INT, tensor_add_scalar, {1, -5}, 2.9f, {3, -3}},
    {"int add truncates -2.9", ELEM_INT, tensor_add_scalar, {1, -5}, -2.9f, {-1, -7}},
    {"int mul by 0.5 is 0", ELEM_INT, tensor_mul_scalar, {7, -9}, 0.5f, {0, 0}},
    {"float mul by 0.5 halves", ELEM_FLOAT, tensor_mul_scalar, {7, -9}, 0.5f, {3.5, -4.5}},
    {"uchar add wraps", ELEM_UCHAR, tensor_add_scalar, {250}, 10.0f, {4}},
    {"char mul wraps", ELEM_CHAR, tensor_mul_scalar, {100}, 2.0f, {-56}},
    {"short add wraps", ELEM_SHORT, tensor_add_scalar, {32767}, 1.0f, {-32768}},
    {"ushort sub wraps", ELEM_USHORT, tensor_sub_scalar, {3}, 5.0f, {65534}},
    {"uchar add 300 adds 44", ELEM_UCHAR, tensor_add_scalar, {10}, 300.0f, {54}},
    {"uchar add 256 adds 0", ELEM_UCHAR, tensor_add_scalar, {10}, 256.0f, {10}},
    {"char add 200 adds -56", ELEM_CHAR, tensor_add_scalar, {10}, 200.0f, {-46}},
    {"uint add -1 wraps", ELEM_UINT, tensor_add_scalar, {0, 5}, -1.0f, {4294967295.0, 4}},
    {"ulonglong as uint", ELEM_ULONGLONG, tensor_add_scalar, {0}, -1.0f, {4294967295.0}},
    {"uint mul wraps", ELEM_UINT, tensor_mul_scalar, {3000000000.0}, 2.0f, {1705032704.0}},
    {"int div truncates", ELEM_INT, tensor_div_scalar, {-7, 7}, 2.0f, {-3, 3}},
    {"longlong div as int", ELEM_LONGLONG, tensor_div_scalar, {-7}, 2.0f, {-3}},
    {"uint div", ELEM_UINT, tensor_div_scalar, {7}, 2.0f, {3}},
    {"char -128 / -1", ELEM_CHAR, tensor_div_scalar, {-128, 100}, -1.0f, {-128, -100}},
    {"short -32768 / -1", ELEM_SHORT, tensor_div_scalar, {-32768}, -1.0f, {-32768}},
    {"int INT_MIN / -1", ELEM_INT, tensor_div_scalar, {INT_MIN, 6}, -1.0f, {INT_MIN, -6}},
    {"int by 0.5 is 0: 0", ELEM_INT, tensor_div_scalar, {7, INT_MIN}, 0.5f, {0, 0}},
    {"uchar by 256 is 0: 0", ELEM_UCHAR, tensor_div_scalar, {7}, 256.0f, {0}},
    {"double adds float 0.1", ELEM_DOUBLE, tensor_add_scalar, {0}, 0.1f, {0.10000000149011612}},
    {"float / 0", ELEM_FLOAT, tensor_div_scalar, {1, -1, 0}, 0.0f, {inf, -inf, NAN}},
    {"float true division", ELEM_FLOAT, tensor_div_scalar, {1}, 3.0f, {1.0f / 3.0f}},
    {"double sub", ELEM_DOUBLE, tensor_sub_scalar, {1.5}, 0.25f, {1.25}},
};

// CoreTest is already a GoogleTest fixture, so the row comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class ScalarOps : public CoreTest, public ::testing::WithParamInterface<scalar_case> {};

TEST_P(ScalarOps, GiveTheHandWorkedElements) {
    const scalar_case& c = GetParam();
    tensor_t* src = kt::make(c.type, c.src);
    tensor_t* dst = tensor_create_like(src);
    // The call into a separate dst has to come first, because the in-place call below overwrites
    // the inputs.
    c.op(dst, src, c.scalar);
    kt::expect_values(dst, c.expected, c.name);
    // In place gives the same.
    c.op(src, src, c.scalar);
    kt::expect_values(src, c.expected, c.name);
    tensor_free(src);
    tensor_free(dst);
}

// Each row becomes one test numbered by its position, so a row inserted in the middle renumbers
// those after it.
INSTANTIATE_TEST_SUITE_P(Table, ScalarOps, ::testing::ValuesIn(scalar_cases));

struct binary_case {
    const char* name;
    int32_t type;
    binary_op op;
    // The three lists of a row have equal length; dst takes its size from a.
    std::vector<double> a, b, expected;
};
void PrintTo(const binary_case& c, std::ostream* os) { *os << c.name; }

// Worked wraps: uchar 200 + 100 = 300 keeps 300 - 256 = 44, and short 256 * 256 = 65536 keeps 0.
// The ulonglong product 65536 * 65536 is expected to be 0 because the arithmetic is done in 32
// bits; 64 bits would hold 4294967296. For uint, 4294967295 / 2 must be 2147483647, whereas a
// signed reading would compute -1 / 2 = 0.
const binary_case binary_cases[] = {
    {"int sub", ELEM_INT, tensor_sub, {5, -3}, {7, -3}, {-2, 0}},
    {"uchar add wraps", ELEM_UCHAR, tensor_add, {200, 1}, {100, 2}, {44, 3}},
    {"short mul wraps", ELEM_SHORT, tensor_mul, {256, -3}, {256, 4}, {0, -12}},
    {"int div", ELEM_INT, tensor_div, {-7, 9}, {2, -2}, {-3, -4}},
    {"int div by zero and INT_MIN / -1", ELEM_INT, tensor_div, {5, INT_MIN}, {0, -1}, {0, INT_MIN}},
    {"longlong div as int", ELEM_LONGLONG, tensor_div, {INT_MIN}, {-1}, {INT_MIN}},
    {"ushort div by zero", ELEM_USHORT, tensor_div, {9}, {0}, {0}},
    {"uint div unsigned", ELEM_UINT, tensor_div, {4294967295.0}, {2}, {2147483647}},
    {"ulonglong mul wraps", ELEM_ULONGLONG, tensor_mul, {65536}, {65536}, {0}},
    {"float div", ELEM_FLOAT, tensor_div, {1, -1, 0}, {0, 0, 0}, {inf, -inf, NAN}},
    {"double mul", ELEM_DOUBLE, tensor_mul, {0.1}, {3}, {0.1 * 3}},
};

class BinaryOps : public CoreTest, public ::testing::WithParamInterface<binary_case> {};

TEST_P(BinaryOps, GiveTheHandWorkedElements) {
    const binary_case& c = GetParam();
    tensor_t* a = kt::make(c.type, c.a);
    tensor_t* b = kt::make(c.type, c.b);
    tensor_t* dst = tensor_create_like(a);
    c.op(dst, a, b);
    kt::expect_values(dst, c.expected, c.name);
    tensor_free(a);
    tensor_free(b);
    tensor_free(dst);
}

INSTANTIATE_TEST_SUITE_P(Table, BinaryOps, ::testing::ValuesIn(binary_cases));

// The lengths 2, 3 and 4 all differ, so the number of elements written shows which tensor set the
// count; the untouched tail of dst keeps its -1.
TEST_F(CoreTest, ElementwiseCountComesFromTheFirstOperand) {
    tensor_t* a = kt::make(ELEM_FLOAT, {8, 9});
    tensor_t* b = kt::make(ELEM_FLOAT, {2, 3, 100});
    tensor_t* dst = kt::make(ELEM_FLOAT, {-1, -1, -1, -1});
    tensor_sub(dst, a, b);
    kt::expect_values(dst, {6, 6, -1, -1});
    tensor_add_scalar(dst, a, 1.0f);
    kt::expect_values(dst, {9, 10, -1, -1});
    tensor_t* empty = tensor_create(ELEM_FLOAT, 1, 0u);
    tensor_mul_scalar(dst, empty, 0.0f);
    tensor_div(dst, empty, empty);
    // With an empty first operand neither call may write. A count taken from dst would have left
    // zeros or NaN here.
    kt::expect_values(dst, {9, 10, -1, -1});
    tensor_free(a);
    tensor_free(b);
    tensor_free(dst);
    tensor_free(empty);
}

TEST_F(CoreTest, ElementwiseMulOfATensorWithItselfSquares) {
    tensor_t* t = kt::make(ELEM_SHORT, {-3, 200, 0});
    // All three arguments are the same tensor, so an element must be read for both factors before
    // it is written. 200 * 200 = 40000 wraps to 40000 - 65536 = -25536.
    tensor_mul(t, t, t);
    kt::expect_values(t, {9, -25536, 0});
    tensor_free(t);
}

}  // namespace
