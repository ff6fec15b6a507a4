// Tests of the block variant: uniform images for every chip, the
// quality adjustment table, the border that never counts for quality, small
// images, refused allocations that leave the record and mask alone, the
// bright mask against a plain 11 x 11 reference, and the synthetic fingers.
#include <gtest/gtest.h>

#include <vector>

#include "../imagecore/xr_test_support.h"
#include "sensorlib/assess/xr_block_quality.h"
#include "sensorlib/assess/xr_image_quality.h"
#include "xr_assess_test_support.h"

namespace {

using assesstest::ChipScope;

struct Out {
    int32_t ret;
    uint8_t area, quality, contrast, cond;
};

Out Block(const std::vector<uint8_t>& img, int w, int h, uint8_t* mask = nullptr) {
    Out o{0, 0xEE, 0xEE, 0xEE, 0xEE};
    o.ret = XrImgQuality_Block(img.data(), static_cast<uint16_t>(w), static_cast<uint16_t>(h), &o.area,
                               &o.quality, &o.contrast, &o.cond, mask);
    return o;
}

TEST(XrImgQualityBlock, UniformImagesForEveryChip) {
    for (uint16_t chip = 8; chip <= 11; ++chip) {
        SCOPED_TRACE(chip);
        ChipScope scope(chip, 80, 128);
        const uint8_t lowQuality = chip == 8 ? 0 : 5;  // chips 9 to 11: cond < 30 gives cond + 5
        // All white: nothing valid.
        const Out white = Block(std::vector<uint8_t>(80 * 128, 255), 80, 128);
        ASSERT_EQ(white.ret, 0);
        EXPECT_EQ(white.area, 0);
        EXPECT_EQ(white.contrast, 0);
        EXPECT_EQ(white.cond, 0);
        EXPECT_EQ(white.quality, lowQuality);
        // All black: every pixel valid (also the border, for area), no ridge.
        std::vector<uint8_t> mask(80 * 128 / 8 + 1, 0);
        const Out black = Block(std::vector<uint8_t>(80 * 128, 0), 80, 128, mask.data());
        ASSERT_EQ(black.ret, 0);
        EXPECT_EQ(black.area, 100);
        EXPECT_EQ(black.contrast, 0);
        EXPECT_EQ(black.cond, 0);
        EXPECT_EQ(black.quality, lowQuality);
        // The mask gets the valid map after morphology: never the 6 border rows.
        for (int y = 0; y < 128; ++y) {
            for (int x = 0; x < 80; ++x) {
                const int k = y * 80 + x;
                const bool bit = (mask[k / 8] >> (k % 8)) & 1;
                const bool inner = y >= 6 && y < 122 && x >= 2 && x < 78;
                if (!inner) {
                    ASSERT_FALSE(bit) << x << "," << y;
                }
            }
        }
        EXPECT_TRUE((mask[(64 * 80 + 40) / 8] >> ((64 * 80 + 40) % 8)) & 1);
    }
}

// Hand-worked 80 x 128 images of bars on a background of 100, each bar far
// enough from the image border to lie inside the valid map after the border
// rows and columns are cleared and the map is closed (rows 8..120, columns
// 4..76). A bar of 200 stands 5 and 25 above its 11 x 11 mean (ridge and
// strong ridge), one of 120 only 5 above (ridge only); the background never
// stands above its mean. Regions (4-connected):
//  - strong bars 3 x 54, rows 9..62, at columns 5, 10, ..., 70 (14 bars,
//    162 pixels, border 110, no tips): kept by every filter;
//  - the dense image adds nine more at columns 5..45, rows 66..119;
//  - a weak bar of 120, 3 x 50 at column 53, rows 70..119 (150 pixels): kept;
//  - a line 1 x 54 at column 61, rows 66..119 (border 54, thin and tip
//    pixels 54): kept in the first map by the (50, 20, 30) and (40, 10, 25)
//    filters, dropped from the second by its thin pixels, and dropped from
//    both by the chip-8 filter (border below 60 with thin pixels);
//  - a short bar 3 x 15 at column 66, rows 70..84 (45 pixels, border 32):
//    kept only by the (40, 10, 25) filter.
//  - in the third image, a bar 2 x 22 at column 30, rows 70..91 (44
//    pixels, all on the border): kept only by the filters whose minimum
//    size is 40.
// Dense: nR = 23 x 162 + 150 + 54 + 45 = 3975, nS = 3825, contrast 96;
// nValid 10240, floor 0.35 x 10240 = 3584 < 3975: nVR + 1 = 3976.
// Sparse: nR = 14 x 162 + 249 = 2517, nS = 2367, contrast 94; the floor
// binds: nVR + 1 = 3585.
// Third: the 14 strong bars and the 2 x 22 bar, nR = nS = 2312, contrast
// exactly 100; 119 saturated pixels in rows 0 and 1 (far from every bar)
// leave nValid 10121, area 98, floor 3542.35: nVR + 1 = 3543, chosen so that
// 2268 x 100 / 3543 = 64.01 lies just above an integer.
enum class BarsImage { Dense, Sparse, Third };
std::vector<uint8_t> Bars(BarsImage kind) {
    const bool dense = kind == BarsImage::Dense;
    std::vector<uint8_t> img(80 * 128, 100);
    auto rect = [&](int c0, int r0, int w, int h, uint8_t v) {
        for (int r = r0; r < r0 + h; ++r) {
            for (int c = c0; c < c0 + w; ++c) img[r * 80 + c] = v;
        }
    };
    for (int c = 5; c <= 70; c += 5) rect(c, 9, 3, 54, 200);
    if (dense) {
        for (int c = 5; c <= 45; c += 5) rect(c, 66, 3, 54, 200);
    }
    if (kind == BarsImage::Third) {
        rect(30, 70, 2, 22, 200);
        for (int k = 0; k < 119; ++k) img[k] = 255;
        return img;
    }
    rect(53, 70, 3, 50, 120);
    rect(61, 66, 1, 54, 200);
    rect(66, 70, 3, 15, 200);
    return img;
}

TEST(XrImgQualityBlock, HandWorkedBarsForEveryChip) {
    struct Case {
        uint16_t chip;
        BarsImage image;
        uint8_t area, contrast, quality, cond;
    };
    const BarsImage D = BarsImage::Dense, S = BarsImage::Sparse, T = BarsImage::Third;
    const Case cases[] = {
        // Chips 9 and 10: P = strong + weak + line, T = strong + weak.
        // Dense: 3930 x 100 / 3976 = 98, 3876 x 100 / 3976 = 97; quality
        // (96 + 98) / 2 = 97. Sparse: 2472 / 3585 -> 68, 2418 -> 67;
        // (94 + 68) / 2 = 81. Third: 2268 / 3543 -> 64 both, (100 + 64) / 2 = 82.
        {9, D, 100, 96, 97, 97},
        {10, D, 100, 96, 97, 97},
        {9, S, 100, 94, 81, 67},
        {10, S, 100, 94, 81, 67},
        {9, T, 98, 100, 82, 64},
        {10, T, 98, 100, 82, 64},
        // Chip 11 keeps the short bars too: dense 3975 -> 99, 3921 -> 98,
        // (96 + 99) / 2 = 97; sparse 2517 -> 70, 2463 -> 68, (94 + 70) / 2 = 82;
        // third 2312 / 3543 -> 65, (100 + 65) / 2 = 82.
        {11, D, 100, 96, 97, 98},
        {11, S, 100, 94, 82, 68},
        {11, T, 98, 100, 82, 65},
        // Chip 8: P = T = strong + weak: dense 3876 -> 97, sparse 2418 -> 67,
        // third 2268 -> 64; no kept region has a tip, so K = 0 and
        // q = q mod 10 + 30.
        {8, D, 100, 96, 37, 97},
        {8, S, 100, 94, 37, 67},
        {8, T, 98, 100, 34, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "chip " << c.chip << " image " << static_cast<int>(c.image));
        ChipScope chip(c.chip, 80, 128);
        const Out o = Block(Bars(c.image), 80, 128);
        ASSERT_EQ(o.ret, 0);
        EXPECT_EQ(o.area, c.area);
        EXPECT_EQ(o.contrast, c.contrast);
        EXPECT_EQ(o.quality, c.quality);
        EXPECT_EQ(o.cond, c.cond);
    }
}

TEST(XrImgQualityBlock, QualityAdjustmentByChip) {
    struct Case {
        uint8_t q;
        uint16_t chip, k;
        uint8_t contrast, cond, want;
    } cases[] = {
        {80, 8, 10, 0, 0, 71},   {70, 8, 10, 0, 0, 70},   {80, 8, 14, 0, 0, 59},  {80, 8, 7, 0, 0, 45},
        {57, 8, 7, 0, 0, 42},    {50, 8, 7, 0, 0, 50},    {58, 8, 5, 0, 0, 43},   {50, 8, 4, 0, 0, 50},
        {57, 8, 2, 0, 0, 37},    {40, 8, 3, 0, 0, 40},    {99, 8, 15, 0, 0, 99},  {60, 9, 0, 20, 40, 55},
        {60, 10, 0, 20, 29, 34}, {40, 11, 0, 70, 40, 50}, {50, 9, 0, 60, 40, 55}, {51, 11, 0, 21, 40, 51},
        {60, 0, 0, 40, 40, 50},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XrBlockQualityAdjust(c.q, c.chip, c.k, c.contrast, c.cond), c.want)
            << "q " << int(c.q) << " chip " << c.chip << " K " << c.k << " contrast " << int(c.contrast)
            << " cond " << int(c.cond);
    }
}

