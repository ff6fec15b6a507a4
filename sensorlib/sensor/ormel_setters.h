// Configuration setters of the sensor library: one small function per setting
// that writes the configuration record, and the copies the other parts read
// (the matcher's settings g_sensor_infor, the far-level state gAutoMatchLevel,
// the detector switches, the log and timing switches, the SPI, slide-
// enrolment and sensor instances); getters and forwarders to the lists, the
// matcher and the SPI instance.
//
// Callers: a host (the test library's per-model setup) between resource
// creation and algorithm init, in the order of the configuration dump.
//
// What always holds: out-of-range values are corrected, never refused
// (non-finger mode above 1 is 1, fake-finger method above 2 is 2, each with a
// level-4 line; a rescan overlap above 100 is 100; an identify net other than
// 0 is 2; an algorithm mode above 4 is mirrored as 1; a far level above 28 is
// 28). The copies outside the record are written whether or not the record
// exists; without the record its fields are skipped and the setters with a
// result return -1.
//
// In the controller-settings unit (ormel_mcu_settings.h): ormel_SetImageBit,
// ormel_SetMcuStateCheckMode, ormel_GetImageBit, ormel_GetMcuStateCheckMode,
// ormel_GetMcuInterruptMode, ormel_FingerDetect, ormel_FactoryFingerDetect
// (they forward to the controller operations).
#pragma once

#include <cstdint>

