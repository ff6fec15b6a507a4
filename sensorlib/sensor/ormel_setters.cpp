// Configuration setters (see ormel_setters.h). Each writes the record through
// Cfg(), which is null when the record does not exist, then its copies.
#include "sensorlib/sensor/ormel_setters.h"

#include <cstring>

#include "sensorlib/assess/xr_matcher_settings.h"
#include "sensorlib/assess/xr_non_finger.h"
#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/sensor/ormel_config_info.h"
#include "sensorlib/sensor/ormel_lists.h"
#include "sensorlib/sensor/ormel_sensor_instance.h"

namespace {

// Read afresh at each use, since ormel_SensorResourceCreate replaces the record. Without a record,
// a setter that also has a copy elsewhere still updates that copy, and one that has none either
// does nothing or returns -1.
ST_OrmelConfigInfo* Cfg() { return g_ormelConfigInfo; }

// Reduces any non-zero value to 1, so 3 becomes 1.
uint8_t Flag(uint8_t v) { return v != 0 ? 1 : 0; }

// Limits the mode to 0 or 1, so 2 becomes 1 with a warning; name is the calling setter's, so that
// the log line tells which call was out of range.
uint8_t ClampNonFingerMode(uint8_t mode, const char* name) {
    if (mode > 1) {
        XR_LOG(XR_LOG_WARN, "brenvolta-lib:%s...err: ver > 1, set ver = 1\n", name);
        return 1;
    }
    return mode;
}

// Accepts 0..2; 5 becomes 2 with a warning under the calling setter's name.
uint8_t ClampFakeFingerMethod(uint8_t method, const char* name) {
    if (method > 2) {
        XR_LOG(XR_LOG_WARN, "brenvolta-lib:%s...err: method > 2, set method = 2\n", name);
        return 2;
    }
    return method;
}

// Scale x 100 truncated toward zero, in f32 as the record keeps it; a scale
// outside 0..655.35 gives a percentage outside u16 and is clipped to it.
uint16_t ScalePercent(float scale) {
    // 0.375 gives 37.5 and is stored as 37; nothing is rounded up.
    const float p = scale * 100.0f;
    // The negated test also catches NaN, for which every comparison is false, and returns 0 as for
    // a negative scale.
    if (!(p > 0.0f)) return 0;
    // The clip must come before the cast, because converting a float beyond the target's range is
    // undefined: a scale of 700 gives 70000 and returns 65535.
    if (p >= 65535.0f) return 65535;
    return static_cast<uint16_t>(p);
}

}  // namespace

// The record keeps the low 8 bits and the global the whole value: type 300 is 44 in the record and
// 300 in g_moduleType.
void ormel_SetModuleType(uint16_t type) {
    if (Cfg()) Cfg()->module_type = static_cast<uint8_t>(type);
    g_moduleType = type;
}

// The record takes the mode as given, the working copy only 0..4 and otherwise 1: mode 7 is stored
// as 7 and works as 1.
void ormel_SetAlgoMode(uint8_t mode) {
    if (Cfg()) Cfg()->algo_mode = mode;
    g_sensor_infor.algo_mode = mode <= 4 ? mode : 1;
}

// The mode is limited before both writes, so record and copy agree. Version and level reach only
// the record here; ormel_SetNonFingerDetectParam also hands them to the detector's own settings.
void ormel_SetNonFingerDetect(uint8_t mode, uint8_t version, uint8_t level) {
    mode = ClampNonFingerMode(mode, "ormel_SetNonFingerDetect");
    if (Cfg()) {
        Cfg()->non_finger_detect_mode = mode;
        Cfg()->non_finger_version = version;
        Cfg()->non_finger_level = level;
    }
    g_sensor_infor.non_finger_detect = mode;
}

// Changes the mode alone and leaves the version and level in the record untouched.
void ormel_SetNonFingerDetectVer(uint8_t mode) {
    mode = ClampNonFingerMode(mode, "ormel_SetNonFingerDetectVer");
    if (Cfg()) Cfg()->non_finger_detect_mode = mode;
    g_sensor_infor.non_finger_detect = mode;
}

void ormel_SetNonFingerDetectParam(uint8_t version, uint8_t level) {
    if (Cfg()) {
        Cfg()->non_finger_version = version;
        Cfg()->non_finger_level = level;
    }
    XrSetNonFingerDetectParam(version, level);
}

