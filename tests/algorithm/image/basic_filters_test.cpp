// Impulse removal, border replication and row balancing on the hand-worked
// cases: dark and bright impulses, neighbours that keep a pixel, raster order,
// neighbours averaging above 8191 (a 16-bit sum would wrap), corners taking
// their diagonal neighbours, the row ramp, clamping, and the sizes the
// filters leave alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "algorithm/image/basic_filters.h"
#include "tests/algorithm/image/image_test_support.h"

namespace {

using BasicFiltersTest = imgtest::ImageTest;

TEST(RemoveImpulseNoise, ReplacesPixelsFarFromAllFourNeighbours) {
    struct case_t {
        const char* name;
        int rows, cols;
        std::vector<int16_t> in, out;
    } cases[] = {
        {"bright impulse", 3, 3, {0, 0, 0, 0, 1000, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"100 above", 3, 3, {0, 100, 0, 0, 1000, 0, 0, 0, 0}, {0, 100, 0, 0, 25, 0, 0, 0, 0}},
        {"dark impulse",
         3,
         3,
         {400, 400, 400, 400, 0, 400, 400, 400, 400},
         {400, 400, 400, 400, 400, 400, 400, 400, 400}},
        {"all above hi", 3, 3, {0, 300, 0, 300, 100, 300, 0, 300, 0}, {0, 300, 0, 300, 300, 300, 0, 300, 0}},
        // 240 is not above hi = 250, and lo = 0: kept.
        {"one neighbour near",
         3,
         3,
         {0, 240, 0, 300, 100, 300, 0, 300, 0},
         {0, 240, 0, 300, 100, 300, 0, 300, 0}},
        {"adjacent pair",
         3,
         4,
         {0, 0, 0, 0, 0, 1000, 1000, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 1000, 1000, 0, 0, 0, 0, 0}},
        // The 1000 becomes 300 / 4 = 75; the 300 then sees 75 and becomes 18.
        {"raster order",
         3,
         4,
         {0, 0, 0, 0, 0, 1000, 300, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 75, 18, 0, 0, 0, 0, 0}},
        // Four neighbours of 9000: a 16-bit sum (36000) would wrap to -7384.
        {"high neighbours",
         3,
         3,
         {0, 9000, 0, 9000, 0, 9000, 0, 9000, 0},
         {0, 9000, 0, 9000, 9000, 9000, 0, 9000, 0}},
        {"top of the range",
         3,
         3,
         {0, 32617, 0, 32617, 100, 32617, 0, 32617, 0},
         {0, 32617, 0, 32617, 32617, 32617, 0, 32617, 0}},
        {"two rows", 2, 3, {0, 1000, 0, 0, 0, 0}, {0, 1000, 0, 0, 0, 0}},
        // Exactly 150 away is not an impulse; 151 is.
        {"all at hi", 3, 3, {0, 250, 0, 250, 100, 250, 0, 250, 0}, {0, 250, 0, 250, 100, 250, 0, 250, 0}},
        {"all at lo", 3, 3, {0, 50, 0, 50, 200, 50, 0, 50, 0}, {0, 50, 0, 50, 200, 50, 0, 50, 0}},
        {"all below lo", 3, 3, {0, 49, 0, 49, 200, 49, 0, 49, 0}, {0, 49, 0, 49, 49, 49, 0, 49, 0}},
        {"left at hi", 3, 3, {0, 251, 0, 250, 100, 251, 0, 251, 0}, {0, 251, 0, 250, 100, 251, 0, 251, 0}},
        {"left at lo", 3, 3, {0, 49, 0, 50, 200, 49, 0, 49, 0}, {0, 49, 0, 50, 200, 49, 0, 49, 0}},
    };
    for (case_t& c : cases) {
        remove_impulse_noise_s16(c.in.data(), c.rows, c.cols);
        EXPECT_EQ(c.in, c.out) << c.name;
    }
}

TEST(ReplicateBorder, OuterRingTakesTheInnerValues) {
    std::vector<uint16_t> img = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    replicate_border_u16(img.data(), 4, 4);
    // Inner block 6 7 / 10 11; each corner its diagonal inner neighbour.
    EXPECT_EQ(img, (std::vector<uint16_t>{6, 6, 7, 7, 6, 6, 7, 7, 10, 10, 11, 11, 10, 10, 11, 11}));
    std::vector<uint16_t> line = {1, 2, 3};
    replicate_border_u16(line.data(), 1, 3);
    EXPECT_EQ(line, (std::vector<uint16_t>{1, 2, 3}));
    replicate_border_u16(line.data(), 3, 1);
    EXPECT_EQ(line, (std::vector<uint16_t>{1, 2, 3}));
}

TEST_F(BasicFiltersTest, RowBalancingShiftsRowsToTheirNeighboursMean) {
    // Uniform rows 10, 20, ..., 120 of 5 pixels.
    const int rows = 12, cols = 5;
    std::vector<uint8_t> img;
    for (int y = 0; y < rows; ++y) img.insert(img.end(), cols, static_cast<uint8_t>(10 * (y + 1)));
    balance_row_means_u8(img.data(), rows, cols);
    // Row 0: mean of rows 1..4 = 35; row 1: of rows 0, 2..5 = 38; row 2: of
    // rows 0, 1, 3..6 = 41.67; row 3: 320 / 7 = 45.7; rows 4..7 keep their
    // value; row 8: 590 / 7 = 84.3; row 9: 530 / 6 = 88.3; row 10: 92; row 11:
    // of rows 7..10 = 95.
    const int expected[rows] = {35, 38, 41, 45, 50, 60, 70, 80, 84, 88, 92, 95};
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) EXPECT_EQ(img[y * cols + x], expected[y]) << "row " << y;
}

TEST_F(BasicFiltersTest, RowBalancingClampsAndRefusesWhatItCannotServe) {
    // Rows 0..3 of 10, row 4 with mean 204, row 5 with mean 51, rows 6..9 of 200.
    const int rows = 10, cols = 5;
    std::vector<uint8_t> img(rows * cols, 10);
    for (int y = 6; y < rows; ++y)
        for (int x = 0; x < cols; ++x) img[y * cols + x] = 200;
    const uint8_t row4[cols] = {255, 255, 255, 255, 0}, row5[cols] = {0, 0, 0, 0, 255};
    for (int x = 0; x < cols; ++x) {
        img[4 * cols + x] = row4[x];
        img[5 * cols + x] = row5[x];
    }
    std::vector<uint8_t> once = img;
    balance_row_means_u8(once.data(), rows, cols);
    // Row 4's neighbours: rows 0..3 (10), 5 (51), 6..8 (200): mean 86.375.
    // (255 + 86.375) - 204 = 137.4, (0 + 86.375) - 204 < 0.
    EXPECT_EQ(once[4 * cols + 0], 137);
    EXPECT_EQ(once[4 * cols + 4], 0);
    // Row 5's neighbours: rows 1..3 (10), 4 (204), 6..9 (200): mean 129.25.
    // (255 + 129.25) - 51 = 333 -> 255; (0 + 129.25) - 51 = 78.
    EXPECT_EQ(once[5 * cols + 4], 255);
    EXPECT_EQ(once[5 * cols + 0], 78);

    std::vector<uint8_t> seven(7 * 3, 9);
    seven[4] = 200;
    const auto before = seven;
    balance_row_means_u8(seven.data(), 7, 3);
    EXPECT_EQ(seven, before);
    balance_row_means_u8(img.data(), rows, 0);
    const std::vector<uint8_t> input = img;
    int32_t refused = imgtest::walk_alloc_failures([&] { balance_row_means_u8(img.data(), rows, cols); },
                                                   [&] { EXPECT_EQ(img, input); });
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(img, once);
}

}  // namespace
