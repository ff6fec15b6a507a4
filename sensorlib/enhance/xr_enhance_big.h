// Large-image enhancement and texture repair of 16-bit images of grey levels.
//
// XrImageEnhanceBig (no caller in the system) runs twice: white stretch (r
// 15), halving (Q12 resize), XrTextureRepair of the half image guided by the
// halved white stretch, min-max stretch and 2x upsampling; after the first
// pass the result is envelope-stretched and blended 65 / 35 into the image.
// XrTextureRepair is a non-local means over the 610 shifts at least 11 rows
// or columns away (one of each pair, both partners updated), 15 x 15 patch
// distances from one integral image per shift, self weight 3. Half images
// below 7 x 7 cannot be padded by 7 and are refused. One timing line per
// repair (level 3, timing switch and clock set).
#pragma once

#include <cstdint>

// 0; -1 null or a size below 1; -2 no memory; -3 white stretch, -4 halving,
// -5 texture repair, -6 min-max stretch, -7 upsampling, -8 envelope stretch,
// -9 blend failed. src is not modified.
int XrImageEnhanceBig(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst);

// Weighted means x 256 (low 16 bits) into dst. 0; -1 null pointer, a size
// below 7 or no memory; -2 padding failed; -3 an integral image failed.
int XrTextureRepair(const uint16_t* img, const uint16_t* guide, int32_t rows, int32_t cols, uint16_t* dst);
