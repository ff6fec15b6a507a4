// Sensor instances: defaults, re-creation, refused allocations, the SPI size
// rule and the accessors with their bounds.
#include <vector>

#include "tests/sensorlib/sensor/sensor_test_support.h"

namespace xrtest {
namespace {

using SensorInstanceTest = SensorLibTest;

// Stops at the first byte that is not zero, and an n of 0 gives true. The caller must pass the
// real buffer size, since nothing here checks it.
bool AllZero(const uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

// The three create functions store their records in globals, and the test reads the defaults from
// there before any setter runs. These are the values a caller sees if it configures nothing.
TEST_F(SensorInstanceTest, FreshRecordsHoldTheirDefaults) {
    ASSERT_NE(ormel_create_spi_instance(), nullptr);
    const ST_SpiInstance& spi = *g_spiInstance;
    EXPECT_EQ(spi.imagebit, 1u);
    EXPECT_EQ(spi.mcuInterruptMode, 0u);
    EXPECT_EQ(spi.TransferBytesMax, 1014u);
    EXPECT_EQ(spi.frame_cols, 96);
    EXPECT_EQ(spi.frame_rows, 96);
    EXPECT_EQ(spi.image_cols, 96);
    EXPECT_EQ(spi.image_rows, 96);
    EXPECT_EQ(spi.ic_type, 2);
    EXPECT_EQ(spi.image_adjust, 0);
    EXPECT_EQ(spi.baseLen, 0);
    EXPECT_EQ(spi.optionA, 1);
    EXPECT_EQ(spi.optionB, 0);
    for (const uint8_t* buf : {spi.frameBuf1, spi.frameBuf2, spi.frameBuf3}) {
        ASSERT_NE(buf, nullptr);
        EXPECT_TRUE(AllZero(buf, kXrSpiFrameBufBytes));
    }
    ASSERT_NE(ormel_create_slide_enroll_instance(), nullptr);
    const ST_SlideEnrollInstance& s = *g_slideEnrollInstance;
    EXPECT_EQ(s.slideEnrollEn, 0);
    EXPECT_EQ(s.secondOption, 0);
    EXPECT_EQ(s.enrollImageCnt, 50);
    EXPECT_EQ(s.verifyImageCnt, 3);
    EXPECT_EQ(s.stdDevThr, 225u);
    EXPECT_EQ(s.noUsefulLimit, 3);
    ASSERT_NE(CreateSensorInstance(), nullptr);
    EXPECT_EQ(g_sensorInstance->cols, 96);
    EXPECT_EQ(g_sensorInstance->rows, 96);
    EXPECT_EQ(g_sensorInstance->optionA, 0);
    EXPECT_EQ(g_sensorInstance->optionB, 0);
    // The getters hand out the same pointers as the globals and not copies, so a write through
    // them changes the shared record.
    EXPECT_EQ(ormel_get_spi_instance_ptr(), g_spiInstance);
    EXPECT_EQ(ormel_get_slide_enroll_instance_ptr(), g_slideEnrollInstance);
}

// The first set is made through one group of entry points and the second through the create
// functions. An equal live count means that the old records went, together with the three frame
// buffers of the SPI record.
TEST_F(SensorInstanceTest, CreatingTwiceReleasesTheFirstRecordAndItsBuffers) {
    ASSERT_NE(ormel_get_spi_instance(), nullptr);
    ASSERT_NE(ormel_get_slide_enroll_instance(), nullptr);
    ASSERT_NE(ormel_CreateSensorInstance(), nullptr);
    // Marks the old buffer and the old record. Reading 0 and type 2 after the second creation
    // shows that neither mark was carried over.
    g_spiInstance->frameBuf1[0] = 9;
    g_spiInstance->ic_type = 7;
    const int64_t live = XrSafeAllocLiveBlocks();
    ASSERT_NE(ormel_create_spi_instance(), nullptr);
    ASSERT_NE(ormel_create_slide_enroll_instance(), nullptr);
    ASSERT_NE(CreateSensorInstance(), nullptr);
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live);
    EXPECT_EQ(g_spiInstance->frameBuf1[0], 0);
    EXPECT_EQ(g_spiInstance->ic_type, 2);
}

TEST_F(SensorInstanceTest, RefusedAllocationsLeaveNoRecordAndNoBlock) {
    // Every one of the SPI record's four blocks, the frame buffers included.
    const int made =
        WalkAllocFailures([] { return ormel_create_spi_instance(); },
                          [](ST_SpiInstance* r) { return r == nullptr && g_spiInstance == nullptr; },
                          [](ST_SpiInstance*) { ormel_destroy_spi_instance(); });
    // Four blocks: the record and its three frame buffers. A further buffer in the record changes
    // this number, and also the allocation numbers used in the resource tests.
    EXPECT_EQ(made, 4);
    LogCapture log;
    // Refusing the second block lets the first succeed, so the creation fails halfway and must log
    // its own failure line.
    XrSafeAllocFailAt(2);
    EXPECT_EQ(ormel_create_spi_instance(), nullptr);
    XrSafeAllocFailAt(0);
    EXPECT_TRUE(log.Has("brenvolta-lib:ormel_create_spi_instance FAIL!\n"));
    // The slide and sensor records are refused at their first allocation. The refusal is set again
    // before the second call, as each of the two needs its own.
    XrSafeAllocFailAt(1);
    EXPECT_EQ(ormel_create_slide_enroll_instance(), nullptr);
    XrSafeAllocFailAt(1);
    EXPECT_EQ(CreateSensorInstance(), nullptr);
    XrSafeAllocFailAt(0);
    EXPECT_TRUE(log.Has("brenvolta-lib:ormel_create_slide_enroll_instance  FAIL!\n"));
    EXPECT_TRUE(log.Has("brenvolta-lib:CreateSensorInstance FAIL!\n"));
}

// On type 4 the size goes to frame and image alike, except that 56 x 56 keeps a frame of 64 x 80.
// On types 6 and 2 just the frame takes the size, and the image stays at the default 96 x 96.
TEST_F(SensorInstanceTest, SpiSizesFollowTheIcType) {
    ASSERT_NE(ormel_create_spi_instance(), nullptr);
    struct Case {
        uint8_t ic, cols, rows;
        uint8_t frameCols, frameRows, imageCols, imageRows;
    };
    for (const Case& k : std::vector<Case>{{4, 56, 56, 64, 80, 56, 56},
                                           {4, 80, 64, 80, 64, 80, 64},
                                           {6, 56, 56, 56, 56, 96, 96},
                                           {2, 80, 128, 80, 128, 96, 96}}) {
        // A new record for each case brings the image size back to 96 x 96. Without it the type 6
        // case would still show the 80 x 64 of the case before it.
        ASSERT_NE(ormel_create_spi_instance(), nullptr);
        // The type must be set before the sizes, because the size rule reads it.
        ormel_set_icinfo(k.ic);
        ormel_set_spi_sizes(k.cols, k.rows);
        EXPECT_EQ(g_spiInstance->frame_cols, k.frameCols) << int(k.ic);
        EXPECT_EQ(g_spiInstance->frame_rows, k.frameRows) << int(k.ic);
        EXPECT_EQ(g_spiInstance->image_cols, k.imageCols) << int(k.ic);
        EXPECT_EQ(g_spiInstance->image_rows, k.imageRows) << int(k.ic);
    }
}

// The cases run in order on one global: after 0.34 it still reads the 0.35 of the case before, and
// after 0.41 it still reads 0.4. Both limits, 0.35 and 0.4, are themselves accepted. No record is
// created, so these setters work without one.
TEST_F(SensorInstanceTest, FilterThresholdIsTakenOnlyWithinItsRange) {
    struct Case {
        float value;
        float kept;
    };
    g_filterThr = 0.4f;
    for (const Case& k : std::vector<Case>{{0.35f, 0.35f}, {0.34f, 0.35f}, {0.4f, 0.4f}, {0.41f, 0.4f}}) {
        ormel_set_qv6106_filter_thr(k.value);
        EXPECT_EQ(g_filterThr, k.kept) << k.value;
    }
    g_filterThr = 0.4f;
    LogCapture log;
    ormel_set_qv61a5k_scan_time(7);
    EXPECT_EQ(g_QV61A5KScanTimes, 7u);
    EXPECT_TRUE(log.Has("brenvolta-lib:ormel_set_qv61a5k_scan_time......g_QV61A5KScanTimes = 7\n"));
    // The scan count is a library global and not part of a record, so the test puts it back to 12
    // itself.
    g_QV61A5KScanTimes = 12;
}

// No record exists in this test. The setters must return without a write through a null pointer,
// and they must not create a record on their own, which the three null checks confirm.
TEST_F(SensorInstanceTest, AccessorsWithoutTheirRecordDoNothing) {
    ormel_set_icinfo(3);
    ormel_set_spi_sizes(10, 10);
    ormel_set_imagebit(0);
    ormel_set_slide_enroll_image_cnt(4);
    ormel_set_sensor_size(10, 10);
    EXPECT_EQ(g_spiInstance, nullptr);
    EXPECT_EQ(g_slideEnrollInstance, nullptr);
    EXPECT_EQ(g_sensorInstance, nullptr);
}

TEST_F(SensorInstanceTest, LogLinesOfTheIcTypeAndImageAdjust) {
    ASSERT_NE(ormel_create_spi_instance(), nullptr);
    LogCapture log;
    // The type is expected in decimal, and the two line breaks at the end belong to the logged
    // text.
    ormel_set_icinfo(11);
    ormel_set_image_adjust(3);
    EXPECT_TRUE(log.Has("brenvolta-lib:ormel_set_icinfo 11\n\n"));
    EXPECT_TRUE(log.Has("brenvolta-lib:ormel_set_image_adjust 3\n\n"));
}

}  // namespace
}  // namespace xrtest
