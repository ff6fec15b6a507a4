// Small checks on single 8-bit sensor images: the binary erosion they share,
// the bad-pixel mask of saturated regions and the repair of saturated pixels,
// the wet percentage, whether two captures cover the same place (correlation
// of their central windows) and the physical area of a finger.
//
// Callers: template building (XrBadPixselDetect), the enrolment and
// identification flows (wetness, physical area, cover area, repair), the
// sensor interface's forwarders (the three second entries).
//
// What always holds: images and masks are packed row-major bytes without row
// padding; every work buffer comes from XrSafeAlloc and is released on every
// exit path; a function that fails leaves its output as the steps before the
// failure brought it (a failed erosion leaves the mask untouched). Size
// arguments are 16-bit; pixel counts are taken in 32 bits.
#pragma once

#include <cstdint>

// Binary erosion in place: every pixel that is 0 in the incoming mask clears
// the (2r + 1) x (2r + 1) square around it, clipped to the image; other
// pixels keep their value. 0; -1 null mask; -2 no memory (mask untouched).
int32_t XrErosion(uint8_t* mask, uint16_t width, uint16_t height, uint16_t r);

// mask = 1 for good pixels, 0 for pixels at most 2 away from a pixel whose
// 3 x 3 mean (XrMeanImage, truncated) is 255. 0; -1 null image or mask; -2 no
// memory or the mean filter failed (also an image with a side of 1); -3 the
// erosion failed. Failures are logged at level 5.
int32_t XrBadPixselDetect(const uint8_t* image, uint16_t height, uint16_t width, uint8_t* mask);

// Replaces the pixels of value 255 in place by the mean of the nearby pixels
// that are not 255 (XrMaskedPixelRepair, window sides 3, 5, .., 33, ratio
// 0.5). 0 whatever the repair achieves; -1 null image or no memory (one
// level-5 line for both).
int32_t XrBadPixRepair(uint8_t* image, uint16_t width, uint16_t height);

// Percentage (0..100, truncated) of the image taken as wet: after a 3 x 3
// median, pixels whose 11 x 11 mean is below 60 and whose 11 x 11 sample
// variance is below 200 are wet, and the wet region grows by 5 pixels on
// every side. -1 null image; -2 no memory; otherwise the failing step's own
// status (the median's -4 for a side of 1, the local statistics' -3 for a
// side below 6).
int32_t XrGetWetPercent(const uint8_t* image, uint16_t width, uint16_t height);

// 1 when the correlation k of the two images' central (2h + 1)^2 windows
// exceeds threshold, else 0 (also for a size of 0: there is no window); -1
// when either image is null. h = 5, or m / 2 when m = min(height, width) is
// at most 10, less one when m is even (9 x 9 for every even size from 12).
// A flat window of A gives k = 1 when B is flat too, else 0; a flat B alone
// gives 1. reserved is not read.
int32_t XrCoverArea(const uint8_t* imageA, const uint8_t* imageB, uint16_t height, uint16_t width,
                    int32_t reserved, float threshold);

// Percentage (truncated) of the pixels of an image of the configured size
// (g_sensor_infor.sensor_cols x sensor_rows, each taken as 16-bit) with
// 11 <= value <= 243. -1 null image; 0 for an empty size.
int32_t XrGetPhyArea(const uint8_t* image);

// Second entries without callers: XrRawImageFlatten (raw, rows, cols, dst)
// unchanged; XrMeanImage with the sizes and the radius taken as 16-bit;
// XrMirrorFill_u8 unchanged.
int32_t XrRawImageFlatten2(const uint16_t* raw, int32_t rows, int32_t cols, uint8_t* dst);
int32_t XrMeanImage2(const uint8_t* src, int32_t rows, int32_t cols, int32_t r, uint8_t* dst);
int32_t XrMirrorFill2_u8(const uint8_t* src, int32_t height, int32_t width, int32_t b, int32_t a,
                         uint8_t* dst);
