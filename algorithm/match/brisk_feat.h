// The keypoint operation of template building: calc_brisk_feat enlarges the
// enhanced image by feat_scale when that is above 1 (bilinear, then three
// radius-1 mean filters), detects, orders and orients keypoints
// (brisk_detect.h), splits them into maxima and minima, and writes one
// brisk_feat_t record per kept keypoint: a binary descriptor of grey-value
// comparisons between pairs of the 45-point sampling pattern, rotated by the
// keypoint's orientation, and a header (position in the unscaled image,
// orientation byte, bit count). Records: maxima first, then minima, each
// group ordered by bit count (stable), then zero records up to feat_max_num.
//
// Always: p_src is not changed; every buffer comes from the arena and is
// released before return; the point arrays are cleared before use, so a
// failed orientation step leaves orientation 0, never arena bytes; sample
// positions are range-tested before they become integers. The valid-block
// bitmap that template building passes third is not read.
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"
#include "algorithm/match/brisk_types.h"

enum { BRISK_PATTERN_POINTS = 45 };

// (a, b) = (r cos alpha, r sin alpha) as stored single-precision values:
// points 0-9 on r = 4 (36 degrees apart), 10-24 on r = 8 (24 degrees), 25-44
// on r = 13 (18 degrees).
extern const float brisk_pattern[BRISK_PATTERN_POINTS][2];

// 0, or -1 for a null argument, an image that is not two-dimensional 16-bit,
// a detection image with a side above 256 (positions are bytes) or a buffer
// that cannot be had; then nothing is written. The counts are written by the
// classification step only (callers set both to 0 first).
int32_t calc_brisk_feat(const tensor_t* p_src, uint8_t* p_feats_result, const void* reserved,
                        int32_t* max_count, int32_t* min_count);
// Descriptor and header of records 0 .. count - 1 of out (feat_record_size
// bytes each) from the merged points on the detection image; array_cnt[i] =
// bit count, array_cnt[feat_max_num + i] = i.
void calc_brisk_desc(const brisk_point_t* merged, uint8_t* out, const tensor_t* image, const void* reserved1,
                     const void* reserved2, int32_t count, uint8_t* array_cnt);
// Final ordering of the records of maxima and minima by bit count; records
// after the kept ones become zero. When its buffer cannot be had it logs
// "-E-: dst_feats Allocate Error" and leaves the area as it was.
void sort_feats_by_cnt(uint8_t* feats, int32_t max_count, int32_t min_count, uint8_t* array_cnt);
