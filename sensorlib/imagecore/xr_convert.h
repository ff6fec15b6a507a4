// Point operations on whole images: depth conversions, the float image
// difference, a range threshold, contrast stretches (min-max, histogram ends,
// percentile), a histogram over a grey range and two plots into 8-bit images.
//
// XrImage arguments are addressed by their row stride. Functions that take a
// pointer to a destination pointer create the 8-bit destination (the source's
// size, or the plot's size) when it is null; it then stays with the caller.
// Callers: the enhancement subsystem (percentile stretch, 0.01, in place) and
// the features subsystem (difference of Gaussians).
#pragma once

#include <cstdint>

#include "sensorlib/imagecore/xr_image.h"

// New 8-bit image of the source's size: 8-bit sources copied; 16U, 16S, 32S
// and 32F scaled so that their range maps to 0..255 (all 0 when flat); other
// depths all 0. Null for a null source, a source without data or no memory.
XrImage* XrImageToU8(const XrImage* src);

// dst = src * scale + shift (8-bit source, float destination of the same
// size). Refused with a level-5 line: null image, scale 0, unequal sizes,
// missing data, other depths.
void XrConvertScale(const XrImage* src, XrImage* dst, float scale, float shift);

// Each output byte is the low 8 bits of trunc(value * 255) (not clamped; a
// value beyond the 32-bit range gives 0). *dst created when null.
void XrFloatImage2U8(const XrImage* src, XrImage** dst);

// dst = second - first over the first image's imageSize / 4 floats; refused
// (logged) for a null image or images of different sizes.
void XrSubImage(const XrImage* first, const XrImage* second, XrImage* dst);

// dst = 255 where low <= v <= high and sw is 0, else 0. 0; -1 null source or
// destination pointer; -2 destination size or depth differs; -3 no memory.
int XrThresholdRange_u8(const XrImage* src, XrImage** dst, int32_t low, int32_t high, uint8_t sw);

// Clears all 256 counts, then counts the pixels v with low <= v <= high in
// entry v. 0; -1 null image or histogram; -2 depth not 8-bit; -3 no pixels.
int XrHistogramRange_u8(const XrImage* img, uint32_t* hist, int32_t low, int32_t high);

// ((v - min) * 255 + (max - min) / 2) / (max - min), all 255 when flat.
// 0; -1 null source or destination pointer; -2 destination size differs;
// -3 no memory.
int XrMinMaxStretchImage_u8(const XrImage* src, XrImage** dst);

// As the min-max stretch between the occupied histogram ends of a dense
// buffer; nothing written without pixels. 0; -1 null buffer.
int XrHistMinMaxStretch_u8(const uint8_t* src, uint16_t width, uint16_t height, uint8_t* dst);

// Stretch between the grey levels that cut off the given fraction at each end
// of the twice-smoothed histogram; dst may be src. 0; -1 null buffer.
int XrHistPercentStretch_u8(const uint8_t* src, uint16_t width, uint16_t height, uint8_t* dst,
                            float fraction);

// Bar graph of n values into a width x height 8-bit image. 0; -1 null array,
// zero count, negative size, destination size differs, or no memory.
int XrDrawBarGraph_u8(const int32_t* values, int32_t width, int32_t height, int32_t n, XrImage** dst);

// Curve of 256 values (0..255) and the diagonal into a width x height 8-bit
// image. 0; -1 null array, negative size, destination size differs, or no
// memory.
int XrDrawCurve_u8(const int32_t* values, int32_t width, int32_t height, XrImage** dst);

// dst[i] = levels[i] - levels[i + 1] for i < n (the values of
// XrSubImage(levels[i + 1], levels[i], dst[i])), a stretch of every image at
// a time, so that each level is read once while it is in cache. 0; -1, with
// nothing written, for a null array or image, missing pixels, or images of
// different sizes.
int XrSubImageStack(const XrImage* const* levels, XrImage* const* dst, int32_t n);
