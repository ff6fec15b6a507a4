// Bilinear resampling of 16-bit images (plain row-major arrays, stride = row
// length): resize_bilinear_u16 to any size, upsample2_u16 doubling with fixed
// weights. Keypoint detection enlarges the enhanced image by feat_scale with
// resize_bilinear_u16; upsample2_u16 has no caller in the library.
//
// Destination pixel i sits at source position (i - 0.5) x scale; weights are
// single precision and may lie outside 0..1 at the first row and column and,
// when enlarging, every other row from row 3 on (extrapolation). Always: each
// sum is truncated toward zero through int32 and clamped to 0..65535, so an
// extrapolated sum below 0 is black, never the low 16 bits of a negative
// number; the destination is written completely or, when a call cannot be
// served (null pointer, source below 2 x 2, empty destination), not at all.
#pragma once

#include <cstdint>

// dst: dst_rows x dst_cols; src: src_rows x src_cols.
void resize_bilinear_u16(uint16_t* dst, const uint16_t* src, int32_t src_rows, int32_t src_cols,
                         int32_t dst_rows, int32_t dst_cols);
// src_cols is the source row stride; the source must hold at least
// ((dst_rows - 1) >> 1) + 1 rows and ((dst_cols - 1) >> 1) + 1 columns, at
// least 2 x 2. Nothing is written for dst_rows or dst_cols below 2.
void upsample2_u16(uint16_t* dst, const uint16_t* src, int32_t src_cols, int32_t dst_rows, int32_t dst_cols);
