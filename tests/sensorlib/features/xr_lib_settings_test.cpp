// Tests of the library-side setters: the corrected values, the square flag,
// and the far-level setters' upper levels on both tables, including the
// levels whose search would otherwise run past the table.
#include <gtest/gtest.h>

#include "sensorlib/features/xr_lib_settings.h"
#include "sensorlib/imagecore/xr_state.h"

namespace {

// Checks what the setters leave in the shared globals: sensor settings, automatic match level,
// chip id and module type. The fixture copies those globals before each test body and puts them
// back afterwards, because the setters write straight to them. A test calls a setter, then
// compares the global or the matching getter with fixed values.
class XrLibSettings : public testing::Test {
  protected:
    void SetUp() override {
        saved_ = g_sensor_infor;
        savedLevel_ = gAutoMatchLevel;
        chip_ = g_chipId;
        module_ = g_moduleType;
    }
    // Runs after a failed assertion too, so a broken test can't pass its settings on to the next
    // one.
    void TearDown() override {
        g_sensor_infor = saved_;
        gAutoMatchLevel = savedLevel_;
        g_chipId = chip_;
        g_moduleType = module_;
    }
    ST_SensorInfor saved_{};
    ST_AutoMatchLevel savedLevel_{};
    uint16_t chip_ = 0, module_ = 0;
};

TEST_F(XrLibSettings, CorrectedValues) {
    // Modes 0 and 4 are kept, while 5 and 255 become 1.
    const struct { uint8_t in, want; } modes[] = {{0, 0}, {4, 4}, {5, 1}, {255, 1}};
    for (const auto& m : modes) {
        XrSetAlgoMode(m.in);
        EXPECT_EQ(g_sensor_infor.algo_mode, m.want) << int(m.in);
    }
    XrSetForeignBodyAttackSwitch(200);
    EXPECT_EQ(g_sensor_infor.foreign_body_attack, 1);
    XrSetForeignBodyAttackSwitch(0);
    EXPECT_EQ(g_sensor_infor.foreign_body_attack, 0);
    XrSetSpaEn(7);
    XrSetNonFingerDetect(3);
    // 70000 doesn't fit in 16 bits and would come back as 4464 if narrowed; likewise 300 below
    // would become 44 in a byte.
    XrSetEnrollMaxTpl(70000);
    XrSetChipId(11);
    XrSetModuleType(300);
    EXPECT_EQ(g_sensor_infor.spa_en, 7);
    EXPECT_EQ(g_sensor_infor.non_finger_detect, 3);
    EXPECT_EQ(g_sensor_infor.enroll_max_tpl_count, 70000u);
    EXPECT_EQ(g_chipId, 11);
    EXPECT_EQ(g_moduleType, 300);
}

TEST_F(XrLibSettings, SquareSensorFlagAndSignExtension) {
    // Equal sides alone don't set the flag: 80 x 80 gives 0, while 50, 52 and 56 squared give 1.
    const struct {
        int16_t cols, rows;
        uint8_t square;
    } cases[] = {{56, 56, 1}, {56, 52, 0}, {50, 50, 1}, {52, 52, 1}, {80, 80, 0}, {80, 128, 0}};
    for (const auto& c : cases) {
        XrSetFpSensorColsRows(c.cols, c.rows);
        EXPECT_EQ(g_sensor_infor.small_square_sensor, c.square) << c.cols << " x " << c.rows;
        EXPECT_EQ(g_sensor_infor.sensor_cols, c.cols);
        EXPECT_EQ(g_sensor_infor.sensor_rows, c.rows);
    }
    // A sign lost while widening the 16-bit value would show up as 65535.
    XrSetFpSensorColsRows(-1, 96);
    EXPECT_EQ(g_sensor_infor.sensor_cols, -1);
}

TEST_F(XrLibSettings, FarLevelsTakeTheirUpperLevelFromTheTables) {
    // Hand-worked from the tables: the first level whose entry is at least the
    // base entry + 5, else 28 (levels 24 and above, and beyond the table).
    const uint8_t verifyUpper[29] = {11, 11, 11, 11, 13, 14, 15, 17, 17, 17, 17, 18, 18, 19, 20,
                                     21, 21, 22, 23, 24, 25, 26, 27, 28, 28, 28, 28, 28, 28};
    for (uint8_t level = 0; level < 29; ++level) {
        // Cleared on each pass so that values left by the previous level can't satisfy the checks.
        gAutoMatchLevel = {};
        XrSetAlgFarLevel(level);
        EXPECT_EQ(gAutoMatchLevel.verifyFarLevelHigh, verifyUpper[level]) << int(level);
        EXPECT_EQ(gAutoMatchLevel.verifyFarLevelLow, level);
        EXPECT_EQ(gAutoMatchLevel.verifyFarLevelBase, level);
        EXPECT_EQ(gAutoMatchLevel.recallEn, 1);
        EXPECT_EQ(XrGetAlgFarLevel(), level);

        XrSetUpdateTemplateFarLevel(level);
        // Levels 0 to 8 all have threshold 0 and share 13, the first level with 5. Level 9 has 1,
        // needs 6 and finds it at 14.
        const uint8_t update = level <= 8 ? 13 : (level <= 23 ? level + 5 : 28);
        EXPECT_EQ(gAutoMatchLevel.updateFarLevelHigh, update) << int(level);
        EXPECT_EQ(gAutoMatchLevel.updateFarLevelBase, level);
        EXPECT_EQ(g_sensor_infor.update_far_level, level);
    }
    // The setter stores the clamped level, so the getter returns 28 and not 200.
    XrSetAlgFarLevel(200);
    EXPECT_EQ(XrGetAlgFarLevel(), 28);
    EXPECT_EQ(gAutoMatchLevel.verifyFarLevelHigh, 28);
    XrSetUpdateTemplateFarLevel(29);
    EXPECT_EQ(gAutoMatchLevel.updateFarLevelHigh, 28);
}

TEST_F(XrLibSettings, AlgInforCopy) {
    XrAlgInfor out{};
    XrGetAlgInfor(&out);
    EXPECT_EQ(out.intvls, gAlgInfor.intvls);
    EXPECT_EQ(out.curvThr, gAlgInfor.curvThr);
    EXPECT_EQ(out.sigma, gAlgInfor.sigma);
    EXPECT_EQ(out.contrThr, gAlgInfor.contrThr);
    XrGetAlgInfor(nullptr);
}

}  // namespace
