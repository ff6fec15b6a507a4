// Feature detector entry points: the whole detector on one 8-bit image, from
// the scale space to the two feature sets (maxima and minima) as arrays of
// ST_Feature. XrGetMfsFeatures builds histogram descriptors, XrGetMfbFeatures
// binary ones.
//
// Caller: template building, which fills XrDetectParam from the detector
// settings (gAlgInfor, gMaxFeatureNum, g_validBitRef, g_badPixBitRef).
//
// What always holds:
// - The result is a pair of counts, the maxima count in the low and the
//   minima count in the high 32 bits. Whenever a set's array is handed out,
//   its count is that array's length; the arrays (possibly zero-length) belong
//   to the caller and go back with XrSafeFree.
// - A run that ends early (null input, missing mask, no memory for the initial
//   image, a pyramid, a storage or a sequence, or no point at all) returns
//   (0, 0) and writes neither *feat1 nor *feat2. A descriptor array that
//   cannot be had gives a null array and count 0 for that set only.
// - Everything else a run makes (images, pyramids, storages, detection data)
//   is released before it returns.
// - Lasting effects: gScaleSpaceMode, and for XrGetMfsFeatures gDescrVariant
//   (descrSel 1 -> 0, 2 -> 1); a reduced XrGetMfsFeatures run leaves
//   gMaxFeatureNum at 170.
#pragma once

#include <cstdint>

#include "sensorlib/features/xr_detect_records.h"
#include "sensorlib/features/xr_template.h"

inline constexpr int32_t kXrCandidateCut = 262;
inline constexpr int32_t kXrReducedCandidateCut = 160;
inline constexpr uint16_t kXrReducedMaxFeatureNum = 170;

uint64_t XrGetMfsFeatures(ST_Feature** feat1, ST_Feature** feat2, XrDetectParam p);
uint64_t XrGetMfbFeatures(ST_Feature** feat1, ST_Feature** feat2, XrDetectParam p);

inline uint32_t XrMaxExtremumCount(uint64_t counts) { return static_cast<uint32_t>(counts); }
inline uint32_t XrMinExtremumCount(uint64_t counts) { return static_cast<uint32_t>(counts >> 32); }
