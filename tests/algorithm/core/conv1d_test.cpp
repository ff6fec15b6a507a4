// One-dimensional convolution and binomial kernels: taps applied in stored
// order over the zero-padded signal, zero taps skipped, integer weights
// truncated and terms wrapped, the signal passed to the repeated form, and
// every failure answered with null and nothing left in the arena.
#include "algorithm/core/conv1d.h"

#include <cmath>

#include "tests/algorithm/core/core_test_support.h"
#include "tests/algorithm/core/kernel_test_util.h"

namespace {

// One row of the convolution table. The result has signal + taps - 1 elements, so three samples
// under three taps give five, and an empty signal under three taps still gives two zeros. The taps
// go into a float tensor whatever type the signal has.
struct conv_case {
    const char* name;
    int32_t type;
    std::vector<double> signal, taps, expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name on a failure instead
// of the raw bytes of the struct.
void PrintTo(const conv_case& c, std::ostream* os) { *os << c.name; }

// With taps {1, 0, -1} the padded signal is 0 0 1 2 3 0 0, so the first output is 1 * -1 = -1; a
// reversed kernel would give +1. For uchar, 2.7 becomes 2 and 200 * 2 = 400 wraps to 144. For int,
// 0.5 becomes 0 and 1.5 becomes 1 before multiplying.
const conv_case conv_cases[] = {
    {"symmetric", ELEM_FLOAT, {1, 2, 3}, {1, 1}, {1, 3, 5, 3}},
    {"taps not reversed", ELEM_FLOAT, {1, 2, 3}, {1, 0, -1}, {-1, -2, -2, 2, 3}},
    {"leading zero tap", ELEM_FLOAT, {5, 6}, {0, 1}, {5, 6, 0}},
    {"uchar weight truncated, wraps", ELEM_UCHAR, {200, 100}, {2.7}, {144, 200}},
    {"char weight 300 acts as 44", ELEM_CHAR, {1, -1}, {300}, {44, -44}},
    {"int per-term truncation", ELEM_INT, {10, 20}, {0.5, 1.5}, {10, 20, 0}},
    {"empty signal", ELEM_FLOAT, {}, {1, 2, 3}, {0, 0}},
    {"NaN tap reaches the edges", ELEM_FLOAT, {1, 2}, {NAN}, {NAN, NAN}},
    {"double", ELEM_DOUBLE, {0.5, 1}, {2, 0.25}, {0.125, 1.25, 2}},
};

class Convolve1d : public CoreTest, public ::testing::WithParamInterface<conv_case> {};

TEST_P(Convolve1d, GivesTheHandWorkedElements) {
    const conv_case& c = GetParam();
    tensor_t* s = kt::make(c.type, c.signal);
    tensor_t* k = kt::make(ELEM_FLOAT, c.taps);
    // Taken while both inputs are alive, so the comparison after the result is freed shows any
    // temporary block left behind.
    const uint32_t count = gm.count;
    tensor_t* r = convolve_1d(s, k);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, c.type);
    kt::expect_values(r, c.expected, c.name);
    tensor_free(r);
    EXPECT_EQ(gm.count, count) << "the padded copy is released";
    tensor_free(s);
    tensor_free(k);
}

INSTANTIATE_TEST_SUITE_P(Table, Convolve1d, ::testing::ValuesIn(conv_cases));

// A first tap of 1 gives a row of Pascal's triangle. With -1 the taps equal {-1, 1} convolved
// length - 2 times with {1, 1}: for length 5, {-1, 1} with {1, 3, 3, 1} gives {-1, -2, 0, 2, 1}.
TEST_F(CoreTest, BinomialKernels) {
    struct {
        float first;
        uint32_t length;
        std::vector<double> taps;
    } cases[] = {
        {1, 3, {1, 2, 1}},
        {1, 5, {1, 4, 6, 4, 1}},
        {-1, 3, {-1, 0, 1}},
        {-1, 5, {-1, -2, 0, 2, 1}},
    };
    for (const auto& c : cases) {
        tensor_t* k = binomial_kernel(c.first, c.length);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->type, ELEM_FLOAT);
        kt::expect_values(k, c.taps);
        tensor_free(k);
    }
    const uint32_t count = gm.count, used = gm.used;
    for (uint32_t length : {0u, 1u, 2u}) EXPECT_EQ(binomial_kernel(1, length), nullptr);
    EXPECT_EQ(gm.count, count);
    EXPECT_EQ(gm.used, used);
}

