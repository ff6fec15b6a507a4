// Gaussian smoothing of the scale-space float images and Gabor filters of
// 8-bit images.
//
// Gaussian family: XrGaussianSmoothBox approximates each pyramid level's
// Gaussian by 2 to 4 box-mean passes (the smoothing the features subsystem
// uses); XrGaussianSmooth / XrGaussianSmoothDyn are the exact separable
// Gaussians with the fixed half kernels or the run-time table of
// XrInitGaussKernels. Gabor family: XrGaborFilterBank (12 orientations, used by
// the enhancement subsystem) and XrGaborFilterOrient filter each pixel with
// the kernel chosen by the ridge orientation at that pixel.
#pragma once

#include <cstdint>

#include "sensorlib/imagecore/xr_image.h"

// A square kernel of size x size weights, row by row; data is an XrSafeAlloc
// block owned by the record.
struct ST_FilterKernel {
    int32_t size;
    float* data;
};

// Run-time Gaussian table: level count, kernel length per level, and half
// kernels of length / 2 + 1 weights (h[0] = 1) per level.
extern int32_t g_gaussLevels;
extern uint16_t* g_gaussKsize;
extern float** g_gaussKernels;

// Separable Gaussian of a float image with the fixed half kernel of pyramid
// level 0..5; near the borders only the taps inside the image are used and
// renormalised. dst may be src. 0; -1 on any failure (level outside 0..5,
// images not float images of one size, kernel length below 3, no memory).
int XrGaussianSmooth(const XrImage* src, XrImage* dst, int32_t level);

// The same with the kernel of the run-time table.
int XrGaussianSmoothDyn(const XrImage* src, XrImage* dst, int32_t level);

// Builds the run-time table for n levels. 0; -1 n < 4, sigma <= 0 or
// initSigma <= 0; -2 no memory (the table is then released entirely).
int XrInitGaussKernels(int32_t doubled, int32_t n, float sigma, float initSigma);

// Releases the run-time table and sets the level count to 0.
void XrReleaseGaussKernels(void);

// Box mean of width w (window 2 (w / 2) + 1, truncated at the image edges and
// scaled by the reciprocal of the pixels inside), float images of one size,
// dst distinct from src. A width below 2 copies. 1 done; 0 no memory or
// unusable images.
int XrBoxPass_32f(const XrImage* src, XrImage* dst, int32_t w);

// Gaussian approximation by box passes chosen by (mode, level): src -> temp,
// temp -> src, ...; dst gets the result of all passes (a copy of src with no
// pass). src is overwritten by the intermediate passes; src may equal dst.
// A distinct dst is the passes' work image, so a failure may leave it written.
// 1 done; 0 no memory, a failed pass, level above 5 or unusable images.
int XrGaussianSmoothBox(XrImage* src, XrImage* dst, uint16_t level, uint8_t mode);

// Gabor kernel of side 2 radius + 1 normalised to sum 1. 0; -1 null record,
// negative radius or zero wavelength; -2 no memory.
int XrGaborKernel(ST_FilterKernel* kernel, float gamma, float sigma, float theta, float psi, uint32_t lambda,
                  int32_t radius);

// Orientation bin of an angle in degrees for the given bin width; bin 0 is
// centred on 0 / 180 degrees.
int32_t XrOrientBin(int32_t angle, float binWidth);

// 12 oriented 7 x 7 kernels 15 degrees apart; each output is the tap-weighted
// mean of the in-image neighbours (the source pixel when the weighted sum is
// 0), clamped to 0..65535. 0; -1 null buffer, gamma or sigma <= 0.001; -2 no
// memory.
int XrGaborFilterBank(const uint8_t* src, const uint8_t* orient, uint16_t rows, uint16_t cols, float gamma,
                      float sigma, uint16_t* dst);

// The same with count kernels, the given wavelength and radius, 8-bit output
// clamped to 0..255. 0; -1 null buffer, gamma or sigma <= 0.001, count or
// lambda 0, radius below 1; -2 no memory.
int XrGaborFilterOrient(const uint8_t* src, const uint8_t* orient, uint16_t rows, uint16_t cols, float gamma,
                        float sigma, uint8_t count, uint32_t lambda, int32_t radius, uint8_t* dst);
