// Debug output of tensors on standard output: the header (tensor_print), the
// elements as nested brackets (tensor_print_data) and the list of differing
// elements of two tensors with their mean absolute difference
// (tensor_compare). They print directly, not through the log hook, and ignore
// the log level; nothing in the library calls them.
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"

// (data, dims, shape): prints the elements of one type for 1 to 6 dims.
typedef void (*print_kernel_fn)(const void* data, uint32_t dims, const uint32_t* shape);
// (first data, second data, count): prints the differences of one type.
typedef void (*compare_kernel_fn)(const void* a, const void* b, uint32_t count);

extern const type_dispatch_table<print_kernel_fn> print_kernels;
extern const type_dispatch_table<compare_kernel_fn> compare_kernels;

void tensor_print(const tensor_t* t);
void tensor_print_data(const tensor_t* t);
// Compares the first tensor's num elements of both, read as the first's type.
void tensor_compare(const tensor_t* a, const tensor_t* b);
