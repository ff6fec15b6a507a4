// The SPA filter: the sensor library's spatial pre-filter of 8-bit images.
//
// Two stages over a packed rows x cols image, in place: the tent stage
// subtracts eps times the tent-weighted sum of each pixel's (2r + 1)^2
// neighbourhood (weights t_i * t_j, t = 1, 2, .., r + 1, .., 2, 1; the centre
// excluded) and shifts the result to start at 0; the centre stretch finds the
// main histogram peak and the grey bounds around it and maps their middle to
// 128. XrSpaFilterCore reads its parameters from the settings
// (xr_spa_settings.h); the raw-image flattening runs the tent stage alone.
// Results are u8 truth values (1 ran, 0 failed); nothing logs.
#pragma once

#include <cstdint>

#include "sensorlib/enhance/xr_spa_settings.h"

// Both stages on the gSpaRows x gSpaCols image with eps = gSpaLevel * 0.04 /
// (((2r + 1)^2 - 1) * 2r). 1; 0 when either failed (radius 0 or above the
// rows or columns, null image, no memory; the image may then hold the first
// stage's result).
uint8_t XrSpaFilterCore(uint8_t* img);

// 1; 0 (image unchanged) for a null image, r of 0 or above rows or cols, or no
// memory.
uint8_t XrSpaTentFilter(uint8_t* img, uint16_t rows, uint16_t cols, uint16_t r, float eps);

// *padded = a new (rows + 2r) x (cols + 2r) block holding the image with a
// symmetric border (edge sample repeated); the caller releases it. 1; 0 for a
// null argument, r above rows or cols, or no memory.
uint8_t XrSpaPad(const uint8_t* img, uint8_t** padded, uint16_t rows, uint16_t cols, uint16_t r);

// Maps (lo + hi) / 2 of the peak's bounds to 128 with gain weight * 255 / (hi
// - lo) limited to 1..100. 1; 0 for a null image or no memory.
uint8_t XrSpaCentreStretch(uint8_t* img, uint16_t rows, uint16_t cols, float weight);

// Peak of the 256-bin histogram and the bounds around it; false only when
// its scratch array cannot be had (or for a null argument).
bool XrSpaHistBounds(const uint32_t* hist, uint16_t* hi, uint16_t* lo, uint16_t* peak);
