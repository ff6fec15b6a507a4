// Chip selection and sensor size: the holders of the chip id, and the size
// with the feature-detector settings of each row of the size table.
#include <vector>

#include "tests/sensorlib/sensor/sensor_test_support.h"

namespace xrtest {
namespace {

// Creates the sensor resources before each test, because the tests read g_spiInstance,
// g_sensorInstance and the configuration record through pointers. A failed creation is a fatal
// failure in SetUp, and GoogleTest then skips the test body, so no test runs on missing instances.
class ChipSelectTest : public SensorLibTest {
  protected:
    void SetUp() override {
        SensorLibTest::SetUp();
        ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    }
};

TEST_F(ChipSelectTest, ListedChipReachesEveryHolder) {
    for (uint8_t chip : {0, 6, 8, 12}) {
        ormel_IcInfoSwitch(chip);
        EXPECT_EQ(g_chipId, chip);
        EXPECT_EQ(g_sensorModelIndex, chip);
        EXPECT_EQ(g_spiInstance->ic_type, chip);
    }
    // The chip table also holds entries that are no chips: position 13 reads "16bit", and the next
    // test shows that id 13 is reported as no such chip although the table has text for it.
    EXPECT_STREQ(kOrmelChipTable[12], "QV6112");
    EXPECT_STREQ(kOrmelChipTable[5], "QV61A5K");
    EXPECT_STREQ(kOrmelChipTable[13], "16bit");
    EXPECT_STREQ(kOrmelChipTable[14], "8bit");
    EXPECT_STREQ(kOrmelChipTable[15], "10bit");
    EXPECT_STREQ(kOrmelChipTable[16], "12bit");
}

TEST_F(ChipSelectTest, UnlistedChipKeepsTheModelIndex) {
    // Id 9 is selected first to give the model index a known value. Id 13 then still reaches
    // g_chipId and ic_type, while the index has to stay at 9.
    ormel_IcInfoSwitch(9);
    LogCapture log;
    ormel_IcInfoSwitch(13);
    EXPECT_TRUE(log.Has("brenvolta-lib:There is no such chip!!\n"));
    EXPECT_EQ(g_chipId, 13);
    EXPECT_EQ(g_sensorModelIndex, 9);
    EXPECT_EQ(g_spiInstance->ic_type, 13);
}

// One size with the settings it must produce. The square flag is not simply "cols equals rows": 56
// x 56, 52 x 52 and 50 x 50 expect 1, but 64 x 64 and 96 x 96 expect 0.
struct SizeCase {
    uint8_t cols, rows;
    int32_t curv;       // expected curvature (kUnchanged: the sentinel stays)
    float contr;        // expected contrast
    uint16_t features;  // expected maximum features
    uint8_t square;
};
// Neither sentinel equals a value that a row sets (15 or 20 for curvature, 0.01 to 0.08 for
// contrast), so a setting left alone can be told from one that was written.
constexpr int32_t kSentinelCurv = 25;
constexpr float kSentinelContr = 0.15f;

TEST_F(ChipSelectTest, FeatureSettingsFollowTheFirstMatchingRowOfTheSizeTable) {
    const std::vector<SizeCase> cases = {
        {96, 96, kSentinelCurv, 0.08f, 160, 0},  // contrast directly, curvature unchanged
        {64, 80, 15, 0.02f, 160, 0},             // both directly
        {80, 64, 15, 0.02f, 160, 0},
        {56, 56, 20, 0.02f, 160, 1},
        {52, 52, 20, 0.01f, 160, 1},
        {50, 50, 20, 0.01f, 160, 1},
        {64, 64, 15, 0.02f, 160, 0},
        {64, 128, 15, 0.02f, 160, 0},
        {80, 128, 15, 0.02f, 160, 0},
        {128, 80, 15, 0.02f, 160, 0},
        {128, 64, 15, 0.02f, 160, 0},
        {88, 88, 15, 0.02f, 160, 0},
        {128, 128, kSentinelCurv, 0.01f, 160, 0},  // curvature 10 lies outside 11..29
        {36, 120, kSentinelCurv, 0.01f, 160, 0},
        {40, 48, kSentinelCurv, 0.01f, 160, 0},
        {112, 36, kSentinelCurv, 0.01f, 160, 0},
        {120, 80, 15, 0.02f, 200, 0},
        {134, 80, 15, 0.02f, 200, 0},
        {80, 120, 15, 0.02f, 200, 0},
        {80, 134, 15, 0.02f, 200, 0},
        {40, 196, 15, 0.04f, 200, 0},
        {36, 176, 15, 0.04f, 200, 0},
        {56, 52, 15, 0.04f, 200, 0},
    };
    for (const SizeCase& k : cases) {
        // Settings go back to the sentinels for each row, since some sizes leave the curvature
        // alone. Without this, 128 x 128 would find the 15 left by 88 x 88 instead of the expected
        // 25.
        gAlgInfor.curvThr = kSentinelCurv;
        gAlgInfor.contrThr = kSentinelContr;
        gMaxFeatureNum = 1;
        ormel_SetFpSensorColsRows(k.cols, k.rows);
        // std::to_string promotes the uint8_t to int, so a failure message shows "96 x 96" and not
        // two characters.
        const std::string size = std::to_string(k.cols) + " x " + std::to_string(k.rows);
        EXPECT_EQ(gAlgInfor.curvThr, k.curv) << size;
        EXPECT_FLOAT_EQ(gAlgInfor.contrThr, k.contr) << size;
        EXPECT_EQ(gMaxFeatureNum, k.features) << size;
        EXPECT_EQ(g_sensor_infor.max_feature_num, k.features) << size;
        EXPECT_EQ(g_sensor_infor.small_square_sensor, k.square) << size;
        // The size has three holders that must agree: the sensor info, the configuration record
        // and the sensor instance.
        EXPECT_EQ(g_sensor_infor.sensor_cols, k.cols);
        EXPECT_EQ(g_sensor_infor.sensor_rows, k.rows);
        EXPECT_EQ(Cfg().columns, k.cols);
        EXPECT_EQ(Cfg().rows, k.rows);
        EXPECT_EQ(g_sensorInstance->cols, k.cols);
        EXPECT_EQ(g_sensorInstance->rows, k.rows);
    }
}

TEST_F(ChipSelectTest, SmallSideSizesLogTheirSize) {
    LogCapture log;
    ormel_SetFpSensorColsRows(128, 128);
    EXPECT_TRUE(log.Has("brenvolta-lib:Image size: 128 x 128\n\n"));
}

TEST_F(ChipSelectTest, SpiFrameFollowsTheIcTypeCurrentAtTheSizeCall) {
    // The chip has to be chosen before the size, because the frame is worked out during the size
    // call. With IC type 4, a 56 x 56 sensor gets a 64 x 80 frame around a 56 x 56 image.
    ormel_IcInfoSwitch(4);
    ormel_SetFpSensorColsRows(56, 56);
    EXPECT_EQ(g_spiInstance->frame_cols, 64);
    EXPECT_EQ(g_spiInstance->frame_rows, 80);
    EXPECT_EQ(g_spiInstance->image_cols, 56);
    EXPECT_EQ(g_spiInstance->image_rows, 56);
    EXPECT_EQ(g_sensor_infor.small_square_sensor, 1);
    EXPECT_EQ(g_sensorInstance->cols, 56);

    // Creating again over live resources brings the IC type back to 2. The same 56 x 56 call now
    // gives a 56 x 56 frame and an image size of 96 x 96, so the earlier frame came from the IC
    // type.
    ASSERT_EQ(ormel_SensorResourceCreate(), 0);  // IC type 2 again
    ormel_SetFpSensorColsRows(56, 56);
    EXPECT_EQ(g_spiInstance->frame_cols, 56);
    EXPECT_EQ(g_spiInstance->frame_rows, 56);
    EXPECT_EQ(g_spiInstance->image_cols, 96);
    EXPECT_EQ(g_spiInstance->image_rows, 96);
}

TEST_F(ChipSelectTest, WithoutResourcesOnlyTheLibraryWideHoldersChange) {
    // Undoes the creation done in SetUp. From here the test reads library globals only and follows
    // no instance pointer.
    ormel_SensorResourceDestroy();
    ormel_IcInfoSwitch(8);
    ormel_SetFpSensorColsRows(64, 80);
    EXPECT_EQ(g_chipId, 8);
    EXPECT_EQ(g_sensorModelIndex, 8);
    EXPECT_EQ(g_sensor_infor.sensor_cols, 64);
    EXPECT_EQ(g_sensor_infor.sensor_rows, 80);
}

}  // namespace
}  // namespace xrtest
