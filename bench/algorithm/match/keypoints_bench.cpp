// Timings of the keypoint operation: calc_brisk_feat on an enhanced (by
// image_enhance) 128 x 80 and 80 x 64 synthetic finger (goals: 0.6 ms and 1 ms), and its steps
// apart, each beside its OpenCV twin where there is one:
//   extrema   (calc_extrema_feat)           cv::dilate + cv::erode of the window
//   gradient  (calc_grad_img)                cv::Sobel x, y + cv::cartToPolar
//   enlarge   (resize_bilinear_u16 by 2)     cv::resize INTER_LINEAR
// The extremum scan stops early where a window is neither a maximum nor a
// minimum; the twins compute the two full grey-level filters it stands for.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "algorithm/api/algo_state.h"
#include "algorithm/api/sensor_profile.h"
#include "algorithm/core/algo_log.h"
#include "algorithm/core/memory.h"
#include "algorithm/core/tensor.h"
#include "algorithm/image/image_enhance.h"
#include "algorithm/image/mean_filter.h"
#include "algorithm/image/resize_u16.h"
#include "algorithm/match/brisk_detect.h"
#include "algorithm/match/brisk_feat.h"
#include "hardware/sim/fingers/fingers.h"

#ifdef FP_BENCH_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

std::vector<uint64_t> arena(1u << 17);

// A synthetic finger of the sensor's size (8-bit grey levels).
std::vector<uint8_t> ridges(int rows, int cols) {
    fingers::ImpressionDesc d;
    d.rows = rows;
    d.cols = cols;
    d.seed = 30;
    return fingers::Impression(4, 0, d).pixels;
}

// Arena, profile of rows x cols, logging off.
void setup(int rows, int cols) {
    mem_init(arena.data(), static_cast<uint32_t>(arena.size() * 8));
    select_sensor_profile(static_cast<uint32_t>(rows), static_cast<uint32_t>(cols));
    log_set_level(6);
}

// The ridges through the library's enhancement, as template building hands
// them to calc_brisk_feat (16-bit, grey x 128, smoothed).
tensor_t* image_tensor(int rows, int cols) {
    const std::vector<uint8_t> grey = ridges(rows, cols);
    tensor_t* t = tensor_create(ELEM_UCHAR, 2, static_cast<uint32_t>(cols), static_cast<uint32_t>(rows));
    std::memcpy(t->data, grey.data(), grey.size());
    image_enhance(t);
    return t;
}

// The same pixels outside the arena (for the OpenCV twins).
std::vector<uint16_t> enhanced(int rows, int cols) {
    setup(rows, cols);
    tensor_t* t = image_tensor(rows, cols);
    const uint16_t* p = static_cast<const uint16_t*>(t->data);
    std::vector<uint16_t> v(p, p + static_cast<size_t>(rows) * cols);
    tensor_free(t);
    return v;
}

