// Local contrast, band-pass and texture mask of 8-bit images, the float to
// byte stretch they share, and a local Wiener filter.
//
// Template building (its fourth mode) runs XrLocalContrastEnhance on the
// working image, XrBoxBandPass on a copy and XrVarianceMask on that copy; the
// column normalisation shares XrMinMaxTo8u_32f. Images are packed rows x cols
// (pixel (y, x) at y * cols + x); local statistics come from the image core's
// box and Gaussian filters (reflect-101 borders). Only
// XrLocalContrastEnhance logs. Scratch is released on every path; on failure
// an in-place image may already be partly rewritten (the contrast step blurs
// before its box filters can fail).
#pragma once

#include <cstdint>

// 3-tap Gaussian blur, then out = (img - m) * (gain / sd) + img with m, sd the
// 7 x 7 mean and deviation (sd at least 1) and gain a fifth of the mean grey
// level, stretched to 0..250. In place. 0; -1 null image (logged); -2 no
// memory; -3 the blur failed; -4 a box filter failed.
int XrLocalContrastEnhance(uint8_t* img, int32_t rows, int32_t cols);

// 3 x 3 box mean minus 11 x 11 box mean, stretched to 0..254. In place. 0; -1
// null image; -2 no memory; -3 a box filter failed (rows or cols up to 11).
int XrBoxBandPass(uint8_t* img, int32_t rows, int32_t cols);

// mask = 1 where the 9 x 9 variance s - m * m (integer box means) exceeds
// thr * thr, then eroded over 7 x 7 and dilated over 5 x 5. reserved is not
// read; mask is completely rewritten. 0; -1 null buffer; -2 no memory; -3 the
// box filter failed (rows or cols below 10); -4 the erosion or dilation failed.
int XrVarianceMask(const uint8_t* src, int32_t rows, int32_t cols, int32_t reserved, float thr,
                   uint8_t* mask);

// dst = trunc((src - min) * ((hi - lo) / (max - min)) + lo), the factor 0 when
// max - min is below 1e-6; results outside 0..255 are limited to it. Nothing
// for a null buffer or rows / cols below 1.
void XrMinMaxTo8u_32f(const float* src, int32_t rows, int32_t cols, float hi, uint8_t* dst, float lo);

// f = img * g + (1 - g) * m with m, v the box mean and variance over side
// 2 (k / 2) + 1 and g = v / (v + eps) (0 where v + eps is 0), stretched to
// 0..250. In place. 0; -1 null image; -2 no memory; -3 a box filter failed.
int XrLocalWiener_u8(uint8_t* img, int32_t rows, int32_t cols, int32_t k, float eps);
