// Timings of the image-core filters on the quality road and in template
// building: the 11 x 11 box mean, grey dilation and erosion, the Q16 Gaussian
// blurs, the region labelling with statistics and the region filters, and the
// fixed-point bilinear resize, at every sensor size, with the matching OpenCV
// calls where OpenCV is available (reflect-101 borders as ours).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/sensorlib/imagecore/xr_bench_support.h"
#include "sensorlib/imagecore/xr_bilinear.h"
#include "sensorlib/imagecore/xr_box.h"
#include "sensorlib/imagecore/xr_gaussian.h"
#include "sensorlib/imagecore/xr_morphology.h"
#include "sensorlib/imagecore/xr_region_filter.h"

#ifdef FP_BENCH_WITH_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

using xrbench::Fingerprint;
using xrbench::PerPixel;

// The ridges of the test image as a 0/1 mask (the input of the region filters).
std::vector<uint8_t> RidgeMask(int cols, int rows) {
    std::vector<uint8_t> m = Fingerprint(cols, rows);
    // The threshold sits at the middle of the ridge wave. Fingerprint yields 40 + 170 * ridge plus
    // noise of 0 to 15, so a ridge value of 0.5 gives 125 to 140. The comparison is strict, so
    // exactly 125 becomes 0 and 126 becomes 1.
    for (uint8_t& v : m) v = v > 125 ? 1 : 0;
    return m;
}

// The test image spread over the full 16-bit range, so that the 16-bit filters work on the same
// texture as the 8-bit ones.
std::vector<uint16_t> Wide(int cols, int rows) {
    const std::vector<uint8_t> px = Fingerprint(cols, rows);
    std::vector<uint16_t> w(px.size());
    // Multiplying by 257 repeats the byte in both halves of the word: 0 stays 0, 40 becomes 10280
    // and 255 becomes 65535. The product is formed as an int and its largest value just fits, so
    // the cast loses nothing.
    for (size_t i = 0; i < px.size(); ++i) w[i] = static_cast<uint16_t>(px[i] * 257);
    return w;
}

// Fingerprint and PerPixel take columns first, the filters take rows first. Both are plain ints,
// so the compiler won't notice a swap.
void Box11(benchmark::State& st, int cols, int rows) {
    const std::vector<uint8_t> src = Fingerprint(cols, rows);
    std::vector<uint8_t> dst(src.size());
    for (auto _ : st) {
        benchmark::DoNotOptimize(XrBoxFilter11_8u(src.data(), rows, cols, dst.data()));
    }
    PerPixel(st, cols, rows);
}

// Dilate and K are template arguments, so each instance is a separate function of the plain
// (state, cols, rows) form that RegisterAtSizes calls. The choice between the two operations is a
// compile-time constant and adds no branch to the timed loop.
template <bool Dilate, int K>
void Morph(benchmark::State& st, int cols, int rows) {
    const std::vector<uint8_t> src = Fingerprint(cols, rows);
    std::vector<uint8_t> dst(src.size());
    for (auto _ : st) {
        benchmark::DoNotOptimize(Dilate ? XrDilate_u8(src.data(), rows, cols, K, K, dst.data())
                                        : XrErode_u8(src.data(), rows, cols, K, K, dst.data()));
    }
    PerPixel(st, cols, rows);
}

void Gauss8(benchmark::State& st, int cols, int rows) {
    const std::vector<uint8_t> src = Fingerprint(cols, rows);
    std::vector<uint8_t> dst(src.size());
    for (auto _ : st) {
        benchmark::DoNotOptimize(XrGaussianBlur_8u(src.data(), rows, cols, -1.0f, dst.data()));
    }
    PerPixel(st, cols, rows);
}

// The window of 5 and the sigma of 1.0 are repeated in Gauss16Cv; change them in both places or
// the ratio compares different blurs.
void Gauss16(benchmark::State& st, int cols, int rows) {
    const std::vector<uint16_t> src = Wide(cols, rows);
    std::vector<uint16_t> dst(src.size());
    for (auto _ : st) {
        benchmark::DoNotOptimize(XrGaussianBlur_16u(src.data(), rows, cols, 5, 1.0f, nullptr, dst.data()));
    }
    PerPixel(st, cols, rows);
}

void RegionFilterV3(benchmark::State& st, int cols, int rows) {
    const std::vector<uint8_t> mask = RidgeMask(cols, rows);
    // Both result buffers are made once, outside the loop, so their allocation isn't timed. The
    // mask is const and needs no refill between iterations.
    std::vector<uint8_t> a(mask.size()), b(mask.size());
    for (auto _ : st) {
        benchmark::DoNotOptimize(
            XrConnectedAreaFilter_v3(mask.data(), rows, cols, 50, 20, 30, a.data(), b.data()));
    }
    PerPixel(st, cols, rows);
}

