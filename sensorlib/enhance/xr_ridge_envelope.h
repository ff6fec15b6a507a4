// Oriented envelope ridge enhancement (a two-round variant of the guided
// non-local means; no caller in the system).
//
// XrRidgeEnhanceIter_16u starts from an inverted gradient image, normalises
// over 13 x 13 windows, runs the half-size non-local means twice and between
// the rounds stretches the result between its oriented upper and lower
// envelopes (maxima along, then across, the ridge direction; line offsets of
// xr_line_offsets.h) before blending it 35 / 65 into the working image. The
// ridge orientation comes from smoothed gradient products and the polynomial
// arctangent XrFastAtan2Deg. The derivative of the gradient image is the
// image core's XrLaplacian_32f. Images are packed rows x cols; nothing logged.
#pragma once

#include <cstdint>

// 0; -1 null, a size below 1 or a half image below 5 x 5; -2 no memory; -3
// gradient image, -4 local normalisation, -5 non-local means failed.
int XrRidgeEnhanceIter_16u(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst);

// 255 - the min-max scaled, blurred derivative. 0; -1 null or size; -2 no
// memory; -3 derivative, -4 blur failed.
int XrGradientImage_16u(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst);

// dst = (src - min) * (hi - lo) / range + lo (factor 0 for a range below
// 1e-6); nothing for null or a size below 1. dst may be src.
void XrMinMaxScale_32f(const float* src, int32_t rows, int32_t cols, float hi, float* dst, float lo);

// Stretch between the oriented envelopes (0 where they meet). 0; -1 null or
// size; -2 no memory; -3 orientation, -4 a blur failed. dst may be src.
int XrOrientEnvelopeNorm_16u(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst);

// Ridge direction 0..179 degrees per pixel. 0; -1 null or size; -2 no
// memory; -3 a blur failed.
int XrRidgeOrientation_16u(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* orient);

// Maximum over the 7-point segment along / across the direction (clipped to
// the image). dst must differ from src.
void XrOrientMaxAlong_16u(const uint16_t* src, const uint16_t* orient, int32_t rows, int32_t cols,
                          uint16_t* dst);
void XrOrientMaxAcross_16u(const uint16_t* src, const uint16_t* orient, int32_t rows, int32_t cols,
                           uint16_t* dst);

// Angle of (x, y) in degrees, 0 <= angle < 360 (error below 0.01 degree).
float XrFastAtan2Deg(float y, float x);
