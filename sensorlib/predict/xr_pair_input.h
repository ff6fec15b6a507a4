// Input preparation of the fake-finger pair model, and the float image
// helpers it shares with the single-image preparations.
//
// XrPrepFakeFingerPairInput turns the enrolled image, the live image and the
// rigid alignment of their match into the pair model's two inputs: the live
// image loses its saturated bands at the top and bottom, is warped into the
// enrolled image's frame (bilinear, inverse mapping), the enrolled image is
// blanked where the warped live image has no data, and both are resized to the
// model size (half-pixel centres) and scaled to 0..1. Float images are rows x
// cols grey values 0..255, rows back to back; the preparation changes the two
// caller images in place. The alignment m0..m5 maps live (x, y) to enrolled
// (m0 x + m1 y + m2, m3 x + m4 y + m5).
//
// The windowed preparation and its helpers (best 40-row window or band of the
// mask, crop with sum, masked z-score) are a second form the predictors do
// not use. Callers: the predictors (xr_predict.h); xr_model_input.h uses the
// float resize. Reserved argument words of the original interface are left
// out. Nothing here keeps state.
#pragma once

#include <cstdint>

// 0, or -1 (outputs untouched) when a work buffer cannot be allocated, for a
// null argument and for a size below 1.
int32_t XrPrepFakeFingerPairInput(float* enrolled, float* live, float* out_a, float* out_b,
                                  const float* alignment, int32_t rows, int32_t cols, int32_t model_rows,
                                  int32_t model_cols);

// Clears (to 0.0) the saturated band at the top and at the bottom, each from
// its first saturated row to the first row with more than 5 values in
// 1..245 (that row included); a band that never reaches such a row stays.
void XrClearSaturatedBands(float* image, int32_t rows, int32_t cols);
// One scan from start towards limit (both inclusive) by step (+1 / -1);
// first and last are preset to -1 by the caller. Returns 0.
int32_t XrScanSaturatedRows(const float* image, int32_t cols, int32_t start, int32_t limit, int32_t step,
                            int32_t* first, int32_t* last);
// Both scans of XrClearSaturatedBands without clearing.
void XrFindSaturatedBands(const float* image, int32_t rows, int32_t cols, int32_t* top_first,
                          int32_t* top_last, int32_t* bottom_first, int32_t* bottom_last);
// Rows first..last (inclusive) to 0.0; nothing when first > last.
void XrZeroRows_32f(float* image, int32_t cols, int32_t first, int32_t last);

// Inverse of the alignment (all zero for a zero determinant).
void XrInvertAffine(const float* alignment, float* inverse);
// Destination pixel (r, c) samples the source at (i0 c + i1 r + i2, i3 c + i4 r
// + i5) when both coordinates are above 0 and at most the last index; the mask
// becomes 1.0 where the sampled value is not 0.0. Outside pixels keep the
// destination's and the mask's values (zero in the preparation). Returns 0.
int32_t XrWarpAffineInverse_32f(const float* source, float* destination, float* mask, const float* inverse,
                                int32_t rows, int32_t cols);
// image[k] = value wherever mask[k] == 0.0.
void XrMaskedFill_32f(float* image, const float* mask, int32_t rows, int32_t cols, float value);
// image[k] = 255.0 wherever mask[k] == 1.0.
void XrMaskPaint_32f(const float* mask, float* image, int32_t rows, int32_t cols);
// Bilinear resize with half-pixel centres; a source one row (column) high
// (wide) uses that row (column) for both neighbours. Nothing for a size below 1.
void XrResizeBilinear_32f(const float* source, int32_t source_rows, int32_t source_cols, float* destination,
                          int32_t destination_rows, int32_t destination_cols);

// ---- windowed preparation (not used by the predictors) ----

// A window of a float image: mask buffer, count (mask sum), start and end
// flat indexes (row * cols, end exclusive).
struct ST_CnnWindow {
    float* buffer;
    int32_t count;
    int32_t start;
    int32_t end;
};

// 0, or -1 (no output) when a work buffer cannot be allocated or the 40-row
// window does not fit the image or the model input. bytes_a and bytes_b are
// optional rows x cols 8-bit copies (null = none).
int32_t XrPrepFakeFingerPairInputWindow(float* enrolled, float* live, uint8_t* bytes_a, uint8_t* bytes_b,
                                        float* out_a, float* out_b, const float* alignment, int32_t rows,
                                        int32_t cols, int32_t model_rows, int32_t model_cols);
// The 40-row window of the mask with the largest sum (the first on ties); its
// mask values are added into window->buffer (40 * cols floats). -1 for fewer
// than 40 rows, else 0.
int32_t XrBestRowWindow_32f(const float* mask, int32_t rows, int32_t cols, ST_CnnWindow* window);
// The band of rows 0-40, 40-80, 80-120, 120-160, 156-196 with the most mask
// values of exactly 1.0 (bands past the image are skipped); the record is
// filled (and the band's values copied into its buffer) only when that count
// exceeds rows * cols * 0.333, else count, start and end stay -1.
void XrBestBand_32f(const float* mask, int32_t cols, int32_t rows, ST_CnnWindow* window);
// Copies image[start..end) to destination[0..), returns their sum in *sum and,
// with bytes, stores each value truncated to 8 bits at its flat index.
void XrCropWindowSum_32f(const float* image, uint8_t* bytes, const ST_CnnWindow* window, float* sum,
                         float* destination);
// Over the first n values whose window->buffer value is 1.0: subtract the mean
// (sum / count) and divide by (standard deviation + 0.1).
void XrMaskedZScore_32f(float* data, int32_t n, const ST_CnnWindow* window, const float* sum);
