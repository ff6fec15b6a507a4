// Timings of the image enhancement at every sensor size: CLAHE (4 x 4
// tiles), the DFT of complex and real images, the 3 x 3 box mean, the
// 15 x 15 local range stretch, the SPA tent stage, the histogram valley
// masks, FFTFilter, both binarisations and the uniform-region comparison,
// each with its OpenCV equivalent where one exists.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/sensorlib/imagecore/xr_bench_support.h"
#include "sensorlib/enhance/xr_binarise.h"
#include "sensorlib/enhance/xr_clahe.h"
#include "sensorlib/enhance/xr_dft.h"
#include "sensorlib/enhance/xr_freq_filter.h"
#include "sensorlib/enhance/xr_hist_stretch.h"
#include "sensorlib/enhance/xr_mean_quati.h"
#include "sensorlib/enhance/xr_spa_filter.h"
#include "sensorlib/imagecore/xr_alloc.h"

#ifdef FP_BENCH_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using xrbench::Fingerprint;
using xrbench::PerPixel;

// XrClahe works in place, so every round first restores the source pixels. That copy is timed
// here, while ClaheCv writes to a separate output and needs none.
void Clahe(benchmark::State& st, int cols, int rows) {
    const std::vector<uint8_t> src = Fingerprint(cols, rows);
    std::vector<uint8_t> img(src.size());
    for (auto _ : st) {
        std::memcpy(img.data(), src.data(), src.size());
        XrClahe(img.data(), cols, rows, 0, 255, 4, 4, 256, 0.04f);
        benchmark::DoNotOptimize(img.data());
    }
    PerPixel(st, cols, rows);
}

// Builds a complex input whose imaginary part is not simply zero, so a transform cannot be treated
// as one of a real image.
std::vector<ST_Complex> ComplexImage(int cols, int rows) {
    const std::vector<uint8_t> px = Fingerprint(cols, rows);
    std::vector<ST_Complex> c(px.size());
    // px / 3 is an integer division done before the cast: a pixel of 200 becomes (200, 66).
    for (size_t i = 0; i < px.size(); ++i)
        c[i] = ST_Complex{static_cast<float>(px[i]), static_cast<float>(px[i] / 3)};
    return c;
}

void Dft2D(benchmark::State& st, int cols, int rows) {
    const std::vector<ST_Complex> src = ComplexImage(cols, rows);
    std::vector<ST_Complex> dst(src.size());
    for (auto _ : st) {
        // The output goes to a separate buffer, so the source stays valid for the next round
        // without a copy.
        XrDft2D(src.data(), rows, cols, 0, dst.data());
        benchmark::DoNotOptimize(dst.data());
    }
    PerPixel(st, cols, rows);
}

// The pixels are turned into floats before the loop, so only the transform is timed. The output
// has room for one complex value per pixel, the full spectrum rather than half of it.
void DftRealForward(benchmark::State& st, int cols, int rows) {
    const std::vector<uint8_t> px = Fingerprint(cols, rows);
    const std::vector<float> src(px.begin(), px.end());
    std::vector<ST_Complex> dst(src.size());
    for (auto _ : st) {
        XrDftRealForward(src.data(), rows, cols, dst.data());
        benchmark::DoNotOptimize(dst.data());
    }
    PerPixel(st, cols, rows);
}

void MeanImage(benchmark::State& st, int cols, int rows) {
    const std::vector<uint8_t> src = Fingerprint(cols, rows);
    std::vector<uint8_t> dst(src.size());
    for (auto _ : st) {
        // The 1 is the radius: 2 * 1 + 1 gives the 3 x 3 window that MeanImageCv uses.
        XrMeanImage(src.data(), rows, cols, 1, dst.data());
        benchmark::DoNotOptimize(dst.data());
    }
    PerPixel(st, cols, rows);
}

void LocalQuati(benchmark::State& st, int cols, int rows) {
    const std::vector<uint8_t> src = Fingerprint(cols, rows);
    std::vector<uint8_t> dst(src.size());
    for (auto _ : st) {
        XrLocalQuati_u8(src.data(), rows, cols, 0, dst.data());
        benchmark::DoNotOptimize(dst.data());
    }
    PerPixel(st, cols, rows);
}

void SpaTent(benchmark::State& st, int cols, int rows) {
    const std::vector<uint8_t> src = Fingerprint(cols, rows);
    std::vector<uint8_t> img(src.size());
    for (auto _ : st) {
        std::memcpy(img.data(), src.data(), src.size());
        // The 5 is the tent's radius, matching the 11 taps (2 * 5 + 1) built in SpaTentCv. The
        // filter overwrites img, hence the copy above it.
        XrSpaTentFilter(img.data(), rows, cols, 5, 0.8f / 1200.0f);
        benchmark::DoNotOptimize(img.data());
    }
    PerPixel(st, cols, rows);
}

void HistStretch(benchmark::State& st, int cols, int rows) {
    const std::vector<uint8_t> src = Fingerprint(cols, rows);
    // Both outputs have the size of the image and are allocated once, outside the timing.
    std::vector<uint8_t> a(src.size()), b(src.size());
    for (auto _ : st) {
        XrHistStretch(src.data(), rows, cols, a.data(), b.data());
        benchmark::DoNotOptimize(a.data());
    }
    PerPixel(st, cols, rows);
}

