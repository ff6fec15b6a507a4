// Timings of matching against the enrolled fingers and of one template
// update, on a full store: 5 fingers x 96 sub-templates built from 80 x 128
// synthetic impressions (16 impressions per finger, each in six slots).
// Worst case: an impostor sample that tries every candidate, in reverse too
// where the score is weak (goal: 20 ms or less, printed as goal_ms beside
// the time). Best case: a genuine sample found at the first position. No
// OpenCV counterpart exists for these operations.
#include <benchmark/benchmark.h>

#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/features/xr_template_update.h"
#include "sensorlib/features/xr_verify_by_template.h"
#include "sensorlib/imagecore/xr_state.h"

namespace {

constexpr int kCols = 80, kRows = 128;

ST_OrmelTemplate* Build(int finger, int imp) {
    fingers::ImpressionDesc d;
    d.rows = kRows;
    d.cols = kCols;
    d.maxRotationDeg = 8;
    d.maxShift = 8;
    d.seed = 3;
    d.distortion = 0.0;
    const fingers::GreyImage g = fingers::Impression(finger, imp, d);
    ST_OrmelTemplate* t = XrCreateSubTemplate();
    std::vector<uint8_t> work = g.pixels;
    XrGetQuickTemplate(work.data(), t);
    for (int i = 0; i < kRows * kCols; ++i)
        if (g.contact[i]) t->templatePixValid[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    return t;
}

// The matcher with a full store, built again at the start of every
// benchmark run: the template benchmarks release the matcher between runs
// when the repetitions are interleaved.
struct Store {
    ST_OrmelTemplate* genuine = nullptr;
    ST_OrmelTemplate* impostor = nullptr;
    void Fill() {
        XrReleaseAlgorithm();
        if (genuine != nullptr) XrReleaseSubTemplate(genuine);
        if (impostor != nullptr) XrReleaseSubTemplate(impostor);
        g_sensor_infor.sensor_cols = kCols;
        g_sensor_infor.sensor_rows = kRows;
        g_sensor_infor.far_level = 15;
        g_sensor_infor.algo_mode = 1;
        XrInitAlgorithm();
        for (uint16_t f = 0; f < kXrFingerCount; ++f) {
            for (int imp = 0; imp < 16; ++imp) {
                ST_OrmelTemplate* t = Build(f, imp);
                for (int k = 0; k < 6; ++k) {
                    const uint16_t slot = static_cast<uint16_t>(imp * 6 + k);
                    XrSubTemplateCopy(&gEnrolledTemplate[f]->subtemplates[slot], t);
                    gEnrolledTemplate[f]->subtemplates[slot].linkIndex = slot;
                    gEnrolledTemplate[f]->subtemplates[slot].extendArea = 50;
                }
                XrReleaseSubTemplate(t);
            }
            gEnrolledTemplate[f]->currentSubtemplatesNum = 96;
            gEnrolledTemplate[f]->validFlg = 1;
        }
        genuine = Build(2, 0);
        impostor = Build(40, 0);
    }
};
Store& TheStore() {
    static Store s;
    s.Fill();
    return s;
}

void BM_IdentifyImpostorFullStore(benchmark::State& state) {
    Store& s = TheStore();
    g_flowMode = 2;
    uint16_t fid, upd;
    float H[kXrHMatrixLen];
    for (auto _ : state) benchmark::DoNotOptimize(XrVerifyByTemplate(s.impostor, &fid, &upd, H));
    state.counters["goal_ms"] = 20;
    state.counters["verifications"] = 480;
}
BENCHMARK(BM_IdentifyImpostorFullStore)->Unit(benchmark::kMillisecond);

void BM_IdentifyGenuineFirstPosition(benchmark::State& state) {
    Store& s = TheStore();
    g_flowMode = 2;
    uint16_t fid, upd;
    float H[kXrHMatrixLen];
    // Finger 2 first: its recent successes lead the finger order.
    for (uint32_t& id : gOrmelMatchPriority->recentFingerId) id = 2;
    gOrmelPriorityInited = 1;
    for (auto _ : state) benchmark::DoNotOptimize(XrVerifyByTemplate(s.genuine, &fid, &upd, H));
}
BENCHMARK(BM_IdentifyGenuineFirstPosition)->Unit(benchmark::kMillisecond);

// One update of a full finger (M = 96): every slot verified, a replacement.
void BM_UpdateFullFinger(benchmark::State& state) {
    Store& s = TheStore();
    g_sensor_infor.alg_max_tpl_count = 96;
    g_sensor_infor.update_far_level = 16;
    for (auto _ : state) {
        state.PauseTiming();
        XrSubTemplateCopy(&gOrmelTempupdateInfor->updateVerifyTemplate, s.genuine);
        gOrmelTempupdateInfor->updateDecision = 1;
        gOrmelTempupdateInfor->updateFingerId = 2;
        state.ResumeTiming();
        uint32_t fid = 0;
        benchmark::DoNotOptimize(XrTemplateUpdate(1, &fid));
    }
}
BENCHMARK(BM_UpdateFullFinger)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
