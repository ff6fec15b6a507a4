// Configuration record: creation with the defaults, release, the dump and the
// version texts (see ormel_config_info.h). The dump prints the lines in the
// order in which a host's per-model setup calls the setters; every line is
// one level-3 log statement.
#include "sensorlib/sensor/ormel_config_info.h"

#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/sensor/ormel_optimize_identify.h"
#include "sensorlib/sensor/ormel_sensor_instance.h"

// Owns the single configuration record behind g_ormelConfigInfo: creation releases any old record,
// allocates a new one and fills it with defaults, and destruction frees it. Setters elsewhere
// change its fields, and the dump reads them back as the text of the setter calls that would
// produce them. A few dumped values come from the SPI instance or from globals instead, and some
// lines are fixed text. The version getters copy constant strings, five of which close the dump.
ST_OrmelConfigInfo* g_ormelConfigInfo = nullptr;

namespace {

// The getters receive no buffer size, so a version text shown by the dump must fit in 64 bytes
// together with its terminator.
constexpr uint32_t kVersionBufBytes = 64;

// Sets each field explicitly, so the result does not depend on what the allocator left in the
// memory. A field added to the record needs a line here, and its default belongs in the header's
// field comment too.
void WriteDefaults(ST_OrmelConfigInfo* c) {
    c->columns = 80;
    c->rows = 64;
    c->module_type = 0;
    c->algo_mode = 0;
    // Enrolment stops well short of the finger's capacity: 12 of 48 sub-templates leave room for
    // 36 more.
    c->enroll_max_tpl = 12;
    c->alg_max_tpl = 48;
    c->enroll_quality_threshold = 30;
    c->verify_quality_threshold = 30;
    c->enroll_tips_en = 1;
    c->enroll_tips_param1 = 40;
    c->enroll_tips_param2 = 80;
    c->enroll_tips_param3 = 0;
    c->enroll_tips_param4 = 10;
    c->duplicate_check_en = 0;
    c->verify_quickly_en = 0;
    c->spa_en = 1;
    c->filter_enhance_en = 0;
    c->image_repeat_mode = 1;
    c->image_rescan_cnt = 2;
    c->normal_image_rescan_cnt = 5;
    c->rescan_overlap_area_thr = 80;
    // The threshold and the scale below it hold one setting in two forms, 0.9 x 100 = 90. Both are
    // written as literals here, so a new default must change the two together. The verify pair
    // further down, 30 and 0.3, follows the same rule.
    c->enroll_area_thr = 90;
    c->enroll_valid_area_scale = 0.9f;
    c->slide_area_thr = 80;
    c->verify_area_thr = 30;
    c->verify_valid_area_scale = 0.3f;
    c->area_thr = 80;
    c->result_area_thr = 50;
    c->enroll_cond_thr = 20;
    c->verify_cond_thr = 30;
    c->filter_enhance_param = 50;
    c->wet_thr = 2;
    c->dirty_param1 = 75;
    c->dirty_param2 = 50;
    c->dirty_param3 = 40;
    c->interrupt_mode = 0;
    c->image_bit = 0;
    c->enroll_non_finger_detect = 0;
    c->identify_non_finger_detect = 0;
    c->non_finger_detect_mode = 0;
    c->non_finger_version = 0;
    c->non_finger_level = 2;
    c->enroll_non_finger_net = 0;
    c->identify_non_finger_net = 0;
    c->fake_finger_method = 0;
    c->fake_finger_param3 = 1;
    c->fake_finger_param2 = 0;
    c->image_save_en = 0;
    c->slide_enroll_en = 0;
    c->slide_enroll_option = 0;
    c->one_slide_max_tpls = 12;
    c->slide_arealap_thr = 60;
    c->slide_enroll_speed_thr = 60;
    c->slide_verify_speed_thr = 60;
    c->cover_area_ratio = 0.7f;
    c->spare_option = 0;
    c->small_area_image_update_en = 1;
    c->far_level = 14;
    c->update_far_level = 15;
    c->image_noise_filter = 0;
    c->mlogo_enhance = 0;
    c->contrast_enhance_en = 0;
    c->contrast_enhance_param1 = 0;
    c->contrast_enhance_param2 = 0;
    c->spare_option2 = 0;
    c->force_identify_en = 1;
    c->bad_pix_mode = 0;
    c->foreign_body_attack = 1;
    c->multi_area_match_en = 0;
    c->template_buff_en = 0;
    c->update_outside_en = 1;
    c->image_stretch_en = 0;
    c->bin_image_enhance = 0;
    c->classifier_on = 0;
    c->improve_feature_en = 0;
    c->negative_template_buff_en = 0;
    c->mul_template_cross_check_en = 0;
    c->abnormal_img_detect_mode = 0;
    c->adjust_match_en = 1;
    c->debug_info_switch = 0;
    // Fills in the record only; no log setter is called here, so creating a record does not change
    // the level the logger works with.
    c->log_level = 6;
    c->print_func_time = 0;
}

// Copies the terminator along with the text, so "v1.5.69" takes 7 + 1 = 8 bytes. The caller must
// supply enough room, since the length is neither passed nor checked.
void WriteText(char* buf, const char* text) {
    if (buf != nullptr) std::memcpy(buf, text, std::strlen(text) + 1);
}

// Ties the whole dump to one log level; changing it here moves every configuration and version
// line at once.
#define XR_DUMP(...) XR_LOG(XR_LOG_INFO, __VA_ARGS__)

// Runs each getter into one shared heap buffer and logs the result. If the buffer cannot be
// allocated, the version block is left out silently and the rest of the dump stands.
void DumpVersions(void) {
    char* buf = static_cast<char*>(XrSafeAlloc(kVersionBufBytes));
    if (buf == nullptr) return;
    // Each row pairs a format with the getter that feeds it. The format is passed on at run time
    // with a single argument, so a new row must contain exactly one %s.
    static const struct {
        const char* format;
        void (*get)(char*);
    } kLines[] = {
        {"brenvolta-lib:algo_core_version                 = %s\n", ormel_GetAlgoCoreVersion},
        {"brenvolta-lib:algo_api_version                  = %s\n", ormel_GetAlgoApiVersion},
        {"brenvolta-lib:none_finger_version               = %s\n", ormel_GetNoneFingerVersion},
        {"brenvolta-lib:fake_finger_version               = %s\n", ormel_GetFakeFingerVersion},
        {"brenvolta-lib:classifier_version                = %s\n", ormel_GetClassifierVersion},
    };
    for (const auto& line : kLines) {
        // Clearing before each call keeps the previous version text from showing through if a
        // getter writes nothing.
        std::memset(buf, 0, kVersionBufBytes);
        line.get(buf);
        XR_DUMP(line.format, buf);
    }
    XrSafeFree(buf);
}

}  // namespace

