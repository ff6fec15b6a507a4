// Connected-region filters of 0/1 masks, bit-image unpacking and the masked
// comparison of two bit images under a rigid transform.
//
// The filters label the regions of a rows x cols mask (row stride cols) as
// the fills of xr_floodfill.h do in scan order (labels 2..255 in an 8-bit work
// image, 2..700 in a 16-bit one for XrConnectedAreaFilter_v3 and _v4), count
// the pixels of every label, drop the labels whose region breaks a rule, and
// write each result pixel as 1 exactly when its input is non-zero and its
// label survived. Pixels of regions beyond the label limit stay unlabelled
// (value 1) and pass through whenever the mask is written from the counts.
// The in-place filters clear the mask when no labelled region survives.
// Results: 0 success; -1 a null mask, output or total, a negative size or a
// side beyond 65535; -2 no memory (every mask unchanged); -3 only from
// XrWarpMaskArea, when a region filter failed. Nothing is logged.
// Callers: the quality variants of the assessment subsystem (rule filters),
// template verification of the features subsystem (unpack and comparison).
#pragma once

#include <cstdint>

// Keeps the 4-connected regions of at least 30 pixels.
int XrKeepLargeConnectedArea(uint8_t* mask, int32_t rows, int32_t cols);

// Keeps the 8-connected regions of at least 8 pixels and adds the pixel count
// of every kept region to *total (16-bit addition; the caller sets it first).
int XrKeepLargeConnectedArea8(uint8_t* mask, int32_t rows, int32_t cols, uint16_t* total);

// In-place rule filters; *nextLabel receives the first label not handed out
// (labelled regions + 2).
int XrConnectedAreaFilter_v1(uint8_t* mask, int32_t rows, int32_t cols, uint16_t* nextLabel);
int XrConnectedAreaFilter_v2(uint8_t* mask, int32_t rows, int32_t cols, uint16_t* nextLabel);

// Rule filter with caller thresholds into two output masks; maskB applies the
// thin-pixel rule on top of every rule of maskA. mask is not changed. With no
// region at all both outputs are cleared.
int XrConnectedAreaFilter_v3(const uint8_t* mask, int32_t rows, int32_t cols, uint32_t minArea,
                             uint32_t minSide, uint32_t minBorder, uint8_t* maskA, uint8_t* maskB);

// Rule filter with fixed thresholds into two independently judged masks;
// *ratio = (sum of borderCount) / (sum of tipCount) over the regions kept in
// maskA, both sums 16-bit, 0 without tips (also with no region at all).
int XrConnectedAreaFilter_v4(const uint8_t* mask, int32_t rows, int32_t cols, uint8_t* maskA, uint8_t* maskB,
                             uint16_t* ratio);

// out[i] = bit i of the bit image (bit i % 8 of byte i / 8, least significant
// first) for i = 0 .. rows * cols - 1. Nothing for a null buffer or a
// negative size.
void XrUnpackBitImage(const uint8_t* bits, int32_t rows, int32_t cols, uint8_t* out);

// Compares two unpacked 0/1 images (rows x cols) under t, which maps source
// (x, y) to target (t0 x + t1 y + t2, t3 x + t4 y + t5), each rounded half away
// from zero. Over the source pixels of sourceMask that land on targetMask,
// pixels set only in the source and pixels set only in the target are marked
// in two difference maps at the target position; *area = the larger of the
// two sums of their 8-connected regions of 8 pixels or more, *extent = the
// largest minus the smallest source row of those pixels (0 without overlap).
int XrWarpMaskArea(const uint8_t* targetBits, const uint8_t* sourceBits, const uint8_t* targetMask,
                   const uint8_t* sourceMask, const float* t, int32_t rows, int32_t cols, uint16_t* area,
                   uint16_t* extent);
