// Border fills of 8-, 16- and 32-bit images, integral-image box means and
// fixed-point convolutions of dense buffers.
//
// Buffers are dense: pixel (x, y) of an image of width W is element y * W + x.
// A padded copy with horizontal border a and vertical border b is (W + 2a) x
// (H + 2b) with the image at column a, row b. Border rules: symmetric (the
// edge pixel repeated: ..., p1, p0 | p0, p1, ...) and replicate (p0, p0, ... |
// p0, p1, ...). The fills that widen 8- or 16-bit pixels store them as 32-bit
// values. Box means take the window sum from the integral image of the
// symmetric-padded image and round (sum / area + 0.5) in single precision.
// Convolutions correlate with the float kernel converted to 16.16 fixed point
// (each weight truncated), sum in 64 bits, add 32768 to a positive sum and
// subtract it otherwise, and shift right by 16 keeping the sign. Every function
// that allocates copies the source into its padded work image first, so dst
// may be src, and releases all it allocated on every path. Nothing is logged.
// Callers: the enhancement subsystem (the 32-bit and 8-bit box means, the 8-bit
// 7 x 7 convolution and the 16-bit 3 x 3 filter).
#pragma once

#include <cstdint>

// Replicate fill, vertical border b, horizontal border a. 0; -1 a null
// buffer, a negative size or border, or an empty image with a border.
int XrReplicateFill_u8(const uint8_t* src, int32_t height, int32_t width, int32_t b, int32_t a, uint8_t* dst);

// Symmetric fills into 32-bit padded buffers, vertical border b, horizontal
// border a. 0; -1 a null buffer, a negative size or border, or a border
// larger than the image in its direction (the reflection would leave it).
int XrMirrorFill_32s(const int32_t* src, int32_t height, int32_t width, int32_t b, int32_t a, int32_t* dst);
int XrMirrorFill_8u32s(const uint8_t* src, int32_t height, int32_t width, int32_t b, int32_t a, int32_t* dst);
int XrMirrorFill_16u32s(const uint16_t* src, int32_t height, int32_t width, int32_t b, int32_t a,
                        int32_t* dst);

// Replicate fill of a 16-bit image; note the horizontal border comes first.
// 0; -1 as XrReplicateFill_u8.
int XrReplicateFill_16u(const uint16_t* src, int32_t height, int32_t width, uint16_t hBorder,
                        uint16_t vBorder, uint16_t* dst);

// Integral image of a P x Q padded image into (P + 1) x (Q + 1) entries
// (row 0 and column 0 left as they are, zero in a fresh buffer): entry (i, j)
// is the sum of the pixels of rows < i and columns < j, wrapping in 32 bits.
void XrIntegralImage_32s(const int32_t* padded, int32_t p, int32_t q, int32_t* integral);

// Box means over (2rx + 1) x (2ry + 1) windows; the 8- and 16-bit members
// limit the mean to their range. Note: width before height. 0; -1 a null
// buffer, a size below 1, a negative radius, a radius larger than the image,
// or memory refused.
int XrIntegralBoxMean_32s(const int32_t* src, int32_t width, int32_t height, int32_t rx, int32_t ry,
                          int32_t* dst);
int XrIntegralBoxMean_8u(const uint8_t* src, int32_t width, int32_t height, int32_t rx, int32_t ry,
                         uint8_t* dst);
int XrIntegralBoxMean_16u(const uint16_t* src, int32_t width, int32_t height, int32_t rx, int32_t ry,
                          uint16_t* dst);

// Correlation with a kx x ky kernel (row by row). For an even size the window
// reaches k / 2 before the pixel and k / 2 - 1 after it. XrConvole limits the
// result to 0..255; the 32-bit members store it unlimited.
// 0; -1 a null buffer, a size or kernel side below 1, kx and ky both even (the
// 32-bit members also a 1 x 1 kernel), or a kernel half-size larger than the
// image (the symmetric border cannot be filled); -2 no memory.
int XrConvole(const uint8_t* src, int32_t width, int32_t height, const float* kernel, int32_t kx, int32_t ky,
              uint8_t* dst);
int XrConvolve_32s(const int32_t* src, int32_t width, int32_t height, const float* kernel, int32_t kx,
                   int32_t ky, int32_t* dst);
int XrConvolve_8u32s(const uint8_t* src, int32_t width, int32_t height, const float* kernel, int32_t kx,
                     int32_t ky, int32_t* dst);

// 3 x 3 fixed-point filter of a 16-bit image over a symmetric border of 1,
// the result limited to 0..255. 0 done; -1 a null buffer or a size below 1;
// -2 no memory.
int XrFilter3x3_16u(const uint16_t* src, int32_t width, int32_t height, const float* kernel, uint16_t* dst);
