// Histogram, clamps and thresholds over the element types: bins by bit
// pattern for integers and by truncation for floats, bins out of range
// skipped, bounds converted once, comparisons in the element's signedness,
// and NaN comparisons false.
#include "algorithm/core/histogram.h"

#include <cmath>

#include "tests/algorithm/core/core_test_support.h"
#include "tests/algorithm/core/kernel_test_util.h"

namespace {

// Table-driven checks of the counting, clamping and threshold kernels. Each row names an element
// type and gives its input as doubles; kt::make turns these into a one-dimensional tensor, the
// kernel runs, and the result is compared element by element. Histogram rows yield a new tensor
// that the test must free as well, while bound rows carry the kernel as a function pointer and are
// changed in place. A last test compares the allocator's counters before and after a histogram
// that cannot be created.
struct histogram_case {
    const char* name;
    int32_t type;
    std::vector<double> values;
    uint32_t bins;
    std::vector<double> expected;
};
// GoogleTest finds this overload by argument-dependent lookup, so a failing row is reported by its
// name rather than as a dump of bytes.
void PrintTo(const histogram_case& c, std::ostream* os) { *os << c.name; }

// An empty expected list selects the sparse check, which suits histograms too long to write out.
// Such a row needs -1 first and a valid bin number second: a char of -1 has the bits 0xFF and
// lands in bin 255 of 256. In the row with -0.5, truncation gives 0, so bin 0 counts it, while
// -1.0 and 3.0 fall outside the three bins.
const histogram_case histogram_cases[] = {
    {"float truncates", ELEM_FLOAT, {0.9, 1.0, 2.5, 2.99}, 4, {1, 1, 2, 0}},
    {"char by bit pattern", ELEM_CHAR, {-1, 1}, 256, {}},
    {"short by bit pattern", ELEM_SHORT, {-1, 0}, 65536, {}},
    {"uchar out of range skipped", ELEM_UCHAR, {0, 3, 4, 255}, 4, {1, 0, 0, 1}},
    {"int out of range skipped", ELEM_INT, {-1, 2, 1}, 3, {0, 1, 1}},
    {"longlong as unsigned", ELEM_LONGLONG, {1, -1}, 2, {0, 1}},
    {"float below bin 0, at the count, NaN skipped",
     ELEM_FLOAT,
     {-0.5, -1.0, 3.0, NAN, INFINITY},
     3,
     {1, 0, 0}},
    {"double truncates", ELEM_DOUBLE, {1.999, 0.0}, 2, {1, 1}},
    {"empty source", ELEM_UINT, {}, 3, {0, 0, 0}},
};

class Histogram : public CoreTest, public ::testing::WithParamInterface<histogram_case> {};

TEST_P(Histogram, CountsEveryElementInItsBin) {
    const histogram_case& c = GetParam();
    tensor_t* t = kt::make(c.type, c.values);
    tensor_t* h = tensor_histogram(t, c.bins);
    // Stops here on null, because the checks below dereference h.
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->type, ELEM_UINT);
    EXPECT_EQ(h->num, c.bins);
    if (c.expected.empty()) {
        // Sparse: the bins of -1 (the top bin) and of the other value.
        const uint32_t* n = static_cast<const uint32_t*>(h->data);
        EXPECT_EQ(n[c.bins - 1], 1u) << c.name;
        EXPECT_EQ(n[static_cast<uint32_t>(c.values[1])], 1u) << c.name;
    } else {
        kt::expect_values(h, c.expected, c.name);
    }
    tensor_free(h);
    tensor_free(t);
}

// Every row becomes a test of its own, so a row added to the array runs without further
// registration.
INSTANTIATE_TEST_SUITE_P(Table, Histogram, ::testing::ValuesIn(histogram_cases));

// Both clamps and both thresholds share this signature, which lets one table and one test body
// serve all four.
typedef void (*bound_op)(tensor_t*, float);

struct bound_case {
    const char* name;
    int32_t type;
    bound_op op;
    std::vector<double> values;
    float bound;
    std::vector<double> expected;
};
void PrintTo(const bound_case& c, std::ostream* os) { *os << c.name; }

