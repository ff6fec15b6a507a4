// Gaussian blur, separable convolution and gradient filters of the tensor
// core, on float planes (see float_plane.h).
//
// All filtering is correlation (kernels are not flipped) with reflect-101
// edges: the image is padded by the kernel's half-lengths, a vertical pass
// accumulates the column kernel tap by tap into a float intermediate that
// starts at 0, and a horizontal pass accumulates the row kernel into the
// image cleared to 0. Each output is therefore the sequential
// single-precision sum of its taps in tap order, zero taps skipped (a NaN
// tap counts), from +0.0; the passes keep a block of sums in SSE2 or AVX
// registers through all taps, which gives the same bits as a pass per tap. Arithmetic is single precision; exponentials
// are taken in double and narrowed to float. A tensor that is not a float
// plane, is smaller than the padding it needs, or whose temporaries cannot
// be created is left unchanged (kernel builders and the Hessian response
// then answer null). Called by the local contrast operators.
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"

// Column kernel [1, 2r + 1] of exp(-(i - r)^2 / (2 sigma^2)), divided by the
// sum of its taps; the mirrored form computes each distance once and gives
// the same taps.
tensor_t* gaussian_kernel(uint32_t r, float sigma);
tensor_t* gaussian_kernel_mirrored(uint32_t r, float sigma);
// [2r + 1, 2r + 1, 1] taps exp(-d^2 / (2 sigma^2)) / (pi 2 sigma^2), each
// divided by the tap count (so the taps sum to about 1 / (2r + 1)^2).
tensor_t* gaussian_kernel_2d(uint32_t r, float sigma);
// dst(x, y) += sum of w(kx, ky) src(x + kx, y + ky) over the non-zero taps,
// rows of the kernel in order, columns within them. src must have at least
// the kernel's extent minus one more columns and rows than dst.
void correlate_accumulate(tensor_t* dst, const tensor_t* src, const tensor_t* kernel);
// The widest vector, in floats, that the correlations may use from now on:
// 8 (AVX, where the processor has it; the default), 4 (SSE2) or 1 (the
// plain loop); every width gives the same bits. Returns the previous limit.
// For the tests that compare the paths.
uint32_t correlate_vector_limit(uint32_t lanes);
// Gaussian of radius r (r = 0: trunc(3 sigma + 0.99999)); sigma must be > 0.
// Returns false when t was left unchanged, for the operators built on it.
bool gaussian_blur(tensor_t* t, uint32_t r, float sigma);
// The column kernel kv (m taps, whatever its shape) then the row kernel kh
// (n taps); for odd lengths the output is centred.
void convolve_2d(tensor_t* t, const tensor_t* kv, const tensor_t* kh);
// gaussian_blur(t, r1, sigma1) - gaussian_blur(t, r2, sigma2).
void difference_of_gaussians(tensor_t* t, uint32_t r1, uint32_t r2, float sigma1, float sigma2);
// Derivative across columns (rows) with binomial kernels of 2r + 1 taps,
// smoothed the other way; r >= 1. With r = 1: the unnormalised Sobel pair.
void binomial_gradient_x(tensor_t* t, uint32_t r);
void binomial_gradient_y(tensor_t* t, uint32_t r);
// 3 x 3 Scharr derivative of src across columns (rows), weights 10/32 and
// 3/32, written to dst of at least src's plane (dst may be src).
void scharr_gradient_x(tensor_t* dst, const tensor_t* src);
void scharr_gradient(tensor_t* dst, const tensor_t* src);
// New float [W, H] tensor of 9 x 9 box-filter Hessian determinants
// Dxy^2 (-0.912) + Dyy Dxx at every centre 5 .. W - 5, 5 .. H - 5 (0
// elsewhere), from an integral image kept apart so that t is not touched.
tensor_t* hessian_response(const tensor_t* t);
