// Gaussian kernels and separable Gaussian blurs of dense 8-bit, 16-bit and
// float buffers.
//
// Kernels: float taps, odd count, symmetric, normalised to sum 1 (sum of the
// float taps in double, each tap times 1 / sum). For sigma 0 or less and odd n
// up to 7 the binomial table is used (1; 1/4 1/2 1/4; ...). Q16 taps are the
// float taps times 65536 rounded half away from zero in single precision.
// Blurs: a row pass over a reflect-101 padded row into an intermediate image
// (Q16 results already shifted down by 16 bits for the fixed-point blurs),
// then a column pass that reaches the border rows through a table of row
// pointers (entry j points at row XrReflect101Index(j - r, rows)). Every
// source row is consumed before any destination row is written, so src may be
// dst. Buffers are rows x cols with the row stride equal to cols. Results: 0
// success; -1 null buffer, rows or cols below 1 (or, for the 16-bit blur, a
// ksize outside 0..99); -2 no memory (dst not written; XrImgGaussianblur logs
// it). Callers: the non-linear stretch of the assessment subsystem
// (XrImgGaussianblur), the local contrast enhancement and the multi-scale ridge
// enhancement of the enhancement subsystem; the 9-tap float passes are shared
// with the Laplacian.
#pragma once

#include <cstdint>

// exp(x) as the integer power of 2.718281 times a 10-term series of the
// fractional part.
double XrFastExp(double x);

// Three taps exp(-x^2 / (2 sigma^2)), x = -1, 0, 1, through XrFastExp;
// 0.25, 0.5, 0.25 for sigma 0 or less.
void XrGaussKernel3(float* kernel, double sigma);

// n taps exp(-x^2 / (2 sigma^2)), x = k - (n - 1) / 2; table taps for odd n up
// to 7 with sigma 0 or less; otherwise sigma 0 or less becomes
// ((n - 1) / 2 - 1) * 0.3 + 0.8. Nothing for a null kernel or n below 1.
void XrGetGaussianKernel(float* kernel, int32_t n, double sigma);

// 3-tap blurs of 8-bit images: XrGaussKernel3 (sigma) or XrGetGaussianKernel
// (3, sigma); they agree for sigma 0 or less.
int XrImgGaussianblur(const uint8_t* src, int32_t rows, int32_t cols, float sigma, uint8_t* dst);
int XrGaussianBlur_8u(const uint8_t* src, int32_t rows, int32_t cols, float sigma, uint8_t* dst);

// Blur of a 16-bit image over n = 2 (ksize / 2) + 1 taps: the caller's Q16
// taps (n of them, symmetric) or XrGetGaussianKernel (n, sigma). Sums are
// 64-bit; results are limited to 0..65535.
int XrGaussianBlur_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t ksize, float sigma,
                       const int32_t* kernelQ16, uint16_t* dst);

// 9-tap float blur with XrGetGaussianKernel (9, sigma).
int XrGaussianBlur_32f(const float* src, int32_t rows, int32_t cols, float sigma, float* dst);

// Passes. Row passes read count + n - 1 padded elements; column passes read
// the n row pointers rowPtrs[0 .. n - 1]. Fixed-point results are the sum
// shifted right by 16 (3-tap: unsigned 32-bit arithmetic, the column result's
// low 8 bits; 16-bit: 64-bit sums limited to the output range). Float passes
// add the taps' products in tap order starting from 0.
void XrFilterRow3_q16(const uint8_t* padded, int32_t count, const int32_t* q, uint32_t* out);
void XrFilterCol3_q16(const uint32_t* const* rowPtrs, int32_t count, const int32_t* q, uint8_t* out);
void XrFilterRow_16u(const uint16_t* padded, int32_t count, const int32_t* q, int32_t n, uint32_t* out);
void XrFilterCol_16u(const uint32_t* const* rowPtrs, int32_t count, const int32_t* q, int32_t n,
                     uint16_t* out);
void XrFilterRow9_32f(const float* padded, int32_t count, const float* taps, float* out);
void XrFilterCol9_32f(const float* const* rowPtrs, int32_t count, const float* taps, float* out);
