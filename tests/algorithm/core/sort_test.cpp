// Sorting and order statistics: the float routines' fixtures and their
// single-precision order, Lomuto partitions of the three kinds checked
// against std::sort, the empty range, and the bounded recursion depth of the
// quicksorts on sorted input.
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "algorithm/core/sort.h"
#include "tests/algorithm/core/core_test_support.h"

namespace {

// Checks the median filter, prefix sum, insertion sorts, partitions and quicksorts on small
// fixtures, on random input and on long sorted input. The float routines work on tensors, built by
// floats() and read back by values(); the others work on plain arrays of integers, pointers or
// records. Records come from record(), which stores a tag beside the key so that a test can tell
// whether whole records moved. The last test runs the quicksorts on a thread with a small stack,
// where deep recursion would crash the process.
class SortTest : public CoreTest {};

tensor_t* floats(std::initializer_list<float> v) {
    tensor_t* t = tensor_create(ELEM_FLOAT, 1, uint32_t(v.size()));
    std::memcpy(t->data, std::data(v), v.size() * sizeof(float));
    return t;
}
std::vector<float> values(const tensor_t* t) {
    const float* p = static_cast<const float*>(t->data);
    return std::vector<float>(p, p + t->num);
}

TEST_F(SortTest, MedianFilter) {
    tensor_t* src = floats({5, 1, 4, 2, 3});
    tensor_t* dst = tensor_create(ELEM_FLOAT, 1, 3u);
    median_filter_1d(dst, src, 1);
    // Output i is the median of source elements i to i + 2: {5, 1, 4} gives 4, {1, 4, 2} gives 2,
    // {4, 2, 3} gives 3. A radius of 1 thus leaves 5 - 2 = 3 outputs.
    EXPECT_EQ(values(dst), (std::vector<float>{4, 2, 3}));
    tensor_t* same = tensor_create(ELEM_FLOAT, 1, 5u);
    median_filter_1d(same, src, 0);
    EXPECT_EQ(values(same), values(src));
    const uint32_t count = gm.count;
    median_filter_1d(dst, src, 2);  // the window of 5 covers the whole source for output 0
    // Just one full window fits, so only output 0 is checked; the median of 1 to 5 is 3. The
    // unchanged count shows that the filter released its temporary window.
    EXPECT_EQ(values(dst)[0], 3.0f);
    EXPECT_EQ(gm.count, count);
    for (tensor_t* t : {src, dst, same}) tensor_free(t);
}

TEST_F(SortTest, MedianFilterWithoutWindowWritesNothing) {
    reset_arena(160);
    tensor_t* src = floats({5, 1, 4});
    tensor_t* dst = tensor_create(ELEM_FLOAT, 1, 1u);
    ASSERT_NE(dst, nullptr);
    // A marker that cannot be a median of 5, 1 and 4, so any write to dst would show.
    static_cast<float*>(dst->data)[0] = -7.0f;
    // Takes all remaining room in 8-byte pieces until allocation fails, so that the filter cannot
    // get its window.
    while (algo_malloc(8) != nullptr) {}
    median_filter_1d(dst, src, 1);
    EXPECT_EQ(values(dst)[0], -7.0f);
}

TEST_F(SortTest, PrefixSumIsSequentialSinglePrecision) {
    tensor_t* t = floats({1, 2, 3, 4});
    prefix_sum(t);
    EXPECT_EQ(values(t), (std::vector<float>{1, 3, 6, 10}));
    // 2^24 + 1 rounds back to 2^24 at every step in single precision.
    tensor_t* big = floats({16777216.0f, 1, 1});
    prefix_sum(big);
    EXPECT_EQ(values(big), (std::vector<float>{16777216.0f, 16777216.0f, 16777216.0f}));
    tensor_t* one = floats({5});
    prefix_sum(one);
    EXPECT_EQ(values(one)[0], 5.0f);
    tensor_t* none = tensor_create(ELEM_FLOAT, 1, 0u);
    // There is nothing to compare here; the call only has to cope with zero elements.
    prefix_sum(none);
    for (tensor_t* x : {t, big, one, none}) tensor_free(x);
}

TEST_F(SortTest, InsertionSortKeepsNaNWhereShiftingStops) {
    tensor_t* t = floats({3, -1, 2, -1, 0});
    insertion_sort(t);
    EXPECT_EQ(values(t), (std::vector<float>{-1, -1, 0, 2, 3}));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    tensor_t* n = floats({3, nan, 1});
    // Comparisons with NaN are false, so nothing shifts past it: the NaN stays behind the 3, and
    // the 1 stops at the NaN although 3 is larger.
    insertion_sort(n);
    const std::vector<float> v = values(n);
    EXPECT_EQ(v[0], 3.0f);
    EXPECT_TRUE(std::isnan(v[1]));
    EXPECT_EQ(v[2], 1.0f);
    tensor_free(n);
    tensor_free(t);
}

TEST(Partition, Fixtures) {
    int32_t a[3] = {3, 1, 2};
    // The returned index is the pivot's final place, here that of 2, with 1 before it and 3 after
    // it.
    EXPECT_EQ(partition(a, 0, 2), 1);
    EXPECT_EQ(std::vector<int32_t>(a, a + 3), (std::vector<int32_t>{1, 2, 3}));
    int32_t b[3] = {3, 1, 2};
    quick_sort(b, 0, 2);
    EXPECT_EQ(std::vector<int32_t>(b, b + 3), (std::vector<int32_t>{1, 2, 3}));
}

// hi < lo is an empty range: nothing outside lo..hi may be touched (the
// unguarded exchange of lo and hi would move entries of a neighbour range).
TEST(Partition, EmptyRangeTouchesNothing) {
    int32_t a[4] = {9, 8, 7, 6};
    // Starting at a + 2 puts real entries in front of the empty range, so an exchange with index
    // -1 would alter a[1]. The return value for an empty range is lo.
    EXPECT_EQ(partition(a + 2, 0, -1), 0);
    EXPECT_EQ(partition(a, 3, 1), 3);
    int32_t* p[2] = {&a[0], &a[1]};
    EXPECT_EQ(partition_ptr(p, 1, 0), 1);
    sort_record_t r[2] = {};
    r[0].words[0] = 1;
    EXPECT_EQ(partition_record_asc(r, 1, 0), 1);
    EXPECT_EQ(partition_record_desc(r, 1, 0), 1);
    EXPECT_EQ(std::vector<int32_t>(a, a + 4), (std::vector<int32_t>{9, 8, 7, 6}));
    EXPECT_EQ(p[0], &a[0]);
    EXPECT_EQ(r[0].words[0], 1u);
    quick_sort(a, 2, 1);
    EXPECT_EQ(a[1], 8);
}

// The sort key is the signed 16-bit value at byte offset 2. It is written with memcpy because the
// record is declared as words and must not be accessed through an int16_t pointer.
sort_record_t record(int16_t key, uint32_t tag) {
    sort_record_t r = {};
    std::memcpy(reinterpret_cast<uint8_t*>(&r) + 2, &key, 2);
    r.words[5] = tag;
    return r;
}
// Reads the key from the offset where record() puts it.
int16_t key_of(const sort_record_t& r) {
    int16_t k;
    std::memcpy(&k, reinterpret_cast<const uint8_t*>(&r) + 2, 2);
    return k;
}

TEST(Partition, RecordsMoveWholeAndKeysAreSigned) {
    sort_record_t r[3] = {record(1, 10), record(5, 50), record(3, 30)};
    EXPECT_EQ(partition_record_desc(r, 0, 2), 1);
    EXPECT_EQ(key_of(r[0]), 5);
    EXPECT_EQ(r[0].words[5], 50u);
    EXPECT_EQ(key_of(r[1]), 3);
    EXPECT_EQ(r[2].words[5], 10u);
    sort_record_t s[2] = {record(0, 1), record(-1, 2)};
    // Read as unsigned, -1 would be 65535 and stay behind 0.
    quick_sort_record_asc(s, 0, 1);
    EXPECT_EQ(key_of(s[0]), -1);
    EXPECT_EQ(s[0].words[5], 2u);
}

TEST(InsertionSortPtr, StableBothWays) {
    int32_t keys[4] = {2, 1, 2, 3};
    int32_t* a[4] = {&keys[0], &keys[1], &keys[2], &keys[3]};
    insertion_sort_ptr(a, 4);
    EXPECT_EQ(a[0], &keys[1]);
    EXPECT_EQ(a[1], &keys[0]);  // equal keys keep their order
    EXPECT_EQ(a[2], &keys[2]);
    // Starts from the ascending order made above; the two keys of value 2 must still keep their
    // order, &keys[0] before &keys[2].
    insertion_sort_ptr_desc(a, 4);
    EXPECT_EQ(a[0], &keys[3]);
    EXPECT_EQ(a[1], &keys[0]);
    EXPECT_EQ(a[2], &keys[2]);
    EXPECT_EQ(keys[0], 2);  // keys never move
    insertion_sort_ptr(a, 1);
    // Counts of 1 and below, negative ones included, must leave the array alone.
    insertion_sort_ptr(a, -3);
    EXPECT_EQ(a[0], &keys[3]);
}

// The three quicksorts against std::sort over random arrays with many ties.
TEST(QuickSort, MatchesReferenceOnRandomInput) {
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        const int n = 1 + int(rng() % 60);
        std::vector<int32_t> ints(n);
        // Only the 15 values from -7 to 7 occur, so arrays of up to 60 entries hold many equal
        // keys.
        for (auto& v : ints) v = int32_t(rng() % 15) - 7;
        std::vector<int32_t> want = ints;
        std::sort(want.begin(), want.end());
        std::vector<int32_t> got = ints;
        quick_sort(got.data(), 0, n - 1);
        EXPECT_EQ(got, want);

        std::vector<int32_t*> ptrs;
        // The pointers refer to ints itself, which is why the value sort above works on a copy.
        for (auto& v : ints) ptrs.push_back(&v);
        quick_sort_ptr(ptrs.data(), 0, n - 1);
        for (int i = 0; i < n; ++i) EXPECT_EQ(*ptrs[i], want[i]);

        std::vector<sort_record_t> recs;
        // Keys stay within -7000 to 7000 and so fit int16_t. The tag is derived from the same
        // number, which lets the check below match each key with its tag even among ties.
        for (int i = 0; i < n; ++i) recs.push_back(record(int16_t(ints[i] * 1000), uint32_t(ints[i] + 100)));
        quick_sort_record_desc(recs.data(), 0, n - 1);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(key_of(recs[i]), want[n - 1 - i] * 1000);
            EXPECT_EQ(recs[i].words[5], uint32_t(want[n - 1 - i] + 100));  // the record moved whole
        }
        // The input is now in descending order, so this also covers reversed input.
        quick_sort_record_asc(recs.data(), 0, n - 1);
        for (int i = 0; i < n; ++i) EXPECT_EQ(key_of(recs[i]), want[i] * 1000);
    }
}

