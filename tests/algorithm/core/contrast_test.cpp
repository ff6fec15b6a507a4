// Local contrast ramps, local-mean normalisation, detail gain, gamma, the
// signal-to-noise measure and Perona-Malik diffusion: hand-worked fixtures
// and the refusals that leave t unchanged.
#include "algorithm/core/contrast.h"

#include <cmath>

#include "algorithm/core/filters_box.h"
#include "tests/algorithm/core/core_test_support.h"
#include "tests/algorithm/core/kernel_test_util.h"
#include "tests/algorithm/core/plane_test_util.h"

namespace {

TEST_F(CoreTest, RampsOfAConstantImage) {
    tensor_t* t = pt::constant(6, 5, 40.0f);
    local_ramp(t, 1, 10.0f);
    kt::expect_values(t, std::vector<double>(30, 127.5));
    tensor_free(t);
    t = pt::constant(6, 5, 40.0f);
    local_ramp_window(t, 1);
    kt::expect_values(t, std::vector<double>(30, 1.5));
    tensor_free(t);
    t = pt::constant(9, 9, 40.0f);
    local_ramp_gaussian(t, 1, 1.0f);
    kt::expect_near(t, std::vector<double>(81, 1.5), 1e-4);
    tensor_free(t);
}

TEST_F(CoreTest, RampsLimitTheBand) {
    // A step from 0 to 90 over 4 columns: box means (r = 1) 0, 30, 60, 90
    // across, the same on every row.
    std::vector<double> step;
    for (int y = 0; y < 3; ++y)
        for (double v : {0.0, 0.0, 90.0, 90.0}) step.push_back(v);
    tensor_t* t = kt::plane(4, 3, step);
    local_ramp(t, 1, 40.0f);  // band of 40 around each mean
    std::vector<double> ramp;
    for (int y = 0; y < 3; ++y)
        for (double v : {127.5, 0.0, 255.0, 127.5}) ramp.push_back(v);
    kt::expect_near(t, ramp, 1e-3);
    tensor_free(t);
    t = kt::plane(4, 3, step);
    local_ramp_window(t, 1);  // band of 3
    std::vector<double> window;
    for (int y = 0; y < 3; ++y)
        for (double v : {1.5, 0.0, 3.0, 1.5}) window.push_back(v);
    kt::expect_near(t, window, 1e-4);
    tensor_free(t);
}

TEST_F(CoreTest, NormalizeLocalMean) {
    tensor_t* t = pt::constant(5, 4, 6.0f);
    normalize_local_mean(t, 1);
    kt::expect_values(t, std::vector<double>(20, 6.0));
    tensor_free(t);
    // Means 0 and 2 in the two halves: the zero half becomes NaN (0 / 0).
    std::vector<double> v;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) v.push_back(x < 3 ? 0.0 : 2.0);
    t = kt::plane(6, 4, v);
    normalize_local_mean(t, 0);
    for (uint32_t i = 0; i < 24; ++i)
        if (i % 6 < 3)
            EXPECT_TRUE(std::isnan(kt::load(t, i))) << i;
        else
            EXPECT_EQ(kt::load(t, i), 2.0) << i;
    tensor_free(t);
}

TEST_F(CoreTest, DetailGainScalesTheDetailByTheCappedGain) {
    const pt::image src = pt::grey_values(10, 8, 6);
    tensor_t* t = pt::tensor_of(src);
    tensor_t* mean = pt::tensor_of(src);
    box_filter(mean, 1);
    // b so large that the cap a always applies where the root is not 0.
    local_detail_gain(t, 1, 2.0f, 1e30f);
    int zeros = 0;
    for (uint32_t i = 0; i < t->num; ++i) {
        const double expected = 2.0 * (static_cast<float>(src.v[i]) - static_cast<float>(kt::load(mean, i)));
        if (kt::load(t, i) == 0.0 && expected != 0.0)
            ++zeros;  // where the shifted variance is 0 the gain is 0
        else
            EXPECT_NEAR(kt::load(t, i), expected, 1e-4) << i;
    }
    EXPECT_LE(zeros, 4);
    tensor_free(t);
    tensor_free(mean);
    // A constant image has no detail.
    t = pt::constant(6, 6, 3.0f);
    local_detail_gain(t, 1, 2.0f, 1.0f);
    kt::expect_values(t, std::vector<double>(36, 0.0));
    tensor_free(t);
}