TEST(XrImgQualityBlock, SmallImagesAndBadArgumentsLeaveEverything) {
    ChipScope scope(9, 80, 128);
    const std::vector<uint8_t> img(80 * 128, 100);
    const Out small = Block(img, 11, 40);
    EXPECT_EQ(small.ret, -3);
    EXPECT_EQ(small.area, 0xEE);
    EXPECT_EQ(small.contrast, 0xEE) << "contrast is written only with the rest";
    EXPECT_EQ(Block(img, 40, 11).ret, -3);
    EXPECT_EQ(Block(img, 300, 300).ret, -1);
    uint8_t a, q, c;
    EXPECT_EQ(XrImgQuality_Block(img.data(), 80, 128, &a, &q, nullptr, &c, nullptr), -1);
    EXPECT_EQ(XrImgQuality_Block(nullptr, 80, 128, &a, &q, &a, &c, nullptr), -1);
}

TEST(XrImgQualityBlock, RefusedAllocationsLeaveTheRecordAndMask) {
    const auto img = assesstest::Finger(80, 128);
    for (uint16_t chip : {8, 9, 11}) {
        ChipScope scope(chip, 80, 128);
        std::vector<uint8_t> mask(80 * 128 / 8 + 1);
        Out o{};
        const int n = xrtest::WalkAllocFailures(
            [&] {
                std::fill(mask.begin(), mask.end(), 0);
                o = Block(img, 80, 128, mask.data());
                return o.ret;
            },
            [&](int32_t ret) {
                const bool untouched =
                    o.area == 0xEE && o.quality == 0xEE && o.contrast == 0xEE && o.cond == 0xEE;
                return (ret == -2 || ret == -3) && untouched && mask == std::vector<uint8_t>(mask.size(), 0);
            },
            [](int32_t) {});
        EXPECT_GT(n, 5);
    }
}

