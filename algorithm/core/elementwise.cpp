// Element-wise arithmetic kernels and their dispatchers (see elementwise.h).
// Every kernel is one plain loop over contiguous elements with the scalar
// converted before the loop, so add, subtract and multiply vectorise; the
// integer divisions carry the two defined special cases of kernel_arith.
#include "algorithm/core/elementwise.h"

#include <cassert>

#include "algorithm/core/kernel_arith.h"

namespace {

namespace ka = kernel_arith;

// The operation is passed to the kernels as a type, so apply resolves at compile time and the
// loops contain no indirect call; the table lookup happens once per tensor.
struct op_add {
    template <typename T>
    static T apply(T a, T b) {
        return ka::add<T>(a, b);
    }
};
struct op_sub {
    template <typename T>
    static T apply(T a, T b) {
        return ka::sub<T>(a, b);
    }
};
struct op_mul {
    template <typename T>
    static T apply(T a, T b) {
        return ka::mul<T>(a, b);
    }
};
// For an integer T the divisor arrives already truncated: dividing by the scalar 0.5 is a division
// by 0 and gives 0 for every element, not a doubling.
struct op_div {
    template <typename T>
    static T apply(T a, T b) {
        return ka::div<T>(a, b);
    }
};

template <typename Op, typename T>
void scalar_kernel(void* dst, const void* src, float scalar, uint32_t count) {
    T* d = static_cast<T*>(dst);
    const T* s = static_cast<const T*>(src);
    // An integer tensor works with the truncated scalar: adding 2.9 adds 2, and multiplying by 0.5
    // clears every element.
    const T k = ka::scalar_to<T>(scalar);
    for (uint32_t i = 0; i < count; ++i) d[i] = Op::template apply<T>(s[i], k);
}

template <typename Op, typename T>
void binary_kernel(void* dst, const void* a, const void* b, uint32_t count) {
    T* d = static_cast<T*>(dst);
    const T* x = static_cast<const T*>(a);
    const T* y = static_cast<const T*>(b);
    // Each index is read before it is written, so dst may equal a, b or both, as in a squaring
    // call mul(p, p, p). Buffers that overlap at a shifted position would read results instead of
    // operands.
    for (uint32_t i = 0; i < count; ++i) d[i] = Op::template apply<T>(x[i], y[i]);
}

// These aliases fix the operation and leave the element type as the one parameter, the form in
// which ALGO_TABLE_PER_TYPE receives them below.
template <typename T>
constexpr scalar_op_kernel add_s = scalar_kernel<op_add, T>;
template <typename T>
constexpr scalar_op_kernel sub_s = scalar_kernel<op_sub, T>;
template <typename T>
constexpr scalar_op_kernel mul_s = scalar_kernel<op_mul, T>;
template <typename T>
constexpr scalar_op_kernel div_s = scalar_kernel<op_div, T>;
template <typename T>
constexpr binary_op_kernel add_b = binary_kernel<op_add, T>;
template <typename T>
constexpr binary_op_kernel sub_b = binary_kernel<op_sub, T>;
template <typename T>
constexpr binary_op_kernel mul_b = binary_kernel<op_mul, T>;
template <typename T>
constexpr binary_op_kernel div_b = binary_kernel<op_div, T>;

// Type and count both come from src. dst is not consulted, so it must have room for src->num
// elements of src's type.
void run_scalar(const type_dispatch_table<scalar_op_kernel>& table, tensor_t* dst, const tensor_t* src,
                float scalar) {
    // The assert disappears under NDEBUG, so a type with a kernel slot is a precondition on the
    // caller.
    assert(src->type >= 0 && src->type < ELEMENT_KERNEL_SLOTS);
    table[src->type](dst->data, src->data, scalar, src->num);
}

// The first operand decides type and length; b must hold at least a->num elements of that same
// type, and a longer b is read only that far.
void run_binary(const type_dispatch_table<binary_op_kernel>& table, tensor_t* dst, const tensor_t* a,
                const tensor_t* b) {
    assert(a->type >= 0 && a->type < ELEMENT_KERNEL_SLOTS);
    table[a->type](dst->data, a->data, b->data, a->num);
}

}  // namespace

// The header's extern declarations give these const tables external linkage. Other code may index
// them directly with raw pointers, as gaussian_kernel_2d does with div_scalar_kernels.
const type_dispatch_table<scalar_op_kernel> add_scalar_kernels = ALGO_TABLE_PER_TYPE(add_s);
const type_dispatch_table<scalar_op_kernel> sub_scalar_kernels = ALGO_TABLE_PER_TYPE(sub_s);
const type_dispatch_table<scalar_op_kernel> mul_scalar_kernels = ALGO_TABLE_PER_TYPE(mul_s);
const type_dispatch_table<scalar_op_kernel> div_scalar_kernels = ALGO_TABLE_PER_TYPE(div_s);
const type_dispatch_table<binary_op_kernel> add_kernels = ALGO_TABLE_PER_TYPE(add_b);
const type_dispatch_table<binary_op_kernel> sub_kernels = ALGO_TABLE_PER_TYPE(sub_b);
const type_dispatch_table<binary_op_kernel> mul_kernels = ALGO_TABLE_PER_TYPE(mul_b);
const type_dispatch_table<binary_op_kernel> div_kernels = ALGO_TABLE_PER_TYPE(div_b);

void tensor_add_scalar(tensor_t* dst, const tensor_t* src, float s) {
    run_scalar(add_scalar_kernels, dst, src, s);
}
// Results wrap rather than clamp: in an unsigned 8-bit element 3 - 5 gives 254.
void tensor_sub_scalar(tensor_t* dst, const tensor_t* src, float s) {
    run_scalar(sub_scalar_kernels, dst, src, s);
}
void tensor_mul_scalar(tensor_t* dst, const tensor_t* src, float s) {
    run_scalar(mul_scalar_kernels, dst, src, s);
}
void tensor_div_scalar(tensor_t* dst, const tensor_t* src, float s) {
    run_scalar(div_scalar_kernels, dst, src, s);
}
void tensor_add(tensor_t* dst, const tensor_t* a, const tensor_t* b) { run_binary(add_kernels, dst, a, b); }
void tensor_sub(tensor_t* dst, const tensor_t* a, const tensor_t* b) { run_binary(sub_kernels, dst, a, b); }
void tensor_mul(tensor_t* dst, const tensor_t* a, const tensor_t* b) { run_binary(mul_kernels, dst, a, b); }
void tensor_div(tensor_t* dst, const tensor_t* a, const tensor_t* b) { run_binary(div_kernels, dst, a, b); }
