// Image preparation and pre-threshold of the third binarisation.
//
// XrImPrepare: 3 x 3 sharpening and smoothing (images up to 56 x 56 only),
// then the pre-threshold process, which blends (65 / 35) a band-pass image
// (difference of two Q16 Gaussians normalised over the valid pixels) with the
// small-image enhancement. The oriented smoothing of the (sharpened) image is
// the result when the pre-threshold process fails. XrImage rows are read and
// written through widthStep (a 50 x 50 image has rows of 52 bytes); the
// 16-bit stages work on packed copies. Timing lines at level 3 when the
// timing switch and a clock are set. Caller: XrGenBinImg_v3 / XrGenBinImgPrep.
#pragma once

#include <cstdint>

#include "sensorlib/imagecore/xr_image.h"

// 0; -1 null image, a depth other than 8 bits, dst of another size or depth
// (nothing written), or working memory lacking (dst then holds src).
int XrImPrepare(const XrImage* src, XrImage* dst);

// 0; -1 null pointer or a size below 1; -2 no memory; -3 the small-image
// enhancement failed; -5 the band filter failed; -6 the blend failed. dst
// may equal src and is written only on success.
int XrPreThresholdProcess(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst);

// 0; -1 null pointer or a size below 1; -2 no memory; -3 a blur failed (rows
// up to 15); -4 empty normalisation range. dst written only on success.
int XrGaussBandFilter(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst);
