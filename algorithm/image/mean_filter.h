// The local mean (box) filter family of the algorithm library: every pixel
// becomes the mean of the square window of radius r around it, the window cut
// at the image border and the mean taken over the pixels that remain.
//
// Running column sums and a running row sum make the cost per pixel constant
// in r; the mean is S (as the nearest float) times a six-decimal reciprocal of
// the pixel count, truncated, so a flat area can come out one lower (n = 3, 7,
// 9, 11, 12, 13, 21: 100 becomes 99). Images are row-major with stride =
// width; the result replaces the image. Called by the image-quality check,
// image enhancement, the binary-image thresholds and keypoint detection.
//
// Always: the work buffers come from the arena and are released before
// return; a call the filter cannot serve (null image, radius above 10, no
// memory) leaves the image unchanged. Windows larger than the image are cut
// like any border window. 16-bit results are limited to 65535.
#pragma once

#include <cstdint>

enum { MEAN_FILTER_MAX_RADIUS = 10, MEAN_RECIPROCAL_COUNT = 442 };

// Entry n (1..441) is 1/n rounded to six decimal places; entry 0 is 0.
extern const float mean_reciprocal_table[MEAN_RECIPROCAL_COUNT];

// Radius = the low 16 bits of radius. mean_filter_u16 logs a failed
// allocation ("dst == NULL", "buf == NULL"); the other two log nothing.
void mean_filter_u8(uint8_t* image, uint32_t height, uint32_t width, int32_t radius);
void mean_filter_u16(uint16_t* image, uint32_t height, uint32_t width, int32_t radius);
// Radius = (low 16 bits of size) / 2.
void mean_filter_u16_ksize(uint16_t* image, uint32_t height, uint32_t width, int32_t size);

// The same filters for the library's own callers, which must not go on with
// an unsmoothed image: 0 when the image was filtered (an image without pixels
// included), -1 when it was left unchanged (null image, radius above 10, no
// memory). They log exactly as mean_filter_u8 and mean_filter_u16 do.
int32_t mean_filter_u8_status(uint8_t* image, uint32_t height, uint32_t width, int32_t radius);
int32_t mean_filter_u16_status(uint16_t* image, uint32_t height, uint32_t width, int32_t radius);
// The same from src into a separate dst (the caller's buffer of height x width
// elements), so that chained passes need neither an output buffer nor a copy
// of their own: only the column sums are allocated. -1 also for src == dst.
int32_t mean_filter_u8_to(const uint8_t* src, uint8_t* dst, uint32_t height, uint32_t width, int32_t radius);
int32_t mean_filter_u16_to(const uint16_t* src, uint16_t* dst, uint32_t height, uint32_t width,
                           int32_t radius);
