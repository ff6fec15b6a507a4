// The centred spectrum picture on one-row and one-column spectra, the sizes
// where the scale's divisor grows slowest: a single sample (whose divisor 1
// never grows, so the scaling used to run forever once the magnitude was
// above 1), and rows and columns of two to four samples with no, one and two
// doublings of the scale, a truncated and a clipped byte. Every expected byte
// is worked out by hand in the comment beside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sensorlib/enhance/xr_freq_filter.h"

namespace {

using Buf = std::vector<ST_Complex>;
using Bytes = std::vector<uint8_t>;

TEST(XrSpectrumImageLines, SingleSampleAboveOneReturns) {
    // n = 1: s = d = 1; sum / d > d for every magnitude above 1, and d = 1
    // cannot grow, so s stays 1. The only sample is the minimum: byte 0.
    for (const ST_Complex z : {ST_Complex{3.0f, 4.0f}, ST_Complex{0.5f, 0.0f}, ST_Complex{1.0f, 0.0f},
                               ST_Complex{-1e30f, 1e30f}}) {
        SCOPED_TRACE(::testing::Message() << z.re << " " << z.im);
        const Buf b = {z};
        Bytes pic = {9};
        ASSERT_EQ(XrSpectrumImage(b.data(), 1, 1, pic.data()), 0);
        EXPECT_EQ(pic[0], 0);
    }
}

TEST(XrSpectrumImageLines, RowsAndColumnsByHand) {
    struct Case {
        const char* what;
        uint16_t cols, rows;
        Buf spectrum;
        Bytes want;  // centred order
    } cases[] = {
        // Magnitudes 9, 8: sum 17 > 2 x 2 (s 4, d 4), 17 > 4 x 4 (s 8, d 16),
        // 17 < 16 x 16. min 8: 1 x 255 / 8 = 31.875 -> 31 and 0; the
        // half-size shift 1 swaps the two.
        {"1 x 2 row, two doublings", 2, 1, {{9, 0}, {0, 8}}, {0, 31}},
        // Magnitudes 2.5, 1.5: sum 4 = 2 x 2 is not above it, s = 2. min 1.5:
        // 1 x 255 / 2 = 127.5 -> 127.
        {"2 x 1 column, sum / d exactly d", 1, 2, {{2.5f, 0}, {0, -1.5f}}, {0, 127}},
        {"2 x 1 column, two doublings", 1, 2, {{9, 0}, {0, 8}}, {0, 31}},
        // Magnitudes 5, 4, 1: sum 10 > 3 x 3 (s 6, d 9), 10 < 81. min 1:
        // 4 x 255 / 6 = 170, 3 x 255 / 6 = 127.5 -> 127, 0; shift 1 moves
        // sample i to (i + 1) mod 3.
        {"1 x 3 row, one doubling", 3, 1, {{3, 4}, {0, -4}, {-1, 0}}, {0, 170, 127}},
        {"3 x 1 column, one doubling", 1, 3, {{3, 4}, {0, -4}, {-1, 0}}, {0, 170, 127}},
        // Magnitudes 1, 2, 3, 4: sum 10 < 4 x 4, s = 4. min 1: 0, 63.75 ->
        // 63, 127.5 -> 127, 191.25 -> 191; shift 2 moves i to (i + 2) mod 4.
        {"1 x 4 row, no doubling", 4, 1, {{1, 0}, {2, 0}, {0, 3}, {4, 0}}, {127, 191, 0, 63}},
        {"4 x 1 column, no doubling", 1, 4, {{1, 0}, {2, 0}, {0, 3}, {4, 0}}, {127, 191, 0, 63}},
        // Magnitudes 100, 0, 0, 0: sum 100 > 16 (s 8, d 16), 100 < 256. min 0:
        // 100 x 255 / 8 = 3187.5, clipped to 255, at position 2.
        {"1 x 4 row, clipped", 4, 1, {{100, 0}, {0, 0}, {0, 0}, {0, 0}}, {0, 0, 255, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes pic(c.want.size(), 77);
        ASSERT_EQ(XrSpectrumImage(c.spectrum.data(), c.cols, c.rows, pic.data()), 0);
        EXPECT_EQ(pic, c.want);
    }
}

}  // namespace
