// Block image quality for the chips with id 8 to 11: pixels that stand out
// from their 11 x 11 mean form a ridge map, its connected regions are filtered
// by size and shape, and quality and cond are the shares of the valid area
// that the surviving regions cover; contrast is the share of strong ridge
// pixels among the ridge pixels. Also the bright-pixel mask and the valid-area
// percentage that the slide-enrolment consistency check uses.
//
// Callers: the quality dispatcher (xr_image_quality.h), one slide-enrolment
// routine of the flows, the slide consistency check (XrValidAreaPercent).
//
// What always holds: valid means a grey value of at most 250; the working
// maps are 0/1 bytes of width x height from XrSafeAlloc, released on every
// exit; the four outputs are written together and only on success; the
// caller's mask only gains bits. Results: 0; -1 bad argument (null pointer,
// or width * height not below 65536); -2 no memory; -3 a filter step failed
// (also for a side below 12, which the 11 x 11 box mean refuses). Nothing is
// logged.
#pragma once

#include <cstdint>

int32_t XrImgQuality_Block(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area,
                           uint8_t* quality, uint8_t* contrast, uint8_t* cond, uint8_t* mask);
// out[i] = 1 when image[i] >= (11 x 11 rounded box mean)[i] + offset, else 0.
// -1 null argument, -2 no memory, -3 the box mean failed.
int32_t XrLocalBrightMask_u8(const uint8_t* image, int32_t height, int32_t width, int32_t offset,
                             uint8_t* out);
// (pixels at most 250) * 100 / (width * height), truncated; -1 for a null
// image or a zero side.
int32_t XrValidAreaPercent(const uint8_t* image, uint16_t width, uint16_t height);
// The quality adjustment of the block variant (raw quality q, chip id, the
// chip-8 texture index k, contrast and cond), exposed for its table of cases.
uint8_t XrBlockQualityAdjust(uint8_t q, uint16_t chip, uint16_t k, uint8_t contrast, uint8_t cond);
