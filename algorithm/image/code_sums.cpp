// In-order float sums over 2-bit codes (see code_sums.h).
//
// Each sum s += term[code] runs pair by pair in single precision, taken many
// pairs at a time where that gives the same bits. While s and every
// partial sum stay inside one binade [2^e, 2^(e+1)) (by magnitude, same sign),
// each addition rounds to the binade's step U = 2^(e-23): the sum after s + t
// is s + U k, k the integer nearest t / U, as long as t / U is not exactly
// halfway (a tie, rounded to even by the last bit of the sum). So a stretch of
// pairs adds U (c0 k0 + c1 k1 + c2 k2 + c3 k3) from the counts c of its codes,
// when its bounds (every step up, or every step down) keep the binade and no
// term is a tie. Otherwise the pairs are added one by one, as the rule says.
#include "algorithm/image/code_sums.h"

#include <algorithm>
#include <bit>
#include <cstddef>

#include "algorithm/core/simd.h"

namespace {

constexpr uint32_t kRun = 32;                        // pairs per block of counts
constexpr uint32_t kChunk = 64;                      // blocks whose running counts are kept at once
constexpr int64_t kLow = 8388609, kHigh = 16777215;  // 2^23 + 1, 2^24 - 1

struct ordered_sum_t {
    float value = 0.0f;
    float term[4];
    // Steps for the binade and sign of `key` (the exponent and sign bits of the
    // sum); the largest step up and down, and whether any term goes down.
    uint32_t key = 0;
    bool usable = false, any_down = false;
    int64_t k[4] = {}, most_up = 0, most_down = 0;
};

// Worked out once per binade: k_j and whether the stretches can use them.
// With the term t = m_t 2^(e_t - 150) (m_t its 24-bit significand) and U =
// 2^(e - 150), t / U = m_t 2^(e_t - e): a shift left, or right by r with the
// bits shifted out deciding the rounding (exactly half of 2^r: a tie).
void steps_for(ordered_sum_t& sum, uint32_t key) {
    sum.key = key;
    sum.usable = false;
    sum.any_down = false;
    sum.most_up = sum.most_down = 0;
    const int32_t e = static_cast<int32_t>((key >> 23) & 0xFFu);
    if (e == 0 || e == 0xFF) return;  // zero, subnormal or not finite: pair by pair
    for (uint32_t j = 0; j < 4; ++j) {
        const uint32_t t = std::bit_cast<uint32_t>(sum.term[j]);
        const int32_t e_t = static_cast<int32_t>((t >> 23) & 0xFFu);
        if (e_t == 0xFF) return;
        // Subnormal terms have no hidden bit and the exponent of 1.
        const uint64_t m_t = e_t == 0 ? (t & 0x7FFFFFu) : ((t & 0x7FFFFFu) | 0x800000u);
        const int32_t shift = (e_t == 0 ? 1 : e_t) - e;
        uint64_t k;
        if (m_t == 0) {
            k = 0;
        } else if (shift >= 0) {
            if (shift > 0) return;  // |t| >= 2 x 2^e: leaves the binade in one step
            k = m_t;
        } else if (shift <= -40) {
            k = 0;  // |t / U| < 2^-16: no step
        } else {
            const uint32_t r = static_cast<uint32_t>(-shift);
            const uint64_t rest = m_t & ((uint64_t{1} << r) - 1u), half = uint64_t{1} << (r - 1);
            if (rest == half) return;  // a tie
            k = (m_t >> r) + (rest > half ? 1u : 0u);
        }
        // A term of the other sign than the sum takes its magnitude down.
        const bool down = ((t ^ key) >> 31) != 0 && m_t != 0;
        const int64_t step = down ? -static_cast<int64_t>(k) : static_cast<int64_t>(k);
        sum.k[j] = step;
        if (down) sum.any_down = true;
        if (step > sum.most_up) sum.most_up = step;
        if (-step > sum.most_down) sum.most_down = -step;
    }
    sum.usable = true;
}

// How many whole blocks the sum can surely take at once from here (0 when
// the bound is too near, or the binade cannot be used: sum.usable then false).
uint32_t safe_blocks(ordered_sum_t& sum) {
    const uint32_t bits = std::bit_cast<uint32_t>(sum.value);
    if ((bits & 0xFF800000u) != sum.key) steps_for(sum, bits & 0xFF800000u);
    if (!sum.usable) return 0;
    const int64_t m = int64_t{(bits & 0x7FFFFFu) | 0x800000u};
    int64_t blocks = int64_t{kChunk};
    if (sum.most_up > 0) blocks = std::min(blocks, (kHigh - m) / (sum.most_up * kRun));
    if (sum.any_down) {
        if (m < kLow) return 0;
        if (sum.most_down > 0) blocks = std::min(blocks, (m - kLow) / (sum.most_down * kRun));
    }
    return static_cast<uint32_t>(blocks);
}

// Adds a stretch of codes with counts c; false (nothing added) when its
// bounds could leave the binade.
bool add_stretch(ordered_sum_t& sum, const uint32_t c[4]) {
    const uint32_t bits = std::bit_cast<uint32_t>(sum.value);
    const uint32_t key = bits & 0xFF800000u;
    if (key != sum.key) steps_for(sum, key);
    if (!sum.usable) return false;
    const int64_t m = int64_t{(bits & 0x7FFFFFu) | 0x800000u};
    int64_t up = 0, down = 0;
    for (uint32_t j = 0; j < 4; ++j) {
        const int64_t step = sum.k[j] * c[j];
        up += step > 0 ? step : 0;
        down += step < 0 ? step : 0;
    }
    // Every partial sum M lies in m + down .. m + up; it must keep 2^23 + 1 <=
    // M <= 2^24 - 1 (then the exact sum before rounding stays in the binade too),
    // the lower bound only needed when some term goes down.
    if (m + up > kHigh || (sum.any_down && m + down < kLow)) return false;
    sum.value = std::bit_cast<float>(key | static_cast<uint32_t>(m + up + down - 8388608));
    return true;
}

// The counts of codes 1, 2 and 3 in one block of kRun codes.
void block_counts(const uint8_t* a, uint32_t* c1, uint32_t* c2, uint32_t* c3) {
#if ALGO_SIMD_SSE2
    // Per byte A + 64 B and A B (A = bit 1, B = bit 0 of the code), the two
    // halves added bytewise, then summed: S_A + 64 S_B (S_A <= 32) and S_AB.
    const __m128i one = _mm_set1_epi8(1);
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16));
    const __m128i a_lo = _mm_and_si128(_mm_srli_epi16(lo, 1), one), b_lo = _mm_and_si128(lo, one);
    const __m128i a_hi = _mm_and_si128(_mm_srli_epi16(hi, 1), one), b_hi = _mm_and_si128(hi, one);
    const __m128i both = _mm_add_epi8(_mm_and_si128(a_lo, b_lo), _mm_and_si128(a_hi, b_hi));
    const __m128i each = _mm_add_epi8(_mm_or_si128(a_lo, _mm_slli_epi16(b_lo, 6)),
                                      _mm_or_si128(a_hi, _mm_slli_epi16(b_hi, 6)));
    const __m128i sad_each = _mm_sad_epu8(each, _mm_setzero_si128());
    const __m128i sad_both = _mm_sad_epu8(both, _mm_setzero_si128());
    const uint32_t ab = static_cast<uint32_t>(_mm_cvtsi128_si32(sad_each)) +
                        static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sad_each, 8)));
    *c3 = static_cast<uint32_t>(_mm_cvtsi128_si32(sad_both)) +
          static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sad_both, 8)));
    *c2 = (ab & 63u) - *c3;
    *c1 = (ab >> 6) - *c3;
