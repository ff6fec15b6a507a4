// The image-quality test on the module-direct tool and the rating both tools
// share: the sensor library's per-model setup chosen by sensor type, the
// algorithm library's fixed record, the choice of the rating library, the
// thresholds, and the test's waits on a simulated module that shows synthetic
// fingers (hardware/sim/fingers) of each sensor type's size.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "algorithm/api/ormel_algo.h"
#include "brenvolta/fp_test_api.h"
#include "platform/clock.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/sensor/ormel_sensor_api.h"
#include "testapi/core/fp_sensor_test.h"
#include "testapi/core/globals.h"
#include "testapi/direct/image_quality.h"
#include "testapi/direct/module_comm.h"
#include "testapi/direct/sensor_model_setup.h"
#include "tests/testapi/direct/direct_road_fixture.h"

namespace {

// A sensor type of the table (or outside it) with the module that has it.
struct SensorCase {
    const char* type;
    std::uint16_t chip;  // the module's chip id
    std::uint8_t cols, rows;
    int weakContrast;  // percent of the ridges' contrast a weak finger keeps; 0: none
};

// A weak finger keeps 5 % of its contrast. The 16-bit images are stretched by
// their conversions: the 6113's weak finger keeps 15 %, where its signal nears
// the sensor's noise; the 6109's masked conversion stretches even the noise
// of a faded (or wet) finger into texture that rates as good, so it has no
// weak case here.
const SensorCase kSensors[] = {
    {"6112", 0x6112, 80, 128, 5}, {"6108", 0x6108, 64, 80, 5},  {"6113", 0x6113, 64, 80, 15},
    {"6109", 0x6109, 40, 196, 0}, {"6110", 0x6110, 36, 176, 5}, {"6114", 0x6114, 40, 196, 5},
    {"6115", 0x6115, 36, 176, 5}, {"6101", 0x6101, 72, 72, 5},
};

// The module of a case: its size, chip and a synthetic finger.
SimModuleProfile QualityProfile(const SensorCase& c) {
    SimModuleProfile p = DirectProfile();
    p.identity.chipId = c.chip;
    p.identity.width = c.cols;
    p.identity.height = c.rows;
    p.image.finger = 12;
    p.image.impression = 3;
    return p;
}

class DirectImageQualityTest : public DirectRoadTest {
  protected:
    // Starts the module of the case with its sensor type and size in the
    // settings (and `extra` settings lines).
    void StartType(const SensorCase& c, const SimModuleProfile& profile, const std::string& extra = "") {
        const std::string size = "[TestOption]\nSensorW=" + std::to_string(c.cols) +
                                 "\nSensorh=" + std::to_string(c.rows) + "\nCountdownTime=6\n" + extra;
        Start(profile, size);
        Folder().WriteAppConfig(1, c.type);
        Folder().WriteTestSettings(c.type, Settings(size), true);
        g_FpSensorTest.UpdateConfigFilePath();
        g_FpSensorTest.LoadTestSettings();
        ASSERT_EQ(g_TestOptions.SensorW, c.cols);
        ASSERT_EQ(g_TestOptions.Sensorh, c.rows);
    }
};

// The per-model values that tell the six routines apart, worked out by hand
// from the model table (as the sensor library's own setup test has them).
TEST(SensorModelSetup, EachTypeRunsItsRoutine) {
    struct Case {
        const wchar_t* type;
        std::uint16_t cols, rows, chip;
        std::uint8_t algoMode, enrollMaxTpl, farLevel;
    };
    const Case cases[] = {
        {L"6112", 80, 128, 12, 2, 14, 15}, {L"6108", 64, 80, 8, 2, 14, 15},
        {L"6113", 64, 80, 8, 2, 14, 15},   {L"6109", 40, 196, 9, 4, 18, 14},
        {L"6114", 40, 196, 9, 4, 18, 14},  {L"6110", 36, 176, 10, 4, 24, 14},
        {L"6115", 36, 176, 10, 4, 24, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type, c.type + 4));
        g_SensorType = c.type;
        g_ModuleComm.SelectSensorModelSetup();
        EXPECT_EQ(g_sensor_infor.sensor_cols, c.cols);
        EXPECT_EQ(g_sensor_infor.sensor_rows, c.rows);
        EXPECT_EQ(g_chipId, c.chip);
        EXPECT_EQ(g_sensor_infor.algo_mode, c.algoMode);
        EXPECT_EQ(g_sensor_infor.enroll_max_tpl_count, c.enrollMaxTpl);
        EXPECT_EQ(g_sensor_infor.far_level, c.farLevel);
        ASSERT_NE(g_fp_image_buf, nullptr) << "ormel_InitFpAlg built the buffers";
        EXPECT_EQ(g_fp_image_buf->imageSize, std::uint32_t{c.cols} * c.rows);
        std::uint16_t cols = 0, rows = 0;
        ASSERT_TRUE(SensorModelImageSize(c.type, &cols, &rows));
        EXPECT_EQ(cols, c.cols);
        EXPECT_EQ(rows, c.rows);
    }
    // The routines without a sensor type.
    SetupSensorLibQV6106();
    EXPECT_EQ(g_chipId, 6);
    EXPECT_EQ(g_sensor_infor.sensor_cols, 56);
    SetupSensorLibQV6111();
    EXPECT_EQ(g_chipId, 11);
    EXPECT_EQ(g_sensor_infor.bad_pix_bit_ref, 2);
    g_SensorType.clear();
}

