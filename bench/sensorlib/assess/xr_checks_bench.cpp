// Timings of the image checks and conditioning at the sensor sizes 80 x 128,
// 64 x 80, 40 x 196 and 36 x 176 (cols x rows): the non-linear stretch as
// template building runs it (in place at the configured size), the wet
// percentage, the filter enhancement, the bad-pixel mask, and the padded CLAHE
// with 8 x 8 tiles beside cv::createCLAHE. Goals at 80 x 128: the stretch
// under 0.4 ms, the wet percentage and the enhancement under 60 us each, the
// CLAHE no slower than OpenCV's.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/sensorlib/imagecore/xr_bench_support.h"
#include "sensorlib/assess/xr_image_checks.h"
#include "sensorlib/assess/xr_stretch_enhance.h"
#include "sensorlib/imagecore/xr_state.h"

#ifdef FP_BENCH_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using xrbench::Fingerprint;
using xrbench::PerPixel;
using xrbench::Size2;

constexpr Size2 kCheckSizes[] = {{80, 128}, {64, 80}, {40, 196}, {36, 176}};

void NonLinearStretchTemplateRoad(benchmark::State& st, int cols, int rows) {
    const std::vector<uint8_t> src = Fingerprint(cols, rows);
    std::vector<uint8_t> img = src;
    const int32_t savedCols = g_sensor_infor.sensor_cols, savedRows = g_sensor_infor.sensor_rows;
    const uint8_t savedStretch = g_sensor_infor.image_stretch_en;
    g_sensor_infor.sensor_cols = cols;
    g_sensor_infor.sensor_rows = rows;
    g_sensor_infor.image_stretch_en = 1;
    for (auto _ : st) {
        st.PauseTiming();
        img = src;
        st.ResumeTiming();
        if (g_sensor_infor.image_stretch_en == 1) {
            benchmark::DoNotOptimize(XrNonLinearStretch_U8(img.data(), g_sensor_infor.sensor_rows,
                                                           g_sensor_infor.sensor_cols, img.data()));
        }
        benchmark::DoNotOptimize(img.data());
    }
    g_sensor_infor.sensor_cols = savedCols;
    g_sensor_infor.sensor_rows = savedRows;
    g_sensor_infor.image_stretch_en = savedStretch;
    PerPixel(st, cols, rows);
}

void WetPercent(benchmark::State& st, int cols, int rows) {
    const std::vector<uint8_t> img = Fingerprint(cols, rows);
    for (auto _ : st) {
        benchmark::DoNotOptimize(
            XrGetWetPercent(img.data(), static_cast<uint16_t>(cols), static_cast<uint16_t>(rows)));
    }
    PerPixel(st, cols, rows);
}

void FilterEnhance(benchmark::State& st, int cols, int rows) {
    const std::vector<uint8_t> img = Fingerprint(cols, rows);
    std::vector<uint8_t> out(img.size());
    for (auto _ : st) {
        benchmark::DoNotOptimize(XrFilterEnhance(img.data(), cols, rows, out.data()));
        benchmark::DoNotOptimize(out.data());
    }
    PerPixel(st, cols, rows);
}

void BadPixselDetect(benchmark::State& st, int cols, int rows) {
    std::vector<uint8_t> img = Fingerprint(cols, rows);
    for (int y = rows / 3; y < rows / 3 + 4; ++y) {
        for (int x = cols / 4; x < cols / 4 + 6; ++x) img[y * cols + x] = 255;
    }
    std::vector<uint8_t> mask(img.size());
    for (auto _ : st) {
        benchmark::DoNotOptimize(XrBadPixselDetect(img.data(), static_cast<uint16_t>(rows),
                                                   static_cast<uint16_t>(cols), mask.data()));
        benchmark::DoNotOptimize(mask.data());
    }
    PerPixel(st, cols, rows);
}

// Equalises a fresh copy each round (the copy is timed on both sides).
void ImageClahe(benchmark::State& st, int cols, int rows) {
    const std::vector<uint8_t> src = Fingerprint(cols, rows);
    std::vector<uint8_t> img(src.size());
    for (auto _ : st) {
        img = src;
        benchmark::DoNotOptimize(XrImageClahe(img.data(), cols, rows, 0, 255, 8, 8, 256, 0.02f));
        benchmark::DoNotOptimize(img.data());
    }
    PerPixel(st, cols, rows);
}

#ifdef FP_BENCH_WITH_OPENCV
void ImageClaheCv(benchmark::State& st, int cols, int rows) {
    std::vector<uint8_t> src = Fingerprint(cols, rows);
    std::vector<uint8_t> img(src.size());
    const cv::Mat in(rows, cols, CV_8UC1, img.data());
    cv::Mat out(rows, cols, CV_8UC1);
    cv::Ptr<cv::CLAHE> clahe = cv::createCLAHE(2.0, cv::Size(8, 8));
    for (auto _ : st) {
        img = src;
        clahe->apply(in, out);
        benchmark::DoNotOptimize(out.data);
    }
    PerPixel(st, cols, rows);
}
#endif

template <typename Fn>
void Register(const char* name, Fn fn) {
    xrbench::RegisterAtSizes(name, kCheckSizes, fn);
}

const bool registered = [] {
    Register("NonLinearStretchU8", NonLinearStretchTemplateRoad);
    Register("WetPercent", WetPercent);
    Register("FilterEnhance", FilterEnhance);
    Register("BadPixselDetect", BadPixselDetect);
    Register("ImageClahe8x8", ImageClahe);
#ifdef FP_BENCH_WITH_OPENCV
    cv::setNumThreads(1);  // the library runs on one thread: compare like with like
    Register("opencv/ImageClahe8x8", ImageClaheCv);
#endif
    return true;
}();

}  // namespace
