// Box (mean and sum) filters over square windows of dense buffers.
//
// The window side is n = 2r + 1 with r = ksize / 2, so an even ksize filters
// over the next odd window. Positions outside the image map by reflect-101
// (XrReflect101Index), except in XrBoxSum_32s, which reads zeros there. The
// separable filters run a running sum along every row into a row-sum image
// and a running column accumulator out of it; every source row is consumed
// before its own destination row (and any later one) is written, so src may
// be dst. Buffers are rows
// x cols elements with the row stride equal to cols. Work memory is allocated
// per call and released on every path.
// Results: 0 success; -1 bad argument (nothing allocated or written); -2 no
// memory (dst not written; XrImgBoxFilter logs it).
// Callers: the quality computation (XrBoxFilter11_8u) and the non-linear
// stretch (XrImgBoxFilter) of the assessment subsystem, the local contrast and
// band-pass steps (XrBoxFilter_32f) and the texture mask (XrBoxFilter9_16u) of
// the enhancement subsystem.
#pragma once

#include <cstdint>

// Float mean, the divisor the float value of n squared. Arguments: src and dst
// not null, rows, cols and ksize above 0, ksize below rows and cols; ksize 1
// copies.
int XrBoxFilter_32f(const float* src, int32_t rows, int32_t cols, int32_t ksize, float* dst);

// The same mean; logs "brenvolta-lib:'XrImgBoxFilter' malloc memory fail,
// ret = -2" when memory is refused. ksize must be 1 or more and below rows
// and cols.
int XrImgBoxFilter(const float* src, int32_t rows, int32_t cols, int32_t ksize, float* dst);

// 32-bit window sum (wrapping), or sum / n squared truncated toward zero when
// normalize is non-zero. Arguments as XrBoxFilter_32f.
int XrBoxFilter_32s(const int32_t* src, int32_t rows, int32_t cols, int32_t ksize, int32_t* dst,
                    uint8_t normalize);

// Window sum with zeros outside the image, 32-bit wrapping arithmetic.
// -1 for a null buffer, a negative size or a negative ksize.
int XrBoxSum_32s(const int32_t* src, int32_t rows, int32_t cols, int32_t ksize, int32_t* dst);

// 9 x 9 mean, (sum + 40) / 81; rows and cols at least 10.
int XrBoxFilter9_16u(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst);

// 11 x 11 mean, (sum + 60) / 121; rows and cols at least 12.
int XrBoxFilter11_8u(const uint8_t* src, int32_t rows, int32_t cols, uint8_t* dst);

// Copies a rows x cols image into a buffer of row length cols + 2 * left with
// its first pixel at row top, column left.
void XrCopyToPadded_32s(const int32_t* src, int32_t rows, int32_t cols, int32_t top, int32_t left,
                        int32_t* dst);
