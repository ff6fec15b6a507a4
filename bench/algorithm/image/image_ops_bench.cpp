// Timings of the algorithm library's image operations on ridge images of the
// four sensor sizes (rows x cols 128 x 80, 80 x 64, 196 x 40, 176 x 36), each
// beside the OpenCV call doing the nearest work:
//   image_enhance          cv::blur 3 x 3, three times (16-bit)
//   build_binary_image     cv::adaptiveThreshold, mean of 21 x 21
//   calc_binary_ssim       cv::warpAffine of both images, cv::meanStdDev
//   local_mean_variance    cv::boxFilter and cv::sqrBoxFilter, 11 x 11 (r = 5)
//   clahe_u8               cv::createCLAHE, 2 x 2 tiles (and 8 x 8 where they divide)
//   subtract_surround_u8   cv::sepFilter2D with the 3-tap tent (r = 1)
// Border rules differ from OpenCV's; the work per pixel is alike. Goals:
// no slower than the twin; calc_binary_ssim and build_binary_image within
// 30 us at 128 x 80. Last measured (median of 5, AVX2): clahe_u8 0.43 to
// 0.50 x (8 x 8: 0.73 to 0.89 x), calc_binary_ssim 0.76 to 1.0 x its twin.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "algorithm/api/algo_state.h"
#include "algorithm/core/memory.h"
#include "algorithm/core/tensor.h"
#include "algorithm/image/binary_image.h"
#include "algorithm/image/binary_ssim.h"
#include "algorithm/image/clahe_tiles.h"
#include "algorithm/image/image_enhance.h"
#include "algorithm/image/local_mean_variance.h"
#include "algorithm/image/surround.h"

#ifdef FP_BENCH_WITH_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Ridges of period about 8 pixels with a little noise.
std::vector<uint8_t> ridges(int rows, int cols) {
    // The seed is fixed, so each call with the same size yields the same pixels, and a library
    // benchmark and its OpenCV twin work on equal images.
    std::vector<uint8_t> img(static_cast<size_t>(rows) * cols);
    uint32_t seed = 12345;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            // The unsigned arithmetic wraps modulo 2^32 by definition. The noise is taken from the
            // top four bits, as the low bits of such a generator repeat quickly.
            seed = seed * 1664525u + 1013904223u;
            // The step of 0.8 radians per column gives a period of 2 pi / 0.8, about 7.9 pixels;
            // the x * y term bends the ridges so that their direction and spacing vary over the
            // image.
            const double ridge = 0.5 + 0.5 * std::sin(0.8 * x + 0.3 * y + 0.002 * x * y);
            // The largest value is 40 + 170 + 15 = 225, so the cast to a byte never overflows.
            img[static_cast<size_t>(y) * cols + x] = static_cast<uint8_t>(40 + 170 * ridge + (seed >> 28));
        }
    return img;
}

// The library's arena for one benchmark; its end returns the hooks to the
// refusing defaults, so that no later benchmark writes into a freed buffer.
struct arena_t {
    // 2^20 bytes held as 131072 words of 64 bits. The size must agree with the one passed to
    // mem_init; the member is built before the constructor body runs, so its address is valid
    // there.
    std::vector<uint64_t> buffer = std::vector<uint64_t>((1u << 20) / 8);
    arena_t() { mem_init(buffer.data(), 1u << 20); }
    // A destructor body runs before the members are destroyed, so the hooks are gone while the
    // buffer still exists.
    ~arena_t() { mem_unset_hooks(); }
    // The library holds the address of this very buffer; a copy would own another one and, at its
    // end, would take the hooks away from the first.
    arena_t(const arena_t&) = delete;
    arena_t& operator=(const arena_t&) = delete;
};

