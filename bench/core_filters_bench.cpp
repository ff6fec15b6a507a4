// Benchmarks of the tensor-core float filters that the fingerprint algorithm
// and its image processing lean on: bilinear resize to the 40 x 40 network
// input, the box mean, the Gaussian blur and CLAHE, on the two sensor image
// sizes (128 x 80 and 80 x 64), in pixels per second of the source image.
// Linked into core_kernels_bench, whose main() prints ours / OpenCV for
// every benchmark with an "opencv/" twin when OpenCV is found.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "algorithm/core/clahe_rank.h"
#include "algorithm/core/filters_box.h"
#include "algorithm/core/filters_gauss.h"
#include "algorithm/core/geometry.h"
#include "algorithm/core/memory.h"
#include "algorithm/core/tensor.h"

#if defined(FP_BENCH_WITH_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Times four float filters of the library and their OpenCV twins on one computed test pattern.
// Each library benchmark gets its source from grey_image, which restarts this 2 MiB arena, and
// takes further tensors from the arena after that; the twins build the same pattern with cv_grey
// in OpenCV's own memory. The two argument pairs of sensor_sizes are read as width and height, and
// count_pixels turns the finished iterations into a pixel rate once the loop is over.
std::vector<uint64_t> filter_arena(1u << 18);

// A float grey image of whole levels 0 .. 250 with some structure.
tensor_t* grey_image(uint32_t w, uint32_t h) {
    // Restarting the arena gives up whatever was allocated in it, so this must be called before a
    // benchmark's other tensors are created, and only once per benchmark run. The size is passed
    // in bytes.
    mem_init(filter_arena.data(), static_cast<uint32_t>(filter_arena.size() * 8));
    tensor_t* t = tensor_create(ELEM_FLOAT, 3, w, h, 1u);
    float* p = static_cast<float*>(t->data);
    // The first dimension, w, varies fastest in memory. For example x = 100, y = 50 gives 700 +
    // 650 + 2 = 1352, and 1352 % 251 = 97.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            p[y * w + x] = static_cast<float>((x * 7 + y * 13 + (x * y) % 17) % 251);
    return t;
}

void sensor_sizes(benchmark::internal::Benchmark* b) { b->Args({128, 80})->Args({80, 64}); }

void count_pixels(benchmark::State& state) {
    // Must run after the timed loop, when the iteration count is final: 1000 passes over 128 x 80
    // count as 10240000 pixels.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * state.range(1));
}