// ormel_InitFpAlg passes the record's method to XrPredictModelReinit, so it has to be set before
// that call. The other two parameters are kept in the record only.
void ormel_SetFakeFingerDetect(uint8_t method, uint8_t param2, uint8_t param3) {
    method = ClampFakeFingerMethod(method, "ormel_SetFakeFingerDetect");
    if (Cfg()) {
        Cfg()->fake_finger_method = method;
        Cfg()->fake_finger_param2 = param2;
        Cfg()->fake_finger_param3 = param3;
    }
    g_sensor_infor.fake_finger_method = method;
}

// Same limit and same two targets for the method, but the two extra parameters keep their values.
void ormel_SetTrueFalseFingerDetect(uint8_t method) {
    method = ClampFakeFingerMethod(method, "ormel_SetTrueFalseFingerDetect");
    if (Cfg()) Cfg()->fake_finger_method = method;
    g_sensor_infor.fake_finger_method = method;
}

// The record keeps the raw value and the copy a plain 0 or 1: 3 is stored as 3 and copied as 1.
void ormel_SetForeignBodyAttackSwitch(uint8_t v) {
    if (Cfg()) Cfg()->foreign_body_attack = v;
    g_sensor_infor.foreign_body_attack = Flag(v);
}

void ormel_SpaEn(uint8_t v) {
    if (Cfg()) Cfg()->spa_en = v;
    g_sensor_infor.spa_en = v;
}

// Three places hold this mode and have to change together: the record, the sensor information and
// the matcher setting.
void ormel_SetBadPixBitRef(uint8_t mode) {
    if (Cfg()) Cfg()->bad_pix_mode = mode;
    g_sensor_infor.bad_pix_bit_ref = mode;
    XrSetBadPixValidBitRefEn(mode);
}

void ormel_SetValidBitRef(uint8_t v) { XrSetValidFlgEn(v); }

void ormel_SetAdjustMatchEn(uint8_t v) {
    if (Cfg()) Cfg()->adjust_match_en = v;
    g_sensor_infor.adjust_match_en = v;
}

// The configuration record and the slide-enrolment record each keep the mode, and each write is
// skipped on its own when that record is absent.
void ormel_SetSlideEnrollEn(uint8_t mode) {
    if (Cfg()) Cfg()->slide_enroll_en = mode;
    ormel_set_slide_enroll_enable(mode);
}

void ormel_SetSlideEnrollOption(uint8_t v) {
    if (Cfg()) Cfg()->slide_enroll_option = v;
    ormel_set_slide_enroll_option(v);
}

void ormel_EnrollNonFingerDetect(uint8_t v) {
    if (Cfg()) Cfg()->enroll_non_finger_detect = v;
}

// Stored as given, unlike the identify counterpart; ormel_InitFpAlg hands it to the predictor
// models, so it belongs before the init.
void ormel_EnrollNonFingerDetectNet(uint8_t net) {
    if (Cfg()) Cfg()->enroll_non_finger_net = net;
}

void ormel_EnrollmentDuplicateCheckEn(uint8_t v) {
    if (Cfg()) Cfg()->duplicate_check_en = v;
}

// The record holds 8 bits and the sensor information the full count, so the two agree only up to
// 255.
void ormel_SetFpAlgMaxTpl(uint32_t count) {
    if (Cfg()) Cfg()->alg_max_tpl = static_cast<uint8_t>(count);
    g_sensor_infor.alg_max_tpl_count = count;
}

void ormel_SetEnrollMaxTpl(uint32_t count) {
    if (Cfg()) Cfg()->enroll_max_tpl = static_cast<uint8_t>(count);
    g_sensor_infor.enroll_max_tpl_count = count;
}

// The setting lives in the record alone, so a missing record is reported with -1. The scale is
// kept in two forms that must stay in step, the fraction and its percentage: 0.375 is stored with
// 37.
int32_t ormel_SetImageValidAreaScale(float scale) {
    if (!Cfg()) return -1;
    Cfg()->enroll_valid_area_scale = scale;
    Cfg()->enroll_area_thr = ScalePercent(scale);
    return 0;
}

void ormel_SetImageQualityScore(uint8_t score) {
    if (Cfg()) Cfg()->enroll_quality_threshold = score;
}

int32_t ormel_SetImageValidCondScale(uint8_t value) {
    if (!Cfg()) return -1;
    Cfg()->enroll_cond_thr = value;
    return 0;
}

void ormel_SetEnrollmentTipsEn(uint32_t mode) {
    if (Cfg()) Cfg()->enroll_tips_en = mode;
}

// All four values change together or, without a record, none does.
void ormel_SetEnrollmentTipsParameter(uint32_t p1, uint32_t p2, uint8_t p3, uint8_t p4) {
    if (!Cfg()) return;
    Cfg()->enroll_tips_param1 = p1;
    Cfg()->enroll_tips_param2 = p2;
    Cfg()->enroll_tips_param3 = p3;
    Cfg()->enroll_tips_param4 = p4;
}