// Call it after the timed loop, when iterations() holds the final count. The rate is pixels per
// second and the invert flag turns it into seconds per pixel: 10.24 us for 128 x 80, which is
// 10240 pixels, shows as 1 ns.
void per_pixel(benchmark::State& st, int rows, int cols) {
    st.counters["per_px"] = benchmark::Counter(static_cast<double>(st.iterations()) * rows * cols,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Continues a BENCHMARK(...)->Name(...) chain, hence the leading arrow and no closing semicolon.
// The arguments are rows, then columns, as range(0) and range(1) read them.
#define SIZES \
    ->Args({128, 80})->Args({80, 64})->Args({196, 40})->Args({176, 36})->Unit(benchmark::kMicrosecond)

void bm_image_enhance(benchmark::State& st) {
    const int rows = static_cast<int>(st.range(0)), cols = static_cast<int>(st.range(1));
    arena_t arena;
    const std::vector<uint8_t> img = ridges(rows, cols);
    for (auto _ : st) {
        // A new tensor is filled for each round, so no round works on the result of the one
        // before, and freeing it keeps arena use from growing with the iterations. Creating,
        // copying and freeing are part of the measured time. The dimensions are given with the
        // columns first.
        tensor_t* t = tensor_create(ELEM_UCHAR, 2, cols, rows);
        std::memcpy(t->data, img.data(), img.size());
        benchmark::DoNotOptimize(image_enhance(t));
        tensor_free(t);
    }
    per_pixel(st, rows, cols);
}
BENCHMARK(bm_image_enhance)->Name("image_enhance") SIZES;

void bm_build_binary_image(benchmark::State& st) {
    const int rows = static_cast<int>(st.range(0)), cols = static_cast<int>(st.range(1));
    arena_t arena;
    // No ormel_algo_init runs in this benchmark, so the packed image size is set by hand, one bit
    // a pixel rounded up to whole bytes: 128 x 80 gives 1280. The output buffer below is sized
    // from it, so this line must come first.
    algo_param.binary_size = (rows * cols + 7) / 8;
    const std::vector<uint8_t> img = ridges(rows, cols);
    // Widens each pixel to 16 bits without scaling it; the copy in the loop therefore moves two
    // bytes a pixel.
    const std::vector<uint16_t> wide(img.begin(), img.end());
    std::vector<uint8_t> out(algo_param.binary_size);
    for (auto _ : st) {
        tensor_t* t = tensor_create(ELEM_USHORT, 2, cols, rows);
        std::memcpy(t->data, wide.data(), wide.size() * 2);
        benchmark::DoNotOptimize(build_binary_image(t, out.data()));
        tensor_free(t);
    }
    per_pixel(st, rows, cols);
}
BENCHMARK(bm_build_binary_image)->Name("build_binary_image") SIZES;

// Two bit images of the ridge pattern, the second shifted, under a small
// rotation and translation.
void bm_calc_binary_ssim(benchmark::State& st) {
    const int rows = static_cast<int>(st.range(0)), cols = static_cast<int>(st.range(1));
    arena_t arena;
    // b has three rows more, so that reading it from row 3 on stays inside. The generator fills
    // row by row, so the first rows of b equal a exactly, and the second bit image is the first
    // moved up by three rows.
    const std::vector<uint8_t> a = ridges(rows, cols), b = ridges(rows + 3, cols);
    std::vector<uint8_t> ba((rows * cols + 7) / 8), bb(ba.size());
    for (int i = 0; i < rows * cols; ++i) {
        // Bits are packed from the lowest up: pixel 10 sets bit 2 of byte 1. The buffers start at
        // zero, so only set bits are written. 125 is the middle of the ridge wave before noise, 40
        // + 170 / 2.
        if (a[i] > 125) ba[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        if (b[i + 3 * cols] > 125) bb[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
    const float c = std::cos(0.1f), s = std::sin(0.1f);
    // A 2 x 3 matrix by rows, laid out like the first six floats of H_matrix: a turn by 0.1
    // radian, about 5.7 degrees, then a shift that takes (0, 0) to (4.5, -3).
    const float H[6] = {c, -s, 4.5f, s, c, -3.0f};
    for (auto _ : st) benchmark::DoNotOptimize(calc_binary_ssim(ba.data(), bb.data(), H, rows, cols));
    per_pixel(st, rows, cols);
}
BENCHMARK(bm_calc_binary_ssim)->Name("calc_binary_ssim") SIZES;

void bm_local_mean_variance(benchmark::State& st) {
    const int rows = static_cast<int>(st.range(0)), cols = static_cast<int>(st.range(1));
    arena_t arena;
    const std::vector<uint8_t> img = ridges(rows, cols);
    tensor_t* t = tensor_create(ELEM_USHORT, 2, cols, rows);
    uint16_t* d = static_cast<uint16_t*>(t->data);
    // Scales by 128; the largest pixel, 225, becomes 28800 and still fits 16 bits. The tensor is
    // filled once, outside the timing.
    for (size_t i = 0; i < img.size(); ++i) d[i] = static_cast<uint16_t>(img[i] << 7);
    std::vector<uint16_t> mean(img.size()), var(img.size());
    // Radius 5 means a window of 2 * 5 + 1 = 11 pixels a side, the window of the OpenCV twin.
    for (auto _ : st) benchmark::DoNotOptimize(local_mean_variance(t, mean.data(), var.data(), 5));
    // Freed while the arena's hooks are still installed; arena itself ends only when the function
    // returns.
    tensor_free(t);
    per_pixel(st, rows, cols);
}
BENCHMARK(bm_local_mean_variance)->Name("local_mean_variance") SIZES;

void bm_clahe_u8(benchmark::State& st) {
    const int rows = static_cast<int>(st.range(0)), cols = static_cast<int>(st.range(1));
    arena_t arena;  // past 128 rows its tables come from the arena
    const std::vector<uint8_t> img = ridges(rows, cols);
    std::vector<uint8_t> out(img.size());
    // The source is const and the result goes to its own buffer, so each round starts from the
    // same pixels with no refill. All four sizes divide evenly into 2 x 2 tiles.
    for (auto _ : st) benchmark::DoNotOptimize(clahe_u8(img.data(), rows, cols, 2, 2, out.data()));
    per_pixel(st, rows, cols);
}
BENCHMARK(bm_clahe_u8)->Name("clahe_u8") SIZES;

// 8 x 8 tiles where they divide the image (the blend then runs in its plain form).
void bm_clahe_u8_8x8(benchmark::State& st) {
    const int rows = static_cast<int>(st.range(0)), cols = static_cast<int>(st.range(1));
    arena_t arena;
    const std::vector<uint8_t> img = ridges(rows, cols);
    std::vector<uint8_t> out(img.size());
    for (auto _ : st) benchmark::DoNotOptimize(clahe_u8(img.data(), rows, cols, 8, 8, out.data()));
    per_pixel(st, rows, cols);
}
// Only these two of the four sizes divide by 8 both ways: 196 rows do not, and neither do the 36
// columns of 176 x 36.
BENCHMARK(bm_clahe_u8_8x8)
    ->Name("clahe_u8_8x8")
    ->Args({128, 80})
    ->Args({80, 64})
    ->Unit(benchmark::kMicrosecond);

void bm_subtract_surround_u8(benchmark::State& st) {
    const int rows = static_cast<int>(st.range(0)), cols = static_cast<int>(st.range(1));
    arena_t arena;
    const std::vector<uint8_t> img = ridges(rows, cols);
    tensor_t* t = tensor_create(ELEM_UCHAR, 2, cols, rows);
    for (auto _ : st) {
        // The tensor is handed over for writing, so it is refilled each round to start from the
        // same pixels. The copy is timed, but the tensor is created only once.
        std::memcpy(t->data, img.data(), img.size());
        benchmark::DoNotOptimize(subtract_surround_u8(t, 0.01f, 1));
    }
    tensor_free(t);
    per_pixel(st, rows, cols);
}
BENCHMARK(bm_subtract_surround_u8)->Name("subtract_surround_u8") SIZES;

#ifdef FP_BENCH_WITH_OPENCV
cv::Mat mat_of(const std::vector<uint8_t>& img, int rows, int cols) {
    // A cv::Mat built over foreign memory does not own it. The clone makes a copy that does, so
    // callers may pass the temporary vector returned by ridges, which dies at the end of their
    // statement. The const_cast only satisfies the constructor; the clone just reads.
    return cv::Mat(rows, cols, CV_8U, const_cast<uint8_t*>(img.data())).clone();
}

void cv_image_enhance(benchmark::State& st) {
    const int rows = static_cast<int>(st.range(0)), cols = static_cast<int>(st.range(1));
    const cv::Mat src = mat_of(ridges(rows, cols), rows, cols);
    cv::Mat wide, out;
    for (auto _ : st) {
        // The blurs below overwrite wide, so it has to be made anew from src in each round, and
        // the conversion is timed with them.
        src.convertTo(wide, CV_16U, 128.0);
        // The three passes swap source and destination between the two images, so none runs in
        // place and the final result lands in out.
        cv::blur(wide, out, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        cv::blur(out, wide, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        cv::blur(wide, out, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(out.data);
    }
    per_pixel(st, rows, cols);
}
BENCHMARK(cv_image_enhance)->Name("opencv/image_enhance") SIZES;

void cv_build_binary_image(benchmark::State& st) {
    const int rows = static_cast<int>(st.range(0)), cols = static_cast<int>(st.range(1));
    const cv::Mat src = mat_of(ridges(rows, cols), rows, cols);
    cv::Mat out;
    for (auto _ : st) {
        // With the constant 0, a pixel becomes 255 when it is above the mean of its 21 x 21 window
        // and 0 otherwise. The result takes one byte a pixel, not packed bits.
        cv::adaptiveThreshold(src, out, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, 21, 0);
        benchmark::DoNotOptimize(out.data);
    }
    per_pixel(st, rows, cols);
}
BENCHMARK(cv_build_binary_image)->Name("opencv/build_binary_image") SIZES;

void cv_calc_binary_ssim(benchmark::State& st) {
    const int rows = static_cast<int>(st.range(0)), cols = static_cast<int>(st.range(1));
    // Comparing a cv::Mat with a number yields a mask of 0 and 255, one byte a pixel.
    cv::Mat a = mat_of(ridges(rows, cols), rows, cols) > 125,
            b = mat_of(ridges(rows, cols), rows, cols) > 125;
    const float c = std::cos(0.1f), s = std::sin(0.1f);
    const cv::Mat H = (cv::Mat_<float>(2, 3) << c, -s, 4.5f, s, c, -3.0f);
    cv::Mat warped, mean, sd;
    for (auto _ : st) {
        // Without the inverse-map flag, H is read as source to destination and OpenCV inverts it
        // itself. Nearest-neighbour sampling keeps the mask two-valued, and pixels from outside
        // the source become 0 by default.
        cv::warpAffine(b, warped, H, b.size(), cv::INTER_NEAREST);
        cv::meanStdDev(a, mean, sd);
        // The second call overwrites the statistics of the first; only the time of both matters
        // here.
        cv::meanStdDev(warped, mean, sd);
        benchmark::DoNotOptimize(sd.data);
    }
    per_pixel(st, rows, cols);
}
BENCHMARK(cv_calc_binary_ssim)->Name("opencv/calc_binary_ssim") SIZES;

void cv_local_mean_variance(benchmark::State& st) {
    const int rows = static_cast<int>(st.range(0)), cols = static_cast<int>(st.range(1));
    const cv::Mat src = mat_of(ridges(rows, cols), rows, cols);
    cv::Mat mean, sq;
    for (auto _ : st) {
        // The two filters give the mean and the mean of squares; forming a variance as sq - mean *
        // mean is not part of the timed work. The float output is needed for the squares, which
        // reach 225 * 225 = 50625.
        cv::boxFilter(src, mean, CV_32F, cv::Size(11, 11));
        cv::sqrBoxFilter(src, sq, CV_32F, cv::Size(11, 11));
        benchmark::DoNotOptimize(sq.data);
    }
    per_pixel(st, rows, cols);
}
BENCHMARK(cv_local_mean_variance)->Name("opencv/local_mean_variance") SIZES;

void cv_clahe_u8(benchmark::State& st) {
    const int rows = static_cast<int>(st.range(0)), cols = static_cast<int>(st.range(1));
    const cv::Mat src = mat_of(ridges(rows, cols), rows, cols);
    // Made once before the loop, so the construction is not timed. The first argument is the clip
    // limit, the second the number of tiles across and down.
    cv::Ptr<cv::CLAHE> clahe = cv::createCLAHE(1.0, cv::Size(2, 2));
    cv::Mat out;
    for (auto _ : st) {
        clahe->apply(src, out);
        benchmark::DoNotOptimize(out.data);
    }
    per_pixel(st, rows, cols);
}
BENCHMARK(cv_clahe_u8)->Name("opencv/clahe_u8") SIZES;

void cv_clahe_u8_8x8(benchmark::State& st) {
    const int rows = static_cast<int>(st.range(0)), cols = static_cast<int>(st.range(1));
    const cv::Mat src = mat_of(ridges(rows, cols), rows, cols);
    cv::Ptr<cv::CLAHE> clahe = cv::createCLAHE(1.0, cv::Size(8, 8));
    cv::Mat out;
    for (auto _ : st) {
        clahe->apply(src, out);
        benchmark::DoNotOptimize(out.data);
    }
    per_pixel(st, rows, cols);
}
// The same two sizes as clahe_u8_8x8, so that each result has its counterpart.
BENCHMARK(cv_clahe_u8_8x8)
    ->Name("opencv/clahe_u8_8x8")
    ->Args({128, 80})
    ->Args({80, 64})
    ->Unit(benchmark::kMicrosecond);

void cv_subtract_surround_u8(benchmark::State& st) {
    const int rows = static_cast<int>(st.range(0)), cols = static_cast<int>(st.range(1));
    const cv::Mat src = mat_of(ridges(rows, cols), rows, cols);
    // The tent is not normalised: its weights sum to 4, or 16 once applied along rows and columns.
    // A flat area of value 225 gives 3600, which the float output holds.
    const cv::Mat tent = (cv::Mat_<float>(1, 3) << 1, 2, 1);
    cv::Mat out;
    for (auto _ : st) {
        cv::sepFilter2D(src, out, CV_32F, tent, tent);
        benchmark::DoNotOptimize(out.data);
    }
    per_pixel(st, rows, cols);
}
BENCHMARK(cv_subtract_surround_u8)->Name("opencv/subtract_surround_u8") SIZES;
#endif

}  // namespace
