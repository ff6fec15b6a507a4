// Timings of the ridge and texture enhancement of 16-bit images at every
// sensor size: the Q16 Gaussian blur at the chains' four settings and the
// Q12 resize beside OpenCV's (CV_16U, BORDER_REFLECT_101 / INTER_LINEAR),
// the oriented smoothing (r 5), the guided non-local-means blend, the
// small- and large-image chains and the third binarisation end to end.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/sensorlib/imagecore/xr_bench_support.h"
#include "sensorlib/enhance/xr_bin_v3.h"
#include "sensorlib/enhance/xr_enhance_big.h"
#include "sensorlib/enhance/xr_enhance_small.h"
#include "sensorlib/enhance/xr_gauss_q16.h"
#include "sensorlib/enhance/xr_orient_smooth.h"
#include "sensorlib/enhance/xr_ridge_nlm.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_image.h"

#ifdef FP_BENCH_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using xrbench::Fingerprint;
using xrbench::PerPixel;

std::vector<uint16_t> Finger16(int cols, int rows) {
    const std::vector<uint8_t> px = Fingerprint(cols, rows);
    return std::vector<uint16_t>(px.begin(), px.end());
}

// One blur setting shared by our kernel and the OpenCV one. sigmaQ16 is fixed point with 65536
// standing for 1.0.
struct BlurSetting {
    int ksize;
    int sigmaQ16;
};
// Both blur templates index this table, and the registered names spell out its entries by hand, so
// a reordering here must be repeated there. 6 << 16 is 393216, a sigma of 6.0; the last entry,
// 65535, lies just under 1.0.
constexpr BlurSetting kBlurs[] = {{31, 6 << 16}, {25, 4 << 16}, {7, 1 << 16}, {5, 65535}};

// The setting is a template argument because a registered function takes only the state, cols and
// rows.
template <int I>
void GaussBlurQ16(benchmark::State& st, int cols, int rows) {
    const std::vector<uint16_t> src = Finger16(cols, rows);
    std::vector<uint16_t> dst(src.size());
    for (auto _ : st) {
        // Rows go before cols here, and sigma before the kernel size, the reverse of the field
        // order in BlurSetting.
        XrGaussBlurQ16_16u(src.data(), rows, cols, kBlurs[I].sigmaQ16, kBlurs[I].ksize, dst.data());
        benchmark::DoNotOptimize(dst.data());
    }
    PerPixel(st, cols, rows);
}

void ResizeQ12Half(benchmark::State& st, int cols, int rows) {
    const std::vector<uint16_t> src = Finger16(cols, rows);
    // Halves round up so that an odd side keeps its last pixel: 80 x 128 gives 40 x 64, or 2560
    // values, and a side of 35 would give 18.
    std::vector<uint16_t> dst(static_cast<size_t>((cols + 1) / 2) * ((rows + 1) / 2));
    for (auto _ : st) {
        XrResizeQ12_16u(src.data(), rows, cols, (rows + 1) / 2, (cols + 1) / 2, dst.data());
        benchmark::DoNotOptimize(dst.data());
    }
    // The cost is counted over the source pixels, not over the smaller output.
    PerPixel(st, cols, rows);
}

void OrientSmooth(benchmark::State& st, int cols, int rows) {
    const std::vector<uint16_t> src = Finger16(cols, rows);
    std::vector<uint16_t> dst(src.size());
    for (auto _ : st) {
        // This call takes cols before rows, unlike the blur and the resize.
        XrOrientSmooth_16u(src.data(), cols, rows, 5, 0.1f, dst.data(), 1.2f);
        benchmark::DoNotOptimize(dst.data());
    }
    PerPixel(st, cols, rows);
}

void RidgeEnhanceBlend(benchmark::State& st, int cols, int rows) {
    const std::vector<uint8_t> src = Fingerprint(cols, rows);
    std::vector<uint8_t> img(src.size());
    for (auto _ : st) {
        // The blend overwrites its image, so each round starts again from the same pixels. The
        // copy is inside the timed loop and counts towards the result.
        std::memcpy(img.data(), src.data(), src.size());
        XrRidgeEnhanceBlend(img.data(), rows, cols);
        benchmark::DoNotOptimize(img.data());
    }
    PerPixel(st, cols, rows);
}

// Times any chain with this signature. The chain's return value is dropped, so a failing call
// would still be timed as a round.
template <int (*Chain)(const uint16_t*, int32_t, int32_t, uint16_t*)>
void EnhanceChain(benchmark::State& st, int cols, int rows) {
    const std::vector<uint16_t> src = Finger16(cols, rows);
    std::vector<uint16_t> dst(src.size());
    for (auto _ : st) {
        Chain(src.data(), rows, cols, dst.data());
        benchmark::DoNotOptimize(dst.data());
    }
    PerPixel(st, cols, rows);
}

