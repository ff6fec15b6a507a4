// Resizing of XrImage records: nearest-neighbour for 8-bit images, every
// second sample for float images, separable cubic doubling (A = -0.75) and
// 2 x 2 mean halving. The features subsystem builds its scale-space pyramid
// from XrResizeDouble and XrResize. All images are addressed by their row
// stride; both images exist beforehand unless a function says it creates one.
#pragma once

#include "sensorlib/imagecore/xr_image.h"

// Writes the four cubic weights (A = -0.75) of samples s0..s3 for a position
// x in [0, 1) between s1 and s2. A null array logs and writes nothing.
void XrInterpolateCubic(float* coeffs, float x);

// Resizes src into dst (dst's own size is the target). 0 done; -1 a null image
// or a destination width or height of 0; 2 (positive) a source depth other
// than DEPTH_8U and DEPTH_32F. Other refusals are those of the depth path.
int XrResize(const XrImage* src, XrImage* dst);

// Nearest neighbour, both images DEPTH_8U. 0 done; -2 a depth not 8-bit; -1 a
// null image, an empty source or destination, or missing pixel data.
int XrResizeNearest_8u(const XrImage* src, XrImage* dst);

// dst(x, y) = src(2x, 2y), both DEPTH_32F. 0 done; -2 a depth not float; -1 a
// null or empty image, missing data, or a destination larger than half the
// source (rounded up), whose samples would lie outside it.
int XrDecimate2_32f(const XrImage* src, XrImage* dst);

// Fills the float dst of exactly twice src's width and height by separable
// cubic interpolation (sample j at source coordinate j/2 - 0.25). 1 done; 0
// when the intermediate image cannot be created, or the images are not float
// images of those sizes, or src is narrower or lower than 3.
int XrResizeDouble(const XrImage* src, XrImage* dst);

// A new image of half src's width and height, each pixel the mean of a 2 x 2
// block; null for a null source or data, an odd width or height, a depth other
// than DEPTH_32F, or no memory.
XrImage* XrHalveMean_32f(const XrImage* src);
