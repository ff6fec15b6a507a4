// Min-max normalisation into bytes, the 27-row vertical mirror extension and
// the local histogram equalisation for images of a curved sensor surface.
//
// Buffers are rows x cols with the row stride equal to cols. The
// equalisation maps every pixel v to (window pixels <= v) * 255 / (window
// pixels) over a window of 3 columns (clipped at the left and right edges) by
// 55 rows (27 above to 27 below, through the mirrored extension); src may be
// dst. Its work memory is allocated per call and released on every path.
// Callers: the non-linear stretch of the assessment subsystem.
#pragma once

#include <cstdint>

// dst = trunc((v - min) * (1 / (max - min)) * 255) over the first
// (rows * cols) mod 65536 pixels (the count is taken in 16 bits); all 0 when
// max - min is below 1e-6. Nothing for a null buffer or a size below 1.
void XrNormalize_16u8u(const uint16_t* src, int32_t rows, int32_t cols, uint8_t* dst);

// dst = low 8 bits of trunc((v - min) * ((hi - lo) / (max - min)) + lo), in
// float; all lo when max - min is below 1e-6. A value outside the 32-bit
// range (or NaN) gives 0. Nothing for a null buffer or a size below 1.
void XrNormalize_32f8u(const float* src, int32_t rows, int32_t cols, float lo, float hi, uint8_t* dst);

// Fills the (rows + 54) x cols buffer dst: the image at rows 27 .. rows + 26,
// 27 rows above and below mirrored with the edge row repeated (an image of
// fewer than 27 rows is mirrored again at its far edge). Nothing for a null
// buffer or a size below 1.
void XrPadRows27_u8(const uint8_t* src, int32_t rows, int32_t cols, uint8_t* dst);

// Local equalisation; mask (same size as src, may be null) does not change
// the result. 0 success; -1 null src or dst, or a size below 1; -2 no memory
// (logged as "brenvolta-lib:'curved_surface_img_localequalizehist_v2' malloc
// memory fail, ret = -2"; dst not written).
int curved_surface_img_localequalizehist_v2(const uint8_t* src, const uint8_t* mask, int32_t rows,
                                            int32_t cols, uint8_t* dst);
