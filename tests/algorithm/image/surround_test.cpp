// Surround subtraction and local contrast: k = 0 shifts by the darkest pixel,
// uniform images become 0, a pixel shifted past 255 keeps its value, a plain
// reference (the 2-D tent over the reflected margins, in 64 bits) on seeded
// 8-bit and 16-bit images (the 16-bit ones of enhancement, whose column sums
// pass 16 bits at r = 1), enhance_local_contrast's fixed -1, and failures
// that leave the image unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "algorithm/core/simd.h"
#include "algorithm/image/histogram_cuts.h"
#include "algorithm/image/surround.h"
#include "tests/algorithm/image/image_test_support.h"

namespace {

using SurroundTest = imgtest::ImageTest;

int reflect(int i, int n) { return i < 0 ? -i : (i >= n ? 2 * n - 2 - i : i); }

template <typename T>
std::vector<T> reference(const std::vector<T>& img, int h, int w, float k, int r) {
    const int side = 2 * r + 1;
    const auto tent = [&](int d) { return static_cast<uint64_t>(d + 1 < side - d ? d + 1 : side - d); };
    std::vector<float> v(img.size());
    float minimum = 102400.0f;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint64_t t = 0;
            for (int dy = 0; dy < side; ++dy)
                for (int dx = 0; dx < side; ++dx)
                    t += tent(dy) * tent(dx) * img[reflect(y + dy - r, h) * w + reflect(x + dx - r, w)];
            const T p = img[y * w + x];
            const uint64_t s = t - uint64_t(r + 1) * (r + 1) * p;
            v[y * w + x] = static_cast<float>(p) - static_cast<float>(s) * k;
            if (v[y * w + x] < minimum) minimum = v[y * w + x];
        }
    std::vector<T> out = img;
    for (size_t i = 0; i < out.size(); ++i) {
        const float d = v[i] - minimum;
        if (d >= 0.0f && d <= 255.0f) out[i] = static_cast<T>(static_cast<int>(d + 0.5f));
    }
    return out;
}

TEST_F(SurroundTest, KZeroShiftsByTheDarkestPixelAndUniformImagesBecomeZero) {
    std::vector<uint8_t> img = imgtest::random_pixels<uint8_t>(20 * 16, 200, 1);
    for (uint8_t& v : img) v = static_cast<uint8_t>(v + 30);
    uint8_t darkest = 255;
    for (uint8_t v : img) darkest = v < darkest ? v : darkest;
    tensor_t* t = imgtest::make_image<uint8_t>(ELEM_UCHAR, 20, 16, img);
    ASSERT_EQ(subtract_surround_u8(t, 0.0f, 2), 0);
    const auto out = imgtest::pixels_of<uint8_t>(t);
    for (size_t i = 0; i < img.size(); ++i) EXPECT_EQ(out[i], img[i] - darkest);
    tensor_free(t);

    for (float k : {0.0f, 0.05f, 1.0f}) {
        tensor_t* u = imgtest::make_image<uint8_t>(ELEM_UCHAR, 12, 9, std::vector<uint8_t>(108, 77));
        ASSERT_EQ(subtract_surround_u8(u, k, 1), 0);
        EXPECT_EQ(imgtest::pixels_of<uint8_t>(u), std::vector<uint8_t>(108, 0)) << k;
        tensor_free(u);
    }
}

TEST_F(SurroundTest, PixelsShiftedPast255KeepTheirValue) {
    // 9 x 9 of 200 with 0 in the centre, r = 1, k = 0.2: the centre gives
    // -480 (the minimum), far pixels -280 (-> 200), the four next to it -200
    // (-> 280: kept at 200), the diagonal ones -240 (-> 240).
    std::vector<uint8_t> img(81, 200);
    img[40] = 0;
    tensor_t* t = imgtest::make_image<uint8_t>(ELEM_UCHAR, 9, 9, img);
    ASSERT_EQ(subtract_surround_u8(t, 0.2f, 1), 0);
    const auto out = imgtest::pixels_of<uint8_t>(t);
    EXPECT_EQ(out[40], 0);
    for (int i : {31, 39, 41, 49}) EXPECT_EQ(out[i], 200) << i;
    for (int i : {30, 32, 48, 50}) EXPECT_EQ(out[i], 240) << i;
    EXPECT_EQ(out[0], 200);
    tensor_free(t);
}

TEST_F(SurroundTest, MatchesThePlainTentOnSeededImages) {
    const int sizes[][2] = {{128, 80}, {80, 64}, {9, 13}};
    uint32_t seed = 70;
    for (const auto& size : sizes) {
        const int h = size[0], w = size[1];
        for (int r : {1, 2, 4}) {
            for (float k : {0.01f, 0.05f}) {
                const auto grey = imgtest::random_pixels<uint8_t>(h * w, 256, seed++);
                tensor_t* t = imgtest::make_image<uint8_t>(ELEM_UCHAR, h, w, grey);
                ASSERT_EQ(subtract_surround_u8(t, k, r), 0);
                EXPECT_EQ(imgtest::pixels_of<uint8_t>(t), reference(grey, h, w, k, r))
                    << h << "x" << w << " r " << r;
                tensor_free(t);
                // 16-bit images of enhancement (up to 32640): 4 x 32640 at r = 1
                // already passes 16 bits, which a 16-bit column sum would wrap.
                const auto wide = imgtest::random_pixels<uint16_t>(h * w, 32641, seed++);
                tensor_t* u = imgtest::make_image<uint16_t>(ELEM_USHORT, h, w, wide);
                ASSERT_EQ(subtract_surround_u16(u, k / 256.0f, r), 0);
                EXPECT_EQ(imgtest::pixels_of<uint16_t>(u), reference(wide, h, w, k / 256.0f, r))
                    << h << "x" << w << " r " << r;
                tensor_free(u);
            }
        }
    }
}

