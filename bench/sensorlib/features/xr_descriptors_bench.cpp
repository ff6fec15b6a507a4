// Timings of the gradient caches of the histogram descriptor: one whole-level
// filling (XrFillGradientCaches, the three intervals of the first octave of a
// template build, so at twice each sensor size) with the series' quotients
// by FMA and, beside it in the same run, by the divider; the OpenCV twin forms
// the same central differences and cv::cartToPolar's magnitude and angle of
// the three levels. Only processors with AVX2 fill whole levels; elsewhere the
// benchmark says so and stops.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/sensorlib/imagecore/xr_bench_support.h"
#include "sensorlib/features/xr_descriptors.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_image.h"
#include "sensorlib/imagecore/xr_simd.h"

#ifdef FP_BENCH_WITH_FEATURES2D
#include <opencv2/core.hpp>
#endif

namespace {

// The first octave of a template build: the doubled image.
constexpr xrbench::Size2 kLevelSizes[] = {{160, 256}, {128, 160}, {80, 392}, {72, 352}};
constexpr int kIntvls = 3;

// Gaussian levels 0..kIntvls + 2 of one octave, each the fingerprint texture
// in [0, 1] blurred a little more than the one before (by the ridges' phase:
// the content, not the blur, is what the caches see).
XrPyramid Levels(int cols, int rows) {
    const std::vector<uint8_t> px = xrbench::Fingerprint(cols, rows);
    auto pyr = static_cast<XrPyramid>(XrSafeAlloc(sizeof(XrImage**)));
    pyr[0] = static_cast<XrImage**>(XrSafeAlloc((kIntvls + 3) * sizeof(XrImage*)));
    const XrSize size{rows, cols};
    for (int i = 0; i < kIntvls + 3; ++i) {
        XrImage* img = XrCreateImage(&size, DEPTH_32F);
        for (int y = 0; y < rows; ++y) {
            auto* row = reinterpret_cast<float*>(img->imageData + static_cast<intptr_t>(y) * img->widthStep);
            for (int x = 0; x < cols; ++x) {
                const int xs = x + i < cols ? x + i : x;
                row[x] = static_cast<float>(px[static_cast<size_t>(y) * cols + xs]) / 255.0f;
            }
        }
        pyr[0][i] = img;
    }
    return pyr;
}

void Release(XrPyramid pyr) {
    for (int i = 0; i < kIntvls + 3; ++i) XrReleaseImage(&pyr[0][i]);
    XrSafeFree(pyr[0]);
    XrSafeFree(pyr);
}

template <bool Fma>
void FillCaches(benchmark::State& st, int cols, int rows) {
    if (!XrUseAvx2()) {
        st.SkipWithError("the whole-level filling needs AVX2");
        return;
    }
    gDescrVariant = 0;
    g_xrFmaAllowed = Fma;
    XrPyramid gauss = Levels(cols, rows), dog = Levels(cols, rows);
    for (auto _ : st) {
        XrFillGradientCaches(gauss, dog, 1, kIntvls);
        benchmark::ClobberMemory();
    }
    g_xrFmaAllowed = true;
    xrbench::PerPixel(st, cols, rows);
    Release(gauss);
    Release(dog);
}

#ifdef FP_BENCH_WITH_FEATURES2D
void OpenCvCaches(benchmark::State& st, int cols, int rows) {
    std::vector<cv::Mat> levels;
    const std::vector<uint8_t> px = xrbench::Fingerprint(cols, rows);
    for (int i = 1; i <= kIntvls; ++i) {
        cv::Mat m;
        cv::Mat(rows, cols, CV_8UC1, const_cast<uint8_t*>(px.data())).convertTo(m, CV_32F, 1.0 / 255.0);
        levels.push_back(m);
    }
    cv::Mat dx, dy, mag, ang;
    for (auto _ : st) {
        for (const cv::Mat& g : levels) {
            const cv::Rect inner(1, 1, cols - 2, rows - 2);
            cv::subtract(g(inner + cv::Point(1, 0)), g(inner - cv::Point(1, 0)), dx);
            cv::subtract(g(inner - cv::Point(0, 1)), g(inner + cv::Point(0, 1)), dy);
            cv::cartToPolar(dx, dy, mag, ang);
            benchmark::DoNotOptimize(ang.data);
        }
    }
    xrbench::PerPixel(st, cols, rows);
}
#endif

const bool kRegistered = [] {
    xrbench::RegisterAtSizes("XrFillGradientCaches", kLevelSizes, FillCaches<true>);
    xrbench::RegisterAtSizes("XrFillGradientCaches/divider", kLevelSizes, FillCaches<false>);
#ifdef FP_BENCH_WITH_FEATURES2D
    xrbench::RegisterAtSizes("opencv/XrFillGradientCaches", kLevelSizes, OpenCvCaches);
#endif
    return true;
}();

}  // namespace
