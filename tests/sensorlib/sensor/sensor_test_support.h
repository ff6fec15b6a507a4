// Fixture of the sensor-interface tests: every test starts with the library
// down (resources destroyed, the shared values at their load-time state) and
// ends by destroying what it made, checking that no block of the library's
// allocator is left behind.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "sensorlib/assess/xr_matcher_settings.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/sensor/ormel_sensor_api.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace xrtest {

class SensorLibTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ormel_SensorResourceDestroy();
        saved_infor_ = g_sensor_infor;
        saved_alg_ = gAlgInfor;
        saved_max_features_ = gMaxFeatureNum;
        saved_level_ = gAutoMatchLevel;
        g_chipId = 0;
        g_sensorModelIndex = 2;
        g_moduleType = 0;
        g_validBitRef = 0;
        g_badPixBitRef = 0;
        g_slideEnrollGetImageCnt = 0;
        g_lastPredictRate = 0.0f;
        live_before_ = XrSafeAllocLiveBlocks();
    }
    void TearDown() override {
        ormel_SensorResourceDestroy();
        EXPECT_EQ(XrSafeAllocLiveBlocks(), live_before_) << "blocks left after destroy";
        g_sensor_infor = saved_infor_;
        gAlgInfor = saved_alg_;
        gMaxFeatureNum = saved_max_features_;
        gAutoMatchLevel = saved_level_;
        g_chipId = 0;
        g_sensorModelIndex = 2;
        g_moduleType = 0;
        g_validBitRef = 0;
        g_badPixBitRef = 0;
        g_slideEnrollGetImageCnt = 0;
        ormel_log_mode = 0;
        ormel_log_level = 3;
        ormel_print_func_time = 0;
        g_pfnLogOutput = nullptr;
        g_pfnGetTimeMs = nullptr;
    }

    ST_OrmelConfigInfo& Cfg() { return *g_ormelConfigInfo; }

  private:
    ST_SensorInfor saved_infor_{};
    XrAlgInfor saved_alg_{};
    uint16_t saved_max_features_ = 0;
    ST_AutoMatchLevel saved_level_{};
    int64_t live_before_ = 0;
};

}  // namespace xrtest
