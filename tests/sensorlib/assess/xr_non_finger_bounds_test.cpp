// Tests of the bounds of the non-finger image check: the level clamp, the
// dark limit 220, the more-than-half block rule, narrow blocks that count one
// row, the spread and mean limits 27, 100 and 80, and the noise test's range
// ends -28 and 32 and its share of 82 %.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sensorlib/assess/xr_matcher_settings.h"
#include "sensorlib/assess/xr_non_finger.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 80 x 64: rows 0..31 at a, rows 32..63 at b. The 3 x 3 median keeps every
// pixel (each window has a majority of its own level), every block lies in
// one band: mean of the block means (a + b) / 2, spread |a - b| / 2.
Bytes TwoBands(uint8_t a, uint8_t b) {
    Bytes img(80 * 64, a);
    std::fill(img.begin() + 80 * 32, img.end(), b);
    return img;
}

TEST(XrNonFingerBounds, SpreadAndMeanLimits) {
    const struct {
        uint8_t a, b;
        int32_t want;
    } cases[] = {
        {100, 154, 0},  // spread 27: not below 27
        {100, 153, 2},  // 26.5
        {10, 210, 0},   // spread 100: not above 100
        {10, 211, 2},   // 100.5
        {53, 107, 0},   // mean 80: not below 80, spread 27
        {52, 106, 2},   // mean 79
    };
    for (const auto& c : cases) {
        const Bytes img = TwoBands(c.a, c.b);
        EXPECT_EQ(XrNonFingerImageCheck(img.data(), 80, 64, 0), c.want) << int(c.a) << " / " << int(c.b);
    }
}

TEST(XrNonFingerBounds, CoverageByDarkBlocks) {
    // Spread 27 and mean 127 pass the later checks, so the coverage decides.
    const Bytes dark = TwoBands(100, 154);
    EXPECT_EQ(XrNonFingerImageCheck(dark.data(), 80, 64, 100), 0);  // coverage 100, level 100 kept
    // A level above 100 becomes 80: coverage 90 then passes.
    Bytes ninety = dark;
    for (int y = 0; y < 64; ++y) {
        for (int x = 72; x < 80; ++x) ninety[y * 80 + x] = 240;
    }
    EXPECT_EQ(XrNonFingerImageCheck(ninety.data(), 80, 64, 100), 1);
    EXPECT_EQ(XrNonFingerImageCheck(ninety.data(), 80, 64, 101), 0);
    // Coverage exactly 80 (the last two block columns bright) passes the
    // level 80 a level above 100 becomes.
    Bytes eighty = dark;
    for (int y = 0; y < 64; ++y) {
        for (int x = 64; x < 80; ++x) eighty[y * 80 + x] = 240;
    }
    EXPECT_EQ(XrNonFingerImageCheck(eighty.data(), 80, 64, 101), 0);
    EXPECT_EQ(XrNonFingerImageCheck(eighty.data(), 80, 64, 81), 1);
    // The dark limit: a flat 219 is covered (and then flat: 2), 220 is not (1).
    EXPECT_EQ(XrNonFingerImageCheck(Bytes(80 * 64, 219).data(), 80, 64, 1), 2);
    EXPECT_EQ(XrNonFingerImageCheck(Bytes(80 * 64, 220).data(), 80, 64, 1), 1);
    // Exactly half of every block dark (columns 0..3 of each 8) is not covered;
    // five columns are. The 3 x 3 median keeps 4-wide columns.
    for (const int darkCols : {4, 5}) {
        Bytes img(80 * 64, 240);
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 80; ++x) {
                if (x % 8 < darkCols) img[y * 80 + x] = y < 32 ? 60 : 200;
            }
        }
        EXPECT_EQ(XrNonFingerImageCheck(img.data(), 80, 64, 1), darkCols == 4 ? 1 : 0) << darkCols;
    }
    // 84 columns: the last blocks are 4 wide and count their first row only,
    // so a dark image covers 80 x 64 of 84 x 64 pixels: 95 %.
    const Bytes wide(84 * 64, 100);
    EXPECT_EQ(XrNonFingerImageCheck(wide.data(), 84, 64, 95), 2);  // covered, flat
    EXPECT_EQ(XrNonFingerImageCheck(wide.data(), 84, 64, 96), 1);
    // 15 x 8: the second block is 7 wide, so it counts its first row only.
    // That row is bright (its two top rows are; the median keeps row 0), the
    // six rows below dark: not covered, 64 of 120 pixels = 53 %.
    Bytes seven(15 * 8, 100);
    for (int y = 0; y < 2; ++y) {
        for (int x = 8; x < 15; ++x) seven[y * 15 + x] = 240;
    }
    EXPECT_EQ(XrNonFingerImageCheck(seven.data(), 15, 8, 54), 1);
    EXPECT_NE(XrNonFingerImageCheck(seven.data(), 15, 8, 53), 1);
}

// A 7 x 7 tile mirrored about 0 on both axes (index min(i, 7 - i) of i mod 7):
// M = 100 at (0, 0), L = 72 (d = -28) on the 24 cells off the axes and the
// diagonal, H = 132 (d = +32) on the other 24. Every 7 x 7 window holds 24
// values below M, M once and 24 above, so its median is M; on 50 x 15 the
// reflect-101 border continues the tile. Turning H pixels into 140 (d = 40,
// not counted) or L pixels into 71 (d = -29) keeps every median at 100. Of
// the 750 pixels 24 are M (d = 0, not counted) and 726 sit on the range ends;
// 111 turned to 140 leave 615 = 0.82 x 750 counted (0.82f x 50 rounds to 41
// exactly): noise. One more pixel at d = 33 or d = -29 leaves 614: not noise.
TEST(XrNoiseBounds, RangeEndsAndTheShareOf82Percent) {
    const int W = 50, H = 15;
    auto tileClass = [](int x, int y) {
        const int tx = std::min(x % 7, 7 - x % 7), ty = std::min(y % 7, 7 - y % 7);
        if (tx == 0 && ty == 0) return 'M';
        return (tx == 0 || ty == 0 || tx == ty) ? 'H' : 'L';
    };
    Bytes base(W * H);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const char c = tileClass(x, y);
            base[y * W + x] = c == 'M' ? 100 : (c == 'L' ? 72 : 132);
        }
    }
    // The first `far` pixels at 132 go to 140, the next `at33` to 133; the
    // first `at29` pixels at 72 go to 71.
    auto image = [&](int far, int at33, int at29) {
        Bytes img = base;
        for (uint8_t& v : img) {
            if (v == 132 && far > 0) {
                v = 140;
                --far;
            } else if (v == 132 && at33 > 0) {
                v = 133;
                --at33;
            } else if (v == 72 && at29 > 0) {
                v = 71;
                --at29;
            }
        }
        return img;
    };
    const struct {
        int far, at33, at29;
        int32_t want;
    } cases[] = {
        {0, 0, 0, -3},    // 726 counted
        {111, 0, 0, -3},  // 615: exactly 82 %
        {112, 0, 0, 0},   // 614
        {111, 1, 0, 0},   // d = 33 is outside the range
        {111, 0, 1, 0},   // d = -29 too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.far << " far, " << c.at33 << " at +33, " << c.at29 << " at -29");
        const Bytes img = image(c.far, c.at33, c.at29);
        EXPECT_EQ(XrIsNoiseImage(img.data(), H, W), c.want);
        EXPECT_EQ(XrSettingsIsNoiseImage(img.data(), H, W), c.want);  // rows, then columns
    }
}

}  // namespace
