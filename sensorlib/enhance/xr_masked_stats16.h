// Masked statistics and normalisation of the 16-bit enhancement pipeline.
//
// Building blocks of the small- and large-image chains and of the band
// filter: the 32-bit integral image, local mean and deviation (x 256) of the
// valid pixels, two robust range estimators, the masked normalisation onto
// 0..255 that combines them, a 65 / 35 blend, a min-max stretch and a copy.
// A pixel is valid where its mask byte is non-zero. This set is separate from
// the local normalisation of the ridge enhancement (xr_local_norm.h): start
// values, limits and empty ranges differ. Ranges and products that can pass
// 32 bits (z-scores of white areas reach 2.7e8) are formed in 64 bits, so a
// white area clamps to 255 instead of wrapping. Images are packed rows x cols.
// Nothing is logged.
#pragma once

#include <cstdint>

// (rows + 1) x (cols + 1) integral image, wrapping in 32 bits. 0 (rows < 1:
// only row 0 cleared; null buffers: nothing done).
int XrIntegralImage_32u(const uint32_t* src, int32_t rows, int32_t cols, uint32_t* dst);

// Mean and deviation (both x 256, deviation never 0) of the valid pixels of
// the (2r + 1)^2 window clipped to the image. 0; -1 null pointer or a size
// below 1 or r < 0; -2 no memory.
int XrMaskedLocalMeanStd_16u(const uint16_t* src, const uint8_t* mask, int32_t rows, int32_t cols, int32_t r,
                             uint32_t* mean, uint32_t* dev);

// 99.5 % (high) and 0.5 % (low) points of the valid values from a 400-bin
// split histogram; both 0 when they span less than 1. 0, or -1 for a null
// pointer.
int XrMaskedPercentileRange(const int32_t* src, const uint8_t* mask, int32_t rows, int32_t cols,
                            int32_t* high, int32_t* low);

// Mean + / - 3 deviations of the valid values; both 0 below 101 valid pixels.
// 0, or -1 for a null pointer.
int XrMaskedMeanStdRange(const int32_t* src, const uint8_t* mask, int32_t rows, int32_t cols, int32_t* high,
                         int32_t* low);

// In place onto 0..255 over the combined range of the valid values. 0; -1
// null image or mask or a size below 1; -4 empty combined range (img kept).
int XrMaskedNormalize_32s(int32_t* img, const uint8_t* mask, int32_t rows, int32_t cols);

// dst = (65 a + 35 b + 50) / 100; dst may alias a or b. 0 or -1.
int XrBlend6535_16u(const uint16_t* a, const uint16_t* b, int32_t rows, int32_t cols, uint16_t* dst);

// dst = (src - min) * 255 / (max - min), all 0 for a flat image; dst may be
// src. 0 or -1.
int XrMinMaxStretch_16u(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst);

// Copies rows x cols samples. 0 or -1.
int XrCopyImage_16u(const uint16_t* src, uint16_t* dst, int32_t rows, int32_t cols);
