// Sorting and order statistics (see sort.h). The float routines compare in
// single precision with strict "greater", so equal elements keep their order
// and a NaN stays where the shifting stops. Partitions use the Lomuto scheme
// with the last entry as pivot; the entries "before" the pivot are those with
// key <= pivot (ascending) or key > pivot (descending records).
#include "algorithm/core/sort.h"

#include <cstring>
#include <utility>

#include "algorithm/core/memory.h"

namespace {

int16_t record_key(const sort_record_t& r) {
    int16_t key;
    std::memcpy(&key, reinterpret_cast<const uint8_t*>(&r) + 2, sizeof key);
    return key;
}

// Lomuto partition of a[lo..hi] around the key at hi; before(x, pivot) tells
// whether an entry belongs in front of the pivot.
template <typename T, typename Before>
int32_t lomuto(T* a, int32_t lo, int32_t hi, Before before) {
    if (hi < lo) return lo;
    int32_t b = lo - 1;
    for (int32_t j = lo; j < hi; ++j)
        if (before(a[j], a[hi])) std::swap(a[++b], a[j]);
    std::swap(a[b + 1], a[hi]);
    return b + 1;
}

// Sorts by partitioning: recursion into the smaller part, the loop over the
// larger, so the depth is at most log2 of the length. The parts are disjoint,
// so the order of handling them does not change the result.
template <typename T, typename Before>
void lomuto_sort(T* a, int32_t lo, int32_t hi, Before before) {
    while (lo < hi) {
        const int32_t p = lomuto(a, lo, hi, before);
        if (p - lo < hi - p) {
            lomuto_sort(a, lo, p - 1, before);
            lo = p + 1;
        } else {
            lomuto_sort(a, p + 1, hi, before);
            hi = p - 1;
        }
    }
}

const auto int_before = [](int32_t x, int32_t pivot) { return x <= pivot; };
const auto ptr_before = [](const int32_t* x, const int32_t* pivot) { return *x <= *pivot; };
const auto rec_asc_before = [](const sort_record_t& x, const sort_record_t& pivot) {
    return record_key(x) <= record_key(pivot);
};
const auto rec_desc_before = [](const sort_record_t& x, const sort_record_t& pivot) {
    return record_key(x) > record_key(pivot);
};

void insertion_sort_floats(float* v, uint32_t n) {
    for (uint32_t i = 1; i < n; ++i) {
        const float x = v[i];
        uint32_t j = i;
        for (; j > 0 && v[j - 1] > x; --j) v[j] = v[j - 1];
        v[j] = x;
    }
}

// Moves each pointer left past every pointer whose key is strictly on the
// wrong side of its own (greater when ascending, smaller when descending).
template <bool descending>
void insertion_sort_pointers(int32_t** a, int32_t n) {
    for (int32_t i = 1; i < n; ++i) {
        int32_t* x = a[i];
        int32_t j = i;
        for (; j > 0 && (descending ? *a[j - 1] < *x : *a[j - 1] > *x); --j) a[j] = a[j - 1];
        a[j] = x;
    }
}

}  // namespace

void median_filter_1d(tensor_t* dst, const tensor_t* src, uint32_t r) {
    const uint32_t n = dst->shape[0];
    const uint64_t w = 2 * static_cast<uint64_t>(r) + 1;
    if (w > UINT32_MAX) return;
    tensor_t* window = tensor_create(src->type, 1, static_cast<uint32_t>(w));
    if (window == nullptr) return;
    float* win = static_cast<float*>(window->data);
    const float* s = static_cast<const float*>(src->data);
    float* d = static_cast<float*>(dst->data);
    for (uint32_t i = 0; i < n; ++i) {
        mem_copy(win, s + i, static_cast<uint32_t>(w * sizeof(float)));
        insertion_sort_floats(win, static_cast<uint32_t>(w));
        d[i] = win[r];
    }
    tensor_free(window);
}

void prefix_sum(tensor_t* t) {
    float* v = static_cast<float*>(t->data);
    if (t->num == 0) return;
    float s = v[0];
    for (uint32_t i = 1; i < t->num; ++i) {
        s = s + v[i];
        v[i] = s;
    }
}

void insertion_sort(tensor_t* t) { insertion_sort_floats(static_cast<float*>(t->data), t->num); }

int32_t partition(int32_t* a, int32_t lo, int32_t hi) { return lomuto(a, lo, hi, int_before); }
void quick_sort(int32_t* a, int32_t lo, int32_t hi) { lomuto_sort(a, lo, hi, int_before); }

int32_t partition_ptr(int32_t** a, int32_t lo, int32_t hi) { return lomuto(a, lo, hi, ptr_before); }
void quick_sort_ptr(int32_t** a, int32_t lo, int32_t hi) { lomuto_sort(a, lo, hi, ptr_before); }

void insertion_sort_ptr(int32_t** a, int32_t n) { insertion_sort_pointers<false>(a, n); }
void insertion_sort_ptr_desc(int32_t** a, int32_t n) { insertion_sort_pointers<true>(a, n); }

int32_t partition_record_asc(sort_record_t* a, int32_t lo, int32_t hi) {
    return lomuto(a, lo, hi, rec_asc_before);
}
void quick_sort_record_asc(sort_record_t* a, int32_t lo, int32_t hi) {
    lomuto_sort(a, lo, hi, rec_asc_before);
}
int32_t partition_record_desc(sort_record_t* a, int32_t lo, int32_t hi) {
    return lomuto(a, lo, hi, rec_desc_before);
}
void quick_sort_record_desc(sort_record_t* a, int32_t lo, int32_t hi) {
    lomuto_sort(a, lo, hi, rec_desc_before);
}
