// Third binarisation path and its 7 x 7 variant.
//
// XrGenBinImg_v3 prepares the image (XrImPrepare) and sets a bit where the
// 3 x 3 median of the prepared image is brighter than its local Sauvola
// threshold (k 0.1) and the prepared grey level is at or above the trimmed
// mean (the mean of the middle ~90 % of the histogram). XrGenBinImgPrep, with
// no caller, prepares the image and follows the Gaussian (sigma 0.8) and 7 x 7
// local min-max route. Bit images as in xr_bit_image.h (pixel y * width + x,
// at most 65535 pixels; larger or non-8-bit sources are refused with -1 before
// anything is allocated). XrImage rows are read through widthStep. A word
// array allocated here passes to the caller only on success. Caller: template
// building.
#pragma once

#include <cstdint>

#include "sensorlib/imagecore/xr_image.h"

// 0; -1 bad source or a bit refused; -2 memory; -3 median or Sauvola failed.
int16_t XrGenBinImg_v3(const XrImage* src, uint64_t** words, uint16_t* wordCount);

// dst = 255 where src >= the trimmed mean, else 0. 0, or -1 for a null
// pointer or a size below 1. dst may not alias src.
int XrTrimmedMeanThreshold_u8(const uint8_t* src, int32_t width, int32_t height, uint8_t* dst);

// 0; -1 bad source, word array, smoothing, quantisation or a bit; -2 working
// image.
int16_t XrGenBinImgPrep(const XrImage* src, uint64_t** words, uint16_t* wordCount);

// (src - min) / (max - min) over the 7 x 7 window of a float image (border 3,
// symmetric), 0 for a flat window. *dst created when null, else it must have
// src's size and depth. 0 or -1.
int16_t XrQuantiImg7(const XrImage* src, XrImage** dst);

// Symmetric border of 3 around a float image; *dst created when null, else
// required to have the bordered size. 0 or -1.
int16_t XrImgBoundFill3_32f(const XrImage* src, XrImage** dst);
