// Template building from one 8-bit sample of the configured sensor size: the
// full builder XrGetTemplate (stretch, masks, region maps, spatial filter,
// grey fill or the mode-4 texture mask, the detector of the algorithm mode,
// the bit image), the quick builder XrGetQuickTemplate (at most 50 features,
// one octave, no quality and no mask) and the read accessors of the detector
// settings.
//
// Callers: enrolment, identification and offline evaluation (full builder);
// the slide-enrolment versions, the PC enrolment entry and the
// identify-result explanation (quick builder).
//
// What always holds:
// - The template must be initialised (XrInitSubTemplate / XrCreateSubTemplate)
//   so that its bit-image buffer exists; its previous feature array is freed
//   first. On every failure the template has no feature array and zero feature
//   counts (featBufSize 0); on success featBufSize = 44 x (nFeatureNum[0] +
//   nFeatureNum[1]) and each set holds at most 255 points.
// - The image buffer is processed in place (stretch, filters, and outside
//   mode 4 excluded pixels set to 128); callers keep a copy when they need it.
// - The four quality bytes the full builder stores are at most 100, whether
//   they were computed or handed in.
// - The quick builder restores the three settings it overrides
//   (gMaxFeatureNum unless it was above 300, g_validBitRef, g_badPixBitRef).
#pragma once

#include <cstdint>

#include "sensorlib/features/xr_template.h"
#include "sensorlib/imagecore/xr_state.h"

inline constexpr uint16_t kXrDefaultMaxFeatureNum = 160;
inline constexpr uint16_t kXrQuickMaxFeatureNum = 50;

// info null: the quality is computed. 0; -1 a null argument, a template whose
// mask or bit-image buffer is missing or sized for another sensor size
// (template untouched), or no memory; -2 the mode-4 texture mask failed; -3 no
// feature sets (an algorithm mode other than 0..4, a flat image, a failed
// detector).
int32_t XrGetTemplate(uint8_t* pImageBuff, ST_OrmelTemplate* ormel_template,
                      const ST_FpSensorImageInfo* info);

// 0; -1 a null argument, a template whose bit-image buffer is sized for
// another sensor size (image and template untouched), no memory or no
// feature sets (also an algorithm mode without a detector).
int32_t XrGetQuickTemplate(uint8_t* pImageBuff, ST_OrmelTemplate* ormel_template);

uint16_t XrGetSensorModelIndex(void);
uint16_t XrGetMaxFeatureNum(void);
uint16_t XrGetDefaultMaxFeatureNum(void);
uint8_t XrGetValidFlgEn(void);
uint8_t XrGetBadPixValidBitRefEn(void);
