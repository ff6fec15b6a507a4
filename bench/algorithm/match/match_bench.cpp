// Timings of matching on two 130-keypoint 128 x 80 sub-templates (goals: one
// match_template at most 50 us, one match with its decision at most 100 us):
//   match_template/genuine|genuine_sparse|impostor   the whole match; its
//     cost grows with the square of the candidate pairs of a rotation window
//     (distance graph, and the angle graph of each of four anchors with two
//     arctangents per pair of positions)
//   match_and_decision/genuine        match_template, then match_decision
//   pair_descriptors                  descriptor pairing alone
//     twin: cv::batchDistance, NORM_HAMMING, nearest with cross-check, over
//     all pairs of each group (no bit-count window)
//   select_consistent_pairs/30        the pair search on 30 candidates
//   calc_overlap_area                 the overlap of the frames under H
//     twin: cv::intersectConvexConvex of the two quadrilaterals
// The sub-templates are made here: random descriptors in bit-count order;
// the genuine sample holds about 60 % of the stored keypoints turned by
// 8 degrees and moved, with four bits of each descriptor changed, and new
// ones in place of the rest.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "algorithm/api/algo_state.h"
#include "algorithm/api/ormel_algo.h"
#include "algorithm/api/subtpl_record.h"
#include "algorithm/match/desc_pairing.h"
#include "algorithm/match/feat_pair.h"
#include "algorithm/match/match_template.h"
#include "algorithm/match/rigid_transform.h"

#ifdef FP_BENCH_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Times template matching and its parts on synthetic sub-templates drawn from this seeded
// generator, so repeated runs work on the same data. One setup_t, built on the first call of
// setup(), initialises the library and holds the stored sub-template with three samples to match
// against it; the matching and pairing benchmarks share it. Inputs are built before the timed
// loops and counters are written after them, so the loops hold little beyond the calls. The OpenCV
// twins get the same descriptors or the same H, converted beforehand.
struct rng_t {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // The state runs modulo 2^64, where the low bits of such a generator repeat quickly (the
        // lowest just alternates). Callers take small remainders of the result, so the upper half
        // is returned.
        return uint32_t(s >> 32);
    }
};

struct setup_t {
    // Counted in 64-bit words, which also aligns the buffers to 8 bytes: raw is 2560 words or
    // 20480 bytes, two per pixel of 128 x 80, and isp is 10240 bytes, one per pixel. They must
    // live as long as the library uses the pointers handed over below.
    std::vector<uint64_t> raw, isp, arena, fingers, templates;
    jigsaw_t* stored = nullptr;
    jigsaw_t* genuine = nullptr;
    jigsaw_t* impostor = nullptr;
    jigsaw_t* sparse = nullptr;  // a genuine sample sharing about 20 % of the keypoints

    // The buffers are handed over first, then the library is initialised, and only then are
    // sub-templates made, since make() reads algo_param. stored comes before genuine and sparse,
    // which copy its records. All four draw from one generator, so reordering the calls or adding
    // a draw changes the later data.
    setup_t()
        : raw(128 * 80 / 4),
          isp(128 * 80 / 8),
          arena(307200 / 8),
          fingers(204800 / 8),
          templates(2048000 / 8) {
        ormel_algo_set_buffers(raw.data(), isp.data(), arena.data());
        ormel_algo_init_param_t p{};
        p.height = 128;
        p.width = 80;
        // In bytes, and equal to the size of the arena vector above; change both together.
        p.arena_size = 307200;
        p.max_subtemplates = 12;
        p.enroll_samples = 10;
        p.log_level = 6;
        p.finger_store = fingers.data();
        p.template_store = templates.data();
        p.store_align = 4096;
        ormel_algo_init(p);
        rng_t r{7};
        stored = make(r, nullptr, 0, 0, 0, 100);
        genuine = make(r, stored, 8.0 * M_PI / 180.0, 5, -4, 35);
        impostor = make(r, nullptr, 0, 0, 0, 100);
        sparse = make(r, stored, -12.0 * M_PI / 180.0, -3, 6, 80);
    }

