// Benchmarks of the offline evaluation: ormel_Identify_frr_far of one 80 x 128
// synthetic image against finger 0 holding 8 sub-templates (genuine and
// impostor probe; the impostor searches every sub-template), and one attempt of
// the evaluation program's protocol (reload of the finger's stored bytes, then
// the identification), reported as attempts per second.
#include <benchmark/benchmark.h>

#include "sensorlib/flows/ormel_offline_eval.h"
#include "tools/frr_far_eval/frr_far_run.h"

namespace {

struct Prepared {
    frrfar::ImageSet set;
    std::vector<uint8_t> stored;
};

// Finger 1 enrolled from its first 8 of 10 impressions; finger 2 the
// impostor. The library is set up again for every benchmark (the other
// benchmarks of this program set it up their own way); the finger's stored
// bytes are made once.
Prepared& Setup() {
    static Prepared p = [] {
        Prepared q;
        q.set = frrfar::SyntheticSet(2, 10, 80, 128, 1);
        return q;
    }();
    frrfar::RunSettings s;
    s.enrolled = 8;
    frrfar::Setup(p.set, s);
    if (p.stored.empty()) {
        uint32_t refused = 0;
        p.stored = frrfar::EnrolFinger(p.set, 0, 8, &refused);
    }
    return p;
}

void BM_IdentifyFrrFar(benchmark::State& state) {
    Prepared& p = Setup();
    const std::vector<uint8_t>& probe = p.set.images[state.range(0) == 0 ? 0 : 1][9];
    frrfar::IdentifyAttempt(p.stored, probe);  // finger 0 as stored
    for (auto _ : state) benchmark::DoNotOptimize(ormel_Identify_frr_far(probe.data()));
    state.SetLabel(state.range(0) == 0 ? "genuine" : "impostor");
    state.counters["pixels"] = 80 * 128;
}
BENCHMARK(BM_IdentifyFrrFar)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ProgramAttempt(benchmark::State& state) {
    Prepared& p = Setup();
    const std::vector<uint8_t>& probe = p.set.images[1][9];  // an impostor: every sub-template is searched
    for (auto _ : state) benchmark::DoNotOptimize(frrfar::IdentifyAttempt(p.stored, probe).result);
    state.counters["attempts/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProgramAttempt)->Unit(benchmark::kMillisecond);

}  // namespace
