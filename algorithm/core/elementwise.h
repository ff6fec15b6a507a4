// Element-wise arithmetic of the tensor core: a float scalar or a second
// tensor applied to every element (add, subtract, multiply, divide).
//
// Each operation looks up the kernel in the slot of its first operand's
// element type and runs it over that operand's `num` elements; dst (and b)
// are read and written as that same type, shapes are not looked at, and dst
// may be the same tensor as an operand (element i depends on index i only).
// The scalar is converted once to the element type (truncated toward zero,
// low bits kept); integer results wrap in the element's width. Integer
// division by zero gives 0 and INT_MIN / -1 gives INT_MIN: nothing traps.
// Called by subsystem 6's input transforms and by the float image filters.
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"

typedef void (*scalar_op_kernel)(void* dst, const void* src, float scalar, uint32_t count);
typedef void (*binary_op_kernel)(void* dst, const void* a, const void* b, uint32_t count);

extern const type_dispatch_table<scalar_op_kernel> add_scalar_kernels;
extern const type_dispatch_table<scalar_op_kernel> sub_scalar_kernels;
extern const type_dispatch_table<scalar_op_kernel> mul_scalar_kernels;
extern const type_dispatch_table<scalar_op_kernel> div_scalar_kernels;
extern const type_dispatch_table<binary_op_kernel> add_kernels;
extern const type_dispatch_table<binary_op_kernel> sub_kernels;
extern const type_dispatch_table<binary_op_kernel> mul_kernels;
extern const type_dispatch_table<binary_op_kernel> div_kernels;

// dst[i] = src[i] op scalar, i below src's num.
void tensor_add_scalar(tensor_t* dst, const tensor_t* src, float scalar);
void tensor_sub_scalar(tensor_t* dst, const tensor_t* src, float scalar);
void tensor_mul_scalar(tensor_t* dst, const tensor_t* src, float scalar);
void tensor_div_scalar(tensor_t* dst, const tensor_t* src, float scalar);

// dst[i] = a[i] op b[i], i below a's num (element by element).
void tensor_add(tensor_t* dst, const tensor_t* a, const tensor_t* b);
void tensor_sub(tensor_t* dst, const tensor_t* a, const tensor_t* b);
void tensor_mul(tensor_t* dst, const tensor_t* a, const tensor_t* b);
void tensor_div(tensor_t* dst, const tensor_t* a, const tensor_t* b);
