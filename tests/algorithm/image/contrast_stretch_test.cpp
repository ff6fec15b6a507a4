// Histogram contrast stretch: the end points of the three members on
// hand-worked histograms (0 .. 127 once each, one bin, tail fractions chosen
// by the share outside the valid range on each boundary, no valid pixel),
// the range member's fractions as a running sum of scaled counts, bin 255 for values
// of 4096 and above, and pixels outside the valid range in the mapping.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "algorithm/image/contrast_stretch.h"

namespace {

TEST(ContrastStretchU8, ZeroTo127SaturatesFivePercentEachSide) {
    // Low bin 6 (7 / 128 is the first fraction above 0.05), high bin 120
    // (121 / 128 the last below 0.95): lo 6, hi 120.
    std::vector<uint8_t> src(128), dst(128);
    for (int i = 0; i < 128; ++i) src[i] = static_cast<uint8_t>(i);
    contrast_stretch_u8(src.data(), dst.data(), 8, 16, 0.0f, 255.0f);
    const int expected[][2] = {{0, 0}, {6, 0}, {7, 2}, {63, 127}, {119, 252}, {120, 255}, {127, 255}};
    for (const auto& [in, out] : expected) EXPECT_EQ(dst[in], out) << in;
    // In place gives the same.
    contrast_stretch_u8(src.data(), src.data(), 8, 16, 0.0f, 255.0f);
    EXPECT_EQ(src, dst);
}

TEST(ContrastStretchU16, ValuesInOneBinGoToTheTwoEnds) {
    // All in bin 5 (80 .. 95): lo = the least value 81, hi = 16 x 4 = 64 < lo.
    std::vector<uint16_t> src = {81, 90, 95, 81, 88, 93}, dst(6);
    contrast_stretch_u16(src.data(), dst.data(), 2, 3, 10.0f, 4000.0f);
    EXPECT_EQ(dst, (std::vector<uint16_t>{10, 4000, 4000, 10, 4000, 4000}));
    // Values from 4096 on all fall in bin 255: the high bin is 254, hi 4064.
    std::vector<uint16_t> high = {100, 100, 5000, 60000, 4064, 2082}, out(6);
    contrast_stretch_u16(high.data(), out.data(), 1, 6, 0.0f, 255.0f);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], 255);
    EXPECT_EQ(out[3], 255);
    EXPECT_EQ(out[4], 255);
    EXPECT_EQ(out[5], 127);  // (2082 - 100) x 255 / 3964 = 127.5
}

// 10000 pixels: `outside` of them outside the valid range 10 .. 3000 (half at
// 5, half at 4000); the counted ones put 0.35 % in bin 1 (16), 0.35 % in bin 2
// (32), 0.2 % in bin 3 (48), half the rest at 1000 and half at 2000, so that
// c passes 0.002, 0.005, 0.008 and 0.01 in bins 1, 2, 3 and 62 and the high
// level is 16 x 124 = 1984.
std::vector<uint16_t> tail_image(int outside) {
    const int counted = 10000 - outside;
    const int k1 = (counted * 35 + 5000) / 10000, k3 = (counted * 20 + 5000) / 10000;
    std::vector<uint16_t> img;
    for (int i = 0; i < outside; ++i) img.push_back(i % 2 ? 5 : 4000);
    img.insert(img.end(), k1, 16);
    img.insert(img.end(), k1, 32);
    img.insert(img.end(), k3, 48);
    const int rest = counted - 2 * k1 - k3;
    img.insert(img.end(), rest / 2, 1000);
    img.insert(img.end(), rest - rest / 2, 2000);
    return img;
}

TEST(ContrastStretchU16Range, TailFractionFollowsTheShareOutsideTheRange) {
    struct case_t {
        int outside;
        float p;
        uint16_t lo;
        uint16_t at_1000;  // trunc((1000 - lo) x 4095 / (1984 - lo))
    } cases[] = {
        {300, 0.002f, 16, 2047},   // 3 %
        {500, 0.005f, 32, 2030},   // exactly 5 %
        {1000, 0.008f, 48, 2013},  // exactly 10 %
        {1500, 0.008f, 48, 2013},  // 15 %
        {2000, 0.01f, 992, 33},    // exactly 20 %
        {2500, 0.01f, 992, 33},    // 25 %
    };
    for (const case_t& c : cases) {
        std::vector<uint16_t> img = tail_image(c.outside);
        ASSERT_EQ(img.size(), 10000u);
        const std::vector<uint16_t> in = img;
        EXPECT_EQ(contrast_stretch_u16_range(img.data(), 100, 100, 10, 3000, 0, 4095), 0);
        for (size_t i = 0; i < img.size(); ++i) {
            if (in[i] == 5 || (in[i] <= c.lo)) {
                EXPECT_EQ(img[i], 0) << "p " << c.p << " value " << in[i];
            } else if (in[i] == 4000 || in[i] == 2000) {
                EXPECT_EQ(img[i], 4095) << "p " << c.p << " value " << in[i];
            } else if (in[i] == 1000) {
                EXPECT_EQ(img[i], c.at_1000) << "p " << c.p;
            } else {
                EXPECT_GT(img[i], 0) << "p " << c.p << " value " << in[i];
            }
        }
    }
}

