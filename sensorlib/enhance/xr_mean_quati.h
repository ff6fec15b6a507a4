// Box mean, local range stretch and white-area measure of dense 8-bit images.
//
// XrMeanImage is the 3 x 3 smoothing that the histogram masks, the raw-image
// flattening, the image smoothing and the bad-pixel detection start from;
// XrLocalQuati_u8 stretches every pixel between the extremes of its 15 x 15
// window (clipped to the image); the white-area measure labels the regions of
// a 0/1 mask and reports the share of the image that regions above 100 pixels
// cover. Images are packed row-major (pixel (y, x) at y * cols + x). Padded
// sizes and pixel counts are computed in 32 bits or more. Nothing here logs;
// scratch memory is released on every path.
#pragma once

#include <cstdint>

// (2r + 1)^2 box mean with reflect-101 borders, trunc((1 / (2r + 1)^2) * sum)
// in single precision, limited to 0..255; dst may be src. 0; -1 null buffer
// or r not below rows and cols (rows or cols 0 included); -2 no memory (dst
// not written).
int XrMeanImage(const uint8_t* src, uint16_t rows, uint16_t cols, uint16_t r, uint8_t* dst);

// The image in the centre of a (rows + 2r) x (cols + 2r) buffer, the border
// mirrored without repeating the edge sample (c b | a b c). 0; -1 null buffer
// or r not below rows and cols.
int XrPadReflect101_u8(const uint8_t* src, uint16_t rows, uint16_t cols, uint16_t r, uint8_t* dst);

// Local min-max stretch over the 15 x 15 window clipped to the image: the
// window is scanned in row order from hi = 0, lo = 255, a value that raises hi
// never lowers lo; where hi - lo > 1, dst = trunc((src - lo) * 254 / (hi -
// lo)), a negative result (the top-left pixel, when it alone is the darkest of
// its window) stored as 0; elsewhere dst keeps its value. reserved is not
// read; src and dst must differ. 0; -1 null buffer or a size of 0.
int XrLocalQuati_u8(const uint8_t* src, uint16_t rows, uint16_t cols, int32_t reserved, uint8_t* dst);

// Labels the 4-connected regions of 1-pixels (labels 2..700; at most 699
// regions) and, when at least one exists, writes *percent = (pixels of the
// regions larger than 100 pixels) * 100 / (rows * cols); otherwise *percent is
// left as it was. The reserved arguments are not read. 0; -1 null mask or
// percent, or rows or cols below 1 or above 65535; -2 no memory.
int XrGetConnectedArea_v6_getWhiteAbnormal(const uint8_t* mask, int32_t rows, int32_t cols, int32_t reserved1,
                                           int32_t reserved2, uint8_t* percent);