void FftLowPass(benchmark::State& st, int cols, int rows) {
    const std::vector<uint8_t> src = Fingerprint(cols, rows);
    std::vector<uint8_t> img(src.size()), dst(src.size());
    for (auto _ : st) {
        // The result goes to dst, yet the input is restored too: FFTFilter gets a writable pointer
        // to it, and each round should see the same pixels.
        std::memcpy(img.data(), src.data(), src.size());
        FFTFilter(img.data(), 0x10, rows, cols, 0.5f, dst.data());
        benchmark::DoNotOptimize(dst.data());
    }
    PerPixel(st, cols, rows);
}

// Makes an XrImage from the test fingerprint. The caller owns it and must hand it to
// XrReleaseImage.
XrImage* Image8(int cols, int rows) {
    const std::vector<uint8_t> px = Fingerprint(cols, rows);
    const XrSize size{rows, cols};
    XrImage* img = XrCreateImage(&size, DEPTH_8U);
    // Source rows are packed at cols bytes while image rows start every widthStep bytes, so one
    // single copy would misplace rows wherever the two differ.
    for (int y = 0; y < rows; ++y)
        std::memcpy(img->imageData + y * img->widthStep, &px[static_cast<size_t>(y) * cols], cols);
    return img;
}

// Both binarisations share this signature, so one template times either of them. The status they
// return is dropped.
template <int16_t (*Bin)(const XrImage*, uint64_t**, uint16_t*)>
void BinImage(benchmark::State& st, int cols, int rows) {
    XrImage* img = Image8(cols, rows);
    // One bit per pixel, rounded up to whole 64-bit words: 80 x 128 has 10240 pixels and needs 160
    // words, while 40 x 196 has 7840 and needs 123.
    std::vector<uint64_t> words((cols * rows + 63) / 64);
    for (auto _ : st) {
        // The call takes the address of the pointer and could change it, so each round points it
        // at the buffer again and clears the count.
        uint64_t* w = words.data();
        uint16_t n = 0;
        Bin(img, &w, &n);
        benchmark::DoNotOptimize(w);
    }
    PerPixel(st, cols, rows);
    XrReleaseImage(&img);
}

// Compares one binary image with itself under a small rotation and shift. Binarising happens once
// before the loop, so only the comparison is timed.
void UniformRegSizeAll(benchmark::State& st, int cols, int rows) {
    XrImage* img = Image8(cols, rows);
    // Null here, unlike in BinImage, which passes its own buffer. The words received through it
    // are released with XrSafeFree at the end.
    uint64_t* a = nullptr;
    uint16_t n = 0;
    XrGenBinImg_v2(img, &a, &n);
    // One bit per pixel in whole bytes, all set, so the masks exclude nothing: 80 x 128 gives 1280
    // bytes. Both sides use the same mask.
    const std::vector<uint8_t> mask((cols * rows + 7) / 8, 0xFF);
    // Two rows of three: cosine, sine and shift, then minus sine, cosine and shift. The shifts are
    // 1.5 and -2.
    const float h[6] = {0.9986295f, 0.0523360f, 1.5f, -0.0523360f, 0.9986295f, -2.0f};  // 3 degrees
    // The call takes the sizes by address as 16-bit values, so they need variables of their own.
    const uint16_t r = static_cast<uint16_t>(rows), c = static_cast<uint16_t>(cols);
    ST_UniformRegInfo info{};
    for (auto _ : st) {
        benchmark::DoNotOptimize(
            XrGetUniformRegSizeAll(a, a, mask.data(), mask.data(), h, 0, &r, &c, &info, 4, 0));
    }
    PerPixel(st, cols, rows);
    XrSafeFree(a);
    XrReleaseImage(&img);
}

#ifdef FP_BENCH_WITH_OPENCV
void ClaheCv(benchmark::State& st, int cols, int rows) {
    std::vector<uint8_t> px = Fingerprint(cols, rows);
    const cv::Mat src(rows, cols, CV_8UC1, px.data());
    cv::Mat dst(rows, cols, CV_8UC1);
    // Created once outside the loop, so its setup is not timed.
    cv::Ptr<cv::CLAHE> clahe = cv::createCLAHE(2.0, cv::Size(4, 4));
    for (auto _ : st) {
        clahe->apply(src, dst);
        benchmark::DoNotOptimize(dst.data);
    }
    PerPixel(st, cols, rows);
}

void Dft2DCv(benchmark::State& st, int cols, int rows) {
    std::vector<ST_Complex> c = ComplexImage(cols, rows);
    // Viewing the array as CV_32FC2 relies on ST_Complex being exactly two adjacent floats, the
    // real part first.
    const cv::Mat src(rows, cols, CV_32FC2, c.data());
    cv::Mat dst(rows, cols, CV_32FC2);
    for (auto _ : st) {
        cv::dft(src, dst);
        benchmark::DoNotOptimize(dst.data);
    }
    PerPixel(st, cols, rows);
}

