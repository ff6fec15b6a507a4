// Local mean and sample variance of the inverted grey levels, and Sauvola's
// threshold from them: the library's adaptive binarisation beside the ramp
// thresholds, for the 16-bit images of image_enhance (grey level x 128).
// The template flow does not use them.
//
// With q = 255 - (e >> 7) (unsigned 16-bit arithmetic) for element e and a
// (2r + 1) x (2r + 1) window of area A, the mean is trunc(s / A) and the
// variance trunc((A t - s^2) / ((A - 1) A)), s and t the window sums of q and
// q^2 in single precision. The image is padded by tensor_pad_border (its
// reflected margins), so border windows see the filled margins. Cost per
// pixel does not depend on r: column sums slide down one row per output row,
// the window sums one column per pixel, in a fixed order that the results
// depend on (t exceeds 2^24 for large windows).
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"

// image: [width, height] tensor of unsigned short; mean, var: height x width
// values each, written in row order. 0, or -1 with nothing written: null
// argument, another element type, r below 1 (the divisor (A - 1) A would be
// 0), r not below the width and the height (the padded image cannot be
// made), or working memory that cannot be had ("-E-: memory alloc fail
// [%s]!!" names mean_buf, vari_buf or ext_nl_img). A variance that rounds
// below 0 is written as 0, one above 65535 as 65535.
int32_t local_mean_variance(const tensor_t* image, uint16_t* mean, uint16_t* var, int32_t r);

// out[i] = 255 when t = (1 - k) m + (m (k / 128)) d exceeds the grey level
// e >> 7, else 0; m = mean[i], d = the square root of var[i]. Sauvola's
// m (1 + k (d / 128 - 1)). Nothing happens for a null argument or another
// element type.
void sauvola_threshold(const tensor_t* image, const uint16_t* mean, const uint16_t* var, uint8_t* out,
                       float k);
