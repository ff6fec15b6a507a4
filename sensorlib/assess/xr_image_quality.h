// Quality record of one 8-bit sensor image: the two entry points that rate an
// image of the configured size, the dispatcher that picks a variant by chip id
// (ids 8 to 11 the block variant of xr_block_quality.h, every other id the
// windowed-variance variant here), and two small helpers of the unit.
//
// Callers: the configuration interface's quality entry points and the flows
// (XrGetImageQuality), template building and smoothing (XrGetImageQualityInter,
// which also hands out the valid-pixel bit mask), one slide-enrolment routine
// (XrImgQuality_Other directly).
//
// What always holds:
// - Images are dense u8 buffers, rows back to back; the entry points take the
//   size from g_sensor_infor.sensor_cols / sensor_rows as 16-bit values.
// - The valid mask is one bit per pixel in raster order, pixel k in bit k % 8
//   (least significant first) of byte k / 8, in a caller buffer of
//   width * height / 8 + 1 bytes; a variant only sets bits.
// - The record (and the quality, area, cond outputs of a variant) is written
//   only when the call succeeds; XrImgQuality_Other never writes contrast.
// - Sizes: the padded size (width + 10..12) * (height + 10..12) must stay
//   below 65536 (-1 before anything is allocated); a side smaller than its
//   mirror border (4 to 6) is refused by the padding (-1). Every configured
//   sensor size is well inside.
// - Results: 0; -1 bad argument (also the internal mask of the variant
//   refused); -2 no memory; another negative value from the mirror padding.
//   Every working buffer comes from XrSafeAlloc and is released on every exit.
#pragma once

#include <cstdint>

#include "sensorlib/imagecore/xr_state.h"

static_assert(sizeof(ST_FpSensorImageInfo) == 4, "quality, area, cond, contrast: one byte each");

// Rates image (configured size) into info. -1 with "brenvolta-lib:%s...input
// error, ret = -1" for a null argument, else the dispatcher's status.
int32_t XrGetImageQuality(const uint8_t* image, ST_FpSensorImageInfo* info);
// The same with an optional valid mask (null: none).
int32_t XrGetImageQualityInter(const uint8_t* image, uint8_t* mask, ST_FpSensorImageInfo* info);
// Chip ids 8..11 (g_chipId): XrImgQuality_Block; any other id
// XrImgQuality_Other (contrast untouched). The width is taken as 16 bits.
int32_t XrImgQualityDispatch(const uint8_t* image, uint32_t width, uint16_t height, uint8_t* area,
                             uint8_t* quality, uint8_t* cond, uint8_t* contrast, uint8_t* mask);
// Windowed-variance quality: area (share of pixels whose 9 x 9 sample variance
// exceeds 100), the spread of those variances and the 8 x 8 block histogram
// (cond) give quality = 0.2 * fold(cond) + 0.9 * 100 / (CV + 1).
int32_t XrImgQuality_Other(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area,
                           uint8_t* quality, uint8_t* cond, uint8_t* mask);
// Window measures of the variant: for pixel (r, c) the 9 x 9 window of the
// mirror-filled image (edge repeated; borders 4 + e / 2 as the variant pads)
// whose top-left corner is padded position (r, c); D = 81 * sum(x^2) -
// sum(x)^2 into measures[r * width + c]. 0, -1 null argument or too large, -2
// no memory, or the padding's status.
int32_t XrWindowMeasure9_u8(const uint8_t* image, uint16_t width, uint16_t height, uint32_t* measures);
// Adds the grey-level counts of the width * height pixels to hist[256] (not
// cleared). -1 null argument, else 0.
int32_t XrGrayHist_u8(const uint8_t* image, uint32_t width, uint32_t height, uint32_t* hist);
// Percentile min-max stretch to 0..255 (no caller in the library). -1 null
// argument, -2 no memory, else 0; out is written only when the 10 % tails
// leave room, the image is taller than 40 and rows 20 .. height - 21 span
// some contrast.
int32_t XrMinMaxStretch_u8(const uint8_t* image, uint32_t height, uint32_t width, uint8_t* out);