void ormel_IdentifyNonFingerDetect(uint8_t v) {
    if (Cfg()) Cfg()->identify_non_finger_detect = v;
}

// Any non-zero choice is stored as 2, so 1 and 2 have the same effect.
void ormel_IdentifyNonFingerDetectNet(uint8_t net) {
    if (Cfg()) Cfg()->identify_non_finger_net = net != 0 ? 2 : 0;
}

// Spreads one level over the record, the sensor information and the automatic matching levels. Low
// and base both take the level itself, the high one is derived from the score table, and each call
// sets recallEn to 1, whatever it was before.
void ormel_SetAlgFarLevel(uint8_t level) {
    // The far-level tables hold levels 0..28 only.
    level = XrClampFarLevel(level);
    // From here on only the limited level may be used, because the lookup below takes it as a
    // position in the table.
    if (Cfg()) Cfg()->far_level = level;
    g_sensor_infor.far_level = level;
    gAutoMatchLevel.verifyFarLevelLow = level;
    gAutoMatchLevel.verifyFarLevelBase = level;
    gAutoMatchLevel.verifyFarLevelHigh = XrFarLevelUpper(gFarLevelScoreThr, level);
    gAutoMatchLevel.recallEn = 1;
}

// The verify side of ormel_SetImageValidAreaScale, with the same conversion to a percentage but
// its own two fields.
int32_t ormel_SetImageVerifyValidAreaScale(float scale) {
    if (!Cfg()) return -1;
    Cfg()->verify_valid_area_scale = scale;
    Cfg()->verify_area_thr = ScalePercent(scale);
    return 0;
}

void ormel_SetImageVerifyQualityScore(uint8_t score) {
    if (Cfg()) Cfg()->verify_quality_threshold = score;
}

int32_t ormel_SetImageVerifyValidCondScale(uint8_t value) {
    if (!Cfg()) return -1;
    Cfg()->verify_cond_thr = value;
    return 0;
}

// The count serves twice more: as the number of images of a slide verify loop, and in
// ormel_InitFpAlg as the least count for which the image-info buffer is sized. Set it before the
// init.
void ormel_SetImageRescanCnt(uint8_t count) {
    if (Cfg()) Cfg()->image_rescan_cnt = count;
    ormel_set_slide_verify_image_cnt(count);
}

void ormel_SetNormalImageRescanCnt(uint8_t count) {
    if (Cfg()) Cfg()->normal_image_rescan_cnt = count;
}

void ormel_SetRescanOverlapAreaThreshold(uint8_t percent) {
    // A percentage, so 120 is stored as 100.
    if (Cfg()) Cfg()->rescan_overlap_area_thr = percent >= 100 ? 100 : percent;
}

void ormel_SetForceIdentifyEnable(uint8_t v) {
    if (Cfg()) Cfg()->force_identify_en = v;
}

void ormel_SetMultiAreaMatchEn(uint8_t v) {
    if (Cfg()) Cfg()->multi_area_match_en = v;
    g_sensor_infor.multi_area_match_en = v;
}

void ormel_SetMulTemplateCrossCheckEn(uint8_t v) {
    if (Cfg()) Cfg()->mul_template_cross_check_en = v;
    g_sensor_infor.mul_template_cross_check_en = v;
}

void ormel_SetTemplateBuffEn(uint8_t v) {
    if (Cfg()) Cfg()->template_buff_en = v;
    g_sensor_infor.template_buff_en = v;
}

void ormel_SetNegativeTemplateBuffEn(uint8_t v) {
    if (Cfg()) Cfg()->negative_template_buff_en = v;
    g_sensor_infor.negative_template_buff_en = v;
}

void ormel_SetClassifierOn(uint8_t v) {
    if (Cfg()) Cfg()->classifier_on = v;
    g_sensor_infor.classifier_on = v;
}

void ormel_SetAbnormalImgDetectMode(uint8_t mode) {
    if (Cfg()) Cfg()->abnormal_img_detect_mode = mode;
}

// Works like ormel_SetAlgFarLevel for template updates, with a score table of its own; the verify
// levels and recallEn are not touched.
void ormel_SetUpdateTemplateFarLevel(uint8_t level) {
    level = XrClampFarLevel(level);
    if (Cfg()) Cfg()->update_far_level = level;
    g_sensor_infor.update_far_level = level;
    gAutoMatchLevel.updateFarLevelBase = level;
    gAutoMatchLevel.updateFarLevelHigh = XrFarLevelUpper(gUpdateFarLevelScoreThr, level);
}

