// Configuration dump with a distinct value in every field of the record: each
// numbered line must show its own field, in the host's setter order, so a
// line that prints a neighbouring field (or two arguments swapped) shows up.
#include <string>
#include <vector>

#include "tests/sensorlib/sensor/sensor_test_support.h"

namespace xrtest {
namespace {

// Adds nothing to SensorLibTest; a type of its own gives the test a separate suite name.
class ConfigDumpFieldsTest : public SensorLibTest {};

// Field k of the record (in the record's order) holds 100 + k, the scales
// 0.23 and 0.26; the dump's fixed lines keep their own numbers.
TEST_F(ConfigDumpFieldsTest, EveryNumberedLineShowsItsOwnField) {
    // The record must exist before Cfg() is bound below.
    ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    // A reference to the live record, not a copy: the assignments below change what the dump
    // reads. Creating the record again after this point would release it and leave the reference
    // dangling.
    ST_OrmelConfigInfo& c = Cfg();
    c.columns = 101;
    c.rows = 102;
    c.module_type = 103;
    c.algo_mode = 104;
    c.enroll_max_tpl = 105;
    // The dump prints this field before enroll_max_tpl, so 106 comes ahead of 105 in the expected
    // lines: they follow the setter order, not the record order.
    c.alg_max_tpl = 106;
    c.enroll_quality_threshold = 107;
    c.verify_quality_threshold = 108;
    c.enroll_tips_en = 109;
    c.enroll_tips_param1 = 110;
    c.enroll_tips_param2 = 111;
    c.enroll_tips_param3 = 112;
    c.enroll_tips_param4 = 113;
    c.duplicate_check_en = 114;
    // Not every value comes back in the output. This 115 must not appear, because the expected
    // line is the fixed ormel_VerifyQuicklyEn(1), whatever the record holds.
    c.verify_quickly_en = 115;
    c.spa_en = 116;
    c.filter_enhance_en = 117;
    c.image_repeat_mode = 118;
    c.image_rescan_cnt = 119;
    c.normal_image_rescan_cnt = 120;
    c.rescan_overlap_area_thr = 121;
    c.enroll_area_thr = 122;
    c.enroll_valid_area_scale = 0.23f;
    c.slide_area_thr = 124;
    c.verify_area_thr = 125;
    c.verify_valid_area_scale = 0.26f;
    c.area_thr = 127;
    c.result_area_thr = 128;
    c.enroll_cond_thr = 129;
    c.verify_cond_thr = 130;
    // Stored fourteen fields after its switch, yet printed beside it: fields 17 and 31 together
    // give ormel_FilterEnhance(117, 131).
    c.filter_enhance_param = 131;
    c.wet_thr = 132;
    // The three dirty parameters are another case of a fixed line: the dump must show
    // ormel_SetDirtyParameter(1, 20, 20) and not 133, 134 and 135.
    c.dirty_param1 = 133;
    c.dirty_param2 = 134;
    c.dirty_param3 = 135;
    c.interrupt_mode = 136;
    c.image_bit = 137;
    c.enroll_non_finger_detect = 138;
    c.identify_non_finger_detect = 139;
    c.non_finger_detect_mode = 140;
    c.non_finger_version = 141;
    c.non_finger_level = 142;
    c.enroll_non_finger_net = 143;
    c.identify_non_finger_net = 144;
    c.fake_finger_method = 145;
    // In the record param3 stands before param2, but the setter takes param2 first. The expected
    // line is therefore ormel_SetFakeFingerDetect(145, 147, 146), and printing in record order
    // would fail here.
    c.fake_finger_param3 = 146;
    c.fake_finger_param2 = 147;
    c.image_save_en = 148;
    c.slide_enroll_en = 149;
    c.slide_enroll_option = 150;
    c.one_slide_max_tpls = 151;
    c.slide_arealap_thr = 152;
    c.slide_enroll_speed_thr = 153;
    c.slide_verify_speed_thr = 154;
    // Field 55 keeps to the numbering as 0.55, although no expected line prints it.
    c.cover_area_ratio = 0.55f;
    c.spare_option = 156;
    c.small_area_image_update_en = 157;
    c.far_level = 158;
    c.update_far_level = 159;
    c.image_noise_filter = 160;
    c.mlogo_enhance = 161;
    c.contrast_enhance_en = 162;
    c.contrast_enhance_param1 = 163;
    c.contrast_enhance_param2 = 164;
    c.spare_option2 = 165;
    c.force_identify_en = 166;
    c.bad_pix_mode = 167;
    c.foreign_body_attack = 168;
    c.multi_area_match_en = 169;
    c.template_buff_en = 170;
    c.update_outside_en = 171;
    c.image_stretch_en = 172;
    c.bin_image_enhance = 173;
    c.classifier_on = 174;
    c.improve_feature_en = 175;
    c.negative_template_buff_en = 176;
    c.mul_template_cross_check_en = 177;
    c.abnormal_img_detect_mode = 178;
    c.adjust_match_en = 179;
    c.debug_info_switch = 180;
    // Only a value to print. What decides whether the lines come out is the global
    // ormel_log_level, set further down, so 181 here does not silence the dump.
    c.log_level = 181;
    c.print_func_time = 182;
    // These five values live outside the record. Each differs from what a fresh library prints (IC
    // type 2, count 0, and 0, 5, 70 for the optimize line), so a dump with built-in defaults would
    // not pass.
    g_spiInstance->ic_type = 9;
    g_slideEnrollGetImageCnt = 7;
    g_optimizeIdentifyLevel = 3;
    g_optimizeIdentifyCount = 4;
    g_optimizeIdentifyQuality = 71;
    // The full dump in output order, without the "brenvolta-lib:" prefix and the newline, which
    // the loop below adds. A new dump line needs an entry at its exact place here, and both uses
    // of 84 have to grow with it.
    const char* const kExpected[] = {
        "//............Sensor And Algo Config............",
        "// 1. sensor config.",
        "ormel_SensorResourceCreate();",
        "ormel_SetFpSensorColsRows(101, 102);",
        "ormel_IcInfoSwitch(9);",
        "ormel_SetImageBit(137);",
        "ormel_SetModuleType(103);",
        "ormel_SetAlgoMode(104);",
        "ormel_SetNonFingerDetect(140, 141, 142);",
        "ormel_SetFakeFingerDetect(145, 147, 146);",
        "ormel_SetForeignBodyAttackSwitch(168);",
        "ormel_SpaEn(116);",
        "ormel_SetBadPixBitRef(167);",
        "ormel_SetValidBitRef(0);",
        "ormel_SetAdjustMatchEn(179);",
        "// 2. enroll config.",
        "ormel_SetSlideEnrollEn(149);",
        "ormel_EnrollNonFingerDetect(138);",
        "ormel_EnrollNonFingerDetectNet(143);",
        "ormel_EnrollmentDuplicateCheckEn(114);",
        "ormel_SetFpAlgMaxTpl(106);",
        "ormel_SetEnrollMaxTpl(105);",
        "ormel_SetImageValidAreaScale(0.23);",
        "ormel_SetImageQualityScore(107);",
        "ormel_SetImageValidCondScale(129);",
        "ormel_SetEnrollmentTipsEn(109);",
        "ormel_SetEnrollmentTipsParameter(110, 111, 112, 113);",
        "// 3 identify config.",
        "ormel_IdentifyNonFingerDetect(139);",
        "ormel_IdentifyNonFingerDetectNet(144);",
        "ormel_SetAlgFarLevel((xr_far_t)158);",
        "ormel_SetImageVerifyValidAreaScale(0.26);",
        "ormel_SetImageVerifyQualityScore(108);",
        "ormel_SetImageVerifyValidCondScale(130);",
        "ormel_SetImageRescanCnt(119);",
        "ormel_SetNormalImageRescanCnt(120);",
        "ormel_SetRescanOverlapAreaThreshold(121);",
        "ormel_SetForceIdentifyEnable(166);",
        "ormel_SetMultiAreaMatchEn(169);",
        "ormel_SetMulTemplateCrossCheckEn(177);",
        "ormel_SetTemplateBuffEn(170);",
        "ormel_SetNegativeTemplateBuffEn(176);",
        "ormel_SetClassifierOn(174);",
        "ormel_SetAbnormalImgDetectMode(178);",
        "// 4. update config.",
        "ormel_SetUpdateTemplateFarLevel((xr_far_t)159);",
        "ormel_UpdateTemplateOutsideEn(171);",
        "ormel_SetSmallAreaImageUpdateEn(157);",
        "// 5. image pre-process config.",
        "ormel_SetBinImageEnhance(173);",
        "ormel_SetImageContrastEnhance(162, 163, 164);",
        "ormel_SetImageStretchEn(172);",
        "ormel_FilterEnhance(117, 131);",
        "ormel_SetImproveFeatureEn(175);",
        "// 6. other config.",
        "ormel_DebugInfoSwitch(180);",
        "ormel_SetLogLevel(181);",
        "ormel_PrintFuncTime(182);",
        "ormel_SetImageSaveEn(148);",
        "ormel_SetMcuInterrupMode(136);",
        "ormel_SetMcuStateCheckMode(1);",
        "ormel_SetTransferBytesMax(7752);",
        "ormel_SetSlideEnrollGetImageCnt(7);",
        "ormel_InitStandardDeviationThr(15 * 15);",
        "ormel_SetOneSlideEnrollMaxTpls(151);",
        "ormel_SetSlideEnrollArealapThreshold(152);",
        "ormel_SetSlideEnrollSpeedThreshold(153);",
        "ormel_SetSlideVerifySpeedThreshold(154);",
        "// 7. invalid config.",
        "ormel_SetImageNoiseFilter(160);",
        "ormel_SetMLOGOEnhance(161);",
        "ormel_SetOptimizeIdentifyLevel(3, 4, 71);",
        "ormel_SetDirtyParameter(1, 20, 20);",
        "ormel_VerifyQuicklyEn(1);",
        "ormel_SetImprovedLevel(15);",
        "ormel_SetImprovedFrrEn(1);",
        "ormel_SetUpdateTemplateAreaThreshold(15);",
        "ormel_SetUpdateTemplateThreshold(60);",
        "// 8. glob config and ai config.",
        "ormel_InitFpAlg();",
        "// 9. print config.",
        "ormel_ShowSensorConfig();",
        "//............end............",
        "neon config                       = NEON OFF",
    };
    LogCapture log;
    // Level 3 is the highest threshold that still lets the dump through; at 4 it prints nothing.
    ormel_log_level = 3;
    ormel_ShowSensorConfig();
    const std::vector<std::string> lines = CapturedLines();
    // Puts the four globals back to the values a fresh dump expects. This stands before the ASSERT
    // because a failed ASSERT returns from the test at once and would skip it, leaving 7, 3, 4 and
    // 71 for later tests in the process.
    g_slideEnrollGetImageCnt = 0;
    g_optimizeIdentifyLevel = 0;
    g_optimizeIdentifyCount = 5;
    g_optimizeIdentifyQuality = 70;
    // The count is 84 configuration lines plus 5 version lines. It has to be an ASSERT, since the
    // loop indexes the vector without a bounds check. The version lines are counted here but not
    // compared.
    ASSERT_EQ(lines.size(), 84u + 5u);
    for (size_t i = 0; i < 84; ++i) {
        EXPECT_EQ(lines[i], std::string("brenvolta-lib:") + kExpected[i] + "\n") << "dump line " << i + 1;
    }
}

}  // namespace
}  // namespace xrtest
