// Binarisation of 8-bit images into bit images, and the uniform-region
// comparison of two aligned bit images.
//
// Template building turns the prepared image into bits (xr_bit_image.h):
// XrGenBinImg by Gaussian smoothing (sigma 0.8) and the 11 x 11 min-max
// normalisation, threshold 0.5; XrGenBinImg_v2 by a 3 x 3 median and a
// Sauvola threshold (k 0.1). A set bit marks a pixel above its local
// mid-level. Both serve images of at most 65535 pixels (16-bit indexes). The
// matcher compares the bit images of two templates under a transform H (six
// floats, rows of a 2 x 3 matrix mapping B's (column, row) onto A's):
// XrGetUniformRegSizeAll sample by sample, XrGetUniformRegSizeAll_2 by a
// 3 x 3 vote; masks are byte-wise bit arrays (bit i mod 8 of byte i / 8).
// Mapped coordinates are rounded half away from zero; a NaN or infinite one
// lies outside. Results are 16-bit; -1 (0xFFFF) reports a failure after a
// level-5 line where one is named. The dumps write debug BMP files.
#pragma once

#include <cstdint>

#include "sensorlib/imagecore/xr_image.h"

// Result of the whole-image comparisons: six 16-bit counts.
struct ST_UniformRegInfo {
    uint16_t compared;  // samples compared (the length of the outcome sequence)
    uint16_t quarter1;  // agreeing outcomes in [0, n/4)
    uint16_t quarter2;  // [n/4, n/2)
    uint16_t quarter3;  // [n/2, n/4 + n/2)
    uint16_t quarter4;  // [n/4 + n/2, n)
    uint16_t inside;    // mapped inside the border (first comparison only); never cleared here
};
static_assert(sizeof(ST_UniformRegInfo) == 12, "ST_UniformRegInfo is six 16-bit counts");

// *wordCount = ceil(N / 64) is set first; *words allocated (zeroed) when null,
// released again on failure; set only on success. 0; -1 (bad argument, more
// than 65535 pixels, a failed step).
int16_t XrGenBinImg(const XrImage* src, uint64_t** words, uint16_t* wordCount);
// The same contract; the array is cleared before the bits are set. 0; -1 bad
// argument or more than 65535 pixels (nothing allocated) or a bit not set;
// -2 no memory; -3 the median or the threshold failed.
int16_t XrGenBinImg_v2(const XrImage* src, uint64_t** words, uint16_t* wordCount);

// Debug variants: write folder + "binary2\" + name + ".bmp" (the bits as
// 0/255) and folder + name + "_01c.bmp" (the source where the bit is set);
// _v2 writes folder + "binary_init\" + name + ".bmp". Paths longer than their
// 200-byte buffers are refused (-1). 0; -1; _v2 also -2 / -3 as XrGenBinImg_v2.
int16_t XrGenBinImgDump(const XrImage* src, const char* folder, const char* name);
int16_t XrGenBinImgDump_v2(const XrImage* src, const char* folder, const char* name);

// Agreeing samples (the quarter sum) or 0xFFFF. Clears info fields 1..5.
// reserved is not read; masks are skipped when ignoreMask is set.
uint16_t XrGetUniformRegSizeAll(const uint64_t* A, const uint64_t* B, const uint8_t* maskA,
                                const uint8_t* maskB, const float* H, uint32_t reserved, const uint16_t* rows,
                                const uint16_t* cols, ST_UniformRegInfo* info, uint8_t border,
                                uint8_t ignoreMask);
// The 3 x 3 neighbourhood vote (agreeing neighbours at least 0.75 of those
// compared); the vote always reads both masks; inside is not touched.
uint16_t XrGetUniformRegSizeAll_2(const uint64_t* A, const uint64_t* B, const uint8_t* maskA,
                                  const uint8_t* maskB, const float* H, uint32_t reserved,
                                  const uint16_t* rows, const uint16_t* cols, ST_UniformRegInfo* info,
                                  uint8_t border, uint8_t ignoreMask);
// Test hook: 1 keeps both comparisons on their portable word path where the
// processor has AVX2; 0 (the default) lets them choose. Results are the same.
void XrUniformRegPortableOnly(uint8_t on);
// Agreements in the window of offsets -r .. r - 1 around (row, col) under
// the full affine H; *count the samples compared.
uint16_t XrGetUniformRegSize(const uint64_t* A, const uint64_t* B, const float* H, const uint16_t* wordCount,
                             const uint16_t* row, const uint16_t* col, int32_t r, const uint16_t* rows,
                             const uint16_t* cols, uint16_t* count);
