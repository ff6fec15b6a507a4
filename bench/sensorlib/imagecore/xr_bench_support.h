// Shared helpers of the image-core benchmarks: the sensor sizes (columns x
// rows) every filter is timed at, a deterministic fingerprint-like test
// image, and the per-pixel counter. A benchmark named "<name>/<size>" and its
// OpenCV twin "opencv/<name>/<size>" are paired by bench/support/ratio_main.cpp,
// which prints ours / OpenCV for each size.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace xrbench {

struct Size2 {
    int cols;
    int rows;
};

inline constexpr Size2 kSizes[] = {{80, 128}, {64, 80}, {40, 196}, {36, 176}, {256, 360}};

// Registers fn at each of the given sizes (every sensor size by default) as
// "<name>/<cols>x<rows>".
template <typename Fn, size_t N>
void RegisterAtSizes(const char* name, const Size2 (&sizes)[N], Fn fn) {
    for (const Size2 s : sizes) {
        const std::string full =
            std::string(name) + "/" + std::to_string(s.cols) + "x" + std::to_string(s.rows);
        benchmark::RegisterBenchmark(full.c_str(), [fn, s](benchmark::State& st) {
            fn(st, s.cols, s.rows);
        })->Unit(benchmark::kMicrosecond);
    }
}
template <typename Fn>
void RegisterAtSizes(const char* name, Fn fn) {
    RegisterAtSizes(name, kSizes, fn);
}

// Ridges of period about 8 pixels with a little noise: the texture the
// filters meet on a sensor.
inline std::vector<uint8_t> Fingerprint(int cols, int rows) {
    std::vector<uint8_t> img(static_cast<size_t>(cols) * rows);
    uint32_t seed = 12345;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const double ridge = 0.5 + 0.5 * std::sin(0.8 * x + 0.3 * y + 0.002 * x * y);
            img[static_cast<size_t>(y) * cols + x] = static_cast<uint8_t>(40 + 170 * ridge + (seed >> 28));
        }
    }
    return img;
}

// Time per pixel, shown beside the time per call.
inline void PerPixel(benchmark::State& st, int cols, int rows) {
    st.counters["per_px"] = benchmark::Counter(static_cast<double>(st.iterations()) * cols * rows,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace xrbench
