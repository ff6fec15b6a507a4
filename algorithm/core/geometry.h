// Bilinear resize, rotation and geometric helpers of the tensor core, on the
// first plane of float tensors (see float_plane.h), and helpers over lists of
// keypoint records.
//
// resize_bilinear follows the library's own sampling rule, not the common
// half-pixel one: integer sample positions come from running single-
// precision sums of (Ws - 1) / Wd and (Hs - 1) / Hd, the weights from the
// fractional parts of x Ws / Wd and y Hs / Hd. Rotation samples the nearest
// source element. Arithmetic is single precision in the order written, with
// sines, cosines and arctangents taken in double and narrowed. Coordinates
// are never trusted: a sample, point or line pixel outside its tensor is
// skipped, a source smaller than the sampling needs is refused, and a
// tensor that cannot be created gives null (or leaves the input unchanged).
// Called by subsystem 6's anti-spoofing input (resize_bilinear).
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"

// What these helpers read of a keypoint record, in field order.
struct point_record_t {
    int32_t key;  // 0 .. 511 (build_key_index, draw_matches)
    uint32_t unused0[2];
    float x;  // column
    float y;  // row
    uint32_t unused1[3];
    uint8_t descriptor[64];  // 512-bit descriptor (draw_matches)
};

// An integer point passed by value.
struct point_i32_t {
    int32_t x;
    int32_t y;
};

// Fills dst's plane (its own shape) from src's; src needs 2 columns and 2
// rows, dst 0 rows writes nothing.
void resize_bilinear(tensor_t* dst, const tensor_t* src);
// Every dst element whose rotated sample position lies inside src takes the
// nearest src element; the others keep their values. angle in radians.
void rotate_into(tensor_t* dst, const tensor_t* src, float angle);
// New float tensor just large enough for src rotated by angle, zero where
// nothing of src lands.
tensor_t* rotate_image(const tensor_t* src, float angle);
// A quarter turn counter-clockwise of a 4-byte tensor; shape becomes
// [H, W, 1]. Unchanged when the temporary or the shape cannot be had.
void rotate_90(tensor_t* t);
// Reverses the order of the plane's rows, any element type.
void flip_vertical(tensor_t* t);
// New [Wa + Wb, max(Ha, Hb), 1] tensor of a's type, a at (0, 0) and b at
// (Wa, 0), zeros elsewhere; null when the types differ.
tensor_t* concat_horizontal(const tensor_t* a, const tensor_t* b);
// Resamples the quadrilateral p0 (to dst's top-left), p1 (top-right), p2
// (bottom-left), p3 (bottom-right) of src into dst, bilinear over 32-bit
// signed integers; both tensors must hold 4-byte integers.
void resample_quad(tensor_t* dst, const tensor_t* src, point_i32_t p0, point_i32_t p1, point_i32_t p2,
                   point_i32_t p3);
// New "int" tensor of w x h: the rectangle centred at (cx, cy) turned by
// angle degrees, sampled by resample_quad from a 4-byte integer src.
tensor_t* crop_rotated(const tensor_t* src, uint32_t w, uint32_t h, float cx, float cy, float angle);
// Least-squares rotation (returned, radians) and translation (*tx, *ty)
// carrying the points B_i onto A_i; pairs holds 2n record pointers A_0, B_0,
// A_1, ... . n below 1 or beyond the list gives 0 with a zero translation.
float fit_rigid_transform(const tensor_t* pairs, float* tx, float* ty, int32_t n);
// Writes value at max(|dx|, |dy|) points from (x0, y0) towards (x1, y1), the
// end point itself excluded.
void draw_line(tensor_t* t, int32_t x0, int32_t y0, int32_t x1, int32_t y1, float value);
// Writes 256.0 at every point of a list of record pointers.
void draw_points(tensor_t* t, const tensor_t* points);
// index[k] = position of the first record of the largest key <= k present
// in a list sorted by key (0 below the first key); index holds 512 entries.
void build_key_index(uint32_t* index, const tensor_t* points);
// For every record of a, the first record of b within key_range whose
// descriptor lies fewer than max_distance bits away is joined by a line of
// 255.0 to a (b drawn in the canvas's right half). Returns the matches.
int32_t draw_matches(tensor_t* canvas, const tensor_t* a_points, const tensor_t* b_points, int32_t key_range,
                     int32_t max_distance);
// Adds img into canvas at (ox, oy) and returns the mean |c - v| where both
// are non-zero, or 65536.0 when fewer than a tenth of img's elements overlap.
float overlay_difference(tensor_t* canvas, const tensor_t* img, int32_t ox, int32_t oy);