void ormel_SetModuleType(uint16_t type);
void ormel_SetAlgoMode(uint8_t mode);
void ormel_SetNonFingerDetect(uint8_t mode, uint8_t version, uint8_t level);
void ormel_SetNonFingerDetectVer(uint8_t mode);
// The record's non-finger version and level, then XrSetNonFingerDetectParam.
void ormel_SetNonFingerDetectParam(uint8_t version, uint8_t level);
void ormel_SetFakeFingerDetect(uint8_t method, uint8_t param2, uint8_t param3);
void ormel_SetTrueFalseFingerDetect(uint8_t method);
void ormel_SetForeignBodyAttackSwitch(uint8_t v);
void ormel_SpaEn(uint8_t v);
void ormel_SetBadPixBitRef(uint8_t mode);
void ormel_SetValidBitRef(uint8_t v);
void ormel_SetAdjustMatchEn(uint8_t v);
void ormel_SetSlideEnrollEn(uint8_t mode);
void ormel_SetSlideEnrollOption(uint8_t v);
void ormel_EnrollNonFingerDetect(uint8_t v);
void ormel_EnrollNonFingerDetectNet(uint8_t net);
void ormel_EnrollmentDuplicateCheckEn(uint8_t v);
void ormel_SetFpAlgMaxTpl(uint32_t count);
void ormel_SetEnrollMaxTpl(uint32_t count);
int32_t ormel_SetImageValidAreaScale(float scale);
void ormel_SetImageQualityScore(uint8_t score);
int32_t ormel_SetImageValidCondScale(uint8_t value);
void ormel_SetEnrollmentTipsEn(uint32_t mode);
void ormel_SetEnrollmentTipsParameter(uint32_t p1, uint32_t p2, uint8_t p3, uint8_t p4);
void ormel_IdentifyNonFingerDetect(uint8_t v);
void ormel_IdentifyNonFingerDetectNet(uint8_t net);
// Verify far level v (28 for larger values) in the record, the mirror and
// gAutoMatchLevel (low, base), the next verify level (the first level above v
// whose verify-table entry is at least v's + 5, else 28) and the set flag.
void ormel_SetAlgFarLevel(uint8_t level);
int32_t ormel_SetImageVerifyValidAreaScale(float scale);
void ormel_SetImageVerifyQualityScore(uint8_t score);
int32_t ormel_SetImageVerifyValidCondScale(uint8_t value);
void ormel_SetImageRescanCnt(uint8_t count);
void ormel_SetNormalImageRescanCnt(uint8_t count);
void ormel_SetRescanOverlapAreaThreshold(uint8_t percent);
void ormel_SetForceIdentifyEnable(uint8_t v);
void ormel_SetMultiAreaMatchEn(uint8_t v);
void ormel_SetMulTemplateCrossCheckEn(uint8_t v);
void ormel_SetTemplateBuffEn(uint8_t v);
void ormel_SetNegativeTemplateBuffEn(uint8_t v);
void ormel_SetClassifierOn(uint8_t v);
void ormel_SetAbnormalImgDetectMode(uint8_t mode);
// Update far level v (28 for larger values) and the next update level on the
// update table (no set flag).
void ormel_SetUpdateTemplateFarLevel(uint8_t level);
void ormel_UpdateTemplateOutsideEn(uint8_t v);
void ormel_SetSmallAreaImageUpdateEn(uint8_t v);
void ormel_SetBinImageEnhance(uint8_t v);
void ormel_SetImageContrastEnhance(uint8_t enable, uint8_t p1, uint8_t p2);
void ormel_SetImageStretchEn(uint8_t v);
void ormel_FilterEnhance(uint8_t enable, uint8_t param);
void ormel_SetFilterEnhanceEn(uint8_t enable);
void ormel_SetFilterEnhanceParam(uint8_t param);
void ormel_SetImproveFeatureEn(uint8_t v);
void ormel_DebugInfoSwitch(uint8_t mode);
void ormel_SetLogLevel(uint8_t level);
void ormel_PrintFuncTime(uint8_t on);
void ormel_SetImageSaveEn(uint8_t v);
int32_t ormel_SetMcuInterrupMode(uint8_t mode);  // record only; nothing is sent
void ormel_SetTransferBytesMax(int32_t bytes);
void ormel_SetSlideEnrollGetImageCnt(uint8_t count);
void ormel_InitStandardDeviationThr(uint32_t thr);
void ormel_SetSlideNoUsefulLimit(uint8_t count);
void ormel_SetOneSlideEnrollMaxTpls(uint8_t count);
void ormel_SetSlideEnrollArealapThreshold(uint8_t percent);
void ormel_SetSlideEnrollSpeedThreshold(uint8_t v);
void ormel_SetSlideVerifySpeedThreshold(uint8_t v);
void ormel_SetImageNoiseFilter(uint8_t v);
void ormel_SetMLOGOEnhance(uint8_t v);
void ormel_SetDirtyParameter(uint8_t p1, uint8_t p2, uint8_t p3);
void ormel_VerifyQuicklyEn(uint8_t v);
void ormel_SetImprovedLevel(uint8_t level);
void ormel_SetImprovedFrrEn(uint8_t unused);  // the argument is not read
void ormel_SetUpdateTemplateAreaThreshold(uint16_t v);
void ormel_SetUpdateTemplateThreshold(uint16_t v);
void ormel_SetImageRepeatMode(uint8_t mode);
int32_t ormel_SetSlideAreaThreshold(uint16_t v);
int32_t ormel_SetIdentifyAreaThreshold(uint16_t v);
int32_t ormel_SetResultAreaThreshold(uint16_t v);
int32_t ormel_SetWetThreshold(uint32_t v);
void ormel_SetCoverAreaRatio(float ratio);
void ormel_SetSpareOption(uint8_t v);
void ormel_SetSpareOption2(uint8_t v);
void ormel_SetSensorOptionA(uint8_t v);  // sensor instance byte 3 and SPI option B
void ormel_SetSensorOptionB(uint8_t v);  // sensor instance byte 4
void ormel_SetSpiOptionA(uint8_t v);
// The flows' identify result and match result.
void ormel_SetIdentifyResult(int32_t value);

// Forwarders: each passes its arguments on and returns the callee's result.
void ormel_SetImageAdjust(uint8_t adjust);
void ormel_SetMaxFeatureNum(uint16_t n);
void ormel_GetSaveImageBuff(uint8_t* dst, uint16_t length, uint8_t count);
uint8_t ormel_GetSaveImageNum(uint8_t* out);
// Copies length bytes of SPI frame buffer 1 into buffer. 0; -1 (nothing
// copied) for a null buffer ("input buffer = NULL", level 5), a missing SPI
// instance or a length above the frame buffer's 25600 bytes.
int32_t ormel_GetSpiImageBuff(uint8_t* buffer, uint16_t length);
