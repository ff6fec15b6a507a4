// SSE2 for the image-core kernels that the compiler does not vectorise well
// on its own. SSE2 is part of every x86-64 processor (and of the 32-bit
// builds, which compute in SSE2), so no processor check is needed at run
// time. Every kernel that uses it keeps its plain loop, which is the
// reference the tests compare with, the build for other processors
// (XR_SIMD_SSE2 0) and the tail of each row.
#pragma once

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define XR_SIMD_SSE2 1
#include <emmintrin.h>
#else
#define XR_SIMD_SSE2 0
#endif
