// The bit image of a sample template, its packing and unpacking, and the
// family of local ramp thresholds that binarise an image in place.
//
// Bit image: pixel i = y x width + x of a width x height image is bit
// (i mod 8) of byte (i div 8), least significant bit first, rows not padded,
// binary_size = (width x height + 7) / 8 bytes; bits beyond the last pixel are
// 0. build_binary_image makes it for template building (ramp of radius 10 and
// width 1 on the 8-bit image, then packing); the match decision reads it back
// through unpack_binary_image and calc_binary_ssim; ormel_algo_raw_to_8bit
// calls ramp_threshold_u8 with the host's radius and width.
//
// Always: working memory comes from the arena and is released before return.
// A ramp that cannot run (no memory, a width below 1, a radius outside the
// mean filter's 0..10, a tensor of another element type) returns -1 and
// leaves the image as it was, and so does build_binary_image, which therefore
// never reports success with an unthresholded image.
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"

// image: [width, height] tensor of unsigned short holding 0..255 (an unsigned
// char tensor is taken as it is); out: algo_param.binary_size bytes.
// 0: the tensor is unsigned char holding the 0/255 ramp result and out the
// packed bits. -2: "-E-: binary range error!" (binary_size x 8 below the
// pixel count); the tensor is converted and thresholded, out untouched.
// -1: null argument, other element type, or no memory; tensor and out as they
// were.
int32_t build_binary_image(tensor_t* image, uint8_t* out);

// Packs count pixels (non-zero = set) into size bytes of out: 0, or -2 with
// "-E-: binary range error!" and out untouched when size x 8 < count; -1 for a
// null buffer.
int32_t pack_binary_image(const uint8_t* pixels, uint8_t* out, uint16_t size, uint32_t count);

// Expands whole bytes: the first (count - 1) / 8 + 1 bytes of bits become
// 0xFF / 0x00 bytes, so out must hold count rounded up to a multiple of 8.
// count 0 writes nothing. 0, or -1 for a null buffer.
int32_t unpack_binary_image(const uint8_t* bits, uint8_t* out, uint32_t count);

// Ramp thresholds against the local mean m of the given radius (mean_filter_u8
// / mean_filter_u16 of a copy), width w:
//  - ramp_threshold_u8 (unsigned char): half = trunc(w / 2); p < m - half
//    gives 0, p > m + half 255, otherwise trunc((p - (m - half)) / w x 255).
//    With width 1 a pixel above its mean becomes 255, others 0.
//  - ramp_threshold_u16 (16-bit, values x 128 compared as signed): the same
//    with w x 128 and 32640 in place of w and 255.
//  - ramp_threshold_floor_u8 (unsigned char): m is first pulled half-way to p
//    when p - m > w; hi = min(max(m, half) + half, 255), lo = max(hi - w, 0);
//    p < lo gives 0, p > hi 255, otherwise trunc((p - lo) / w x 255).
// 0, or -1 with the image unchanged (see above). No pixels: 0, unchanged.
int32_t ramp_threshold_u8(tensor_t* image, int32_t radius, int32_t width);
int32_t ramp_threshold_u16(tensor_t* image, int32_t radius, int32_t width);
int32_t ramp_threshold_floor_u8(tensor_t* image, int32_t radius, int32_t width);
