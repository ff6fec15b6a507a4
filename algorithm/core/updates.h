// Element-wise updates of the tensor core, in place on the first tensor:
// absolute value, y += alpha * x, and a = a * b + c.
//
// The first tensor's element type picks the kernel and its `num` sets the
// count; the other operands are read as that same type. Integer arithmetic
// wraps in the element's width; alpha is converted once (truncated toward
// zero, low bits kept). Float products and sums round separately (never a
// fused multiply-add). Every kernel gives the result of one element at a
// time in index order, also when the operands share memory. The absolute
// value reads the unsigned integer types as signed (200 as an unsigned char
// becomes 56), and flips the sign of every float that is <= 0, zeros included.
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"

typedef void (*abs_kernel)(void* data, uint32_t count);
typedef void (*axpy_kernel)(void* y, const void* x, float alpha, uint32_t count);
typedef void (*mul_add_kernel)(void* a, const void* b, const void* c, uint32_t count);

// Shared by sign: one kernel per integer width (elements read as signed).
extern const type_dispatch_table<abs_kernel> abs_kernels;
extern const type_dispatch_table<axpy_kernel> axpy_kernels;
extern const type_dispatch_table<mul_add_kernel> mul_add_kernels;

void tensor_abs(tensor_t* t);
void tensor_axpy(tensor_t* y, const tensor_t* x, float alpha);
void tensor_mul_add(tensor_t* a, const tensor_t* b, const tensor_t* c);
