// Bit images, Gaussian smoothing and local min-max quantisation.
//
// A bit image holds width x height pixels in 64-bit words: pixel (x, y) has
// the 16-bit index i = y * width + x and is bit i mod 64 (least significant
// first) of word i / 64, which stored little-endian is bit i mod 8 of byte
// i / 8, the layout of the templates' validity masks; the word count is
// ceil(N / 64) with N = width * height in 16 bits. Templates keep the words
// and release them with XrSafeFree. The float steps from which the main
// binarisation derives the bits: a normalised 1-D Gaussian, symmetric border
// fills (edge sample repeated) of 8-bit and float XrImage records, a
// separable convolution, their chain XrGaussImg, and the 11 x 11 min-max
// normalisation XrQuantiImg. Images are addressed through widthStep. Status
// results are 16-bit, 0 or -1; every failure writes one level-5 line.
// Scratch and intermediate images are released on every path; an output
// created by a failing call is released, not handed out.
#pragma once

#include <cstdint>

#include "sensorlib/imagecore/xr_image.h"

struct ST_BitImage {
    uint64_t* pArr;   // ceil(N / 64) words
    uint16_t arrLen;  // word count
};

// *value = bit index of pArr. -1 for a null array or value, or index / 64
// not below arrLen ("!pArr || index >= arrLen").
int16_t XrGetBitValue(const uint64_t* pArr, uint16_t index, uint16_t arrLen, uint8_t* value);
// Sets (value non-zero) or clears the bit; the word's other bits keep theirs.
int16_t XrSetBitValue(uint64_t* pArr, uint16_t index, uint16_t arrLen, uint8_t value);
// Words of a bit image of n pixels: ceil(n / 64), in 16 bits.
inline uint16_t XrBitWordCount(uint32_t n) { return static_cast<uint16_t>(n / 64 + (n % 64 != 0 ? 1 : 0)); }
// Sets bit y * width + x of the words for every pixel of the float image q
// above 0.5 and clears the others. 0, or -1 (logged) when a bit lies past
// the words.
int16_t XrBitsAboveHalf(const XrImage* q, int32_t width, uint64_t* words, uint16_t wordCount);

// Normalised Gaussian of odd length round(6 sigma) | 1 into a new block
// (*mask released first when set); the caller releases it with XrSafeFree.
int16_t XrGenConvMask(const float* sigma, uint16_t* size, float** mask);

// Symmetric border of winRows / 2 rows and winCols / 2 columns around an
// 8-bit image (at most the image's own height / width); *dst created when
// null, else filled and required to have the bordered size and depth.
int16_t XrImgBoundFill_8u(const XrImage* src, uint16_t winRows, uint16_t winCols, XrImage** dst);
// The same for a float image with a border of 5 on every side.
int16_t XrImgBoundFill_32f(const XrImage* src, XrImage** dst);

// Convolution of a bordered 8-bit image with the mask along rows then
// columns into a float image 2 (size / 2) smaller each way (created when
// *dst is null, else required to have that size and depth).
int16_t XrGenConvImg(const XrImage* src, const uint16_t* size, const float* mask, XrImage** dst);

// Gaussian smoothing of an 8-bit image into a new float image of its size;
// *dst must be null on entry.
int16_t XrGaussImg(const XrImage* src, XrImage** dst, float sigma);

// (src - min) / (max - min) over the 11 x 11 window (symmetric border); a
// flat window keeps the value and writes a level-4 warning. *dst created
// when null.
int16_t XrQuantiImg(const XrImage* src, XrImage** dst);

// The two above for any border, shared with the V3 binarisation's 7 x 7
// quantisation. A flat window (max = min) gives 0 (Zero: exactly equal) or
// keeps the source value with the warning (KeepSourceLogged: |max - min| at
// most 1e-6). `name` is the function named in the log lines.
enum class XrFlatWindow { Zero, KeepSourceLogged };
int16_t XrSymmetricBorder_32f(const XrImage* src, int32_t border, XrImage** dst);
int16_t XrLocalQuantise_32f(const XrImage* src, int32_t border, XrFlatWindow flat, const char* name,
                            XrImage** dst);

// False makes XrLocalQuantise_32f take every row through its incremental
// window scan, so a test can compare it with the whole-row window extremes
// used for rows without NaN.
inline bool g_xrQuantiseWholeRowsAllowed = true;
