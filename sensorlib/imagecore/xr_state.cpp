// Definitions and load-time values of the sensor library's shared state
// (see xr_state.h). Nothing here runs code; the setters and the subsystems
// that own each value change it.
#include "sensorlib/imagecore/xr_state.h"

// Gives storage and load-time values to the globals that the setters, matcher and flows share, so
// that they all work on the same objects. The matcher settings start with sizes, levels and
// switches filled in, while pointers, counters and records start empty.
uint16_t g_chipId = 0;
uint16_t g_sensorModelIndex = 2;
uint16_t g_moduleType = 0;
float g_lastPredictRate = 0.0f;
uint8_t g_validBitRef = 0;
uint8_t g_badPixBitRef = 0;
uint8_t g_slideEnrollGetImageCnt = 0;

// The designated initialisers must keep the order in which ST_SensorInfor declares its members, or
// C++ rejects them.
ST_SensorInfor g_sensor_infor = {
    .sensor_cols = 96,
    .sensor_rows = 96,
    .enroll_max_tpl_count = 16,
    .alg_max_tpl_count = 48,
    .far_level = 15,
    .algo_mode = 1,
    .improved_frr_en = 0,
    .improved_level = 0,
    .update_outside_en = 0,
    .update_far_level = 16,
    .update_threshold = 0,
    .update_area_threshold = 16,
    .template_buff_en = 0,
    .spa_en = 1,
    .foreign_body_attack = 0,
    .small_square_sensor = 0,
    .max_feature_num = 160,
    .bad_pix_bit_ref = 0,
    .multi_area_match_en = 0,
    .bin_image_enhance = 0,
    .non_finger_detect = 0,
    .fake_finger_method = 0,
    .image_stretch_en = 0,
    .classifier_on = 0,
    .negative_template_buff_en = 0,
    .mul_template_cross_check_en = 0,
    .adjust_match_en = 1,
};

ST_AutoMatchLevel gAutoMatchLevel = {};

// Indexed by far level: the load-time verify level 15 needs a score of 8, and so does the
// load-time update level 16 in the table below. From level 16 up the two tables hold the same
// scores.
const uint8_t gFarLevelScoreThr[kXrFarLevelCount] = {
    0, 0, 0, 0, 1, 2, 3, 4, 4, 4, 4, 5, 5, 6, 7, 8, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
};
const uint8_t gUpdateFarLevelScoreThr[kXrFarLevelCount] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
};

uint32_t g_flowMode = 0;
uint8_t g_improveFeatureFlag = 0;
ST_OrmelTemplate* g_lastEnrollTemplate = nullptr;

uint8_t gOfflineMode = 0;
int32_t g_lastIdentifyRet = -2;
int32_t g_lastMatchRet = -2;
ST_EnrollImageStore g_enrollImageStore[5] = {};
ST_EnrollDebugInfo gEnrollDebugInfo = {};
uint8_t* imageInfoBuf = nullptr;
uint8_t imageInfoBufCapacity = 0;

uint32_t gFrrFarEnrollIndex = 0;
