// In-order sums over 2-bit codes: the plain loop's bits on the edges of a
// binade (a sum reaching 2^(e+1), one leaving 2^e downwards), on ties, tiny
// and subnormal terms and sums changing sign, then on random codes, terms and
// starting values over lengths with tails and several chunks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "algorithm/image/code_sums.h"

namespace {

// The rule itself: one code after the other, in single precision.
void plain_sums(const std::vector<uint8_t>& codes, const float terms[3][4], float values[3]) {
    for (int s = 0; s < 3; ++s)
        for (const uint8_t c : codes) values[s] += terms[s][c];
}

void expect_plain_bits(const std::vector<uint8_t>& codes, const float terms[3][4], const float start[3],
                       const char* what) {
    float ours[3] = {start[0], start[1], start[2]}, ref[3] = {start[0], start[1], start[2]};
    ordered_code_sums(codes.data(), static_cast<uint32_t>(codes.size()), terms, ours);
    plain_sums(codes, terms, ref);
    for (int s = 0; s < 3; ++s)
        EXPECT_EQ(std::bit_cast<uint32_t>(ours[s]), std::bit_cast<uint32_t>(ref[s]))
            << what << " sum " << s << ": " << ours[s] << " vs " << ref[s];
}

TEST(OrderedCodeSums, BinadeEdgesTiesAndSignsGiveThePlainBits) {
    const float p24 = 16777216.0f, p23 = 8388608.0f;
    struct case_t {
        const char* what;
        float start;
        float term[4];
        uint32_t count;
    } cases[] = {
        // 2^24 - 64 plus 1.0 a pair: 2^24 after 64 pairs, then every 1.0 is a
        // tie at the step 2 and the sum stays (an integer count would give +32).
        {"reaches 2^(e+1) exactly", p24 - 64.0f, {1.0f, 1.0f, 1.0f, 1.0f}, 96},
        {"one below 2^(e+1)", p24 - 65.0f, {1.0f, 1.0f, 1.0f, 1.0f}, 64},
        // One block from 2^24 - 31: its last 1.0 is a tie above 2^24.
        {"one past 2^(e+1)", p24 - 31.0f, {1.0f, 1.0f, 1.0f, 1.0f}, 32},
        // Step 2 from the start: 1.0 and 3.0 are ties, 2.0 is not.
        {"ties above 2^24", p24, {1.0f, 2.0f, 3.0f, 2.0f}, 200},
        // 2^23 - 0.375 lies below the binade: it rounds to 2^23 - 0.5 there,
        // while the step 1 of 2^23 would keep 2^23.
        {"leaves 2^e downwards", p23, {-0.375f, -0.375f, -0.375f, -0.375f}, 64},
        {"one above 2^e, down", p23 + 1.0f, {-0.375f, -0.25f, -0.375f, 0.0f}, 64},
        {"tiny terms", 1.0f, {1e-20f, -1e-20f, 0.0f, 2e-20f}, 128},
        {"subnormal terms", 1e-38f, {1e-40f, 1e-41f, -1e-40f, 0.0f}, 128},
        {"from zero", 0.0f, {0.1f, 0.7f, 130.0f, 65025.0f}, 5000},
        {"through zero", -3000.0f, {0.1f, 7.3f, 1.0f, 2.5f}, 5000},
        {"negative, growing", -1.5f, {-0.25f, -64.0f, -0.1f, -1000.5f}, 5000},
    };
    std::mt19937 rng(5);
    for (const case_t& c : cases) {
        std::vector<uint8_t> codes(c.count);
        for (auto& code : codes) code = static_cast<uint8_t>(rng() % 4);
        // The same terms in every sum, the codes in order and reversed in the
        // others (so each sum sees its own order).
        const float terms[3][4] = {{c.term[0], c.term[1], c.term[2], c.term[3]},
                                   {c.term[3], c.term[2], c.term[1], c.term[0]},
                                   {c.term[0], c.term[0], c.term[0], c.term[0]}};
        const float start[3] = {c.start, c.start, c.start};
        expect_plain_bits(codes, terms, start, c.what);
    }
}

TEST(OrderedCodeSums, RandomCodesTermsAndStartsGiveThePlainBits) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const uint32_t counts[] = {0, 1, 31, 32, 33, 2047, 2048, 2049, 9000, 40000};
    for (int round = 0; round < 40; ++round)
        for (const uint32_t count : counts) {
            std::vector<uint8_t> codes(count);
            // Runs of one code now and then, as images give.
            for (uint32_t i = 0; i < count; ++i)
                codes[i] = (i > 0 && rng() % 4 != 0) ? codes[i - 1] : static_cast<uint8_t>(rng() % 4);
            float terms[3][4];
            for (auto& row : terms)
                for (float& t : row) t = unit(rng) * std::ldexp(1.0f, static_cast<int>(rng() % 34) - 16);
            // The deviations of the score: squares are never negative.
            for (float& t : terms[0]) t = std::fabs(t);
            const float start[3] = {0.0f, unit(rng) * 1e6f,
                                    unit(rng) * std::ldexp(1.0f, static_cast<int>(rng() % 40) - 20)};
            expect_plain_bits(codes, terms, start, "random");
        }
}

}  // namespace
