// BMP files of the sensor library: uncompressed bitmaps with a 54-byte header.
//
// XrSaveBmp writes any XrImage (8-bit images with a 256-entry grey palette,
// other depths without one, for inspection only); rows are stored bottom-up,
// each file row the first R bytes of the image row, R = (width * bits / 8)
// rounded up to 4. XrLoadBmp reads back exactly that 8-bit layout (40-byte
// info header, full palette, rows at offset 1078). Nothing here logs; every
// path closes what it opened and releases what it allocated, and a failed
// write or a short file is reported, never taken for success.
#pragma once

#include <cstdint>

#include "sensorlib/imagecore/xr_image.h"

// 0 written; -1 null path or image, or an image without pixel rows to match
// its sizes; -2 the file cannot be opened ("wb"); -3 a write or the close
// failed (the file is then incomplete).
int XrSaveBmp(const char* path, const XrImage* image);

// A new 8-bit image, or null: null path, file not opened ("rb"), type not
// "BM", bits per pixel other than 8, a width or height of 0, no memory, or a
// file shorter than its header says. A negative height (top-down file) gives an all-zero image.
XrImage* XrLoadBmp(const char* path);

// Writes a dense buffer of rows x cols 8-bit pixels as a grey BMP. Returns
// XrSaveBmp's code, -1 for a null buffer, -4 when the image cannot be created.
int XrSaveBmpBuffer(const char* path, uint16_t cols, uint16_t rows, const uint8_t* buffer);
