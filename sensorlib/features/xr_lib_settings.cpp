// Library-side settings (see xr_lib_settings.h). The copies live in
// xr_state.h under one name each; the far-level tables exist once, in the
// matcher state.
#include "sensorlib/features/xr_lib_settings.h"

#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/imagecore/xr_state.h"

// Writes individual settings straight into shared globals, where the rest of the library reads
// them. Most values are stored as given; the algorithm mode, foreign-body switch and far levels
// are normalised first, and the sensor size also refreshes a derived flag. The upper far levels
// are computed from the score tables at call time, so a later table change needs the setter called
// again.
void XrSetEnrollMaxTpl(uint32_t count) { g_sensor_infor.enroll_max_tpl_count = count; }
void XrSetFpAlgMaxTpl(uint32_t count) { g_sensor_infor.alg_max_tpl_count = count; }
void XrSetSpaEn(uint8_t v) { g_sensor_infor.spa_en = v; }
void XrUpdateTemplateOutsideEn(uint8_t v) { g_sensor_infor.update_outside_en = v; }
void XrSetBadPixBitRef(uint8_t v) { g_sensor_infor.bad_pix_bit_ref = v; }
void XrSetMultiAreaMatchEn(uint8_t v) { g_sensor_infor.multi_area_match_en = v; }
void XrSetBinImageEnhance(uint8_t v) { g_sensor_infor.bin_image_enhance = v; }
void XrSetNonFingerDetect(uint8_t v) { g_sensor_infor.non_finger_detect = v; }
void XrSetFakeFingerDetect(uint8_t v) { g_sensor_infor.fake_finger_method = v; }
void XrSetImageStretchEn(uint8_t v) { g_sensor_infor.image_stretch_en = v; }
void XrSetClassifierOn(uint8_t v) { g_sensor_infor.classifier_on = v; }
void XrSetNegativeTemplateBuffEn(uint8_t v) { g_sensor_infor.negative_template_buff_en = v; }
void XrSetMulTemplateCrossCheckEn(uint8_t v) { g_sensor_infor.mul_template_cross_check_en = v; }
void XrSetAdjustMatchEn(uint8_t v) { g_sensor_infor.adjust_match_en = v; }

void XrSetAlgoMode(uint8_t mode) { g_sensor_infor.algo_mode = mode <= 4 ? mode : 1; }
void XrSetForeignBodyAttackSwitch(uint8_t v) { g_sensor_infor.foreign_body_attack = v != 0 ? 1 : 0; }
void XrSetChipId(uint16_t id) { g_chipId = id; }
void XrSetModuleType(uint16_t type) { g_moduleType = type; }

void XrSetFpSensorColsRows(int16_t cols, int16_t rows) {
    g_sensor_infor.sensor_cols = cols;
    g_sensor_infor.sensor_rows = rows;
    // Recomputed on every call, so going from 52 x 52 to a non-square size clears the flag.
    // Writing the dimensions directly would leave it stale.
    const bool square = cols == rows && (cols == 56 || cols == 52 || cols == 50);
    g_sensor_infor.small_square_sensor = square ? 1 : 0;
}

void XrSetAlgFarLevel(uint8_t level) {
    // Clamping first means the stored copies and the table lookup share one in-range level: 40
    // becomes 28 throughout.
    level = XrClampFarLevel(level);
    g_sensor_infor.far_level = level;
    gAutoMatchLevel.verifyFarLevelLow = level;
    gAutoMatchLevel.verifyFarLevelBase = level;
    gAutoMatchLevel.verifyFarLevelHigh = XrFarLevelUpper(gFarLevelScoreThr, level);
    gAutoMatchLevel.recallEn = 1;
}

void XrSetUpdateTemplateFarLevel(uint8_t level) {
    level = XrClampFarLevel(level);
    g_sensor_infor.update_far_level = level;
    // Only the update levels change here; the verify levels and recallEn keep their values, so the
    // two far-level setters can run in either order.
    gAutoMatchLevel.updateFarLevelBase = level;
    gAutoMatchLevel.updateFarLevelHigh = XrFarLevelUpper(gUpdateFarLevelScoreThr, level);
}

uint8_t XrGetAlgFarLevel(void) { return g_sensor_infor.far_level; }

void XrGetAlgInfor(XrAlgInfor* out) {
    // Struct assignment gives the caller a snapshot; later writes to the fields of gAlgInfor do
    // not reach it.
    if (out != nullptr) *out = gAlgInfor;
}