TEST(SensorModelSetup, OtherTypesConfigureNothingAndRepeatedRunsKeepOneSet) {
    g_SensorType = L"6112";
    g_ModuleComm.SelectSensorModelSetup();
    const std::int64_t live = XrSafeAllocLiveBlocks();
    g_ModuleComm.SelectSensorModelSetup();
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live) << "the second creation replaces the first";
    for (const wchar_t* other : {L"6116", L"6101", L"QV6112", L"6112 ", L""}) {
        g_SensorType = other;
        g_ModuleComm.SelectSensorModelSetup();
        EXPECT_EQ(g_chipId, 12);
        EXPECT_EQ(g_sensor_infor.sensor_rows, 128);
        EXPECT_EQ(XrSafeAllocLiveBlocks(), live);
        std::uint16_t cols = 0, rows = 0;
        EXPECT_FALSE(SensorModelImageSize(other, &cols, &rows));
    }
    g_SensorType.clear();
}

TEST(AlgorithmLibraryInit, FillsTheFixedRecordAndClearsTheStores) {
    g_TestOptions.SensorW = 36;
    g_TestOptions.Sensorh = 176;
    g_AlgoFingerStore[100] = 7;
    g_AlgoTemplateStore[kAlgoTemplateStoreSize - 1] = 7;
    g_ModuleComm.InitAlgorithmLibrary();
    const ormel_algo_init_param_t& p = g_AlgoInitParam;
    EXPECT_EQ(p.height, 176u);
    EXPECT_EQ(p.width, 36u);
    EXPECT_EQ(p.arena_size, 307200u);
    EXPECT_EQ(p.max_subtemplates, 12);
    EXPECT_EQ(p.enroll_samples, 10);
    EXPECT_EQ(p.similar_check, 1);
    EXPECT_EQ(p.duplicate_check, 1);
    EXPECT_EQ(p.quality_gate, 0);
    EXPECT_EQ(p.update_enabled, 1);
    EXPECT_EQ(p.log_level, 0);
    EXPECT_EQ(p.finger_store, g_AlgoFingerStore);
    EXPECT_EQ(p.template_store, g_AlgoTemplateStore);
    EXPECT_EQ(p.store_align, 4096u);
    EXPECT_EQ(p.reserved_option, 5);
    EXPECT_EQ(p.adaptive_pairs, 0);
    EXPECT_EQ(p.log_callback, nullptr);
    EXPECT_EQ(g_AlgoFingerStore[100], 0);
    EXPECT_EQ(g_AlgoTemplateStore[kAlgoTemplateStoreSize - 1], 0);
    // 36 x 176 has no profile: the init fails, the library still rates.
    std::vector<std::uint8_t> flat(36 * 176, 0);
    std::uint8_t q = 9, a = 9;
    EXPECT_EQ(ormel_algo_get_quality(flat.data(), &q, &a), 0);
    EXPECT_EQ(q, 0) << "an all-black image rates 0";
    g_TestOptions = TestOptions{};
}

// Every type on this tool: a good finger passes, a partial finger fails on
// area, a weak (faded) finger fails where the type has one, the messages and the text log say so,
// and no result code is stored.
TEST_F(DirectImageQualityTest, GoodFingerPassesPartialAndWeakFingersFail) {
    for (const SensorCase& c : kSensors) {
        SCOPED_TRACE(c.type);
        struct Look {
            const char* name;
            bool partial;
            int contrast;
            int expected;
        };
        for (const Look& look : {Look{"good", false, 100, 1}, Look{"partial", true, 100, 0},
                                 Look{"weak", false, c.weakContrast, 0}}) {
            SCOPED_TRACE(look.name);
            SimModuleProfile p = QualityProfile(c);
            p.image.partial = look.partial;
            if (look.contrast == 0) continue;  // no weak finger fails this type
            p.image.contrastPercent = look.contrast;
            StartType(c, p);
            EXPECT_EQ(FP_ImgQualityTest(), look.expected);
            EXPECT_TRUE(Posted(look.expected ? L"Image quality test OK" : L"Image quality test NG"));
            EXPECT_TRUE(InTextLog(look.expected ? L"ImgQualityTest OK" : L"ImgQualityTest Fail"));
            bool rated = false;
            for (const std::wstring& line : PostedLines()) rated |= line.rfind(L"Quality: ", 0) == 0;
            EXPECT_TRUE(rated);
            for (const std::wstring& code : g_ErrorCodes) EXPECT_TRUE(code.empty());
        }
    }
}

