// Histogram, clamp and threshold kernels and dispatchers (see histogram.h).
// The clamp and threshold loops are a compare and a select per element; the
// histogram does one bounds test and one increment per element.
#include "algorithm/core/histogram.h"

#include <cassert>
#include <type_traits>

#include "algorithm/core/kernel_arith.h"

namespace {

namespace ka = kernel_arith;

// Adds one to the bin of each countable element. Nothing here clears the bins, so result must
// arrive holding zeros; no count can wrap, since src->num itself fits 32 bits.
template <typename T>
void histogram_kern(tensor_t* result, const tensor_t* src) {
    uint32_t* bins = static_cast<uint32_t*>(result->data);
    const uint32_t n = result->num;
    const T* p = static_cast<const T*>(src->data);
    for (uint32_t i = 0; i < src->num; ++i) {
        uint32_t bin;
        if constexpr (std::is_floating_point_v<T>) {
            // Truncation toward zero: (-1, n) holds exactly the values of bins 0
            // to n - 1; compared in double so that no bin count rounds.
            const double v = p[i];
            // Written as a negated range test so that NaN, which fails both comparisons, is
            // skipped as well. With n = 4, -0.5 counts in bin 0, 3.9 in bin 3, and 4.0 is dropped.
            // The test must precede the cast, which is undefined for values outside the unsigned
            // range.
            if (!(v > -1.0 && v < static_cast<double>(n))) continue;
            bin = static_cast<uint32_t>(v);
        } else {
            bin = p[i];
            if (bin >= n) continue;
        }
        bins[bin] += 1;
    }
}

// The bound is converted before the loop, so an integer tensor sees 2.7 as 2 and an element of 3
// becomes 2. For uint8_t a bound of 300 keeps its low byte, 44.
template <typename T>
void clamp_max_kern(tensor_t* t, float bound) {
    T* p = static_cast<T*>(t->data);
    const T b = ka::scalar_to<T>(bound);
    for (uint32_t i = 0; i < t->num; ++i) p[i] = p[i] > b ? b : p[i];
}

// A float NaN fails the comparison and stays in place. A bound of -1 on uint8_t becomes 255, which
// raises every element to 255.
template <typename T>
void clamp_min_kern(tensor_t* t, float bound) {
    T* p = static_cast<T*>(t->data);
    const T b = ka::scalar_to<T>(bound);
    for (uint32_t i = 0; i < t->num; ++i) p[i] = p[i] < b ? b : p[i];
}

// NaN elements become 0 here and in threshold_lt_kern alike, because neither comparison holds.
template <typename T>
void threshold_gt_kern(tensor_t* t, float threshold) {
    T* p = static_cast<T*>(t->data);
    const T b = ka::scalar_to<T>(threshold);
    for (uint32_t i = 0; i < t->num; ++i) p[i] = p[i] > b ? T(1) : T(0);
}

// Truncation shows at the edge: with a threshold of 2.5 an integer element 2 is compared as 2 < 2
// and gives 0.
template <typename T>
void threshold_lt_kern(tensor_t* t, float threshold) {
    T* p = static_cast<T*>(t->data);
    const T b = ka::scalar_to<T>(threshold);
    for (uint32_t i = 0; i < t->num; ++i) p[i] = p[i] < b ? T(1) : T(0);
}

template <typename T>
constexpr histogram_kernel histogram_k = histogram_kern<T>;
template <typename T>
constexpr bound_kernel clamp_max_k = clamp_max_kern<T>;
template <typename T>
constexpr bound_kernel clamp_min_k = clamp_min_kern<T>;
template <typename T>
constexpr bound_kernel threshold_gt_k = threshold_gt_kern<T>;
template <typename T>
constexpr bound_kernel threshold_lt_k = threshold_lt_kern<T>;

// Shared dispatch of the four in-place operations. The assert vanishes under NDEBUG, so callers
// must pass a valid element type.
void run(const type_dispatch_table<bound_kernel>& table, tensor_t* t, float bound) {
    assert(t->type >= 0 && t->type < ELEMENT_KERNEL_SLOTS);
    table[t->type](t, bound);
}

}  // namespace

const type_dispatch_table<histogram_kernel> histogram_kernels =
    ALGO_TABLE_BY_SIGN(histogram_k, uint8_t, uint16_t, uint32_t);
const type_dispatch_table<bound_kernel> clamp_max_kernels = ALGO_TABLE_PER_TYPE(clamp_max_k);
const type_dispatch_table<bound_kernel> clamp_min_kernels = ALGO_TABLE_PER_TYPE(clamp_min_k);
const type_dispatch_table<bound_kernel> threshold_gt_kernels = ALGO_TABLE_PER_TYPE(threshold_gt_k);
const type_dispatch_table<bound_kernel> threshold_lt_kernels = ALGO_TABLE_PER_TYPE(threshold_lt_k);

// The caller owns the returned tensor. Its counts add up to src->num less the skipped elements.
tensor_t* tensor_histogram(const tensor_t* src, uint32_t bins) {
    assert(src->type >= 0 && src->type < ELEMENT_KERNEL_SLOTS);
    tensor_t* h = tensor_create(ELEM_UINT, 1, bins);
    if (h == nullptr) return nullptr;
    histogram_kernels[src->type](h, src);
    return h;
}

void tensor_clamp_max(tensor_t* t, float bound) { run(clamp_max_kernels, t, bound); }
void tensor_clamp_min(tensor_t* t, float bound) { run(clamp_min_kernels, t, bound); }
void tensor_threshold_gt(tensor_t* t, float threshold) { run(threshold_gt_kernels, t, threshold); }
void tensor_threshold_lt(tensor_t* t, float threshold) { run(threshold_lt_kernels, t, threshold); }
