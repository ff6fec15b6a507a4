// Plane geometry of matching: the least-squares rigid transform (rotation and
// translation, no scale) that maps sample keypoints onto template keypoints,
// its inlier count, and the overlap area of the template frame and the sample
// frame carried into it; with the small helpers of the same family (segment
// crossing, point in a convex polygon, angular order, relative angles) that
// the library offers without a caller of its own.
//
// H_matrix: ten floats [cos t, -sin t, tx, sin t, cos t, ty, 0, 0, 1, t], so
// xt = H0 xs + H1 ys + H2 and yt = H3 xs + H4 ys + H5 map sample coordinates
// to template coordinates; the caller owns them. Called by the consistent-pair
// search (feat_pair.h) and the template match (match_template.h).
//
// Always: only x and y of the points are read; products of coordinates are
// exact integers (computed in 64 bits, equal to the 32-bit products wherever
// those do not overflow), sums and divisions single precision in the stated
// order; fast_atan2_rad is the only arctangent; nothing allocates, and
// nothing logs except the capacity line of calc_overlap_area.
#pragma once

#include <cstdint>

#include "algorithm/match/feat_pair.h"

enum { H_MATRIX_SIZE = 10, OVERLAP_MAX_POINTS = 20 };

// Least squares without scale over n pairs (template a_i, sample b_i): H so
// that a_i ~ R(t) b_i + (tx, ty). n = 0 leaves H untouched.
void estimate_rigid_transform(const feat_point_t* temp_pts, const feat_point_t* sample_pts, uint8_t n,
                              float* H_matrix);
// Pairs whose sample point, mapped by the first six floats of H, lies
// strictly within 2.3 pixels of the template point in x and in y.
int32_t count_inliers(const feat_point_t* temp_pts, const feat_point_t* sample_pts, uint8_t n,
                      const float* H_matrix);
// Signed area in pixels of the overlap of the frame (0, 0)..(columns, rows)
// and its image under H (corners rounded half up, then cut toward zero):
// positive for a rigid H. 0 when a mapped corner is not finite or leaves
// 16 bits, or when the frames meet in fewer than 2 points. The polygon holds
// at most 20 points; at 20 "-E-: cnt_intersect_size error!!!!" is logged.
float calc_overlap_area(int16_t rows, int16_t columns, const float* H_matrix);

// Crossing of the segments p0-p1 and q0-q1 (parameters within -1e-5 ..
// 1.00001): 1 and the point (not rounded), or 0 (parallel or apart).
int32_t segment_intersect(const feat_point_t* p0, const feat_point_t* p1, const feat_point_t* q0,
                          const feat_point_t* q1, float* x, float* y);
// 1 when S lies strictly inside the convex polygon of n points (every
// neighbouring pair of edge cross products has a positive product); n <= 0
// gives 1.
int32_t point_in_convex_polygon(const feat_point_t* polygon, int32_t n, const feat_point_t* s);
// Angular order about the centre c (x in the low, y in the high 16 bits,
// both signed): 1 when a must come after b.
int32_t polygon_point_after(const feat_point_t* a, const feat_point_t* b, uint32_t c);
// 1 when the pair p1/q1 and the pair p2/q2 agree: the two vectors from the
// origin turn the same way in both images, and the angles at p2 and q2 of the
// triangles (origin, p1, p2) and (origin, q1, q2) differ by less than
// 5 degrees.
int32_t check_pair_angle(feat_point_t p1, feat_point_t p2, feat_point_t q1, feat_point_t q2);
// The angle in degrees that turns q onto p.
float vector_angle_deg(feat_point_t p, feat_point_t q);
