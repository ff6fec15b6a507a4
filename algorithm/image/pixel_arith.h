// Float-to-integer conversion and clamps shared by the image operations of
// the algorithm library.
//
// Every single-precision result that becomes a pixel, a count or an index in
// algorithm/image/ goes through trunc_i32, so that NaN and values beyond the
// integer range have one defined result (the x86 "integer indefinite"
// 0x80000000 of kernel_arith::trunc_bits32) instead of undefined behaviour.
// Values that fit truncate toward zero, as the library's rules ask.
#pragma once

#include <cstdint>

#include "algorithm/core/kernel_arith.h"

namespace pixel_arith {

// Truncation toward zero; -2^31 for NaN and for anything beyond 32 bits.
inline int32_t trunc_i32(float f) {
    if (!(f > -2147483648.0f && f < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(kernel_arith::trunc_bits32(f));
}

// Truncation toward zero of a value the caller has bounded (tested, or known
// from the arithmetic) to lie strictly inside the 32-bit range: a plain
// conversion, so that loops over pixels vectorise. Not for unchecked values.
inline int32_t trunc_i32_bounded(float f) { return static_cast<int32_t>(f); }

// Truncation toward zero to 64 bits; INT64_MIN for NaN and beyond.
inline int64_t trunc_i64(float f) {
    if (!(f > -9.2233715e18f && f < 9.2233715e18f)) return INT64_MIN;
    return static_cast<int64_t>(f);
}

inline uint8_t clamp_u8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace pixel_arith
