// Configuration record: defaults, re-creation, the dump and the version texts.
#include <string>
#include <vector>

#include "tests/sensorlib/sensor/sensor_test_support.h"

namespace xrtest {
namespace {

using ConfigInfoTest = SensorLibTest;

// Creates the record on its own, without the sensor resources, so the values seen are those the
// creation function writes. A changed default has to be changed here too, and in the dump test
// below where its line is compared.
TEST_F(ConfigInfoTest, FreshRecordHoldsEveryDefault) {
    ASSERT_NE(ormel_CreateOrmelConfigInfoInstance(), nullptr);
    const ST_OrmelConfigInfo& c = Cfg();
    EXPECT_EQ(c.columns, 80u);
    EXPECT_EQ(c.rows, 64u);
    EXPECT_EQ(c.module_type, 0);
    EXPECT_EQ(c.algo_mode, 0);
    EXPECT_EQ(c.enroll_max_tpl, 12);
    EXPECT_EQ(c.alg_max_tpl, 48);
    EXPECT_EQ(c.enroll_quality_threshold, 30);
    EXPECT_EQ(c.verify_quality_threshold, 30);
    EXPECT_EQ(c.enroll_tips_en, 1u);
    EXPECT_EQ(c.enroll_tips_param1, 40u);
    EXPECT_EQ(c.enroll_tips_param2, 80u);
    EXPECT_EQ(c.enroll_tips_param3, 0);
    EXPECT_EQ(c.enroll_tips_param4, 10);
    EXPECT_EQ(c.duplicate_check_en, 0);
    EXPECT_EQ(c.verify_quickly_en, 0);
    EXPECT_EQ(c.spa_en, 1);
    EXPECT_EQ(c.filter_enhance_en, 0);
    EXPECT_EQ(c.image_repeat_mode, 1);
    EXPECT_EQ(c.image_rescan_cnt, 2);
    EXPECT_EQ(c.normal_image_rescan_cnt, 5);
    EXPECT_EQ(c.rescan_overlap_area_thr, 80);
    EXPECT_EQ(c.enroll_area_thr, 90);
    // The float comparison allows a few units in the last place, since 0.9 has no exact binary
    // form.
    EXPECT_FLOAT_EQ(c.enroll_valid_area_scale, 0.9f);
    EXPECT_EQ(c.slide_area_thr, 80);
    EXPECT_EQ(c.verify_area_thr, 30);
    EXPECT_FLOAT_EQ(c.verify_valid_area_scale, 0.3f);
    EXPECT_EQ(c.area_thr, 80);
    EXPECT_EQ(c.result_area_thr, 50);
    EXPECT_EQ(c.enroll_cond_thr, 20);
    EXPECT_EQ(c.verify_cond_thr, 30);
    EXPECT_EQ(c.filter_enhance_param, 50);
    EXPECT_EQ(c.wet_thr, 2u);
    EXPECT_EQ(c.dirty_param1, 75);
    EXPECT_EQ(c.dirty_param2, 50);
    EXPECT_EQ(c.dirty_param3, 40);
    EXPECT_EQ(c.interrupt_mode, 0);
    EXPECT_EQ(c.image_bit, 0);
    EXPECT_EQ(c.enroll_non_finger_detect, 0);
    EXPECT_EQ(c.identify_non_finger_detect, 0);
    EXPECT_EQ(c.non_finger_detect_mode, 0);
    EXPECT_EQ(c.non_finger_version, 0);
    EXPECT_EQ(c.non_finger_level, 2);
    EXPECT_EQ(c.enroll_non_finger_net, 0);
    EXPECT_EQ(c.identify_non_finger_net, 0);
    EXPECT_EQ(c.fake_finger_method, 0);
    // The pair that the dump prints in the other order: with param3 at 1 and param2 at 0, the
    // fresh line reads ormel_SetFakeFingerDetect(0, 0, 1).
    EXPECT_EQ(c.fake_finger_param3, 1);
    EXPECT_EQ(c.fake_finger_param2, 0);
    EXPECT_EQ(c.image_save_en, 0);
    EXPECT_EQ(c.slide_enroll_en, 0);
    EXPECT_EQ(c.slide_enroll_option, 0);
    EXPECT_EQ(c.one_slide_max_tpls, 12);
    EXPECT_EQ(c.slide_arealap_thr, 60);
    EXPECT_EQ(c.slide_enroll_speed_thr, 60);
    EXPECT_EQ(c.slide_verify_speed_thr, 60);
    EXPECT_FLOAT_EQ(c.cover_area_ratio, 0.7f);
    EXPECT_EQ(c.spare_option, 0);
    EXPECT_EQ(c.small_area_image_update_en, 1);
    EXPECT_EQ(c.far_level, 14);
    EXPECT_EQ(c.update_far_level, 15);
    EXPECT_EQ(c.image_noise_filter, 0);
    EXPECT_EQ(c.mlogo_enhance, 0);
    EXPECT_EQ(c.contrast_enhance_en, 0);
    EXPECT_EQ(c.contrast_enhance_param1, 0);
    EXPECT_EQ(c.contrast_enhance_param2, 0);
    EXPECT_EQ(c.spare_option2, 0);
    EXPECT_EQ(c.force_identify_en, 1);
    EXPECT_EQ(c.bad_pix_mode, 0);
    EXPECT_EQ(c.foreign_body_attack, 1);
    EXPECT_EQ(c.multi_area_match_en, 0);
    EXPECT_EQ(c.template_buff_en, 0);
    EXPECT_EQ(c.update_outside_en, 1);
    EXPECT_EQ(c.image_stretch_en, 0);
    EXPECT_EQ(c.bin_image_enhance, 0);
    EXPECT_EQ(c.classifier_on, 0);
    EXPECT_EQ(c.improve_feature_en, 0);
    EXPECT_EQ(c.negative_template_buff_en, 0);
    EXPECT_EQ(c.mul_template_cross_check_en, 0);
    EXPECT_EQ(c.abnormal_img_detect_mode, 0);
    EXPECT_EQ(c.adjust_match_en, 1);
    EXPECT_EQ(c.debug_info_switch, 0);
    EXPECT_EQ(c.log_level, 6);
    EXPECT_EQ(c.print_func_time, 0);
}

TEST_F(ConfigInfoTest, CreatingTwiceLeavesOneRecordWithDefaultsAndClearsOfflineMode) {
    ASSERT_NE(ormel_CreateOrmelConfigInfoInstance(), nullptr);
    // Counted while one record is live. The second creation allocates a new one, so the count can
    // only match again if the old record was freed.
    const int64_t live = XrSafeAllocLiveBlocks();
    // Values far from the defaults (3 against 14, 7 against 80) show that the second creation
    // starts afresh and does not keep the old contents.
    Cfg().far_level = 3;
    Cfg().columns = 7;
    // Raised by hand, so that the 0 read below can only come from the creation call.
    gOfflineMode = 1;
    ASSERT_NE(ormel_CreateOrmelConfigInfoInstance(), nullptr);
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live) << "the first record must be released";
    EXPECT_EQ(Cfg().far_level, 14);
    EXPECT_EQ(Cfg().columns, 80u);
    EXPECT_EQ(gOfflineMode, 0);
    // Destroying also clears the global pointer, and that is what lets the second call below find
    // nothing and return without freeing the record twice.
    ormel_DestroyOrmelConfigInfoInstance();
    EXPECT_EQ(g_ormelConfigInfo, nullptr);
    ormel_DestroyOrmelConfigInfoInstance();  // nothing to release
}

TEST_F(ConfigInfoTest, RefusedAllocationGivesNullAndTheFailureLine) {
    LogCapture log;
    // Arms the allocator so that the next allocation is refused. The 0 after the call disarms it
    // before the checks, so later allocations are not hit.
    XrSafeAllocFailAt(1);
    EXPECT_EQ(ormel_CreateOrmelConfigInfoInstance(), nullptr);
    XrSafeAllocFailAt(0);
    EXPECT_EQ(g_ormelConfigInfo, nullptr);
    EXPECT_TRUE(log.Has("brenvolta-lib:ormel_CreateOrmelConfigInfoInstance FAIL!\n"));
}

TEST_F(ConfigInfoTest, VersionTextsCarryTheirTerminatorAndNothingMore) {
    char buf[48];
    // The filler makes an overrun visible: a byte the getter did not write still reads 'x', while
    // a buffer of zeros would hide an extra or a missing terminator.
    std::memset(buf, 'x', sizeof buf);
    ormel_GetAlgoApiVersion(buf);
    // The explicit length 8 keeps the terminator in the comparison: seven characters of "v1.5.69"
    // plus the zero byte. Byte 8 is then the first that must be untouched.
    EXPECT_EQ(std::string(buf, 8), std::string("v1.5.69\0", 8));
    EXPECT_EQ(buf[8], 'x');
    std::memset(buf, 'x', sizeof buf);
    ormel_GetClassifyVersion(buf);
    EXPECT_STREQ(buf, "Ormel ALG fp_classify v2.0.0.4 Alpha");
    // These four getters write an empty string, that is one zero byte and nothing after it. They
    // can share the loop because their signatures are the same.
    for (auto get : {ormel_GetAlgoCoreVersion, ormel_GetNoneFingerVersion, ormel_GetFakeFingerVersion,
                     ormel_GetClassifierVersion}) {
        std::memset(buf, 'x', sizeof buf);
        get(buf);
        EXPECT_EQ(buf[0], '\0');
        EXPECT_EQ(buf[1], 'x');
        get(nullptr);  // ignored
    }
}

// The constant entries: 160 (the feature count of every sensor size) and three
// zeros; the eight no-op entries leave the record and the SPI instance as they
// were.
TEST_F(ConfigInfoTest, ConstantAndNoOpEntries) {
    EXPECT_EQ(ormel_GetDefaultFeatureNum(), 160);
    for (auto get : {ormel_GetReservedValue1, ormel_GetReservedValue2, ormel_GetReservedValue3})
        EXPECT_EQ(get(), 0);
    ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    ASSERT_NE(g_ormelConfigInfo, nullptr);
    ASSERT_NE(g_spiInstance, nullptr);
    // Moves one field off its default of 14, so a no-op entry that quietly restored the defaults
    // would change the record and be caught.
    g_ormelConfigInfo->far_level = 9;
    // A byte copy owned by the vector, so later writes to the record cannot reach it. Comparing
    // raw bytes covers every field without listing them, including fields added later.
    const std::vector<uint8_t> record(
        reinterpret_cast<const uint8_t*>(g_ormelConfigInfo),
        reinterpret_cast<const uint8_t*>(g_ormelConfigInfo) + sizeof(ST_OrmelConfigInfo));
    const std::vector<uint8_t> spi(reinterpret_cast<const uint8_t*>(g_spiInstance),
                                   reinterpret_cast<const uint8_t*>(g_spiInstance) + sizeof(ST_SpiInstance));
    // The eight entries run before one common comparison, so a failure tells that some entry
    // wrote, but not which one.
    for (auto noop : {ormel_ReservedNoOp1, ormel_ReservedNoOp2, ormel_ReservedNoOp3, ormel_ReservedNoOp4,
                      ormel_ReservedNoOp5, ormel_ReservedNoOp6, ormel_ReservedNoOp7, ormel_ReservedNoOp8})
        noop();
    EXPECT_EQ(std::vector<uint8_t>(
                  reinterpret_cast<const uint8_t*>(g_ormelConfigInfo),
                  reinterpret_cast<const uint8_t*>(g_ormelConfigInfo) + sizeof(ST_OrmelConfigInfo)),
              record);
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(g_spiInstance),
                                   reinterpret_cast<const uint8_t*>(g_spiInstance) + sizeof(ST_SpiInstance)),
              spi);
}

