// Timings of the image-quality road of the algorithm library: one
// ormel_algo_get_quality of a 128 x 80 (and 80 x 64) ridge image after a
// real initialisation, and the 16-bit local mean filter of radius 1 and 2,
// twinned with OpenCV's normalised box blur of the same window (its border
// rule differs; the work per pixel is the same).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "algorithm/api/ormel_algo.h"
#include "algorithm/image/mean_filter.h"
#include "bench/algorithm/algo_bench_host.h"

#ifdef FP_BENCH_WITH_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

using algobench::host_t;
using algobench::init_library;

// Ridges of period about 8 pixels with a little noise.
std::vector<uint8_t> ridges(int rows, int cols) {
    std::vector<uint8_t> img(static_cast<size_t>(rows) * cols);
    uint32_t seed = 12345;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const double ridge = 0.5 + 0.5 * std::sin(0.8 * x + 0.3 * y + 0.002 * x * y);
            img[static_cast<size_t>(y) * cols + x] = static_cast<uint8_t>(40 + 170 * ridge + (seed >> 28));
        }
    return img;
}

void per_pixel(benchmark::State& st, int rows, int cols) {
    st.counters["per_px"] = benchmark::Counter(static_cast<double>(st.iterations()) * rows * cols,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void quality(benchmark::State& st) {
    const int rows = static_cast<int>(st.range(0)), cols = static_cast<int>(st.range(1));
    host_t host;
    init_library(host, rows, cols);
    const std::vector<uint8_t> img = ridges(rows, cols);
    uint8_t q = 0, a = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(ormel_algo_get_quality(img.data(), &q, &a));
        benchmark::DoNotOptimize(q);
    }
    per_pixel(st, rows, cols);
}
BENCHMARK(quality)->Args({128, 80})->Args({80, 64})->Unit(benchmark::kMicrosecond);

void mean_filter_u16_r(benchmark::State& st) {
    const int rows = static_cast<int>(st.range(0)), cols = static_cast<int>(st.range(1));
    const int r = static_cast<int>(st.range(2));
    host_t host;
    init_library(host, 128, 80);
    const std::vector<uint8_t> src = ridges(rows, cols);
    std::vector<uint16_t> img(src.size());
    for (size_t i = 0; i < src.size(); ++i) img[i] = static_cast<uint16_t>(src[i] * 128);
    // Filtering the image again and again costs the same each time.
    for (auto _ : st) {
        mean_filter_u16(img.data(), rows, cols, r);
        benchmark::DoNotOptimize(img.data());
    }
    per_pixel(st, rows, cols);
}
BENCHMARK(mean_filter_u16_r)
    ->Name("mean_filter_u16")
    ->ArgsProduct({{128}, {80}, {1, 2}})
    ->Args({80, 64, 1})
    ->Args({80, 64, 2})
    ->Unit(benchmark::kMicrosecond);

#ifdef FP_BENCH_WITH_OPENCV
void opencv_mean_filter_u16(benchmark::State& st) {
    const int rows = static_cast<int>(st.range(0)), cols = static_cast<int>(st.range(1));
    const int r = static_cast<int>(st.range(2));
    const std::vector<uint8_t> src = ridges(rows, cols);
    cv::Mat img(rows, cols, CV_16U), out;
    for (int i = 0; i < rows * cols; ++i)
        img.at<uint16_t>(i / cols, i % cols) = static_cast<uint16_t>(src[i] * 128);
    for (auto _ : st) {
        cv::blur(img, out, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(out.data);
    }
    per_pixel(st, rows, cols);
}
BENCHMARK(opencv_mean_filter_u16)
    ->Name("opencv/mean_filter_u16")
    ->ArgsProduct({{128}, {80}, {1, 2}})
    ->Args({80, 64, 1})
    ->Args({80, 64, 2})
    ->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
