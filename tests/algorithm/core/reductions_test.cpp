// Reductions over the element types: signedness of the comparisons, rounding
// into float, NaN and signed-zero handling, and the strictly sequential
// single-precision sums.
#include "algorithm/core/reductions.h"

#include <cmath>

#include "tests/algorithm/core/core_test_support.h"
#include "tests/algorithm/core/kernel_test_util.h"

namespace {

// The tests here pin down the float results of the min, max, sum and mean reductions. Each table
// row holds the element values and the four expected results; the parameterized test builds one
// tensor from a row, runs all four reductions on it and frees it. The other tests build their own
// tensors for what a row cannot express: very many elements, none at all, or a mask beside the
// data.
struct reduce_case {
    const char* name;
    int32_t type;
    std::vector<double> values;
    double min, max, sum, mean;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name for a
// parameter.
void PrintTo(const reduce_case& c, std::ostream* os) { *os << c.name; }

// The byte rows share their values: read signed, 200 is -56 and 255 is -1, so the char sum is -56
// + 7 - 1 = -50. In the ulonglong row, -1 becomes 4294967295, which rounds to 2^32 as a float.
const reduce_case reduce_cases[] = {
    {"uchar", ELEM_UCHAR, {200, 7, 255}, 7, 255, 462, 154},
    {"char reads the same bytes signed", ELEM_CHAR, {200, 7, 255}, -56, 7, -50, -50.0f / 3.0f},
    {"short", ELEM_SHORT, {-2, 3}, -2, 3, 1, 0.5},
    {"ushort", ELEM_USHORT, {65535, 1}, 1, 65535, 65536, 32768},
    {"int rounds to float", ELEM_INT, {16777217}, 16777216, 16777216, 16777216, 16777216},
    {"int mean", ELEM_INT, {1, 2}, 1, 2, 3, 1.5},
    {"uint rounds to float", ELEM_UINT, {4294967295.0, 0}, 0, 4294967296.0, 4294967296.0, 2147483648.0},
    {"longlong as int", ELEM_LONGLONG, {-1, 5}, -1, 5, 4, 2},
    {"ulonglong as uint", ELEM_ULONGLONG, {-1, 5}, 5, 4294967296.0, 4294967296.0, 2147483648.0},
    {"float NaN first stays", ELEM_FLOAT, {NAN, 1, 2}, NAN, NAN, NAN, NAN},
    {"float NaN later is skipped", ELEM_FLOAT, {1, NAN, 0.5}, 0.5, 1, NAN, NAN},
    {"float first of equal zeros", ELEM_FLOAT, {0.0, -0.0}, 0.0, 0.0, 0.0, 0.0},
    {"double", ELEM_DOUBLE, {0.25, -1.5}, -1.5, 0.25, -1.25, -0.625},
};

class Reductions : public CoreTest, public ::testing::WithParamInterface<reduce_case> {};

TEST_P(Reductions, GiveTheHandWorkedResults) {
    const reduce_case& c = GetParam();
    tensor_t* t = kt::make(c.type, c.values);
    // The table keeps doubles, so each expectation is narrowed to float before the comparison. NaN
    // rows need kt::same because NaN never compares equal with ==.
    EXPECT_TRUE(kt::same(tensor_min(t), static_cast<float>(c.min))) << c.name << " min " << tensor_min(t);
    EXPECT_TRUE(kt::same(tensor_max(t), static_cast<float>(c.max))) << c.name << " max " << tensor_max(t);
    EXPECT_TRUE(kt::same(tensor_sum(t), static_cast<float>(c.sum))) << c.name << " sum " << tensor_sum(t);
    EXPECT_TRUE(kt::same(tensor_mean(t), static_cast<float>(c.mean))) << c.name << " mean " << tensor_mean(t);
    tensor_free(t);
}

INSTANTIATE_TEST_SUITE_P(Table, Reductions, ::testing::ValuesIn(reduce_cases));

TEST_F(CoreTest, ReductionSumsRoundToFloatAfterEveryElement) {
    // Double elements: the running sum is narrowed after each addition, so ten
    // additions of 1e-8 to 1.0 are all lost.
    std::vector<double> d(11, 1e-8);
    d[0] = 1.0;
    tensor_t* t = kt::make(ELEM_DOUBLE, d);
    // Floats just above 1.0 are about 1.19e-7 apart, so adding 1e-8 rounds back. A double
    // accumulator would reach 1.0000001, which narrows to a float other than 1.0f.
    EXPECT_EQ(tensor_sum(t), 1.0f);
    tensor_free(t);
    // Float elements: once the accumulator reaches 2^24, adding 1 changes nothing.
    const uint32_t n = (1u << 24) + 2u;
    // The data alone take four bytes per element, about 64 MiB; the extra 4096 leave room for
    // bookkeeping.
    reset_arena(n * 4u + 4096u);
    tensor_t* ones = tensor_create(ELEM_FLOAT, 1, n);
    ASSERT_NE(ones, nullptr);
    float* p = static_cast<float*>(ones->data);
    for (uint32_t i = 0; i < n; ++i) p[i] = 1.0f;
    EXPECT_EQ(tensor_sum(ones), 16777216.0f);
    tensor_free(ones);
}

TEST_F(CoreTest, ReductionsOfAnEmptyTensor) {
    tensor_t* t = tensor_create(ELEM_INT, 1, 0u);
    EXPECT_EQ(tensor_sum(t), 0.0f);
    // The empty sum is 0, but mean, min and max have no element to draw on and must be NaN.
    EXPECT_TRUE(std::isnan(tensor_mean(t)));
    EXPECT_TRUE(std::isnan(tensor_min(t)));
    EXPECT_TRUE(std::isnan(tensor_max(t)));
    tensor_free(t);
}

TEST_F(CoreTest, MaskedExtremesTakeOnlySelectedNonNanElements) {
    tensor_t* t = kt::make(ELEM_FLOAT, {5, 1, 3, NAN});
    struct {
        std::vector<double> mask;
        double min, max;
    } cases[] = {
        {{1, 0, 1, 0}, 3, 5},
        {{0, 1, 0, 0}, 1, 1},
        {{-0.0, 0, NAN, 1}, 3, 3},  // NaN selects, -0.0 does not; a NaN element is never taken
        {{0, 0, 0, 1}, NAN, NAN},   // nothing to take
    };
    // The first mask picks 5 and 3 and skips the 1 between them, hence min 3 and max 5.
    for (const auto& c : cases) {
        tensor_t* m = kt::make(ELEM_FLOAT, c.mask);
        EXPECT_TRUE(kt::same(tensor_min_masked(t, m), c.min));
        EXPECT_TRUE(kt::same(tensor_max_masked(t, m), c.max));
        tensor_free(m);
    }
    tensor_free(t);
}

}  // namespace
