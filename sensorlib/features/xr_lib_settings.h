// Library-side settings: internal setters that write the copies of the
// configuration values which assessment, template building, matching and the
// flows read (the fields of g_sensor_infor, g_chipId, g_moduleType), the two
// far-level setters with their upper-level rule, and two getters.
//
// Callers: none in the library (the configuration interface's public setters
// write the same copies themselves); hosts and tests that set the copies
// without a configuration record.
//
// What always holds: each setter writes exactly what its public twin writes
// outside the record and never touches the record. Far levels index the
// 29-entry tables gFarLevelScoreThr / gUpdateFarLevelScoreThr of the matcher
// state only after clamping to 0..28, and the upper level comes from the
// matcher's XrFarLevelUpper (28 where no later level lies 5 above).
#pragma once

#include <cstdint>

#include "sensorlib/assess/xr_matcher_settings.h"

void XrSetEnrollMaxTpl(uint32_t count);
void XrSetFpAlgMaxTpl(uint32_t count);
void XrSetSpaEn(uint8_t v);
void XrUpdateTemplateOutsideEn(uint8_t v);
void XrSetBadPixBitRef(uint8_t v);
void XrSetMultiAreaMatchEn(uint8_t v);
void XrSetBinImageEnhance(uint8_t v);
void XrSetNonFingerDetect(uint8_t v);
void XrSetFakeFingerDetect(uint8_t v);
void XrSetImageStretchEn(uint8_t v);
void XrSetClassifierOn(uint8_t v);
void XrSetNegativeTemplateBuffEn(uint8_t v);
void XrSetMulTemplateCrossCheckEn(uint8_t v);
void XrSetAdjustMatchEn(uint8_t v);
// 0..4 stored, any other mode stores 1.
void XrSetAlgoMode(uint8_t mode);
// 1 for a non-zero value, else 0.
void XrSetForeignBodyAttackSwitch(uint8_t v);
void XrSetChipId(uint16_t id);
void XrSetModuleType(uint16_t type);
// Both sign-extended to 32 bits; the square flag for 56 x 56, 52 x 52, 50 x 50.
void XrSetFpSensorColsRows(int16_t cols, int16_t rows);
// Verify far level (28 for larger values): the level, the record's lower and
// current verify levels, the upper verify level and the recall flag 1.
void XrSetAlgFarLevel(uint8_t level);
// Update far level (28 for larger values): the level, the record's lower
// update level and the upper update level on the update table.
void XrSetUpdateTemplateFarLevel(uint8_t level);
uint8_t XrGetAlgFarLevel(void);
// Copies gAlgInfor into the caller's record; a null record is ignored.
void XrGetAlgInfor(XrAlgInfor* out);
