// Non-finger decision by texture: seventeen features of the image at full and
// at one-quarter scale (grey-level co-occurrence and gradient-magnitude
// histograms of the median-filtered, locally stretched image), normalised and
// run through a 17-13-13-2 network whose finger probability is compared with
// a settable threshold. Also the noise test, the coverage check by dark 8 x 8
// blocks and grey-level spread, the physical-area percentage and the setters
// of the classifier's globals.
//
// Callers: the configuration interface's non-finger entry points and setter
// (XrNonFingerPredict, XrSetNonFingerDetectParam), the predictor wrappers, the
// slide consistency check, the template builder's noise test.
//
// What always holds:
// - Seven parameter sets (normalisation mean and std, three layers; 478
//   floats each) chosen by g_chipId, g_moduleType and g_nonFingerVer at the
//   time of the call. Their values are trained constants that are not part of
//   this source: each set is read, once per process, from the weight file
//   "non_finger_mlp_set<N>.xrw" in the predictors' weight folder (format and
//   folder of xr_cnn_weights.h), and a placeholder file is logged once when it
//   is read. A set that cannot be read makes the network report -10.
// - Every buffer comes from XrSafeAlloc and is released on every exit; the
//   probability is written only when the network ran.
#pragma once

#include <cstdint>

#include "sensorlib/predict/xr_cnn_weights.h"

struct ST_NonFingerFeature {
    float f[17];
};
static_assert(sizeof(ST_NonFingerFeature) == 68, "seventeen floats, no padding");

extern float g_nonFingerThr;    // finger-probability threshold (0.7)
extern uint8_t g_nonFingerVer;  // version flag of the chip-8 sets (0)

inline constexpr int32_t kXrNonFingerSets = 7;
inline constexpr int32_t kXrNonFingerParams = 478;

// 0 a finger, -5 not a finger (probability at or below the threshold), -1 null
// image (or a side below 12), -2 no memory, -3 median failed, -4 local
// stretch failed, -9 co-occurrence matrix failed, -6 its features failed, -7
// gradient features failed, -8 subsampling failed, -10 parameter set missing.
// probability may be null.
int32_t XrNonFingerPredict(const uint8_t* image, uint16_t width, uint16_t height, float* probability);
// 1 when p <= g_nonFingerThr (also for p not a number), else 0; -1 null
// features, -2 parameter set missing. Writes p (probability may be null).
int32_t XrNonFingerClassify(const ST_NonFingerFeature* features, float* probability);
// x[i] = (x[i] - mean[i]) / std[i] with the selected set; -1 null, -2 set missing.
int32_t XrNonFingerNormalize(float* x);
// One unit of layer 0 or 1 (tanh) or 2 (exp) of the selected set; 0 for any
// other layer, a null input or a missing set.
float XrNonFingerMlpLayer(const float* inputs, int32_t count, int32_t unit, int32_t layer);
// Parameter set 1..7 for the current chip id, module type and version flag.
int32_t XrNonFingerSelectSet(void);
// The storage layout of set 1..7 (null otherwise), for the weight files.
const ST_CnnWeightShape* XrNonFingerWeightShape(int32_t set);
// Forgets the loaded sets (the next use reads their files again).
void XrNonFingerReleaseSets(void);

// Version flag and threshold by level (0..8: 0.1 .. 0.9, 4 and above 8: 0.5).
void XrSetNonFingerDetectParam(uint8_t version, uint8_t level);
void XrNonFingerSetParam(uint8_t version, float threshold);
void XrNonFingerSetChipId(uint16_t id);
void XrNonFingerSetModuleType(uint16_t type);

// 0 not noise, -3 noise (at least 82 % of the pixels differ from their 7 x 7
// median by 1..32 or -1..-28), -1 null image or a side below 4, -2 no memory.
int32_t XrIsNoiseImage(const uint8_t* image, uint16_t height, uint16_t width);
// 0 finger-like, 1 too little coverage by dark blocks, 2 grey-level spread or
// mean out of range, -1 null image or a side below 2, -2 no memory. A level
// above 100 is taken as 80.
int32_t XrNonFingerImageCheck(const uint8_t* image, uint16_t width, uint16_t height, uint8_t level);
// Percentage of the pixels with 11 <= value <= 243; -1 null image, 0 for a
// zero size.
int32_t XrPhyAreaPercent(const uint8_t* image, uint16_t width, uint16_t height);

// The seventeen features of the image (statuses as XrNonFingerPredict).
int32_t XrNonFingerFeatures(const uint8_t* image, uint16_t width, uint16_t height, ST_NonFingerFeature* out);
// The steps, exposed for their tests.
int32_t XrLocalStretch11_u8(const uint8_t* src, uint16_t width, uint16_t height, uint8_t* dst);
int32_t XrGlcm8(const uint8_t* image, uint16_t width, uint16_t height, float* glcm);
int32_t XrGlcmFeatures(const float* glcm, float* out);
int32_t XrGradHistFeatures(const uint8_t* image, uint16_t width, uint16_t height, float* r);
int32_t XrSubsample4_u8(const uint8_t* src, uint16_t width, uint16_t height, uint8_t* dst);
