// Two facilities of the keypoint module that the keypoint flow does not call:
// calc_pyramid_feat, a detector of strict 26-neighbour extrema over the
// differences of six successively smoothed images, and a separable grey-level
// maximum filter built on a monotonic index queue (cost per sample constant
// in the window size; the column pass runs on a transposed copy so that both
// passes walk memory in order).
//
// Always: working memory comes from the arena and is released before return;
// windows are clipped at the ends of a line and the image edges; the
// detector's count stays below min(feat_candidate_limit, feat_max_num, 255).
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"
#include "algorithm/match/brisk_types.h"

// Points of the middle layers 1..3 with x, y, type (1 maximum, 0 minimum),
// ratio 0 and orientation 0, inside the border extrema_border (at least 1).
// 0; or -1 when a working image cannot be had (count 0).
int32_t calc_pyramid_feat(const tensor_t* image, brisk_point_t* feats, int32_t* count);
// out[k] = largest of values[max(0, k - w) .. min(n - 1, k + w)]; queue holds
// n indexes. out must not overlap values.
void sliding_max_s16(const int16_t* values, uint16_t* queue, int16_t* out, uint8_t w, uint16_t n);
// out[c x rows + r] = in[r x cols + c].
void transpose_s16(const int16_t* in, int16_t* out, uint16_t rows, uint16_t cols);
// In place: every sample becomes the largest of the (2w + 1)^2 square round
// it, clipped at the edges. Unchanged when its buffers cannot be had.
void max_filter_s16(int16_t* image, uint8_t w, uint16_t rows, uint16_t cols);
