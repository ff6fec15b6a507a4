// Image quality of the algorithm library: a quality score and a valid area,
// both 0..100, from the 8 x 8 blocks of a height x width 8-bit image (sizes
// from algo_param). The quality is 200 x a brightness factor (1 at a block
// mean of 128, falling to 0 at black) x an evenness factor M / (sqrt(V) + M) of
// the spread V of the block variances, clamped to 100; the valid area is the
// share of blocks whose variance is at least 301, rounded.
//
// Called by the image-quality test of the test library (through
// ormel_algo_get_quality) and by template building (calc_image_quality keeps
// the bitmap of valid blocks). Always: scratch memory comes from the arena and
// is released on every path; outputs are written only on success.
#pragma once

#include <cstdint>

enum { QUALITY_BLOCK = 8, QUALITY_VALID_VARIANCE = 301, QUALITY_MAX_BLOCKS = 255 };

// 0, or -1 for a null argument, a grid of no block or more than 255 blocks,
// or scratch that cannot be had. Sets the 8 bytes of tpl_pix_valid (width / 8
// bytes per row) covering each valid block to 0xFF and leaves the others;
// copies the results into last_quality and last_valid_area.
int32_t calc_image_quality(const uint8_t* src, uint8_t* tpl_pix_valid, uint8_t* quality_score,
                           uint8_t* valid_area);
// 0 when the pixel variance of the image smoothed by mean filters of radius 1
// and 2 (on values x 128) is at least 575, -3 below, -1 for a null image or
// a buffer that cannot be had.
int32_t check_image_variance(const uint8_t* image);
// Every byte whose mask byte is 0 becomes 128; 0, or -1 for a null argument.
int32_t fill_masked_pixels(uint8_t* image, const uint8_t* mask);
