// Element type conversion (see convert.h). Each category computes in one C
// type: 8-bit uint8_t, 16-bit uint16_t, "int" int32_t, float, "long long"
// uint32_t (4 bytes), double; most conversions are then the language's own.
// The exceptions, float and double to integers:
//   - to 8, 16 and float-to-32 bits: truncate toward zero to int32 first; a
//     value outside int32 (or NaN) gives INT32_MIN, whose low bits are 0;
//   - double to a 32-bit category: after truncation, -2^31 .. 2^32-1 keep
//     their 32-bit pattern, anything else (or NaN) gives 0x80000000.
#include "algorithm/core/convert.h"

#include <cstring>
#include <type_traits>

#include "algorithm/core/algo_log.h"
#include "algorithm/core/memory.h"
#include "algorithm/core/simd.h"

namespace {

// Written as selects around a conversion of an in-range value, so that the
// loops stay free of branches (and of out-of-range conversions).
int32_t truncate_signed(float v) {
    const bool in_range = v >= -2147483648.0f && v < 2147483648.0f;
    const int32_t t = static_cast<int32_t>(in_range ? v : 0.0f);
    return in_range ? t : INT32_MIN;
}

int32_t truncate_signed(double v) {
    const bool in_range = v > -2147483649.0 && v < 2147483648.0;
    const int32_t t = static_cast<int32_t>(in_range ? v : 0.0);
    return in_range ? t : INT32_MIN;
}

uint32_t truncate_double_to_32(double v) {
    const bool in_range = v > -2147483649.0 && v < 4294967296.0;
    const double c = in_range ? v : 0.0;
    const uint32_t t = c < 0.0 ? static_cast<uint32_t>(static_cast<int32_t>(c)) : static_cast<uint32_t>(c);
    return in_range ? t : 0x80000000u;
}

template <typename D, typename S>
D convert_value(S v) {
    if constexpr (std::is_floating_point_v<S> && !std::is_floating_point_v<D>) {
        if constexpr (std::is_same_v<S, double> && sizeof(D) == 4)
            return static_cast<D>(truncate_double_to_32(v));
        else
            return static_cast<D>(truncate_signed(v));  // modular for narrow D
    } else {
        return static_cast<D>(v);
    }
}

// Types of different sizes never share a buffer (a kernel is handed one
// buffer as both only when the sizes are equal): their loop runs straight
// from source to destination. Types of equal size may share it: blocks of
// elements are loaded into a local array, converted there and stored back,
// which keeps in-place runs over one buffer seen as two element types well
// defined. The conversion loop always runs over a whole block (a fixed count
// the compiler vectorises); a short last block converts stale entries that
// are never stored.
#if ALGO_SIMD_SSE2
// The conversions of every image, 16 elements a step; they return how
// many elements they converted. cvttps2dq gives 0x80000000 for a value
// outside int32 or NaN, exactly truncate_signed's rule, and the low 8 bits
// are kept by a mask before the (then exact) saturating packs.
uint32_t convert_block(uint8_t* d, const float* s, uint32_t count) {
    const __m128i low = _mm_set1_epi32(0xFF);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i q[4];
        for (int k = 0; k < 4; ++k) q[k] = _mm_and_si128(_mm_cvttps_epi32(_mm_loadu_ps(s + i + 4 * k)), low);
        const __m128i w = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), w);
    }
    return i;
}

// The first elements up to a 16-byte boundary of d go one by one, so that no
// store of the loop straddles two cache lines.
uint32_t convert_block(float* d, const uint8_t* s, uint32_t count) {
    const __m128i zero = _mm_setzero_si128();
    uint32_t i = 0;
    for (; i < count && (reinterpret_cast<uintptr_t>(d + i) & 15u) != 0; ++i) d[i] = static_cast<float>(s[i]);
    for (; i + 16 <= count; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
        _mm_store_ps(d + i, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
        _mm_store_ps(d + i + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
        _mm_store_ps(d + i + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
        _mm_store_ps(d + i + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
    }
    return i;
}

// 16-bit to 8-bit, the low 8 bits: masked, then the (then exact) saturating pack.
uint32_t convert_block(uint8_t* d, const uint16_t* s, uint32_t count) {
    const __m128i low = _mm_set1_epi16(0xFF);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), low);
        const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8)), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(a, b));
    }
    return i;
}
#endif

#if ALGO_SIMD_AVX2
// The same three conversions 32 elements a step. vcvttps2dq has cvttps2dq's
// rule; the packs work within 128-bit lanes, so a permutation puts the bytes
// back in index order.
ALGO_TARGET_AVX2 uint32_t convert_block_avx2(uint8_t* d, const float* s, uint32_t count) {
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    uint32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        __m256i q[4];
        for (int k = 0; k < 4; ++k)
            q[k] = _mm256_and_si256(_mm256_cvttps_epi32(_mm256_loadu_ps(s + i + 8 * k)), low);
        const __m256i w = _mm256_packus_epi16(_mm256_packs_epi32(q[0], q[1]), _mm256_packs_epi32(q[2], q[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_permutevar8x32_epi32(w, order));
    }
    return i;
}

// Starts one by one up to a 32-byte boundary of d, as the SSE2 twin does.
ALGO_TARGET_AVX2 uint32_t convert_block_avx2(float* d, const uint8_t* s, uint32_t count) {
    uint32_t i = 0;
    for (; i < count && (reinterpret_cast<uintptr_t>(d + i) & 31u) != 0; ++i) d[i] = static_cast<float>(s[i]);
    for (; i + 32 <= count; i += 32)
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i + 8 * k));
            _mm256_store_ps(d + i + 8 * k, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(v)));
        }
    return i;
}

