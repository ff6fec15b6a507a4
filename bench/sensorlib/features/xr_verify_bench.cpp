// Timings of verification: one XrVerifyTwoTemplate of two 80 x 128 templates
// of 160 features (genuine: 40 of them pairs under a small rigid motion, in
// the band where the bit-image check runs; impostor: unrelated descriptors),
// beside its goal of 20 microseconds (counter goal_us), and the genuine pair
// once more with the bit images compared by the vote; a forward and reverse
// verification with the reverse pairing taken from the forward call, beside
// the two plain calls; the registration of
// 60 pairs (40 inliers); the frame intersection of two transforms. OpenCV
// twins where installed: brute-force Hamming 2-nearest matching of the same
// descriptors, partial affine estimation with RANSAC of the same pairs
// (calib3d), intersectConvexConvex of the same quadrilaterals.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "sensorlib/features/xr_contour.h"
#include "sensorlib/features/xr_registration.h"
#include "sensorlib/features/xr_verify.h"
#include "sensorlib/imagecore/xr_state.h"

#ifdef FP_BENCH_WITH_FEATURES2D
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#endif
#ifdef FP_BENCH_WITH_CALIB3D
#include <opencv2/calib3d.hpp>
#endif

namespace {

constexpr int kCols = 80, kRows = 128, kFeatures = 160, kTrue = 40;

struct Tpl {
    std::vector<ST_Feature> f;
    std::vector<uint64_t> bits = std::vector<uint64_t>(kCols * kRows / 64 + 1, 0);
    std::vector<uint8_t> mask = std::vector<uint8_t>(kCols * kRows / 8 + 1, 0xFF);
    ST_OrmelTemplate t{};
    void Finish() {
        t.pTemplateFeature = f.data();
        t.templateBinDiscr = bits.data();
        t.templatePixValid = mask.data();
        t.nFeatureNum[0] = static_cast<uint8_t>(f.size() / 2);
        t.nFeatureNum[1] = static_cast<uint8_t>(f.size() - f.size() / 2);
        t.featureSetNum = 2;
        t.binWordNum = static_cast<uint32_t>(bits.size());
        t.binBufSize = static_cast<uint32_t>(bits.size() * 8);
        t.maskBufSize = static_cast<uint32_t>(mask.size());
    }
};

ST_Feature RandomFeature(std::mt19937& rng) {
    ST_Feature f{};
    f.x = static_cast<float>(rng() % kCols);
    f.y = static_cast<float>(rng() % kRows);
    f.orientation = static_cast<float>(rng() % 628) / 100.0f - 3.14f;
    for (auto& w : f.descriptor) w = rng();
    return f;
}

// Sample and enrolled template; genuine ones share kTrue features (the first
// of each set excepted) under a motion of 0.05 rad and (3, -2).
void Make(Tpl& s, Tpl& e, bool genuine) {
    std::mt19937 rng(genuine ? 11 : 12);
    const float c = std::cos(0.05f), sn = std::sin(0.05f);
    for (int i = 0; i < kFeatures; ++i) {
        ST_Feature fs = RandomFeature(rng);
        ST_Feature fe = RandomFeature(rng);
        if (genuine && i % (kFeatures / kTrue) == 1) {
            fs.x = static_cast<float>(5 + rng() % 60);
            fs.y = static_cast<float>(5 + rng() % 110);
            fe = fs;
            fe.x = c * fs.x - sn * fs.y + 3.0f;
            fe.y = sn * fs.x + c * fs.y - 2.0f;
            fe.orientation = fs.orientation + 0.05f;
        }
        s.f.push_back(fs);
        e.f.push_back(fe);
    }
    // The same stripes in both images, the enrolled one moved by the motion.
    auto on = [](float x, float y) {
        return (static_cast<int>(std::floor(x / 3)) + static_cast<int>(std::floor(y / 2))) % 2 == 0;
    };
    for (uint32_t i = 0; i < kCols * kRows; ++i) {
        const float x = static_cast<float>(i % kCols), y = static_cast<float>(i / kCols);
        if (on(x, y)) s.bits[i / 64] |= uint64_t{1} << (i % 64);
        const float bx = x - 3.0f, by = y + 2.0f;  // back through the motion
        if (on(c * bx + sn * by, -sn * bx + c * by)) e.bits[i / 64] |= uint64_t{1} << (i % 64);
    }
    s.Finish();
    e.Finish();
}

void Settings() {
    g_sensor_infor.sensor_cols = kCols;
    g_sensor_infor.sensor_rows = kRows;
    g_sensor_infor.algo_mode = 1;
    g_sensor_infor.far_level = 15;
    g_flowMode = 2;
}

void Verify(benchmark::State& st, bool genuine, bool vote = false) {
    Settings();
    g_sensor_infor.small_square_sensor = vote ? 1 : 0;
    Tpl s, e;
    Make(s, e, genuine);
    float H[kXrHMatrixLen];
    uint16_t score = 0;
    for (auto _ : st) {
        score = XrVerifyTwoTemplate(&s.t, &e.t, H, 0);
        benchmark::DoNotOptimize(score);
    }
    st.counters["score"] = score;
    st.counters["goal_us"] = 20;
    g_flowMode = 0;
    g_sensor_infor.small_square_sensor = 0;
}
BENCHMARK_CAPTURE(Verify, genuine_80x128_160, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Verify, impostor_80x128_160, false)->Unit(benchmark::kMicrosecond);
// The same genuine pair with the square-sensor flag: the bit images compared
// by the 3 x 3 vote.
BENCHMARK_CAPTURE(Verify, genuine_vote_80x128_160, true, true)->Unit(benchmark::kMicrosecond);

// A forward and a reverse verification of the same pair as XrVerifyByTemplate
// runs them for a weak score: the forward call keeps its similarities and the
// reverse takes its pairing from them; beside it ("peer/") the two plain calls.
void BothWays(benchmark::State& st, bool genuine, bool paired) {
    Settings();
    Tpl s, e;
    Make(s, e, genuine);
    alignas(32) static int32_t kept[2][kXrPairKeptInts];
    XrReversePairing rev{{-1, -1}, {-1, -1}, {kept[0], kept[1]}};
    float H[kXrHMatrixLen], H2[kXrHMatrixLen];
    uint32_t score = 0;
    for (auto _ : st) {
        if (paired) {
            score = XrVerifyTwoTemplatePaired(&s.t, &e.t, H, 0, &rev, nullptr);
            score += XrVerifyTwoTemplatePaired(&e.t, &s.t, H2, 0, nullptr, &rev);
        } else {
            score = XrVerifyTwoTemplate(&s.t, &e.t, H, 0);
            score += XrVerifyTwoTemplate(&e.t, &s.t, H2, 0);
        }
        benchmark::DoNotOptimize(score);
    }
    st.counters["score"] = score;
    g_flowMode = 0;
}
BENCHMARK_CAPTURE(BothWays, genuine_80x128_160, true, true)
    ->Name("VerifyBothWays/genuine_80x128_160")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BothWays, impostor_80x128_160, false, true)
    ->Name("VerifyBothWays/impostor_80x128_160")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BothWays, genuine_80x128_160, true, false)
    ->Name("peer/VerifyBothWays/genuine_80x128_160")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BothWays, impostor_80x128_160, false, false)
    ->Name("peer/VerifyBothWays/impostor_80x128_160")
    ->Unit(benchmark::kMicrosecond);