void GenBinImgV3(benchmark::State& st, int cols, int rows) {
    const std::vector<uint8_t> px = Fingerprint(cols, rows);
    // XrSize is filled with rows first, then cols.
    const XrSize size{rows, cols};
    XrImage* img = XrCreateImage(&size, DEPTH_8U);
    // Copied row by row because the image's rows are widthStep bytes apart, which need not equal
    // cols.
    for (int y = 0; y < rows; ++y)
        std::memcpy(img->imageData + y * img->widthStep, px.data() + y * cols, cols);
    // Starts null and is not reset between rounds, so a later call receives the pointer that the
    // previous one left.
    uint64_t* words = nullptr;
    uint16_t count = 0;
    for (auto _ : st) {
        XrGenBinImg_v3(img, &words, &count);
        benchmark::DoNotOptimize(words);
    }
    XrSafeFree(words);
    XrReleaseImage(&img);
    PerPixel(st, cols, rows);
}

#ifdef FP_BENCH_WITH_OPENCV
// The same index picks the same table entry as in GaussBlurQ16, which keeps the two sides on equal
// settings.
template <int I>
void GaussBlurCv(benchmark::State& st, int cols, int rows) {
    std::vector<uint16_t> px = Finger16(cols, rows);
    // The Mat only wraps px and does not copy it, so px must outlive src.
    const cv::Mat src(rows, cols, CV_16UC1, px.data());
    cv::Mat dst(rows, cols, CV_16UC1);
    // Back from Q16 to a real number: 393216 / 65536.0 is 6.0.
    const double sigma = kBlurs[I].sigmaQ16 / 65536.0;
    for (auto _ : st) {
        cv::GaussianBlur(src, dst, cv::Size(kBlurs[I].ksize, kBlurs[I].ksize), sigma, sigma,
                         cv::BORDER_REFLECT_101);
        benchmark::DoNotOptimize(dst.data);
    }
    PerPixel(st, cols, rows);
}

void ResizeHalfCv(benchmark::State& st, int cols, int rows) {
    std::vector<uint16_t> px = Finger16(cols, rows);
    const cv::Mat src(rows, cols, CV_16UC1, px.data());
    // Allocated with the final size and type, so cv::resize need not allocate inside the timed
    // loop.
    cv::Mat dst((rows + 1) / 2, (cols + 1) / 2, CV_16UC1);
    for (auto _ : st) {
        cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(dst.data);
    }
    PerPixel(st, cols, rows);
}
#endif

// The lambda runs during static initialisation, which puts the benchmarks in place before the run
// starts. The bool exists only to trigger it.
const bool registered = [] {
#ifdef FP_BENCH_WITH_OPENCV
    // This setting holds for the whole process, not just for the benchmarks of this file.
    cv::setNumThreads(1);
#endif
    xrbench::RegisterAtSizes("GaussBlurQ16_31_s6", GaussBlurQ16<0>);
    xrbench::RegisterAtSizes("GaussBlurQ16_25_s4", GaussBlurQ16<1>);
    xrbench::RegisterAtSizes("GaussBlurQ16_7_s1", GaussBlurQ16<2>);
    xrbench::RegisterAtSizes("GaussBlurQ16_5", GaussBlurQ16<3>);
    xrbench::RegisterAtSizes("ResizeQ12Half", ResizeQ12Half);
    xrbench::RegisterAtSizes("OrientSmooth_r5", OrientSmooth);
    xrbench::RegisterAtSizes("RidgeEnhanceBlend", RidgeEnhanceBlend);
    xrbench::RegisterAtSizes("ImageEnhanceSmall", EnhanceChain<XrImageEnhanceSmall>);
    xrbench::RegisterAtSizes("GenBinImg_v3", GenBinImgV3);
    xrbench::RegisterAtSizes("ImageEnhanceBig", EnhanceChain<XrImageEnhanceBig>);
#ifdef FP_BENCH_WITH_OPENCV
    // Indexes 0 to 3 follow the same order as the GaussBlurQ16 registrations above.
    xrbench::RegisterAtSizes("opencv/GaussBlur_31_s6", GaussBlurCv<0>);
    xrbench::RegisterAtSizes("opencv/GaussBlur_25_s4", GaussBlurCv<1>);
    xrbench::RegisterAtSizes("opencv/GaussBlur_7_s1", GaussBlurCv<2>);
    xrbench::RegisterAtSizes("opencv/GaussBlur_5", GaussBlurCv<3>);
    xrbench::RegisterAtSizes("opencv/ResizeHalf", ResizeHalfCv);
#endif
    return true;
}();

}  // namespace
