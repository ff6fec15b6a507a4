// One press identification (ormel_Identify: intake, template building,
// matching, final steps) at 80 x 128 against one enrolled finger of 12 or 96
// sub-templates built from synthetic impressions. Genuine: a new impression
// of the finger, matched at the first capture. Impostor: another finger, two
// captures (the default rescan count), each built and matched in vain.
// Beside each, its peer ("peer/<name>" in the ratio table): the work the
// identification cannot avoid, i.e. one XrGetTemplate of the same image per
// capture plus the XrVerifyTwoTemplate calls of the matching in the order a
// fresh library tries them (slots in order, a weak score also in reverse,
// stopping at the first score at the threshold), so that every other cost of
// the flow shows as the ratio above 1. The peer tries every slot in both
// captures; where the flow's matching tries fewer (96 slots, impostor) the
// ratio falls below 1. No OpenCV counterpart exists.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/features/xr_template.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/features/xr_tpl_data.h"
#include "sensorlib/features/xr_verify.h"
#include "sensorlib/features/xr_verify_by_template.h"
#include "sensorlib/flows/ormel_flow_intake.h"
#include "sensorlib/flows/ormel_identify.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/sensor/ormel_sensor_api.h"

namespace {

constexpr int kCols = 80, kRows = 128;
constexpr int kImpostorCaptures = 2;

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

// The library started at 80 x 128 with finger 0 enrolled (n touches of
// synthetic finger 2) and marked valid; built again whenever the count
// changes, since the benchmarks interleave.
struct Library {
    std::vector<uint8_t> genuine = Imp(2, 100);
    std::vector<uint8_t> impostor = Imp(5, 0);
    int count = 0;
    bool ok = false;
    void Start(int n) {
        if (count == n && ok) return;
        ok = false;
        count = n;
        ormel_SensorResourceDestroy();
        if (ormel_SensorResourceCreate() != 0) return;
        ormel_SetFpSensorColsRows(kCols, kRows);
        if (ormel_InitFpAlg() != 0) return;
        g_sensor_infor.adjust_match_en = 0;  // far levels stay put between runs
        g_sensor_infor.enroll_max_tpl_count = static_cast<uint32_t>(n);
        g_sensor_infor.alg_max_tpl_count = static_cast<uint32_t>(n);
        for (int i = 0; i < n; ++i) {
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

Library& Lib(int n) {
    static Library lib;
    lib.Start(n);
    return lib;
}

void Run(benchmark::State& state, int n, bool genuine) {
    Library& lib = Lib(n);
    if (!lib.ok) {
        state.SkipWithError("library setup failed");
        return;
    }
    const std::vector<uint8_t>& image = genuine ? lib.genuine : lib.impostor;
    const int32_t want = genuine ? 0 : -2;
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

// The peer: per capture one build and the verifications of the matching.
void Peer(benchmark::State& state, int n, bool genuine) {
    Library& lib = Lib(n);
    if (!lib.ok) {
        state.SkipWithError("library setup failed");
        return;
    }
    const std::vector<uint8_t>& image = genuine ? lib.genuine : lib.impostor;
    const int captures = genuine ? 1 : kImpostorCaptures;
    const uint8_t thr = gFarLevelScoreThr[XrClampFarLevel(g_sensor_infor.far_level)];
    const ST_OrmelEnrollTemplate* rec = gEnrolledTemplate[0];
    ST_OrmelTemplate* t = XrCreateSubTemplate();
    std::vector<uint8_t> img(image.size());
    uint32_t verifications = 0, best = 0;
    for (auto _ : state) {
        verifications = 0;
        best = 0;
        for (int c = 0; c < captures && best < thr; ++c) {
            g_flowMode = c == 0 ? 5 : 4;
            std::memcpy(img.data(), image.data(), img.size());
            if (XrGetTemplate(img.data(), t, nullptr) != 0) {
                state.SkipWithError("XrGetTemplate failed");
                break;
            }
            for (uint32_t k = 0; k < rec->currentSubtemplatesNum && best < thr; ++k) {
                float H[kXrHMatrixLen];
                uint32_t s = XrVerifyTwoTemplate(t, &rec->subtemplates[k], H, 1);
                ++verifications;
                if (s != 0 && s < thr) {
                    const uint32_t s2 = XrVerifyTwoTemplate(&rec->subtemplates[k], t, H, 1);
                    ++verifications;
                    if (s2 > s) s = s2;
                }
                if (s > best) best = s;
            }
        }
        benchmark::DoNotOptimize(best);
    }
    g_flowMode = 0;
    XrReleaseSubTemplate(t);
    state.counters["verifications"] = verifications;
    state.SetItemsProcessed(state.iterations() * kCols * kRows);
}

const bool kRegistered = [] {
    for (const int n : {12, 96}) {
        for (const bool genuine : {true, false}) {
            const std::string name = std::string("PressIdentify/") + (genuine ? "genuine" : "impostor") +
                                     "/80x128/" + std::to_string(n);
            benchmark::RegisterBenchmark(name.c_str(), [n, genuine](benchmark::State& st) {
                Run(st, n, genuine);
            })->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("peer/" + name).c_str(), [n, genuine](benchmark::State& st) {
                Peer(st, n, genuine);
            })->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

}  // namespace