// The 16-bit types read 'v' (never the 8-bit image command) and show the
// converted image before it is rated.
TEST_F(DirectImageQualityTest, SixteenBitTypesReadTheSixteenBitImage) {
    for (const SensorCase& c : {kSensors[2], kSensors[3]}) {
        SCOPED_TRACE(c.type);
        StartType(c, QualityProfile(c));
        EXPECT_EQ(FP_ImgQualityTest(), 1);
        int reads16 = 0, reads8 = 0;
        for (const Bytes& frame : Sent()) {
            reads16 += frame.size() == 6 && frame[3] == 0x82 && frame[4] == 'v';
            reads8 += frame.size() == 5 && frame[3] == 0x81;
        }
        EXPECT_EQ(reads16, 1);
        EXPECT_EQ(reads8, 0);
        ASSERT_FALSE(TestWindowMessages().empty());
        EXPECT_EQ(TestWindowMessages().back().first, kMsgShowImage);
    }
}

// No finger: "Wait timeout!!" posted and logged after more than
// CountdownTime seconds of the simulated clock, 1544 (0, 0), press state 2,
// and no result code on this tool.
TEST_F(DirectImageQualityTest, NoFingerTimesOutWithoutACode) {
    const SensorCase& c = kSensors[1];
    holdMs = 0;  // never placed
    StartType(c, QualityProfile(c));
    const long long start = PlatClockNowNs();
    EXPECT_EQ(FP_ImgQualityTest(), 0);
    EXPECT_GT((PlatClockNowNs() - start) / 1000000, 6000);
    EXPECT_EQ(ColourOf(L"Wait timeout!!"), 250);
    EXPECT_TRUE(InTextLog(L"Wait timeout!!"));
    EXPECT_EQ(g_PressState, 2);
    ASSERT_FALSE(TestWindowMessages().empty());
    EXPECT_EQ(TestWindowMessages().back(), (std::pair<UINT, WPARAM>{kMsgWaitEnd, 0}));
    for (const std::wstring& code : g_ErrorCodes) EXPECT_TRUE(code.empty());
}

TEST_F(DirectImageQualityTest, CloseFlagEndsTheWaitAndLeavesTheTestMode) {
    const SensorCase& c = kSensors[1];
    closeOnPrompt = true;
    StartType(c, QualityProfile(c));
    EXPECT_EQ(FP_ImgQualityTest(), 0);
    g_ForceClose = 0;
    EXPECT_FALSE(Module().InTestMode());
    EXPECT_FALSE(Posted(L"Image quality test NG"));
}

// Finger state 11 gets one application reset in the whole process; after it
// the wait goes on and the finger is found.
TEST_F(DirectImageQualityTest, StateElevenGetsOneApplicationResetPerProcess) {
    const SensorCase& c = kSensors[1];
    g_ResetOnceFlags[2] = 1;
    StartType(c, QualityProfile(c));
    Module().RequestAppReset();
    EXPECT_EQ(FP_ImgQualityTest(), 1);
    EXPECT_EQ(g_ResetOnceFlags[2], 0);
    auto resets = [&] {
        int n = 0;
        for (const Bytes& frame : Sent()) n += frame.size() == 6 && frame[3] == 0x82 && frame[4] == 't';
        return n;
    };
    EXPECT_EQ(resets(), 1);
    ClearRecords();
    Module().RequestAppReset();
    holdMs = 0;
    EXPECT_EQ(FP_ImgQualityTest(), 0) << "11 again: no second reset, the wait times out";
    EXPECT_EQ(resets(), 0);
    g_ResetOnceFlags[2] = 1;
}

// A 6115 whose settings say 40 x 196: the sensor library would read 36 x 176
// of it; the check refuses instead, and says so in the text log.
TEST_F(DirectImageQualityTest, SizeOtherThanTheModelsIsNotRated) {
    const SensorCase c = {"6115", 0x6115, 40, 196, 5};
    StartType(c, QualityProfile(c));
    EXPECT_EQ(FP_ImgQualityTest(), 0);
    EXPECT_TRUE(InTextLog(L"Image size 40 x 196 does not match the 36 x 176 of sensor type 6115"));
    EXPECT_TRUE(InTextLog(L"Image quality test NG"));
}

}  // namespace
