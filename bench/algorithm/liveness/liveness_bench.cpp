// Timings of the anti-spoofing road (goal: one call within 100 us): one
// ormel_algo_anti_spoofing of a 128 x 80 and an 80 x 64 raw frame after a
// real initialisation (the shipped placeholder weights: every loop has a
// fixed trip count, so the weights' values do not change the work), the
// network alone on a transformed frame, and two of its steps with OpenCV
// twins: the resampling to 40 x 40 (cv::resize, bilinear) and the first
// convolution, 16 stride-2 3 x 3 filters of the 42 x 42 padded plane
// (cv::filter2D per channel; it has no stride, so it computes four times the
// outputs: the ratio overstates our cost per output by that much).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "algorithm/api/algo_state.h"
#include "algorithm/api/ormel_algo.h"
#include "algorithm/core/geometry.h"
#include "algorithm/core/memory.h"
#include "algorithm/core/tensor.h"
#include "algorithm/liveness/anti_spoofing_net.h"
#include "algorithm/liveness/as_layers.h"
#include "bench/algorithm/algo_bench_host.h"

#ifdef FP_BENCH_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using algobench::host_t;

// A raw frame of 12-bit values with ridges and a little noise.
void fill_raw(uint16_t* raw, int rows, int cols) {
    uint32_t seed = 12345;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            seed = seed * 1664525u + 1013904223u;
            raw[y * cols + x] = static_cast<uint16_t>(600 + ((x * 7 + y * 13) % 9) * 300 + (seed >> 24));
        }
}

// The shared initialisation, then a raw frame in the host's raw buffer.
void init_with_frame(host_t& h, uint32_t rows, uint32_t cols) {
    algobench::init_library(h, rows, cols);
    fill_raw(reinterpret_cast<uint16_t*>(h.raw.data()), static_cast<int>(rows), static_cast<int>(cols));
}

void per_pixel(benchmark::State& st, int rows, int cols) {
    st.counters["per_px"] = benchmark::Counter(static_cast<double>(st.iterations()) * rows * cols,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void sensor_sizes(benchmark::internal::Benchmark* b) {
    b->Args({128, 80})->Args({80, 64})->Unit(benchmark::kMicrosecond);
}

void anti_spoofing_call(benchmark::State& st) {
    const int rows = static_cast<int>(st.range(0)), cols = static_cast<int>(st.range(1));
    host_t host;
    init_with_frame(host, static_cast<uint32_t>(rows), static_cast<uint32_t>(cols));
    for (auto _ : st) benchmark::DoNotOptimize(ormel_algo_anti_spoofing());
    per_pixel(st, rows, cols);
}
BENCHMARK(anti_spoofing_call)->Apply(sensor_sizes);

// A float frame [cols, rows, 1] of grey levels 0 .. 255 in its own arena.
std::vector<uint64_t> net_arena(1u << 16);
tensor_t* grey_frame(uint32_t rows, uint32_t cols) {
    mem_init(net_arena.data(), static_cast<uint32_t>(net_arena.size() * 8));
    tensor_t* t = tensor_create(ELEM_FLOAT, 3, cols, rows, 1u);
    float* p = static_cast<float*>(t->data);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < cols; ++x)
            p[y * cols + x] = static_cast<float>((x * 7 + y * 13 + (x * y) % 17) % 256);
    return t;
}

// The network overwrites the first 1600 floats of its input; the values
// change nothing of the work, so the frame is not restored between runs.
void anti_spoofing_network(benchmark::State& st) {
    const uint32_t rows = static_cast<uint32_t>(st.range(0)), cols = static_cast<uint32_t>(st.range(1));
    tensor_t* t = grey_frame(rows, cols);
    as_weights_t w;
    std::memset(&w, 0, sizeof w);
    for (auto _ : st) {
        int32_t live = 0;
        benchmark::DoNotOptimize(anti_spoofing_net_run(t, &w, &live, nullptr));
    }
    tensor_free(t);
    per_pixel(st, static_cast<int>(rows), static_cast<int>(cols));
}
BENCHMARK(anti_spoofing_network)->Apply(sensor_sizes);

void as_resample_to_40(benchmark::State& st) {
    const uint32_t rows = static_cast<uint32_t>(st.range(0)), cols = static_cast<uint32_t>(st.range(1));
    tensor_t* src = grey_frame(rows, cols);
    tensor_t* dst = tensor_create(ELEM_FLOAT, 3, 40u, 40u, 1u);
    for (auto _ : st) {
        resize_bilinear(dst, src);
        benchmark::DoNotOptimize(dst->data);
    }
    tensor_free(dst);
    tensor_free(src);
    per_pixel(st, static_cast<int>(rows), static_cast<int>(cols));
}
BENCHMARK(as_resample_to_40)->Apply(sensor_sizes);

// The 42 x 42 padded plane of the network and 16 arbitrary kernels.
std::vector<float> padded_plane() {
    std::vector<float> p(42 * 42, 0.0f);
    for (int y = 1; y <= 40; ++y)
        for (int x = 1; x <= 40; ++x)
            p[y * 42 + x] = static_cast<float>((x * 7 + y * 13) % 255) / 128.0f - 1.0f;
    return p;
}
std::vector<float> kernels() {
    std::vector<float> k(144);
    for (int i = 0; i < 144; ++i) k[i] = static_cast<float>((i * 37) % 19) / 19.0f - 0.5f;
    return k;
}

void as_first_convolution(benchmark::State& st) {
    const std::vector<float> in = padded_plane(), k = kernels();
    std::vector<float> out(16 * 400);
    for (auto _ : st) {
        std::memset(out.data(), 0, out.size() * sizeof(float));
        for (uint32_t c = 0; c < 16; ++c)
            as_conv3x3_s2(out.data() + c * 400, in.data(), k.data() + 9 * c, 42, 42);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(as_first_convolution)->Unit(benchmark::kMicrosecond);

#ifdef FP_BENCH_WITH_OPENCV
cv::Mat cv_frame(int rows, int cols) {
    cv::Mat m(rows, cols, CV_32F);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            m.at<float>(y, x) = static_cast<float>((x * 7 + y * 13 + (x * y) % 17) % 256);
    return m;
}

void opencv_as_resample_to_40(benchmark::State& st) {
    const int rows = static_cast<int>(st.range(0)), cols = static_cast<int>(st.range(1));
    cv::Mat src = cv_frame(rows, cols), dst;
    for (auto _ : st) {
        cv::resize(src, dst, cv::Size(40, 40), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(dst.data);
    }
    per_pixel(st, rows, cols);
}
BENCHMARK(opencv_as_resample_to_40)->Name("opencv/as_resample_to_40")->Apply(sensor_sizes);

void opencv_as_first_convolution(benchmark::State& st) {
    const std::vector<float> in = padded_plane(), k = kernels();
    const cv::Mat src(42, 42, CV_32F, const_cast<float*>(in.data()));
    std::vector<cv::Mat> kernel_mats;
    for (int c = 0; c < 16; ++c) kernel_mats.emplace_back(3, 3, CV_32F, const_cast<float*>(k.data() + 9 * c));
    cv::Mat dst;
    for (auto _ : st) {
        for (int c = 0; c < 16; ++c) {
            cv::filter2D(src, dst, CV_32F, kernel_mats[static_cast<size_t>(c)], cv::Point(-1, -1), 0.0,
                         cv::BORDER_CONSTANT);
            benchmark::DoNotOptimize(dst.data);
        }
    }
}
BENCHMARK(opencv_as_first_convolution)->Name("opencv/as_first_convolution")->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
