// The sensor library's image record and its lifecycle.
//
// XrImage is a single-channel raster: a depth code (bits per pixel, top bit
// set for signed integers), width, height, row stride widthStep (bytes, a
// multiple of 4: ((depth & 0x7fffffff) * width + 7) / 8 rounded up to 4) and
// imageSize = widthStep * height, which must fit a signed 32-bit integer. The
// record and its pixel block are two XrSafeAlloc blocks owned by whoever holds
// the record pointer and released with XrReleaseImage. Row y starts at
// imageData + y * widthStep; the fill bytes after a row's pixels are zero in a
// created image. Every failure logs one level-5 line and gives null / no effect.
#pragma once

#include <cstdint>

struct XrSize {
    int32_t row;  // rows (the height)
    int32_t col;  // columns (the width)
};

struct XrImage {
    uint32_t depth;
    int32_t width;
    int32_t height;
    int32_t imageSize;
    int32_t widthStep;
    uint8_t* imageData;
};

inline constexpr uint32_t DEPTH_1U = 1;
inline constexpr uint32_t DEPTH_8U = 8;
inline constexpr uint32_t DEPTH_8S = 0x80000008u;
inline constexpr uint32_t DEPTH_16U = 16;
inline constexpr uint32_t DEPTH_16S = 0x80000010u;
inline constexpr uint32_t DEPTH_32S = 0x80000020u;
inline constexpr uint32_t DEPTH_32F = 32;
inline constexpr uint32_t DEPTH_64F = 64;

// Fills an existing record from size and depth; allocates nothing. Null for a
// null argument, a negative size or an unknown depth (record left all zero),
// or a size whose stride or byte count does not fit 32 bits.
XrImage* XrInitImageHeader(XrImage* image, const XrSize* pSize, uint32_t depth);

// A new record without pixel data. After a refused size or depth the record is
// returned all zero; null only for a null size or a refused allocation.
XrImage* XrCreateImageHeader(const XrSize* pSize, uint32_t depth);

// Gives a record without data its zero-filled pixel block of imageSize bytes;
// refuses a record that has data or whose sizes disagree with the stride rule.
void XrCreateImageData(XrImage* img);

// A new record with its zero-filled pixel block, or null (nothing left
// allocated). A negative size or unknown depth gives an all-zero record with
// a zero-byte block.
XrImage* XrCreateImage(const XrSize* pSize, uint32_t depth);

// XrCreateImage with a pixel block that is not cleared (XrSafeAllocUncleared):
// only for an image its caller writes wholly before reading it. Same checks,
// log lines and results.
XrImage* XrCreateImageUncleared(const XrSize* pSize, uint32_t depth);

// Releases the pixel block and clears imageData.
void XrReleaseImageData(XrImage* img);

// Releases the record block and clears *image.
void XrReleaseImageHeader(XrImage** image);

// Releases pixel block and record and clears *image; *image null is a no-op.
void XrReleaseImage(XrImage** image);

// A new record with the same fields and a copy of the pixels (a source
// without data gives a copy without data), or null.
XrImage* XrCloneImage(const XrImage* src);
