// Reduction kernels and dispatchers (see reductions.h). The integer minimum
// and maximum do not depend on order and may run in lanes; the float and
// double kernels and every sum run strictly in index order.
#include "algorithm/core/reductions.h"

#include <cassert>
#include <limits>

#include "algorithm/core/kernel_arith.h"

namespace {

// Reduces a tensor to one float, either over all its elements or over those a mask selects. The
// unmasked entry points go through run, which picks a kernel from a per-type table by the tensor's
// element type; the mean kernel reuses the sum kernel. The masked pair bypasses the tables and
// shares one loop that reads both tensors as floats. NaN doubles as the answer when there is
// nothing to compare.
constexpr float no_value = std::numeric_limits<float>::quiet_NaN();

template <typename T>
float min_kernel(const void* data, uint32_t count) {
    const T* p = static_cast<const T*>(data);
    if (count == 0) return no_value;
    T m = p[0];
    // The comparison is false for NaN, so {1, NaN} gives 1, while a NaN in element 0 stays to the
    // end. The running value keeps type T, so large integers are compared exactly and rounded only
    // on return.
    for (uint32_t i = 1; i < count; ++i) m = p[i] < m ? p[i] : m;
    return kernel_arith::to_float(m);
}

template <typename T>
float max_kernel(const void* data, uint32_t count) {
    const T* p = static_cast<const T*>(data);
    if (count == 0) return no_value;
    T m = p[0];
    for (uint32_t i = 1; i < count; ++i) m = p[i] > m ? p[i] : m;
    return kernel_arith::to_float(m);
}

template <typename T>
float sum_kernel(const void* data, uint32_t count) {
    const T* p = static_cast<const T*>(data);
    float acc = 0.0f;
    for (uint32_t i = 0; i < count; ++i) {
        // Adding in double rounds once per element; narrowing p[i] first would round twice. The
        // accumulator is still a float, so adding 1 to 16777216 leaves it unchanged.
        if constexpr (std::is_same_v<T, double>)
            acc = static_cast<float>(static_cast<double>(acc) + p[i]);
        else
            acc = acc + kernel_arith::to_float(p[i]);
    }
    return acc;
}

template <typename T>
float mean_kernel(const void* data, uint32_t count) {
    return sum_kernel<T>(data, count) / static_cast<float>(count);
}

template <typename T>
constexpr reduce_kernel min_k = min_kernel<T>;
template <typename T>
constexpr reduce_kernel max_k = max_kernel<T>;
template <typename T>
constexpr reduce_kernel sum_k = sum_kernel<T>;
template <typename T>
constexpr reduce_kernel mean_k = mean_kernel<T>;

float run(const type_dispatch_table<reduce_kernel>& table, const tensor_t* t) {
    // The type is used directly as a table index, and this check disappears when NDEBUG is
    // defined, so callers must pass a valid type.
    assert(t->type >= 0 && t->type < ELEMENT_KERNEL_SLOTS);
    return table[t->type](t->data, t->num);
}

// Selected elements compared strictly, in index order; the first selected
// non-NaN element starts the running value.
template <bool Smaller>
float masked_extreme(const tensor_t* t, const tensor_t* mask) {
    const float* p = static_cast<const float*>(t->data);
    const float* m = static_cast<const float*>(mask->data);
    float best = no_value;
    bool found = false;
    for (uint32_t i = 0; i < t->num; ++i) {
        // A mask value of -0.0 also equals zero and deselects; p[i] != p[i] holds only for NaN.
        if (m[i] == 0.0f || p[i] != p[i]) continue;
        // The found flag is needed because best starts as NaN, against which both comparisons are
        // false. Values {5, NaN, 2, 9} with mask {1, 1, 1, 0} give minimum 2 and maximum 5.
        if (!found || (Smaller ? p[i] < best : p[i] > best)) best = p[i];
        found = true;
    }
    return best;
}

}  // namespace

const type_dispatch_table<reduce_kernel> min_kernels = ALGO_TABLE_PER_TYPE(min_k);
const type_dispatch_table<reduce_kernel> max_kernels = ALGO_TABLE_PER_TYPE(max_k);
const type_dispatch_table<reduce_kernel> sum_kernels = ALGO_TABLE_PER_TYPE(sum_k);
const type_dispatch_table<reduce_kernel> mean_kernels = ALGO_TABLE_PER_TYPE(mean_k);

float tensor_min(const tensor_t* t) { return run(min_kernels, t); }
float tensor_max(const tensor_t* t) { return run(max_kernels, t); }
float tensor_sum(const tensor_t* t) { return run(sum_kernels, t); }
float tensor_mean(const tensor_t* t) { return run(mean_kernels, t); }
// The mask must hold at least t->num floats, as only the count of t bounds the loop.
float tensor_min_masked(const tensor_t* t, const tensor_t* mask) { return masked_extreme<true>(t, mask); }
float tensor_max_masked(const tensor_t* t, const tensor_t* mask) { return masked_extreme<false>(t, mask); }