// Sorted input makes every partition one-sided. On a 64 KiB stack, 10000
// nested calls (recursing into the larger side) would overflow; recursing
// into the smaller side keeps the depth at one level.
void* sort_sorted_inputs(void* arg) {
    const int n = 10000;
    std::vector<int32_t> ints(n);
    for (int i = 0; i < n; ++i) ints[i] = i;
    quick_sort(ints.data(), 0, n - 1);
    std::vector<int32_t*> ptrs;
    for (auto& v : ints) ptrs.push_back(&v);
    quick_sort_ptr(ptrs.data(), 0, n - 1);
    std::vector<sort_record_t> recs;
    // With n at 10000 the modulus changes nothing, and the keys rise from 0 to 9999 within the
    // int16_t range.
    for (int i = 0; i < n; ++i) recs.push_back(record(int16_t(i % 30000), 0));
    quick_sort_record_asc(recs.data(), 0, n - 1);
    // The records are in ascending order at this point, the opposite of the one requested, so the
    // partitions are one-sided here as well.
    quick_sort_record_desc(recs.data(), 0, n - 1);
    *static_cast<bool*>(arg) =
        std::is_sorted(ints.begin(), ints.end()) && *ptrs[n - 1] == n - 1 && key_of(recs[0]) == n - 1;
    return nullptr;
}

TEST(QuickSort, SortedInputStaysShallow) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The small stack is the real check: recursion that grew with the input would end in a crash
    // and not in a false ok.
    pthread_attr_setstacksize(&attr, 64 * 1024);
    bool ok = false;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, sort_sorted_inputs, &ok), 0);
    // The join must come before ok is read, because the thread writes it through the pointer it
    // was given.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(ok);
}

}  // namespace
