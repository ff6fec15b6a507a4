// Input preparation of the single-image models (fake-finger method 2 and the
// no-finger models): an 8-bit sensor image of rows x cols becomes model rows x
// model cols floats in 0..1 by a Q12 bilinear resize and a division by 255.
//
// Two region preparations (a dark-pixel box centred in the model window, and
// the bounding box of a mask) are a second form the predictors do not use.
// Callers: the predictors (xr_predict.h). Reserved argument words of the
// original interface are left out. Nothing here keeps state.
#pragma once

#include <cstdint>

// 0, or -1 when its work buffer cannot be allocated, for a null image or
// output and for a size below 1.
int32_t XrPrepModelInput(const uint8_t* image, int32_t rows, int32_t cols, int32_t model_rows,
                         int32_t model_cols, float* out);

// Q12 bilinear resize of 8-bit images, the computation of the image core's
// XrResizeBilinear_8u: the weighted sum of the four neighbours plus 2^23,
// shifted right by 24, summed in unsigned 32 bits (it reaches 4,286,578,688);
// a source one row (column) high (wide) uses that row (column) for both
// neighbours. Nothing for a size below 1.
void XrPrepResize_8u(const uint8_t* source, int32_t source_rows, int32_t source_cols, uint8_t* destination,
                     int32_t destination_rows, int32_t destination_cols);

// ---- region preparations (not used by the predictors) ----

// Crop record: width, height, element count, sum of the values.
struct ST_CnnCrop {
    int32_t width;
    int32_t height;
    int32_t count;
    float sum;
};

// Dark box of a float image (rows and columns with enough values below 128)
// z-scored, padded to at least the model size and centred into out. 0, or -1
// (out untouched) when the image has no dark box or a buffer cannot be had.
int32_t XrPrepDarkBoxInput(const float* image, int32_t rows, int32_t cols, int32_t model_rows,
                           int32_t model_cols, float* out);
// The dark box copied into a new buffer (released with XrSafeFree) and the
// record filled; null when there is no box or no memory.
float* XrDarkBoxCrop_32f(const float* image, int32_t rows, int32_t cols, ST_CnnCrop* record);
// Subtracts the mean (sum / count) from the record's count values and divides
// them by (standard deviation + 0.1); returns 0.
int32_t XrZScore_32f(float* data, const ST_CnnCrop* record);
// A zero buffer of at least rows x cols holding the crop in its top-left
// corner (the record then gives the padded size); null when the crop is
// already large enough or no memory.
float* XrPadToSize_32f(const float* crop, ST_CnnCrop* record, int32_t rows, int32_t cols);

// image cropped to the bounding box of mask's non-zero values, resized to the
// model size into out and z-scored. 0, or -1 (out untouched) when the mask has
// no non-zero value or a buffer cannot be allocated.
int32_t XrPrepBoxCropInput(const float* image, const float* mask, int32_t rows, int32_t cols, float* out,
                           int32_t model_rows, int32_t model_cols);
// First and last rows and columns whose sums are not 0.0 (each -1 when there is
// none). 0, or -1 when its sums cannot be allocated.
int32_t XrNonZeroBox_32f(const float* image, int32_t rows, int32_t cols, int32_t* top, int32_t* bottom,
                         int32_t* left, int32_t* right);
// Rows top..bottom and columns left..right of source into destination (rows of
// destination_row floats). box = {left, right, top, bottom}. Returns 0.
int32_t XrCropBox_32f(const float* source, int32_t source_cols, float* destination, int32_t destination_row,
                      const int32_t* box);