ALGO_TARGET_AVX2 uint32_t convert_block_avx2(uint8_t* d, const uint16_t* s, uint32_t count) {
    const __m256i low = _mm256_set1_epi16(0xFF);
    uint32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i a = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)), low);
        const __m256i b =
            _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 16)), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
    }
    return i;
}
#endif

#if ALGO_SIMD_SSE2
// The vector part of the three image conversions: AVX2 where the processor
// has it, else SSE2; the caller's plain loop converts what is left.
template <typename D, typename S>
uint32_t convert_fast(D* d, const S* s, uint32_t count) {
#if ALGO_SIMD_AVX2
    if (algo_use_avx2()) return convert_block_avx2(d, s, count);
#endif
    return convert_block(d, s, count);
}
#endif

template <typename S, typename D>
void convert_kernel(void* dst, const void* src, uint32_t count) {
    if constexpr (sizeof(S) != sizeof(D)) {
        const S* s = static_cast<const S*>(src);
        D* d = static_cast<D*>(dst);
        uint32_t i = 0;
#if ALGO_SIMD_SSE2
        if constexpr ((std::is_same_v<S, float> && std::is_same_v<D, uint8_t>) ||
                      (std::is_same_v<S, uint8_t> && std::is_same_v<D, float>) ||
                      (std::is_same_v<S, uint16_t> && std::is_same_v<D, uint8_t>))
            i = convert_fast(d, s, count);
#endif
        for (; i < count; ++i) d[i] = convert_value<D>(s[i]);
        return;
    }
    constexpr uint32_t block = 256;
    uint8_t* d = static_cast<uint8_t*>(dst);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    S in[block] = {};
    D out[block];
    for (uint32_t first = 0; first < count; first += block) {
        const uint32_t n = count - first < block ? count - first : block;
        std::memcpy(in, s + static_cast<size_t>(first) * sizeof(S), n * sizeof(S));
        for (uint32_t i = 0; i < block; ++i) out[i] = convert_value<D>(in[i]);
        std::memcpy(d + static_cast<size_t>(first) * sizeof(D), out, n * sizeof(D));
    }
}

}  // namespace

const convert_kernel_fn convert_kernels[ELEMENT_CATEGORY_COUNT * ELEMENT_CATEGORY_COUNT] = {
    // from category 0
    nullptr,
    convert_kernel<uint8_t, uint16_t>,
    convert_kernel<uint8_t, int32_t>,
    convert_kernel<uint8_t, float>,
    convert_kernel<uint8_t, uint32_t>,
    convert_kernel<uint8_t, double>,
    // from category 1
    convert_kernel<uint16_t, uint8_t>,
    nullptr,
    convert_kernel<uint16_t, int32_t>,
    convert_kernel<uint16_t, float>,
    convert_kernel<uint16_t, uint32_t>,
    convert_kernel<uint16_t, double>,
    // from category 2
    convert_kernel<int32_t, uint8_t>,
    convert_kernel<int32_t, uint16_t>,
    nullptr,
    convert_kernel<int32_t, float>,
    convert_kernel<int32_t, uint32_t>,
    convert_kernel<int32_t, double>,
    // from category 3
    convert_kernel<float, uint8_t>,
    convert_kernel<float, uint16_t>,
    convert_kernel<float, int32_t>,
    nullptr,
    convert_kernel<float, uint32_t>,
    convert_kernel<float, double>,
    // from category 4
    convert_kernel<uint32_t, uint8_t>,
    convert_kernel<uint32_t, uint16_t>,
    convert_kernel<uint32_t, int32_t>,
    convert_kernel<uint32_t, float>,
    nullptr,
    convert_kernel<uint32_t, double>,
    // from category 5
    convert_kernel<double, uint8_t>,
    convert_kernel<double, uint16_t>,
    convert_kernel<double, int32_t>,
    convert_kernel<double, float>,
    convert_kernel<double, uint32_t>,
    nullptr,
};

void tensor_convert(tensor_t* t, int32_t new_type) {
    const uint32_t a = element_category_table[t->type];
    const uint32_t b = element_category_table[new_type];
    if (a == b) {
        t->type = new_type;
        return;
    }
    const convert_kernel_fn kernel = convert_kernels[a * ELEMENT_CATEGORY_COUNT + b];
    const uint32_t s = element_size_table[new_type];
    if (s == t->elem_size) {
        kernel(t->data, t->data, t->num);
    } else {
        const uint64_t bytes = static_cast<uint64_t>(t->num) * s;
        void* memory = bytes <= UINT32_MAX ? algo_malloc(static_cast<uint32_t>(bytes)) : nullptr;
        if (memory == nullptr) {
            ALGO_LOG_E("memory alloc fail [%s]!!", "memory == NULL");
            return;
        }
        kernel(memory, t->data, t->num);
        // A view's data belong to its caller: only owned data are released.
        if (t->elem_size != 0) algo_free(t->data);
        t->data = memory;
    }
    t->elem_size = s;
    t->volume = s * t->num;
    t->type = new_type;
}
