// Local contrast helpers: the smoothing, stretch, box mean and replication on
// hand-worked fixtures, images too small for the 11 x 11 mean, the mean of
// white (which must not wrap), and the error exits.
#include <gtest/gtest.h>

#include <vector>

#include "sensorlib/imagecore/xr_local_contrast.h"
#include "tests/sensorlib/imagecore/xr_filter_test_support.h"

namespace {

TEST(XrLocalContrast, SmoothingAndStretch) {
    std::vector<uint8_t> img(5 * 5, 0), out(25);
    img[2 * 5 + 2] = 16;
    XrSmooth3x3_u8(img.data(), out.data(), 5, 5);
    EXPECT_EQ(out[2 * 5 + 2], 4);
    EXPECT_EQ(out[1 * 5 + 2], 2);
    EXPECT_EQ(out[2 * 5 + 3], 2);
    EXPECT_EQ(out[1 * 5 + 1], 1);
    EXPECT_EQ(out[3 * 5 + 3], 1);
    std::vector<uint8_t> flat(4 * 6, 90), fo(24);
    XrSmooth3x3_u8(flat.data(), fo.data(), 6, 4);
    EXPECT_EQ(fo, flat);
    EXPECT_EQ(XrSmooth3x3InPlace_u8(img.data(), 5, 5), 1);
    EXPECT_EQ(img, out);

    uint8_t up[3] = {10, 20, 30}, down[3] = {30, 20, 10};
    XrStretchMinMax_u8(up, 3, 1);
    XrStretchMinMax_u8(down, 1, 3);
    EXPECT_EQ(std::vector<uint8_t>(up, up + 3), (std::vector<uint8_t>{0, 127, 255}));
    EXPECT_EQ(std::vector<uint8_t>(down, down + 3), (std::vector<uint8_t>{255, 127, 0}));
}

TEST(XrLocalContrast, ReplicatedPadding) {
    const uint8_t src[4] = {1, 2, 3, 4};
    uint8_t dst[16];
    XrPadReplicate_u8(src, 2, 2, dst, 4, 4);
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 16),
              (std::vector<uint8_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
    uint8_t keep[4] = {9, 9, 9, 9};
    // One column short: the offset (1 - 2) / 2 is 0, yet the rows do not fit.
    XrPadReplicate_u8(src, 2, 2, keep, 1, 4);
    EXPECT_EQ(std::vector<uint8_t>(keep, keep + 4), std::vector<uint8_t>(4, 9));
}

TEST(XrLocalContrast, BoxMeanOfElevenByEleven) {
    std::vector<uint32_t> img(15 * 13, 121);
    ASSERT_EQ(XrBoxMean11_32u(img.data(), 15, 13), 0);
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 15; ++x) {
            const bool inner = y >= 5 && y < 8 && x >= 5 && x < 10;
            ASSERT_EQ(img[y * 15 + x], inner ? 121u : 0u) << x << "," << y;
        }
    // Narrower or lower than the window: all frame, nothing read outside.
    std::vector<uint32_t> narrow(10 * 20, 50);
    ASSERT_EQ(XrBoxMean11_32u(narrow.data(), 10, 20), 0);
    EXPECT_EQ(narrow, std::vector<uint32_t>(200, 0));
    std::vector<uint32_t> low(30 * 4, 50);
    ASSERT_EQ(XrBoxMean11_32u(low.data(), 30, 4), 0);
    EXPECT_EQ(low, std::vector<uint32_t>(120, 0));
    EXPECT_EQ(XrBoxMean11_32u(nullptr, 30, 4), -1);
}

TEST(XrLocalContrast, NormalisationKeepsFlatImagesAndWhite) {
    // White: the fixed-point local mean of 255 is 256 and must not wrap to 0.
    for (uint8_t level : {uint8_t{255}, uint8_t{100}}) {
        std::vector<uint8_t> img(20 * 16, level);
        ASSERT_EQ(XrLocalContrastNormDefault_u8(img.data(), 20, 16), 0);
        EXPECT_EQ(img, std::vector<uint8_t>(img.size(), level)) << int(level);
    }
    const auto rnd = xrtest::RandomImage<uint8_t>(24 * 30, 7, 255);
    std::vector<uint8_t> a = rnd, b = rnd;
    ASSERT_EQ(XrLocalContrastNormDefault_u8(a.data(), 24, 30), 0);
    ASSERT_EQ(XrLocalContrastNorm_u8(b.data(), 24, 30, 0.8f), 0);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, rnd);
}

TEST(XrLocalContrast, ErrorExits) {
    EXPECT_EQ(XrLocalContrastNorm_u8(nullptr, 4, 4, 0.8f), -1);
    std::vector<uint8_t> img = xrtest::RandomImage<uint8_t>(14 * 12, 2, 255);
    EXPECT_EQ(XrLocalContrastNorm_u8(img.data(), 0, 12, 0.8f), -1);
    EXPECT_EQ(XrSmooth3x3InPlace_u8(nullptr, 4, 4), -1);
    const std::vector<uint8_t> before = img;
    // P, Q, S, then the two box means' own work images.
    const int n = xrtest::WalkAllocFailures([&] { return XrLocalContrastNorm_u8(img.data(), 14, 12, 0.8f); },
                                            [&](int r) {
                                                EXPECT_EQ(img, before);
                                                return r == -1;
                                            },
                                            [](int) {});
    EXPECT_EQ(n, 5);
    const int m = xrtest::WalkAllocFailures([&] { return XrSmooth3x3InPlace_u8(img.data(), 14, 12); },
                                            [](int r) { return r == -1; }, [](int) {});
    EXPECT_EQ(m, 1);
}

}  // namespace
