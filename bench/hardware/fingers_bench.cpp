// The generator's speed goals: a master finger under 100 ms, an 80 x 128
// impression under 5 ms (a set of 100 fingers x 8 impressions in well under a
// minute). Impressions are timed per sensor size and report their cost per
// pixel; the master they are cut from is grown once, outside the timing.
#include <benchmark/benchmark.h>

#include "hardware/sim/fingers/fingers.h"

namespace {

void BM_FingersMaster(benchmark::State& state) {
    int finger = 0;
    for (auto _ : state) benchmark::DoNotOptimize(fingers::GrowMaster(finger++ % 50));
    state.SetItemsProcessed(state.iterations() * fingers::kMasterRows * fingers::kMasterCols);
}
BENCHMARK(BM_FingersMaster)->Unit(benchmark::kMillisecond);

void BM_FingersImpression(benchmark::State& state) {
    const auto master = fingers::MasterFinger(1);
    fingers::ImpressionDesc d;
    d.cols = static_cast<int>(state.range(0));
    d.rows = static_cast<int>(state.range(1));
    d.wet = state.range(2) != 0;
    int k = 0;
    for (auto _ : state) benchmark::DoNotOptimize(fingers::Impression(*master, k++, d));
    state.SetItemsProcessed(state.iterations() * d.rows * d.cols);
}
BENCHMARK(BM_FingersImpression)
    ->ArgNames({"cols", "rows", "wet"})
    ->Args({80, 128, 0})
    ->Args({80, 128, 1})
    ->Args({64, 80, 0})
    ->Args({40, 196, 0})
    ->Args({36, 176, 0})
    ->Unit(benchmark::kMicrosecond);

void BM_FingersRawImpression(benchmark::State& state) {
    fingers::MasterFinger(1);
    fingers::ImpressionDesc d;
    fingers::RawDesc raw;
    raw.randomBadPixels = 8;
    int k = 0;
    for (auto _ : state) benchmark::DoNotOptimize(fingers::RawImpression(1, k++, d, raw));
    state.SetItemsProcessed(state.iterations() * d.rows * d.cols);
}
BENCHMARK(BM_FingersRawImpression)->Unit(benchmark::kMicrosecond);

void BM_FingersSlide(benchmark::State& state) {
    fingers::MasterFinger(2);
    fingers::SlideDesc d;  // 40 x 196, 12 frames
    for (auto _ : state) benchmark::DoNotOptimize(fingers::SlideSequence(2, 1, d));
    state.SetItemsProcessed(state.iterations() * d.frames * d.rows * d.cols);
}
BENCHMARK(BM_FingersSlide)->Unit(benchmark::kMillisecond);

}  // namespace
