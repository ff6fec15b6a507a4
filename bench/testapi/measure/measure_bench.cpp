// Benchmarks of the measurement analyses at the sensor sizes of the system
// (80 x 128 is the largest): the bad-point search on good frames and on frames
// whose every pixel is a second-stage bad point (the cluster search's worst
// case), and the bubble, gradient and thickness analysis on a rubber-head image.
// Each reports its cost per pixel, so a change that helps one size and hurts
// another shows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "hardware/sim/btg_image.h"
#include "hardware/sim/raw_frames.h"
#include "testapi/measure/bad_point.h"
#include "testapi/measure/btg_analysis.h"

namespace {

void SetPixelCounters(benchmark::State& state, int width, int height) {
    state.counters["pixels"] = width * height;
    state.counters["ns_per_pixel"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * width * height,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BadPointSearch(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const bool allBad = state.range(2) != 0;
    SimRawFrameDesc desc;
    desc.width = width;
    desc.height = height;
    if (allBad) SimRawAddBlock(desc, 0, 0, height, width, SimRawFaultKind::Stuck);
    const std::vector<uint16_t> first = SimRawFrameValues(desc, 0), second = SimRawFrameValues(desc, 10);
    const uint16_t firstLimits[3] = {4012, 2000, 30};
    const uint16_t secondLimits[6] = {800, 350, 30, 5, 5, 30};
    const uint16_t columns[3] = {static_cast<uint16_t>(width), 2, 2};
    const uint16_t rows[3] = {static_cast<uint16_t>(height), 2, 2};
    uint32_t out[3];
    for (auto _ : state) {
        bool pass =
            FindBadPixelsInWindow(first.data(), second.data(), firstLimits, secondLimits, columns, rows, out);
        benchmark::DoNotOptimize(pass);
        benchmark::DoNotOptimize(out);
    }
    SetPixelCounters(state, width, height);
}

void BubbleAnalysis(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    SimBtgImageDesc desc;
    desc.width = width;
    desc.height = height;
    desc.spots.push_back({height / 2, width / 2, 3, 100});
    const std::vector<uint8_t> image = SimBtgImage(desc);
    BtgInput in;
    in.image = image.data();
    in.width = width;
    in.height = height;
    in.marginTop = in.marginBottom = in.marginLeft = in.marginRight = 2;
    const BtgLimits limits;
    for (auto _ : state) {
        BtgResult result = BtgAnalyseImage(in, limits);
        benchmark::DoNotOptimize(result.pass);
    }
    SetPixelCounters(state, width, height);
}

}  // namespace

BENCHMARK(BadPointSearch)
    ->ArgNames({"w", "h", "allbad"})
    ->Args({80, 128, 0})
    ->Args({80, 128, 1})
    ->Args({64, 80, 0})
    ->Args({40, 196, 0})
    ->Args({36, 176, 0});
BENCHMARK(BubbleAnalysis)
    ->ArgNames({"w", "h"})
    ->Args({80, 128})
    ->Args({64, 80})
    ->Args({40, 196})
    ->Args({36, 176});
