// Sigmoid tone curves and adaptive thresholds of 8-bit images.
//
// The tone curves map grey levels through a logistic curve centred on the
// mean level of the occupied range, raising local contrast; they take XrImage
// records (addressed by row stride). The thresholds work on dense buffers of
// width x height bytes and give two-level output (0 / 255): Sauvola's rule on
// 11 x 11 local statistics (the enhancement subsystem's bit-image builder,
// k = 0.1) and comparison with a local mean plus an offset.
#pragma once

#include <cstdint>

#include "sensorlib/imagecore/xr_image.h"

// Tone curve over [lo, hi] (lowest / highest occupied level of the statistics
// image: the source smoothed by XrMeanFilter_u8 with the radius when it is 1
// or more). clip: when level 255 is occupied, hi is the highest occupied level
// at or below 250. *dst is created (8-bit, the source's size) when null and
// stays with the caller. 0; -1 null or non-8-bit source or null dst pointer;
// -2 destination size or depth differs; -3 no memory or smoothing failed.
int XrLomoU8Image(const XrImage* src, XrImage** dst, int32_t radius, uint8_t clip, float factor);

// As XrLomoU8Image; with quantile set, lo and hi cut 10 % of the pixels at
// each end. When lo is above 60, or the factor is 0 or below, the curve is
// the ramp trunc(g / (hi - lo + 1) * 256), at most 255.
int XrLomoU8Image_v2(const XrImage* src, XrImage** dst, int32_t radius, uint8_t quantile, float factor);

// As XrLomoU8Image on the twice-smoothed histogram, the range cut below a
// bright peak and by 10 % quantiles, curve width at least 50, the sigmoid over
// all 256 levels.
int XrLomoU8Image_v3(const XrImage* src, XrImage** dst, int32_t radius, float factor);

// Per pixel the mean (S / 121) and sample variance ((121 Q - S^2) / 14520) of
// its 11 x 11 window, reflect-101 borders. 0; -1 null buffer; -2 no memory;
// -3 border extension failed (width or height below 6).
int XrLocalMeanVar_u8(const uint8_t* src, uint16_t width, uint16_t height, float* mean, float* var);

// With inv = 255 - src and m, v its local mean and variance: dst = 255 where
// m (1 - k) + (k / 128) m sqrt(v) > inv, else 0. 0; -1 null buffer; -2 no
// memory; -3 local statistics failed.
int XrSauvolaThreshold_u8(const uint8_t* src, uint16_t width, uint16_t height, float k, uint8_t* dst);

// work = 255 - src (polarity 0) or src (polarity 1); dst = 255 where work >=
// mean(work, radius) + offset, else 0. 0; -1 null buffer or polarity other
// than 0 and 1; -2 no memory; -3 the mean filter failed.
int XrMeanThreshold_u8(const uint8_t* src, uint16_t width, uint16_t height, uint8_t polarity, uint16_t radius,
                       int32_t offset, uint8_t* dst);
