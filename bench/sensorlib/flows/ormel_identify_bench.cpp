// One press identification (ormel_Identify: intake, template building,
// matching, final steps) at 80 x 128 against one enrolled finger of 12
// sub-templates built from synthetic impressions. Genuine: a new impression
// of the finger, matched at the first capture. Impostor: another finger, two
// captures (the default rescan count), each built and matched in vain. No
// OpenCV counterpart exists.
#include <benchmark/benchmark.h>

#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/features/xr_template.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/features/xr_tpl_data.h"
#include "sensorlib/features/xr_verify_by_template.h"
#include "sensorlib/flows/ormel_flow_intake.h"
#include "sensorlib/flows/ormel_identify.h"
#include "sensorlib/sensor/ormel_sensor_api.h"

namespace {

constexpr int kCols = 80, kRows = 128;

std::vector<uint8_t> Imp(int finger, int imp) {
    fingers::ImpressionDesc d;
    d.rows = kRows;
    d.cols = kCols;
    d.maxRotationDeg = 10;
    d.maxShift = 12;
    d.distortion = 0.3;
    d.seed = 25;
    return fingers::Impression(finger, imp, d).pixels;
}

// The library started at 80 x 128 with finger 0 enrolled (12 touches of
// synthetic finger 2) and marked valid; built once.
struct Library {
    std::vector<uint8_t> genuine = Imp(2, 30);
    std::vector<uint8_t> impostor = Imp(5, 0);
    bool ok = false;
    Library() {
        if (ormel_SensorResourceCreate() != 0) return;
        ormel_SetFpSensorColsRows(kCols, kRows);
        if (ormel_InitFpAlg() != 0) return;
        g_sensor_infor.adjust_match_en = 0;  // far levels stay put between runs
        for (int i = 0; i < 12; ++i) {
            std::vector<uint8_t> img = Imp(2, i);
            ST_OrmelTemplate* t = XrCreateSubTemplate();
            if (t == nullptr || XrGetTemplate(img.data(), t, nullptr) != 0) return;
            uint8_t reserved = 0;
            const int16_t r = XrEnrollByTemplate(t, 0, static_cast<int16_t>(i), &reserved);
            XrReleaseSubTemplate(t);
            if (r != 0) return;
        }
        std::vector<uint8_t> data(XrGetTplDataSize(0) + 16);
        uint8_t type = 0;
        uint32_t size = static_cast<uint32_t>(data.size());
        ok = ormel_GetTplData(0, &type, &size, data.data()) == 0;
    }
};

Library& Lib() {
    static Library lib;
    return lib;
}

void Run(benchmark::State& state, const std::vector<uint8_t>& image, int32_t want) {
    Library& lib = Lib();
    if (!lib.ok) {
        state.SkipWithError("library setup failed");
        return;
    }
    for (auto _ : state) {
        ormel_SendImage(image.data(), static_cast<uint16_t>(image.size()));
        uint8_t f = 0, u = 0;
        const int32_t r = ormel_Identify(&f, &u);
        benchmark::DoNotOptimize(f);
        if (r != want) {
            state.SkipWithError("unexpected identification result");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kCols * kRows);  // pixels per second
}

void BM_PressIdentifyGenuine_80x128(benchmark::State& state) { Run(state, Lib().genuine, 0); }
void BM_PressIdentifyImpostor_80x128(benchmark::State& state) { Run(state, Lib().impostor, -2); }

BENCHMARK(BM_PressIdentifyGenuine_80x128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PressIdentifyImpostor_80x128)->Unit(benchmark::kMillisecond);

}  // namespace
