// Resource lifecycle: creation (twice), destruction in any state, algorithm
// init with the image-info buffer, and refused allocations on every step.
#include <vector>

#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/features/xr_template.h"
#include "tests/sensorlib/sensor/sensor_test_support.h"

namespace xrtest {
namespace {

using ResourceTest = SensorLibTest;

// Goes through the memory as plain bytes, so it suits a struct with padding as well as a buffer.
// It stops at the first mismatch, and an n of 0 gives true.
bool AllBytes(const void* p, size_t n, uint8_t v) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != v) return false;
    }
    return true;
}

// The state set between the two creations differs from the expected defaults, so a reset that
// missed one of these items would show: the record, the IC type, the three identify settings, the
// image store, the score history, the match counts, the debug info and the offline flag.
TEST_F(ResourceTest, CreatingTwiceLeavesOneSetWithDefaultsAndResetsTheFlows) {
    ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    // The count is taken with one full set alive. The second creation may leave it unchanged only
    // if it releases as many blocks as it makes.
    const int64_t live = XrSafeAllocLiveBlocks();
    ormel_SetOptimizeIdentifyLevel(3, 9, 9);
    ormel_SetAlgFarLevel(20);
    g_spiInstance->ic_type = 9;
    g_enrollImageStore[2].count = 4;
    g_enrollImageStore[2].image[5][7] = 1;
    g_fingerScoreHistory[1][0] = 33;
    successMachTimes[4] = 3;
    // Zeroed so that the 0xFF fill expected after the second creation cannot be left over from the
    // first one.
    std::memset(&gEnrollDebugInfo, 0, sizeof gEnrollDebugInfo);
    gOfflineMode = 1;

    ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live) << "one set of instances and one record";
    // ormel_SetAlgFarLevel(20) wrote both the record and its mirror. Re-creation puts the record
    // back to 14, while g_sensor_infor still holds 20 at the end of the test, so the two may
    // disagree after a second creation.
    EXPECT_EQ(Cfg().far_level, 14);
    EXPECT_EQ(g_spiInstance->ic_type, 2);
    EXPECT_EQ(g_optimizeIdentifyLevel, 0);
    EXPECT_EQ(g_optimizeIdentifyCount, 5);
    EXPECT_EQ(g_optimizeIdentifyQuality, 70);
    EXPECT_EQ(g_enrollImageStore[2].count, 0u);
    EXPECT_EQ(g_enrollImageStore[2].image[5][7], 0);
    EXPECT_EQ(g_fingerScoreHistory[1][0], 0u);
    EXPECT_EQ(successMachTimes[4], 0);
    EXPECT_TRUE(AllBytes(&gEnrollDebugInfo, sizeof gEnrollDebugInfo, 0xFF));
    EXPECT_EQ(gOfflineMode, 0);
    EXPECT_EQ(g_sensor_infor.far_level, 20) << "mirrors keep what was last set";
}

// Nothing has been created here, so both calls meet null instances. An unchanged live count shows
// that neither call releases a block it does not own, and the enter and leave lines are logged all
// the same.
TEST_F(ResourceTest, DestroyWithoutCreateReleasesNothingAndLogsBothLines) {
    LogCapture log;
    const int64_t live = XrSafeAllocLiveBlocks();
    ormel_SensorResourceDestroy();
    ormel_SensorResourceDestroy();
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live);
    EXPECT_TRUE(log.Has("brenvolta-lib:ormel_SensorResourceDestroy enter.\n"));
    EXPECT_TRUE(log.Has("brenvolta-lib:ormel_SensorResourceDestroy leave.\n"));
}

// Capacity is the larger of the slide count and the rescan count: 2 and 3 give 3, 5 and 3 give 5,
// 0 and 2 give 2. With both at 0 the buffer still exists and holds the 5 trailing bytes.
TEST_F(ResourceTest, InitFpAlgSizesTheImageInfoBufferByTheLargerCount) {
    struct Case {
        uint8_t slideCount, rescanCount, capacity;
    };
    // Capacity x 16 + 5 bytes: 2 -> 3 gives 53 (the test library's values); 5 stays 5 (85).
    for (const Case& k : std::vector<Case>{{2, 3, 3}, {5, 3, 5}, {0, 2, 2}, {0, 0, 0}}) {
        ASSERT_EQ(ormel_SensorResourceCreate(), 0);
        ormel_SetSlideEnrollGetImageCnt(k.slideCount);
        ormel_SetImageRescanCnt(k.rescanCount);
        // A value other than zero, so that the 0.0f expected below must come from the init.
        g_lastPredictRate = 0.5f;
        ASSERT_EQ(ormel_InitFpAlg(), 0);
        EXPECT_EQ(g_lastPredictRate, 0.0f);
        // Init also writes the chosen capacity back to the slide count: a configured 2 with a
        // rescan count of 3 reads 3 afterwards.
        EXPECT_EQ(g_slideEnrollGetImageCnt, k.capacity);
        EXPECT_EQ(imageInfoBufCapacity, k.capacity);
        ASSERT_NE(imageInfoBuf, nullptr);
        const int64_t live = XrSafeAllocLiveBlocks();
        // For a capacity of 3 this is index 52 of 53 bytes. The zero check on the next line stops
        // one byte short of it, because this byte has just been written.
        imageInfoBuf[k.capacity * 16 + 4] = 1;  // the last byte is inside (ASan checks)
        EXPECT_TRUE(AllBytes(imageInfoBuf, k.capacity * 16 + 4, 0));
        // Destroyed inside the loop, so the next case starts from nothing. Pointer and capacity
        // are both expected to be reset, and the live count must fall below the one taken with the
        // buffer in place.
        ormel_SensorResourceDestroy();
        EXPECT_EQ(imageInfoBuf, nullptr);
        EXPECT_EQ(imageInfoBufCapacity, 0);
        EXPECT_LT(XrSafeAllocLiveBlocks(), live);
    }
}

TEST_F(ResourceTest, InitFpAlgBuildsBuffersAtTheConfiguredSizeAndAgainOnRepeat) {
    ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    ormel_SetFpSensorColsRows(80, 128);
    ASSERT_EQ(ormel_InitFpAlg(), 0);
    ASSERT_NE(g_fp_image_buf, nullptr);
    // 80 x 128 gives 10240, one count per pixel of the size configured before the init. The size
    // has to be set first, since the init builds the image buffers from it.
    EXPECT_EQ(g_fp_image_buf->imageSize, 80u * 128u);
    EXPECT_NE(gOrmelTempupdateInfor, nullptr);
    // The matcher's far levels are its own copies (15 at load), not the record's default 14.
    EXPECT_EQ(gAutoMatchLevel.verifyFarLevelBase, 15);
    // From level 15 the next level by the table rule is 21, the same pair that the setter tests
    // work out by hand.
    EXPECT_EQ(gAutoMatchLevel.verifyFarLevelHigh, 21);
    const int64_t live = XrSafeAllocLiveBlocks();
    ASSERT_EQ(ormel_InitFpAlg(), 0);
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live) << "a second init replaces what the first made";
}

// No ormel_SensorResourceCreate comes first, so the init has no record to read its configuration
// from. It must return -1 and leave the image buffer set null.
TEST_F(ResourceTest, InitFpAlgWithoutResourcesFails) {
    LogCapture log;
    EXPECT_EQ(ormel_InitFpAlg(), -1);
    EXPECT_EQ(g_fp_image_buf, nullptr);
}

// IC type, image size and both detection settings are given before the init, because the init
// picks and loads the models from the record. A setting changed afterwards would not be covered by
// this test.
TEST_F(ResourceTest, InitFpAlgLoadsThePredictorModelsTheRecordSelects) {
    ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    ormel_SetFpSensorColsRows(80, 128);
    ormel_IcInfoSwitch(12);
    ormel_SetNonFingerDetect(1, 0, 1);
    ormel_SetFakeFingerDetect(2, 0, 1);
    ASSERT_EQ(ormel_InitFpAlg(), 0);
    // The single-image model runs on the configured image.
    std::vector<uint8_t> image(80 * 128, 128);
    // The flat grey image is there just to run the model, so either class, 0 or 1, is accepted.
    // Another value, such as a negative error code, fails the test.
    const int32_t ret = ormel_FakeFingerPredict(image.data());
    EXPECT_TRUE(ret == 0 || ret == 1) << ret;
}

TEST_F(ResourceTest, DestroyReleasesTheLastEnrolmentTemplate) {
    ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    ASSERT_EQ(ormel_InitFpAlg(), 0);
    // The template is planted by hand in the global that the destruction must release. The checks
    // below then expect the owning pointers to be null, so that a later destroy or create does not
    // meet a dangling one.
    g_lastEnrollTemplate = XrCreateSubTemplate();
    ASSERT_NE(g_lastEnrollTemplate, nullptr);
    ormel_SensorResourceDestroy();
    EXPECT_EQ(g_lastEnrollTemplate, nullptr);
    EXPECT_EQ(g_ormelConfigInfo, nullptr);
    EXPECT_EQ(g_spiInstance, nullptr);
    EXPECT_EQ(g_slideEnrollInstance, nullptr);
    EXPECT_EQ(g_sensorInstance, nullptr);
    EXPECT_EQ(g_fp_image_buf, nullptr);
    EXPECT_EQ(gOrmelTempupdateInfor, nullptr);
}

