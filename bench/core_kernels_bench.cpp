// Benchmarks of the tensor-core kernels that the fingerprint algorithm runs
// on every image: element type conversion, region copies and reflect-101
// border padding, on the two sensor image sizes (128 x 80 and 80 x 64).
// Each reports its throughput in pixels per second. Where OpenCV is found at
// configure time the matching OpenCV call runs beside it under the same name
// with an "opencv/" prefix, and the closing table prints ours / OpenCV.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "algorithm/core/convert.h"
#include "algorithm/core/memory.h"
#include "algorithm/core/region2d.h"
#include "algorithm/core/tensor.h"

#if defined(FP_BENCH_WITH_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

std::vector<uint64_t> arena_storage(1u << 20);

void fresh_arena() { mem_init(arena_storage.data(), uint32_t(arena_storage.size() * 8)); }

tensor_t* test_image(int32_t type, uint32_t w, uint32_t h) {
    tensor_t* t = tensor_create(type, 2, w, h);
    uint8_t* p = static_cast<uint8_t*>(t->data);
    for (uint32_t i = 0; i < t->volume; ++i) p[i] = uint8_t(i * 37u + 11u);
    if (type == ELEM_FLOAT)
        for (uint32_t i = 0; i < t->num; ++i) static_cast<float*>(t->data)[i] = float(i % 251);
    return t;
}

// Sizes as (width, height).
void sensor_sizes(benchmark::internal::Benchmark* b) { b->Args({128, 80})->Args({80, 64}); }

void set_pixels(benchmark::State& state, uint32_t w, uint32_t h) {
    state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}

// 8-bit to float and back, as the quality path converts its image.
void convert_u8_float(benchmark::State& state) {
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    fresh_arena();
    tensor_t* t = test_image(ELEM_UCHAR, w, h);
    for (auto _ : state) {
        tensor_convert(t, ELEM_FLOAT);
        tensor_convert(t, ELEM_UCHAR);
        benchmark::DoNotOptimize(t->data);
    }
    tensor_free(t);
    set_pixels(state, w, h);
}
BENCHMARK(convert_u8_float)->Apply(sensor_sizes);

// 16-bit sensor data to 8 bits (low bits kept).
void convert_u16_u8(benchmark::State& state) {
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    fresh_arena();
    tensor_t* src = test_image(ELEM_USHORT, w, h);
    for (auto _ : state) {
        tensor_t* t = tensor_clone(src);
        tensor_convert(t, ELEM_UCHAR);
        benchmark::DoNotOptimize(t->data);
        tensor_free(t);
    }
    tensor_free(src);
    set_pixels(state, w, h);
}
BENCHMARK(convert_u16_u8)->Apply(sensor_sizes);

// The anti-spoofing input: 40 x 40 float blocks copied out of the image.
void copy_rect_40(benchmark::State& state) {
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    fresh_arena();
    tensor_t* src = test_image(ELEM_FLOAT, w, h);
    tensor_t* dst = tensor_create(ELEM_FLOAT, 3, 40u, 40u, 1u);
    uint32_t blocks = 0;
    for (auto _ : state) {
        for (uint32_t y = 0; y + 40 <= h; y += 20)
            for (uint32_t x = 0; x + 40 <= w; x += 20, ++blocks) copy_rect(dst, src, 0, 0, x, y, 40, 40);
        benchmark::DoNotOptimize(dst->data);
    }
    tensor_free(dst);
    tensor_free(src);
    state.SetItemsProcessed(int64_t(blocks) * 1600);
}
BENCHMARK(copy_rect_40)->Apply(sensor_sizes);

// Padding by a filter radius of 4 with reflect-101 margins.
void pad_border_4(benchmark::State& state) {
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    fresh_arena();
    tensor_t* src = test_image(ELEM_FLOAT, w, h);
    for (auto _ : state) {
        tensor_t* p = tensor_pad_border(src, 4, 4, 4, 4);
        benchmark::DoNotOptimize(p->data);
        tensor_free(p);
    }
    tensor_free(src);
    set_pixels(state, w, h);
}
BENCHMARK(pad_border_4)->Apply(sensor_sizes);

#if defined(FP_BENCH_WITH_OPENCV)
cv::Mat cv_image(int type, uint32_t w, uint32_t h) {
    cv::Mat m(int(h), int(w), type);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) {
            if (type == CV_32F)
                m.at<float>(y, x) = float((y * m.cols + x) % 251);
            else if (type == CV_16U)
                m.at<uint16_t>(y, x) = uint16_t(y * 37 + x * 11);
            else
                m.at<uint8_t>(y, x) = uint8_t(y * 37 + x * 11);
        }
    return m;
}

void opencv_convert_u8_float(benchmark::State& state) {
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    cv::Mat u8 = cv_image(CV_8U, w, h), f, back;
    for (auto _ : state) {
        u8.convertTo(f, CV_32F);
        f.convertTo(back, CV_8U);
        benchmark::DoNotOptimize(back.data);
    }
    set_pixels(state, w, h);
}
BENCHMARK(opencv_convert_u8_float)->Name("opencv/convert_u8_float")->Apply(sensor_sizes);

void opencv_convert_u16_u8(benchmark::State& state) {
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    cv::Mat u16 = cv_image(CV_16U, w, h), u8;
    for (auto _ : state) {
        cv::Mat copy = u16.clone();
        copy.convertTo(u8, CV_8U);  // saturating where ours keeps the low bits
        benchmark::DoNotOptimize(u8.data);
    }
    set_pixels(state, w, h);
}
BENCHMARK(opencv_convert_u16_u8)->Name("opencv/convert_u16_u8")->Apply(sensor_sizes);

void opencv_copy_rect_40(benchmark::State& state) {
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    cv::Mat src = cv_image(CV_32F, w, h), dst(40, 40, CV_32F);
    uint32_t blocks = 0;
    for (auto _ : state) {
        for (uint32_t y = 0; y + 40 <= h; y += 20)
            for (uint32_t x = 0; x + 40 <= w; x += 20, ++blocks)
                src(cv::Rect(int(x), int(y), 40, 40)).copyTo(dst);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetItemsProcessed(int64_t(blocks) * 1600);
}
BENCHMARK(opencv_copy_rect_40)->Name("opencv/copy_rect_40")->Apply(sensor_sizes);

void opencv_pad_border_4(benchmark::State& state) {
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    cv::Mat src = cv_image(CV_32F, w, h);
    for (auto _ : state) {
        cv::Mat p;
        cv::copyMakeBorder(src, p, 4, 4, 4, 4, cv::BORDER_REFLECT_101);
        benchmark::DoNotOptimize(p.data);
    }
    set_pixels(state, w, h);
}
BENCHMARK(opencv_pad_border_4)->Name("opencv/pad_border_4")->Apply(sensor_sizes);
#endif

}  // namespace
