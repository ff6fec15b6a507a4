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

// The one-dimensional engine every line of XrDft2D runs through. A plan of
// length n holds the stage radices (the power of two as radix-4 stages, one
// radix-2 stage first for an odd exponent; then the odd factors), the
// digit-reversal order and the twiddles w[k] = e^(-2 pi i k / n).
enum { kXrDftMaxStages = 32 };
struct XrDftPlan {
    int32_t n = 0;
    int32_t lanes = 0;  // lines the plan's scratch serves at once
    int32_t stages = 0;
    int32_t radix[kXrDftMaxStages] = {};
    int32_t maxOdd = 0;             // largest generic odd radix (0 when none)
    int32_t* perm = nullptr;        // position pos of the ordered input holds element perm[pos]
    ST_Complex* tw = nullptr;       // n twiddles
    ST_Complex* scratch = nullptr;  // maxOdd x lanes samples for the generic stage
};

// The factors of n (at most kXrDftMaxStages) in the transform's order: n <= 5
// is one factor; else the largest power of two dividing n first, then the odd
// factors by trial division, those after the power of two (all of them when
// there is none) reversed. Returns the count; 0 for n < 1 or a null array.
int32_t XrDftFactorize(int32_t n, int32_t* factors);
// Bytes of the block a plan of length n for that many lanes lives in; 0 for
// n or lanes below 1.
int64_t XrDftPlanBytes(int32_t n, int32_t lanes);
// Builds the plan of length n inside block (XrDftPlanBytes bytes, 8-byte
// aligned, owned by the caller): factors, order and twiddles. 0; -1 for n or
// lanes below 1 or a null block or plan.
int32_t XrDftInit(int32_t n, int32_t lanes, void* block, XrDftPlan* plan);
// Forward butterflies, in place, over lanes lines at once on split planes:
// element e of line b is re[e * lanes + b], im[e * lanes + b], already in the
// plan's order (element perm[e] of the input at e). Scale 1; the inverse is
// this with the imaginary parts negated before and after. 0; -1 for a null
// argument or more lanes than the plan was made for.
int32_t XrDft1D(const XrDftPlan* plan, float* re, float* im, int32_t lanes);

// inverse 0: forward, 1: inverse. src may be dst. 0; -1 null buffer, a size
// of 0 or inverse neither 0 nor 1; -2 no memory (dst may be partly written
// once the column pass has begun).
int XrDft2D(const ST_Complex* src, uint16_t rows, uint16_t cols, int32_t inverse, ST_Complex* dst);

// The packed 8-bit (float) image as real parts, forward-transformed into dst.
// 0; -1 null argument; -2 no memory for the transform; -3 the transform
// refused the sizes.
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
