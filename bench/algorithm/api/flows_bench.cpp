// Timings of the flows on synthetic fingers (hardware/sim/fingers/): one
// build_template at 128 x 80 and 80 x 64 (goals 1 ms and 1.5 ms), the ten
// enrolment calls of one finger with the host's copies, and identification
// against a full store of 10 fingers x 16 sub-templates, once with a finger
// that is not enrolled (all 160 comparisons run; goal 20 ms) and once as a
// first-try hit. The flows have no OpenCV twin.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "algorithm/api/algo_records.h"
#include "algorithm/api/algo_state.h"
#include "algorithm/api/ormel_algo.h"
#include "algorithm/api/template_build.h"
#include "bench/algorithm/algo_bench_host.h"
#include "hardware/sim/fingers/fingers.h"

namespace {

using flow_host_t = algobench::host_t;

// The host buffers are vectors of 64-bit words, which keeps them aligned for eight-byte access;
// these three views give the byte addresses that memcpy and the slot offsets count in.
uint8_t* isp_bytes(flow_host_t& h) { return reinterpret_cast<uint8_t*>(h.isp.data()); }
uint8_t* finger_bytes(flow_host_t& h) { return reinterpret_cast<uint8_t*>(h.fingers.data()); }
uint8_t* template_bytes(flow_host_t& h) { return reinterpret_cast<uint8_t*>(h.templates.data()); }

// Changes the defaults of host_params before the one call of ormel_algo_init. The library works on
// the buffers inside h from here on, so h has to outlive every later call into the library.
void init_flows(flow_host_t& h, uint32_t rows, uint32_t cols, uint8_t subtemplates, uint8_t samples,
                bool checks) {
    ormel_algo_init_param_t p = algobench::host_params(h, rows, cols);
    p.max_subtemplates = subtemplates;
    p.enroll_samples = samples;
    p.similar_check = checks ? 1 : 0;
    p.duplicate_check = checks ? 1 : 0;
    p.update_enabled = 1;
    ormel_algo_init(p);
}

// The distortion limits and the noise level are fixed here, so the images of one benchmark differ
// only by finger, impression and size.
fingers::GreyImage impression(int finger, int imp, uint32_t rows, uint32_t cols) {
    fingers::ImpressionDesc d;
    d.rows = int(rows);
    d.cols = int(cols);
    d.maxRotationDeg = 6;
    d.maxShift = 8;
    d.distortion = 0.3;
    d.noise = 2.0;
    return fingers::Impression(finger, imp, d);
}

// Plays the host's part after an accepted enrolment call: fetches the library's output and stores
// the sub-template and the finger record. Both callers run it only when ormel_algo_enroll returned
// 0, and before the next sample.
void host_copy(flow_host_t& h) {
    template_output_t out{};
    ormel_algo_get_template_output(&out);
    // The template's length is worked out at run time from the padded binary image plus the
    // features, while a finger record has the fixed length FINGER_SIZE at the start of its slot.
    std::memcpy(template_bytes(h) + template_slot_offset(out.finger_id, out.subtpl_index), out.data,
                binary_size_padded() + feature_size);
    std::memcpy(finger_bytes(h) + size_t{out.finger_id} * finger_slot_size, out.finger, FINGER_SIZE);
}

// Enrols finger f from `samples` impressions of synthetic finger `image`.
void enroll(flow_host_t& h, uint8_t f, int image, uint8_t samples, uint32_t rows, uint32_t cols) {
    // i counts accepted samples and imp the impressions tried. A rejected impression leaves i
    // alone, so the next one is offered under the same sample index. With 16 samples the loop
    // gives up after 64 impressions, and the finger may then hold fewer samples than asked for.
    uint8_t i = 0;
    for (int imp = 0; i < samples && imp < 4 * samples; ++imp) {
        const fingers::GreyImage g = impression(image, imp, rows, cols);
        std::memcpy(isp_bytes(h), g.pixels.data(), g.pixels.size());
        uint8_t out = 0;
        if (ormel_algo_enroll(f, i, &out) == 0) {
            host_copy(h);
            ++i;
        }
    }
}

void build_template_bench(benchmark::State& st) {
    const uint32_t rows = uint32_t(st.range(0)), cols = uint32_t(st.range(1));
    flow_host_t h;
    init_flows(h, rows, cols, 12, 10, true);
    const fingers::GreyImage g = impression(3, 0, rows, cols);
    // The jigsaw is set up once, after init_flows, and reused by all rounds, so its allocation and
    // release stay out of the timing.
    jigsaw_t* j = nullptr;
    init_jigsaw_t(&j, algo_param.feat_max_num);
    for (auto _ : st) benchmark::DoNotOptimize(build_template(g.pixels.data(), j));
    free_jigsaw_t(j);
    st.SetLabel(rows == 128 ? "goal <= 1 ms" : "goal <= 1.5 ms");
}
BENCHMARK(build_template_bench)->Args({128, 80})->Args({80, 64})->Unit(benchmark::kMicrosecond);

void enroll_ten_samples(benchmark::State& st) {
    const uint32_t rows = uint32_t(st.range(0)), cols = uint32_t(st.range(1));
    flow_host_t h;
    init_flows(h, rows, cols, 12, 10, true);
    std::vector<fingers::GreyImage> images;
    // Synthesising the impressions happens before the timed loop; only the copies into the buffer
    // are measured with the calls.
    for (int imp = 0; imp < 10; ++imp) images.push_back(impression(3, imp, rows, cols));
    for (auto _ : st) {
        // Each round cancels first and then starts again at sample 0; the cancel is timed too. The
        // reported time covers the whole round of ten calls, not one call.
        ormel_algo_enroll_cancel();
        for (uint8_t i = 0; i < 10; ++i) {
            // ormel_algo_enroll takes no image argument: the sample reaches it through the isp
            // buffer registered by host_params. Unlike enroll, a rejected sample is not replaced
            // here and the index moves on.
            std::memcpy(isp_bytes(h), images[i].pixels.data(), images[i].pixels.size());
            uint8_t out = 0;
            if (ormel_algo_enroll(3, i, &out) == 0) host_copy(h);
        }
    }
    st.SetLabel("ten calls, any rejections included");
}
BENCHMARK(enroll_ten_samples)->Args({128, 80})->Args({80, 64})->Unit(benchmark::kMillisecond);

// A full store: finger 0 enrolled from 16 impressions, its record copied into
// the other nine slots (they share its template slots; the work per
// comparison is the same).
void full_store(flow_host_t& h, uint32_t rows, uint32_t cols) {
    init_flows(h, rows, cols, 16, 16, false);
    enroll(h, 0, 3, 16, rows, cols);
    for (int f = 1; f < 10; ++f)
        std::memcpy(finger_bytes(h) + size_t(f) * finger_slot_size, finger_bytes(h), FINGER_SIZE);
}

void identify_full_store_miss(benchmark::State& st) {
    const uint32_t rows = uint32_t(st.range(0)), cols = uint32_t(st.range(1));
    flow_host_t h;
    full_store(h, rows, cols);
    // Finger 40 is not the enrolled finger 3, so no match should end the search early.
    const fingers::GreyImage probe = impression(40, 0, rows, cols);
    std::memcpy(isp_bytes(h), probe.pixels.data(), probe.pixels.size());
    for (auto _ : st) {
        uint8_t fid = 0, flag = 0;
        benchmark::DoNotOptimize(ormel_algo_identify(&fid, &flag));
    }
    // Reports how full the store really was: 160 when all 16 samples were accepted, but 150 if
    // finger 0 stopped at 15, since the other nine records are copies of it.
    int stored = 0;
    for (const finger_t* f : g_enroll_fingers) stored += finger_has_magic(f) ? finger_subtpl_count(f) : 0;
    st.counters["stored"] = stored;
    st.SetLabel("all stored compared, goal <= 20 ms");
}
BENCHMARK(identify_full_store_miss)->Args({128, 80})->Args({80, 64})->Unit(benchmark::kMillisecond);

void identify_first_try_hit(benchmark::State& st) {
    const uint32_t rows = uint32_t(st.range(0)), cols = uint32_t(st.range(1));
    flow_host_t h;
    full_store(h, rows, cols);
    // Enrolment takes impressions from 0 upwards, so number 40 is new to the store unless more
    // than 24 were rejected on the way to 16.
    const fingers::GreyImage probe = impression(3, 40, rows, cols);
    std::memcpy(isp_bytes(h), probe.pixels.data(), probe.pixels.size());
    // 255 lies outside the finger slots 0 to 9, so the test fid < 10 tells whether a finger was
    // reported.
    uint8_t fid = 255, flag = 0;
    // This untimed call finds the matching finger and sub-template, and last_update is seeded with
    // that pair; the label "first try" rests on it.
    ormel_algo_identify(&fid, &flag);
    if (fid < 10) last_update = {nullptr, fid, g_verify_info->match_sub};
    for (auto _ : st) benchmark::DoNotOptimize(ormel_algo_identify(&fid, &flag));
    st.SetLabel(fid < 10 ? "first try" : "probe not matched");
}
BENCHMARK(identify_first_try_hit)->Args({128, 80})->Args({80, 64})->Unit(benchmark::kMillisecond);

}  // namespace
