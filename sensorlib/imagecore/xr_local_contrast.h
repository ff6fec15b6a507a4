// Local contrast normalisation of dense 8-bit images and its helpers: edge
// replication, 3 x 3 binomial smoothing, min-max stretch and an 11 x 11 box
// mean of 32-bit values.
//
// Unlike the other filter units, every function here takes the width before
// the height. Buffers are width x height with the row stride equal to the
// width. Work memory is allocated per call and released on every path.
// Callers: none inside the library; the entry points are part of its
// interface all the same.
#pragma once

#include <cstdint>

// Copies src into the middle of dst (offsets (dstWidth - srcWidth) / 2 and
// (dstHeight - srcHeight) / 2) and fills the margins by repeating the edge
// pixels and rows. Nothing when the destination is narrower or lower than the
// source, a source side is below 1 or a buffer is null. With an odd width difference the last column stays
// unwritten.
void XrPadReplicate_u8(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                       int32_t dstWidth, int32_t dstHeight);

// dst = src, then every interior pixel (4 centre + 2 x the four direct
// neighbours + the four diagonals) >> 4 when both sides are at least 3.
// src and dst must be different buffers (nothing is done when they are the
// same; use XrSmooth3x3InPlace_u8).
void XrSmooth3x3_u8(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);

// (p - min) * 255 / (max - min), integer division; unchanged when all pixels
// are equal or the image is empty.
void XrStretchMinMax_u8(uint8_t* img, int32_t width, int32_t height);

// In place: the 11 x 11 window sum of every pixel at least 5 pixels from each
// edge, times 17, shifted right by 11 (17 / 2048 for 1 / 121); the 5-pixel
// frame becomes 0 (an image narrower or lower than 11 becomes all 0).
// 0; -1 null image or no memory.
int XrBoxMean11_32u(uint32_t* img, int32_t width, int32_t height);

// Normalises local contrast towards weight x the image mean. 0; -1 null image,
// a side below 1 or no memory (the image is unchanged when memory fails).
int XrLocalContrastNorm_u8(uint8_t* img, int32_t width, int32_t height, float weight);

// XrLocalContrastNorm_u8 with weight 0.8.
int XrLocalContrastNormDefault_u8(uint8_t* img, int32_t width, int32_t height);

// XrSmooth3x3_u8 in place through a work copy. 1 success (not 0); -1 null
// image, a negative side or no memory.
int XrSmooth3x3InPlace_u8(uint8_t* img, int32_t width, int32_t height);
