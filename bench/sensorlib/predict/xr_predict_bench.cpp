// Timings of the predictors: the forward pass of each of the six models on
// the weights beside the binaries, the single-image input preparation (Q12
// resize and scaling, with OpenCV's bilinear resize as its twin) from each
// sensor size to each model size, and the pair preparation at 196 x 40.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/sensorlib/imagecore/xr_bench_support.h"
#include "sensorlib/predict/xr_cnn_models.h"
#include "sensorlib/predict/xr_model_input.h"
#include "sensorlib/predict/xr_pair_input.h"

#ifdef FP_BENCH_WITH_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Test image scaled to floats between 0 and 1. The parameters are rows first, as the models are
// named, and are swapped for Fingerprint.
std::vector<float> Input(int rows, int cols) {
    const std::vector<uint8_t> px = xrbench::Fingerprint(cols, rows);
    std::vector<float> f(px.size());
    for (size_t i = 0; i < px.size(); ++i) f[i] = px[i] / 255.0f;
    return f;
}

// Ends the whole program on a nonzero status, so benchmarks still waiting don't run either.
void Require(int32_t status, const char* what) {
    if (status != 0) {
        std::fprintf(stderr, "%s failed (weight files missing?)\n", what);
        std::exit(1);
    }
}

// The library may call a benchmark function several times while it settles the iteration count, so
// each call initialises and releases the model itself, both outside the timed loop. The forward
// function receives a bare pointer without a length: rows and cols must therefore match the
// model's input.
void Single(benchmark::State& st, int32_t (*init)(), int32_t (*forward)(const float*), int32_t (*release)(),
            int rows, int cols) {
    Require(init(), "model initialisation");
    const std::vector<float> in = Input(rows, cols);
    for (auto _ : st) {
        benchmark::DoNotOptimize(forward(in.data()));
    }
    release();
}

// Adapter: this initialiser takes an argument, while Single expects a function without one.
int32_t Init120() { return no_finger_model_120x40_init(0); }

// Does what Single does, for a model whose forward pass takes two images. Both inputs hold the
// same pixels, because the generator starts from a fixed seed.
void Pair(benchmark::State& st) {
    Require(fake_finger_pair_model_init(), "pair model initialisation");
    const std::vector<float> a = Input(160, 40);
    const std::vector<float> b = Input(160, 40);
    for (auto _ : st) {
        benchmark::DoNotOptimize(fake_finger_pair_model_forward(a.data(), b.data()));
    }
    fake_finger_pair_model_release();
}

// Rows come first here but columns first in xrbench::Size2, so {160, 40} means 160 rows of 40
// columns.
struct ModelSize {
    int rows, cols;
};
constexpr ModelSize kModelSizes[] = {{160, 40}, {80, 64}, {120, 40}, {40, 40}};

void PrepInput(benchmark::State& st, int cols, int rows, ModelSize m) {
    const std::vector<uint8_t> img = xrbench::Fingerprint(cols, rows);
    std::vector<float> out(static_cast<size_t>(m.rows) * m.cols);
    for (auto _ : st) {
        XrPrepModelInput(img.data(), rows, cols, m.rows, m.cols, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}

#ifdef FP_BENCH_WITH_OPENCV
void PrepInputCv(benchmark::State& st, int cols, int rows, ModelSize m) {
    const std::vector<uint8_t> img = xrbench::Fingerprint(cols, rows);
    // The cast is needed because the Mat constructor takes a non-const pointer; the image is only
    // read as the source of the resize.
    const cv::Mat src(rows, cols, CV_8UC1, const_cast<uint8_t*>(img.data()));
    cv::Mat bytes, out;
    for (auto _ : st) {
        // cv::Size wants the width first, hence columns before rows. Both output images are
        // allocated in the first iteration and reused afterwards.
        cv::resize(src, bytes, cv::Size(m.cols, m.rows), 0, 0, cv::INTER_LINEAR);
        bytes.convertTo(out, CV_32F, 1.0 / 255.0);
        benchmark::DoNotOptimize(out.data);
    }
}
#endif

void PairPrep(benchmark::State& st) {
    const std::vector<float> e0 = Input(196, 40), l0 = Input(196, 40);
    std::vector<float> e, l, a(160 * 40), b(160 * 40);
    const float alignment[6] = {0.98f, -0.17f, 4.0f, 0.17f, 0.98f, -2.0f};
    for (auto _ : st) {
        // The scaling below works in place, so the inputs are refilled each time. Without that,
        // 0.5 would become 127.5 in the first iteration and could be multiplied by 255 again in
        // the next. Copying and scaling are included in the measured time.
        e = e0;
        l = l0;
        for (float& v : e) v *= 255.0f;
        for (float& v : l) v *= 255.0f;
        XrPrepFakeFingerPairInput(e.data(), l.data(), a.data(), b.data(), alignment, 196, 40, 160, 40);
        benchmark::DoNotOptimize(a.data());
    }
}

// Registers the full grid of 5 sensor sizes by 4 model sizes, 20 benchmarks per name. Names put
// columns first, as in ModelInput/80x128_to_40x160.
void RegisterPrep(const char* name, void (*fn)(benchmark::State&, int, int, ModelSize)) {
    for (const xrbench::Size2 s : xrbench::kSizes) {
        for (const ModelSize m : kModelSizes) {
            const std::string full = std::string(name) + "/" + std::to_string(s.cols) + "x" +
                                     std::to_string(s.rows) + "_to_" + std::to_string(m.cols) + "x" +
                                     std::to_string(m.rows);
            // Captured by value, since the benchmark runs long after these loop variables are
            // gone.
            benchmark::RegisterBenchmark(full.c_str(), [fn, s, m](benchmark::State& st) {
                fn(st, s.cols, s.rows, m);
            })->Unit(benchmark::kMicrosecond);
        }
    }
}

const bool kRegistered = [] {
    // The second parameter is generic so that it accepts both a plain function such as Pair and
    // the lambdas that bind a model to Single.
    auto reg = [](const char* name, auto fn) {
        benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMicrosecond);
    };
    reg("Forward/fake_finger_pair_model", Pair);
    reg("Forward/fake_finger_model_160x40", [](benchmark::State& st) {
        Single(st, fake_finger_model_160x40_init, fake_finger_model_160x40_forward,
               fake_finger_model_160x40_release, 160, 40);
    });
    reg("Forward/fake_finger_model_80x64", [](benchmark::State& st) {
        Single(st, fake_finger_model_80x64_init, fake_finger_model_80x64_forward,
               fake_finger_model_80x64_release, 80, 64);
    });
    reg("Forward/no_finger_model_40x40", [](benchmark::State& st) {
        Single(st, no_finger_model_40x40_init, no_finger_model_40x40_forward, no_finger_model_40x40_release,
               40, 40);
    });
    reg("Forward/no_finger_model_120x40", [](benchmark::State& st) {
        Single(st, Init120, no_finger_model_120x40_forward, no_finger_model_120x40_release, 120, 40);
    });
    reg("Forward/no_finger_model_120x40b", [](benchmark::State& st) {
        Single(st, no_finger_model_120x40b_init, no_finger_model_120x40b_forward,
               no_finger_model_120x40b_release, 120, 40);
    });
    // The name gives columns by rows, whereas the call inside PairPrep passes 196, 40, 160, 40 as
    // rows and columns.
    reg("PairInput/40x196_to_40x160", PairPrep);
    RegisterPrep("ModelInput", PrepInput);
#ifdef FP_BENCH_WITH_OPENCV
    RegisterPrep("opencv/ModelInput", PrepInputCv);
#endif
    return true;
}();

}  // namespace
