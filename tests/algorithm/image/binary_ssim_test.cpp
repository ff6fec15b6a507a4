// Similarity score of two bit images: the stated pattern scores, the pair
// rule ((0, 0) excluded, truncation toward zero), transforms that leave the
// image (NaN and huge values included), a plain two-pass reference on seeded
// images and transforms (on the AVX2 and the plain form), the in-order sums
// on every density at every sensor size, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "algorithm/core/simd.h"
#include "algorithm/image/binary_ssim.h"
#include "tests/algorithm/image/image_test_support.h"

namespace {

using imgtest::ImageTest;

constexpr int kRows = 128, kCols = 80;
const float kIdentity[6] = {1, 0, 0, 0, 1, 0};

// A bit image whose pixel (x, y) is set where set(x, y) says.
template <typename F>
std::vector<uint8_t> bits_where(int rows, int cols, F set) {
    std::vector<uint8_t> bits((rows * cols + 7) / 8, 0);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const int i = y * cols + x;
            if (set(x, y)) bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        }
    return bits;
}

// The score as the steps state it: both passes evaluate the transform per
// pixel, the bits are read in place, sums in single precision in row order.
float reference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const float* H, int rows,
                int cols) {
    const auto bit = [](const std::vector<uint8_t>& v, int i) { return (v[i / 8] >> (i % 8)) & 1; };
    const auto pair = [&](int x, int y, int* k) {
        const float u = H[0] * static_cast<float>(x) + H[1] * static_cast<float>(y) + H[2];
        const float v = H[3] * static_cast<float>(x) + H[4] * static_cast<float>(y) + H[5];
        if (!(std::trunc(u) >= 0 && std::trunc(u) < cols && std::trunc(v) >= 0 && std::trunc(v) < rows))
            return false;
        const int ui = static_cast<int>(u), vi = static_cast<int>(v);
        if (ui == 0 && vi == 0) return false;
        *k = vi * cols + ui;
        return true;
    };
    int n = 0, c11 = 0, c10 = 0, c01 = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            int k;
            if (!pair(x, y, &k)) continue;
            const int A = bit(a, y * cols + x), B = bit(b, k);
            ++n;
            c11 += A && B;
            c10 += A && !B;
            c01 += !A && B;
        }
    if (n == 0) return 0.0f;
    const float ma = static_cast<float>(c10 + c11) / static_cast<float>(n);
    const float mb = static_cast<float>(c01 + c11) / static_cast<float>(n);
    float saa = 0, sbb = 0, sab = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            int k;
            if (!pair(x, y, &k)) continue;
            const float da = (bit(a, y * cols + x) ? 255.0f : 0.0f) - ma;
            const float db = (bit(b, k) ? 255.0f : 0.0f) - mb;
            saa += da * da;
            sbb += db * db;
            sab += da * db;
        }
    const float nf = static_cast<float>(n);
    const float sa = static_cast<float>(std::sqrt(static_cast<double>(saa / nf)));
    const float sb = static_cast<float>(std::sqrt(static_cast<double>(sbb / nf)));
    return (sab / nf + 0.0001f) / (sa * sb + 0.0001f);
}

using BinarySsimTest = ImageTest;

TEST_F(BinarySsimTest, StatedPatternsScoreAsTheScoreIsDefined) {
    const auto random_bits = imgtest::random_pixels<uint8_t>(kRows * kCols / 8, 256, 7);
    const auto none = bits_where(kRows, kCols, [](int, int) { return false; });
    const auto all = bits_where(kRows, kCols, [](int, int) { return true; });
    const auto alternate = bits_where(kRows, kCols, [](int x, int) { return x % 2 == 0; });
    const auto pairs = bits_where(kRows, kCols, [](int x, int) { return x % 4 < 2; });
    const auto complement = bits_where(kRows, kCols, [](int x, int) { return x % 2 == 1; });
    struct case_t {
        const char* name;
        const std::vector<uint8_t>& a;
        const std::vector<uint8_t>& b;
        float expected, tolerance;
    } cases[] = {
        {"identical", random_bits, random_bits, 1.0f, 1e-5f},
        // Every da is 0: 0.0001 / 0.0001.
        {"first empty", none, random_bits, 1.0f, 0.0f},
        {"second empty", random_bits, none, 1.0f, 0.0f},
        // 254 x 127 / (254 x sqrt((254.5^2 + 0.5^2) / 2)) = 0.7057.
        {"all against alternate", all, alternate, 0.7057f, 0.001f},
        {"alternate against pairs", alternate, pairs, 0.498f, 0.001f},
        {"complementary", alternate, complement, -0.004f, 0.001f},
    };
    for (const case_t& c : cases)
        EXPECT_NEAR(calc_binary_ssim(c.a.data(), c.b.data(), kIdentity, kRows, kCols), c.expected,
                    c.tolerance)
            << c.name;
}

