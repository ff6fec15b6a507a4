// The test library's per-model configuration of the sensor library, run for
// each sensor type: resource creation, size, chip, the setters in their fixed
// order with the per-model values, and algorithm init. The expected record,
// matcher settings and instance values are worked out by hand from the
// setters' rules (clamps, percentages, mirrors, far-level search, the size
// table) for each model.
//
// ormel_SetImageBit (2) and ormel_SetMcuStateCheckMode (1), calls 4 and 53,
// reach the controller settings with no callback registered: these sensor
// types have no busy query, so the bit is stored and nothing is sent.
#include <string>
#include <vector>

#include "tests/sensorlib/sensor/sensor_test_support.h"

namespace xrtest {
namespace {

// The values that differ between the setup routines.
struct ModelValues {
    // Used only to name the test for a case whose sensorType text is in brackets. The tables below
    // fill this struct by position, and most neighbouring fields share a type, so a new or moved
    // field must go to the same place in each table; the compiler would accept swapped values.
    const char* routine;
    uint8_t cols, rows, chip, algoMode, badPix, enrollMaxTpl;
    float enrollScale;
    uint8_t enrollQuality, enrollCond;
    uint32_t tipsMode, tipsParam2;
    // Looked up in a different table from updateFarLevel, so the same number in both fields can
    // lead to different next levels; see nextVerify and nextUpdate.
    uint8_t farLevel;
    float verifyScale;
    uint8_t verifyQuality, crossCheck, classifier, abnormal, updateFarLevel, filterEnhance, improveFeature;
};

// Read in field order: 80 x 128, chip 12, algoMode 2, badPix 0, 14 templates, then the enroll
// values 0.7, 50 and 30, tips 2 and 70, far level 15, the verify values 0.7 and 50, and the
// switches, with update far level 16 among them.
const ModelValues kQV6112 = {"QV6112", 80, 128,  12, 2, 0, 14, 0.7f, 50, 30, 2,
                             70,       15, 0.7f, 50, 0, 1, 0,  16,   1,  0};
// Differs from kQV6112 only in name, size and chip, so a check that fails for just one of the two
// points to the handling of size or chip.
const ModelValues kQV6108 = {"QV6108", 64, 80,   8,  2, 0, 14, 0.7f, 50, 30, 2,
                             70,       15, 0.7f, 50, 0, 1, 0,  16,   1,  0};
// The one row whose enroll and verify scales differ (0.9 and 0.3) and whose enrollCond (20) is not
// the fixed verify value 30. Only here would a mix-up of the enroll and verify setters show in
// those fields. It is also the only row with the classifier off.
const ModelValues kQV6106 = {"QV6106", 56, 56,   6,  0, 0, 16, 0.9f, 30, 20, 1,
                             80,       14, 0.3f, 30, 0, 0, 0,  16,   1,  0};
// Same 56 x 56 size as kQV6106 but with the thresholds of the larger models, which separates what
// follows from the size (square, curv) from what follows from the passed values.
const ModelValues kQV6111 = {"QV6111", 56, 56,   11, 0, 2, 16, 0.7f, 50, 30, 2,
                             70,       14, 0.7f, 50, 0, 1, 0,  16,   1,  0};
// Far level and update far level are both 14 here, so this row and kQV6110 show that the two
// levels are searched in separate tables.
const ModelValues kQV6109 = {"QV6109", 40, 196,  9,  4, 2, 18, 0.7f, 50, 30, 2,
                             70,       14, 0.7f, 50, 1, 1, 0,  14,   0,  1};
// Differs from kQV6109 in name, size, chip, template count (24) and the abnormal-image mode, which
// is 1 in this row alone.
const ModelValues kQV6110 = {"QV6110", 36, 176,  10, 4, 2, 24, 0.7f, 50, 30, 2,
                             70,       14, 0.7f, 50, 1, 1, 1,  14,   0,  1};

// What the setters make of those values, worked out by hand.
struct Expected {
    // The product has to be rounded to float before it is truncated. 0.7f is slightly below 0.7:
    // times 100 in float it rounds to exactly 70, while in double it stays at 69.999998 and would
    // truncate to 69. The same holds for 0.9f, with 90 against 89.
    uint16_t enrollAreaThr, verifyAreaThr;  // scale x 100 truncated
    uint8_t square;                         // 56 x 56
    // Follows the sensor size, not a passed value: 20 for the two 56 x 56 models and 15 for the
    // others. In the same way contr and maxFeatures are 0.04 and 200 for the long narrow sensors,
    // 0.02 and 160 elsewhere.
    int32_t curv;
    float contr;
    uint16_t maxFeatures;
    // Level 14 gives 20 in the verify table, where it is entry 7, but 19 in the update table,
    // where it is entry 6. The QV6109 and QV6110 cases expect exactly this pair.
    uint8_t nextVerify, nextUpdate;  // far-level search on the two tables
};

struct SetupCase {
    // Never passed to the library; it only labels the test. Types that share a routine, such as
    // 6108 and 6113, point to the same model and therefore expect the same chip number, 8.
    const char* sensorType;  // the test library's SensorType text (none for routines without a caller)
    const ModelValues* model;
    Expected expected;
};

// far 15 (entry 8) -> 21, far 14 (7) -> 20; update 16 (8) -> 21, update 14 (6) -> 19.
const SetupCase kCases[] = {
    {"6112", &kQV6112, {70, 70, 0, 15, 0.02f, 160, 21, 21}},  // 80 x 128: fifth row of the size table
    {"6108", &kQV6108, {70, 70, 0, 15, 0.02f, 160, 21, 21}},  // 64 x 80: second row, set directly
    {"6113", &kQV6108, {70, 70, 0, 15, 0.02f, 160, 21, 21}},
    {"6109", &kQV6109, {70, 70, 0, 15, 0.04f, 200, 20, 19}},  // 40 x 196: last row
    {"6114", &kQV6109, {70, 70, 0, 15, 0.04f, 200, 20, 19}},
    {"6110", &kQV6110, {70, 70, 0, 15, 0.04f, 200, 20, 19}},  // 36 x 176: last row
    {"6115", &kQV6110, {70, 70, 0, 15, 0.04f, 200, 20, 19}},
    {"(QV6106 routine)", &kQV6106, {90, 30, 1, 20, 0.02f, 160, 20, 21}},  // 56 x 56: third row
    {"(QV6111 routine)", &kQV6111, {70, 70, 1, 20, 0.02f, 160, 20, 21}},
};

// The 70 calls of a setup routine, in their order, results ignored.
void RunSetup(const ModelValues& m) {
    // Calls 1 to 69 run here. Call 70, ormel_InitFpAlg, is left to each test so that its result
    // can be asserted. As the setters' results are dropped, a refused value shows up only in the
    // state checked afterwards.
    ormel_SensorResourceCreate();                               // 1
    // Must stay ahead of the chip call: the expected SPI state, frame size changed but image size
    // still 96 x 96, depends on this order.
    ormel_SetFpSensorColsRows(m.cols, m.rows);                  // 2
    ormel_IcInfoSwitch(m.chip);                                 // 3
    // Has to come after the chip call. With IC type 2, which the SPI instance holds until then,
    // and no callback registered, the call returns -1 because the ready word cannot be read.
    ormel_SetImageBit(2);                                       // 4
    ormel_SetModuleType(0);                                     // 5
    ormel_SetAlgoMode(m.algoMode);                              // 6
    ormel_SetNonFingerDetect(1, 0, 1);                          // 7
    ormel_SetFakeFingerDetect(0, 0, 1);                         // 8
    ormel_SetForeignBodyAttackSwitch(1);                        // 9
    ormel_SpaEn(1);                                             // 10
    ormel_SetBadPixBitRef(m.badPix);                            // 11
    ormel_SetValidBitRef(0);                                    // 12
    ormel_SetAdjustMatchEn(1);                                  // 13
    ormel_SetSlideEnrollEn(0);                                  // 14
    ormel_EnrollNonFingerDetect(1);                             // 15
    ormel_EnrollNonFingerDetectNet(0);                          // 16
    ormel_EnrollmentDuplicateCheckEn(1);                        // 17
    ormel_SetFpAlgMaxTpl(96);                                   // 18
    ormel_SetEnrollMaxTpl(m.enrollMaxTpl);                      // 19
    ormel_SetImageValidAreaScale(m.enrollScale);                // 20
    ormel_SetImageQualityScore(m.enrollQuality);                // 21
    ormel_SetImageValidCondScale(m.enrollCond);                 // 22
    ormel_SetEnrollmentTipsEn(m.tipsMode);                      // 23
    ormel_SetEnrollmentTipsParameter(40, m.tipsParam2, 0, 10);  // 24
    ormel_IdentifyNonFingerDetect(1);                           // 25
    ormel_IdentifyNonFingerDetectNet(0);                        // 26
    ormel_SetAlgFarLevel(m.farLevel);                           // 27
    ormel_SetImageVerifyValidAreaScale(m.verifyScale);          // 28
    ormel_SetImageVerifyQualityScore(m.verifyQuality);          // 29
    // Fixed at 30 for all models, unlike its enroll counterpart in call 22, which takes 20 for
    // QV6106.
    ormel_SetImageVerifyValidCondScale(30);                     // 30
    ormel_SetImageRescanCnt(3);                                 // 31
    ormel_SetNormalImageRescanCnt(5);                           // 32
    ormel_SetRescanOverlapAreaThreshold(100);                   // 33
    ormel_SetForceIdentifyEnable(1);                            // 34
    ormel_SetMultiAreaMatchEn(0);                               // 35
    ormel_SetMulTemplateCrossCheckEn(m.crossCheck);             // 36
    ormel_SetTemplateBuffEn(1);                                 // 37
    ormel_SetNegativeTemplateBuffEn(0);                         // 38
    ormel_SetClassifierOn(m.classifier);                        // 39
    ormel_SetAbnormalImgDetectMode(m.abnormal);                 // 40
    ormel_SetUpdateTemplateFarLevel(m.updateFarLevel);          // 41
    ormel_UpdateTemplateOutsideEn(1);                           // 42
    ormel_SetSmallAreaImageUpdateEn(1);                         // 43
    ormel_SetBinImageEnhance(0);                                // 44
    ormel_SetImageContrastEnhance(0, 0, 0);                     // 45
    ormel_SetImageStretchEn(0);                                 // 46
    ormel_FilterEnhance(m.filterEnhance, 80);                   // 47
    ormel_SetImproveFeatureEn(m.improveFeature);                // 48
    ormel_DebugInfoSwitch(0);                                   // 49
    ormel_PrintFuncTime(0);                                     // 50
    ormel_SetImageSaveEn(0);                                    // 51
    ormel_SetMcuInterrupMode(1);                                // 52
    ormel_SetMcuStateCheckMode(1);                              // 53
    ormel_SetTransferBytesMax(7752);                            // 54
    // This 2 is expected in enrollImageCnt of the slide instance. The global count that init
    // leaves behind, and that the dump prints, is 3.
    ormel_SetSlideEnrollGetImageCnt(2);                         // 55
    ormel_InitStandardDeviationThr(225);                        // 56
    ormel_SetOneSlideEnrollMaxTpls(12);                         // 57
    ormel_SetSlideEnrollArealapThreshold(60);                   // 58
    ormel_SetSlideEnrollSpeedThreshold(60);                     // 59
    ormel_SetSlideVerifySpeedThreshold(60);                     // 60
    ormel_SetImageNoiseFilter(0);                               // 61
    ormel_SetMLOGOEnhance(0);                                   // 62
    ormel_SetOptimizeIdentifyLevel(0, 5, 70);                   // 63
    ormel_SetDirtyParameter(1, 20, 20);                         // 64
    ormel_VerifyQuicklyEn(1);                                   // 65
    ormel_SetImprovedLevel(15);                                 // 66
    ormel_SetImprovedFrrEn(1);                                  // 67
    ormel_SetUpdateTemplateAreaThreshold(15);                   // 68
    ormel_SetUpdateTemplateThreshold(60);                       // 69
}

// WithParamInterface adds only GetParam(); the test base class comes in through SensorLibTest.
// TestWithParam would bring in a second one.
class ModelSetupTest : public SensorLibTest, public ::testing::WithParamInterface<SetupCase> {};

// Runs the whole sequence for one case, then compares each place where a setting can end up: the
// configuration record, the matcher's mirror, the automatic match level, the globals, the SPI,
// sensor and slide instances, and the buffers made by init. Constants in the checks are the fixed
// arguments of RunSetup; the rest comes from the case.
TEST_P(ModelSetupTest, SequenceConfiguresRecordMatcherAndInstances) {
    const ModelValues& m = *GetParam().model;
    const Expected& e = GetParam().expected;
    ormel_DebugInfoSwitch(1);  // call 49 must switch the log off again
    RunSetup(m);
    // An assertion, not an expectation: the match levels and buffers checked below are the work of
    // init and mean nothing if it failed.
    ASSERT_EQ(ormel_InitFpAlg(), 0);  // 70

    const ST_OrmelConfigInfo& c = Cfg();
    EXPECT_EQ(c.columns, m.cols);
    EXPECT_EQ(c.rows, m.rows);
    EXPECT_EQ(c.module_type, 0);
    EXPECT_EQ(c.algo_mode, m.algoMode);
    EXPECT_EQ(c.non_finger_detect_mode, 1);
    EXPECT_EQ(c.non_finger_version, 0);
    EXPECT_EQ(c.non_finger_level, 1);
    EXPECT_EQ(c.fake_finger_method, 0);
    EXPECT_EQ(c.fake_finger_param2, 0);
    EXPECT_EQ(c.fake_finger_param3, 1);
    EXPECT_EQ(c.foreign_body_attack, 1);
    EXPECT_EQ(c.spa_en, 1);
    EXPECT_EQ(c.bad_pix_mode, m.badPix);
    EXPECT_EQ(c.adjust_match_en, 1);
    EXPECT_EQ(c.slide_enroll_en, 0);
    EXPECT_EQ(c.enroll_non_finger_detect, 1);
    EXPECT_EQ(c.enroll_non_finger_net, 0);
    EXPECT_EQ(c.duplicate_check_en, 1);
    EXPECT_EQ(c.alg_max_tpl, 96);
    EXPECT_EQ(c.enroll_max_tpl, m.enrollMaxTpl);
    // Exact comparison is right here, since the record should hold the very float that was passed;
    // only the integer threshold on the next line is derived from it.
    EXPECT_EQ(c.enroll_valid_area_scale, m.enrollScale);
    EXPECT_EQ(c.enroll_area_thr, e.enrollAreaThr);
    EXPECT_EQ(c.enroll_quality_threshold, m.enrollQuality);
    EXPECT_EQ(c.enroll_cond_thr, m.enrollCond);
    EXPECT_EQ(c.enroll_tips_en, m.tipsMode);
    EXPECT_EQ(c.enroll_tips_param1, 40u);
    EXPECT_EQ(c.enroll_tips_param2, m.tipsParam2);
    EXPECT_EQ(c.enroll_tips_param3, 0);
    EXPECT_EQ(c.enroll_tips_param4, 10);
    EXPECT_EQ(c.identify_non_finger_detect, 1);
    EXPECT_EQ(c.identify_non_finger_net, 0);
    EXPECT_EQ(c.far_level, m.farLevel);
    EXPECT_EQ(c.verify_valid_area_scale, m.verifyScale);
    EXPECT_EQ(c.verify_area_thr, e.verifyAreaThr);
    EXPECT_EQ(c.verify_quality_threshold, m.verifyQuality);
    EXPECT_EQ(c.verify_cond_thr, 30);
    EXPECT_EQ(c.image_rescan_cnt, 3);
    EXPECT_EQ(c.normal_image_rescan_cnt, 5);
    EXPECT_EQ(c.rescan_overlap_area_thr, 100);
    EXPECT_EQ(c.force_identify_en, 1);
    EXPECT_EQ(c.multi_area_match_en, 0);
    EXPECT_EQ(c.mul_template_cross_check_en, m.crossCheck);
    EXPECT_EQ(c.template_buff_en, 1);
    EXPECT_EQ(c.negative_template_buff_en, 0);
    EXPECT_EQ(c.classifier_on, m.classifier);
    EXPECT_EQ(c.abnormal_img_detect_mode, m.abnormal);
    EXPECT_EQ(c.update_far_level, m.updateFarLevel);
    EXPECT_EQ(c.update_outside_en, 1);
    EXPECT_EQ(c.small_area_image_update_en, 1);
    EXPECT_EQ(c.bin_image_enhance, 0);
    EXPECT_EQ(c.contrast_enhance_en, 0);
    EXPECT_EQ(c.image_stretch_en, 0);
    EXPECT_EQ(c.filter_enhance_en, m.filterEnhance);
    EXPECT_EQ(c.filter_enhance_param, 80);
    EXPECT_EQ(c.improve_feature_en, m.improveFeature);
    EXPECT_EQ(c.debug_info_switch, 0);
    EXPECT_EQ(c.print_func_time, 0);
    EXPECT_EQ(c.log_level, 6) << "the setup never calls the log level setter";
    EXPECT_EQ(c.image_save_en, 0);
    EXPECT_EQ(c.interrupt_mode, 1);
    EXPECT_EQ(c.one_slide_max_tpls, 12);
    EXPECT_EQ(c.slide_arealap_thr, 60);
    EXPECT_EQ(c.slide_enroll_speed_thr, 60);
    EXPECT_EQ(c.slide_verify_speed_thr, 60);
    EXPECT_EQ(c.image_noise_filter, 0);
    EXPECT_EQ(c.mlogo_enhance, 0);
    EXPECT_EQ(c.dirty_param1, 1);
    EXPECT_EQ(c.dirty_param2, 20);
    EXPECT_EQ(c.dirty_param3, 20);
    EXPECT_EQ(c.verify_quickly_en, 1);

    // Many settings are expected a second time here, because the matcher has its own copy. A
    // setter that updated only the record would pass the checks above and fail here.
    const ST_SensorInfor& s = g_sensor_infor;
    EXPECT_EQ(s.sensor_cols, m.cols);
    EXPECT_EQ(s.sensor_rows, m.rows);
    EXPECT_EQ(s.small_square_sensor, e.square);
    EXPECT_EQ(s.enroll_max_tpl_count, m.enrollMaxTpl);
    EXPECT_EQ(s.alg_max_tpl_count, 96u);
    EXPECT_EQ(s.far_level, m.farLevel);
    EXPECT_EQ(s.update_far_level, m.updateFarLevel);
    EXPECT_EQ(s.algo_mode, m.algoMode);
    EXPECT_EQ(s.improved_frr_en, 1);
    EXPECT_EQ(s.improved_level, 15);
    EXPECT_EQ(s.update_outside_en, 1);
    EXPECT_EQ(s.update_threshold, 60);
    EXPECT_EQ(s.update_area_threshold, 15);
    EXPECT_EQ(s.template_buff_en, 1);
    EXPECT_EQ(s.spa_en, 1);
    EXPECT_EQ(s.foreign_body_attack, 1);
    EXPECT_EQ(s.max_feature_num, e.maxFeatures);
    EXPECT_EQ(s.bad_pix_bit_ref, m.badPix);
    EXPECT_EQ(s.multi_area_match_en, 0);
    EXPECT_EQ(s.bin_image_enhance, 0);
    EXPECT_EQ(s.non_finger_detect, 1);
    EXPECT_EQ(s.fake_finger_method, 0);
    EXPECT_EQ(s.image_stretch_en, 0);
    EXPECT_EQ(s.classifier_on, m.classifier);
    EXPECT_EQ(s.negative_template_buff_en, 0);
    EXPECT_EQ(s.mul_template_cross_check_en, m.crossCheck);
    EXPECT_EQ(s.adjust_match_en, 1);

    // Algorithm init recomputes the automatic match level from the mirrors.
    EXPECT_EQ(gAutoMatchLevel.verifyFarLevelLow, m.farLevel);
    EXPECT_EQ(gAutoMatchLevel.verifyFarLevelBase, m.farLevel);
    // The low and base levels equal the configured one, and the high level is the result of the
    // table search: for QV6112, 15, 15 and 21.
    EXPECT_EQ(gAutoMatchLevel.verifyFarLevelHigh, e.nextVerify);
    EXPECT_EQ(gAutoMatchLevel.updateFarLevelBase, m.updateFarLevel);
    EXPECT_EQ(gAutoMatchLevel.updateFarLevelHigh, e.nextUpdate);
    EXPECT_EQ(gAutoMatchLevel.recallEn, 1);

    EXPECT_EQ(gAlgInfor.curvThr, e.curv);
    // Compared with a tolerance of a few units in the last place, as 0.02 and 0.04 have no exact
    // binary form.
    EXPECT_FLOAT_EQ(gAlgInfor.contrThr, e.contr);
    EXPECT_EQ(gMaxFeatureNum, e.maxFeatures);
    EXPECT_EQ(g_chipId, m.chip);
    EXPECT_EQ(g_sensorModelIndex, m.chip);
    EXPECT_EQ(g_moduleType, 0);
    EXPECT_EQ(g_validBitRef, 0);
    EXPECT_EQ(g_badPixBitRef, m.badPix);
    EXPECT_EQ(ormel_log_mode, 0);
    EXPECT_EQ(ormel_print_func_time, 0);
    EXPECT_EQ(g_optimizeIdentifyLevel, 0);
    EXPECT_EQ(g_optimizeIdentifyCount, 5);
    EXPECT_EQ(g_optimizeIdentifyQuality, 70);

    // The size comes before the chip: the SPI instance still had IC type 2,
    // so only its frame follows the size.
    const ST_SpiInstance& spi = *g_spiInstance;
    EXPECT_EQ(spi.ic_type, m.chip);
    EXPECT_EQ(spi.frame_cols, m.cols);
    EXPECT_EQ(spi.frame_rows, m.rows);
    EXPECT_EQ(spi.image_cols, 96);
    EXPECT_EQ(spi.image_rows, 96);
    EXPECT_EQ(spi.TransferBytesMax, 7752u);
    EXPECT_EQ(spi.imagebit, 2u);  // stored by ormel_SetImageBit (2)
    EXPECT_EQ(g_sensorInstance->cols, m.cols);
    EXPECT_EQ(g_sensorInstance->rows, m.rows);
    const ST_SlideEnrollInstance& slide = *g_slideEnrollInstance;
    EXPECT_EQ(slide.slideEnrollEn, 0);
    EXPECT_EQ(slide.enrollImageCnt, 2);
    EXPECT_EQ(slide.verifyImageCnt, 3);
    EXPECT_EQ(slide.stdDevThr, 225u);

    // Init: buffers at the configured size, image-info buffer for 3 images (53 bytes).
    ASSERT_NE(g_fp_image_buf, nullptr);
    // The braces widen the 8-bit column count so that both sides compare as unsigned. 80 x 128
    // gives 10240, 36 x 176 gives 6336.
    EXPECT_EQ(g_fp_image_buf->imageSize, uint32_t{m.cols} * m.rows);
    EXPECT_EQ(g_slideEnrollGetImageCnt, 3);
    EXPECT_EQ(imageInfoBufCapacity, 3);
    ASSERT_NE(imageInfoBuf, nullptr);
    EXPECT_EQ(g_lastPredictRate, 0.0f);
}

// Guards against leaks when the host configures the library again. The count is taken after a
// complete first run, init included, since the resources of one setup stay alive; a second run
// must release or reuse as many blocks as it allocates.
TEST_P(ModelSetupTest, RunningTwiceLeavesOneSetOfResources) {
    const ModelValues& m = *GetParam().model;
    RunSetup(m);
    ASSERT_EQ(ormel_InitFpAlg(), 0);
    const int64_t live = XrSafeAllocLiveBlocks();
    RunSetup(m);
    ASSERT_EQ(ormel_InitFpAlg(), 0);
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live);
}

TEST_P(ModelSetupTest, DumpShowsTheConfiguredModel) {
    const ModelValues& m = *GetParam().model;
    RunSetup(m);
    ASSERT_EQ(ormel_InitFpAlg(), 0);
    // Created after setup and init so that their log output does not shift the line numbers used
    // below.
    LogCapture log;
    ormel_log_level = 3;
    ormel_ShowSensorConfig();
    // Asserted because the checks below index into the lines and would read out of range if the
    // dump were too short.
    ASSERT_EQ(CapturedLines().size(), 89u);
    EXPECT_EQ(CapturedLines()[3], "brenvolta-lib:ormel_SetFpSensorColsRows(" + std::to_string(m.cols) + ", " +
                                      std::to_string(m.rows) + ");\n");
    EXPECT_EQ(CapturedLines()[4], "brenvolta-lib:ormel_IcInfoSwitch(" + std::to_string(m.chip) + ");\n");
    // A line index is not the call number plus a constant: calls 2 and 3 are at 3 and 4, call 27
    // is at 30 and call 55 at 62. A line added to the dump moves all the indexes after it.
    EXPECT_EQ(CapturedLines()[30],
              "brenvolta-lib:ormel_SetAlgFarLevel((xr_far_t)" + std::to_string(m.farLevel) + ");\n");
    EXPECT_EQ(CapturedLines()[62], "brenvolta-lib:ormel_SetSlideEnrollGetImageCnt(3);\n");
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique.
// "6113" becomes SensorType6113; "(QV6106 routine)" would be refused, so it becomes QV6106Routine.
// Naming all cases by routine would clash, as 6108 and 6113 share one.
std::string CaseName(const ::testing::TestParamInfo<SetupCase>& info) {
    std::string type = info.param.sensorType;
    if (type[0] == '(') return std::string(info.param.model->routine) + "Routine";
    return "SensorType" + type;
}

// Each of the nine cases runs through the three tests above, 27 runs in all. The cases are copied,
// but their model pointers stay valid because the tables have static storage.
INSTANTIATE_TEST_SUITE_P(SensorTypes, ModelSetupTest, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace xrtest
