// Integral image, box-window and extreme filters of the tensor core, on float
// planes (see float_plane.h), in place unless said otherwise.
//
// Windows are squares of side d = 2r + 1 centred on each element; beyond the
// edge the image is reflected without repeating the edge row or column
// (reflect-101). The window-sum filters read their sums from the integral
// image of a reflected copy padded by r + 1 on the top and left and r on the
// bottom and right, each sum formed as ((I(x, y) - I(x + d, y)) - I(x, y + d))
// + I(x + d, y + d) in single precision. They need W and H of at least r + 2;
// the extreme filters at least r + 1. A tensor that is not a float plane, is
// too small, or whose temporaries cannot be created is left unchanged; every
// temporary is released before return. Called by the local contrast
// operators and by the Hessian response (integral image).
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"

// Inclusive two-dimensional prefix sum, row by row, and its exact inverse
// walk from the last element back.
void integral_image(tensor_t* t);
void integral_image_inverse(tensor_t* t);
// Window mean: S / (d * d). Returns false when t was left unchanged, for
// the operators built on it.
bool box_filter(tensor_t* t, uint32_t r);
// 1.0 where threshold < S (the window sum), else 0.0.
void box_sum_threshold(tensor_t* t, uint32_t r, float threshold);
// S2 / n - (S / n)^2 (false when t was left unchanged), and its root (a
// negative variance counts as the smallest normal float).
bool local_variance(tensor_t* t, uint32_t r);
void local_stddev(tensor_t* t, uint32_t r);
// x / p + mean * (1 - 1 / p).
void local_mean_blend(tensor_t* t, uint32_t r, float p);
// k x + (1 - k) mean with k = var / (var + eps).
void local_wiener_filter(tensor_t* t, uint32_t r, float eps);
// box_filter(t, r1) - box_filter(t, r2), and the same for local_mean_blend.
void box_difference(tensor_t* t, uint32_t r1, uint32_t r2);
void blend_difference(tensor_t* t, uint32_t r1, uint32_t r2, float p1, float p2);
// Window minimum / maximum, by running extremes along rows, a transpose, and
// running extremes along the former columns.
void min_filter(tensor_t* t, uint32_t r);
void max_filter(tensor_t* t, uint32_t r);
// New tensor of t's shape: the maximum of each full window inside t at the
// window's centre, 0 in the margins of width r (and never below 0). Null for
// a non-float tensor or a failed creation.
tensor_t* max_filter_unpadded(const tensor_t* t, uint32_t r);
// Each window's own range mapped towards 0 .. 255 (a = 255 / (hi - lo), b =
// -a lo; a flat window keeps a = 1, b = 0), the coefficients averaged over
// the window around every element.
void local_range_stretch(tensor_t* t, uint32_t r);
