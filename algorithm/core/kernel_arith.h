// Element arithmetic shared by the typed kernels of the tensor core.
//
// Two rules hold for every integer kernel of the library: a float scalar,
// bound or weight is converted once to the element type by truncation toward
// zero, keeping the low 8, 16 or 32 bits; and integer arithmetic wraps around
// in the element's width, never saturating. The helpers below give those
// rules one defined form in C++ (no signed overflow, no out-of-range float
// conversion): values that fit behave exactly as the rules say, and the rest
// (NaN, values beyond 64 bits) become the x86 "integer indefinite"
// 0x80000000 before the low bits are taken.
#pragma once

#include <cstdint>
#include <type_traits>

namespace kernel_arith {

// Truncation toward zero to 32 bits: exact for -2^31 .. 2^32 - 1, which covers
// both the signed and the unsigned range; wraps modulo 2^32 up to 2^63.
inline uint32_t trunc_bits32(float f) {
    if (!(f > -9.2233715e18f && f < 9.2233715e18f)) return 0x80000000u;
    return static_cast<uint32_t>(static_cast<int64_t>(f));
}

// The scalar converted to the element type T: unchanged for float, widened
// exactly for double, the low bits of trunc_bits32 for the integer types.
template <typename T>
inline T scalar_to(float s) {
    if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(s);
    else
        return static_cast<T>(trunc_bits32(s));
}

// Unsigned type of T's width, and the type integer arithmetic on T runs in:
// 32-bit unsigned, so that 8- and 16-bit operands never promote to int.
template <typename T>
using wide_unsigned_t = std::conditional_t<(sizeof(T) < 4), uint32_t, std::make_unsigned_t<T>>;

template <typename T>
inline T add(T a, T b) {
    if constexpr (std::is_floating_point_v<T>)
        return a + b;
    else
        return static_cast<T>(static_cast<wide_unsigned_t<T>>(static_cast<std::make_unsigned_t<T>>(a)) +
                              static_cast<std::make_unsigned_t<T>>(b));
}

template <typename T>
inline T sub(T a, T b) {
    if constexpr (std::is_floating_point_v<T>)
        return a - b;
    else
        return static_cast<T>(static_cast<wide_unsigned_t<T>>(static_cast<std::make_unsigned_t<T>>(a)) -
                              static_cast<std::make_unsigned_t<T>>(b));
}

template <typename T>
inline T mul(T a, T b) {
    if constexpr (std::is_floating_point_v<T>)
        return a * b;
    else
        return static_cast<T>(static_cast<wide_unsigned_t<T>>(static_cast<std::make_unsigned_t<T>>(a)) *
                              static_cast<wide_unsigned_t<T>>(static_cast<std::make_unsigned_t<T>>(b)));
}

// Negation: the sign flipped for floats (so +0.0 becomes -0.0), 0 - a
// wrapping for integers (the most negative value stays).
template <typename T>
inline T neg(T a) {
    if constexpr (std::is_floating_point_v<T>)
        return -a;
    else
        return sub<T>(0, a);
}

// Integer quotient truncated toward zero. The library defines the two cases
// the hardware traps on: a zero divisor gives 0, and the most negative value
// divided by -1 wraps to itself (as the narrow types do when widened).
template <typename T>
inline T div(T a, T b) {
    if constexpr (std::is_floating_point_v<T>) {
        return a / b;
    } else {
        if (b == 0) return 0;
        if constexpr (std::is_signed_v<T>)
            if (b == -1) return neg<T>(a);
        return static_cast<T>(a / b);
    }
}

// The element as a single-precision float: exact for the narrow integers,
// rounded to nearest for 32-bit integers and double.
template <typename T>
inline float to_float(T v) {
    return static_cast<float>(v);
}

}  // namespace kernel_arith
