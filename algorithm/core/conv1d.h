// One-dimensional convolution of the tensor core and the binomial smoothing
// and derivative kernels built on it.
//
// A convolution is a sequence of weighted adds, one per non-zero kernel tap
// in ascending order, each over the whole zero-padded signal: result element
// i = sum over taps j of w_j * padded(i + j), the taps not reversed. Integer
// signals convert every weight once (truncated toward zero, low bits kept)
// and wrap every term in the element's width. Results are new tensors that
// the caller releases with tensor_free; every temporary is released before
// return and every failure answers null. Called by the float image filters'
// binomial gradients.
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"

// dst[doff + i] += src[soff + i] * weight, i ascending below count, in dst's
// element type (src read as the same type).
typedef void (*axpy_offset_kernel)(tensor_t* dst, const tensor_t* src, float weight, uint32_t dst_offset,
                                   uint32_t src_offset, uint32_t count);

extern const type_dispatch_table<axpy_offset_kernel> axpy_offset_kernels;

// Weighted add of one stretch onto another; both stretches must lie inside
// their tensors.
void tensor_axpy_offset(tensor_t* dst, const tensor_t* src, float weight, uint32_t dst_offset,
                        uint32_t src_offset, uint32_t count);

// New one-dimensional tensor of the signal's type with n + K - 1 elements (n
// the signal's, K the float kernel's element count). Null for a kernel
// without taps, a signal that is not one-dimensional, or a failed creation.
tensor_t* convolve_1d(const tensor_t* signal, const tensor_t* kernel);
// convolve_1d applied `count` times, each to the previous result. The signal
// passes to the call and is released in every case; a count of 0 gives null.
tensor_t* convolve_1d_repeat(tensor_t* signal, const tensor_t* kernel, uint32_t count);
// The seed [first, 1] convolved length - 2 times with [1, 1], as a float
// tensor of `length` taps (first 1: binomial coefficients; first -1: the
// derivative kernel, [-1, 0, 1] for length 3). Null for a length below 3.
tensor_t* binomial_kernel(float first, uint32_t length);
