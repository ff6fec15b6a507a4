// Orientations and descriptors of the detector's keypoints: gradient
// histograms of 36 bins (Gaussian-weighted for the histogram descriptor,
// unweighted for the binary one), the dominant orientation and clones for the
// further peaks, the rotated 4 x 4 x 8 gradient histogram turned into 256 bits
// by one of three comparison schemes (gDescrVariant), the binary descriptor of
// 45 rotated intensity samples compared in 256 fixed pairs, and the response
// order XrFeatureCmp.
//
// Callers: the detector entry points (xr_detector.h).
//
// What always holds:
// - Gradient caches: after detection the DoG images of the run are zero and
//   keep, for Gaussian level i of an octave, the gradient orientation in DoG
//   image i - 1 and its magnitude in DoG image i + 2 at the same pixel; an
//   entry whose two values are 0 is (re)computed on use.
// - Descriptor builders consume the detection data of the points they write
//   (freed and cleared); every builder clears all 256 bits first.
// - Weight tables are computed once from their formulas and rounded to six
//   decimals; entries may differ from classic stored tables in the sixth
//   decimal.
#pragma once

#include <cstdint>

#include "sensorlib/features/xr_detect_records.h"
#include "sensorlib/features/xr_mem_storage.h"
#include "sensorlib/features/xr_scale_space.h"
#include "sensorlib/features/xr_template.h"

inline constexpr int kXrOriHistBins = 36;
inline constexpr int kXrDescrCells = 4;
inline constexpr int kXrDescrBins = 8;
inline constexpr int kXrDescrHistLen = kXrDescrCells * kXrDescrCells * kXrDescrBins;  // 128
inline constexpr int kXrBriskPoints = 45;
inline constexpr int kXrBriskPairs = 256;

void XrCalcMfsFeatureOris(XrSeq* features, XrSeq* oriFeats, XrPyramid gaussPyr, XrPyramid dogPyr);
void XrCalcBriskFeatureOris(XrSeq* features, XrSeq* oriFeats, XrPyramid gaussPyr, XrPyramid dogPyr);
float* XrMfsOriHist(const XrImage* gauss, XrImage** dogOctave, const XrDetectionData* d, float* hist);
float* XrBriskOriHist(const XrImage* gauss, XrImage** dogOctave, const XrDetectionData* d, float* hist);
// Always 1. Orientation by the polynomial arctangent; magnitude sqrt(dx^2 +
// dy^2) for gDescrVariant 0 and 1, otherwise a phase value in [0, pi].
int32_t XrCalcGradMagOri(const XrImage* img, int32_t r, int32_t c, float* mag, float* ori);
// Every interior entry of the histogram descriptor's gradient caches (Gaussian
// levels 1..3 of every octave) at once, with XrCalcGradMagOri's values, so
// that the histograms read them instead of computing them sample by sample.
// Done only where the values are formed eight at a time (AVX2) and the
// magnitude is the plain one (gDescrVariant 0 or 1); otherwise nothing, and
// the caches fill on use with the same values.
void XrFillGradientCaches(XrPyramid gaussPyr, XrPyramid dogPyr, int32_t octvs, int32_t intvls);
// XrClearDogPyr followed by XrFillGradientCaches, where the filling applies:
// with no points, the DoG images are left byte for byte as those two leave
// them, but the entries the filling writes are not cleared first. With
// points (detector features with their detection data), only the 8-column
// row tiles that some point's orientation or descriptor window covers are
// filled and the other interior entries are cleared: every entry a histogram
// of those points (or of clones at the same place) reads holds the whole-level
// value, and every other one its value or zero (filled on use). Returns false,
// touching nothing, where the filling does not apply (the caller then clears).
bool XrClearAndFillGradientCaches(XrPyramid gaussPyr, XrPyramid dogPyr, int32_t octvs, uint32_t intvls,
                                  const XrSeq* points = nullptr);
void XrSmoothOriHist(float* hist);
float XrDominantOri(const float* hist, uint32_t* maxBin);
void XrAddGoodOriFeatures(XrSeq* oriFeats, const float* hist, uint32_t maxBin, float magThr,
                          XrDetectFeature* feat);
XrDetectFeature* XrCloneFeature(const XrDetectFeature* feat);
// static_cast<int>(std::round(x)) without the library call, for |x| < 2^31:
// x - trunc(x) is exact (trunc keeps x's leading bits), and rounding half away
// from zero steps once away from zero when that fraction reaches one half.
inline int32_t XrRoundHalfAway(double x) {
    const int32_t t = static_cast<int32_t>(x);
    const double f = x - t;
    return t + (f >= 0.5 ? 1 : 0) - (f <= -0.5 ? 1 : 0);
}
// The 4 x 4 x 8 gradient histogram of one point (cleared first; all zero
// when the point has no detection data of interval 1..3), read by the bit
// formers of XrComputeDescriptors.
void XrDescriptorHist(const XrDetectFeature* feat, XrPyramid gaussPyr, XrPyramid dogPyr, float* hist);
void XrComputeDescriptors(XrSeq* seq, ST_Feature* out, XrPyramid gaussPyr, XrPyramid dogPyr, int32_t d,
                          int32_t n);
void XrComputeBinaryDescriptors(XrSeq* seq, ST_Feature* out, XrPyramid gaussPyr);
void XrHistToDescr(const float* hist, ST_Feature* feat);
void XrHistToDescrMedian(const float* hist, ST_Feature* feat);
void XrHistToDescrCellMean(const float* hist, ST_Feature* feat);
void XrHistToDescrSelect(const float* hist, ST_Feature* feat);
// 1 when b's response is larger, -1 when a's is, 0 otherwise (largest first).
int32_t XrFeatureCmp(const void* a, const void* b, void* userData);

// Fixed data, exposed for tests: the orientation weight w(a, b) of interval
// 1..3 (a, b up to its radius 9, 11, 14), the descriptor weight of interval
// 1..3 (a, b up to 15), the sample pattern and the comparison pairs.
float XrOriWeight(int32_t intv, int32_t a, int32_t b);
float XrDescrWeight(int32_t intv, int32_t a, int32_t b);
void XrBriskPattern(int32_t p, float* u, float* v);
extern const uint8_t kXrBriskPairTable[kXrBriskPairs][2];
