// Test side of the anti-spoofing network: a plain implementation of the
// forward pass written from the network's stated steps (nested loops over
// [channel][row][column] arrays, its own bilinear resampling from the
// resampling rule, its own input transform; nothing of the library), seeded
// random weights, the "level" weights whose class follows the mean input
// level, and an arena fixture. Shared by the network tests and the tests of
// ormel_algo_anti_spoofing.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "algorithm/core/memory.h"
#include "algorithm/liveness/as_weights.h"
#include "tests/algorithm/api/api_test_support.h"

namespace astest {

// Uniform floats in [lo, hi) from the raw generator output (no library
// distribution, so the same values everywhere).
inline float uniform(std::mt19937& rng, float lo, float hi) {
    return lo + (hi - lo) * static_cast<float>(rng() >> 8) * (1.0f / 16777216.0f);
}

// Weights of trained-looking magnitudes: convolutions in [-0.5, 0.5), scales
// in [0.5, 1.5), shifts in [-0.3, 0.3), so that the ReLUs keep part of every
// map and both classes occur over a few seeds.
inline as_weights_t random_weights(uint32_t seed) {
    std::mt19937 rng(seed);
    as_weights_t w;
    auto fill = [&](float* p, int n, float lo, float hi) {
        for (int i = 0; i < n; ++i) p[i] = uniform(rng, lo, hi);
    };
    fill(w.conv1_weight, 144, -0.5f, 0.5f);
    float* scales[] = {w.bn1_scale, w.bn2_scale, w.bn3_scale, w.bn4_scale, w.bn5_scale};
    float* shifts[] = {w.bn1_shift, w.bn2_shift, w.bn3_shift, w.bn4_shift, w.bn5_shift};
    for (float* s : scales) fill(s, 16, 0.5f, 1.5f);
    for (float* s : shifts) fill(s, 16, -0.3f, 0.3f);
    fill(w.pw1_weight, 256, -0.5f, 0.5f);
    fill(w.pw2_weight, 256, -0.5f, 0.5f);
    fill(w.pw3_weight, 256, -0.5f, 0.5f);
    fill(w.fc_weight, 32, -1.0f, 1.0f);
    fill(w.fc_bias, 2, -0.1f, 0.1f);
    return w;
}

// Channel 0 of the stem reads the centre of each 3 x 3 window (never the zero
// border) and is lifted by 1 so that the ReLU keeps it; every block adds 0;
// bn5 takes the 1 away again, and the dense layer scores +g0 for class 1 and
// -g0 for class 0. So score[1] = -score[0] = the mean of the sampled values v
// = (cut value - 127.5) x 0.0078125: the live class wins for a frame brighter
// than 127.5 after the transform (raw near 500), loses for a dark one.
inline as_weights_t level_weights() {
    as_weights_t w;
    std::memset(&w, 0, sizeof w);
    w.conv1_weight[4] = 1.0f;
    for (int c = 0; c < 16; ++c) w.bn1_scale[c] = w.bn5_scale[c] = 1.0f;
    w.bn1_shift[0] = 1.0f;
    w.bn5_shift[0] = -1.0f;
    w.fc_weight[0 * 16 + 0] = -1.0f;
    w.fc_weight[1 * 16 + 0] = 1.0f;
    return w;
}

// The forward pass from its steps. frame: rows x cols floats after the input
// transform. Returns the class, scores in score.
inline int32_t reference_net(const std::vector<float>& frame, uint32_t rows, uint32_t cols,
                             const as_weights_t& w, float score[2]) {
    static float a[40][40];
    // Resampling: base positions from running sums of (n - 1) / 40, weights
    // from the fractional parts of i x (n / 40).
    const float step_r = static_cast<float>(rows - 1) / 40.0f, step_c = static_cast<float>(cols - 1) / 40.0f;
    const float ratio_r = static_cast<float>(rows) / 40.0f, ratio_c = static_cast<float>(cols) / 40.0f;
    float sum_r = 0.0f;
    for (int y = 0; y < 40; ++y) {
        const int r0 = static_cast<int>(sum_r);
        const float py = static_cast<float>(y) * ratio_r;
        const float fy = py - static_cast<float>(static_cast<int>(py));
        float sum_c = 0.0f;
        for (int x = 0; x < 40; ++x) {
            const int c0 = static_cast<int>(sum_c);
            const float px = static_cast<float>(x) * ratio_c;
            const float fx = px - static_cast<float>(static_cast<int>(px));
            const float s00 = frame[r0 * cols + c0], s01 = frame[r0 * cols + c0 + 1];
            const float s10 = frame[(r0 + 1) * cols + c0], s11 = frame[(r0 + 1) * cols + c0 + 1];
            const float top = (s01 - s00) * fx + s00;
            const float bottom = (s11 - s10) * fx + s10;
            a[y][x] = (bottom - top) * fy + top;
            sum_c = sum_c + step_c;
        }
        sum_r = sum_r + step_r;
    }
    // Cut to whole numbers, centre, pad with a zero border.
    static float padded[42][42];
    std::memset(padded, 0, sizeof padded);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            padded[y + 1][x + 1] = (static_cast<float>(static_cast<int32_t>(a[y][x])) - 127.5f) * 0.0078125f;
    // Stem.
    static float stem[16][20][20];
    for (int c = 0; c < 16; ++c)
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                float acc = 0.0f;
                for (int ky = 0; ky < 3; ++ky)
                    for (int kx = 0; kx < 3; ++kx)
                        acc += w.conv1_weight[c * 9 + ky * 3 + kx] * padded[2 * y + ky][2 * x + kx];
                acc = acc * w.bn1_scale[c] + w.bn1_shift[c];
                stem[c][y][x] = acc < 0.0f ? 0.0f : acc;
            }
    auto pool = [](const float(*in)[20][20], float(*out)[10][10]) {
        for (int c = 0; c < 16; ++c)
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 10; ++x)
                    out[c][y][x] = (in[c][2 * y][2 * x] + in[c][2 * y + 1][2 * x] + in[c][2 * y][2 * x + 1] +
                                    in[c][2 * y + 1][2 * x + 1]) *
                                   0.25f;
    };
    static float p1[16][10][10];
    pool(stem, p1);
    static const int dxs[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
    static const int dys[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
    // Block 1 at 20 x 20.
    static float shifted[16][20][20];
    for (int c = 0; c < 16; ++c)
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                const int sy = c < 8 ? y + dys[c] : y, sx = c < 8 ? x + dxs[c] : x;
                shifted[c][y][x] = sy >= 0 && sy < 20 && sx >= 0 && sx < 20 ? stem[c][sy][sx] : 0.0f;
            }
    static float b1[16][20][20];
    for (int o = 0; o < 16; ++o)
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                float acc = 0.0f;
                for (int i = 0; i < 16; ++i) acc += w.pw1_weight[o * 16 + i] * shifted[i][y][x];
                acc = acc * w.bn2_scale[o] + w.bn2_shift[o];
                b1[o][y][x] = acc < 0.0f ? 0.0f : acc;
            }
    static float xmap[16][10][10];
    pool(b1, xmap);
    // Blocks 2 and 3 at 10 x 10: Q = scale-shifted pointwise convolution of the
    // shifted map.
    auto block = [&](const float(*in)[10][10], const float* pw, const float* scale, const float* shift,
                     float(*q)[10][10]) {
        static float s[16][10][10];
        for (int c = 0; c < 16; ++c)
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 10; ++x) {
                    const int sy = c < 8 ? y + dys[c] : y, sx = c < 8 ? x + dxs[c] : x;
                    s[c][y][x] = sy >= 0 && sy < 10 && sx >= 0 && sx < 10 ? in[c][sy][sx] : 0.0f;
                }
        for (int o = 0; o < 16; ++o)
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 10; ++x) {
                    float acc = 0.0f;
                    for (int i = 0; i < 16; ++i) acc += pw[o * 16 + i] * s[i][y][x];
                    q[o][y][x] = acc * scale[o] + shift[o];
                }
    };
    static float q[16][10][10];
    block(xmap, w.pw2_weight, w.bn3_scale, w.bn3_shift, q);
    for (int c = 0; c < 16; ++c)
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                const float v = xmap[c][y][x] + q[c][y][x];
                xmap[c][y][x] = v < 0.0f ? 0.0f : v;
            }
    block(xmap, w.pw3_weight, w.bn4_scale, w.bn4_shift, q);
    // The last residual adds the pooled stem; then the head.
    float g[16];
    for (int c = 0; c < 16; ++c) {
        float sum = 0.0f;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                const float v = p1[c][y][x] + q[c][y][x];
                sum += v < 0.0f ? 0.0f : v;
            }
        g[c] = sum / 100.0f * w.bn5_scale[c] + w.bn5_shift[c];
    }
    for (int j = 0; j < 2; ++j) {
        float s = w.fc_bias[j];
        for (int k = 0; k < 16; ++k) s += g[k] * w.fc_weight[j * 16 + k];
        score[j] = s;
    }
    return score[1] > score[0] ? 1 : 0;
}

// The profile's input transform of raw frames: negated in 16 bits and read as
// signed, clamped to [low, high], shifted by -low and scaled.
inline std::vector<float> transformed_raw(const std::vector<uint16_t>& raw, bool profile_128x80) {
    const float low = profile_128x80 ? -3500.0f : -2500.0f, high = profile_128x80 ? -500.0f : -200.0f;
    const float scale = profile_128x80 ? 0.085f : 0.110869f;
    std::vector<float> out(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        float v = static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(65536u - raw[i])));
        v = v < low ? low : v;
        v = v > high ? high : v;
        out[i] = (v + -low) * scale;
    }
    return out;
}

// An arena of 1 MB behind the library's hooks, the log captured at every
// level.
class ArenaTest : public ::testing::Test {
  protected:
    static constexpr uint32_t kArena = 1u << 20;
    void SetUp() override {
        arena_.assign(kArena / 8, 0);
        mem_init(arena_.data(), kArena);
        algotest::lines().clear();
        log_set_callback(algotest::capture);
        log_set_level(0);
    }
    void TearDown() override {
        algotest::alloc_failer::remove();
        log_set_level(6);
        algo_log = nullptr;
    }

  private:
    std::vector<uint64_t> arena_;
};

}  // namespace astest
