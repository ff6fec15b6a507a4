// Mirrored borders, mean and median filters of dense 8-bit buffers, and the
// small statistics around them.
//
// Buffers are dense: pixel (x, y) of an image of width W is byte y * W + x. A
// padded copy with border r is (W + 2r) x (H + 2r) with the image at (r, r).
// Border rules: reflect-101 (XrMirrorPad_u8: ..., p2, p1 | p0, p1, p2, ...)
// and symmetric (XrMirrorFill_u8: ..., p1, p0 | p0, p1, ...). Widths, heights
// and radii of the pad, mean, median and cross median are 16-bit; every size
// derived from them (padded width, padded byte count) is computed in 32 bits.
// Callers: the enhancement, feature and assessment subsystems.
#pragma once

#include <cstdint>

// Reflect-101 padding. 0; -1 a null buffer or a radius not below the width
// and the height (the reflection would leave the image).
int XrMirrorPad_u8(const uint8_t* src, uint16_t height, uint16_t width, uint16_t r, uint8_t* dst);

// Symmetric padding with vertical border b (rows) and horizontal border a
// (columns) into a (W + 2a) x (H + 2b) buffer. 0; -1 a null buffer, a
// negative size or a border larger than the image.
int XrMirrorFill_u8(const uint8_t* src, int32_t height, int32_t width, int32_t b, int32_t a, uint8_t* dst);

// Mean of the (2r + 1)^2 window, truncated: f * sum with f = 1 / (2r + 1)^2
// in single precision, limited to 0..255; dst may be src. 0; -1 null buffer;
// -2 no memory; -3 border extension failed (radius not below width/height).
int XrMeanFilter_u8(const uint8_t* src, uint16_t width, uint16_t height, uint16_t r, uint8_t* dst);

// Median (rank (2r + 1)^2 / 2 + 1) of the (2r + 1)^2 window with reflect-101
// borders. 0 (also for a zero width or height, which writes nothing); -3 null
// buffer; -2 no memory; -4 border extension failed. dst is written only on 0.
int XrMedianFilter_u8(const uint8_t* src, uint16_t width, uint16_t height, uint16_t r, uint8_t* dst);

// Radius-1 smoothing chosen by code: 2 median then mean; 3 as 2 then
// XrStretch254_u8; any other code the mean alone. 0; -1 null buffer;
// otherwise the status of the first step that failed.
int XrFilterDispatch(const uint8_t* src, uint16_t height, uint16_t width, uint8_t code, uint8_t* dst);

// Median of each pixel and its four direct neighbours; a neighbour outside the
// image is replaced by the one on the opposite side (by the pixel itself when
// both lie outside). dst must not be src. 0; -1 null buffer.
int XrCrossMedian_u8(const uint8_t* src, uint16_t width, uint16_t height, uint8_t* dst);

// Sorts five values ascending (Shell sort, gaps 2 and 1). 0; -1 null array.
int XrSort5(int32_t* values);

// First bin at which the cumulative count reaches threshold, 256 if never.
// 0; -3 null histogram or output.
int XrHistCumIndex(const uint32_t* hist, uint16_t* out, uint32_t threshold);

// Fifth smallest of eight floats (the upper middle value). A null argument
// (logged) or a refused copy writes nothing.
void GetMiddleValue(const float* values, float* out);

// GetMiddleValue's selection made in place on eight floats (reordered): for
// callers that hold their own copy.
float XrSelectFifthOf8(float* v);

// Value of rank n / 2 (from 0) of n floats. Null argument (logged), n < 1 or
// a refused copy writes nothing.
void GetMiddleValueN(const float* values, int32_t n, float* out);

// Smallest and largest pixel. Nothing is written for a null buffer or no pixels.
void XrMinMax_u8(const uint8_t* src, uint16_t width, uint16_t height, uint8_t* minOut, uint8_t* maxOut);

// dst = trunc((p - min) * (254 / (max - min))), single precision, so the
// maximum maps to 254; all 0 when min == max. dst may be src.
void XrStretch254_u8(const uint8_t* src, uint16_t width, uint16_t height, uint8_t* dst);

// dst = trunc((v - min) * (255 / (max - min))) limited to 0..255; all 255 when
// min == max. 0; -1 null buffer.
int XrMinMaxToU8_32f(const float* src, int32_t width, int32_t height, uint8_t* dst);

// The truncated value with its lowest bit set.
int32_t XrOddSize(float value);