TEST(ContrastStretchU16Range, NoValidPixelSplitsAt4096) {
    // lo 4096, hi 0: every pixel up to 4096 is out_min, every greater one out_max.
    std::vector<uint16_t> img = {0, 50, 4096, 4097, 65535, 3000};
    EXPECT_EQ(contrast_stretch_u16_range(img.data(), 2, 3, 100, 200, 7, 900), 0);
    EXPECT_EQ(img, (std::vector<uint16_t>{7, 7, 7, 900, 900, 7}));
    EXPECT_EQ(contrast_stretch_u16_range(nullptr, 2, 3, 0, 4095, 0, 4095), 0);
}

// The range member sums hist[k] x (1 / N): with N = 7500 and one pixel in each
// of bins 1 .. 20, fifteen additions of 1 / 7500 already pass 0.002, while
// the count 15 / 7500 is 0.002 itself. So the low bin is 15 (lo 240), not 16;
// hi is 16 x 124 = 1984 (half of the rest at 1000, half at 2000).
TEST(ContrastStretchU16Range, FractionsAreARunningSumOfScaledCounts) {
    std::vector<uint16_t> img;
    for (int k = 1; k <= 20; ++k) img.push_back(static_cast<uint16_t>(16 * k));
    img.insert(img.end(), 3740, 1000);
    img.insert(img.end(), 3740, 2000);
    ASSERT_EQ(img.size(), 7500u);
    EXPECT_EQ(contrast_stretch_u16_range(img.data(), 75, 100, 10, 3000, 0, 4095), 0);
    EXPECT_EQ(img[14], 0);     // 240 = lo
    EXPECT_EQ(img[15], 37);    // (256 - 240) x 4095 / 1744 = 37.57
    EXPECT_EQ(img[20], 1784);  // (1000 - 240) x 4095 / 1744 = 1784.5
    EXPECT_EQ(img[7499], 4095);
}

// A fraction equal to the tail fraction does not pass it: with 500 counted
// pixels one pixel is 1 / 500 = 0.002f, the tail itself. One pixel at 5 (bin
// 0) or at 48 (bin 3), 249 at 1000 (bin 62) and 250 at 2000: the low level is
// bin 62's, 992, and hi 16 x 124 = 1984, so 1000 becomes
// trunc(8 x 4095 / 992) = 33 (with lo 5 or 48 it would be 2058 or 2013).
// With 2500 of 10000 pixels outside (p = 0.01), 79 pixels at 48 of 7500 make
// c = 0.01053 in bin 3, above 0.01: lo 48 and 1000 becomes 2013.
TEST(ContrastStretchU16Range, LowBinNeedsAFractionAboveTheTail) {
    for (uint16_t first : {uint16_t{5}, uint16_t{48}}) {
        std::vector<uint16_t> img(1, first);
        img.insert(img.end(), 249, 1000);
        img.insert(img.end(), 250, 2000);
        EXPECT_EQ(contrast_stretch_u16_range(img.data(), 20, 25, 0, 4095, 0, 4095), 0);
        EXPECT_EQ(img[0], 0) << first;
        EXPECT_EQ(img[1], 33) << first;
        EXPECT_EQ(img[499], 4095) << first;
    }
    std::vector<uint16_t> img(2500, 4000);
    img.insert(img.end(), 79, 48);
    img.insert(img.end(), 3710, 1000);
    img.insert(img.end(), 3711, 2000);
    EXPECT_EQ(contrast_stretch_u16_range(img.data(), 100, 100, 10, 3000, 0, 4095), 0);
    EXPECT_EQ(img[2500], 0);
    EXPECT_EQ(img[2579], 2013);  // (1000 - 48) x 4095 / 1936 = 2013.7
}

}  // namespace
