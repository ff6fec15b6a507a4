// Keypoint detection: candidate points are local extrema of the enhanced
// 16-bit image that pass a curvature (edge) test, ordered by the test's
// ratio, given one or more orientations from a histogram of gradient
// directions, and split into bright points (maxima) and dark points (minima).
// calc_brisk_feat (brisk_feat.h) runs calc_extrema_feat, cock_tail_sort,
// calc_feat_ori and classify_feat in that order.
//
// Always: every count that indexes a point array stays below feat_max_num,
// and the candidate limit is min(feat_candidate_limit, feat_max_num, 255)
// (counts are 8-bit); working memory comes from the arena and is released
// before return; orientations are radians in -pi .. pi (1/128 bin steps,
// 4608 per turn). The inner steps are functions of their own whose results
// equal the steps of the four operations (which call them).
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"
#include "algorithm/match/brisk_types.h"

enum { BRISK_ORI_BINS = 36, BRISK_ORI_UNITS = 4608 };

// The candidate limit of detection and orientation in effect.
uint32_t brisk_candidate_limit();

// Extrema in raster order inside the border extrema_border (at least 1, the
// curvature test reads the 8 neighbours), the window of half-size
// extrema_border, stopping at the candidate limit. 0; *count written.
int32_t calc_extrema_feat(const tensor_t* image, brisk_point_t* feats, const void* reserved, int32_t* count);
// Stable cocktail-shaker sort by ratio, ascending, backward pass first.
void cock_tail_sort(brisk_point_t* feats, int32_t count);
// Orientation of every main keypoint on the unscaled image; secondary
// orientations appended to aux. 0, or -1 when the histogram or a gradient
// image cannot be had (orientations and *aux_count then unchanged).
int32_t calc_feat_ori(brisk_point_t* feats, brisk_point_t* aux, const tensor_t* image,
                      const int32_t* main_count, int32_t* aux_count);
// Maxima then minima of the first feat_max_num main and aux keypoints into
// merged. 0, or -1 when a list cannot be had (counts then not written).
int32_t classify_feat(const brisk_point_t* feats, const brisk_point_t* aux, brisk_point_t* merged,
                      int32_t main_count, int32_t aux_count, int32_t* max_count, int32_t* min_count);

// Inner steps.
void swap_feat(brisk_point_t* a, brisk_point_t* b);
// Window of side x side samples whose top-left corner is centre - offset:
// 1 when none is greater than the centre, else 0 when none is smaller, else
// -3; a side below 1 gives 1.
int32_t check_extremum(const uint16_t* centre, int32_t side, int32_t stride, int32_t offset);
// Curvature test on the 3 x 3 neighbourhood, determinant and trace in 64
// bits: 0 when det > 0, |tr| > 128 and tr^2 / det <= 20, else -1. *ratio is
// written (saturated to int32) whenever det > 0 and |tr| > 128.
int32_t check_edge(const uint16_t* centre, int32_t stride, int32_t* ratio);
// Clears hist and adds the magnitudes of the window of half-size radius
// round (x, y), rows 0 .. rows - 2 and columns 0 .. cols - 2 only; a bin
// value above 35 counts as bin 0. 0, or -1 for a null image.
int32_t accum_ori_hist(const uint16_t* mag, const uint8_t* bin, int32_t x, int32_t y, int32_t radius,
                       int32_t rows, int32_t cols, uint32_t* hist);
// Gradient magnitude and direction bin of every inner pixel, 0 on the
// outermost rows and columns. 0.
int32_t calc_grad_img(const tensor_t* image, uint16_t* mag, uint8_t* bin);
// One smoothing round round the circle. 0, or -1 when its temporary array
// cannot be had (hist unchanged).
int32_t smooth_ori_hist(uint32_t* hist, int32_t bins);
// First bin holding the largest value.
void find_hist_peak(const uint32_t* hist, int32_t bins, uint32_t* peak, int32_t* peak_bin);
// Orientation refined round bin peak_bin (offset 0 on a flat top).
void refine_main_ori(brisk_point_t* feat, const uint32_t* hist, const void* reserved, int32_t peak_bin);
// Secondary orientations of one keypoint: copies written to out[0 ..
// *added - 1]; count_so_far = main + aux keypoints before this one. 0.
int32_t add_second_ori_feats(const brisk_point_t* feat, brisk_point_t* out, const uint32_t* hist,
                             uint32_t peak, int32_t peak_bin, int32_t count_so_far, int32_t* added);
