// Small-image enhancement chain of 16-bit images of grey levels.
//
// XrImageEnhanceSmall: masked z-score white stretch (r 9), local min-max
// quantisation (r 4) with oriented smoothing (r 5), the Gabor-bank texture
// repair steered by a block orientation field, a 3 x 3 smoothing, and the
// stretch between oriented upper and lower envelopes. Timing lines (level 3,
// timing switch and clock set) follow each timed step, also a failed one.
// Called by the pre-threshold process (xr_im_prepare.h) and, for its white
// stretch and envelope stretch, by the large-image enhancement. Images are
// packed rows x cols; odd sizes are halved over their even part.
#pragma once

#include <cstdint>

// 0; -1 null pointer or a size below 1; -2 no memory; -4 white stretch, -5
// pre-quantify, -7 Gabor texture repair, -8 envelope stretch failed. src is
// not modified; dst may equal src.
int XrImageEnhanceSmall(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst);

// Masked Q12 z-score over radius r, normalised onto 0..255. 0; -1 null or
// size; -2 no memory; -3 statistics failed; -4 empty range (dst untouched).
int XrWhiteStrech(const uint16_t* src, int32_t rows, int32_t cols, int32_t r, uint16_t* dst);

// ((src - MIN) 256 + (d + 1) / 2) / (d + 1) with d = MAX - MIN over radius r,
// 255 on a flat window; dst may be src. 0, or -1 null pointer, a size below
// 1, r < 0 or no memory.
int XrPreQuantiy(const uint16_t* src, int32_t rows, int32_t cols, int32_t r, uint16_t* dst);

// Gabor repair of the low bytes, oriented smoothing (r 3), pre-quantify
// (r 9). 0; -1 null, size or no memory; -3 the Gabor repair failed; -2 the
// oriented smoothing failed. dst may be src.
int XrGaborTextureRepair(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst);

// Min-max stretch, halving, block orientation and the Gabor bank. 0; -1 null
// pointer or a size below 2; -2 no memory.
int XrGaborRepair_8u(const uint8_t* src, int32_t rows, int32_t cols, uint16_t* dst);

// (p - lo) 255 / (hi - lo) in place; unchanged when flat or null.
void XrMinMaxStretch_8u(uint8_t* img, int32_t rows, int32_t cols);

// Block orientation of each half pixel from the Sobel terms of its 27 x 27
// window (exact window sums), written to the 2 x 2 full pixels of ori (row
// length cols).
void XrBlockOrient_8u(const uint8_t* half, int32_t hrows, int32_t hcols, uint8_t* ori, int32_t cols);

// Stretch between the oriented envelopes; dst may be src. 0; -1 null or size;
// -2 no memory; -3 orientation failed; -5 / -6 an oriented maximum failed; -7
// a blur failed.
int XrEnvelopeStretch_16u(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst);

// Ridge orientation 0..179 degrees from blurred gradient products and the
// CORDIC. 0; -1 null or size; -2 no memory; -3 a blur failed (rows up to 12).
int XrRidgeOrient_16u(const uint16_t* src, int32_t rows, int32_t cols, int16_t* ori);

// Maximum over the 7-point line along (XrOrientMax_16u) or across
// (XrOrientMaxPerp_16u) the orientation in ori (0..179, other values taken
// mod 180); dst must differ from src. 0, or -1 null pointer or a size below 1.
int XrOrientMax_16u(const uint16_t* src, const uint16_t* ori, int32_t rows, int32_t cols, uint16_t* dst);
int XrOrientMaxPerp_16u(const uint16_t* src, const uint16_t* ori, int32_t rows, int32_t cols, uint16_t* dst);
