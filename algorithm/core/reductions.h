// Reductions of the tensor core: minimum, maximum, sum and mean of a tensor,
// and the minimum and maximum over the elements a float mask selects.
//
// The four table operations run the kernel of the tensor's element type over
// its `num` elements and return a single-precision float. Minimum and maximum
// keep the first of equal values and let no NaN after element 0 replace the
// running value. Sums are sequential in index order in a float accumulator
// (double elements are added in double and rounded back to float after every
// element), so the result depends on that order and nothing reorders it.
// Nothing here allocates, logs or changes a tensor. Called by the float image
// filters, the min-max normalisation and the histogram percentile.
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"

typedef float (*reduce_kernel)(const void* data, uint32_t count);

extern const type_dispatch_table<reduce_kernel> min_kernels;
extern const type_dispatch_table<reduce_kernel> max_kernels;
extern const type_dispatch_table<reduce_kernel> sum_kernels;
extern const type_dispatch_table<reduce_kernel> mean_kernels;

// Smallest / largest element; a tensor without elements gives NaN.
float tensor_min(const tensor_t* t);
float tensor_max(const tensor_t* t);
// Sequential float sum (0.0 when empty) and sum / count (NaN when empty).
float tensor_sum(const tensor_t* t);
float tensor_mean(const tensor_t* t);
// Over float t's num elements whose float mask element is non-zero (NaN
// selects); a NaN element is never taken. NaN when nothing is taken.
float tensor_min_masked(const tensor_t* t, const tensor_t* mask);
float tensor_max_masked(const tensor_t* t, const tensor_t* mask);