TEST(XrImgQualityBlock, BrightMaskAgainstAPlainWindowMean) {
    struct Case {
        int w, h, offset;
    } cases[] = {{80, 128, 5}, {12, 12, 25}, {17, 30, 0}, {64, 80, -3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        auto img = assesstest::Finger(80, 128);
        img.resize(static_cast<size_t>(c.w * c.h));
        std::vector<uint8_t> out(img.size(), 9);
        ASSERT_EQ(XrLocalBrightMask_u8(img.data(), c.h, c.w, c.offset, out.data()), 0);
        auto refl = [](int p, int n) { return p < 0 ? -p : (p >= n ? 2 * n - 2 - p : p); };
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                int sum = 0;
                for (int dy = -5; dy <= 5; ++dy) {
                    for (int dx = -5; dx <= 5; ++dx) sum += img[refl(y + dy, c.h) * c.w + refl(x + dx, c.w)];
                }
                const int mean = (sum + 60) / 121;
                ASSERT_EQ(out[y * c.w + x], img[y * c.w + x] >= mean + c.offset ? 1 : 0) << x << "," << y;
            }
        }
    }
    std::vector<uint8_t> img(11 * 11), out(11 * 11);
    EXPECT_EQ(XrLocalBrightMask_u8(img.data(), 11, 11, 5, out.data()), -3);
    EXPECT_EQ(XrLocalBrightMask_u8(nullptr, 12, 12, 5, out.data()), -1);
}

TEST(XrImgQualityBlock, ValidAreaPercent) {
    std::vector<uint8_t> img(10 * 10, 250);
    for (int i = 0; i < 33; ++i) img[i] = 251;
    EXPECT_EQ(XrValidAreaPercent(img.data(), 10, 10), 67);
    EXPECT_EQ(XrValidAreaPercent(img.data(), 3, 3), 0);
    EXPECT_EQ(XrValidAreaPercent(img.data(), 0, 10), -1);
    EXPECT_EQ(XrValidAreaPercent(nullptr, 10, 10), -1);
}

TEST(XrImgQualityBlock, SyntheticFingersRateAboveNoFingerInputsForEveryChip) {
    for (uint16_t chip = 8; chip <= 11; ++chip) {
        for (const auto& s : assesstest::SensorSizes()) {
            SCOPED_TRACE(testing::Message() << "chip " << chip << ", " << s.cols << " x " << s.rows);
            ChipScope scope(chip, s.cols, s.rows);
            ST_FpSensorImageInfo good{}, none{};
            const auto finger = assesstest::Finger(s.cols, s.rows);
            ASSERT_EQ(XrGetImageQuality(finger.data(), &good), 0);
            EXPECT_GE(good.area, 90);
            EXPECT_GT(good.contrast, 0);
            const auto empty = assesstest::NoFinger(fingers::NoFingerKind::Empty, s.cols, s.rows);
            ASSERT_EQ(XrGetImageQuality(empty.data(), &none), 0);
            EXPECT_LT(none.quality, good.quality);
            EXPECT_LE(none.cond, good.cond);
        }
    }
}

}  // namespace