// The AVX2 form (8-bit images, r <= 3) against the plain loop: sensor sizes,
// widths that leave tails of the 16-pixel steps or lie below one step, a
// 1 x n and n x 1 image (refused by both), factors that push pixels past 255
// (kept), a negative factor and an infinite one (NaN results, which the
// minimum skips).
TEST_F(SurroundTest, Avx2FormMatchesThePlainLoopBitForBit) {
    const int sizes[][2] = {{128, 80}, {80, 64}, {64, 80}, {37, 33}, {9, 15}, {5, 17}, {1, 40}, {40, 1}};
    const float factors[] = {0.0f, 0.01f, 0.05f, 0.3f, -0.02f, std::numeric_limits<float>::infinity()};
    uint32_t seed = 300;
    for (const auto& size : sizes)
        for (int r : {1, 2, 3, 4})
            for (float k : factors) {
                const int h = size[0], w = size[1];
                const auto grey = imgtest::random_pixels<uint8_t>(size_t(h) * w, 256, seed++);
                std::vector<uint8_t> got[2];
                int32_t status[2];
                for (const bool wide : {true, false}) {
                    tensor_t* t = imgtest::make_image<uint8_t>(ELEM_UCHAR, h, w, grey);
                    algo_avx2_allowed = wide;
                    status[wide] = subtract_surround_u8(t, k, r);
                    algo_avx2_allowed = true;
                    got[wide] = imgtest::pixels_of<uint8_t>(t);
                    tensor_free(t);
                }
                EXPECT_EQ(status[1], status[0]) << h << "x" << w << " r " << r << " k " << k;
                EXPECT_EQ(got[1], got[0]) << h << "x" << w << " r " << r << " k " << k;
            }
}

TEST_F(SurroundTest, EnhanceLocalContrastAlwaysReportsMinusOne) {
    const auto grey = imgtest::random_pixels<uint8_t>(40 * 30, 256, 9);
    // Strength 0 subtracts nothing: the shift by the darkest pixel, then the
    // stretch between the cuts.
    tensor_t* t = imgtest::make_image<uint8_t>(ELEM_UCHAR, 40, 30, grey);
    tensor_t* expected = imgtest::make_image<uint8_t>(ELEM_UCHAR, 40, 30, grey);
    ASSERT_EQ(subtract_surround_u8(expected, 0.0f, 1), 0);
    ASSERT_EQ(stretch_histogram_cuts(expected, 1.0f), 0);
    EXPECT_EQ(enhance_local_contrast(t, 1, 1.0f, 0), -1);
    EXPECT_EQ(imgtest::pixels_of<uint8_t>(t), imgtest::pixels_of<uint8_t>(expected));
    tensor_free(expected);
    // r below 1 (its factor would divide by 0): unchanged.
    const auto before = imgtest::pixels_of<uint8_t>(t);
    EXPECT_EQ(enhance_local_contrast(t, 0, 1.0f, 100), -1);
    EXPECT_EQ(imgtest::pixels_of<uint8_t>(t), before);
    tensor_free(t);
}

TEST_F(SurroundTest, RefusalsAndMissingWorkingDataLeaveTheImageUnchanged) {
    const auto grey = imgtest::random_pixels<uint8_t>(40 * 30, 256, 10);
    tensor_t* t = imgtest::make_image<uint8_t>(ELEM_UCHAR, 40, 30, grey);
    for (int r : {0, -1, 30, 45}) {
        EXPECT_EQ(subtract_surround_u8(t, 0.1f, r), -1) << r;
        EXPECT_EQ(imgtest::pixels_of<uint8_t>(t), grey);
    }
    EXPECT_EQ(subtract_surround_u16(t, 0.1f, 1), -1);  // not a 16-bit image
    int32_t result = 0;
    // The padded image (3 blocks), the column row, the tent row, the results.
    EXPECT_EQ(imgtest::walk_alloc_failures([&] { result = subtract_surround_u8(t, 0.1f, 2); },
                                           [&] {
                                               EXPECT_EQ(result, -1);
                                               EXPECT_EQ(imgtest::pixels_of<uint8_t>(t), grey);
                                           }),
              6);
    tensor_free(t);
    tensor_t* u = imgtest::make_image<uint8_t>(ELEM_UCHAR, 40, 30, grey);
    EXPECT_EQ(imgtest::walk_alloc_failures([&] { result = enhance_local_contrast(u, 2, 1.0f, 50); },
                                           [&] { EXPECT_EQ(imgtest::pixels_of<uint8_t>(u), grey); }),
              6);
    EXPECT_EQ(result, -1);
    tensor_free(u);
}

}  // namespace
