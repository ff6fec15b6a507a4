// Configuration setters: clamps, derived values, mirrors into the matcher's
// settings and far-level state, and the SPI frame-buffer getter.
#include <string>
#include <vector>

#include "tests/sensorlib/sensor/sensor_test_support.h"

namespace xrtest {
namespace {

// Starts each test with a full set of resources, so that Cfg() and the instance pointers can be
// used at once. If the creation fails, the ASSERT in SetUp keeps GoogleTest from running the test
// body.
class SettersTest : public SensorLibTest {
  protected:
    void SetUp() override {
        SensorLibTest::SetUp();
        ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    }
};

// Methods up to 2 are stored as given; 3 and 5 become 2, in the record and in the mirror alike.
// The other two arguments, 7 and 9, are stored unchanged whether or not the method was corrected.
TEST_F(SettersTest, FakeFingerMethodAbove2BecomesTwoWithAWarning) {
    struct Case {
        uint8_t method;
        uint8_t stored;
        bool warns;
    };
    for (const Case& k :
         std::vector<Case>{{5, 2, true}, {3, 2, true}, {2, 2, false}, {1, 1, false}, {0, 0, false}}) {
        // A fresh capture for each case, so that a warning from an earlier case is not taken for
        // one of this case.
        LogCapture log;
        ormel_SetFakeFingerDetect(k.method, 7, 9);
        EXPECT_EQ(Cfg().fake_finger_method, k.stored) << int(k.method);
        EXPECT_EQ(g_sensor_infor.fake_finger_method, k.stored);
        EXPECT_EQ(Cfg().fake_finger_param2, 7);
        EXPECT_EQ(Cfg().fake_finger_param3, 9);
        const bool warned = log.Has("ormel_SetFakeFingerDetect...err");
        EXPECT_EQ(warned, k.warns) << int(k.method);
    }
    LogCapture log;
    // This second entry point writes the same method field with the same upper limit: 9 is stored
    // as 2, and the log names this function.
    ormel_SetTrueFalseFingerDetect(9);
    EXPECT_EQ(Cfg().fake_finger_method, 2);
    EXPECT_TRUE(log.Has("ormel_SetTrueFalseFingerDetect"));
}

// Two setters share the mode field. Both turn values above 1 into 1 and log it under their own
// name, and for 0 the second one must log nothing at all. Version and level pass through
// unchanged.
TEST_F(SettersTest, NonFingerModeAbove1BecomesOneWithTheLevel4Line) {
    {
        LogCapture log;
        ormel_log_level = 4;
        ormel_SetNonFingerDetect(3, 0, 1);
        EXPECT_TRUE(log.Has("brenvolta-lib:ormel_SetNonFingerDetect...err: ver > 1, set ver = 1\n"));
    }
    EXPECT_EQ(Cfg().non_finger_detect_mode, 1);
    EXPECT_EQ(Cfg().non_finger_version, 0);
    EXPECT_EQ(Cfg().non_finger_level, 1);
    EXPECT_EQ(g_sensor_infor.non_finger_detect, 1);
    {
        LogCapture log;
        ormel_SetNonFingerDetectVer(0);
        EXPECT_EQ(log.Count(), 0u);
    }
    EXPECT_EQ(Cfg().non_finger_detect_mode, 0);
    EXPECT_EQ(g_sensor_infor.non_finger_detect, 0);
    ormel_SetNonFingerDetectVer(2);  // the first value above 1
    EXPECT_EQ(Cfg().non_finger_detect_mode, 1);
    LogCapture log;
    ormel_SetNonFingerDetectVer(200);
    EXPECT_TRUE(log.Has("brenvolta-lib:ormel_SetNonFingerDetectVer...err: ver > 1, set ver = 1\n"));
    EXPECT_EQ(Cfg().non_finger_detect_mode, 1);
}

TEST_F(SettersTest, SmallCorrections) {
    // The upper limit is 100 and is itself allowed: 100 is stored, 250 leaves 100, and 99 is
    // stored as it is.
    ormel_SetRescanOverlapAreaThreshold(100);
    EXPECT_EQ(Cfg().rescan_overlap_area_thr, 100);
    ormel_SetRescanOverlapAreaThreshold(250);
    EXPECT_EQ(Cfg().rescan_overlap_area_thr, 100);
    ormel_SetRescanOverlapAreaThreshold(99);
    EXPECT_EQ(Cfg().rescan_overlap_area_thr, 99);

    // The record and the mirror part ways here. Mode 4 reaches the mirror unchanged, but for 7 the
    // record keeps the 7 while the mirror gets 1. Code that reads the mode must know which of the
    // two it reads.
    ormel_SetAlgoMode(4);
    EXPECT_EQ(g_sensor_infor.algo_mode, 4);
    ormel_SetAlgoMode(7);
    EXPECT_EQ(Cfg().algo_mode, 7);
    EXPECT_EQ(g_sensor_infor.algo_mode, 1);

    // The tried values other than zero, 1 included, are stored as 2, and 0 stays 0. The enrolment
    // counterpart below makes no such change.
    for (uint8_t net : {1, 2, 255}) {
        ormel_IdentifyNonFingerDetectNet(net);
        EXPECT_EQ(Cfg().identify_non_finger_net, 2);
    }
    ormel_IdentifyNonFingerDetectNet(0);
    EXPECT_EQ(Cfg().identify_non_finger_net, 0);
    ormel_EnrollNonFingerDetectNet(3);  // stored unchanged
    EXPECT_EQ(Cfg().enroll_non_finger_net, 3);

    // Again the record keeps the raw 5, while the mirror is reduced to 1.
    ormel_SetForeignBodyAttackSwitch(5);
    EXPECT_EQ(Cfg().foreign_body_attack, 5);
    EXPECT_EQ(g_sensor_infor.foreign_body_attack, 1);
    ormel_SetValidBitRef(9);
    EXPECT_EQ(g_validBitRef, 1);
    // Just the enable argument is reduced to 1; the two parameters after it are stored as passed.
    ormel_SetImageContrastEnhance(7, 3, 4);
    EXPECT_EQ(Cfg().contrast_enhance_en, 1);
    EXPECT_EQ(Cfg().contrast_enhance_param1, 3);
    EXPECT_EQ(Cfg().contrast_enhance_param2, 4);
    ormel_SetMLOGOEnhance(9);
    EXPECT_EQ(Cfg().mlogo_enhance, 1);

    // The record field is one byte wide and keeps the low byte, so 0x1234 becomes 0x34 there while
    // the wider mirror holds the full value. In the same way an enrolment maximum of 0x101 (257)
    // reads as 1 in the record.
    ormel_SetFpAlgMaxTpl(0x1234);
    EXPECT_EQ(Cfg().alg_max_tpl, 0x34);
    EXPECT_EQ(g_sensor_infor.alg_max_tpl_count, 0x1234u);
    ormel_SetEnrollMaxTpl(0x101);
    EXPECT_EQ(Cfg().enroll_max_tpl, 0x01);
    EXPECT_EQ(g_sensor_infor.enroll_max_tpl_count, 0x101u);
    ormel_SetModuleType(0x0203);
    EXPECT_EQ(Cfg().module_type, 0x03);
    EXPECT_EQ(g_moduleType, 0x0203);
}

TEST_F(SettersTest, ValidAreaScalesKeepTheFloatAndItsTruncatedPercentage) {
    struct Case {
        float scale;
        uint16_t percent;
    };
    for (const Case& k : std::vector<Case>{{0.7f, 70}, {0.9f, 90}, {0.3f, 30}, {0.999f, 99}, {0.0f, 0}}) {
        EXPECT_EQ(ormel_SetImageValidAreaScale(k.scale), 0);
        EXPECT_EQ(Cfg().enroll_valid_area_scale, k.scale);
        EXPECT_EQ(Cfg().enroll_area_thr, k.percent) << k.scale;
        EXPECT_EQ(ormel_SetImageVerifyValidAreaScale(k.scale), 0);
        EXPECT_EQ(Cfg().verify_valid_area_scale, k.scale);
        EXPECT_EQ(Cfg().verify_area_thr, k.percent) << k.scale;
    }
    // Outside what the 16-bit percentage holds: clipped, never undefined.
    EXPECT_EQ(ormel_SetImageValidAreaScale(-0.5f), 0);
    // -0.5 gives -50, which ends at the lower limit 0. The 1000.0 below gives 100000, which ends
    // at 65535, the largest 16-bit value. Both calls still return 0, so the caller does not learn
    // of the clipping.
    EXPECT_EQ(Cfg().enroll_area_thr, 0);
    EXPECT_EQ(ormel_SetImageValidAreaScale(1000.0f), 0);
    EXPECT_EQ(Cfg().enroll_area_thr, 65535);
    // Just under the top: 655.345 x 100 lies between 65534 and 65535 and truncates.
    EXPECT_EQ(ormel_SetImageValidAreaScale(655.345f), 0);
    EXPECT_EQ(Cfg().enroll_area_thr, 65534);
}

// Next level by the rule: the first level above v whose table entry is at
// least v's entry + 5, else 28 (plain loop over the tables).
uint8_t ReferenceNext(const uint8_t* table, uint8_t v) {
    // The search starts one above v in unsigned arithmetic. For v = 28 it would start at 29, so
    // the loop does not run and the result is 28.
    for (unsigned u = v + 1u; u <= 28; ++u) {
        // The sum is formed as an int, so adding 5 cannot wrap around in a byte. For level 14 with
        // entry 7 the search wants 12 and first finds it at level 20.
        if (table[u] >= table[v] + 5) return static_cast<uint8_t>(u);
    }
    return 28;
}

TEST_F(SettersTest, VerifyFarLevelSetsTheStateAndTheNextLevel) {
    // Hand-worked: 14 (entry 7) -> 20 (12); 15 (8) -> 21 (13); 24 and above -> 28;
    // 0 (0) -> 11 (5).
    struct Case {
        uint8_t level, stored, next;
    };
    for (const Case& k :
         std::vector<Case>{{14, 14, 20}, {15, 15, 21}, {24, 24, 28}, {28, 28, 28}, {0, 0, 11}}) {
        // The state is cleared before each call, so the levels and the recall flag checked below
        // must come from this call and not from an earlier case.
        gAutoMatchLevel = ST_AutoMatchLevel{};
        ormel_SetAlgFarLevel(k.level);
        EXPECT_EQ(Cfg().far_level, k.stored);
        EXPECT_EQ(g_sensor_infor.far_level, k.stored);
        // Low and base both take the level itself; just the high level is looked up in the table.
        EXPECT_EQ(gAutoMatchLevel.verifyFarLevelLow, k.stored);
        EXPECT_EQ(gAutoMatchLevel.verifyFarLevelBase, k.stored);
        EXPECT_EQ(gAutoMatchLevel.verifyFarLevelHigh, k.next) << int(k.level);
        EXPECT_EQ(gAutoMatchLevel.recallEn, 1);
    }
    // The hand-worked cases fix a few points, and this loop compares all 29 levels with the plain
    // search. It reads the library's own table, so a changed table entry passes here but may break
    // the cases above.
    for (uint8_t v = 0; v <= 28; ++v) {
        ormel_SetAlgFarLevel(v);
        EXPECT_EQ(gAutoMatchLevel.verifyFarLevelHigh, ReferenceNext(gFarLevelScoreThr, v)) << int(v);
    }
}

// Level 28 is the last one the rule looks up, so a larger value must be cut before the lookup or
// it would read past that entry. The cut value is expected in the record, the mirror and the
// matcher state, for the verify level and the update level alike.
TEST_F(SettersTest, FarLevelsAbove28AreClampedBeforeTheyIndexTheTables) {
    for (uint8_t v : {29, 100, 255}) {
        ormel_SetAlgFarLevel(v);
        EXPECT_EQ(Cfg().far_level, 28);
        EXPECT_EQ(g_sensor_infor.far_level, 28);
        EXPECT_EQ(gAutoMatchLevel.verifyFarLevelHigh, 28);
        ormel_SetUpdateTemplateFarLevel(v);
        EXPECT_EQ(Cfg().update_far_level, 28);
        EXPECT_EQ(g_sensor_infor.update_far_level, 28);
        EXPECT_EQ(gAutoMatchLevel.updateFarLevelBase, 28);
        EXPECT_EQ(gAutoMatchLevel.updateFarLevelHigh, 28);
    }
}

// The update level uses a table of its own: level 14 has entry 6 here and leads to 19, while the
// verify table has 7 and leads to 20. The recall flag, which the verify setter raises, must stay
// 0.
TEST_F(SettersTest, UpdateFarLevelSetsItsStateWithoutTheFlag) {
    struct Case {
        uint8_t level, next;
    };
    // Hand-worked: 16 (entry 8) -> 21 (13); 14 (6) -> 19 (11); 0 (0) -> 13 (5).
    for (const Case& k : std::vector<Case>{{16, 21}, {14, 19}, {0, 13}, {24, 28}}) {
        gAutoMatchLevel = ST_AutoMatchLevel{};
        ormel_SetUpdateTemplateFarLevel(k.level);
        EXPECT_EQ(Cfg().update_far_level, k.level);
        EXPECT_EQ(g_sensor_infor.update_far_level, k.level);
        EXPECT_EQ(gAutoMatchLevel.updateFarLevelBase, k.level);
        EXPECT_EQ(gAutoMatchLevel.updateFarLevelHigh, k.next) << int(k.level);
        EXPECT_EQ(gAutoMatchLevel.recallEn, 0);
    }
    for (uint8_t v = 0; v <= 28; ++v) {
        ormel_SetUpdateTemplateFarLevel(v);
        EXPECT_EQ(gAutoMatchLevel.updateFarLevelHigh, ReferenceNext(gUpdateFarLevelScoreThr, v)) << int(v);
    }
}

// Setters that store one byte in the record and the same byte in the
// matcher's settings: each must reach its own field and its own mirror.
TEST_F(SettersTest, MirroredSwitchesReachTheirOwnRecordFieldAndMirror) {
    struct Case {
        const char* name;
        void (*set)(uint8_t);
        // Pointers to members let one loop check many setters: each case names the setter, the
        // record field it should write and the mirror that should follow.
        uint8_t ST_OrmelConfigInfo::*field;
        uint8_t ST_SensorInfor::*mirror;
    };
    const Case cases[] = {
        {"SpaEn", ormel_SpaEn, &ST_OrmelConfigInfo::spa_en, &ST_SensorInfor::spa_en},
        {"SetBadPixBitRef", ormel_SetBadPixBitRef, &ST_OrmelConfigInfo::bad_pix_mode,
         &ST_SensorInfor::bad_pix_bit_ref},
        {"SetAdjustMatchEn", ormel_SetAdjustMatchEn, &ST_OrmelConfigInfo::adjust_match_en,
         &ST_SensorInfor::adjust_match_en},
        {"SetMultiAreaMatchEn", ormel_SetMultiAreaMatchEn, &ST_OrmelConfigInfo::multi_area_match_en,
         &ST_SensorInfor::multi_area_match_en},
        {"SetMulTemplateCrossCheckEn", ormel_SetMulTemplateCrossCheckEn,
         &ST_OrmelConfigInfo::mul_template_cross_check_en, &ST_SensorInfor::mul_template_cross_check_en},
        {"SetTemplateBuffEn", ormel_SetTemplateBuffEn, &ST_OrmelConfigInfo::template_buff_en,
         &ST_SensorInfor::template_buff_en},
        {"SetNegativeTemplateBuffEn", ormel_SetNegativeTemplateBuffEn,
         &ST_OrmelConfigInfo::negative_template_buff_en, &ST_SensorInfor::negative_template_buff_en},
        {"SetClassifierOn", ormel_SetClassifierOn, &ST_OrmelConfigInfo::classifier_on,
         &ST_SensorInfor::classifier_on},
        {"UpdateTemplateOutsideEn", ormel_UpdateTemplateOutsideEn, &ST_OrmelConfigInfo::update_outside_en,
         &ST_SensorInfor::update_outside_en},
        {"SetBinImageEnhance", ormel_SetBinImageEnhance, &ST_OrmelConfigInfo::bin_image_enhance,
         &ST_SensorInfor::bin_image_enhance},
        {"SetImageStretchEn", ormel_SetImageStretchEn, &ST_OrmelConfigInfo::image_stretch_en,
         &ST_SensorInfor::image_stretch_en},
    };
    for (const Case& k : cases) {
        // Creating again resets the record but not the mirrors, which keep the 0x5A of earlier
        // cases. Both snapshots are therefore taken after this line and just before the setter
        // runs.
        ASSERT_EQ(ormel_SensorResourceCreate(), 0);
        // Byte copies, so that the padding compares equal too.
        ST_OrmelConfigInfo expected;
        std::memcpy(&expected, &Cfg(), sizeof expected);
        ST_SensorInfor expectedMirrors;
        std::memcpy(&expectedMirrors, &g_sensor_infor, sizeof expectedMirrors);
        // 0x5A is neither 0 nor 1, so a setter that reduced its argument to a switch value would
        // fail here.
        k.set(0x5A);
        EXPECT_EQ(Cfg().*k.field, 0x5A) << k.name;
        EXPECT_EQ(g_sensor_infor.*k.mirror, 0x5A) << k.name;
        // The one expected change is made in the snapshot as well, and then the whole struct is
        // compared. A stray write to a different field shows up even though no check names that
        // field.
        expected.*k.field = 0x5A;
        EXPECT_EQ(std::memcmp(&expected, &Cfg(), sizeof expected), 0) << k.name << " wrote another field";
        expectedMirrors.*k.mirror = 0x5A;
        EXPECT_EQ(std::memcmp(&expectedMirrors, &g_sensor_infor, sizeof expectedMirrors), 0)
            << k.name << " wrote another mirror";
    }
    // The bad-pixel setter has a third target, this global. It still holds the value after the
    // remaining setters have run.
    EXPECT_EQ(g_badPixBitRef, 0x5A);
}

// These setters have no field in the record checked here. ormel_SetImprovedFrrEn stands out: it is
// called with 0 and the mirror still reads 1, so it cannot be used to switch the option off.
TEST_F(SettersTest, MatcherOnlySettersAndTheFlowsResult) {
    ormel_SetImprovedLevel(15);
    ormel_SetImprovedFrrEn(0);  // the argument is not read
    ormel_SetUpdateTemplateAreaThreshold(15);
    ormel_SetUpdateTemplateThreshold(60);
    EXPECT_EQ(g_sensor_infor.improved_level, 15);
    EXPECT_EQ(g_sensor_infor.improved_frr_en, 1);
    EXPECT_EQ(g_sensor_infor.update_area_threshold, 15);
    EXPECT_EQ(g_sensor_infor.update_threshold, 60);
    // One call writes both the identify result and the match result. They are library globals, so
    // the test sets them back to -2 by hand.
    ormel_SetIdentifyResult(-7);
    EXPECT_EQ(g_lastIdentifyRet, -7);
    EXPECT_EQ(g_lastMatchRet, -7);
    g_lastIdentifyRet = -2;
    g_lastMatchRet = -2;
    // The mirror takes 301 as given, while gMaxFeatureNum stands at 160, so the two must not be
    // taken for the same limit.
    ormel_SetMaxFeatureNum(301);
    EXPECT_EQ(g_sensor_infor.max_feature_num, 301);
    EXPECT_EQ(gMaxFeatureNum, 160);
}

// Neighbouring settings get different numbers, so that a value landing in the wrong field is
// noticed. The rescan count goes to verifyImageCnt, and the get-image count goes to enrollImageCnt
// and to a global.
TEST_F(SettersTest, InstanceSettersReachTheSpiSlideAndSensorRecords) {
    ormel_SetSlideEnrollEn(3);
    ormel_SetSlideEnrollOption(4);
    ormel_SetImageRescanCnt(6);
    ormel_SetSlideEnrollGetImageCnt(7);
    ormel_InitStandardDeviationThr(225);
    ormel_SetSlideNoUsefulLimit(8);
    EXPECT_EQ(Cfg().slide_enroll_en, 3);
    EXPECT_EQ(Cfg().slide_enroll_option, 4);
    EXPECT_EQ(Cfg().image_rescan_cnt, 6);
    const ST_SlideEnrollInstance& s = *g_slideEnrollInstance;
    EXPECT_EQ(s.slideEnrollEn, 3);
    EXPECT_EQ(s.secondOption, 4);
    EXPECT_EQ(s.verifyImageCnt, 6);
    EXPECT_EQ(s.enrollImageCnt, 7);
    EXPECT_EQ(g_slideEnrollGetImageCnt, 7);
    EXPECT_EQ(s.stdDevThr, 225u);
    EXPECT_EQ(s.noUsefulLimit, 8);

    LogCapture log;
    ormel_SetTransferBytesMax(7752);
    EXPECT_EQ(g_spiInstance->TransferBytesMax, 7752u);
    EXPECT_TRUE(log.Has("brenvolta-lib:ormel_SetTransferBytesMax : 7752\n"));
    // The option names cross over between the records: sensor option A also goes to the SPI
    // record's optionB, while that record's optionA has its own setter. Sensor option B does not
    // touch the SPI record, whose optionB still reads 0x11 afterwards.
    ormel_SetSensorOptionA(0x11);
    ormel_SetSensorOptionB(0x22);
    ormel_SetSpiOptionA(0x33);
    EXPECT_EQ(g_sensorInstance->optionA, 0x11);
    EXPECT_EQ(g_spiInstance->optionB, 0x11);
    EXPECT_EQ(g_sensorInstance->optionB, 0x22);
    EXPECT_EQ(g_spiInstance->optionA, 0x33);
    ormel_SetImageAdjust(5);
    EXPECT_EQ(g_spiInstance->image_adjust, 5);
}

// There are two ways in. The first three setters write the global and the record; the _set
// functions further down write the global alone. After those, global and record differ, with a log
// level of 200 against 4.
TEST_F(SettersTest, LogSwitchesWriteTheImageCoresGlobals) {
    ormel_DebugInfoSwitch(2);
    ormel_SetLogLevel(4);
    ormel_PrintFuncTime(1);
    EXPECT_EQ(ormel_log_mode, 2);
    EXPECT_EQ(ormel_log_level, 4);
    EXPECT_EQ(ormel_print_func_time, 1);
    EXPECT_EQ(Cfg().debug_info_switch, 2);
    EXPECT_EQ(Cfg().log_level, 4);
    EXPECT_EQ(Cfg().print_func_time, 1);
    ormel_log_mode_set(0);
    ormel_log_level_set(200);
    ormel_print_func_time_set(0);
    EXPECT_EQ(ormel_log_mode, 0);
    EXPECT_EQ(ormel_log_level, 200);
    EXPECT_EQ(ormel_print_func_time, 0);
    EXPECT_EQ(Cfg().log_level, 4) << "second entries do not touch the record";
}

TEST_F(SettersTest, WithoutTheRecordSettersKeepTheLibraryWideValuesAndReportFailure) {
    // Just the config record is removed; the other instances from SetUp stay. Setters without a
    // result still update the mirrors, and those with a result report the missing record with -1.
    ormel_DestroyOrmelConfigInfoInstance();
    ormel_SetAlgFarLevel(15);
    EXPECT_EQ(g_sensor_infor.far_level, 15);
    ormel_DebugInfoSwitch(0);
    ormel_SetFakeFingerDetect(1, 0, 0);
    EXPECT_EQ(g_sensor_infor.fake_finger_method, 1);
    EXPECT_EQ(ormel_SetImageValidAreaScale(0.5f), -1);
    EXPECT_EQ(ormel_SetImageValidCondScale(3), -1);
    EXPECT_EQ(ormel_SetWetThreshold(3), -1);
    EXPECT_EQ(ormel_SetMcuInterrupMode(1), -1);
    ASSERT_EQ(ormel_CreateOrmelConfigInfoInstance() != nullptr, true);
    // The same call that failed above succeeds once the record exists again, so the failure was
    // not a lasting state.
    EXPECT_EQ(ormel_SetWetThreshold(3), 0);
    EXPECT_EQ(Cfg().wet_thr, 3u);
}

TEST_F(SettersTest, SpiImageBuffCopiesOnlyFromAnExistingBufferWithinItsSize) {
    // Sixteen extra bytes of 0xEE follow the part to be copied. They show whether a copy runs past
    // the requested length.
    std::vector<uint8_t> out(kXrSpiFrameBufBytes + 16, 0xEE);
    // A pattern that changes from byte to byte, so that a shifted or shortened copy fails the
    // comparison below.
    for (uint32_t i = 0; i < kXrSpiFrameBufBytes; ++i)
        g_spiInstance->frameBuf1[i] = static_cast<uint8_t>(i * 7);
    {
        LogCapture log;
        EXPECT_EQ(ormel_GetSpiImageBuff(nullptr, 10), -1);
        EXPECT_TRUE(log.Has("brenvolta-lib:input buffer = NULL\n"));
    }
    // One byte more than the frame buffer holds is refused as a whole and not cut to fit, while
    // the exact size on the next call is accepted.
    EXPECT_EQ(ormel_GetSpiImageBuff(out.data(), kXrSpiFrameBufBytes + 1), -1);
    EXPECT_EQ(out[0], 0xEE) << "nothing copied for a length beyond the frame buffer";
    EXPECT_EQ(ormel_GetSpiImageBuff(out.data(), kXrSpiFrameBufBytes), 0);
    EXPECT_EQ(std::memcmp(out.data(), g_spiInstance->frameBuf1, kXrSpiFrameBufBytes), 0);
    EXPECT_EQ(out[kXrSpiFrameBufBytes], 0xEE);
    ormel_SensorResourceDestroy();
    // Filled afresh, because the successful copy above has overwritten the 0xEE bytes. Without
    // this the last check could not tell an untouched buffer from a written one.
    out.assign(out.size(), 0xEE);
    EXPECT_EQ(ormel_GetSpiImageBuff(out.data(), 16), -1) << "no SPI instance is a failure, not success";
    EXPECT_EQ(out[0], 0xEE);
}

}  // namespace
}  // namespace xrtest