// The dump of a fresh library: one line per setter in the host's order, each
// at level 3, then the version block.
class ConfigDumpTest : public SensorLibTest {
  protected:
    // Captures one dump at level 3 and returns its lines. It creates no resources itself, so each
    // test decides whether they exist. The return value is built before the local capture is
    // destroyed, so the lines are read while it is still active.
    std::vector<std::string> Dump() {
        LogCapture log;
        ormel_log_level = 3;
        ormel_ShowSensorConfig();
        return CapturedLines();
    }
};

TEST_F(ConfigDumpTest, FreshLibraryDumpsItsDefaultsOnTheNumberedLines) {
    ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    const std::vector<std::string> lines = Dump();
    // Must stop the test on a mismatch, because the checks below index up to 88. Indexes 0 to 83
    // are the configuration lines and 84 to 88 the version block.
    ASSERT_EQ(lines.size(), 84u + 5u);
    EXPECT_EQ(lines[0], "brenvolta-lib://............Sensor And Algo Config............\n");
    EXPECT_EQ(lines[3], "brenvolta-lib:ormel_SetFpSensorColsRows(80, 64);\n");
    EXPECT_EQ(lines[4], "brenvolta-lib:ormel_IcInfoSwitch(2);\n");
    EXPECT_EQ(lines[9], "brenvolta-lib:ormel_SetFakeFingerDetect(0, 0, 1);\n");
    // Scales are printed with two decimals, so 0.9 comes out as 0.90.
    EXPECT_EQ(lines[22], "brenvolta-lib:ormel_SetImageValidAreaScale(0.90);\n");
    EXPECT_EQ(lines[26], "brenvolta-lib:ormel_SetEnrollmentTipsParameter(40, 80, 0, 10);\n");
    EXPECT_EQ(lines[30], "brenvolta-lib:ormel_SetAlgFarLevel((xr_far_t)14);\n");
    EXPECT_EQ(lines[31], "brenvolta-lib:ormel_SetImageVerifyValidAreaScale(0.30);\n");
    EXPECT_EQ(lines[45], "brenvolta-lib:ormel_SetUpdateTemplateFarLevel((xr_far_t)15);\n");
    EXPECT_EQ(lines[52], "brenvolta-lib:ormel_FilterEnhance(0, 50);\n");
    EXPECT_EQ(lines[56], "brenvolta-lib:ormel_SetLogLevel(6);\n");
    // This line and the one at index 71 print globals kept outside the record, so they rely on no
    // earlier test leaving other values there.
    EXPECT_EQ(lines[62], "brenvolta-lib:ormel_SetSlideEnrollGetImageCnt(0);\n");
    EXPECT_EQ(lines[71], "brenvolta-lib:ormel_SetOptimizeIdentifyLevel(0, 5, 70);\n");
    EXPECT_EQ(lines[82], "brenvolta-lib://............end............\n");
    EXPECT_EQ(lines[83], "brenvolta-lib:neon config                       = NEON OFF\n");
    // An empty version text still gets its line, with nothing after the equals sign; the block
    // keeps its five lines.
    EXPECT_EQ(lines[84], "brenvolta-lib:algo_core_version                 = \n");
    EXPECT_EQ(lines[85], "brenvolta-lib:algo_api_version                  = v1.5.69\n");
    EXPECT_EQ(lines[88], "brenvolta-lib:classifier_version                = \n");
}

