// Raw-image flattening: a 16-bit raw frame into an 8-bit image with an even
// background.
//
// Samples below 200 are invalid and end white (255); each column's valid
// samples lose their mean, the result is scaled to 0..255, smoothed by the
// 3 x 3 mean, high-passed by the SPA tent stage (radius 5, eps 1/1920) and
// equalised by CLAHE over 12 x 12 tiles on a copy padded to whole tiles; the
// invalid pixels are whitened again after each of the last three steps.
// Callers: the acquisition's and the assessment's flattening entry points,
// which pass (raw, rows, cols, dst) unchanged. Only argument and memory
// failures are reported; a filtering step that cannot run leaves the image of
// the step before. Buffers are packed rows x cols; nothing logs.
#pragma once

#include <cstdint>

// 0; -1 null raw or dst, rows or cols below 1 or above 65535; -2 no memory.
int XrRawImageFlatten(const uint16_t* raw, int32_t rows, int32_t cols, uint8_t* dst);

// mask = 1 where raw >= 200; out = (v - gMin) * 255 / (gMax - gMin) rounded
// half away from zero for valid samples of columns with a positive range (v
// the sample minus its column's mean), 255 for the others; all 0 when the
// global range is below 1e-5. 0; -1 null buffer or size below 1; -2 no memory.
int XrRawColumnNormalise(const uint16_t* raw, int32_t rows, int32_t cols, uint8_t* out, uint8_t* mask);

// Pads the image by p = 12 - (height mod 24) / 2, runs XrClahe (12 x 12 tiles,
// 256 bins, 0..255) and copies the interior back. 0; -1 null image or clip not
// below 1.0; -2 no memory; -3 the border does not fit the image; -4 XrClahe
// failed (image unchanged).
int XrFlattenClahe(uint8_t* img, uint16_t width, uint16_t height, float clip);

// Symmetric border of p on every side (edge sample repeated) into a
// (width + 2p) x (height + 2p) buffer. 0; -1 null buffer or p above width or
// height.
int XrClahePad(const uint8_t* src, uint16_t width, uint16_t height, uint16_t p, uint8_t* dst);
