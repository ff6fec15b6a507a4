// SSE2 for the image-core kernels that the compiler does not vectorise well
// on its own. SSE2 is part of every x86-64 processor (and of the 32-bit
// builds, which compute in SSE2), so no processor check is needed at run
// time. Every kernel that uses it keeps its plain loop, which is the
// reference the tests compare with, the build for other processors
// (XR_SIMD_SSE2 0) and the tail of each row.
//
// AVX2 is not part of the baseline: 64-bit builds with GCC or Clang compile a
// few kernels a second time for it (XR_TARGET_AVX2) and choose them at run
// time when the processor has it (XrUseAvx2). Those kernels give exactly the
// bits of their SSE2 twins; the build flags never change (no -mavx2). FMA is
// a feature of its own: the few kernels that use it on purpose (XrDivExactFma)
// are compiled a third time (XR_TARGET_AVX2_FMA) and chosen by XrUseAvx2Fma;
// the build contracts nothing by itself (-ffp-contract=off).
#pragma once

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define XR_SIMD_SSE2 1
#include <emmintrin.h>
#else
#define XR_SIMD_SSE2 0
#endif

#include <cstdint>

// block(i) at i = 0, L, 2 L, .. and once more ending at n (n >= L): a run of
// blocks of L pixels whose last block ends at the run's end and writes a few
// outputs a second time, for kernels whose outputs do not feed their inputs.
// Always inlined, so that an AVX2 caller's block is inlined with it.
template <int L, typename Block>
__attribute__((always_inline)) inline void XrBlocksOf(int32_t n, Block block) {
    int32_t i = 0;
    for (; i + L <= n; i += L) {
        block(i);
    }
    if (i < n) {
        block(n - L);
    }
}

// False lets the tests run the SSE2 kernels on a processor with AVX2 (no
// effect in builds without the AVX2 kernels).
inline bool g_xrAvx2Allowed = true;
// False lets the tests run the AVX2 kernels without FMA on a processor with
// both.
inline bool g_xrFmaAllowed = true;

#if XR_SIMD_SSE2 && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define XR_SIMD_AVX2 1
#include <immintrin.h>
#define XR_TARGET_AVX2 __attribute__((target("avx2")))

// The processor check runs once; the answer is kept.
inline bool XrUseAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has && g_xrAvx2Allowed;
}

#define XR_TARGET_AVX2_FMA __attribute__((target("avx2,fma")))

// AVX2 and FMA both (a processor may have AVX2 without FMA); checked once.
inline bool XrUseAvx2Fma() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
    }();
    return has && g_xrAvx2Allowed && g_xrFmaAllowed;
}

// x / d, correctly rounded as by the divider, for a constant d, without the
// divider: y = RN(1 / d), q = RN(x y), the residual e = x - q d is exact in one
// fused multiply-add, and RN(q + e y) (a second one) is the quotient. That
// last step is not exact for every d and x, so each use keeps to a divisor and
// a range that were compared with the division for every float of it:
// - d = 3, 5, 7 and 9: every one of the 2^32 float patterns gives the
//   division's bits (NaN payloads too) except -0 (gives +0) and the
//   infinities (give NaN);
// - d = 2 pi (the float 6.2831855): equal for 0 and for every |x| from 2^-104
//   up (no infinity); below that the residual loses bits and some quotients
//   differ in their last bit.
// The product by -d keeps a NaN's sign (no negated form of the instruction).
XR_TARGET_AVX2_FMA inline __m256 XrDivExactFma(__m256 x, float d) {
    const __m256 y = _mm256_set1_ps(1.0f / d);
    const __m256 q = _mm256_mul_ps(x, y);
    const __m256 e = _mm256_fmadd_ps(q, _mm256_set1_ps(-d), x);
    return _mm256_fmadd_ps(e, y, q);
}

// Four 8-float vectors transposed within each 128-bit half (moves only):
// lane k of half h of m[j] goes to lane j of half h of m[k]. No lane crosses
// a half, which costs little on processors that split 256-bit work.
XR_TARGET_AVX2 inline void XrTranspose4x2(__m256 m[4]) {
    const __m256 a0 = _mm256_unpacklo_ps(m[0], m[1]);
    const __m256 a1 = _mm256_unpacklo_ps(m[2], m[3]);
    const __m256 a2 = _mm256_unpackhi_ps(m[0], m[1]);
    const __m256 a3 = _mm256_unpackhi_ps(m[2], m[3]);
    m[0] = _mm256_shuffle_ps(a0, a1, 0x44);
    m[1] = _mm256_shuffle_ps(a0, a1, 0xEE);
    m[2] = _mm256_shuffle_ps(a2, a3, 0x44);
    m[3] = _mm256_shuffle_ps(a2, a3, 0xEE);
}
#else
#define XR_SIMD_AVX2 0
inline bool XrUseAvx2() { return false; }
inline bool XrUseAvx2Fma() { return false; }
#endif