TEST_F(BinarySsimTest, PairsOutsideTheSecondImageOrOnItsFirstPixelAreNotCounted) {
    const auto a = imgtest::random_pixels<uint8_t>(kRows * kCols / 8, 256, 1);
    const auto b = imgtest::random_pixels<uint8_t>(kRows * kCols / 8, 256, 2);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float outside[][6] = {
        {1, 0, kCols, 0, 1, 0},                       // every column moves past the last one
        {1, 0, 0, 0, 1, -kRows},                      // every row above the first
        {nan, 0, 0, 0, 1, 0},                         // NaN is never inside
        {1, 0, 1e30f, 0, 1, 0},                       // far beyond any integer
        {1, 0, 0, 0, 1, -inf},   {0, 0, 0, 0, 0, 0},  // everything onto pixel (0, 0)
    };
    for (const auto& H : outside) EXPECT_EQ(calc_binary_ssim(a.data(), b.data(), H, kRows, kCols), 0.0f);

    // 2 x 2 images, shift by -0.5 columns: (0, 1) lands on trunc(-0.5) = 0 and
    // counts; (0, 0) and (1, 0) land on pixel (0, 0) and do not. With A set at
    // (0, 1), clear at (1, 1), and B set at (0, 1): the 0.7057 of one set and
    // one clear against two set pixels (rounding down would leave one pair and
    // score 1.0).
    const float half_left[6] = {1, 0, -0.5f, 0, 1, 0};
    const auto a2 = bits_where(2, 2, [](int x, int y) { return x == 0 && y == 1; });
    const auto b2 = bits_where(2, 2, [](int x, int y) { return x == 0 && y == 1; });
    EXPECT_NEAR(calc_binary_ssim(a2.data(), b2.data(), half_left, 2, 2), 0.7057f, 0.001f);
}

TEST_F(BinarySsimTest, MatchesThePlainTwoPassScoreBitForBit) {
    const float c = std::cos(0.2f), s = std::sin(0.2f);
    const float transforms[][6] = {
        {1, 0, 0, 0, 1, 0},
        {1, 0, 3.7f, 0, 1, -5.2f},
        {c, -s, 12.5f, s, c, -8.25f},
        {-1, 0, 79.5f, 0, -1, 127.5f},
        {1.1f, 0.05f, -4.0f, -0.05f, 0.9f, 6.0f},
    };
    // Both forms (AVX2 where the processor has it, and the plain loop); widths
    // that leave tails of the 8-column steps, and one below a step.
    const int sizes[][2] = {{128, 80}, {80, 64}, {7, 13}, {9, 21}, {5, 6}};
    uint32_t seed = 40;
    for (const auto& size : sizes) {
        const int rows = size[0], cols = size[1];
        const size_t bytes = (rows * cols + 7) / 8;
        auto a = imgtest::random_pixels<uint8_t>(bytes, 256, seed++);
        // The second image: the first with a tenth of its bits flipped.
        auto b = a;
        const auto flips = imgtest::random_pixels<uint8_t>(bytes, 256, seed++);
        for (size_t i = 0; i < bytes; ++i) b[i] ^= flips[i] & 0x11;
        for (const auto& H : transforms)
            for (const bool wide : {true, false}) {
                algo_avx2_allowed = wide;
                const float ours = calc_binary_ssim(a.data(), b.data(), H, rows, cols);
                algo_avx2_allowed = true;
                const float ref = reference(a, b, H, rows, cols);
                EXPECT_EQ(std::memcmp(&ours, &ref, sizeof ours), 0)
                    << rows << "x" << cols << (wide ? " wide" : " plain") << ": " << ours << " vs " << ref;
            }
    }
}

