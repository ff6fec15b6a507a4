// Element type conversion of a tensor in place. Types of one conversion
// category (element_category_table) share their layout, so a change inside a
// category only relabels; a change between categories runs one of the 30
// kernels of convert_kernels. 8- and 16-bit sources read as unsigned, "int"
// as signed and "long long" (32-bit) as unsigned; float and double become
// integers by truncation toward zero (see convert.cpp for out-of-range rules).
// On an allocation failure the tensor is left entirely unchanged.
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"

// (destination elements, source elements, count); converts in index order and
// may run in place when both element sizes are equal.
typedef void (*convert_kernel_fn)(void* dst, const void* src, uint32_t count);

// Indexed by source category * 6 + destination category; the diagonal is null.
extern const convert_kernel_fn convert_kernels[ELEMENT_CATEGORY_COUNT * ELEMENT_CATEGORY_COUNT];

void tensor_convert(tensor_t* t, int32_t new_type);
