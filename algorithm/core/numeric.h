// Numeric helpers of the tensor core: variance and standard deviation, line
// helpers, min-max normalisation, arg-max of a histogram, fast square roots,
// the next power of two, the gradient magnitude and four conductance
// functions of nonlinear diffusion.
//
// Tensors are read over their `num` elements in index order as floats
// (tensor_argmax reads unsigned counts). Arithmetic is single precision in
// the order written; square roots and exponentials are taken in double and
// narrowed to float. Nothing here logs or returns a status. Called by the
// local detail gain (tensor_fast_sqrt).
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"

// Population variance sum(x^2)/n - (sum(x)/n)^2 with sequential float sums.
float tensor_variance(const tensor_t* t);
// sqrt(variance + FLT_MIN).
float tensor_stddev(const tensor_t* t);
// Slope of the line through two points and its intercept; slope 1 and
// intercept 0 when the points lie within 1e-5 on x.
float line_through_points(float* intercept, float x1, float y1, float x2, float y2);
// Solution of a1 x + b1 y = c1, a2 x + b2 y = c2 (no guard: degenerate
// systems give infinities or NaN).
void intersect_lines(float* x, float* y, float a1, float b1, float c1, float a2, float b2, float c2);
// Maps t in place so that its minimum becomes lo and its maximum hi; a
// non-float tensor is converted to float first (left unchanged when that
// fails); a range of 1e-5 or less changes nothing.
void normalize_min_max(tensor_t* t, float lo, float hi);
// Index of the largest unsigned count, the highest index among equals; 0 for
// a tensor of zeros or without elements.
uint32_t tensor_argmax(const tensor_t* t);
// Bit-pattern estimate refined by two Babylonian steps.
float fast_sqrt_babylonian(float x);
// Inverse-root estimate (0x5F3759DF) with one Newton step, times x.
float fast_sqrt(float x);
// Every element replaced by the fast_sqrt-style root (other association).
void tensor_fast_sqrt(tensor_t* t);
// Smallest power of two >= n (1 for n <= 1); 0 when n exceeds 2^31, where no
// 32-bit power of two is large enough.
uint32_t next_power_of_two(uint32_t n);
// out[i] = sqrt(gx^2 + gy^2), i below out's num.
void gradient_magnitude(tensor_t* out, const tensor_t* gx, const tensor_t* gy);
// Diffusivities from g2 = gx^2 + gy^2 and the contrast k: exp(-g2/k^2),
// 1/(1 + g2/k^2), Weickert's 1 - exp(-3.315/(g2/k^2)^4), 1/sqrt(1 + g2/k^2).
void conductance_exp(tensor_t* out, const tensor_t* gx, const tensor_t* gy, float k);
void conductance_rational(tensor_t* out, const tensor_t* gx, const tensor_t* gy, float k);
void conductance_weickert(tensor_t* out, const tensor_t* gx, const tensor_t* gy, float k);
void conductance_charbonnier(tensor_t* out, const tensor_t* gx, const tensor_t* gy, float k);