TEST_F(CoreTest, RepeatedConvolutionTakesOverTheSignal) {
    tensor_t* k = kt::make(ELEM_FLOAT, {1, 1});
    const uint32_t count = gm.count;
    // No pointer to the signal is kept here, so only the callee can release it. The passes give
    // {1, 2, 1}, then {1, 3, 3, 1}.
    tensor_t* r = convolve_1d_repeat(kt::make(ELEM_FLOAT, {1, 1}), k, 2);
    kt::expect_values(r, {1, 3, 3, 1});
    tensor_free(r);
    EXPECT_EQ(gm.count, count);
    // A count of 0 releases the signal and gives null.
    EXPECT_EQ(convolve_1d_repeat(kt::make(ELEM_FLOAT, {1, 1}), k, 0), nullptr);
    EXPECT_EQ(gm.count, count);
    tensor_free(k);
}

TEST_F(CoreTest, ConvolutionRefusesWhatItCannotDo) {
    tensor_t* s = kt::make(ELEM_FLOAT, {1, 2, 3});
    tensor_t* none = tensor_create(ELEM_FLOAT, 1, 0u);
    tensor_t* plane = tensor_create(ELEM_FLOAT, 2, 2u, 2u);
    tensor_t* k = kt::make(ELEM_FLOAT, {1, 1});
    EXPECT_EQ(convolve_1d(s, none), nullptr);
    EXPECT_EQ(convolve_1d(plane, k), nullptr);
    // Every allocation step failing in turn leaves the arena as it was.
    const uint32_t count = gm.count, used = gm.used;
    int failed = 0, made = 0;
    for (uint32_t room = 0; room < 200; room += 8) {
        // Fills the arena except for 64 + room bytes, less what the filler's own bookkeeping
        // takes. The constant has to match default_arena of the fixture.
        tensor_t* fill = tensor_create(ELEM_UCHAR, 1, 1024u * 1024u - used - 64u - room);
        ASSERT_NE(fill, nullptr);
        tensor_t* r = convolve_1d(s, k);
        (r != nullptr ? made : failed) += 1;
        // r is null in the failing rounds, so this relies on tensor_free accepting null. Both r
        // and the filler must go before the counters are compared, because the baseline predates
        // them.
        tensor_free(r);
        tensor_free(fill);
        EXPECT_EQ(gm.count, count) << room;
        EXPECT_EQ(gm.used, used) << room;
    }
    EXPECT_GT(failed, 1);
    EXPECT_GT(made, 0);
    for (tensor_t* t : {s, none, plane, k}) tensor_free(t);
}

TEST_F(CoreTest, WeightedAddOfStretches) {
    tensor_t* d = kt::make(ELEM_SHORT, {1, 1, 1, 1});
    tensor_t* s = kt::make(ELEM_SHORT, {10, 20, 30});
    // The weight truncates to -2 for a short tensor: 1 - 2 * 20 = -39 and 1 - 2 * 30 = -59.
    // Elements 0 and 3 lie outside the stretch and stay 1.
    tensor_axpy_offset(d, s, -2.5f, 1, 1, 2);
    kt::expect_values(d, {1, -39, -59, 1});
    // Overlapping stretches in one tensor: ascending order reads what it wrote.
    tensor_t* f = kt::make(ELEM_FLOAT, {1, 0, 0, 0});
    // The destination offset comes before the source offset. Each step adds the element just
    // written, so the 1 travels to the end; a descending loop would give {1, 1, 0, 0}.
    tensor_axpy_offset(f, f, 1.0f, 1, 0, 3);
    kt::expect_values(f, {1, 1, 1, 1});
    for (tensor_t* t : {d, s, f}) tensor_free(t);
}

}  // namespace
