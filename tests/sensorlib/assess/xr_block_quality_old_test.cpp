// Tests of the earlier block-unit variants and their helpers: the integral
// table and the dynamic threshold against plain loops, the tensor and
// response on a hand-worked edge, the 16 x 16 variants on flat and
// two-level images, and the ridge variants on a synthetic finger.
#include <gtest/gtest.h>

#include <vector>

#include "../imagecore/xr_test_support.h"
#include "sensorlib/assess/xr_block_quality_old.h"
#include "xr_assess_test_support.h"

namespace {

TEST(XrBlockQualityOld, IntegralAndDynamicThresholdAgainstPlainLoops) {
    const int w = 13, h = 9;
    std::vector<uint8_t> img(w * h);
    for (int i = 0; i < w * h; ++i) img[i] = static_cast<uint8_t>((i * 73) % 256);
    std::vector<uint32_t> t((w + 1) * (h + 1), 7);
    XrIntegral_u8(img.data(), w, h, t.data());
    for (int y = 0; y <= h; ++y) {
        for (int x = 0; x <= w; ++x) {
            uint32_t s = 0;
            for (int yy = 0; yy < y; ++yy) {
                for (int xx = 0; xx < x; ++xx) s += img[yy * w + xx];
            }
            ASSERT_EQ(t[y * (w + 1) + x], s) << x << "," << y;
        }
    }
    for (int mode : {0, 1}) {
        for (int window : {3, 4, 5}) {
            std::vector<uint8_t> out(w * h, 9);
            ASSERT_EQ(XrDynThreshold(img.data(), out.data(), w, h, window, mode ? 15 : -5, mode), 0);
            const int half = window / 2;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    int s = 0, cnt = 0;
                    for (int yy = y - half; yy <= y + half; ++yy) {
                        for (int xx = x - half; xx <= x + half; ++xx) {
                            if (yy < 0 || yy >= h || xx < 0 || xx >= w) continue;
                            s += img[yy * w + xx];
                            ++cnt;
                        }
                    }
                    const int d = img[y * w + x] - s / cnt;
                    ASSERT_EQ(out[y * w + x], (mode ? d >= 15 : d < -5) ? 1 : 0) << x << "," << y;
                }
            }
        }
    }
    std::vector<uint8_t> out(w * h);
    XrSafeAllocFailAt(1);
    EXPECT_EQ(XrDynThreshold(img.data(), out.data(), w, h, 3, 5, 1), -2);
    XrSafeAllocFailAt(0);
}

TEST(XrBlockQualityOld, TensorAndResponseOfAnEdge) {
    // 3 x 3 with the right column 16: gx = 64, gy = 0 at the centre.
    const uint8_t img[9] = {0, 0, 16, 0, 0, 16, 0, 0, 16};
    int32_t ixx[9] = {}, iyy[9] = {}, ixy[9] = {};
    ASSERT_EQ(XrGradTensor_u8(img, 3, 3, ixx, iyy, ixy), 0);
    EXPECT_EQ(ixx[4], 16);  // 4096 >> 8
    EXPECT_EQ(iyy[4], 0);
    EXPECT_EQ(ixy[4], 0);
    uint8_t out[9] = {3, 3, 3, 3, 3, 3, 3, 3, 3};
    ASSERT_EQ(XrCalResponse(ixx, iyy, ixy, out, 3, 3, 0.01f), 0);
    EXPECT_EQ(out[4], 2);  // | 0 - 0.01 * 256 | = 2.56
    EXPECT_EQ(out[0], 3) << "a zero response leaves the byte";
    xrtest::LogCapture log;
    EXPECT_EQ(XrCalResponse(nullptr, iyy, ixy, out, 3, 3, 0.01f), -1);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrCalResponse...input error, ret = -1\n"));
    EXPECT_EQ(XrGradTensor_u8(img, 0, 3, ixx, iyy, ixy), -1);
}

TEST(XrBlockQualityOld, Var16OnFlatAndTwoLevelImages) {
    // 40 x 40: the centred 32 x 32 crop holds 4 blocks. Columns alternate
    // 100 and 140: variance 400 in every block (weight 4 in both tables).
    std::vector<uint8_t> img(40 * 40);
    for (int i = 0; i < 40 * 40; ++i) img[i] = (i % 2) ? 140 : 100;
    uint8_t area = 0, cond = 0, bright = 0, zero = 9;
    std::vector<uint8_t> mask(40 * 40 / 8 + 1, 0);
    ASSERT_EQ(XrImgQuality_Var16(img.data(), 40, 40, &area, &cond, &bright, &zero, mask.data()), 0);
    EXPECT_EQ(area, 100);
    EXPECT_EQ(bright, 93);  // 1 - 8 / 128
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(cond, 40);  // 4 blocks x weight 4 x 10 / 4
    EXPECT_EQ(mask[0], 0xFF);
    ASSERT_EQ(XrImgQuality_Var16_v2(img.data(), 40, 40, &area, &cond, &bright, nullptr), 0);
    EXPECT_EQ(cond, 40);
    const std::vector<uint8_t> white(40 * 40, 255);
    ASSERT_EQ(XrImgQuality_Var16(white.data(), 40, 40, &area, &cond, &bright, &zero, nullptr), 0);
    EXPECT_EQ(area, 0);
    EXPECT_EQ(cond, 0);
    EXPECT_EQ(bright, 0);
    EXPECT_EQ(XrImgQuality_Var16(img.data(), 0, 40, &area, &cond, &bright, &zero, nullptr), -1);
}

TEST(XrBlockQualityOld, RidgeVariantsRateAFingerAboveAnEmptySensor) {
    const auto finger = assesstest::Finger(80, 128);
    const auto empty = assesstest::NoFinger(fingers::NoFingerKind::Empty, 80, 128);
    for (auto fn : {XrImgQuality_Block_v2, XrImgQuality_Block_v1}) {
        uint8_t fa = 0, fq = 0, fc = 0, ea = 0, eq = 0, ec = 0;
        std::vector<uint8_t> mask(80 * 128 / 8 + 1, 0);
        ASSERT_EQ(fn(finger.data(), 80, 128, &fa, &fq, &fc, mask.data()), 0);
        ASSERT_EQ(fn(empty.data(), 80, 128, &ea, &eq, &ec, nullptr), 0);
        EXPECT_GT(fa, ea);
        EXPECT_GT(fq, eq);
        EXPECT_LE(fq, 100);
        int bits = 0;
        for (uint8_t b : mask) bits += __builtin_popcount(b);
        EXPECT_EQ(bits * 100 / (80 * 128), fa) << "the mask is the area's pixels";
        const int n = xrtest::WalkAllocFailures(
            [&] {
                uint8_t a = 0xEE, q = 0xEE, c = 0xEE;
                const int32_t ret = fn(finger.data(), 80, 128, &a, &q, &c, nullptr);
                return ret != 0 && (a != 0xEE || q != 0xEE || c != 0xEE) ? 1 : ret;
            },
            [](int32_t ret) { return ret < 0; }, [](int32_t) {});
        EXPECT_GT(n, 3);
    }
    std::vector<uint8_t> mask(80 * 128 / 8 + 1, 0);
    ASSERT_EQ(XrImgValidMask_Block(finger.data(), 80, 128, mask.data()), 0);
    int bits = 0;
    for (uint8_t b : mask) bits += __builtin_popcount(b);
    EXPECT_GT(bits, 80 * 128 / 4);
}

}  // namespace
