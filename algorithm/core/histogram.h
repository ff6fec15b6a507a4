// Histogram, clamps and thresholds of the tensor core.
//
// tensor_histogram counts every element of a tensor into a new unsigned-int
// tensor of `bins` counts: 8-, 16- and 32-bit integers by their bit pattern
// read as unsigned (a char of -1 counts in bin 255), float and double by
// their value truncated toward zero. An element whose bin is not below the
// bin count (or a NaN, or a float of -1 and below) is skipped, so the counts
// never leave the result. The clamps and thresholds work in place, comparing
// in the element's own type against the bound converted once (truncated
// toward zero, low bits kept); a comparison with NaN is false. Thresholds
// write 1 or 0 of the element type. Nothing here logs or checks types.
// Called by subsystem 6's input transforms and by histogram equalisation.
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"

typedef void (*histogram_kernel)(tensor_t* result, const tensor_t* src);
typedef void (*bound_kernel)(tensor_t* t, float bound);

// Shared by sign: one kernel per integer width.
extern const type_dispatch_table<histogram_kernel> histogram_kernels;
extern const type_dispatch_table<bound_kernel> clamp_max_kernels;
extern const type_dispatch_table<bound_kernel> clamp_min_kernels;
extern const type_dispatch_table<bound_kernel> threshold_gt_kernels;
extern const type_dispatch_table<bound_kernel> threshold_lt_kernels;

// New one-dimensional unsigned-int tensor of `bins` counts, or null when it
// cannot be created. The source is not changed.
tensor_t* tensor_histogram(const tensor_t* src, uint32_t bins);
// x > bound gives bound / x < bound gives bound.
void tensor_clamp_max(tensor_t* t, float bound);
void tensor_clamp_min(tensor_t* t, float bound);
// x becomes 1 where x > threshold (x < threshold), else 0.
void tensor_threshold_gt(tensor_t* t, float threshold);
void tensor_threshold_lt(tensor_t* t, float threshold);
