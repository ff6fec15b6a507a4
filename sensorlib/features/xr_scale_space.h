// Scale-space extrema detection: the float scale space of an 8-bit image
// (Gaussian pyramid by box passes, difference-of-Gaussian pyramid), the search
// for points that are extrema among their 26 neighbours in space and scale,
// sub-pixel refinement by quadratic interpolation, the contrast and edge
// tests, feature scales, and the valid-pixel filter.
//
// Callers: the detector entry points (xr_detector.h); the orientation and
// descriptor stage reads the pyramids.
//
// What always holds:
// - A pyramid is an array of octaves, each an array of intvls + 3 float images
//   of the octave's size; octave o + 1 has half the width and height of
//   octave o. DoG image i of an octave is G(i) - G(i + 1) (the less smoothed
//   level minus the more smoothed one) for i <= intvls + 1; image intvls + 2 is
//   zero. Pyramids are built whole or not at all (null, nothing left).
// - intvls is 1 to 3: the smoothing tables end at level 5 = intvls + 2 (and the
//   search's border table at interval 5).
// - Every keypoint record handed out owns its detection data.
// - The image record's rows are addressed through widthStep.
#pragma once

#include <cstdint>

#include "sensorlib/features/xr_detect_records.h"
#include "sensorlib/features/xr_mem_storage.h"
#include "sensorlib/imagecore/xr_image.h"

typedef XrImage*** XrPyramid;  // [octave][level]

inline constexpr uint32_t kXrMaxPyrIntervals = 3;
inline constexpr int kXrInterpMaxSteps = 5;
// Border of the search by interval 1 .. 5.
inline constexpr int32_t kXrImgBorder[5] = {7, 8, 10, 13, 16};

XrImage* XrConvertToGray32(const XrImage* img);
XrImage* XrCreateInitImg(const XrImage* img, uint32_t imgDbl);
XrImage* XrDownSample(const XrImage* img);
XrPyramid XrBuildGaussPyr(XrImage* base, uint32_t octvs, uint32_t intvls);
XrPyramid XrBuildDogPyr(XrPyramid gaussPyr, uint32_t octvs, uint32_t intvls);
void XrClearDogPyr(XrPyramid dogPyr, int32_t octvs, uint32_t intvls);
void XrReleasePyr(XrPyramid* pyr, int32_t octvs, int32_t n);

// 0 and *features = a new sequence of XrDetectFeature in storage; -1 a null
// argument or intvls outside 1 .. 5; -2 no memory (nothing handed out).
int32_t XrScaleSpaceExtrema(XrPyramid dogPyr, int32_t octvs, int32_t intvls, int32_t curvThr,
                            XrSeq** features, XrMemStorage* storage, float contrThr);
// 1 maximum, -1 minimum, 0 neither.
int32_t XrIsExtremum(XrPyramid dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c);
XrDetectFeature* XrInterpExtremum(XrPyramid dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c,
                                  int32_t intvls, float contrThr);
void XrDeriv3D(XrPyramid dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, float g[3]);
void XrHessian3D(XrPyramid dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, float H[9]);
void XrInvertHessian3D(const float H[9], float out[9]);
void XrInterpStep(XrPyramid dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, float* xi, float* xr,
                  float* xc);
float XrInterpContr(XrPyramid dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, float xi, float xr,
                    float xc);
float XrGetPixel(const XrImage* img, int32_t r, int32_t c);
// A zeroed record with zeroed detection data, or null (nothing kept) when
// either part cannot be had.
XrDetectFeature* XrNewFeature(void);
uint32_t XrIsTooEdgeLike(const XrImage* dog, const XrDetectFeature* feat, int32_t r, int32_t c,
                         int32_t curvThr);
void XrCalcFeatureScales(XrSeq* features, uint32_t intvls, float sigma);
void XrAdjustForImgDbl(XrSeq* features);
// Keeps, in order, the points whose test pixel is usable; a point without a
// test pixel inside the image is dropped.
void XrInValidPixelSet(XrSeq* features, const uint8_t* bits, uint16_t rows, uint16_t cols);

// Frees the detection data of every record of the sequence (null is ignored).
void XrFreeSeqDetectionData(XrSeq* seq);
