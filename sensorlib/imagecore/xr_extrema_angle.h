// Local minimum and maximum filters and the fixed-point vector angle.
//
// XrLocalMinMax_16u takes the extremes of the (2r + 1) x (2r + 1) window cut
// at the image edges, separably; XrLocalMinMaxPad_8u those of the (2rx + 1) x
// (2ry + 1) window over a symmetric border (XrMirrorFill_u8). Buffers are
// dense (pixel (x, y) at y * width + x); the source is fully read into a work
// copy before any output is written, so an output may be the source. Work
// memory is allocated per call and released on every path.
// XrAtan2Deg is CORDIC in Q12 radians (pi = 12868) over the 13 rotation
// angles atan(2^-i), rounded to whole degrees half away from zero.
// Callers: the enhancement subsystem (XrLocalMinMax_16u).
#pragma once

#include <cstdint>

// 0; -1 a null buffer, a size below 1, a negative radius or memory refused.
int XrLocalMinMax_16u(const uint16_t* src, int32_t height, int32_t width, int32_t r, uint16_t* minOut,
                      uint16_t* maxOut);

// maxOut / minOut may be null and are then not written. 0; -1 a null source,
// a size below 1, a negative radius, a radius larger than the image (the
// symmetric border cannot be filled) or memory refused.
int XrLocalMinMaxPad_8u(const uint8_t* src, int32_t width, int32_t height, int32_t rx, int32_t ry,
                        uint8_t* maxOut, uint8_t* minOut);

// Angle of (x, y) in whole degrees, -180..180; (0, 0) and the negative x axis
// give 180. Computed in 64 bits, so any 32-bit input is safe.
int32_t XrAtan2Deg(int32_t y, int32_t x);