void DftRealForwardCv(benchmark::State& st, int cols, int rows) {
    const std::vector<uint8_t> px = Fingerprint(cols, rows);
    std::vector<float> f(px.begin(), px.end());
    const cv::Mat src(rows, cols, CV_32FC1, f.data());
    cv::Mat dst(rows, cols, CV_32FC2);
    for (auto _ : st) {
        // For real input cv::dft would by default write a packed one-channel spectrum. The flag
        // asks for the full complex one, the same amount of output as XrDftRealForward has room
        // for.
        cv::dft(src, dst, cv::DFT_COMPLEX_OUTPUT);
        benchmark::DoNotOptimize(dst.data);
    }
    PerPixel(st, cols, rows);
}

void MeanImageCv(benchmark::State& st, int cols, int rows) {
    std::vector<uint8_t> px = Fingerprint(cols, rows);
    const cv::Mat src(rows, cols, CV_8UC1, px.data());
    cv::Mat dst(rows, cols, CV_8UC1);
    for (auto _ : st) {
        cv::blur(src, dst, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
        benchmark::DoNotOptimize(dst.data);
    }
    PerPixel(st, cols, rows);
}

// Erosion gives the local minimum and dilation the local maximum. This covers the window search
// only; no stretch is computed from the two.
void LocalQuatiCv(benchmark::State& st, int cols, int rows) {
    std::vector<uint8_t> px = Fingerprint(cols, rows);
    const cv::Mat src(rows, cols, CV_8UC1, px.data());
    cv::Mat lo(rows, cols, CV_8UC1), hi(rows, cols, CV_8UC1);
    const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(15, 15));
    for (auto _ : st) {
        cv::erode(src, lo, k);
        cv::dilate(src, hi, k);
        benchmark::DoNotOptimize(lo.data);
        benchmark::DoNotOptimize(hi.data);
    }
    PerPixel(st, cols, rows);
}

void SpaTentCv(benchmark::State& st, int cols, int rows) {
    std::vector<uint8_t> px = Fingerprint(cols, rows);
    const cv::Mat src(rows, cols, CV_8UC1, px.data());
    cv::Mat dst(rows, cols, CV_32FC1);
    cv::Mat tent(1, 11, CV_32FC1);
    // Weights rise from 1 to 6 and fall back to 1: k = 5 gives 6, k = 6 gives 5 and k = 10 gives
    // 1, for a sum of 36.
    for (int k = 0; k < 11; ++k) tent.at<float>(0, k) = static_cast<float>(k <= 5 ? k + 1 : 11 - k);
    for (auto _ : st) {
        // The tent is not normalised, so applying it in both directions multiplies a flat area by
        // 36 * 36 = 1296. A pixel of 255 reaches 330480, which is why the output is float.
        cv::sepFilter2D(src, dst, CV_32F, tent, tent, cv::Point(-1, -1), 0, cv::BORDER_REFLECT);
        benchmark::DoNotOptimize(dst.data);
    }
    PerPixel(st, cols, rows);
}
#endif

// Runs during static initialisation. The unnamed namespace lets other benchmark files have a
// variable of the same name without a clash.
const bool registered = [] {
#ifdef FP_BENCH_WITH_OPENCV
    cv::setNumThreads(1);  // our filters run on one thread: compare like with like
#endif
    xrbench::RegisterAtSizes("Clahe4x4", Clahe);
    xrbench::RegisterAtSizes("Dft2D", Dft2D);
    xrbench::RegisterAtSizes("DftRealForward", DftRealForward);
    xrbench::RegisterAtSizes("MeanImage3x3", MeanImage);
    xrbench::RegisterAtSizes("LocalQuati15x15", LocalQuati);
    xrbench::RegisterAtSizes("SpaTent", SpaTent);
    xrbench::RegisterAtSizes("HistStretch", HistStretch);
    xrbench::RegisterAtSizes("FFTFilterLowPass", FftLowPass);
    xrbench::RegisterAtSizes("GenBinImg", BinImage<XrGenBinImg>);
    xrbench::RegisterAtSizes("GenBinImg_v2", BinImage<XrGenBinImg_v2>);
    xrbench::RegisterAtSizes("GetUniformRegSizeAll", UniformRegSizeAll);
#ifdef FP_BENCH_WITH_OPENCV
    // These names are ours with the prefix added. The histogram stretch, FFTFilter, both
    // binarisations and the region comparison have no partner here.
    xrbench::RegisterAtSizes("opencv/Clahe4x4", ClaheCv);
    xrbench::RegisterAtSizes("opencv/Dft2D", Dft2DCv);
    xrbench::RegisterAtSizes("opencv/DftRealForward", DftRealForwardCv);
    xrbench::RegisterAtSizes("opencv/MeanImage3x3", MeanImageCv);
    xrbench::RegisterAtSizes("opencv/LocalQuati15x15", LocalQuatiCv);
    xrbench::RegisterAtSizes("opencv/SpaTent", SpaTentCv);
#endif
    return true;
}();

}  // namespace