// The pairing floor: a plain scalar loop with the population-count
// instruction over the same descriptors (both sets, 80 x 80 similarities
// each), keeping the best and second-best per sample by branches; the peer
// ("peer/") of the verifications in the ratio table.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("popcnt")))
#endif
int32_t
PlainPairing(const Tpl& s, const Tpl& e) {
    int32_t sum = 0;
    for (int set = 0; set < 2; ++set) {
        const int32_t s0 = set == 0 ? 0 : s.t.nFeatureNum[0], e0 = set == 0 ? 0 : e.t.nFeatureNum[0];
        for (int32_t i = s0; i < s0 + s.t.nFeatureNum[set]; ++i) {
            uint64_t a[4];
            std::memcpy(a, s.f[i].descriptor, sizeof a);
            int32_t best = -1, second = -1;
            for (int32_t k = e0; k < e0 + e.t.nFeatureNum[set]; ++k) {
                uint64_t b[4];
                std::memcpy(b, e.f[k].descriptor, sizeof b);
                const int32_t sim =
                    256 - (__builtin_popcountll(a[0] ^ b[0]) + __builtin_popcountll(a[1] ^ b[1]) +
                           __builtin_popcountll(a[2] ^ b[2]) + __builtin_popcountll(a[3] ^ b[3]));
                if (sim > best) {
                    second = best;
                    best = sim;
                } else if (sim > second) {
                    second = sim;
                }
            }
            sum += best - second;
        }
    }
    return sum;
}

void Pairing(benchmark::State& st, bool genuine) {
    Tpl s, e;
    Make(s, e, genuine);
    for (auto _ : st) benchmark::DoNotOptimize(PlainPairing(s, e));
}
BENCHMARK_CAPTURE(Pairing, genuine_80x128_160, true)
    ->Name("peer/Verify/genuine_80x128_160")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Pairing, impostor_80x128_160, false)
    ->Name("peer/Verify/impostor_80x128_160")
    ->Unit(benchmark::kMicrosecond);

