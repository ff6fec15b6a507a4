// Timings of the feature detector: XrGetMfsFeatures (histogram descriptors)
// and XrGetMfbFeatures (binary descriptors) as template building calls them
// (doubled image, two octaves of three intervals), at the sensor sizes of the
// image-core benchmarks, on a synthetic finger; their OpenCV twins SIFT and
// BRISK detect-and-compute on the same image where features2d is installed;
// and sorting 300 keypoints by response.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/sensorlib/imagecore/xr_bench_support.h"
#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/assess/xr_matcher_settings.h"
#include "sensorlib/features/xr_descriptors.h"
#include "sensorlib/features/xr_detector.h"
#include "sensorlib/features/xr_mem_storage.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_image.h"

#ifdef FP_BENCH_WITH_FEATURES2D
#include <opencv2/features2d.hpp>
#endif

namespace {

// The finger and impression numbers are fixed and only the size varies, so the detectors and their
// OpenCV twins are timed on the same picture.
std::vector<uint8_t> Finger(int cols, int rows) {
    fingers::ImpressionDesc d;
    d.rows = rows;
    d.cols = cols;
    return fingers::Impression(4, 0, d).pixels;
}

// Copies packed pixels into an image whose rows start widthStep bytes apart. The copy goes pixel
// by pixel because a single block copy would skew the picture wherever widthStep differs from
// cols. The caller owns the result and has to release it.
XrImage* ToImage(const std::vector<uint8_t>& px, int cols, int rows) {
    const XrSize size{rows, cols};
    XrImage* img = XrCreateImage(&size, DEPTH_8U);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x)
            img->imageData[y * img->widthStep + x] = px[static_cast<size_t>(y) * cols + x];
    }
    return img;
}

// Binary picks the detector at compile time, but both calls in the conditional are still compiled,
// so the two functions must accept the same arguments.
template <bool Binary>
void Detector(benchmark::State& st, int cols, int rows) {
    XrImage* img = ToImage(Finger(cols, rows), cols, rows);
    XrDetectParam p{};
    p.intvls = gAlgInfor.intvls;
    p.sigma = gAlgInfor.sigma;
    p.contrThr = gAlgInfor.contrThr;
    p.curvThr = gAlgInfor.curvThr;
    p.imgDbl = 1;
    p.descrWidth = 4;
    p.descrHistBins = 8;
    // The parameters only point at the image, so it must stay alive until the timing loop is over.
    p.img = img;
    p.octvs = 2;
    p.area = 100;
    p.descrSel = 1;
    p.scale = 1.0f;
    uint64_t counts = 0;
    for (auto _ : st) {
        // Each call hands back two feature arrays that are freed in the same iteration; the time
        // therefore includes the freeing, and memory doesn't grow with the iteration count.
        ST_Feature* f1 = nullptr;
        ST_Feature* f2 = nullptr;
        counts = Binary ? XrGetMfbFeatures(&f1, &f2, p) : XrGetMfsFeatures(&f1, &f2, p);
        XrSafeFree(f1);
        XrSafeFree(f2);
    }
    // The detector packs the numbers of maxima and minima into one 64-bit value; the counter shows
    // their sum for the last iteration.
    st.counters["features"] = static_cast<double>(XrMaxExtremumCount(counts) + XrMinExtremumCount(counts));
    xrbench::PerPixel(st, cols, rows);
    XrReleaseImage(&img);
}

#ifdef FP_BENCH_WITH_FEATURES2D
template <bool Binary>
void OpenCvDetector(benchmark::State& st, int cols, int rows) {
    std::vector<uint8_t> px = Finger(cols, rows);
    // The matrix wraps the vector's memory without copying it, so px has to outlive img.
    const cv::Mat img(rows, cols, CV_8UC1, px.data());
    cv::Ptr<cv::Feature2D> det;
    if (Binary) {
        det = cv::BRISK::create();
    } else {
        det = cv::SIFT::create();
    }
    std::vector<cv::KeyPoint> kp;
    cv::Mat descr;
    for (auto _ : st) {
        kp.clear();
        det->detectAndCompute(img, cv::noArray(), kp, descr);
        benchmark::DoNotOptimize(descr.data);
    }
    st.counters["features"] = static_cast<double>(kp.size());
    xrbench::PerPixel(st, cols, rows);
}
#endif

// 300 keypoints with random responses, refilled untimed before each sort.
void SortKeypoints(benchmark::State& st) {
    XrMemStorage* storage = XrCreateMemStorage(0);
    XrSeq* seq = XrCreateSeq(storage);
    // The xorshift state must not be zero, or it would stay zero. It carries over between
    // iterations, so each sort gets a new order, while the fixed seed keeps runs comparable.
    uint32_t s = 2463534242u;
    for (auto _ : st) {
        // The sequence is emptied first, since otherwise it would grow by 300 with each iteration.
        st.PauseTiming();
        while (seq->total > 0) XrSeqPop_1(seq);
        for (int i = 0; i < 300; ++i) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            XrDetectFeature f{};
            // Responses run from 0 to 49.99 in steps of 0.01: a remainder of 1234 gives 12.34.
            // Equal responses can occur.
            f.response = static_cast<float>(s % 5000) / 100.0f;
            XrSeqPush(seq, &f);
        }
        st.ResumeTiming();
        XrSeqSort(seq, XrFeatureCmp);
    }
    XrReleaseMemStorage(&storage);
}

// Initialising this constant runs the lambda, which registers the benchmarks before main starts.
const bool kRegistered = [] {
    xrbench::RegisterAtSizes("XrGetMfsFeatures", Detector<false>);
    xrbench::RegisterAtSizes("XrGetMfbFeatures", Detector<true>);
#ifdef FP_BENCH_WITH_FEATURES2D
    xrbench::RegisterAtSizes("opencv/XrGetMfsFeatures", OpenCvDetector<false>);
    xrbench::RegisterAtSizes("opencv/XrGetMfbFeatures", OpenCvDetector<true>);
#endif
    benchmark::RegisterBenchmark("XrSeqSort/300", SortKeypoints)->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace
