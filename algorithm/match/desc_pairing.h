// Descriptor pairing of two sub-templates: a sample keypoint and a stored
// keypoint form a pair when each is the other's unique best match among the
// keypoints of the same group whose bit count lies within +-20 of its own,
// and the best similarity is above desc_min_similarity.
//
// Keypoints are the stored records of brisk_types.h at the sub-template's
// keypoint area (jigsaw_features), feat_record_size bytes apart: group 0 the
// first feat_num_max records, group 1 the following feat_num_min, each in
// ascending bit-count order; groups are never matched across. Similarity =
// 32 x desc_words - Hamming distance. The window scan stops at the first
// candidate whose bit count is above the window. compute_match_pair
// (match_template.h) calls pair_descriptors once per match;
// find_best_descriptor and pair_descriptors_union complete the family.
//
// Always: the group counts are clamped so that together they stay within
// min(feat_max_num, 255) records of the area; a record whose area does not
// resolve, or a profile whose record cannot hold its descriptor, adds no
// pairs. Output points get x, y and orientation = byte 2 read unsigned x
// 0.024639944 (2 pi / 255); rot_bin is not written. Nothing allocates or logs.
#pragma once

#include <cstdint>

#include "algorithm/api/subtpl_record.h"
#include "algorithm/match/feat_pair.h"

// Bit-count window of the scan: candidates within +-20 of the key.
enum { DESC_PAIR_WINDOW = 20 };

// Pairs appended at temp_pts / sample_pts[*count] (the caller sets *count to
// 0); the lists must hold as many entries as the stored template has
// keypoints (each stored keypoint ends in at most one pair).
void pair_descriptors(const jigsaw_t* p_temp_tpl, const jigsaw_t* p_sample_tpl, feat_point_t* temp_pts,
                      feat_point_t* sample_pts, int32_t* count);
// One forward scan of the record p over the n records from group (stride
// feat_record_size): the winner and its position in *index, or null with
// *index unchanged (not accepted, or n < 1).
const uint8_t* find_best_descriptor(const uint8_t* p, const uint8_t* group, int32_t n, int32_t* index);
// One-directional pairing: every sample keypoint with its accepted forward
// winner, then every stored keypoint not yet used with its accepted winner
// among the sample's keypoints. The lists must hold as many entries as both
// sub-templates have keypoints together.
void pair_descriptors_union(const jigsaw_t* p_temp_tpl, const jigsaw_t* p_sample_tpl, feat_point_t* temp_pts,
                            feat_point_t* sample_pts, int32_t* count);
