// Template building from one 8-bit sample of the configured sensor size: the
// quick builder XrGetQuickTemplate (at most 50 features, one octave, no
// quality and no mask) and the read accessors of the detector settings.
//
// Callers: the slide-enrolment versions, the PC enrolment entry and the
// identify-result explanation (quick builder).
//
// What always holds:
// - The template must be initialised (XrInitSubTemplate / XrCreateSubTemplate)
//   so that its bit-image buffer exists; its previous feature array is freed
//   first. On every failure the template has no feature array and zero feature
//   counts (featBufSize 0); on success featBufSize = 44 x (nFeatureNum[0] +
//   nFeatureNum[1]) and each set holds at most 255 points.
// - The image buffer is processed in place (spatial filter when it is on).
// - The quick builder restores the three settings it overrides
//   (gMaxFeatureNum unless it was above 300, g_validBitRef, g_badPixBitRef).
//
// Not here yet: the full builder XrGetTemplate, which needs the assessment
// area's stretch, quality and bad-pixel routines and the enhancement area's
// ridge blend and third bit-image builder.
#pragma once

#include <cstdint>

#include "sensorlib/features/xr_template.h"

inline constexpr uint16_t kXrDefaultMaxFeatureNum = 160;
inline constexpr uint16_t kXrQuickMaxFeatureNum = 50;

// 0; -1 a null argument, no memory or no feature sets (also an algorithm mode
// without a detector).
int32_t XrGetQuickTemplate(uint8_t* pImageBuff, ST_OrmelTemplate* ormel_template);

uint16_t XrGetSensorModelIndex(void);
uint16_t XrGetMaxFeatureNum(void);
uint16_t XrGetDefaultMaxFeatureNum(void);
uint8_t XrGetValidFlgEn(void);
uint8_t XrGetBadPixValidBitRefEn(void);
