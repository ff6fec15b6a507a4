// Surround subtraction and local contrast: every pixel loses k times the
// tent-weighted sum of its neighbourhood (weights w(dy) w(dx), w = 1, 2, ..,
// r + 1, .., 2, 1; the centre left out), then the whole result is shifted so
// that its minimum becomes 0. enhance_local_contrast chains it with the
// histogram stretch. The template flow does not use them.
//
// The image is padded by tensor_pad_border (reflected margins); the tent is
// separable: a vertical pass into one row of column sums, a horizontal
// pass in integers, the subtraction in single precision, the minimum from
// 102400.0. Shifted values d in 0 .. 255 become trunc(d + 0.5); a pixel whose
// d exceeds 255 keeps its input value. Column and tent sums are held in the
// narrowest of 16, 32 and 64 bits that cannot wrap (16-bit column sums would
// wrap on the 16-bit images of enhancement already at r = 1); where 16-bit
// sums did not wrap, the results are the same.
// Always: working data come from the arena and are released before return.
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"

// image: unsigned char (_u8) or unsigned short (_u16) tensor; k the factor,
// r the radius. 0; -1 with the image unchanged for a null or mistyped tensor,
// r below 1 or not below the width and the height, or working data that
// cannot be had. The 16-bit member writes its 0 .. 255 results into the
// 16-bit elements.
int32_t subtract_surround_u8(tensor_t* image, float k, int32_t r);
int32_t subtract_surround_u16(tensor_t* image, float k, int32_t r);

// k = strength x 0.04 / (((2r + 1)^2 - 1) x 2r), subtract_surround_u8, then
// stretch_histogram_cuts(image, ratio). Returns -1 in every case, as the
// library always has: callers cannot tell success from failure by the
// result. r below 1, or a subtraction that could not run, leaves the image
// unchanged (no stretch either).
int32_t enhance_local_contrast(tensor_t* image, int32_t r, float ratio, uint32_t strength);