#else
    uint32_t c[4] = {};
    for (uint32_t p = 0; p < kRun; ++p) ++c[a[p]];
    *c1 = c[1];
    *c2 = c[2];
    *c3 = c[3];
#endif
}

}  // namespace

// Chunks of up to kChunk blocks with running counts, each sum taking the
// blocks its binade surely holds at once and the others pair by pair; the
// tail pair by pair.
void ordered_code_sums(const uint8_t* a, uint32_t pairs, const float terms[3][4], float values[3]) {
    ordered_sum_t sums[3];
    for (uint32_t s = 0; s < 3; ++s) {
        sums[s].value = values[s];
        for (uint32_t j = 0; j < 4; ++j) sums[s].term[j] = terms[s][j];
    }
    uint32_t i = 0;
    uint32_t run[3][kChunk + 1];  // codes 1, 2, 3 in blocks 0 .. b - 1 of the chunk
    while (pairs - i >= kRun) {
        const uint32_t blocks = std::min(kChunk, (pairs - i) / kRun);
        run[0][0] = run[1][0] = run[2][0] = 0;
        for (uint32_t b = 0; b < blocks; ++b) {
            uint32_t c1, c2, c3;
            block_counts(a + i + b * kRun, &c1, &c2, &c3);
            run[0][b + 1] = run[0][b] + c1;
            run[1][b + 1] = run[1][b] + c2;
            run[2][b + 1] = run[2][b] + c3;
        }
        for (uint32_t s = 0; s < 3; ++s) {
            ordered_sum_t& sum = sums[s];
            for (uint32_t b = 0; b < blocks;) {
                // At least the next block is tried with its own counts.
                const uint32_t take = std::max(1u, std::min(safe_blocks(sum), blocks - b));
                if (sum.usable) {
                    uint32_t c[4];
                    c[1] = run[0][b + take] - run[0][b];
                    c[2] = run[1][b + take] - run[1][b];
                    c[3] = run[2][b + take] - run[2][b];
                    c[0] = take * kRun - c[1] - c[2] - c[3];
                    if (add_stretch(sum, c)) {
                        b += take;
                        continue;
                    }
                }
                float v = sum.value;
                const uint8_t* codes = a + i + b * kRun;
                for (uint32_t p = 0; p < kRun; ++p) v += sum.term[codes[p]];
                sum.value = v;
                ++b;
            }
        }
        i += blocks * kRun;
    }
    for (uint32_t s = 0; s < 3; ++s) {
        float v = sums[s].value;
        for (uint32_t p = i; p < pairs; ++p) v += sums[s].term[a[p]];
        values[s] = v;
    }
}
