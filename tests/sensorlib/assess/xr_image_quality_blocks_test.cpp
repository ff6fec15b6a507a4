// Tests of the cond divisor of the windowed-variance variant: the block count
// scaled by 100 / area, on images of many blocks where a divisor one larger
// moves cond.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "sensorlib/assess/xr_image_quality.h"
#include "xr_assess_test_support.h"

namespace {

using assesstest::Block;
using assesstest::BlockVariance;

// An 80 x 80 image whose rows are all alike: ten blocks across, each given
// by its eight column values, so all ten block rows hold the same ten
// blocks. Neighbouring blocks differ enough in level that every 9 x 9
// window has a sample variance above 100: area 100.
std::vector<uint8_t> Columns(const std::array<Block, 10>& blocks) {
    std::vector<uint8_t> img(80 * 80);
    for (int r = 0; r < 80; ++r) {
        for (int c = 0; c < 80; ++c) img[static_cast<size_t>(r * 80 + c)] = blocks[c / 8][c % 8];
    }
    return img;
}

const std::array<Block, 10>& kOnePerBin = assesstest::kBlocksAtBinBounds;  // 50 per block row

TEST(XrImgQualityOtherBlocks, CondDividesByTheBlockCountOverTheArea) {
    std::array<Block, 10> top;  // every block in the top bin (5000): 100 per block row
    for (size_t i = 0; i < 10; ++i)
        top[i] = i % 2 ? Block{97, 245, 107, 255, 107, 245, 115, 245} : kOnePerBin[0];
    const int bounds[10] = {5000, 30, 800, 100, 1200, 200, 2000, 400, 600, 3200};
    for (size_t i = 0; i < 10; ++i) {
        ASSERT_EQ(BlockVariance(kOnePerBin[i]), bounds[i]) << i;
        ASSERT_EQ(BlockVariance(top[i]), 5000) << i;
    }
    // 100 blocks at area 100: the divisor is 100 x 100 / 100 = 100, so
    // cond = 10 x weighted / 100: 10 x 500 / 100 = 50 and 10 x 1000 / 100 =
    // 100 (a divisor of 101 would give 49 and 99).
    const struct {
        const char* what;
        std::array<Block, 10> blocks;
        uint8_t cond;
    } cases[] = {{"one block per bin", kOnePerBin, 50}, {"all in the top bin", top, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> img = Columns(c.blocks);
        uint8_t area = 0, quality = 0, cond = 0;
        ASSERT_EQ(XrImgQuality_Other(img.data(), 80, 80, &area, &quality, &cond, nullptr), 0);
        EXPECT_EQ(area, 100);
        EXPECT_EQ(cond, c.cond);
    }
}

}  // namespace