void per_pixel(benchmark::State& st, int rows, int cols) {
    st.counters["per_px"] = benchmark::Counter(static_cast<double>(st.iterations()) * rows * cols,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The whole operation, profile sizes (rows, cols).
void brisk_feat(benchmark::State& st) {
    const int rows = static_cast<int>(st.range(0)), cols = static_cast<int>(st.range(1));
    setup(rows, cols);
    tensor_t* t = image_tensor(rows, cols);
    std::vector<uint8_t> area(algo_param.feat_max_num * algo_param.feat_record_size);
    int32_t keypoints = 0;
    for (auto _ : st) {
        int32_t mx = 0, mn = 0;
        benchmark::DoNotOptimize(calc_brisk_feat(t, area.data(), nullptr, &mx, &mn));
        keypoints = mx + mn;
    }
    st.counters["keypoints"] = keypoints;
    per_pixel(st, rows, cols);
    tensor_free(t);
}
BENCHMARK(brisk_feat)
    ->Name("calc_brisk_feat")
    ->Args({128, 80})
    ->Args({80, 64})
    ->Unit(benchmark::kMicrosecond);

// Detection image of a profile: the image itself, or the enlarged one.
tensor_t* detection_image(int rows, int cols) {
    setup(rows, cols);
    tensor_t* src = image_tensor(rows, cols);
    if (algo_param.feat_scale <= 1.0f) return src;
    tensor_t* x2 =
        tensor_create(ELEM_USHORT, 2, static_cast<uint32_t>(2 * cols), static_cast<uint32_t>(2 * rows));
    resize_bilinear_u16(static_cast<uint16_t*>(x2->data), static_cast<const uint16_t*>(src->data), rows, cols,
                        2 * rows, 2 * cols);
    for (int k = 0; k < 3; ++k) mean_filter_u16(static_cast<uint16_t*>(x2->data), 2 * rows, 2 * cols, 1);
    tensor_free(src);
    return x2;
}

// Arguments of the step benchmarks: the profile (rows, cols); the step runs
// on that profile's detection image.
void extrema(benchmark::State& st) {
    tensor_t* t = detection_image(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
    std::vector<brisk_point_t> pts(algo_param.feat_max_num);
    for (auto _ : st) {
        int32_t n = 0;
        calc_extrema_feat(t, pts.data(), nullptr, &n);
        benchmark::DoNotOptimize(n);
    }
    per_pixel(st, static_cast<int>(t->shape[1]), static_cast<int>(t->shape[0]));
    tensor_free(t);
}
BENCHMARK(extrema)->Args({128, 80})->Args({80, 64})->Unit(benchmark::kMicrosecond);

void gradient(benchmark::State& st) {
    const int rows = static_cast<int>(st.range(0)), cols = static_cast<int>(st.range(1));
    setup(rows, cols);
    tensor_t* t = image_tensor(rows, cols);
    std::vector<uint16_t> mag(static_cast<size_t>(rows) * cols);
    std::vector<uint8_t> bin(mag.size());
    for (auto _ : st) {
        calc_grad_img(t, mag.data(), bin.data());
        benchmark::DoNotOptimize(bin.data());
    }
    per_pixel(st, rows, cols);
    tensor_free(t);
}
BENCHMARK(gradient)->Args({128, 80})->Args({80, 64})->Unit(benchmark::kMicrosecond);

void enlarge(benchmark::State& st) {
    const int rows = static_cast<int>(st.range(0)), cols = static_cast<int>(st.range(1));
    const std::vector<uint16_t> px = enhanced(rows, cols);
    std::vector<uint16_t> out(4 * px.size());
    for (auto _ : st) {
        resize_bilinear_u16(out.data(), px.data(), rows, cols, 2 * rows, 2 * cols);
        benchmark::DoNotOptimize(out.data());
    }
    per_pixel(st, 2 * rows, 2 * cols);
}
BENCHMARK(enlarge)->Args({80, 64})->Unit(benchmark::kMicrosecond);

// The steps without twins: orientation (gradient images included) and the
// descriptors of the detected keypoints.
void orientation(benchmark::State& st) {
    const int rows = static_cast<int>(st.range(0)), cols = static_cast<int>(st.range(1));
    tensor_t* det = detection_image(rows, cols);
    tensor_t* src = image_tensor(rows, cols);
    std::vector<brisk_point_t> pts(algo_param.feat_max_num), aux(algo_param.feat_max_num);
    int32_t n = 0;
    calc_extrema_feat(det, pts.data(), nullptr, &n);
    cock_tail_sort(pts.data(), n);
    for (auto _ : st) {
        int32_t a = 0;
        benchmark::DoNotOptimize(calc_feat_ori(pts.data(), aux.data(), src, &n, &a));
    }
    st.counters["keypoints"] = n;
    tensor_free(src);
    tensor_free(det);
}
BENCHMARK(orientation)->Args({128, 80})->Args({80, 64})->Unit(benchmark::kMicrosecond);

void descriptors(benchmark::State& st) {
    const int rows = static_cast<int>(st.range(0)), cols = static_cast<int>(st.range(1));
    tensor_t* det = detection_image(rows, cols);
    std::vector<brisk_point_t> pts(algo_param.feat_max_num);
    int32_t n = 0;
    calc_extrema_feat(det, pts.data(), nullptr, &n);
    std::vector<uint8_t> area(algo_param.feat_max_num * algo_param.feat_record_size);
    std::vector<uint8_t> cnt(2 * algo_param.feat_max_num);
    for (auto _ : st) {
        calc_brisk_desc(pts.data(), area.data(), det, nullptr, nullptr, n, cnt.data());
        benchmark::DoNotOptimize(area.data());
    }
    st.counters["keypoints"] = n;
    tensor_free(det);
}
BENCHMARK(descriptors)->Args({128, 80})->Args({80, 64})->Unit(benchmark::kMicrosecond);

#ifdef FP_BENCH_WITH_OPENCV
cv::Mat detection_mat(int rows, int cols) {
    tensor_t* t = detection_image(rows, cols);
    cv::Mat m(static_cast<int>(t->shape[1]), static_cast<int>(t->shape[0]), CV_16U);
    std::memcpy(m.data, t->data, t->volume);
    tensor_free(t);
    return m;
}

void opencv_extrema(benchmark::State& st) {
    const cv::Mat img = detection_mat(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
    const int side = static_cast<int>(2 * algo_param.extrema_border + 1);
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(side, side));
    cv::Mat hi, lo;
    for (auto _ : st) {
        cv::dilate(img, hi, kernel);
        cv::erode(img, lo, kernel);
        benchmark::DoNotOptimize(hi.data);
        benchmark::DoNotOptimize(lo.data);
    }
    per_pixel(st, img.rows, img.cols);
}
BENCHMARK(opencv_extrema)
    ->Name("opencv/extrema")
    ->Args({128, 80})
    ->Args({80, 64})
    ->Unit(benchmark::kMicrosecond);

void opencv_gradient(benchmark::State& st) {
    const int rows = static_cast<int>(st.range(0)), cols = static_cast<int>(st.range(1));
    const std::vector<uint16_t> px = enhanced(rows, cols);
    cv::Mat img(rows, cols, CV_16U);
    std::memcpy(img.data, px.data(), px.size() * 2);
    cv::Mat gx, gy, mag, ang;
    for (auto _ : st) {
        cv::Sobel(img, gx, CV_32F, 1, 0, 1);
        cv::Sobel(img, gy, CV_32F, 0, 1, 1);
        cv::cartToPolar(gx, gy, mag, ang);
        benchmark::DoNotOptimize(ang.data);
    }
    per_pixel(st, rows, cols);
}
BENCHMARK(opencv_gradient)
    ->Name("opencv/gradient")
    ->Args({128, 80})
    ->Args({80, 64})
    ->Unit(benchmark::kMicrosecond);

void opencv_enlarge(benchmark::State& st) {
    const int rows = static_cast<int>(st.range(0)), cols = static_cast<int>(st.range(1));
    const std::vector<uint16_t> px = enhanced(rows, cols);
    cv::Mat img(rows, cols, CV_16U), out;
    std::memcpy(img.data, px.data(), px.size() * 2);
    for (auto _ : st) {
        cv::resize(img, out, cv::Size(2 * cols, 2 * rows), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(out.data);
    }
    per_pixel(st, 2 * rows, 2 * cols);
}
BENCHMARK(opencv_enlarge)->Name("opencv/enlarge")->Args({80, 64})->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