TEST_F(BinarySsimTest, InOrderSumsHoldOnEveryDensityAtEverySensorSize) {
    // Pass two takes stretches of pairs at once where a binade holds them; the
    // in-order float sums of the reference must come out bit for bit whatever
    // the means (sparse, half, dense images), the sign and drift of the crossed
    // sum (unrelated, alike and opposite images) and the transform (the rows'
    // last 8-column steps at widths 40 and 36, quarter and half turns).
    const float c = std::cos(0.1f), s = std::sin(0.1f);
    const float transforms[][6] = {
        {c, -s, 4.5f, s, c, -3.0f},
        {0, -1, 39.5f, 1, 0, 2.0f},
        {-1, 0, 35.9f, 0, -1, 170.2f},
    };
    const int sizes[][2] = {{128, 80}, {80, 64}, {196, 40}, {176, 36}};
    const uint32_t densities[] = {30, 500, 970};  // per mille of set pixels
    uint32_t seed = 90;
    for (const auto& size : sizes) {
        const int rows = size[0], cols = size[1], n = rows * cols;
        const auto random_bits = [&](uint32_t per_mille) {
            const auto draw = imgtest::random_pixels<uint32_t>(size_t(n), 1000, seed++);
            return bits_where(rows, cols,
                              [&](int x, int y) { return draw[size_t(y * cols + x)] < per_mille; });
        };
        for (const uint32_t da : densities)
            for (const uint32_t db : densities) {
                const auto a = random_bits(da);
                std::vector<std::vector<uint8_t>> seconds = {random_bits(db), a, a};
                for (auto& byte : seconds[2]) byte = static_cast<uint8_t>(~byte);
                for (const auto& b : seconds)
                    for (const auto& H : transforms) {
                        const float ref = reference(a, b, H, rows, cols);
                        for (const bool wide : {true, false}) {
                            algo_avx2_allowed = wide;
                            const float ours = calc_binary_ssim(a.data(), b.data(), H, rows, cols);
                            algo_avx2_allowed = true;
                            EXPECT_EQ(std::memcmp(&ours, &ref, sizeof ours), 0)
                                << rows << "x" << cols << " densities " << da << "/" << db
                                << (wide ? " wide" : " plain") << ": " << ours << " vs " << ref;
                        }
                    }
            }
    }
}

TEST_F(BinarySsimTest, RefusedArgumentsAndMemoryScoreZero) {
    const auto a = imgtest::random_pixels<uint8_t>(kRows * kCols / 8, 256, 3);
    EXPECT_EQ(calc_binary_ssim(nullptr, a.data(), kIdentity, kRows, kCols), 0.0f);
    EXPECT_EQ(calc_binary_ssim(a.data(), nullptr, kIdentity, kRows, kCols), 0.0f);
    EXPECT_EQ(calc_binary_ssim(a.data(), a.data(), nullptr, kRows, kCols), 0.0f);
    EXPECT_EQ(calc_binary_ssim(a.data(), a.data(), kIdentity, 0, kCols), 0.0f);
    EXPECT_EQ(calc_binary_ssim(a.data(), a.data(), kIdentity, kRows, -1), 0.0f);
    float score = -1.0f;
    const int refused = imgtest::walk_alloc_failures(
        [&] { score = calc_binary_ssim(a.data(), a.data(), kIdentity, kRows, kCols); },
        [&] { EXPECT_EQ(score, 0.0f); });
    EXPECT_EQ(refused, 2);
    EXPECT_NEAR(score, 1.0f, 1e-5f);
}

}  // namespace