TEST_F(ResourceTest, EveryRefusedAllocationOfCreateFailsCleanly) {
    // The three callables are the step under test, the test for a refused result, and the
    // clean-up. Destruction therefore also runs on sets that are only partly built.
    WalkAllocFailures([] { return ormel_SensorResourceCreate(); }, [](int8_t r) { return r == -1; },
                      [](int8_t) { ormel_SensorResourceDestroy(); });
}

// Init makes about a thousand blocks (the matcher's finger records); refuse
// the first and the last twenty: image buffer set, matcher start, predictor
// models and the image-info buffer.
TEST_F(ResourceTest, RefusedAllocationsOfInitFailCleanly) {
    // The set-up is repeated before each init, so that the numbered refusal falls on an allocation
    // of the init and not on one of the creation. ASSERT_EQ needs a function that returns void,
    // which this lambda does.
    auto create = [] {
        ASSERT_EQ(ormel_SensorResourceCreate(), 0);
        ormel_SetFpSensorColsRows(64, 80);
        ormel_SetNonFingerDetect(1, 0, 1);
    };
    // A first run without refusals measures how many blocks the init leaves alive. The count after
    // its destruction, kept in down, is the level that the later rounds must return to.
    create();
    const int64_t before = XrSafeAllocLiveBlocks();
    ASSERT_EQ(ormel_InitFpAlg(), 0);
    const int64_t made = XrSafeAllocLiveBlocks() - before;
    // More than 40 blocks keep the two ranges below apart. With 1000 blocks, for example, they
    // would be 1 to 20 and 981 to 1000.
    ASSERT_GT(made, 40);
    ormel_SensorResourceDestroy();
    const int64_t down = XrSafeAllocLiveBlocks();
    std::vector<uint32_t> refused;
    for (uint32_t n = 1; n <= 20; ++n) refused.push_back(n);
    for (int64_t n = made - 19; n <= made; ++n) refused.push_back(static_cast<uint32_t>(n));
    for (uint32_t n : refused) {
        create();
        XrSafeAllocFailAt(n);
        const int32_t r = ormel_InitFpAlg();
        // The flag is read before the refusal is switched off with 0. The result is held to -1
        // only if the refusal really took place, while the leak check below applies in either
        // case.
        const bool fired = XrSafeAllocFailureFired();
        XrSafeAllocFailAt(0);
        if (fired) {
            EXPECT_EQ(r, -1) << "allocation " << n << " refused";
        }
        ormel_SensorResourceDestroy();
        EXPECT_EQ(XrSafeAllocLiveBlocks(), down) << "leak with allocation " << n << " refused";
    }
}

TEST_F(ResourceTest, FailureLinesOfCreation) {
    struct Case {
        // The numbers follow the order of allocation: the SPI record takes blocks 1 to 4 (itself
        // and three frame buffers), the slide record is 5, the sensor record 6 and the config
        // record 7. A new block in any of these moves the later numbers.
        uint32_t failAt;  // allocation refused: SPI record, slide record, sensor record, config record
        const char* line;
    };
    for (const Case& k : std::vector<Case>{
             {1, "brenvolta-lib:ormel_get_spi_instance FAIL!\n"},
             {5, "brenvolta-lib:ormel_get_slide_enroll_instance FAIL!\n"},
             {6, "brenvolta-lib:ormel_CreateSensorInstance FAIL!\n"},
             {7, "brenvolta-lib:ormel_CreateOrmelConfigInfoInstance FAIL!\n"},
         }) {
        LogCapture log;
        XrSafeAllocFailAt(k.failAt);
        EXPECT_EQ(ormel_SensorResourceCreate(), -1);
        XrSafeAllocFailAt(0);
        EXPECT_TRUE(log.Has(k.line)) << k.line;
        // A failed creation is still followed by a destroy, so that the next case counts its
        // allocations from an empty state.
        ormel_SensorResourceDestroy();
    }
}

// Two refusals must come back through the wrapper as -1: null data, and a buffer of eight zero
// bytes passed with 5 as the first argument.
TEST_F(ResourceTest, IniAlgTplDataForwardsTheLoadersResult) {
    ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    ASSERT_EQ(ormel_InitFpAlg(), 0);
    const uint8_t data[8] = {};
    EXPECT_EQ(ormel_IniAlgTplData(0, 0, sizeof data, nullptr), -1);
    EXPECT_EQ(ormel_IniAlgTplData(5, 0, sizeof data, data), -1);
}

}  // namespace
}  // namespace xrtest
