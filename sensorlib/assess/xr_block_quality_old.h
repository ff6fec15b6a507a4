// The earlier quality variants of the block unit and their helpers: 16 x 16
// block variance variants, a valid-mask-only variant and two ridge-region
// variants with a corner-response map. No operation of the library calls
// them; they complete the unit.
//
// What always holds: valid means a grey value of at most 250; working maps
// are 0/1 bytes from XrSafeAlloc, released on every exit; outputs are written
// only on success; masks only gain bits. Results: 0; -1 bad argument (null
// pointer, a zero side or width * height not below 65536); -2 no memory; -3 a
// filter step failed.
#pragma once

#include <cstdint>

// Area, brightness and the 16 x 16 block-variance cond; *zero is set to 0.
int32_t XrImgQuality_Var16(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area,
                           uint8_t* cond, uint8_t* brightness, uint8_t* zero, uint8_t* mask);
// The same with the bin bounds 50 .. 8000 and no zero output.
int32_t XrImgQuality_Var16_v2(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area,
                              uint8_t* cond, uint8_t* brightness, uint8_t* mask);
// Valid bit mask only: eroded valid map and a dilated corner-response map.
int32_t XrImgValidMask_Block(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* mask);
int32_t XrImgQuality_Block_v2(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area,
                              uint8_t* quality, uint8_t* contrast, uint8_t* mask);
int32_t XrImgQuality_Block_v1(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area,
                              uint8_t* quality, uint8_t* contrast, uint8_t* mask);

// Sobel structure tensor of the interior pixels: (gx gx) >> 8, (gy gy) >> 8,
// |gx gy| >> 8 (border entries untouched). -1 null pointer or a size below 1.
int32_t XrGradTensor_u8(const uint8_t* image, int32_t height, int32_t width, int32_t* ixx, int32_t* iyy,
                        int32_t* ixy);
// resp = | |ixx iyy - ixy^2| - k (ixx + iyy)^2 |, truncated, at most 255,
// written only where it is not 0. -1 (logged) for a null argument.
int32_t XrCalResponse(const int32_t* ixx, const int32_t* iyy, const int32_t* ixy, uint8_t* out,
                      int32_t height, int32_t width, float k);
// out = (pixel - mean of its window / 2 half-size window clipped to the
// image) >= offset for mode 1, < offset otherwise. -1 null, -2 no memory
// (logged).
int32_t XrDynThreshold(const uint8_t* image, uint8_t* out, int32_t width, int32_t height, int32_t window,
                       int32_t offset, int32_t mode);
// (width + 1) x (height + 1) sums with a zero first row and column.
void XrIntegral_u8(const uint8_t* image, int32_t width, int32_t height, uint32_t* table);
