// The per-model setup routines of the test library as they run: every value
// of every row of the model table, and the fixed values of the other calls,
// read back from the sensor library's record, mirrors and instances after
// each routine (and after the sensor types that choose it). The expected
// values are typed from the model table, not taken from the routines' own
// table, so a changed entry there fails here.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sensorlib/assess/xr_matcher_settings.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/sensor/ormel_sensor_api.h"
#include "testapi/core/globals.h"
#include "testapi/direct/module_comm.h"
#include "testapi/direct/sensor_model_setup.h"

namespace {

// One column of the model table.
struct ModelRow {
    // The number beside a field is that of the setup call that takes the value. Rows are filled by
    // position and many neighbours are small integers, so a field added or moved here without the
    // same change in each row can compile and still shift the values.
    const char* name;
    void (*routine)();
    // Empty for QV6106 and QV6111, which are therefore checked only by calling their routine
    // directly.
    std::vector<const wchar_t*> types;  // the sensor types that choose it
    std::uint16_t cols, rows;           // call 2
    std::uint16_t chip;                 // 3
    std::uint8_t algoMode;              // 6
    // Expected in three places after the routine: the configuration record, g_badPixBitRef and the
    // matcher's record.
    std::uint8_t badPix;                // 11
    std::uint8_t enrollMax;             // 19
    float enrollScale;                  // 20
    std::uint16_t enrollAreaThr;        // 20, the scale in percent
    std::uint8_t enrollQuality;         // 21
    std::uint16_t enrollCond;           // 22
    std::uint32_t tipsMode;             // 23
    // The only one of the four parameters of the tips that differs between models; the others are
    // fixed at 40, 0 and 10.
    std::uint32_t tipsParam2;           // 24
    std::uint8_t farLevel;              // 27
    float verifyScale;                  // 28
    std::uint16_t verifyAreaThr;        // 28, in percent
    std::uint8_t verifyQuality;         // 29
    std::uint8_t crossCheck;            // 36
    std::uint8_t classifier;            // 39
    std::uint8_t abnormal;              // 40
    std::uint8_t updateFar;             // 41
    // Each row turns on exactly one of this and improveFeature: the two narrow models, QV6109 and
    // QV6110, use improveFeature, the others filterEnhance.
    std::uint8_t filterEnhance;         // 47
    std::uint8_t improveFeature;        // 48
};

// QV6106 is the only row whose enroll and verify scales differ (0.9 and 0.3). In the others both
// are 0.7, so a mix-up of calls 20 and 28 shows only there.
const ModelRow kRows[] = {
    {"QV6112",  SetupSensorLibQV6112,
     {L"6112"}, 80,
     128,       12,
     2,         0,
     14,        0.7f,
     70,        50,
     30,        2,
     70,        15,
     0.7f,      70,
     50,        0,
     1,         0,
     16,        1,
     0},
    {"QV6108",
     SetupSensorLibQV6108,
     {L"6108", L"6113"},
     64,
     80,
     8,
     2,
     0,
     14,
     0.7f,
     70,
     50,
     30,
     2,
     70,
     15,
     0.7f,
     70,
     50,
     0,
     1,
     0,
     16,
     1,
     0},
    {"QV6106", SetupSensorLibQV6106,
     {},       56,
     56,       6,
     0,        0,
     16,       0.9f,
     90,       30,
     20,       1,
     80,       14,
     0.3f,     30,
     30,       0,
     0,        0,
     16,       1,
     0},
    {"QV6111", SetupSensorLibQV6111,
     {},       56,
     56,       11,
     0,        2,
     16,       0.7f,
     70,       50,
     30,       2,
     70,       14,
     0.7f,     70,
     50,       0,
     1,        0,
     16,       1,
     0},
    {"QV6109",
     SetupSensorLibQV6109,
     {L"6109", L"6114"},
     40,
     196,
     9,
     4,
     2,
     18,
     0.7f,
     70,
     50,
     30,
     2,
     70,
     14,
     0.7f,
     70,
     50,
     1,
     1,
     0,
     14,
     0,
     1},
    {"QV6110",
     SetupSensorLibQV6110,
     {L"6110", L"6115"},
     36,
     176,
     10,
     4,
     2,
     24,
     0.7f,
     70,
     50,
     30,
     2,
     70,
     14,
     0.7f,
     70,
     50,
     1,
     1,
     1,
     14,
     0,
     1},
};

// Every value the routine of `m` leaves, per-model and fixed.
void ExpectConfigured(const ModelRow& m) {
    // An ASSERT in a helper ends the helper, not the test that called it, so the caller goes on
    // with its next model. It has to come before the record is dereferenced.
    ASSERT_NE(g_ormelConfigInfo, nullptr);
    const ST_OrmelConfigInfo& c = *g_ormelConfigInfo;
    // The model table.
    EXPECT_EQ(c.columns, m.cols);
    EXPECT_EQ(c.rows, m.rows);
    EXPECT_EQ(g_chipId, m.chip);
    EXPECT_EQ(c.algo_mode, m.algoMode);
    EXPECT_EQ(c.bad_pix_mode, m.badPix);
    EXPECT_EQ(g_badPixBitRef, m.badPix);
    EXPECT_EQ(c.enroll_max_tpl, m.enrollMax);
    // An exact comparison of floats, which holds because the value is stored as given; a scale
    // that had gone through arithmetic could differ in the last bit.
    EXPECT_EQ(c.enroll_valid_area_scale, m.enrollScale);
    // The percentage must come out whole. 0.7f lies slightly below 0.7, so a product with 100
    // taken in double and cut off would give 69 instead of 70.
    EXPECT_EQ(c.enroll_area_thr, m.enrollAreaThr);
    EXPECT_EQ(c.enroll_quality_threshold, m.enrollQuality);
    EXPECT_EQ(c.enroll_cond_thr, m.enrollCond);
    EXPECT_EQ(c.enroll_tips_en, m.tipsMode);
    EXPECT_EQ(c.enroll_tips_param2, m.tipsParam2);
    EXPECT_EQ(c.far_level, m.farLevel);
    EXPECT_EQ(c.verify_valid_area_scale, m.verifyScale);
    EXPECT_EQ(c.verify_area_thr, m.verifyAreaThr);
    EXPECT_EQ(c.verify_quality_threshold, m.verifyQuality);
    EXPECT_EQ(c.mul_template_cross_check_en, m.crossCheck);
    EXPECT_EQ(c.classifier_on, m.classifier);
    EXPECT_EQ(c.abnormal_img_detect_mode, m.abnormal);
    EXPECT_EQ(c.update_far_level, m.updateFar);
    EXPECT_EQ(c.filter_enhance_en, m.filterEnhance);
    EXPECT_EQ(c.improve_feature_en, m.improveFeature);
    // The mirrors of the per-model values in the matcher's record.
    const ST_SensorInfor& s = g_sensor_infor;
    // The matcher works from its own record, so a setter that updates only the configuration
    // passes the checks above and fails here.
    EXPECT_EQ(s.sensor_cols, m.cols);
    EXPECT_EQ(s.sensor_rows, m.rows);
    EXPECT_EQ(s.algo_mode, m.algoMode);
    EXPECT_EQ(s.enroll_max_tpl_count, m.enrollMax);
    EXPECT_EQ(s.far_level, m.farLevel);
    EXPECT_EQ(s.update_far_level, m.updateFar);
    EXPECT_EQ(s.classifier_on, m.classifier);
    EXPECT_EQ(s.mul_template_cross_check_en, m.crossCheck);
    EXPECT_EQ(s.bad_pix_bit_ref, m.badPix);
    ASSERT_NE(g_fp_image_buf, nullptr) << "call 70 built the buffers";
    // One unit per pixel: 40 x 196 gives 7840 for QV6109 and 56 x 56 gives 3136 for QV6106.
    // Buffers left from the previous model would show the wrong size, so call 70 has to see the
    // new columns and rows.
    EXPECT_EQ(g_fp_image_buf->imageSize, std::uint32_t{m.cols} * m.rows);

    // The calls whose values every routine shares.
    EXPECT_EQ(c.module_type, 0);             // 5
    EXPECT_EQ(c.non_finger_detect_mode, 1);  // 7
    EXPECT_EQ(c.non_finger_version, 0);
    EXPECT_EQ(c.non_finger_level, 1);
    EXPECT_EQ(c.fake_finger_method, 0);  // 8
    EXPECT_EQ(c.fake_finger_param2, 0);
    EXPECT_EQ(c.fake_finger_param3, 1);
    EXPECT_EQ(c.foreign_body_attack, 1);       // 9
    EXPECT_EQ(c.spa_en, 1);                    // 10
    EXPECT_EQ(g_validBitRef, 0);               // 12
    EXPECT_EQ(c.adjust_match_en, 1);           // 13
    EXPECT_EQ(c.slide_enroll_en, 0);           // 14
    EXPECT_EQ(c.enroll_non_finger_detect, 1);  // 15
    EXPECT_EQ(c.enroll_non_finger_net, 0);     // 16
    EXPECT_EQ(c.duplicate_check_en, 1);        // 17
    // A fixed ceiling, well above the largest per-model enroll count in the table, 24.
    EXPECT_EQ(c.alg_max_tpl, 96);              // 18
    EXPECT_EQ(c.enroll_tips_param1, 40u);      // 24
    EXPECT_EQ(c.enroll_tips_param3, 0);
    EXPECT_EQ(c.enroll_tips_param4, 10);
    EXPECT_EQ(c.identify_non_finger_detect, 1);  // 25
    EXPECT_EQ(c.identify_non_finger_net, 0);     // 26
    EXPECT_EQ(c.verify_cond_thr, 30);            // 30
    EXPECT_EQ(c.image_rescan_cnt, 3);            // 31
    EXPECT_EQ(c.normal_image_rescan_cnt, 5);     // 32
    EXPECT_EQ(c.rescan_overlap_area_thr, 100);   // 33
    EXPECT_EQ(c.force_identify_en, 1);           // 34
    EXPECT_EQ(c.multi_area_match_en, 0);         // 35
    EXPECT_EQ(c.template_buff_en, 1);            // 37
    EXPECT_EQ(c.negative_template_buff_en, 0);   // 38
    EXPECT_EQ(c.update_outside_en, 1);           // 42
    EXPECT_EQ(c.small_area_image_update_en, 1);  // 43
    EXPECT_EQ(c.bin_image_enhance, 0);           // 44
    EXPECT_EQ(c.contrast_enhance_en, 0);         // 45
    EXPECT_EQ(c.image_stretch_en, 0);            // 46
    // Set to 80 for the models that leave the filter off as well.
    EXPECT_EQ(c.filter_enhance_param, 80);       // 47
    EXPECT_EQ(c.debug_info_switch, 0);           // 49
    // Call 49 has two effects, the switch in the record and this log mode; both must be off.
    EXPECT_EQ(ormel_log_mode, 0);
    EXPECT_EQ(c.print_func_time, 0);  // 50
    EXPECT_EQ(c.image_save_en, 0);    // 51
    EXPECT_EQ(c.interrupt_mode, 1);   // 52
    ASSERT_NE(g_spiInstance, nullptr);
    EXPECT_EQ(g_spiInstance->imagebit, 2u);             // 4
    EXPECT_EQ(g_spiInstance->TransferBytesMax, 7752u);  // 54
    ASSERT_NE(g_slideEnrollInstance, nullptr);
    EXPECT_EQ(g_slideEnrollInstance->enrollImageCnt, 2);  // 55
    // Call 31 is expected in two places: as the rescan count in the record and as this image
    // count, both 3.
    EXPECT_EQ(g_slideEnrollInstance->verifyImageCnt, 3);  // 31
    EXPECT_EQ(g_slideEnrollInstance->stdDevThr, 225u);    // 56
    EXPECT_EQ(c.one_slide_max_tpls, 12);                  // 57
    EXPECT_EQ(c.slide_arealap_thr, 60);                   // 58
    EXPECT_EQ(c.slide_enroll_speed_thr, 60);              // 59
    EXPECT_EQ(c.slide_verify_speed_thr, 60);              // 60
    EXPECT_EQ(c.image_noise_filter, 0);                   // 61
    EXPECT_EQ(c.mlogo_enhance, 0);                        // 62
    // The three values of call 63 are kept in globals of their own, not in the record.
    EXPECT_EQ(g_optimizeIdentifyLevel, 0);                // 63
    EXPECT_EQ(g_optimizeIdentifyCount, 5);
    EXPECT_EQ(g_optimizeIdentifyQuality, 70);
    EXPECT_EQ(c.dirty_param1, 1);  // 64
    EXPECT_EQ(c.dirty_param2, 20);
    EXPECT_EQ(c.dirty_param3, 20);
    EXPECT_EQ(c.verify_quickly_en, 1);       // 65
    // Calls 66 to 69 are checked in the matcher's record only.
    EXPECT_EQ(s.improved_level, 15);         // 66
    EXPECT_EQ(s.improved_frr_en, 1);         // 67
    EXPECT_EQ(s.update_area_threshold, 15);  // 68
    EXPECT_EQ(s.update_threshold, 60);       // 69
}

TEST(SensorModelSetup, EveryRoutineSetsEveryValueOfItsRow) {
    // The models run one after another with nothing reset between them, so a routine that leaves
    // out a value inherits it from the row before. QV6111, for example, must bring the enroll
    // scale back from the 0.9 of QV6106 to 0.7.
    for (const ModelRow& m : kRows) {
        SCOPED_TRACE(m.name);
        ormel_DebugInfoSwitch(1);  // call 49 must switch it off again
        m.routine();
        ExpectConfigured(m);
        for (const wchar_t* type : m.types) {
            // Copies the first four wide characters into a narrow string for the trace. The types
            // in the table are four digits long; a shorter one would be read past its end.
            SCOPED_TRACE(std::string(type, type + 4));
            // Without this the values of the direct call would still be in place, and a selection
            // that did nothing would pass. QV6106 suits because it has no type of its own: its 56
            // x 56 size and chip 6 never match a row that gets here.
            SetupSensorLibQV6106();  // another model in between
            g_SensorType = type;
            // Picks the routine from g_SensorType, so the type has to be set first.
            g_ModuleComm.SelectSensorModelSetup();
            ExpectConfigured(m);
        }
    }
    // The type is global to the process; left alone, the last one, 6115, would carry over into
    // later tests.
    g_SensorType.clear();
}

}  // namespace
