// One slide enrolment of version 6 at 80 x 128: a slide of 50 frames of a
// synthetic finger (3 master pixels a frame) read through the simulated
// sensor behind the host callbacks (IC type 6), thinned, judged frame by
// frame, the speed check on the last two frames and the enrolment of the
// chosen one. The finger is emptied between runs, outside the timing. No
// OpenCV counterpart exists.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "hardware/sim/sensor/sim_sensor.h"
#include "sensorlib/flows/ormel_press_enroll.h"
#include "sensorlib/flows/ormel_slide_enroll_v6.h"
#include "sensorlib/sensor/ormel_sensor_api.h"

namespace {

constexpr int kCols = 80, kRows = 128, kFrames = 50;

std::vector<std::vector<uint8_t>> SlideFrames() {
    fingers::SlideDesc d;
    d.rows = kRows;
    d.cols = kCols;
    d.frames = kFrames;
    d.step = 3.0;
    d.look.maxRotationDeg = 8;
    d.look.maxShift = 8;
    d.look.distortion = 0.0;
    d.look.seed = 3;
    std::vector<std::vector<uint8_t>> out;
    for (const fingers::GreyImage& g : fingers::SlideSequence(7, 0, d)) out.push_back(g.pixels);
    return out;
}

void BM_SlideEnrollV6(benchmark::State& state) {
    const std::vector<std::vector<uint8_t>> frames = SlideFrames();
    if (ormel_SensorResourceCreate() != 0) {
        state.SkipWithError("resources");
        return;
    }
    ormel_SetFpSensorColsRows(kCols, kRows);
    ormel_SetSlideEnrollGetImageCnt(kFrames);
    if (ormel_InitFpAlg() != 0) {
        state.SkipWithError("init");
        return;
    }
    ormel_set_icinfo(6);
    ormel_SetReadImageCallback(SimSensorReadImage);
    ormel_SetReadImageStartCallback(SimSensorStart);
    ormel_SetReadImageEndCallback(SimSensorEnd);
    ormel_SetReadBaseImageCallback(SimSensorReadBase);
    SimSensorDesc desc;
    desc.icType = 6;
    std::unique_ptr<SimSensor> sim;
    int32_t result = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sim.reset();
        sim = std::make_unique<SimSensor>(desc);
        for (const auto& f : frames) sim->QueueHostImage(f);
        state.ResumeTiming();
        uint8_t out = 0;
        result = ormel_SlideEnroll_V6(0, 0, &out);
        benchmark::DoNotOptimize(result);
        state.PauseTiming();
        ormel_CancelEnroll(0);
        state.ResumeTiming();
    }
    if (result != 0) state.SkipWithError("the slide was not enrolled");
    state.SetItemsProcessed(state.iterations() * kFrames);
    sim.reset();
    ormel_SetReadImageCallback(nullptr);
    ormel_SetReadImageStartCallback(nullptr);
    ormel_SetReadImageEndCallback(nullptr);
    ormel_SetReadBaseImageCallback(nullptr);
    ormel_SensorResourceDestroy();
}
BENCHMARK(BM_SlideEnrollV6)->Unit(benchmark::kMillisecond);

}  // namespace
