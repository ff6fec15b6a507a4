// Timings of the quality road: XrGetImageQuality at every configured sensor
// size with the general variant (chip id 0) and the block variant (chip id 9),
// and the 9 x 9 window measures of the general variant beside OpenCV's box
// and squared-box filters. Goal: the quality of an 80 x 128 image under 50 us.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/sensorlib/imagecore/xr_bench_support.h"
#include "sensorlib/assess/xr_image_quality.h"
#include "sensorlib/imagecore/xr_state.h"

#ifdef FP_BENCH_WITH_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

using xrbench::Fingerprint;
using xrbench::PerPixel;
using xrbench::Size2;

// The configured sensor sizes (cols x rows) the quality variants serve.
constexpr Size2 kQualitySizes[] = {{80, 128}, {80, 64}, {64, 80}, {96, 96}, {56, 56}, {40, 196}, {36, 176}};

void Quality(benchmark::State& st, uint16_t chip, int cols, int rows) {
    const std::vector<uint8_t> img = Fingerprint(cols, rows);
    const uint16_t savedChip = g_chipId;
    const int32_t savedCols = g_sensor_infor.sensor_cols, savedRows = g_sensor_infor.sensor_rows;
    g_chipId = chip;
    g_sensor_infor.sensor_cols = cols;
    g_sensor_infor.sensor_rows = rows;
    ST_FpSensorImageInfo info{};
    for (auto _ : st) {
        benchmark::DoNotOptimize(XrGetImageQuality(img.data(), &info));
        benchmark::DoNotOptimize(info);
    }
    g_chipId = savedChip;
    g_sensor_infor.sensor_cols = savedCols;
    g_sensor_infor.sensor_rows = savedRows;
    PerPixel(st, cols, rows);
}

void WindowMeasure9(benchmark::State& st, int cols, int rows) {
    const std::vector<uint8_t> img = Fingerprint(cols, rows);
    std::vector<uint32_t> d(img.size());
    for (auto _ : st) {
        XrWindowMeasure9_u8(img.data(), static_cast<uint16_t>(cols), static_cast<uint16_t>(rows), d.data());
        benchmark::DoNotOptimize(d.data());
    }
    PerPixel(st, cols, rows);
}

#ifdef FP_BENCH_WITH_OPENCV
void WindowMeasure9Cv(benchmark::State& st, int cols, int rows) {
    std::vector<uint8_t> px = Fingerprint(cols, rows);
    const cv::Mat src(rows, cols, CV_8UC1, px.data());
    cv::Mat sum, sq;
    for (auto _ : st) {
        cv::boxFilter(src, sum, CV_32S, cv::Size(9, 9), cv::Point(-1, -1), false, cv::BORDER_REFLECT);
        cv::sqrBoxFilter(src, sq, CV_64F, cv::Size(9, 9), cv::Point(-1, -1), false, cv::BORDER_REFLECT);
        benchmark::DoNotOptimize(sum.data);
        benchmark::DoNotOptimize(sq.data);
    }
    PerPixel(st, cols, rows);
}
#endif

template <typename Fn>
void Register(const char* name, Fn fn) {
    xrbench::RegisterAtSizes(name, kQualitySizes, fn);
}

const bool registered = [] {
    Register("ImageQualityGeneral", [](benchmark::State& st, int c, int r) { Quality(st, 0, c, r); });
    Register("ImageQualityBlock", [](benchmark::State& st, int c, int r) { Quality(st, 9, c, r); });
    Register("WindowMeasure9", WindowMeasure9);
#ifdef FP_BENCH_WITH_OPENCV
    Register("opencv/WindowMeasure9", WindowMeasure9Cv);
#endif
    return true;
}();

}  // namespace
