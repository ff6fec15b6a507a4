// Template overlap by contours: when a sample matches one sub-template of a
// finger weakly, its other sub-templates aligned to the same reference slot
// confirm (1), contradict (-1) or say nothing (0) about the match. Each
// candidate's share of the sample and the share both sub-templates cover come
// from the alignment data alone (polygon areas); both templates are cut down
// to the common region (cross templates) and matched again.
//
// Callers: matching against the enrolled fingers (the multi-template cross
// check). Helpers: cross-template allocation and filling, in-place cropping,
// the mask-overlap count, the relative-transform overlap ratio, cloning.
//
// What always holds: the two cross templates are allocated once per call and
// released on every exit; a cross template holds at most 250 features; only
// the first six elements of a transform are read.
#pragma once

#include <cstdint>

#include "sensorlib/features/xr_template.h"
#include "sensorlib/features/xr_verify.h"

inline constexpr uint32_t kXrCrossTemplateFeatures = 250;

// 1 confirmed, 0 no evidence, -1 contradicted (also for a missing S, E or
// L), -2 when the cross templates cannot be allocated. A sub-template (or a
// sample) whose mask was made for another frame size than h x w gives no
// evidence.
int32_t XrTemplate2TemplateMatch(const ST_OrmelTemplate* S, const ST_OrmelEnrollTemplate* E, const uint8_t* L,
                                 int32_t h, int32_t w, ST_OrmelBestMatch R);
// A new cross template (feature room for 250), or null.
ST_OrmelTemplate* XrSafeAllocTemplateForCopy(void);
// Fills dst with src's fields, bit image and mask and the features that the
// transform maps into the frame widened by margins. 0; -1 missing arguments or
// buffers, or src buffers larger than dst's.
int32_t XrInitCrossTemplate(const ST_OrmelTemplate* src, const float* transform, int32_t w, int32_t h,
                            ST_OrmelTemplate* dst);
// Keeps, in place, the features the transform maps strictly within 5 pixels
// of the frame. 0; -1 missing arguments.
int32_t XrCropTemplateByTransform(ST_OrmelTemplate* t, int32_t w, int32_t h, const float* transform);
// Mask pixels whose mapped position lies within 3 pixels of the frame (16.16
// fixed point); -1 for a missing argument or no memory; 0 for a transform too
// large for 16.16 or not finite.
int32_t XrCountMaskOverlap(const uint8_t* mask, int32_t w, int32_t h, const float* transform);
// Share 0..1 of the frame that the relative motion A B^-1 keeps; -1 for null.
float XrCalcTransformPairOverlap(const float* a, const float* b, int32_t h, int32_t w);
// A deep copy of src in a new record, or null.
ST_OrmelTemplate* XrCloneSubTemplate(const ST_OrmelTemplate* src);