// The old record is released before the new one is allocated, so a failed allocation leaves no
// record at all rather than the old settings. Pointers to the former record that a caller has kept
// are invalid after this call, whatever its outcome. Settings made earlier are lost and must be
// applied again.
ST_OrmelConfigInfo* ormel_CreateOrmelConfigInfoInstance(void) {
    ormel_DestroyOrmelConfigInfoInstance();
    g_ormelConfigInfo = static_cast<ST_OrmelConfigInfo*>(XrSafeAlloc(sizeof(ST_OrmelConfigInfo)));
    if (g_ormelConfigInfo == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:ormel_CreateOrmelConfigInfoInstance FAIL!\n");
    } else {
        WriteDefaults(g_ormelConfigInfo);
    }
    // Reached on both paths, so offline mode is cleared even when the allocation failed.
    gOfflineMode = 0;
    return g_ormelConfigInfo;
}

// Clearing the pointer along with the release makes a repeated call harmless and lets the null
// checks elsewhere detect that the record is gone.
void ormel_DestroyOrmelConfigInfoInstance(void) { XR_SAFE_FREE(g_ormelConfigInfo); }

void ormel_GetAlgoApiVersion(char* buf) { WriteText(buf, "v1.5.69"); }
// Needs 37 bytes with the terminator, far more than the API version. The dump does not print this
// text.
void ormel_GetClassifyVersion(char* buf) { WriteText(buf, "Ormel ALG fp_classify v2.0.0.4 Alpha"); }
void ormel_GetAlgoCoreVersion(char* buf) { WriteText(buf, ""); }
void ormel_GetNoneFingerVersion(char* buf) { WriteText(buf, ""); }
void ormel_GetFakeFingerVersion(char* buf) { WriteText(buf, ""); }
void ormel_GetClassifierVersion(char* buf) { WriteText(buf, ""); }