TEST_F(ConfigDumpTest, ShowsWhatTheSettersStored) {
    ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    ormel_SetModuleType(3);
    // Three different arguments, so a setter or dump that swapped two of them would show. The line
    // must repeat them in call order.
    ormel_SetFakeFingerDetect(1, 4, 5);
    ormel_SetImageVerifyValidAreaScale(0.7f);
    const std::vector<std::string> lines = Dump();
    ASSERT_EQ(lines.size(), 89u);
    EXPECT_EQ(lines[6], "brenvolta-lib:ormel_SetModuleType(3);\n");
    EXPECT_EQ(lines[9], "brenvolta-lib:ormel_SetFakeFingerDetect(1, 4, 5);\n");
    EXPECT_EQ(lines[31], "brenvolta-lib:ormel_SetImageVerifyValidAreaScale(0.70);\n");
}

TEST_F(ConfigDumpTest, IsSilentInLogMode0AndAboveLevel3) {
    ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    LogCapture log;
    ormel_log_mode = 0;
    ormel_ShowSensorConfig();
    EXPECT_EQ(log.Count(), 0u);
    // Back to a mode other than 0, so the second silence comes from the level: threshold 4 lies
    // above the dump's level 3. Both counts use the same capture, so the last one covers both
    // calls.
    ormel_log_mode = 2;
    ormel_log_level = 4;
    ormel_ShowSensorConfig();
    EXPECT_EQ(log.Count(), 0u);
}

TEST_F(ConfigDumpTest, WithoutResourcesItRefusesInsteadOfReadingNothing) {
    // No resources are created first, so there is no record to read. One line must come out
    // instead of 89, and it has to name the function; the rest of its wording is left open.
    const std::vector<std::string> lines = Dump();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ormel_ShowSensorConfig"), std::string::npos);
}

TEST_F(ConfigDumpTest, VersionBlockIsLeftOutWhenItsBufferCannotBeHad) {
    ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    LogCapture log;
    ormel_log_level = 3;
    // Armed only after the resources exist, so creation succeeds and the refusal falls on the
    // buffer for the version texts.
    XrSafeAllocFailAt(1);
    ormel_ShowSensorConfig();
    XrSafeAllocFailAt(0);
    // The configuration lines need no such buffer and still come out in full. The five version
    // lines are replaced by one refusal line, which gives 85 instead of 89.
    EXPECT_EQ(log.Count(), 84u + 1u);  // the allocator's own refusal line
    EXPECT_FALSE(log.Has("algo_api_version"));
}

}  // namespace
}  // namespace xrtest