void KeepLarge8(benchmark::State& st, int cols, int rows) {
    const std::vector<uint8_t> mask = RidgeMask(cols, rows);
    std::vector<uint8_t> work(mask.size());
    for (auto _ : st) {
        // The filter works in place, so the mask is restored before each call; otherwise later
        // iterations would start from an already filtered image. The copy is part of the measured
        // time, but the sizes are equal, so it reuses the storage of work and allocates nothing.
        work = mask;
        uint16_t total = 0;
        benchmark::DoNotOptimize(XrKeepLargeConnectedArea8(work.data(), rows, cols, &total));
    }
    PerPixel(st, cols, rows);
}

// Halving and doubling, as template building and the ridge enhancement do.
template <int Num, int Den>
void Bilinear8(benchmark::State& st, int cols, int rows) {
    const std::vector<uint8_t> src = Fingerprint(cols, rows);
    // The product comes before the division: 128 * 1 / 2 is 64, while Num / Den on its own would
    // be 0 in integers. For 80 x 128 the half size is 40 x 64 and the double 160 x 256.
    const int dr = rows * Num / Den, dc = cols * Num / Den;
    std::vector<uint8_t> dst(static_cast<size_t>(dr) * dc);
    for (auto _ : st) {
        XrResizeBilinear_8u(src.data(), rows, cols, dst.data(), dr, dc);
        benchmark::DoNotOptimize(dst.data());
    }
    // Resizes are counted per destination pixel, here and in TimeCv, so halving and doubling show
    // the cost of one produced pixel.
    PerPixel(st, dc, dr);
}

void Bilinear16Half(benchmark::State& st, int cols, int rows) {
    const std::vector<uint16_t> src = Wide(cols, rows);
    std::vector<uint16_t> dst(static_cast<size_t>(rows / 2) * (cols / 2));
    for (auto _ : st) {
        XrResizeBilinear_16u(src.data(), rows, cols, dst.data(), rows / 2, cols / 2);
        benchmark::DoNotOptimize(dst.data());
    }
    PerPixel(st, cols / 2, rows / 2);
}

#ifdef FP_BENCH_WITH_OPENCV
// Times call(src, dst) of OpenCV on the test image px (cols x rows) into a
// dstRows x dstCols image of the same pixel type.
template <typename Pix, typename Call>
void TimeCv(benchmark::State& st, std::vector<Pix> px, int cols, int rows, int dstRows, int dstCols,
            Call call) {
    // The Mat only wraps the vector's memory. px is taken by value, so this function owns the
    // pixels and they outlive src.
    const cv::Mat src(rows, cols, cv::DataType<Pix>::type, px.data());
    // With the size and type already right, OpenCV writes into this buffer instead of allocating
    // one in the first timed call.
    cv::Mat dst(dstRows, dstCols, cv::DataType<Pix>::type);
    for (auto _ : st) {
        call(src, dst);
        benchmark::DoNotOptimize(dst.data);
    }
    PerPixel(st, dstCols, dstRows);
}

// The argument order of TimeCv changes midway: source columns and rows, then destination rows and
// columns. For a filter that keeps the size this reads cols, rows, rows, cols.
void Box11Cv(benchmark::State& st, int cols, int rows) {
    TimeCv(st, Fingerprint(cols, rows), cols, rows, rows, cols, [](const cv::Mat& s, cv::Mat& d) {
        cv::blur(s, d, cv::Size(11, 11), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    });
}

template <bool Dilate, int K>
void MorphCv(benchmark::State& st, int cols, int rows) {
    // Built once before the loop, so the timing covers the morphology alone. The lambda borrows it
    // by reference, which holds because TimeCv finishes before this function returns.
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(K, K));
    TimeCv(st, Fingerprint(cols, rows), cols, rows, rows, cols, [&kernel](const cv::Mat& s, cv::Mat& d) {
        if (Dilate) {
            // The border has to be named here, since OpenCV's morphology otherwise pads with a
            // constant instead of reflecting.
            cv::dilate(s, d, kernel, cv::Point(-1, -1), 1, cv::BORDER_REFLECT_101);
        } else {
            cv::erode(s, d, kernel, cv::Point(-1, -1), 1, cv::BORDER_REFLECT_101);
        }
    });
}

void Gauss8Cv(benchmark::State& st, int cols, int rows) {
    TimeCv(st, Fingerprint(cols, rows), cols, rows, rows, cols, [](const cv::Mat& s, cv::Mat& d) {
        // A sigma of 0 makes OpenCV derive it from the kernel size of 3.
        cv::GaussianBlur(s, d, cv::Size(3, 3), 0, 0, cv::BORDER_REFLECT_101);
    });
}

