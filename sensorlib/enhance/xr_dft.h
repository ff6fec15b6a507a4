// Two-dimensional discrete Fourier transform of small images.
//
// ST_ComplexBuf is a complex image of rows x cols samples, row-major (row
// length cols), each sample two floats (real, imaginary), 8 bytes a sample,
// with no header: the sizes travel as separate arguments; the buffer belongs
// to whoever allocated it. The forward transform carries no scale, the
// inverse the whole 1 / (rows * cols). Each line is transformed by a
// mixed-radix FFT (radix 4 with one radix-2 stage for the power-of-two part,
// radix 3, radix 5, a generic stage for other odd factors) whose factor order
// and single-precision twiddles follow one fixed plan per length, so results
// are reproducible bit for bit. Callers: the frequency-domain filters, the
// assessment's filter enhancement and the enhancement pipeline's band filter.
// Sizes are 16-bit, rows first. Working memory comes from XrSafeAlloc and is
// released on every path; nothing logs.
#pragma once

#include <cstdint>

struct ST_Complex {
    float re;
    float im;
};
static_assert(sizeof(ST_Complex) == 8, "a complex sample is two floats");

// A complex buffer: rows x cols samples.
typedef ST_Complex* ST_ComplexBuf;

// inverse 0: forward, 1: inverse. src may be dst. 0; -1 null buffer, a size
// of 0 or inverse neither 0 nor 1; -2 no memory (dst may be partly written
// once the column pass has begun).
int XrDft2D(const ST_Complex* src, uint16_t rows, uint16_t cols, int32_t inverse, ST_Complex* dst);

// The packed 8-bit (float) image as real parts, forward-transformed into dst.
// 0; -1 null argument; -3 the transform failed.
int XrDftForwardU8(const uint8_t* src, uint16_t rows, uint16_t cols, ST_Complex* dst);
int XrDftRealForward(const float* src, uint16_t rows, uint16_t cols, ST_Complex* dst);

// Inverse transform of src (not changed) into a scratch buffer; dst gets the
// real parts limited to 0..255 and truncated (the float image: unchanged).
// 0; -1 null argument; -2 no memory; -3 the transform failed (dst untouched).
int XrDftInverseU8(const ST_Complex* src, uint16_t rows, uint16_t cols, uint8_t* dst);
int XrDftRealInverse(const ST_Complex* src, uint16_t rows, uint16_t cols, float* dst);

// In-place quadrant shifts: XrFftShift moves (r, c) to ((r + rows / 2) mod
// rows, (c + cols / 2) mod cols), bringing the zero frequency to the centre;
// XrIfftShift undoes it, for odd sizes too. Without scratch memory the buffer
// is left unchanged.
void XrFftShift(ST_Complex* buf, uint16_t rows, uint16_t cols);
void XrIfftShift(ST_Complex* buf, uint16_t rows, uint16_t cols);
