// Orientation field and oriented smoothing of 16-bit images.
//
// XrOrientField_16u estimates the gradient orientation (whole degrees 1..180,
// 180 standing for 0) on a binomially halved copy from Sobel terms in the
// doubled-angle form, box-smoothed over (2r + 1)^2 half pixels; the window
// sums are taken in 64 bits (the terms of a contrasted image reach 2.7e8 a
// sample), with the symmetric padding and the float rounding of the image
// core's integral box mean. XrOrientSmooth_16u replaces each pixel by the
// mean under an anisotropic Gaussian of the pixel's orientation bin (13 bins
// of 14 degrees, bin 0 around 0 / 180), taps renormalised at the border.
// Odd sizes are halved over their even part only. Callers: the small-image
// chain, the image preparation and the directional enhancement. The binning
// rule with a free width is XrOrientBin (xr_gauss_gabor.h).
#pragma once

#include <cstdint>

struct ST_OrientKernel {
    int32_t side;  // 2r + 1
    float* taps;   // side x side, row-major, summing to 1 (owned)
};

// Builds the taps for angle theta (0..pi); existing taps are released first.
// 0; -1 null record, r < 0 or a zero scale r * b (the taps would be NaN); -2
// no memory.
int XrAnisoGaussKernel(ST_OrientKernel* k, float a, float b, float theta, int32_t r);

// Half-size helpers (hh = h / 2, hw = w / 2).
void XrHalveBinomial_16u(const uint16_t* src, int32_t h, int32_t w, int32_t hh, int32_t hw, uint16_t* half);
// The 8-bit counterpart (same edge and interior rules), for the Gabor repair.
void XrHalveBinomial_8u(const uint8_t* src, int32_t h, int32_t w, int32_t hh, int32_t hw, uint8_t* half);
void XrSobelOrientTerms(const uint16_t* half, int32_t hh, int32_t hw, int32_t* ga, int32_t* gb);
void XrOrientAngle_8u(const int32_t* ga, const int32_t* gb, int32_t hw, int32_t hh, uint8_t* ang);
void XrOrientUpsample_8u(const uint8_t* ang, int32_t hh, int32_t hw, int32_t h, int32_t w, uint8_t* ori);

// Orientation of every pixel covered by the half image into ori (w x h bytes,
// zero-filled by the caller). Height before width. 0; -1 null pointer, r < 0
// or no memory.
int XrOrientField_16u(const uint16_t* src, int32_t h, int32_t w, int32_t r, uint8_t* ori);

// Oriented smoothing; dst may equal src. 0; -1 null pointer, a size below 1,
// r < 0, a zero scale, or no memory (dst not written).
int XrOrientSmooth_16u(const uint16_t* src, int32_t w, int32_t h, int32_t r, float b, uint16_t* dst, float a);
