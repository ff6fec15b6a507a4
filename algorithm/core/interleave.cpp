// Half swaps and channel interleaving (see interleave.h). Only bit patterns
// move, so every table holds one kernel per element width.
#include "algorithm/core/interleave.h"

#include <cstddef>

namespace {

template <typename U>
U swap_halves(U v) {
    constexpr unsigned half = sizeof(U) * 4;
    return static_cast<U>((v >> half) | (v << half));
}

template <typename U>
void swap_kernel(tensor_t* t) {
    U* p = static_cast<U*>(t->data);
    for (uint32_t i = 0; i < t->num; ++i) p[i] = swap_halves(p[i]);
}

template <typename U>
void interleave_kernel(void* dst, const void* src, uint32_t c, uint32_t n) {
    U* d = static_cast<U*>(dst);
    const U* s = static_cast<const U*>(src);
    for (uint32_t j = 0; j < n; ++j)
        for (uint32_t i = 0; i < c; ++i)
            d[static_cast<size_t>(j) * c + i] = s[static_cast<size_t>(i) * n + j];
}

// De-interleaving k channels of m positions is interleaving with the roles
// swapped: dst[i*m + j] = src[j*k + i] is the transpose of the other way.
template <typename U>
void deinterleave_kernel(void* dst, const void* src, uint32_t k, uint32_t m) {
    interleave_kernel<U>(dst, src, m, k);
}

}  // namespace

const type_dispatch_table<swap_kernel_fn> swap_kernels = ALGO_TABLE_BY_WIDTH(swap_kernel);
const type_dispatch_table<interleave_kernel_fn> interleave_kernels = ALGO_TABLE_BY_WIDTH(interleave_kernel);
const type_dispatch_table<deinterleave_kernel_fn> deinterleave_kernels =
    ALGO_TABLE_BY_WIDTH(deinterleave_kernel);

void tensor_swap_bytes(tensor_t* t) { swap_kernels[t->type](t); }

tensor_t* tensor_interleave(const tensor_t* t) {
    // shape[2] exists only from three dimensions on; no channels, no planes.
    if (t->dims < 3 || t->shape[2] == 0) return nullptr;
    const uint32_t c = t->shape[2];
    const uint32_t n = t->num / c;
    tensor_t* out = tensor_create(t->type, 1, t->num);
    if (out == nullptr) return nullptr;
    interleave_kernels[t->type](out->data, t->data, c, n);
    return out;
}

tensor_t* tensor_deinterleave(const tensor_t* t, uint32_t k) {
    if (k == 0) return nullptr;
    const uint32_t m = t->num / k;
    tensor_t* out = tensor_create(t->type, 2, m, k);
    if (out == nullptr) return nullptr;
    deinterleave_kernels[t->type](out->data, t->data, k, m);
    return out;
}