// The bound is converted to the element type before comparing: 300 in a uchar is 300 - 256 = 44,
// so 50 drops to 44 and 10 stays. Inputs wrap too: 40000 in a short is -25536, which a minimum of
// 0 raises to 0. 2147483653 is 2^31 + 5, above 100 as a uint but negative as an int, hence the
// opposite answers.
const bound_case bound_cases[] = {
    {"uchar clamp_max truncates",
     ELEM_UCHAR,
     tensor_clamp_max,
     {0, 100, 150, 200, 255},
     150.7f,
     {0, 100, 150, 150, 150}},
    {"char clamp_min toward zero", ELEM_CHAR, tensor_clamp_min, {-100, -3, 0, 5}, -3.9f, {-3, -3, 0, 5}},
    {"uchar clamp_max 300 is 44", ELEM_UCHAR, tensor_clamp_max, {50, 10}, 300.0f, {44, 10}},
    {"short clamp_min", ELEM_SHORT, tensor_clamp_min, {40000, 7}, 0.0f, {0, 7}},
    {"uint clamp_max 3e9 exact", ELEM_UINT, tensor_clamp_max, {4000000000.0, 1}, 3e9f, {3000000000.0, 1}},
    {"float clamp_min", ELEM_FLOAT, tensor_clamp_min, {-4000, -2000, 0}, -3500.0f, {-3500, -2000, 0}},
    {"float clamp_max NaN stays", ELEM_FLOAT, tensor_clamp_max, {0.5, NAN, 2.0}, 1.0f, {0.5, NAN, 1.0}},
    {"float clamp_max NaN bound", ELEM_FLOAT, tensor_clamp_max, {0.5, 2.0}, NAN, {0.5, 2.0}},
    {"double clamp_max", ELEM_DOUBLE, tensor_clamp_max, {0.1, 7}, 0.5f, {0.1, 0.5}},
    {"uchar gt truncates, equal is 0", ELEM_UCHAR, tensor_threshold_gt, {0, 5, 6, 255}, 5.9f, {0, 0, 1, 1}},
    {"char lt signed", ELEM_CHAR, tensor_threshold_lt, {-5, 0, 5}, 0.0f, {1, 0, 0}},
    {"char gt signed", ELEM_CHAR, tensor_threshold_gt, {-5, 0, 5}, 0.0f, {0, 0, 1}},
    {"uchar lt unsigned", ELEM_UCHAR, tensor_threshold_lt, {200}, 100.0f, {0}},
    {"uint gt unsigned", ELEM_UINT, tensor_threshold_gt, {2147483653.0}, 100.0f, {1}},
    {"int gt signed", ELEM_INT, tensor_threshold_gt, {2147483653.0}, 100.0f, {0}},
    {"ulonglong as uint", ELEM_ULONGLONG, tensor_threshold_gt, {2147483653.0}, 100.0f, {1}},
    {"float gt NaN element is 0", ELEM_FLOAT, tensor_threshold_gt, {0.5, NAN, 2.0}, 1.0f, {0, 0, 1}},
    {"float lt NaN threshold is 0", ELEM_FLOAT, tensor_threshold_lt, {0.5, 2.0}, NAN, {0, 0}},
    {"double lt", ELEM_DOUBLE, tensor_threshold_lt, {0.25, 1}, 0.5f, {1, 0}},
};

class Bounds : public CoreTest, public ::testing::WithParamInterface<bound_case> {};

TEST_P(Bounds, CompareInTheElementType) {
    const bound_case& c = GetParam();
    tensor_t* t = kt::make(c.type, c.values);
    // The kernel overwrites t, so the input values are gone afterwards and the same tensor holds
    // the result.
    c.op(t, c.bound);
    kt::expect_values(t, c.expected, c.name);
    tensor_free(t);
}

INSTANTIATE_TEST_SUITE_P(Table, Bounds, ::testing::ValuesIn(bound_cases));

TEST_F(CoreTest, HistogramAnswersNullWhenItsResultCannotBeCreated) {
    tensor_t* t = kt::make(ELEM_UCHAR, {1, 2});
    // Taken after t exists, so equal counters later mean that the refused call kept no memory.
    const uint32_t count = gm.count, used = gm.used;
    // 2^20 bins of four bytes each would need 4 MiB.
    EXPECT_EQ(tensor_histogram(t, 1u << 20), nullptr);
    EXPECT_EQ(gm.count, count);
    EXPECT_EQ(gm.used, used);
    tensor_free(t);
}

}  // namespace
