// Tests of the block variant's bounds: the border rows and columns that never
// count for contrast, the two bright-mask offsets (5 for a ridge, 25 for a
// strong ridge) met exactly, the valid limit 250 and the cond bound 30 of the
// quality adjustment.
#include <gtest/gtest.h>

#include <vector>

#include "sensorlib/assess/xr_block_quality.h"
#include "xr_assess_test_support.h"

namespace {

using assesstest::ChipScope;

struct Out {
    int32_t ret;
    uint8_t area, quality, contrast, cond;
};

Out Block(const std::vector<uint8_t>& img, int w, int h) {
    Out o{0, 0xEE, 0xEE, 0xEE, 0xEE};
    o.ret = XrImgQuality_Block(img.data(), static_cast<uint16_t>(w), static_cast<uint16_t>(h), &o.area,
                               &o.quality, &o.contrast, &o.cond, nullptr);
    return o;
}

// An 80 x 128 ground of 100 with single pixels far apart (no two in one
// 11 x 11 window). The window mean (edges mirrored without repeating the
// edge pixel, rounded) of a lone pixel v is (120 x 100 + v + 60) / 121, or
// (119 x 100 + 2 v + 60) / 121 where the mirror takes column 2 or 77 twice:
//  - A (60, 40) = 200: mean 101, 200 >= 106 and >= 126: ridge and strong;
//  - C (60, 2) and E (60, 77) = 120: mean 100, ridge only; columns 2 and 77
//    are the outermost that count;
//  - B (5, 40) and D (122, 40) = 120: ridge only, but rows 5 and 122 lie in
//    the six border rows at each end, which never count;
//  - P (30, 20) = 105: mean 100, exactly 5 above: a ridge;
//  - S (90, 60) = 124: mean 100, 24 above: a ridge, one short of strong.
// Counted: A, C, E, P, S: nR = 5, nS = 1, contrast 100 / 5 = 20. Row 5
// counted would give 16, column 2 left out 25, an offset of 6 for ridges 25
// (P lost), an offset of 24 for strong ridges 40 (S gained).
TEST(XrImgQualityBlockBounds, ContrastBorderAndBrightOffsetsMetExactly) {
    std::vector<uint8_t> img(80 * 128, 100);
    auto at = [&](int row, int col) -> uint8_t& { return img[static_cast<size_t>(row * 80 + col)]; };
    at(60, 40) = 200;
    at(60, 2) = 120;
    at(60, 77) = 120;
    at(5, 40) = 120;
    at(122, 40) = 120;
    at(30, 20) = 105;
    at(90, 60) = 124;
    for (uint16_t chip = 8; chip <= 11; ++chip) {
        SCOPED_TRACE(chip);
        ChipScope scope(chip, 80, 128);
        const Out o = Block(img, 80, 128);
        ASSERT_EQ(o.ret, 0);
        EXPECT_EQ(o.area, 100);
        EXPECT_EQ(o.contrast, 20);
    }
}

TEST(XrImgQualityBlockBounds, PixelsUpTo250AreValid) {
    ChipScope scope(9, 80, 128);
    const struct { uint8_t level, area; } cases[] = {{249, 100}, {250, 100}, {251, 0}};
    for (const auto& c : cases) {
        const Out o = Block(std::vector<uint8_t>(80 * 128, c.level), 80, 128);
        ASSERT_EQ(o.ret, 0);
        EXPECT_EQ(o.area, c.area) << int(c.level);
    }
    // Half the rows at 250, half at 251: half the image valid.
    std::vector<uint8_t> img(80 * 128, 250);
    std::fill(img.begin() + 80 * 64, img.end(), 251);
    EXPECT_EQ(Block(img, 80, 128).area, 50);
}

TEST(XrImgQualityBlockBounds, CondBelow30ReplacesTheQuality) {
    // Chips 9 to 11: contrast 20 and q 60 give m = 40, lifted to 55 (q above
    // 50, m in 36 .. 49); cond below 30 gives cond + 5 instead.
    const struct {
        uint16_t chip;
        uint8_t cond, want;
    } cases[] = {{9, 28, 33}, {9, 29, 34}, {9, 30, 55}, {10, 30, 55}, {11, 29, 34}, {11, 31, 55}};
    for (const auto& c : cases) {
        EXPECT_EQ(XrBlockQualityAdjust(60, c.chip, 0, 20, c.cond), c.want)
            << "chip " << c.chip << " cond " << int(c.cond);
    }
}

}  // namespace
