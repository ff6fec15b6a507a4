// Element-wise update kernels and dispatchers (see updates.h). The loops read
// element i of every operand before writing element i of the first, which is
// the sequential result whether or not the arrays overlap; the compiler may
// run them in lanes after its own overlap check.
#include "algorithm/core/updates.h"

#include <cassert>

#include "algorithm/core/kernel_arith.h"

namespace {

namespace ka = kernel_arith;

template <typename T>
void abs_kern(void* data, uint32_t count) {
    T* p = static_cast<T*>(data);
    for (uint32_t i = 0; i < count; ++i) p[i] = p[i] <= 0 ? ka::neg<T>(p[i]) : p[i];
}

template <typename T>
void axpy_kern(void* y, const void* x, float alpha, uint32_t count) {
    T* d = static_cast<T*>(y);
    const T* s = static_cast<const T*>(x);
    const T k = ka::scalar_to<T>(alpha);
    for (uint32_t i = 0; i < count; ++i) d[i] = ka::add<T>(d[i], ka::mul<T>(s[i], k));
}

template <typename T>
void mul_add_kern(void* a, const void* b, const void* c, uint32_t count) {
    T* d = static_cast<T*>(a);
    const T* p = static_cast<const T*>(b);
    const T* q = static_cast<const T*>(c);
    for (uint32_t i = 0; i < count; ++i) d[i] = ka::add<T>(ka::mul<T>(d[i], p[i]), q[i]);
}

template <typename T>
constexpr abs_kernel abs_k = abs_kern<T>;
template <typename T>
constexpr axpy_kernel axpy_k = axpy_kern<T>;
template <typename T>
constexpr mul_add_kernel mul_add_k = mul_add_kern<T>;

}  // namespace

const type_dispatch_table<abs_kernel> abs_kernels = ALGO_TABLE_BY_SIGN(abs_k, int8_t, int16_t, int32_t);
const type_dispatch_table<axpy_kernel> axpy_kernels = ALGO_TABLE_PER_TYPE(axpy_k);
const type_dispatch_table<mul_add_kernel> mul_add_kernels = ALGO_TABLE_PER_TYPE(mul_add_k);

void tensor_abs(tensor_t* t) {
    assert(t->type >= 0 && t->type < ELEMENT_KERNEL_SLOTS);
    abs_kernels[t->type](t->data, t->num);
}

void tensor_axpy(tensor_t* y, const tensor_t* x, float alpha) {
    assert(y->type >= 0 && y->type < ELEMENT_KERNEL_SLOTS);
    axpy_kernels[y->type](y->data, x->data, alpha, y->num);
}

void tensor_mul_add(tensor_t* a, const tensor_t* b, const tensor_t* c) {
    assert(a->type >= 0 && a->type < ELEMENT_KERNEL_SLOTS);
    mul_add_kernels[a->type](a->data, b->data, c->data, a->num);
}
