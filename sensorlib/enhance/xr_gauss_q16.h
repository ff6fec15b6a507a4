// Fixed-point Gaussian blur, padding and resampling of 16-bit images.
//
// Shared low-level steps of the 16-bit enhancement chains: a separable blur
// with Q16 integer taps (sigma in 16.16), reflect-101 borders, a padding that
// repeats the edge sample, a squared difference, a bilinear resize with Q12
// coordinates, a 2x upsampling and a four-step CORDIC arctangent in Q12
// radians (pi = 12868). Both blur passes produce four outputs at a time: the
// last cols mod 4 columns of the blur's destination are not written. Every
// size that would make a step read outside its buffers is refused (-1).
// Images are packed rows x cols; nothing is logged.
#pragma once

#include <cstdint>

// Reflect-101 position of p in 0..n-1 (-1 -> 1, n -> n - 2; n = 1 gives 0).
int32_t XrBorderReflect101(int32_t p, int32_t n);

// n float taps of a Gaussian summing to 1 (sigma <= 0: ((n-1)/2 - 1) * 0.3 + 0.8).
int XrGaussKernel_32f(int32_t n, float* w, float sigma);

// out[j] = sum_t row[j + t] * wq[t] >> 16 for j < 4 * (n / 4); row holds
// n + k - 1 samples. 0, or -1 for a null pointer, n < 1 or k < 1.
int XrGaussRowPass_Q16(const uint16_t* row, int32_t n, const uint32_t* wq, int32_t k, uint32_t* out);

// Symmetric column pass over k consecutive rows of n entries (centre row
// rows + (k / 2) n). 0, or -1 for a null pointer, n < 1 or k < 1.
int XrGaussColPass_Q16(const uint32_t* rows, int32_t n, const uint32_t* wq, int32_t k, uint16_t* out);

// Separable blur of ksize Q16 taps. 0; -1 null pointer, rows or cols below 1,
// ksize even, below 1 or above 100, rows not above ksize / 2; -3 no memory.
// dst must not alias src.
int XrGaussBlurQ16_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t sigmaQ16, int32_t ksize,
                       uint16_t* dst);

// Pad by py rows and px columns, edge sample repeated. 0; -1 null pointer,
// a size below 1 or a pad below 0 or larger than the image.
int XrPadReflect_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t py, int32_t px, uint16_t* dst);

// dst (packed) = (a - b)^2, a and b read with a row step of stride samples.
void XrSquaredDiff_16u(const uint16_t* a, const uint16_t* b, int32_t rows, int32_t cols, int32_t stride,
                       uint32_t* dst);

// Bilinear resize, Q12 coordinates. 0; -1 null pointer, a size below 1 or a
// source below 2 x 2.
int XrResizeQ12_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t orows, int32_t ocols,
                    uint16_t* dst);

// 2x upsampling of a rows x cols image into orows x ocols. 0; -1 null
// pointer, a size below 1, or orows above 2 rows or ocols above 2 cols.
int XrUpsample2x_16u(const uint16_t* small, int32_t rows, int32_t cols, int32_t orows, int32_t ocols,
                     uint16_t* dst);

// Angle of (*x, *y) in Q12 radians (four CORDIC steps); *x receives the
// magnitude. 0 for a null pointer.
int16_t XrCordicAtan2_Q12(const int32_t* y, int32_t* x);