void ormel_UpdateTemplateOutsideEn(uint8_t v) {
    if (Cfg()) Cfg()->update_outside_en = v;
    g_sensor_infor.update_outside_en = v;
}

void ormel_SetSmallAreaImageUpdateEn(uint8_t v) {
    if (Cfg()) Cfg()->small_area_image_update_en = v;
}

void ormel_SetBinImageEnhance(uint8_t v) {
    if (Cfg()) Cfg()->bin_image_enhance = v;
    g_sensor_infor.bin_image_enhance = v;
}

// Only the switch is reduced to 0 or 1; both parameters are stored as given.
void ormel_SetImageContrastEnhance(uint8_t enable, uint8_t p1, uint8_t p2) {
    if (!Cfg()) return;
    Cfg()->contrast_enhance_en = Flag(enable);
    Cfg()->contrast_enhance_param1 = p1;
    Cfg()->contrast_enhance_param2 = p2;
}

void ormel_SetImageStretchEn(uint8_t v) {
    if (Cfg()) Cfg()->image_stretch_en = v;
    g_sensor_infor.image_stretch_en = v;
}

// Sets switch and parameter in one call; the two setters below change one of them and leave the
// other.
void ormel_FilterEnhance(uint8_t enable, uint8_t param) {
    if (!Cfg()) return;
    Cfg()->filter_enhance_en = enable;
    Cfg()->filter_enhance_param = param;
}

void ormel_SetFilterEnhanceEn(uint8_t enable) {
    if (Cfg()) Cfg()->filter_enhance_en = enable;
}

void ormel_SetFilterEnhanceParam(uint8_t param) {
    if (Cfg()) Cfg()->filter_enhance_param = param;
}

void ormel_SetImproveFeatureEn(uint8_t v) {
    if (Cfg()) Cfg()->improve_feature_en = v;
}

// The record is what can be read back, the global is what takes effect on logging, so both are
// written; the global changes even without a record.
void ormel_DebugInfoSwitch(uint8_t mode) {
    if (Cfg()) Cfg()->debug_info_switch = mode;
    ormel_log_mode = mode;
}

void ormel_SetLogLevel(uint8_t level) {
    if (Cfg()) Cfg()->log_level = level;
    ormel_log_level = level;
}

void ormel_PrintFuncTime(uint8_t on) {
    if (Cfg()) Cfg()->print_func_time = on;
    ormel_print_func_time = on;
}

void ormel_SetImageSaveEn(uint8_t v) {
    if (Cfg()) Cfg()->image_save_en = v;
}

// Writes the configuration record only; the mode last sent to the controller is a separate field
// of the SPI record and does not change here.
int32_t ormel_SetMcuInterrupMode(uint8_t mode) {
    if (!Cfg()) return -1;
    Cfg()->interrupt_mode = mode;
    return 0;
}

// Goes to the SPI record, so a new SPI instance falls back to 1014. Nothing is checked here: -1
// becomes 4294967295, which the image read refuses as larger than its transfer buffer. The log
// line appears even when there is no record to write.
void ormel_SetTransferBytesMax(int32_t bytes) {
    ormel_set_transfer_bytes_max(static_cast<uint32_t>(bytes));
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:ormel_SetTransferBytesMax : %d\n", bytes);
}

// The global count sizes the image-info buffer in ormel_InitFpAlg, which may also raise it; a new
// count changes the buffer only at the next init. The slide-enrolment record gets the value as
// given here.
void ormel_SetSlideEnrollGetImageCnt(uint8_t count) {
    g_slideEnrollGetImageCnt = count;
    ormel_set_slide_enroll_image_cnt(count);
}

// The value is stored without squaring, although the field is a variance: for a deviation of 15
// pass 225.
void ormel_InitStandardDeviationThr(uint32_t thr) { ormel_set_slide_std_dev_thr(thr); }

void ormel_SetSlideNoUsefulLimit(uint8_t count) { ormel_set_slide_no_useful_limit(count); }

void ormel_SetOneSlideEnrollMaxTpls(uint8_t count) {
    if (Cfg()) Cfg()->one_slide_max_tpls = count;
}

// Stored as given, without the limit of 100 that the rescan overlap threshold has.
void ormel_SetSlideEnrollArealapThreshold(uint8_t percent) {
    if (Cfg()) Cfg()->slide_arealap_thr = percent;
}

void ormel_SetSlideEnrollSpeedThreshold(uint8_t v) {
    if (Cfg()) Cfg()->slide_enroll_speed_thr = v;
}

void ormel_SetSlideVerifySpeedThreshold(uint8_t v) {
    if (Cfg()) Cfg()->slide_verify_speed_thr = v;
}