// A constant, not a readback: it stays 160 even after the size table in chip selection has
// configured 200 features.
uint8_t ormel_GetDefaultFeatureNum(void) { return 160; }
uint8_t ormel_GetReservedValue1(void) { return 0; }
uint8_t ormel_GetReservedValue2(void) { return 0; }
uint8_t ormel_GetReservedValue3(void) { return 0; }
void ormel_ReservedNoOp1(void) {}
void ormel_ReservedNoOp2(void) {}
void ormel_ReservedNoOp3(void) {}
void ormel_ReservedNoOp4(void) {}
void ormel_ReservedNoOp5(void) {}
void ormel_ReservedNoOp6(void) {}
void ormel_ReservedNoOp7(void) {}
void ormel_ReservedNoOp8(void) {}

// Prints stored state, not a history of calls: a setting never touched by the host appears with
// its default. The output can be compared with a host's setup code line by line, so a renamed or
// added setter should be reflected here in the same position.
void ormel_ShowSensorConfig(void) {
    const ST_OrmelConfigInfo* c = g_ormelConfigInfo;
    const ST_SpiInstance* spi = g_spiInstance;
    // Both objects are required because the chip id is read from the SPI instance while nearly all
    // other values come from the record.
    if (c == nullptr || spi == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...sensor resources not created\n", "ormel_ShowSensorConfig");
        return;
    }
    XR_DUMP("brenvolta-lib://............Sensor And Algo Config............\n");
    XR_DUMP("brenvolta-lib:// 1. sensor config.\n");
    XR_DUMP("brenvolta-lib:ormel_SensorResourceCreate();\n");
    // The 32-bit unsigned fields are cast to match %d; the 8-bit and 16-bit fields below need no
    // cast because they are promoted to int when passed. A fresh record gives "(80, 64)".
    XR_DUMP("brenvolta-lib:ormel_SetFpSensorColsRows(%d, %d);\n", static_cast<int>(c->columns),
            static_cast<int>(c->rows));
    // The configuration record has no chip field, so this shows the id last stored in the SPI
    // instance.
    XR_DUMP("brenvolta-lib:ormel_IcInfoSwitch(%d);\n", spi->ic_type);
    XR_DUMP("brenvolta-lib:ormel_SetImageBit(%d);\n", c->image_bit);
    XR_DUMP("brenvolta-lib:ormel_SetModuleType(%d);\n", c->module_type);
    XR_DUMP("brenvolta-lib:ormel_SetAlgoMode(%d);\n", c->algo_mode);
    XR_DUMP("brenvolta-lib:ormel_SetNonFingerDetect(%d, %d, %d);\n", c->non_finger_detect_mode,
            c->non_finger_version, c->non_finger_level);
    // Arguments follow the setter's order, with param2 before param3, while the record stores
    // param3 first. The defaults therefore print as (0, 0, 1).
    XR_DUMP("brenvolta-lib:ormel_SetFakeFingerDetect(%d, %d, %d);\n", c->fake_finger_method,
            c->fake_finger_param2, c->fake_finger_param3);
    XR_DUMP("brenvolta-lib:ormel_SetForeignBodyAttackSwitch(%d);\n", c->foreign_body_attack);
    XR_DUMP("brenvolta-lib:ormel_SpaEn(%d);\n", c->spa_en);
    XR_DUMP("brenvolta-lib:ormel_SetBadPixBitRef(%d);\n", c->bad_pix_mode);
    // The 0 is part of the text and is not read from any field.
    XR_DUMP("brenvolta-lib:ormel_SetValidBitRef(0);\n");
    XR_DUMP("brenvolta-lib:ormel_SetAdjustMatchEn(%d);\n", c->adjust_match_en);
    XR_DUMP("brenvolta-lib:// 2. enroll config.\n");
    XR_DUMP("brenvolta-lib:ormel_SetSlideEnrollEn(%d);\n", c->slide_enroll_en);
    XR_DUMP("brenvolta-lib:ormel_EnrollNonFingerDetect(%d);\n", c->enroll_non_finger_detect);
    XR_DUMP("brenvolta-lib:ormel_EnrollNonFingerDetectNet(%d);\n", c->enroll_non_finger_net);
    XR_DUMP("brenvolta-lib:ormel_EnrollmentDuplicateCheckEn(%d);\n", c->duplicate_check_en);
    XR_DUMP("brenvolta-lib:ormel_SetFpAlgMaxTpl(%d);\n", c->alg_max_tpl);
    XR_DUMP("brenvolta-lib:ormel_SetEnrollMaxTpl(%d);\n", c->enroll_max_tpl);
    // Two decimals hide the float's rounding: 0.9f is slightly below 0.9 but prints as 0.90.
    XR_DUMP("brenvolta-lib:ormel_SetImageValidAreaScale(%.2f);\n",
            static_cast<double>(c->enroll_valid_area_scale));
    XR_DUMP("brenvolta-lib:ormel_SetImageQualityScore(%d);\n", c->enroll_quality_threshold);
    XR_DUMP("brenvolta-lib:ormel_SetImageValidCondScale(%d);\n", c->enroll_cond_thr);
    XR_DUMP("brenvolta-lib:ormel_SetEnrollmentTipsEn(%d);\n", static_cast<int>(c->enroll_tips_en));
    XR_DUMP("brenvolta-lib:ormel_SetEnrollmentTipsParameter(%d, %d, %d, %d);\n",
            static_cast<int>(c->enroll_tips_param1), static_cast<int>(c->enroll_tips_param2),
            c->enroll_tips_param3, c->enroll_tips_param4);
    XR_DUMP("brenvolta-lib:// 3 identify config.\n");
    XR_DUMP("brenvolta-lib:ormel_IdentifyNonFingerDetect(%d);\n", c->identify_non_finger_detect);
    XR_DUMP("brenvolta-lib:ormel_IdentifyNonFingerDetectNet(%d);\n", c->identify_non_finger_net);
    // The cast is printed as part of the text, so the logged line reads as a complete call with
    // the default level 14.
    XR_DUMP("brenvolta-lib:ormel_SetAlgFarLevel((xr_far_t)%d);\n", c->far_level);
    XR_DUMP("brenvolta-lib:ormel_SetImageVerifyValidAreaScale(%.2f);\n",
            static_cast<double>(c->verify_valid_area_scale));
    XR_DUMP("brenvolta-lib:ormel_SetImageVerifyQualityScore(%d);\n", c->verify_quality_threshold);
    XR_DUMP("brenvolta-lib:ormel_SetImageVerifyValidCondScale(%d);\n", c->verify_cond_thr);
    XR_DUMP("brenvolta-lib:ormel_SetImageRescanCnt(%d);\n", c->image_rescan_cnt);
    XR_DUMP("brenvolta-lib:ormel_SetNormalImageRescanCnt(%d);\n", c->normal_image_rescan_cnt);
    XR_DUMP("brenvolta-lib:ormel_SetRescanOverlapAreaThreshold(%d);\n", c->rescan_overlap_area_thr);
    XR_DUMP("brenvolta-lib:ormel_SetForceIdentifyEnable(%d);\n", c->force_identify_en);
    XR_DUMP("brenvolta-lib:ormel_SetMultiAreaMatchEn(%d);\n", c->multi_area_match_en);
    XR_DUMP("brenvolta-lib:ormel_SetMulTemplateCrossCheckEn(%d);\n", c->mul_template_cross_check_en);
    XR_DUMP("brenvolta-lib:ormel_SetTemplateBuffEn(%d);\n", c->template_buff_en);
    XR_DUMP("brenvolta-lib:ormel_SetNegativeTemplateBuffEn(%d);\n", c->negative_template_buff_en);
    XR_DUMP("brenvolta-lib:ormel_SetClassifierOn(%d);\n", c->classifier_on);
    XR_DUMP("brenvolta-lib:ormel_SetAbnormalImgDetectMode(%d);\n", c->abnormal_img_detect_mode);
    XR_DUMP("brenvolta-lib:// 4. update config.\n");
    XR_DUMP("brenvolta-lib:ormel_SetUpdateTemplateFarLevel((xr_far_t)%d);\n", c->update_far_level);
    XR_DUMP("brenvolta-lib:ormel_UpdateTemplateOutsideEn(%d);\n", c->update_outside_en);
    XR_DUMP("brenvolta-lib:ormel_SetSmallAreaImageUpdateEn(%d);\n", c->small_area_image_update_en);
    XR_DUMP("brenvolta-lib:// 5. image pre-process config.\n");
    XR_DUMP("brenvolta-lib:ormel_SetBinImageEnhance(%d);\n", c->bin_image_enhance);
    XR_DUMP("brenvolta-lib:ormel_SetImageContrastEnhance(%d, %d, %d);\n", c->contrast_enhance_en,
            c->contrast_enhance_param1, c->contrast_enhance_param2);
    XR_DUMP("brenvolta-lib:ormel_SetImageStretchEn(%d);\n", c->image_stretch_en);
    XR_DUMP("brenvolta-lib:ormel_FilterEnhance(%d, %d);\n", c->filter_enhance_en, c->filter_enhance_param);
    XR_DUMP("brenvolta-lib:ormel_SetImproveFeatureEn(%d);\n", c->improve_feature_en);
    XR_DUMP("brenvolta-lib:// 6. other config.\n");
    XR_DUMP("brenvolta-lib:ormel_DebugInfoSwitch(%d);\n", c->debug_info_switch);
    XR_DUMP("brenvolta-lib:ormel_SetLogLevel(%d);\n", c->log_level);
    XR_DUMP("brenvolta-lib:ormel_PrintFuncTime(%d);\n", c->print_func_time);
    XR_DUMP("brenvolta-lib:ormel_SetImageSaveEn(%d);\n", c->image_save_en);
    XR_DUMP("brenvolta-lib:ormel_SetMcuInterrupMode(%d);\n", c->interrupt_mode);
    XR_DUMP("brenvolta-lib:ormel_SetMcuStateCheckMode(1);\n");
    XR_DUMP("brenvolta-lib:ormel_SetTransferBytesMax(7752);\n");
    // This count lives in a global outside the record, so creating a new record does not bring it
    // back to a default.
    XR_DUMP("brenvolta-lib:ormel_SetSlideEnrollGetImageCnt(%d);\n", g_slideEnrollGetImageCnt);
    // Printed literally as a product; nothing is computed or read here.
    XR_DUMP("brenvolta-lib:ormel_InitStandardDeviationThr(15 * 15);\n");
    XR_DUMP("brenvolta-lib:ormel_SetOneSlideEnrollMaxTpls(%d);\n", c->one_slide_max_tpls);
    XR_DUMP("brenvolta-lib:ormel_SetSlideEnrollArealapThreshold(%d);\n", c->slide_arealap_thr);
    XR_DUMP("brenvolta-lib:ormel_SetSlideEnrollSpeedThreshold(%d);\n", c->slide_enroll_speed_thr);
    XR_DUMP("brenvolta-lib:ormel_SetSlideVerifySpeedThreshold(%d);\n", c->slide_verify_speed_thr);
    XR_DUMP("brenvolta-lib:// 7. invalid config.\n");
    XR_DUMP("brenvolta-lib:ormel_SetImageNoiseFilter(%d);\n", c->image_noise_filter);
    XR_DUMP("brenvolta-lib:ormel_SetMLOGOEnhance(%d);\n", c->mlogo_enhance);
    // These three values are globals as well and keep their state when the record is replaced.
    XR_DUMP("brenvolta-lib:ormel_SetOptimizeIdentifyLevel(%d, %d, %d);\n", g_optimizeIdentifyLevel,
            g_optimizeIdentifyCount, g_optimizeIdentifyQuality);
    // From here to the end of the section the arguments are fixed text. They do not follow the
    // record, so they cannot be used to tell what dirty_param1 or verify_quickly_en currently
    // hold.
    XR_DUMP("brenvolta-lib:ormel_SetDirtyParameter(1, 20, 20);\n");
    XR_DUMP("brenvolta-lib:ormel_VerifyQuicklyEn(1);\n");
    XR_DUMP("brenvolta-lib:ormel_SetImprovedLevel(15);\n");
    XR_DUMP("brenvolta-lib:ormel_SetImprovedFrrEn(1);\n");
    XR_DUMP("brenvolta-lib:ormel_SetUpdateTemplateAreaThreshold(15);\n");
    XR_DUMP("brenvolta-lib:ormel_SetUpdateTemplateThreshold(60);\n");
    XR_DUMP("brenvolta-lib:// 8. glob config and ai config.\n");
    XR_DUMP("brenvolta-lib:ormel_InitFpAlg();\n");
    XR_DUMP("brenvolta-lib:// 9. print config.\n");
    XR_DUMP("brenvolta-lib:ormel_ShowSensorConfig();\n");
    XR_DUMP("brenvolta-lib://............end............\n");
    // Also fixed text; no build setting or processor feature is queried for it.
    XR_DUMP("brenvolta-lib:neon config                       = NEON OFF\n");
    DumpVersions();
}
