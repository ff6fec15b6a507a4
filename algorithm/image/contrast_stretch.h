// Histogram contrast stretch of 16-bit and 8-bit images: a small fraction of
// the darkest and brightest pixels saturates, the grey range between maps
// linearly onto [out_min, out_max].
//
// End points: from a 256-bin histogram (16-bit v in bin min(v >> 4, 255), one
// bin per 16 levels; 8-bit v in bin v) and its cumulative fractions c, the low
// level is the first bin whose c exceeds the tail fraction p (0 when bin 0
// already does), the high level the last bin whose c stays below the high
// threshold (bin 255 when none does), both times the levels per bin; then
// lo = max(low level, least counted value), hi = min(high level, greatest).
// Mapping: v <= lo gives out_min, v >= hi out_max, otherwise
// trunc(((v - lo) x (out_max - out_min)) / (hi - lo) + out_min) in single
// precision, stored as the element's low bits. Only the pixel count matters
// (no row order), and dst may be src: the histogram is complete first.
//
// contrast_stretch_u16_range is the one ormel_algo_raw_to_8bit uses (into
// 0 .. 4095, then shifted by 4); the other two are for general use. Nothing is
// allocated.
#pragma once

#include <cstdint>

// Counts only valid_min <= v <= valid_max; p from the share of pixels outside
// that range (below 5 %: 0.002, below 10 %: 0.005, below 20 %: 0.008, else
// 0.01); high threshold 1 - p; extremes start at 4096 / 0, so with no valid
// pixel lo = 4096 and hi = 0. Every pixel is mapped, outside ones included.
// Returns 0 (also for a null image, which is left alone).
int32_t contrast_stretch_u16_range(uint16_t* image, uint16_t height, uint16_t width, uint16_t valid_min,
                                   uint16_t valid_max, uint16_t out_min, uint16_t out_max);
// All pixels counted, p = 0, high threshold 1.0, extremes from 4096 / 0.
void contrast_stretch_u16(const uint16_t* src, uint16_t* dst, int32_t height, int32_t width, float out_min,
                          float out_max);
// All pixels counted, p = 0.05, high threshold 0.95, extremes from 255 / 0.
void contrast_stretch_u8(const uint8_t* src, uint8_t* dst, int32_t height, int32_t width, float out_min,
                         float out_max);
