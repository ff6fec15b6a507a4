// Enhancement before binarisation: the x 128 scale, three 3 x 3 cut-window
// means against a brute-force window on seeded and synthetic-finger images,
// the tensor's new type, empty images, and the failures (no memory in the
// widening or in any smoothing pass) that leave the tensor as it came.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "algorithm/image/image_enhance.h"
#include "algorithm/image/mean_filter.h"
#include "hardware/sim/fingers/fingers.h"
#include "tests/algorithm/image/image_test_support.h"

namespace {

using ImageEnhanceTest = imgtest::ImageTest;

// One cut-window mean of radius 1, taken directly.
std::vector<uint16_t> mean3(const std::vector<uint16_t>& img, int rows, int cols) {
    std::vector<uint16_t> out(img.size());
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            uint32_t s = 0, n = 0;
            for (int v = std::max(0, y - 1); v <= std::min(rows - 1, y + 1); ++v)
                for (int u = std::max(0, x - 1); u <= std::min(cols - 1, x + 1); ++u) {
                    s += img[v * cols + u];
                    ++n;
                }
            out[y * cols + x] = static_cast<uint16_t>(static_cast<float>(s) * mean_reciprocal_table[n]);
        }
    return out;
}

TEST_F(ImageEnhanceTest, ScalesBy128AndSmoothesThreeTimes) {
    // 2 x 2 images: every window holds the four pixels (n = 4, exact), so the
    // scale shows unsmoothed: 255 -> 32640, 1 -> 128.
    for (uint8_t level : {255, 1, 0}) {
        tensor_t* t = imgtest::make_image<uint8_t>(ELEM_UCHAR, 2, 2, std::vector<uint8_t>(4, level));
        ASSERT_EQ(image_enhance(t), 0);
        EXPECT_EQ(imgtest::pixels_of<uint16_t>(t), std::vector<uint16_t>(4, level * 128));
        tensor_free(t);
    }

    const fingers::GreyImage finger = fingers::Impression(3, 0, fingers::ImpressionDesc{});
    const std::vector<uint8_t> seeded = imgtest::random_pixels<uint8_t>(80 * 64, 256, 21);
    struct case_t {
        int rows, cols;
        std::vector<uint8_t> grey;
    } cases[] = {{128, 80, finger.pixels}, {80, 64, seeded}, {1, 9, std::vector<uint8_t>(9, 200)}};
    for (const case_t& c : cases) {
        tensor_t* t = imgtest::make_image<uint8_t>(ELEM_UCHAR, c.rows, c.cols, c.grey);
        ASSERT_EQ(image_enhance(t), 0);
        std::vector<uint16_t> expected(c.grey.begin(), c.grey.end());
        for (uint16_t& v : expected) v = static_cast<uint16_t>(v * 128);
        for (int pass = 0; pass < 3; ++pass) expected = mean3(expected, c.rows, c.cols);
        EXPECT_EQ(t->type, ELEM_USHORT);
        EXPECT_EQ(t->elem_size, 2u);
        EXPECT_EQ(t->volume, 2u * c.rows * c.cols);
        EXPECT_EQ(imgtest::pixels_of<uint16_t>(t), expected) << c.rows << "x" << c.cols;
        tensor_free(t);
    }
    EXPECT_EQ(algotest::count_logged("-V-: -> image_enhance ["), 6);
    EXPECT_EQ(algotest::count_logged("-V-: <- image_enhance ["), 6);
}

TEST_F(ImageEnhanceTest, EmptyImageIsConvertedOnly) {
    tensor_t* t = tensor_create(ELEM_UCHAR, 2, 0u, 5u);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(image_enhance(t), 0);
    EXPECT_EQ(t->type, ELEM_USHORT);
    EXPECT_EQ(t->num, 0u);
    tensor_free(t);
}

TEST_F(ImageEnhanceTest, FailureLeavesTheTensorAsItCame) {
    const auto grey = imgtest::random_pixels<uint8_t>(128 * 80, 256, 22);
    tensor_t* t = imgtest::make_image<uint8_t>(ELEM_UCHAR, 128, 80, grey);
    void* data = t->data;
    int32_t result = 0;
    // The two 16-bit buffers, then the column sums of each of the three passes.
    EXPECT_EQ(imgtest::walk_alloc_failures([&] { result = image_enhance(t); },
                                           [&] {
                                               EXPECT_EQ(result, -1);
                                               EXPECT_EQ(t->type, ELEM_UCHAR);
                                               EXPECT_EQ(t->elem_size, 1u);
                                               EXPECT_EQ(t->data, data);
                                               EXPECT_EQ(imgtest::pixels_of<uint8_t>(t), grey);
                                           }),
              5);
    EXPECT_EQ(result, 0);
    tensor_free(t);

    tensor_t* wide = imgtest::make_image<uint16_t>(ELEM_USHORT, 2, 2, {1, 2, 3, 4});
    EXPECT_EQ(image_enhance(wide), -1);
    EXPECT_EQ(image_enhance(nullptr), -1);
    tensor_free(wide);
}

}  // namespace
