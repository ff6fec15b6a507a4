// Masked local normalisation of the ridge enhancement.
//
// XrLocalNormalize_16u turns each pixel into its Q12 z-score over the valid
// pixels (grey level below 255) of its k x k window and maps the z-scores onto
// 0..255 over a robust range of the valid ones (400-bin split histogram at
// 0.5 / 99.5 %, mean + / - 3 deviations above 100 pixels); an empty range gives
// an image of 1s. Means and deviations are Q8 and the deviation is never 0.
// This set is separate from the masked statistics of the 16-bit chains
// (xr_masked_stats16.h): starts, limits and empty ranges differ. Products
// that pass 32 bits for the z-scores of white areas (2.7e8 with dev 1) are
// formed in 64 bits, so such pixels clamp to 255. Callers: the guided and
// oriented ridge enhancements (k 9 and 13). Nothing is logged.
#pragma once

#include <cstdint>

// (rows + 1) x (cols + 1) integral image, wrapping in 32 bits. Nothing for a
// null buffer or a negative size.
void XrIntegral_32u(const uint32_t* src, int32_t rows, int32_t cols, uint32_t* dst);

// Q8 mean and deviation of the valid pixels of each k x k window. 0; -1 null
// pointer, a size below 1 or k below 1; -2 no memory.
int XrMaskedLocalStats_16u(const uint16_t* src, const uint8_t* mask, int32_t rows, int32_t cols, int32_t k,
                           int32_t* mean, int32_t* dev);

// 99.5 % and 0.5 % points of the masked values (both 0 with none).
void XrMaskedRobustRange(const int32_t* src, const uint8_t* mask, int32_t rows, int32_t cols, int32_t* upper,
                         int32_t* lower);

// Mean + / - 3 deviations of the masked values; (0, 0) up to 100 of them.
void XrMaskedSigmaRange(const int32_t* src, const uint8_t* mask, int32_t rows, int32_t cols, int32_t* upper,
                        int32_t* lower);

// In place onto 0..255 over the combined range, all 1 when it is empty. 0, or
// -1 null pointer or a size below 1.
int XrMaskedRangeTo255_32s(int32_t* img, const uint8_t* mask, int32_t rows, int32_t cols);

// 0; -1 null pointer or a size below 1 (or k below 1); -2 no memory; -3 / -4
// a stage failed. dst may be src.
int XrLocalNormalize_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t k, uint16_t* dst);
