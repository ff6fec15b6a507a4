// The exact quotient by a constant without the divider (XrDivExactFma)
// against the division, for each divisor over the range its users reach: a
// dense run of floats, both ends, the floats around every power of two and
// random ones; NaN keeps its bits. On a processor without AVX2 and FMA there
// is nothing to compare. The choice of the FMA kernels follows the processor
// and both test switches (the division forms are only tested through them).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "sensorlib/imagecore/xr_simd.h"

namespace {

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

float FromBits(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

#if XR_SIMD_AVX2
// The first input (in order) whose lanes disagree with x / d, or -1.
XR_TARGET_AVX2_FMA int64_t FirstMismatch(const std::vector<float>& xs, float d) {
    std::vector<float> in(xs);
    while (in.size() % 8 != 0) in.push_back(0.0f);
    alignas(32) float got[8];
    for (size_t i = 0; i < in.size(); i += 8) {
        _mm256_store_ps(got, XrDivExactFma(_mm256_loadu_ps(in.data() + i), d));
        for (size_t k = 0; k < 8; ++k) {
            // A volatile divisor keeps the reference a run-time division.
            volatile float vd = d;
            if (Bits(got[k]) != Bits(in[i + k] / vd)) return static_cast<int64_t>(i + k);
        }
    }
    return -1;
}
#endif

// Floats of [lo, hi] (bit patterns, both positive): every stride-th one, both
// ends, the few around every power of two inside, and random ones.
std::vector<float> Sample(float lo, float hi, uint32_t stride, uint32_t seed) {
    const uint32_t a = Bits(lo), b = Bits(hi);
    std::vector<float> xs;
    for (uint32_t u = a; u <= b && u >= a; u += stride) xs.push_back(FromBits(u));
    xs.push_back(lo);
    xs.push_back(hi);
    for (int e = -149; e <= 127; ++e) {
        const uint32_t p = Bits(std::ldexp(1.0f, e));
        for (uint32_t u = p - 3; u <= p + 3; ++u) {
            if (u >= a && u <= b) xs.push_back(FromBits(u));
        }
    }
    std::mt19937 rng{seed};
    std::uniform_int_distribution<uint32_t> pattern(a, b), value(0, (1u << 24) - 1);
    for (int k = 0; k < 200000; ++k) {
        xs.push_back(FromBits(pattern(rng)));
        xs.push_back(lo + (hi - lo) * static_cast<float>(value(rng)) / 16777216.0f);
    }
    return xs;
}

TEST(XrDivExactFma, GivesTheQuotientsBitsOverEachCheckedRange) {
#if XR_SIMD_AVX2
    if (!XrUseAvx2Fma()) GTEST_SKIP() << "no AVX2 with FMA on this processor";
    // The series' divisors over [0, 1] (every float of it is 0x3F800001
    // patterns: a prime stride near 1000 visits about a million), and NaN.
    std::vector<float> unit = Sample(0.0f, 1.0f, 1009, 7u);
    for (const uint32_t nan : {0x7FC00000u, 0x7FC12345u, 0xFFC00001u, 0x7FFFFFFFu})
        unit.push_back(FromBits(nan));
    for (const float d : {3.0f, 5.0f, 7.0f, 9.0f}) {
        const int64_t bad = FirstMismatch(unit, d);
        EXPECT_EQ(bad, -1) << "d " << d << " x " << (bad < 0 ? 0.0f : unit[static_cast<size_t>(bad)]);
    }
    // 2 pi: eight times an angle of [0, 2 pi), from 2^-104 (and 0).
    const float twoPi = 2.0f * 3.14159265358979323846f;
    std::vector<float> turn = Sample(std::ldexp(1.0f, -104), 8.0f * twoPi, 1009, 8u);
    turn.push_back(0.0f);
    const int64_t bad = FirstMismatch(turn, twoPi);
    EXPECT_EQ(bad, -1) << "x " << (bad < 0 ? 0.0f : turn[static_cast<size_t>(bad)]);
    // Below 2^-104 the residual loses bits: this quotient is a last bit off,
    // so that range stays out of what the form promises.
    EXPECT_EQ(FirstMismatch({0x1.3d8f4p-105f}, twoPi), 0);
#else
    GTEST_SKIP() << "no AVX2 kernels in this build";
#endif
}

TEST(XrUseAvx2Fma, FollowsTheProcessorAndBothSwitches) {
#if XR_SIMD_AVX2
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    const bool has = avx2 && __builtin_cpu_supports("fma") != 0;
#else
    const bool avx2 = false, has = false;
#endif
    struct Case {
        bool avx2, fma, want;
    } cases[] = {{true, true, has}, {true, false, false}, {false, true, false}, {false, false, false}};
    for (const Case& c : cases) {
        g_xrAvx2Allowed = c.avx2;
        g_xrFmaAllowed = c.fma;
        EXPECT_EQ(XrUseAvx2Fma(), c.want) << c.avx2 << c.fma;
        EXPECT_EQ(XrUseAvx2(), avx2 && c.avx2) << "the FMA switch leaves AVX2 alone";
    }
    g_xrAvx2Allowed = true;
    g_xrFmaAllowed = true;
}

}  // namespace