TEST_F(CoreTest, GammaTransforms) {
    tensor_t* t = kt::make(ELEM_FLOAT, {1, 2, 4});
    gamma_keep_max(t, 1.0f);
    kt::expect_values(t, {1, 2, 4});
    gamma_keep_max(t, 0.5f);  // 4 (x / 4)^0.5
    kt::expect_near(t, {2, 2.8284271, 4}, 1e-6);
    tensor_free(t);
    t = kt::make(ELEM_FLOAT, {1, 2, 4});
    gamma_normalised(t, 1.0f);
    kt::expect_values(t, {0.25, 0.5, 1});
    gamma_normalised(t, 2.0f);
    kt::expect_values(t, {0.0625, 0.25, 1});
    tensor_free(t);
}

TEST_F(CoreTest, SignalToNoise) {
    tensor_t* a = kt::make(ELEM_FLOAT, {1, 2});
    tensor_t* b = kt::make(ELEM_FLOAT, {1, 1});
    tensor_t* zero = kt::make(ELEM_FLOAT, {0, 0});
    EXPECT_NEAR(snr_db(a, b), 3.0103, 1e-4);
    EXPECT_EQ(snr_db(a, a), INFINITY);
    EXPECT_EQ(snr_db(a, zero), -INFINITY);
    for (tensor_t* t : {a, b, zero}) tensor_free(t);
}

TEST_F(CoreTest, PeronaMalikDiffusion) {
    // One step from a single 1 in the middle of a 3 x 3 field, kappa 1,
    // lambda 0.25: the centre loses 4 e^-1 / 4, its edge neighbours see it
    // twice (once through the reflection), the corners not at all.
    tensor_t* t = kt::plane(3, 3, {0, 0, 0, 0, 1, 0, 0, 0, 0});
    perona_malik_diffusion(t, 1.0f, 0.25f, 1, 1);
    const double e = std::exp(-1.0);
    kt::expect_near(t, {0, e / 2, 0, e / 2, 1 - e, e / 2, 0, e / 2, 0}, 1e-6);
    tensor_free(t);
    // No step, no flow, no gradient: unchanged.
    const pt::image src = pt::grey_values(7, 6, 1);
    for (auto [lambda, iterations] : {std::pair{0.25f, 0u}, std::pair{0.0f, 3u}}) {
        t = pt::tensor_of(src);
        perona_malik_diffusion(t, 10.0f, lambda, 1, iterations);
        kt::expect_values(t, src.v);
        tensor_free(t);
    }
    t = pt::constant(7, 6, 5.0f);
    perona_malik_diffusion(t, 10.0f, 0.2f, 2, 4);
    kt::expect_values(t, std::vector<double>(42, 5.0));
    tensor_free(t);
}

TEST_F(CoreTest, ContrastOperatorsRefuseWhatTheyCannotFilter) {
    const pt::image src = pt::grey_values(3, 3, 2);
    struct {
        const char* name;
        void (*run)(tensor_t*);
    } ops[] = {
        {"ramp", [](tensor_t* t) { local_ramp(t, 2, 10.0f); }},
        {"ramp window", [](tensor_t* t) { local_ramp_window(t, 2); }},
        {"ramp gaussian", [](tensor_t* t) { local_ramp_gaussian(t, 0, -1.0f); }},
        {"normalise", [](tensor_t* t) { normalize_local_mean(t, 2); }},
        {"detail gain", [](tensor_t* t) { local_detail_gain(t, 2, 1.0f, 1.0f); }},
        {"diffusion", [](tensor_t* t) { perona_malik_diffusion(t, 1.0f, 0.25f, 3, 1); }},
    };
    for (const auto& op : ops) {
        tensor_t* t = pt::tensor_of(src);
        op.run(t);
        kt::expect_values(t, src.v, op.name);
        tensor_free(t);
    }
    // Short of room for the copies, each gives all of its result or nothing.
    for (const auto& op : ops)
        pt::expect_all_or_nothing([] { return pt::grey(16, 16, 3); }, op.run, default_arena, 256, 8192);
}

}  // namespace