    // 65 + 65 keypoints; with `from`, its keypoints moved (stored = R s + t),
    // `fresh` percent of them replaced by new ones.
    jigsaw_t* make(rng_t& r, const jigsaw_t* from, double theta, double tx, double ty,
                   uint32_t fresh_percent) {
        // Records 0 .. 64 form the first group and 65 .. 129 the second. Each group is filled and
        // sorted by itself, and a moved keypoint stays in the group of its source.
        jigsaw_t* j = nullptr;
        init_jigsaw_t(&j, 130);
        const uint32_t size = algo_param.feat_record_size;
        uint8_t* f = jigsaw_features(j);
        for (int g = 0; g < 2; ++g) {
            std::vector<std::vector<uint8_t>> recs;
            for (int i = 0; i < 65; ++i) {
                std::vector<uint8_t> rec(size);
                // Without a source no percentage is drawn, because the test stops at the null
                // pointer; from is therefore not null in the branch below.
                bool fresh = from == nullptr || r.next() % 100 < fresh_percent;
                if (!fresh) {
                    std::memcpy(rec.data(), jigsaw_features(from) + size * (65 * g + i), size);
                    const double dx = rec[0] - tx, dy = rec[1] - ty;
                    const double c = std::cos(theta), s = std::sin(theta);
                    // The inverse motion, s = R^T (stored - t), since the match is to find the
                    // motion from sample to stored. With 8 degrees and t = (5, -4), stored (40,
                    // 60) gives dx = 35, dy = 64 and lands on (44, 59).
                    const long x = std::lround(c * dx + s * dy), y = std::lround(-s * dx + c * dy);
                    // A keypoint that leaves x 1 .. 78 or y 1 .. 126 is replaced by a new one.
                    // This must be tested on the long values, before the narrowing to a byte could
                    // wrap them back into range. It also lowers the shared part below 100 -
                    // fresh_percent.
                    fresh = x < 1 || y < 1 || x > 78 || y > 126;
                    rec[0] = uint8_t(x);
                    rec[1] = uint8_t(y);
                    // The subtraction is done in int and wraps when narrowed: -125 - 6 = -131
                    // becomes 125.
                    rec[2] = uint8_t(int8_t(int8_t(rec[2]) - 6));
                    for (int k = 0; k < 4; ++k) {
                        // Bits 0 .. 127 cover bytes 4 .. 19 of the record. The draws may repeat
                        // and a second flip undoes the first, so four is the upper limit.
                        const uint32_t bit = r.next() % 128;
                        rec[4 + bit / 8] ^= uint8_t(1u << (bit % 8));
                    }
                }
                if (fresh) {
                    rec[0] = uint8_t(1 + r.next() % 78);
                    rec[1] = uint8_t(1 + r.next() % 126);
                    rec[2] = uint8_t(r.next() % 255);
                    for (uint32_t b = 4; b < size; ++b) rec[b] = uint8_t(r.next());
                }
                // Counted after the flips, as they change the number of set bits; the sort below
                // relies on this byte.
                int bits = 0;
                for (uint32_t b = 4; b < size; ++b) bits += std::popcount(unsigned(rec[b]));
                rec[3] = uint8_t(bits);
                recs.push_back(rec);
            }
            // Ascending bit count within the group; the order among equal counts stays that of
            // creation.
            std::stable_sort(recs.begin(), recs.end(),
                             [](const auto& a, const auto& b) { return a[3] < b[3]; });
            for (int i = 0; i < 65; ++i) std::memcpy(f + size * (65 * g + i), recs[i].data(), size);
        }
        // The two counts also tell where the second group starts: at record feat_num_max.
        j->feat_num_max = 65;
        j->feat_num_min = 65;
        uint8_t* bits = jigsaw_binary(j);
        for (int32_t i = 0; i < algo_param.binary_size; ++i) bits[i] = uint8_t(r.next());
        return j;
    }
};

setup_t& setup() {
    // Built on first use, so the library is not initialised during static initialisation, and kept
    // until the program ends.
    static setup_t s;
    return s;
}

// which selects the sample as a member pointer, so the benchmarks can be registered without
// building the setup.
void match(benchmark::State& state, jigsaw_t* setup_t::*which) {
    setup_t& s = setup();
    jigsaw_t* sample = s.*which;
    float H[10];
    int32_t n = 0;
    for (auto _ : state) {
        n = match_template(sample, s.stored, H);
        benchmark::DoNotOptimize(n);
    }
    // The result of the last pass; a change here shows that the matching itself changed, not just
    // its speed.
    state.counters["pairs"] = n;
}
void match_genuine(benchmark::State& state) { match(state, &setup_t::genuine); }
void match_sparse(benchmark::State& state) { match(state, &setup_t::sparse); }
void match_impostor(benchmark::State& state) { match(state, &setup_t::impostor); }
BENCHMARK(match_genuine)->Name("match_template/genuine")->Unit(benchmark::kMicrosecond);
BENCHMARK(match_sparse)->Name("match_template/genuine_sparse")->Unit(benchmark::kMicrosecond);
BENCHMARK(match_impostor)->Name("match_template/impostor")->Unit(benchmark::kMicrosecond);

void match_and_decision(benchmark::State& state) {
    setup_t& s = setup();
    float H[10], sim = 0, p = 0;
    int32_t ret = 0;
    for (auto _ : state) {
        const int32_t n = match_template(s.genuine, s.stored, H);
        // The decision takes the pair count and H of the same pass, so match_template has to run
        // first in each pass.
        ret = match_decision(s.genuine, s.stored, n, s.genuine->overlap_area + s.genuine->invalid_area, &sim,
                             &p, H);
        benchmark::DoNotOptimize(ret);
    }
    state.counters["p"] = p;
}
BENCHMARK(match_and_decision)->Name("match_and_decision/genuine")->Unit(benchmark::kMicrosecond);

