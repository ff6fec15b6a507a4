// Directional enhancement and rotation by splatting of 8-bit images (no
// caller in the system).
//
// XrDirectionalEnhance_u8 cleans the image in the frequency domain (magnitude
// threshold 0.5, elliptical low-pass 0.8), stretches it (1 % cut at each end),
// adds 0.3 of the difference of two 7 x 7 directional line responses chosen
// by the local orientation (XrOrientField_16u, r 3), and sharpens with a
// difference of box means. XrImage rows are read and written through
// widthStep. XrRotateSplat_u8 rotates about the centre by forward bilinear
// splatting in 1/1024 grey levels; what falls outside is dropped.
#pragma once

#include <cstdint>

#include "sensorlib/imagecore/xr_image.h"

// 0; -1 a bad source (null, not 8-bit), *dst of another size or depth
// (nothing written) or working memory lacking (*dst untouched). *dst is
// created when null.
int XrDirectionalEnhance_u8(const XrImage* src, XrImage** dst);

// 0; -1 null pointer, a size below 1, a non-finite angle or no memory.
int XrRotateSplat_u8(const uint8_t* src, int32_t width, int32_t height, uint8_t* dst, float angle);
