// Column statistics of 8-bit images, the column normalisation and the column
// profile score.
//
// Statistics are taken per column over the pixels a mask selects (mask byte
// non-zero) into caller tables of 100 floats each (deviations, means), so
// every function here serves images of at most 100 columns; a wider image (or
// a null buffer, or no rows) has no effect and scores 0. Template building
// runs XrColumnNormalize; the abnormal-image detection builds the mask of
// pixels below 251 and calls XrColumnMeanStd, then XrColumnProfileCheck (a
// score above 6.0 is abnormal). Nothing here logs.
#pragma once

#include <cstdint>

inline constexpr int32_t kXrColumnTableSize = 100;

// dev = sqrt((sumsq * n - sum^2) / n^2) (64-bit integers), 1.0 when that is
// at most 1 or n is 0; mean = sum / n truncated, 0 when n is 0.
void XrColumnMeanStd(const uint8_t* img, const uint8_t* mask, int32_t rows, int32_t cols, float* dev,
                     float* mean);

// In place: each column brought to (x - mean) / (dev + 1e-6) over the pixels
// below 251, the whole image stretched to 0..250, pixels at 251 or above set
// to 254. No effect without memory.
void XrColumnNormalize(uint8_t* img, int32_t rows, int32_t cols);

// (left + right) / 2 - centre over the mean deviations above 6.0 of columns
// 0..3, c - 3..c + 3 (c = cols / 2) and the last four; 0 unless both edges
// exceed 6.0, the centre deviation is at most 30 and the centre mean at least
// 168. 0 for cols below 6 or above 100 or a null table.
float XrColumnProfileCheck(const float* dev, const float* mean, int32_t cols);

// XrColumnMeanStd then XrColumnProfileCheck into *score.
void XrColumnProfileScore(const uint8_t* img, const uint8_t* mask, int32_t rows, int32_t cols, float* score);