void ormel_SetImageNoiseFilter(uint8_t v) {
    if (Cfg()) Cfg()->image_noise_filter = v;
}

void ormel_SetMLOGOEnhance(uint8_t v) {
    if (Cfg()) Cfg()->mlogo_enhance = Flag(v);
}

void ormel_SetDirtyParameter(uint8_t p1, uint8_t p2, uint8_t p3) {
    if (!Cfg()) return;
    Cfg()->dirty_param1 = p1;
    Cfg()->dirty_param2 = p2;
    Cfg()->dirty_param3 = p3;
}

void ormel_VerifyQuicklyEn(uint8_t v) {
    if (Cfg()) Cfg()->verify_quickly_en = v;
}

void ormel_SetImprovedLevel(uint8_t level) { g_sensor_infor.improved_level = level; }

// The argument has no name and is not read: each call sets the flag to 1, also when 0 is passed.
void ormel_SetImprovedFrrEn(uint8_t) { g_sensor_infor.improved_frr_en = 1; }

void ormel_SetUpdateTemplateAreaThreshold(uint16_t v) { g_sensor_infor.update_area_threshold = v; }

void ormel_SetUpdateTemplateThreshold(uint16_t v) { g_sensor_infor.update_threshold = v; }

void ormel_SetImageRepeatMode(uint8_t mode) {
    if (Cfg()) Cfg()->image_repeat_mode = mode;
}

// This and the next three setters keep their value only in the record, so they return -1 when it
// is absent.
int32_t ormel_SetSlideAreaThreshold(uint16_t v) {
    if (!Cfg()) return -1;
    Cfg()->slide_area_thr = v;
    return 0;
}

int32_t ormel_SetIdentifyAreaThreshold(uint16_t v) {
    if (!Cfg()) return -1;
    Cfg()->area_thr = v;
    return 0;
}

int32_t ormel_SetResultAreaThreshold(uint16_t v) {
    if (!Cfg()) return -1;
    Cfg()->result_area_thr = v;
    return 0;
}

int32_t ormel_SetWetThreshold(uint32_t v) {
    if (!Cfg()) return -1;
    Cfg()->wet_thr = v;
    return 0;
}

void ormel_SetCoverAreaRatio(float ratio) {
    if (Cfg()) Cfg()->cover_area_ratio = ratio;
}

void ormel_SetSpareOption(uint8_t v) {
    if (Cfg()) Cfg()->spare_option = v;
}

void ormel_SetSpareOption2(uint8_t v) {
    if (Cfg()) Cfg()->spare_option2 = v;
}

// One value feeds two records under different letters: option A of the sensor record and option B
// of the SPI record. Option A of the SPI record has its own setter, ormel_SetSpiOptionA.
void ormel_SetSensorOptionA(uint8_t v) {
    ormel_set_sensor_option_a(v);
    ormel_set_spi_option_b(v);
}

void ormel_SetSensorOptionB(uint8_t v) { ormel_set_sensor_option_b(v); }

void ormel_SetSpiOptionA(uint8_t v) { ormel_set_spi_option_a(v); }

// Overwrites the last identify and the last match result together, so the two cannot differ after
// this call.
void ormel_SetIdentifyResult(int32_t value) {
    g_lastIdentifyRet = value;
    g_lastMatchRet = value;
}

void ormel_SetImageAdjust(uint8_t adjust) { ormel_set_image_adjust(adjust); }

void ormel_SetMaxFeatureNum(uint16_t n) { XrSetMaxFeatureNum(n); }

void ormel_GetSaveImageBuff(uint8_t* dst, uint16_t length, uint8_t count) {
    ormel_get_sensor_image_buff(dst, length, count);
}

uint8_t ormel_GetSaveImageNum(uint8_t* out) { return ormel_get_sensor_image_num(out); }

// Copies from the start of frameBuf1, where the base-compensated reads leave their last image. The
// caller's buffer must hold length bytes, and a length of 0 copies nothing and returns 0.
int32_t ormel_GetSpiImageBuff(uint8_t* buffer, uint16_t length) {
    if (buffer == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:input buffer = NULL\n");
        return -1;
    }
    const ST_SpiInstance* spi = g_spiInstance;
    // The length is held against the buffer size, not against the image: 25600 passes and 25601
    // fails, while a 96 x 96 image of one byte a pixel fills only the first 9216 bytes.
    if (spi == nullptr || spi->frameBuf1 == nullptr || length > kXrSpiFrameBufBytes) return -1;
    std::memcpy(buffer, spi->frameBuf1, length);
    return 0;
}