void pairing(benchmark::State& state) {
    setup_t& s = setup();
    // Room for 130 pairs, one for each keypoint of a sub-template. Here the stored sub-template is
    // the first argument, while match_template takes the sample first.
    std::vector<feat_point_t> t(130), p(130);
    int32_t count = 0;
    for (auto _ : state) {
        count = 0;
        pair_descriptors(s.stored, s.genuine, t.data(), p.data(), &count);
        benchmark::DoNotOptimize(count);
    }
    state.counters["pairs"] = count;
}
BENCHMARK(pairing)->Name("pair_descriptors")->Unit(benchmark::kMicrosecond);

void select_pairs(benchmark::State& state) {
    // Called only to have the library initialised before the pair functions run.
    setup();
    // 24 pairs of one motion and 6 unrelated ones.
    std::vector<feat_point_t> t(30), p(30);
    rng_t r{11};
    for (int i = 0; i < 30; ++i) {
        t[i].x = int16_t(1 + r.next() % 78);
        t[i].y = int16_t(1 + r.next() % 126);
        if (i < 24) {
            // A pure shift by (-3, +2), so the distance between two of these points is the same in
            // t and p. A point at x = 1 moves to -2, which the signed type holds.
            p[i].x = int16_t(t[i].x - 3);
            p[i].y = int16_t(t[i].y + 2);
        } else {
            p[i].x = int16_t(1 + r.next() % 78);
            p[i].y = int16_t(1 + r.next() % 126);
        }
    }
    feat_pair_t result{};
    init_feat_pair(&result, 30);
    for (auto _ : state) {
        // Cleared so that each pass starts with no pairs from the one before.
        result.pair_num = 0;
        benchmark::DoNotOptimize(select_consistent_pairs(t.data(), p.data(), 30, &result));
    }
    state.counters["kept"] = result.pair_num;
    free_feat_pair(&result);
}
BENCHMARK(select_pairs)->Name("select_consistent_pairs/30")->Unit(benchmark::kMicrosecond);

// A row-major 3 x 3 matrix followed by the angle in radians: 0.1396263 is 8 degrees, with cosine
// 0.9902681 and sine 0.1391731. The shift is (6.5, -4.25). Change the angle and the matrix entries
// together.
const float kOverlapH[10] = {0.9902681f, -0.1391731f, 6.5f, 0.1391731f, 0.9902681f,
                             -4.25f,     0,           0,    1,          0.1396263f};

void overlap(benchmark::State& state) {
    float a = 0;
    for (auto _ : state) {
        a = calc_overlap_area(128, 80, kOverlapH);
        benchmark::DoNotOptimize(a);
    }
    state.counters["area"] = a;
}
BENCHMARK(overlap)->Name("calc_overlap_area")->Unit(benchmark::kNanosecond);

#ifdef FP_BENCH_WITH_OPENCV
cv::Mat descriptors(const jigsaw_t* j, int g) {
    const uint32_t size = algo_param.feat_record_size;
    const int n = g == 0 ? j->feat_num_max : j->feat_num_min, first = g == 0 ? 0 : j->feat_num_max;
    cv::Mat m(n, 16, CV_8U);
    // Skips the four leading bytes (x, y, angle, bit count) and copies the 16 descriptor bytes.
    for (int i = 0; i < n; ++i) std::memcpy(m.ptr(i), jigsaw_features(j) + size * (first + i) + 4, 16);
    return m;
}

void opencv_pairing(benchmark::State& state) {
    setup_t& s = setup();
    const cv::Mat st[2] = {descriptors(s.stored, 0), descriptors(s.stored, 1)};
    const cv::Mat sm[2] = {descriptors(s.genuine, 0), descriptors(s.genuine, 1)};
    cv::Mat dist, nidx;
    for (auto _ : state) {
        for (int g = 0; g < 2; ++g) {
            // Cross-checking needs one neighbour per row (K = 1), no mask and an update of 0. Each
            // group costs 65 x 65 = 4225 distances, 8450 per pass.
            cv::batchDistance(sm[g], st[g], dist, CV_32S, nidx, cv::NORM_HAMMING, 1, cv::noArray(), 0, true);
            benchmark::DoNotOptimize(nidx.data);
        }
    }
}
BENCHMARK(opencv_pairing)->Name("opencv/pair_descriptors")->Unit(benchmark::kMicrosecond);

void opencv_overlap(benchmark::State& state) {
    // Corners are (x, y), so 80 comes first, whereas calc_overlap_area takes the rows first. The
    // last row of H is 0 0 1, so no division is needed: (80, 0) moves to about (85.72, 6.88).
    std::vector<cv::Point2f> frame = {{0, 0}, {80, 0}, {80, 128}, {0, 128}}, moved;
    for (const cv::Point2f& p : frame)
        moved.push_back({kOverlapH[0] * p.x + kOverlapH[1] * p.y + kOverlapH[2],
                         kOverlapH[3] * p.x + kOverlapH[4] * p.y + kOverlapH[5]});
    std::vector<cv::Point2f> out;
    float a = 0;
    for (auto _ : state) {
        a = cv::intersectConvexConvex(frame, moved, out, true);
        benchmark::DoNotOptimize(a);
    }
    state.counters["area"] = a;
}
BENCHMARK(opencv_overlap)->Name("opencv/calc_overlap_area")->Unit(benchmark::kNanosecond);
#endif

}  // namespace
