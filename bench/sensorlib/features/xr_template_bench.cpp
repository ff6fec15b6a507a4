// Timings of the full template builder XrGetTemplate at 80 x 128 (80 columns,
// 128 rows) on a synthetic finger, one benchmark per algorithm mode, beside
// the goal of 2 ms per build (printed as the label and the goal_ms counter;
// nothing passes or fails). Each iteration also copies the 10 KB input back,
// since the builder works in place. Settings as at load (spatial filter on,
// valid-pixel filter and quality computed).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/assess/xr_matcher_settings.h"
#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/imagecore/xr_state.h"

namespace {

constexpr int kCols = 80;
constexpr int kRows = 128;
constexpr double kGoalMs = 2.0;

void GetTemplate(benchmark::State& st, uint8_t mode) {
    const ST_SensorInfor saved = g_sensor_infor;
    XrReleaseAlgorithm();
    g_sensor_infor.sensor_cols = kCols;
    g_sensor_infor.sensor_rows = kRows;
    g_sensor_infor.algo_mode = mode;
    if (XrInitAlgorithm() != 0) {
        st.SkipWithError("XrInitAlgorithm failed");
        g_sensor_infor = saved;
        return;
    }
    ST_OrmelTemplate* t = XrCreateSubTemplate();
    fingers::ImpressionDesc d;
    d.rows = kRows;
    d.cols = kCols;
    const std::vector<uint8_t> finger = fingers::Impression(4, 0, d).pixels;
    std::vector<uint8_t> img(finger.size());
    int32_t rc = 0;
    for (auto _ : st) {
        XrSetMaxFeatureNum(160);
        std::memcpy(img.data(), finger.data(), img.size());
        rc = XrGetTemplate(img.data(), t, nullptr);
        benchmark::DoNotOptimize(rc);
    }
    if (rc != 0) st.SkipWithError("XrGetTemplate failed");
    st.counters["features"] = uint32_t{t->nFeatureNum[0]} + t->nFeatureNum[1];
    st.counters["goal_ms"] = kGoalMs;
    st.SetLabel("goal: 2 ms or less");
    XrReleaseSubTemplate(t);
    XrReleaseAlgorithm();
    g_sensor_infor = saved;
}

const bool kRegistered = [] {
    for (uint8_t mode = 0; mode <= 4; ++mode) {
        const std::string name = "XrGetTemplate/mode" + std::to_string(mode) + "/80x128";
        benchmark::RegisterBenchmark(name.c_str(), [mode](benchmark::State& st) {
            GetTemplate(st, mode);
        })->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