// 60 pairs: 40 under a rigid motion with 0.1 pixel of noise, 20 outliers.
void Pairs(std::vector<XrMatchPoint>& ref, std::vector<XrMatchPoint>& test) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> ux(0, kCols), uy(0, kRows), noise(-0.1f, 0.1f);
    const float c = std::cos(0.2f), s = std::sin(0.2f);
    for (int i = 0; i < 60; ++i) {
        const XrMatchPoint t{ux(rng), uy(rng), 0, 0};
        XrMatchPoint r{c * t.x - s * t.y + 4 + noise(rng), s * t.x + c * t.y - 3 + noise(rng), 0, 0};
        if (i % 3 == 2) r = XrMatchPoint{ux(rng), uy(rng), 0, 0};
        ref.push_back(r);
        test.push_back(t);
    }
}

void Registration(benchmark::State& st) {
    std::vector<XrMatchPoint> ref, test;
    Pairs(ref, test);
    uint16_t idx[60];
    uint16_t m = 0;
    for (auto _ : st) {
        m = XrRansacNewAngle(ref.data(), test.data(), 60, nullptr, idx);
        benchmark::DoNotOptimize(m);
    }
    st.counters["inliers"] = m;
}
BENCHMARK(Registration)->Unit(benchmark::kMicrosecond);

const float kT1[6] = {0.9950042f, -0.0998334f, 6.0f, 0.0998334f, 0.9950042f, -4.0f};
const float kT2[6] = {0.9800666f, 0.1986693f, -5.0f, -0.1986693f, 0.9800666f, 7.0f};

void FrameIntersection(benchmark::State& st) {
    float a1 = 0, a2 = 0, common = 0;
    for (auto _ : st) {
        XrCalcOverlapAreas(kT1, kT2, kCols, kRows, &a1, &a2, &common);
        benchmark::DoNotOptimize(common);
    }
    st.counters["area"] = common;
}
BENCHMARK(FrameIntersection)->Unit(benchmark::kMicrosecond);

#ifdef FP_BENCH_WITH_FEATURES2D
void OpenCvHammingKnn(benchmark::State& st) {
    Tpl s, e;
    Make(s, e, true);
    cv::Mat ds(kFeatures, 32, CV_8U), de(kFeatures, 32, CV_8U);
    for (int i = 0; i < kFeatures; ++i) {
        std::memcpy(ds.ptr(i), s.f[i].descriptor, 32);
        std::memcpy(de.ptr(i), e.f[i].descriptor, 32);
    }
    cv::BFMatcher bf(cv::NORM_HAMMING);
    std::vector<std::vector<cv::DMatch>> knn;
    for (auto _ : st) {
        bf.knnMatch(ds, de, knn, 2);
        benchmark::DoNotOptimize(knn.data());
    }
}
BENCHMARK(OpenCvHammingKnn)->Unit(benchmark::kMicrosecond);

std::vector<cv::Point2f> Frame(const float* t) {
    std::vector<cv::Point2f> q;
    const float c[4][2] = {{0, 0}, {kCols - 1.0f, 0}, {kCols - 1.0f, kRows - 1.0f}, {0, kRows - 1.0f}};
    for (const auto& p : c) {
        if (t == nullptr)
            q.emplace_back(p[0], p[1]);
        else
            q.emplace_back(t[0] * p[0] + t[1] * p[1] + t[2], t[3] * p[0] + t[4] * p[1] + t[5]);
    }
    return q;
}

// The same work as the frame intersection: both frame overlaps, then theirs.
void OpenCvIntersectConvexConvex(benchmark::State& st) {
    const auto f = Frame(nullptr), q1 = Frame(kT1), q2 = Frame(kT2);
    std::vector<cv::Point2f> a, b, c;
    float area = 0;
    for (auto _ : st) {
        cv::intersectConvexConvex(f, q1, a);
        cv::intersectConvexConvex(f, q2, b);
        area = cv::intersectConvexConvex(a, b, c);
        benchmark::DoNotOptimize(area);
    }
    st.counters["area"] = area;
}
BENCHMARK(OpenCvIntersectConvexConvex)->Unit(benchmark::kMicrosecond);
#endif

#ifdef FP_BENCH_WITH_CALIB3D
void OpenCvEstimateAffinePartial2D(benchmark::State& st) {
    std::vector<XrMatchPoint> ref, test;
    Pairs(ref, test);
    std::vector<cv::Point2f> from, to;
    for (size_t i = 0; i < ref.size(); ++i) {
        from.emplace_back(test[i].x, test[i].y);
        to.emplace_back(ref[i].x, ref[i].y);
    }
    cv::Mat inl;
    for (auto _ : st) {
        cv::setRNGSeed(1);
        cv::Mat m = cv::estimateAffinePartial2D(from, to, inl, cv::RANSAC, 1.2);
        benchmark::DoNotOptimize(m.data);
    }
    st.counters["inliers"] = cv::countNonZero(inl);
}
BENCHMARK(OpenCvEstimateAffinePartial2D)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
