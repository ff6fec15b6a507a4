// Timings of template building on a synthetic finger at 80 x 128, 64 x 80 and
// 40 x 196 (columns x rows): the full builder XrGetTemplate once per
// algorithm mode (0 to 4), and the host's ormel_GetImageTemplate (mode 0,
// stored form written), each beside its OpenCV twin where features2d is
// installed: cv::SIFT detect-and-compute of the same image on one thread
// (one twin per name, since the ratio table pairs names one to one). At
// 80 x 128 the goal of 2 ms per build is printed as the goal_ms counter
// (nothing passes or fails). Each iteration also copies the input back, since
// the builder works in place. Settings as at load (spatial filter on,
// valid-pixel filter and quality computed).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/assess/xr_matcher_settings.h"
#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/flows/ormel_offline_eval.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/sensor/ormel_sensor_api.h"

#ifdef FP_BENCH_WITH_FEATURES2D
#include <opencv2/features2d.hpp>
#endif

namespace {

struct Size2 {
    int cols;
    int rows;
};
constexpr Size2 kSizes[] = {{80, 128}, {64, 80}, {40, 196}};
constexpr double kGoalMs = 2.0;

std::vector<uint8_t> Finger(Size2 s) {
    fingers::ImpressionDesc d;
    d.rows = s.rows;
    d.cols = s.cols;
    return fingers::Impression(4, 0, d).pixels;
}

void Goal(benchmark::State& st, Size2 s) {
    if (s.cols == 80 && s.rows == 128) {
        st.counters["goal_ms"] = kGoalMs;
        st.SetLabel("goal: 2 ms or less");
    }
}

void GetTemplate(benchmark::State& st, Size2 s, uint8_t mode) {
    const ST_SensorInfor saved = g_sensor_infor;
    XrReleaseAlgorithm();
    g_sensor_infor.sensor_cols = static_cast<uint16_t>(s.cols);
    g_sensor_infor.sensor_rows = static_cast<uint16_t>(s.rows);
    g_sensor_infor.algo_mode = mode;
    if (XrInitAlgorithm() != 0) {
        st.SkipWithError("XrInitAlgorithm failed");
        g_sensor_infor = saved;
        return;
    }
    ST_OrmelTemplate* t = XrCreateSubTemplate();
    const std::vector<uint8_t> finger = Finger(s);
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
    Goal(st, s);
    XrReleaseSubTemplate(t);
    XrReleaseAlgorithm();
    g_sensor_infor = saved;
}

// The library started at the size (resource, configuration, algorithm), as
// the host does before it asks for templates; torn down after the run.
void ImageTemplate(benchmark::State& st, Size2 s) {
    if (ormel_SensorResourceCreate() != 0) {
        st.SkipWithError("ormel_SensorResourceCreate failed");
        return;
    }
    ormel_SetFpSensorColsRows(static_cast<uint8_t>(s.cols), static_cast<uint8_t>(s.rows));
    if (ormel_InitFpAlg() != 0) {
        st.SkipWithError("ormel_InitFpAlg failed");
        ormel_SensorResourceDestroy();
        return;
    }
    const std::vector<uint8_t> finger = Finger(s);
    std::vector<uint8_t> out(65536);
    uint32_t size = 0;
    int32_t rc = 0;
    for (auto _ : st) {
        size = static_cast<uint32_t>(out.size());
        rc = ormel_GetImageTemplate(finger.data(), &size, out.data());
        benchmark::DoNotOptimize(rc);
    }
    if (rc != 0) st.SkipWithError("ormel_GetImageTemplate failed");
    st.counters["bytes"] = size;
    Goal(st, s);
    ormel_SensorResourceDestroy();
}

#ifdef FP_BENCH_WITH_FEATURES2D
void Sift(benchmark::State& st, Size2 s) {
    std::vector<uint8_t> px = Finger(s);
    const cv::Mat img(s.rows, s.cols, CV_8UC1, px.data());
    const cv::Ptr<cv::SIFT> sift = cv::SIFT::create();
    std::vector<cv::KeyPoint> kp;
    cv::Mat descr;
    for (auto _ : st) {
        kp.clear();
        sift->detectAndCompute(img, cv::noArray(), kp, descr);
        benchmark::DoNotOptimize(descr.data);
    }
    st.counters["features"] = static_cast<double>(kp.size());
}
#endif

template <typename Fn>
void Register(const std::string& name, Size2 s, Fn fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMillisecond);
#ifdef FP_BENCH_WITH_FEATURES2D
    benchmark::RegisterBenchmark(("opencv/" + name).c_str(), [s](benchmark::State& st) {
        Sift(st, s);
    })->Unit(benchmark::kMillisecond);
#else
    (void)s;
#endif
}

const bool kRegistered = [] {
    for (const Size2 s : kSizes) {
        const std::string size = std::to_string(s.cols) + "x" + std::to_string(s.rows);
        for (uint8_t mode = 0; mode <= 4; ++mode) {
            Register("XrGetTemplate/mode" + std::to_string(mode) + "/" + size, s,
                     [s, mode](benchmark::State& st) { GetTemplate(st, s, mode); });
        }
        Register("ormel_GetImageTemplate/" + size, s, [s](benchmark::State& st) { ImageTemplate(st, s); });
    }
    return true;
}();

}  // namespace
