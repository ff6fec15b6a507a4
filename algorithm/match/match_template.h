// The template match and the match decision: the one entry point through
// which enrolment, identification and template update compare a sample
// sub-template with a stored one, and the logistic decision on its result.
//
// match_template pairs the keypoints (desc_pairing.h), bins the pairs by the
// rotation they imply (10-degree bins), searches each window of two
// neighbouring bins for the largest consistent subset (feat_pair.h), returns
// the best window's pair count with its rigid transform H (sample to stored
// coordinates) and stores the overlap area of the two frames in the sample.
// The callers compare the count with algo_param.min_pairs and then ask
// match_decision: a logistic score of pair count, bit-image similarity under H
// (calc_binary_ssim) and overlap against the profile's threshold.
//
// Always: sub-templates are reached through the record accessors, never
// through an address kept in a store; every buffer comes from the arena (at
// most six blocks here, eleven more in the pair search) and is released on
// every path; H is written only when a subset of at least one pair was found;
// the sample's overlap_area is clamped into 0 .. height x width.
#pragma once

#include <cstdint>

#include "algorithm/api/subtpl_record.h"
#include "algorithm/match/feat_pair.h"

enum { MATCH_ROT_BINS = 19, MATCH_ROT_WINDOWS = 17, MATCH_LOG_TEXT = 1000 };

// Best pair count over the rotation windows (H written when above 0); 0 none;
// -1 for a null sample or H, or a buffer that cannot be had.
int32_t compute_match_pair(const jigsaw_t* p_sample_tpl, const jigsaw_t* p_temp_tpl, float* H_matrix);
// compute_match_pair with the sample's overlap_area set when pairs were
// found; 0 for nothing matched or any error (the sample is then untouched).
int32_t match_template(jigsaw_t* p_sample_tpl, const jigsaw_t* p_temp_tpl, float* H_matrix);

// The overlap as the sample's 16-bit overlap_area holds it: the area cut
// toward zero and clamped into 0 .. height x width (a negative, NaN or too
// large area would otherwise wrap).
uint16_t overlap_area_value(float area);

// After an identification (0 success): a success restores min_pairs_base
// when failures preceded it and clears the failure run; a failure extends it
// and, at fail_run_limit failures, switches to min_pairs_strict.
void update_min_pairs(int32_t result);
// Logistic probability of a match; 0 for a similarity that is not positive.
float match_probability(int32_t pairs, float similarity, int32_t area);
// 0 match, -2 no match (always for 0 pairs, with nothing written). The
// similarity and the probability are written through non-null pointers.
int32_t match_decision(const jigsaw_t* p_sample_tpl, const jigsaw_t* p_temp_tpl, int32_t pairs, int32_t area,
                       float* similarity, float* probability, const float* H_matrix);
// match_decision against the fixed threshold 0.62.
int32_t match_decision_fixed(const jigsaw_t* p_sample_tpl, const jigsaw_t* p_temp_tpl, int32_t pairs,
                             int32_t area, float* similarity, float* probability, const float* H_matrix);
// Similarity of two bit images under H against a minimum per pair count
// (4..8); other counts pass, 0 pairs fail without computing.
int32_t ssim_decision_by_pairs(const uint8_t* a, const uint8_t* b, int32_t pairs, float* similarity,
                               const float* H_matrix, int32_t rows, int32_t columns);
// The same with a minimum similarity and a largest value v per pair count
// (4..10).
int32_t ssim_area_decision_by_pairs(const uint8_t* a, const uint8_t* b, uint16_t v, int32_t pairs,
                                    float* similarity, const float* H_matrix, int32_t rows, int32_t columns);

// Debug loader of point pairs: a little-endian i32 count, then records of four
// i16 (template x, y, sample x, y). Reads at most capacity records into x and
// y of the two lists and sets *count to the records read: 0; -1 (nothing
// changed) for a null argument or a file that cannot be opened.
int32_t load_point_pairs(feat_point_t* temp_pts, feat_point_t* sample_pts, int32_t* count, int32_t capacity);
// The file load_point_pairs reads, "D:\temp\points.bin" by default (null or
// "" restores it); -1 for a path of 4096 characters or more (unchanged).
int32_t set_point_pairs_path(const char* path);
const char* point_pairs_path();
