// 9 x 9 Laplacian of dense float images with 9-tap Sobel kernels.
//
// dst = (d2/dx2 + d2/dy2) * scale, each second derivative taken with the
// 9-tap second-derivative kernel 1 4 4 -4 -10 -4 4 4 1 along its own axis and
// the binomial smoothing kernel 1 8 28 56 70 56 28 8 1 along the other, both
// built by the binomial recurrence for derivative kernels and used as float
// taps (so the result is 256 times a unit-gain Laplacian). Borders are
// reflect-101 in both directions, for any image size. Buffers are rows x cols
// floats with the row stride equal to cols; src may be dst. Work memory is
// allocated per call and released on every path; nothing is logged.
// Caller: the multi-scale ridge enhancement of the enhancement subsystem.
#pragma once

#include <cstdint>

// second = the order-2 kernel, smooth = the order-0 kernel (9 taps each).
// 0; -1 a null output; -2 the work array cannot be allocated.
int XrGetSobelKernels9(int32_t* second, int32_t* smooth);

// 0 success; -1 null buffer or rows or cols below 1; -2 no memory; -3 kernel
// construction failed. dst is written only on success.
int XrLaplacian_32f(const float* src, int32_t rows, int32_t cols, float scale, float* dst);
