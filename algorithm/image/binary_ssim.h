// The similarity score of two bit images under a rigid transform, read by
// the match decision: the structure term of SSIM,
// (covariance + 0.0001) / (deviation x deviation + 0.0001), over the pixel
// pairs the transform brings together.
//
// Pixel (x, y) of the first image pairs with column u = trunc(H0 x + H1 y + H2)
// and row v = trunc(H3 x + H4 y + H5) of the second (single precision in that
// order), when that pixel lies inside the second image and is not its first
// pixel (u = v = 0 is never counted). A set pixel counts as 255, a clear one as
// 0, while the means are the fractions of set pixels; the three sums run in
// single precision in row order. The match decision's thresholds are set for
// exactly this score: the pair test may be vectorised, the sums may not be
// reordered.
//
// Always: the two unpacked images come from the arena and are released before
// return; a transform value that is NaN or beyond the image is simply outside.
#pragma once

#include <cstdint>

// first, second: bit images of rows x cols pixels (binary_image.h layout);
// H: six floats (a 2 x 3 matrix in row order). 0.0 when no pair overlaps,
// for a null argument, rows or cols below 1, and when the working memory
// cannot be had (the decision then rejects the pair).
float calc_binary_ssim(const uint8_t* first, const uint8_t* second, const float* H, int32_t rows,
                       int32_t cols);
