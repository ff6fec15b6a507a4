// Timings of the image-core filters that the quality road and template
// building use: the 3 x 3 mean and median of dense 8-bit images, the cubic
// doubling of float images and the scale space's 3-wide float box pass (on
// the doubled image, as the first octave runs it), at every sensor size, with
// the matching OpenCV calls where OpenCV is available.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/sensorlib/imagecore/xr_bench_support.h"
#include "sensorlib/imagecore/xr_gauss_gabor.h"
#include "sensorlib/imagecore/xr_image.h"
#include "sensorlib/imagecore/xr_mean_median.h"
#include "sensorlib/imagecore/xr_resize.h"

#ifdef FP_BENCH_WITH_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

using xrbench::Fingerprint;
using xrbench::PerPixel;

// A radius-1 window filter of dense 8-bit buffers (mean or median).
template <int (*Filter)(const uint8_t*, uint16_t, uint16_t, uint16_t, uint8_t*)>
void WindowFilter3(benchmark::State& st, int cols, int rows) {
    const std::vector<uint8_t> src = Fingerprint(cols, rows);
    std::vector<uint8_t> dst(src.size());
    for (auto _ : st) {
        Filter(src.data(), static_cast<uint16_t>(cols), static_cast<uint16_t>(rows), 1, dst.data());
        benchmark::DoNotOptimize(dst.data());
    }
    PerPixel(st, cols, rows);
}

// Float copy of the test image, the first level of the scale-space pyramid.
XrImage* FloatImage(int cols, int rows) {
    const std::vector<uint8_t> px = Fingerprint(cols, rows);
    const XrSize size{rows, cols};
    XrImage* img = XrCreateImage(&size, DEPTH_32F);
    for (int y = 0; y < rows; ++y) {
        float* row = reinterpret_cast<float*>(img->imageData + static_cast<int64_t>(y) * img->widthStep);
        for (int x = 0; x < cols; ++x) row[x] = px[static_cast<size_t>(y) * cols + x] / 255.0f;
    }
    return img;
}

void CubicDouble(benchmark::State& st, int cols, int rows) {
    XrImage* src = FloatImage(cols, rows);
    const XrSize size{2 * rows, 2 * cols};
    XrImage* dst = XrCreateImage(&size, DEPTH_32F);
    for (auto _ : st) {
        benchmark::DoNotOptimize(XrResizeDouble(src, dst));
    }
    PerPixel(st, 2 * cols, 2 * rows);
    XrReleaseImage(&dst);
    XrReleaseImage(&src);
}

// One 3 x 3 box-mean pass of the doubled image (the first octave's size).
void BoxPass3(benchmark::State& st, int cols, int rows) {
    XrImage* src = FloatImage(2 * cols, 2 * rows);
    const XrSize size{2 * rows, 2 * cols};
    XrImage* dst = XrCreateImage(&size, DEPTH_32F);
    for (auto _ : st) {
        benchmark::DoNotOptimize(XrBoxPass_32f(src, dst, 3));
    }
    PerPixel(st, 2 * cols, 2 * rows);
    XrReleaseImage(&dst);
    XrReleaseImage(&src);
}

#ifdef FP_BENCH_WITH_OPENCV
void BoxPass3Cv(benchmark::State& st, int cols, int rows) {
    XrImage* img = FloatImage(2 * cols, 2 * rows);
    const cv::Mat src(2 * rows, 2 * cols, CV_32FC1, img->imageData, static_cast<size_t>(img->widthStep));
    cv::Mat dst(2 * rows, 2 * cols, CV_32FC1);
    for (auto _ : st) {
        cv::boxFilter(src, dst, CV_32F, cv::Size(3, 3));
        benchmark::DoNotOptimize(dst.data);
    }
    PerPixel(st, 2 * cols, 2 * rows);
    XrReleaseImage(&img);
}

void MeanFilter3Cv(benchmark::State& st, int cols, int rows) {
    std::vector<uint8_t> px = Fingerprint(cols, rows);
    const cv::Mat src(rows, cols, CV_8UC1, px.data());
    cv::Mat dst(rows, cols, CV_8UC1);
    for (auto _ : st) {
        cv::blur(src, dst, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
        benchmark::DoNotOptimize(dst.data);
    }
    PerPixel(st, cols, rows);
}

void MedianFilter3Cv(benchmark::State& st, int cols, int rows) {
    std::vector<uint8_t> px = Fingerprint(cols, rows);
    const cv::Mat src(rows, cols, CV_8UC1, px.data());
    cv::Mat dst(rows, cols, CV_8UC1);
    for (auto _ : st) {
        cv::medianBlur(src, dst, 3);
        benchmark::DoNotOptimize(dst.data);
    }
    PerPixel(st, cols, rows);
}

void CubicDoubleCv(benchmark::State& st, int cols, int rows) {
    XrImage* img = FloatImage(cols, rows);
    const cv::Mat src(rows, cols, CV_32FC1, img->imageData, static_cast<size_t>(img->widthStep));
    cv::Mat dst(2 * rows, 2 * cols, CV_32FC1);
    for (auto _ : st) {
        cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_CUBIC);
        benchmark::DoNotOptimize(dst.data);
    }
    PerPixel(st, 2 * cols, 2 * rows);
    XrReleaseImage(&img);
}
#endif

const bool registered = [] {
    xrbench::RegisterAtSizes("MeanFilter3x3", WindowFilter3<XrMeanFilter_u8>);
    xrbench::RegisterAtSizes("MedianFilter3x3", WindowFilter3<XrMedianFilter_u8>);
    xrbench::RegisterAtSizes("CubicDouble", CubicDouble);
    xrbench::RegisterAtSizes("BoxPass3", BoxPass3);
#ifdef FP_BENCH_WITH_OPENCV
    xrbench::RegisterAtSizes("opencv/MeanFilter3x3", MeanFilter3Cv);
    xrbench::RegisterAtSizes("opencv/MedianFilter3x3", MedianFilter3Cv);
    xrbench::RegisterAtSizes("opencv/CubicDouble", CubicDoubleCv);
    xrbench::RegisterAtSizes("opencv/BoxPass3", BoxPass3Cv);
#endif
    return true;
}();

}  // namespace
