// Local contrast, gamma and diffusion operators of the tensor core, on float
// tensors (float_plane.h), in place.
//
// The ramps map each pixel against its local mean (a box mean of the
// (2r + 1)^2 window, or a Gaussian mean), computed on a copy so that the
// input values stay at hand. Arithmetic is single precision; powers,
// logarithms and exponentials are taken in double and narrowed to float.
// Inputs outside an operator's range (a mean of 0, a maximum of 0, negative
// values under a fractional gamma) give the infinities or NaN of the
// formulas. An image too small for its window (W or H below r + 2 for the
// box means, r + 1 for the diffusion), a tensor that is not float, or one
// whose temporaries cannot be had is left unchanged. Nothing here logs.
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"

// 0 below m - width / 2, 255 from m + width / 2, linear between (m the box
// mean of radius r).
void local_ramp(tensor_t* t, uint32_t r, float width);
// x - (m - d / 2) limited to 0 .. d, d = 2r + 1 the window side.
void local_ramp_window(tensor_t* t, uint32_t r);
// As local_ramp_window with the Gaussian mean of sigma (radius from sigma).
void local_ramp_gaussian(tensor_t* t, uint32_t r, float sigma);
// x (M / m): each element divided by its box mean, times the largest mean.
void normalize_local_mean(tensor_t* t, uint32_t r);
// (x - m) G with G = 0 where the root s of the shifted local variance of the
// mean image is 0, else min(b / s, a).
void local_detail_gain(tensor_t* t, uint32_t r, float a, float b);
// M (x / M)^gamma and (x / M)^gamma, M the largest element.
void gamma_keep_max(tensor_t* t, float gamma);
void gamma_normalised(tensor_t* t, float gamma);
// 10 log10(sum b^2 / sum (a - b)^2) over b's elements, b the reference.
float snr_db(const tensor_t* a, const tensor_t* b);
// `iterations` explicit Perona-Malik steps with the exponential
// edge-stopping function between each element and its four neighbours r
// elements away (reflected at the edges), all from the same state per step.
void perona_malik_diffusion(tensor_t* t, float kappa, float lambda, uint32_t r, uint32_t iterations);