void Gauss16Cv(benchmark::State& st, int cols, int rows) {
    TimeCv(st, Wide(cols, rows), cols, rows, rows, cols, [](const cv::Mat& s, cv::Mat& d) {
        cv::GaussianBlur(s, d, cv::Size(5, 5), 1.0, 1.0, cv::BORDER_REFLECT_101);
    });
}

// Labelling with per-region statistics, the work the region filters do
// (4-connected for the rule filters, 8-connected for the large-area filter).
template <int Connectivity>
void ComponentsCv(benchmark::State& st, int cols, int rows) {
    std::vector<uint8_t> m = RidgeMask(cols, rows);
    const cv::Mat src(rows, cols, CV_8UC1, m.data());
    // Kept outside the loop so that only the first call allocates them; later calls find matching
    // sizes and reuse them.
    cv::Mat labels, stats, centroids;
    for (auto _ : st) {
        benchmark::DoNotOptimize(
            cv::connectedComponentsWithStats(src, labels, stats, centroids, Connectivity, CV_16U));
    }
    PerPixel(st, cols, rows);
}

template <int Num, int Den>
void Bilinear8Cv(benchmark::State& st, int cols, int rows) {
    // The lambda takes the target size from the preallocated destination, and the zero factors
    // tell OpenCV to work out the scale from the two sizes.
    TimeCv(st, Fingerprint(cols, rows), cols, rows, rows * Num / Den, cols * Num / Den,
           [](const cv::Mat& s, cv::Mat& d) { cv::resize(s, d, d.size(), 0, 0, cv::INTER_LINEAR); });
}

void Bilinear16HalfCv(benchmark::State& st, int cols, int rows) {
    TimeCv(st, Wide(cols, rows), cols, rows, rows / 2, cols / 2,
           [](const cv::Mat& s, cv::Mat& d) { cv::resize(s, d, d.size(), 0, 0, cv::INTER_LINEAR); });
}
#endif

// The initialiser exists for its side effect: it registers the benchmarks before main runs, and
// the bool merely gives the lambda something to initialise.
const bool registered = [] {
    xrbench::RegisterAtSizes("BoxFilter11x11", Box11);
    xrbench::RegisterAtSizes("Dilate3x3", Morph<true, 3>);
    xrbench::RegisterAtSizes("Erode3x3", Morph<false, 3>);
    xrbench::RegisterAtSizes("Dilate7x7", Morph<true, 7>);
    xrbench::RegisterAtSizes("Erode7x7", Morph<false, 7>);
    xrbench::RegisterAtSizes("GaussianQ16_8u3", Gauss8);
    xrbench::RegisterAtSizes("GaussianQ16_16u5", Gauss16);
    xrbench::RegisterAtSizes("RegionFilterV3", RegionFilterV3);
    xrbench::RegisterAtSizes("KeepLargeArea8", KeepLarge8);
    xrbench::RegisterAtSizes("BilinearHalf8u", Bilinear8<1, 2>);
    xrbench::RegisterAtSizes("BilinearDouble8u", Bilinear8<2, 1>);
    xrbench::RegisterAtSizes("BilinearHalf16u", Bilinear16Half);
#ifdef FP_BENCH_WITH_OPENCV
    // Each name must equal its counterpart above after the opencv/ prefix, or the two aren't
    // paired.
    xrbench::RegisterAtSizes("opencv/BoxFilter11x11", Box11Cv);
    xrbench::RegisterAtSizes("opencv/Dilate3x3", MorphCv<true, 3>);
    xrbench::RegisterAtSizes("opencv/Erode3x3", MorphCv<false, 3>);
    xrbench::RegisterAtSizes("opencv/Dilate7x7", MorphCv<true, 7>);
    xrbench::RegisterAtSizes("opencv/Erode7x7", MorphCv<false, 7>);
    xrbench::RegisterAtSizes("opencv/GaussianQ16_8u3", Gauss8Cv);
    xrbench::RegisterAtSizes("opencv/GaussianQ16_16u5", Gauss16Cv);
    // The OpenCV side of the two region filters labels and measures but writes no filtered image,
    // so these ratios set a whole filter against labelling alone.
    xrbench::RegisterAtSizes("opencv/RegionFilterV3", ComponentsCv<4>);
    xrbench::RegisterAtSizes("opencv/KeepLargeArea8", ComponentsCv<8>);
    xrbench::RegisterAtSizes("opencv/BilinearHalf8u", Bilinear8Cv<1, 2>);
    xrbench::RegisterAtSizes("opencv/BilinearDouble8u", Bilinear8Cv<2, 1>);
    xrbench::RegisterAtSizes("opencv/BilinearHalf16u", Bilinear16HalfCv);
#endif
    return true;
}();

}  // namespace