// The rate counts source pixels, although each pass writes a 40 x 40 image whatever the source
// size.
void resize_to_40(benchmark::State& state) {
    tensor_t* src = grey_image(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    tensor_t* dst = tensor_create(ELEM_FLOAT, 3, 40u, 40u, 4u);
    for (auto _ : state) {
        resize_bilinear(dst, src);
        benchmark::DoNotOptimize(dst->data);
    }
    tensor_free(dst);
    tensor_free(src);
    count_pixels(state);
}
BENCHMARK(resize_to_40)->Apply(sensor_sizes);

void box_filter_5x5(benchmark::State& state) {
    tensor_t* t = grey_image(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    for (auto _ : state) {
        // The 2 is a radius: 2 * 2 + 1 = 5 pixels each way. The filter works in place and the
        // image is not restored, so each pass smooths the result of the one before.
        box_filter(t, 2);
        benchmark::DoNotOptimize(t->data);
    }
    tensor_free(t);
    count_pixels(state);
}
BENCHMARK(box_filter_5x5)->Apply(sensor_sizes);

void gaussian_blur_sigma1(benchmark::State& state) {
    tensor_t* t = grey_image(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    for (auto _ : state) {
        gaussian_blur(t, 0, 1.0f);  // radius 3: 7 taps each way
        benchmark::DoNotOptimize(t->data);
    }
    tensor_free(t);
    count_pixels(state);
}
BENCHMARK(gaussian_blur_sigma1)->Apply(sensor_sizes);

void clahe_8x8(benchmark::State& state) {
    tensor_t* src = grey_image(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    tensor_t* t = tensor_clone(src);
    for (auto _ : state) {
        // clahe works in place, so the source is copied back to give each pass the same histogram.
        // The copy is part of the measured time.
        std::memcpy(t->data, src->data, src->volume);
        clahe(t, 8, 8, 128, 2.0f);
        benchmark::DoNotOptimize(t->data);
    }
    tensor_free(t);
    tensor_free(src);
    count_pixels(state);
}
BENCHMARK(clahe_8x8)->Apply(sensor_sizes);

#if defined(FP_BENCH_WITH_OPENCV)
// Filled as float first, because at<float> needs that element type, and converted afterwards.
// Levels up to 250 fit into 8 bits, so the CV_8U version loses nothing.
cv::Mat cv_grey(int type, int w, int h) {
    cv::Mat m(h, w, CV_32F);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.at<float>(y, x) = static_cast<float>((x * 7 + y * 13 + (x * y) % 17) % 251);
    cv::Mat out;
    m.convertTo(out, type);
    return out;
}

void opencv_resize_to_40(benchmark::State& state) {
    cv::Mat src = cv_grey(CV_32F, static_cast<int>(state.range(0)), static_cast<int>(state.range(1))), dst;
    for (auto _ : state) {
        // dst gets its memory in the first pass and keeps it, as the size does not change.
        cv::resize(src, dst, cv::Size(40, 40), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(dst.data);
    }
    count_pixels(state);
}
BENCHMARK(opencv_resize_to_40)->Name("opencv/resize_to_40")->Apply(sensor_sizes);

void opencv_box_filter_5x5(benchmark::State& state) {
    cv::Mat src = cv_grey(CV_32F, static_cast<int>(state.range(0)), static_cast<int>(state.range(1))), dst;
    for (auto _ : state) {
        // The anchor (-1, -1) means the centre of the window. The border mirrors the image without
        // repeating the edge pixel.
        cv::blur(src, dst, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
        benchmark::DoNotOptimize(dst.data);
    }
    count_pixels(state);
}
BENCHMARK(opencv_box_filter_5x5)->Name("opencv/box_filter_5x5")->Apply(sensor_sizes);

void opencv_gaussian_blur_sigma1(benchmark::State& state) {
    cv::Mat src = cv_grey(CV_32F, static_cast<int>(state.range(0)), static_cast<int>(state.range(1))), dst;
    for (auto _ : state) {
        // The 7 x 7 size is given to match the radius of 3 above; left at zero, OpenCV would
        // derive 9 taps from sigma 1 for float images.
        cv::GaussianBlur(src, dst, cv::Size(7, 7), 1.0, 1.0, cv::BORDER_REFLECT_101);
        benchmark::DoNotOptimize(dst.data);
    }
    count_pixels(state);
}
BENCHMARK(opencv_gaussian_blur_sigma1)->Name("opencv/gaussian_blur_sigma1")->Apply(sensor_sizes);

void opencv_clahe_8x8(benchmark::State& state) {
    // OpenCV's CLAHE takes 8- or 16-bit images; the library's works on floats.
    cv::Mat src = cv_grey(CV_8U, static_cast<int>(state.range(0)), static_cast<int>(state.range(1))), dst;
    // Made once outside the loop, with the same 8 x 8 tiles and limit of 2 as the library call.
    // The result goes to dst, so src needs no restoring and no copy is timed here.
    cv::Ptr<cv::CLAHE> c = cv::createCLAHE(2.0, cv::Size(8, 8));
    for (auto _ : state) {
        c->apply(src, dst);
        benchmark::DoNotOptimize(dst.data);
    }
    count_pixels(state);
}
BENCHMARK(opencv_clahe_8x8)->Name("opencv/clahe_8x8")->Apply(sensor_sizes);
#endif

}  // namespace
