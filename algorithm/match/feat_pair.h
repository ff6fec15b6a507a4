// Matched keypoints, pair lists and the search for the largest geometrically
// consistent subset of candidate pairs.
//
// Descriptor pairing (desc_pairing.h) yields candidate pairs (template
// keypoint, sample keypoint), many of them wrong. select_consistent_pairs
// keeps the pairs that preserve their mutual distances (distance graph), takes
// the four pairs of highest degree as anchors, keeps around each anchor the
// pairs that preserve the triangle angles (angle graph), and scores up to two
// rigid-transform hypotheses per anchor by their inliers (rigid_transform.h).
// compute_match_pair (match_template.h) calls it once per rotation window.
//
// Always: in every point list the stored template comes first and the sample
// second; pair counts are 8-bit (a list holds at most 255 pairs); every
// working buffer comes from the arena and is released before return, and the
// result record is written only when a subset was found.
#pragma once

#include <cstddef>
#include <cstdint>

// One matched keypoint. rot_bin: the 10-degree bin (0..18) of the pair's
// orientation difference, set by compute_match_pair; orientation in radians.
struct feat_point_t {
    int16_t x;
    int16_t y;
    uint8_t rot_bin;
    float orientation;
};

static_assert(sizeof(feat_point_t) == 12 && offsetof(feat_point_t, rot_bin) == 4 &&
                  offsetof(feat_point_t, orientation) == 8,
              "feat_point_t: i16, i16, u8, f32 at natural alignment on every build");

// Pair i is (temp_pts[i], sample_pts[i]); both lists have the capacity given
// to init_feat_pair and are owned by the record.
struct feat_pair_t {
    feat_point_t* temp_pts;
    feat_point_t* sample_pts;
    uint8_t pair_num;
};

// An entry of a degree order: the pair's index and its degree.
struct feat_confidence_t {
    int16_t index;
    int16_t degree;
};

// Both lists of max_num records from the arena (not zeroed) and pair_num 0: 0;
// -1 when one cannot be had ("feat_pair->temp_pts == NULL" /
// "feat_pair->sample_pts == NULL"), both lists released and both pointers
// null. A null record gives -1.
int32_t init_feat_pair(feat_pair_t* feat_pair, uint8_t max_num);
// Releases both lists (null lists are ignored) and clears the pointers.
void free_feat_pair(feat_pair_t* feat_pair);

// graph (n x n, row-major) marks the pairs i, j whose template distance and
// sample distance, each the truncated square root of the integer squared
// distance, differ by at most 2 pixels; the diagonal is 1. degree[i] = ones
// in row i.
void build_distance_graph(const feat_point_t* temp_pts, const feat_point_t* sample_pts, uint8_t n,
                          uint8_t* degree, uint8_t* graph);
// sorted[k] = (index, degree) by degree, descending; equal degrees keep
// ascending indices (a bubble sort that swaps only on a strictly smaller left
// degree).
void sort_confidence(const uint8_t* degree, uint8_t n, feat_confidence_t* sorted);
// Angle graph around the anchor pair a over the positions 0..m-1 of the index
// list idx (graph row stride n): positions i, j are consistent when the
// triangle (a, idx[i], idx[j]) has the same orientation in both images (or is
// degenerate) and its angle at idx[j] agrees within 5 degrees. Rows i = 0 and
// the anchor's own position mark nothing; the diagonal is 1. degree[i] = ones
// among graph[i][0..m-1].
void build_angle_graph(const feat_point_t* temp_pts, const feat_point_t* sample_pts, uint8_t n, int32_t m,
                       int32_t a, const int32_t* idx, uint8_t* degree, uint8_t* graph);
// The largest consistent subset of the n pairs into result (capacity n): the
// hypothesis set with the most inliers among at most four anchors and two
// hypotheses per anchor. 0 whether or not a subset was found (result then
// untouched: also when the first anchor has fewer than min_pairs neighbours);
// -1 when a working buffer cannot be had (result untouched).
int32_t select_consistent_pairs(const feat_point_t* temp_pts, const feat_point_t* sample_pts, uint8_t n,
                                feat_pair_t* result);
// Index of the first largest value; 0 for n = 0.
int32_t find_max_u8(const uint8_t* values, uint8_t n);
