// Element-wise updates over the element types: the signed absolute value
// shared by both signs of a width, float sign flips of zeros, the truncated
// and wrapped axpy multiplier, and two roundings in the multiply-add.
#include "algorithm/core/updates.h"

#include <cmath>

#include "tests/algorithm/core/core_test_support.h"
#include "tests/algorithm/core/kernel_test_util.h"

namespace {

// Runs the element-wise absolute value, scaled add and multiply-add over tables of small tensors
// and compares the results with hand-worked values. The tables give elements as doubles; kt::make
// converts them into a tensor of the case's type, the update changes its first operand in place,
// and kt::expect_values checks it. The expected numbers fix how integers wrap, how the float
// multiplier is converted and where rounding happens, so a faster kernel has to reproduce them.
struct abs_case {
    int32_t type;
    std::vector<double> values, expected;
};
void PrintTo(const abs_case& c, std::ostream* os) { *os << element_type_names[c.type]; }

// Unsigned elements are read as signed: the byte 200 is -56 and becomes 56, and 65535 is -1 and
// becomes 1. The lowest value has no positive counterpart, so -128 stays, as does the byte 128. A
// float 0.0 is at most zero and turns into -0.0, while NaN fails that comparison and is kept.
const abs_case abs_cases[] = {
    {ELEM_CHAR, {-5, 0, 5, -128}, {5, 0, 5, -128}},
    {ELEM_UCHAR, {200, 100, 128}, {56, 100, 128}},
    {ELEM_SHORT, {-32768, -7}, {-32768, 7}},
    {ELEM_USHORT, {65535, 7}, {1, 7}},
    {ELEM_INT, {-2147483648.0, -1}, {-2147483648.0, 1}},
    {ELEM_UINT, {4294967295.0, 5}, {1, 5}},
    {ELEM_LONGLONG, {-9}, {9}},
    {ELEM_ULONGLONG, {4294967294.0}, {2}},
    {ELEM_FLOAT, {-2.5, 0.0, -0.0, NAN, 3}, {2.5, -0.0, 0.0, NAN, 3}},
    {ELEM_DOUBLE, {-2.5, 0.0}, {2.5, -0.0}},
};

class AbsUpdate : public CoreTest, public ::testing::WithParamInterface<abs_case> {};

TEST_P(AbsUpdate, FlipsWhatIsAtMostZero) {
    tensor_t* t = kt::make(GetParam().type, GetParam().values);
    tensor_abs(t);
    kt::expect_values(t, GetParam().expected, element_type_names[GetParam().type]);
    tensor_free(t);
}

INSTANTIATE_TEST_SUITE_P(Table, AbsUpdate, ::testing::ValuesIn(abs_cases));

struct axpy_case {
    const char* name;
    int32_t type;
    std::vector<double> y, x;
    // A float for all types; the update converts it to the element type before multiplying.
    float alpha;
    std::vector<double> expected;
};
void PrintTo(const axpy_case& c, std::ostream* os) { *os << c.name; }

// 2.9 is cut to 2, giving 10 + 2 * 3 = 16, and -2.9 to -2, giving 4. For bytes 300 keeps its low 8
// bits, 44, so 10 + 44 * 3 = 142. The signed byte sum 100 + 30 = 130 wraps to -126. 4294967040 is
// the largest float below 2^32.
const axpy_case axpy_cases[] = {
    {"int truncates 2.9", ELEM_INT, {10}, {3}, 2.9f, {16}},
    {"int truncates -2.9", ELEM_INT, {10}, {3}, -2.9f, {4}},
    {"uchar multiplier 300 acts as 44", ELEM_UCHAR, {10}, {3}, 300.0f, {142}},
    {"char wraps", ELEM_CHAR, {100}, {10}, 3.0f, {-126}},
    {"ushort wraps", ELEM_USHORT, {65535}, {1}, 1.0f, {0}},
    {"uint takes multipliers up to 2^32", ELEM_UINT, {0}, {1}, 4294967040.0f, {4294967040.0}},
    {"ulonglong as uint", ELEM_ULONGLONG, {1}, {2}, -1.0f, {4294967295.0}},
    {"float", ELEM_FLOAT, {1}, {3}, 0.5f, {2.5}},
    {"double widens alpha", ELEM_DOUBLE, {0}, {1}, 0.1f, {0.10000000149011612}},
};

class AxpyUpdate : public CoreTest, public ::testing::WithParamInterface<axpy_case> {};

TEST_P(AxpyUpdate, AddsTheConvertedMultiple) {
    const axpy_case& c = GetParam();
    tensor_t* y = kt::make(c.type, c.y);
    tensor_t* x = kt::make(c.type, c.x);
    tensor_axpy(y, x, c.alpha);
    kt::expect_values(y, c.expected, c.name);
    tensor_free(y);
    tensor_free(x);
}

INSTANTIATE_TEST_SUITE_P(Table, AxpyUpdate, ::testing::ValuesIn(axpy_cases));

// Computes a * b + c into a. In bytes 16 * 16 = 256 wraps to 0 and leaves 5; in 32 bits 65536 *
// 65536 does the same and leaves 7.
TEST_F(CoreTest, MulAddWrapsAndRoundsTwice) {
    struct {
        int32_t type;
        std::vector<double> a, b, c, expected;
    } cases[] = {
        {ELEM_UCHAR, {16}, {16}, {5}, {5}},
        {ELEM_FLOAT, {2}, {3}, {1}, {7}},
        // 1 + 2^-12 squared is 1 + 2^-11 + 2^-24: the product rounds to
        // 1 + 2^-11 before -1 - 2^-11 is added, so the sum is 0 (a fused
        // multiply-add would keep 2^-24).
        {ELEM_FLOAT, {1.000244140625}, {1.000244140625}, {-1.00048828125}, {0}},
        {ELEM_INT, {65536}, {65536}, {7}, {7}},
        {ELEM_DOUBLE, {0.5}, {3}, {0.25}, {1.75}},
    };
    for (const auto& c : cases) {
        tensor_t* a = kt::make(c.type, c.a);
        tensor_t* b = kt::make(c.type, c.b);
        tensor_t* d = kt::make(c.type, c.c);
        tensor_mul_add(a, b, d);
        kt::expect_values(a, c.expected, element_type_names[c.type]);
        tensor_free(a);
        tensor_free(b);
        tensor_free(d);
    }
}

TEST_F(CoreTest, UpdatesWithSharedOperandsActElementByElement) {
    tensor_t* y = kt::make(ELEM_FLOAT, {1, 2, 3});
    // Each element reads only its own position before it is written, so y may be both operands: y
    // + 2y gives 3, 6, 9, and the squares plus 1 below give 10, 37, 82.
    tensor_axpy(y, y, 2.0f);
    kt::expect_values(y, {3, 6, 9});
    tensor_t* c = kt::make(ELEM_FLOAT, {1, 1, 1});
    tensor_mul_add(y, y, c);
    kt::expect_values(y, {10, 37, 82});
    // A shorter first operand updates only its own elements.
    tensor_t* shorter = kt::make(ELEM_INT, {1});
    tensor_t* longer = kt::make(ELEM_INT, {5, 6});
    // The first operand sets the count: 1 + 5 = 6, and the second element of longer is not used.
    tensor_axpy(shorter, longer, 1.0f);
    kt::expect_values(shorter, {6});
    kt::expect_values(longer, {5, 6});
    for (tensor_t* t : {y, c, shorter, longer}) tensor_free(t);
}

}  // namespace
