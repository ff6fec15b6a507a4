// Tile-based contrast-limited adaptive histogram equalisation of 8-bit
// sensor images that contain saturated pixels.
//
// Values 251 .. 255 are saturated: they take no part in any histogram and are
// copied unchanged. Every other pixel is equalised into 0 .. 250 by the
// clipped histogram mappings of a tiles_x x tiles_y grid, interpolated
// bilinearly with Q12 weights (each pixel's four weight products sum to
// 2^24) and rounded by adding 2^23 before the shift by 24, in unsigned 32-bit
// arithmetic. A tile without unsaturated pixels maps every level to the fill
// value, the truncated mean of the image's unsaturated pixels (128 when there
// is none). Nothing in the library calls it.
//
// Up to 4 tiles and 128 rows and columns, the working storage lives on the
// stack (about 14 KB with the AVX2 blend's tables, which never come from the
// arena) and nothing is allocated; larger grids or images take their tables
// from the arena instead, with the same results and the same request on every
// processor.
#pragma once

#include <cstdint>

// dst may be src. Returns 0 in every case; nothing is written for a null
// buffer, sizes or tile counts below 1, tile counts that do not divide the
// image, or (beyond the stack limits) working memory that cannot be had.
int32_t clahe_u8(const uint8_t* src, int32_t height, int32_t width, int32_t tiles_x, int32_t tiles_y,
                 uint8_t* dst);
