// Half swaps and channel interleaving: bit-pattern moves over a tensor's
// elements, with kernels shared by element width (1, 2, 4 and 8 bytes).
// tensor_swap_bytes exchanges the two halves of every element in place (4-bit
// halves of a byte, the bytes of 16 bits, the 16-bit halves of 32 bits, the
// 32-bit halves of 64 bits); tensor_interleave turns c channel planes into
// pixels with c channels side by side; tensor_deinterleave does the reverse.
// Both of the latter return a new tensor (null when it cannot be made or the
// channel count is unusable).
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"

typedef void (*swap_kernel_fn)(tensor_t* t);
// (destination, source, channels c, plane size n): dst[j*c + i] = src[i*n + j].
typedef void (*interleave_kernel_fn)(void* dst, const void* src, uint32_t c, uint32_t n);
// (destination, source, channels k, positions m): dst[i*m + j] = src[j*k + i].
typedef void (*deinterleave_kernel_fn)(void* dst, const void* src, uint32_t k, uint32_t m);

extern const type_dispatch_table<swap_kernel_fn> swap_kernels;
extern const type_dispatch_table<interleave_kernel_fn> interleave_kernels;
extern const type_dispatch_table<deinterleave_kernel_fn> deinterleave_kernels;

void tensor_swap_bytes(tensor_t* t);
// Source of at least three dimensions, shape[2] channels (at least 1).
// Result: one dimension of num elements.
tensor_t* tensor_interleave(const tensor_t* t);
// Result: shape [num / k, k], plane i holding channel i; the last num % k
// source elements are left out. k must be at least 1.
tensor_t* tensor_deinterleave(const tensor_t* t, uint32_t k);
