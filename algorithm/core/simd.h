// SSE2 for the tensor-core kernels that the compiler does not vectorise well
// on its own. SSE2 is part of every x86-64 processor (and of the 32-bit
// builds, which compute in SSE2), so no processor check is needed at run
// time. Every kernel that uses it keeps its plain loop, which is the
// reference the tests compare with, the build for other processors
// (ALGO_SIMD_SSE2 0) and the tail of each run.
//
// AVX2 is not part of the baseline: 64-bit builds with GCC or Clang compile a
// few kernels a second time for it (__attribute__((target("avx2")))) and
// choose them at run time when the processor has it (algo_use_avx2). Those
// kernels give exactly the bits of their SSE2 twins; the build flags never
// change (no -mavx2 anywhere).
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define ALGO_SIMD_SSE2 1
#include <emmintrin.h>
#else
#define ALGO_SIMD_SSE2 0
#endif

// False lets the tests run the SSE2 kernels on a processor with AVX2 (no
// effect in builds without the AVX2 kernels).
inline bool algo_avx2_allowed = true;

#if ALGO_SIMD_SSE2 && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ALGO_SIMD_AVX2 1
#include <immintrin.h>
#define ALGO_TARGET_AVX2 __attribute__((target("avx2")))

// The processor check runs once; the answer is kept.
inline bool algo_use_avx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has && algo_avx2_allowed;
}

// One unaligned 32-byte move.
ALGO_TARGET_AVX2 inline void algo_move32_avx2(unsigned char* d, const unsigned char* s) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
}

// Copies n >= 64 bytes between ranges that do not overlap: 32-byte loads,
// aligned 32-byte stores after one unaligned head, and one unaligned tail
// ending at the end. The library's memcpy may use "rep movsb", which on some
// processors runs twenty times slower when the destination sits a few bytes
// past the source modulo 4096, a placement the 8-byte arena blocks can take.
// In that placement a forward copy also stalls: each load meets a store just
// made to an address of the same low 12 bits, which the processor takes for
// the same address until it has checked. Copied from the end backwards,
// every load lies below the stores before it, and the copy runs at full speed.
ALGO_TARGET_AVX2 inline void algo_copy_avx2(unsigned char* d, const unsigned char* s, size_t n) {
    if (((reinterpret_cast<uintptr_t>(d) - reinterpret_cast<uintptr_t>(s)) & 4095u) < 256u) {
        size_t i = n;
        for (; i >= 128; i -= 128) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i - 32));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i - 64));
            const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i - 96));
            const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i - 128));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i - 32), a);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i - 64), b);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i - 96), c);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i - 128), e);
        }
        for (; i >= 32; i -= 32) algo_move32_avx2(d + i - 32, s + i - 32);
        if (i != 0) algo_move32_avx2(d, s);
        return;
    }
    algo_move32_avx2(d, s);
    size_t i = 32 - (reinterpret_cast<uintptr_t>(d) & 31u);
    for (; i + 128 <= n; i += 128) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 64));
        const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 96));
        _mm256_store_si256(reinterpret_cast<__m256i*>(d + i), a);
        _mm256_store_si256(reinterpret_cast<__m256i*>(d + i + 32), b);
        _mm256_store_si256(reinterpret_cast<__m256i*>(d + i + 64), c);
        _mm256_store_si256(reinterpret_cast<__m256i*>(d + i + 96), e);
    }
    for (; i + 32 <= n; i += 32)
        _mm256_store_si256(reinterpret_cast<__m256i*>(d + i),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)));
    algo_move32_avx2(d + n - 32, s + n - 32);
}
#else
#define ALGO_SIMD_AVX2 0
#endif
