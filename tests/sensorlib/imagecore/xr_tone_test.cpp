// Sigmoid tone curves, local statistics and adaptive thresholds.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "sensorlib/imagecore/xr_tone.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

// Copies rows * cols tightly packed, row-major pixels into a new image one row at a time, because
// widthStep may exceed cols (5 columns take 8 bytes in the padding test). The row count comes
// first in XrSize. The caller releases the image.
XrImage* Make8(int32_t rows, int32_t cols, const std::vector<uint8_t>& px) {
    XrSize s{rows, cols};
    XrImage* img = XrCreateImage(&s, DEPTH_8U);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) img->imageData[y * img->widthStep + x] = px[y * cols + x];
    }
    return img;
}
// Takes the column first, then the row, and steps by widthStep so that padded rows read correctly.
uint8_t P(const XrImage* img, int x, int y) { return img->imageData[y * img->widthStep + x]; }

// Logistic curve 256 / (1 + e^-t) with t = (g - m) / width / factor. With m 110, width 21 and
// factor 1, level 120 has t = 0.476 and gives 158, and level 100 gives 98. The factor must not be
// 0, as level m would then divide 0 by 0.
int SigmoidRef(int g, int m, int width, float factor) {
    const float t = (static_cast<float>(g - m) / static_cast<float>(width)) / factor;
    const double v =
        std::round(256.0 / (1.0 + std::pow(static_cast<double>(2.7182817f), -static_cast<double>(t))));
    // Far above the mean the quotient rounds to 256, one more than a byte holds.
    return v > 255 ? 255 : static_cast<int>(v);
}

TEST(XrLomo, SigmoidOverTheOccupiedRange) {
    std::vector<uint8_t> px(21);
    for (int i = 0; i < 21; ++i) px[i] = static_cast<uint8_t>(100 + i);  // levels 100..120, mean 110
    XrImage* src = Make8(3, 7, px);
    XrImage* dst = nullptr;
    ASSERT_EQ(XrLomoU8Image(src, &dst, 0, 0, 1.0f), 0);
    ASSERT_NE(dst, nullptr);
    for (int i = 0; i < 21; ++i) {
        EXPECT_EQ(P(dst, i % 7, i / 7), SigmoidRef(100 + i, 110, 21, 1.0f)) << 100 + i;
    }
    EXPECT_EQ(P(dst, 3, 1), 128);  // level 110 is the mean
    // A factor of 0 gives the limit of the curve: a step at the mean.
    ASSERT_EQ(XrLomoU8Image(src, &dst, 0, 0, 0.0f), 0);
    // The step is written out here because SigmoidRef cannot divide by a factor of 0.
    for (int i = 0; i < 21; ++i) {
        const int g = 100 + i;
        EXPECT_EQ(P(dst, i % 7, i / 7), g < 110 ? 0 : (g == 110 ? 128 : 255)) << g;
    }
    XrReleaseImage(&dst);
    XrReleaseImage(&src);
}

TEST(XrLomo, SmoothedStatisticsCutTheCurveAtBothEnds) {
    // One dark and one bright outlier vanish in the 3 x 3 mean, so they lie
    // below lo (curve 0) and above hi (curve[hi]).
    std::vector<uint8_t> px(8 * 8, 120);
    // Index 9 is row 1, column 1 and index 54 is row 6, column 6. A 3 x 3 window that holds one of
    // them once averages 8 * 120 / 9 = 106.7 or (8 * 120 + 255) / 9 = 135.
    px[9] = 0;
    px[54] = 255;
    XrImage* src = Make8(8, 8, px);
    XrImage* dst = nullptr;
    ASSERT_EQ(XrLomoU8Image(src, &dst, 1, 0, 1.0f), 0);
    EXPECT_EQ(P(dst, 1, 1), 0);
    // 255 maps to curve[hi], hi being the brightest smoothed level (about
    // 135), far from the saturated end of the curve.
    EXPECT_GT(P(dst, 6, 6), P(dst, 0, 4));
    // By the sigmoid formula, with a range about 29 wide and a mean near 120, level 135 gives
    // about 160, while a curve carried on to 255 would give about 253. The bound of 200 tells the
    // two apart.
    EXPECT_LT(P(dst, 6, 6), 200);
    XrReleaseImage(&dst);
    XrReleaseImage(&src);
}

TEST(XrLomo, PaddedRowsKeepTheirPixels) {
    std::vector<uint8_t> px(4 * 5);
    // Each row repeats 30, 60, 90, 120, 150, so the output rows must be identical too, padding
    // included.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(30 * (i % 5 + 1));
    XrImage* src = Make8(4, 5, px);  // stride 8
    for (int radius : {0, 1}) {
        XrImage* dst = nullptr;
        ASSERT_EQ(XrLomoU8Image_v2(src, &dst, radius, 0, 1.0f), 0);
        for (int y = 1; y < 4; ++y) {
            for (int x = 0; x < 8; ++x) EXPECT_EQ(dst->imageData[y * 8 + x], dst->imageData[x]) << radius;
        }
        for (int x = 5; x < 8; ++x) EXPECT_EQ(dst->imageData[x], 0);
        XrReleaseImage(&dst);
    }
    XrReleaseImage(&src);
}

TEST(XrLomo, SecondVariantRampAboveLevelSixty) {
    std::vector<uint8_t> px = {70, 100, 160, 250};
    XrImage* src = Make8(2, 2, px);
    XrImage* dst = nullptr;
    ASSERT_EQ(XrLomoU8Image_v2(src, &dst, 0, 0, 1.0f), 0);
    for (int i = 0; i < 4; ++i) {
        // The ramp scales the level itself by the occupied width 250 - 70 + 1 = 181, not its
        // distance from 70: 70 gives 99, 100 gives 141, 160 gives 226, and 250 would give 353 and
        // is capped at 255.
        EXPECT_EQ(P(dst, i % 2, i / 2), std::min(255, static_cast<int>(px[i] / 181.0 * 256.0))) << int(px[i]);
    }
    XrReleaseImage(&dst);
    XrReleaseImage(&src);
}

TEST(XrLomo, ThirdVariantIsMonotone) {
    std::vector<uint8_t> px(16 * 16);
    std::mt19937 rng(5);
    for (auto& v : px) v = static_cast<uint8_t>(rng() % 256);
    XrImage* src = Make8(16, 16, px);
    XrImage* dst = nullptr;
    ASSERT_EQ(XrLomoU8Image_v3(src, &dst, 0, 1.0f), 0);
    int curve[256];
    std::fill(curve, curve + 256, -1);
    for (int i = 0; i < 256; ++i) curve[px[i]] = P(dst, i % 16, i / 16);
    int last = -1;
    for (int g = 0; g < 256; ++g) {
        if (curve[g] < 0) continue;
        EXPECT_GE(curve[g], last) << g;
        last = curve[g];
    }
    XrReleaseImage(&dst);
    XrReleaseImage(&src);
}

TEST(XrLomo, RefusalsLogUnderOneName) {
    xrtest::LogCapture log;
    XrImage* dst = nullptr;
    EXPECT_EQ(XrLomoU8Image(nullptr, &dst, 0, 0, 1.0f), -1);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrLomoU8Image.........input image is not reliable\n"));
    std::vector<uint8_t> px(6, 1);
    XrImage* src = Make8(2, 3, px);
    XrImage* other = Make8(3, 2, px);
    // The source is 2 x 3 and the destination 3 x 2: the pixel counts agree, but the shapes do
    // not.
    EXPECT_EQ(XrLomoU8Image_v3(src, &other, 0, 1.0f), -2);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrLomoU8Image.........size not reliable\n"));
    EXPECT_EQ(XrLomoU8Image(src, &dst, 5, 0, 1.0f), -3);  // radius too large for the mean filter
    EXPECT_NE(dst, nullptr);                              // created and handed over even so
    // dst must be null again before the walk, since its predicate expects a refused allocation to
    // leave no image behind.
    XrReleaseImage(&dst);
    xrtest::WalkAllocFailures([&] { return XrLomoU8Image(src, &dst, 0, 0, 1.0f); },
                              [&](int r) { return r == -3 && dst == nullptr; },
                              [&](int) { XrReleaseImage(&dst); });
    for (XrImage* i : {src, other}) XrReleaseImage(&i);
}

// Mirrors an index at the borders without repeating the edge sample: for n = 5, -1 becomes 1 and 5
// becomes 3. The loop covers indices still outside after one reflection. n must be at least 2,
// because with n = 1 the index 1 would alternate with -1 forever.
int Reflect101(int i, int n) {
    while (i < 0 || i >= n) i = i < 0 ? -i : 2 * n - 2 - i;
    return i;
}

TEST(XrLocalStats, MeanAndVarianceOfElevenByElevenWindows) {
    const int w = 13, h = 9;
    std::vector<uint8_t> img(w * h);
    std::mt19937 rng(9);
    for (auto& v : img) v = static_cast<uint8_t>(rng() % 256);
    std::vector<float> mean(img.size()), var(img.size());
    ASSERT_EQ(XrLocalMeanVar_u8(img.data(), w, h, mean.data(), var.data()), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double s = 0, q = 0;
            for (int dy = -5; dy <= 5; ++dy) {
                for (int dx = -5; dx <= 5; ++dx) {
                    const double v = img[Reflect101(y + dy, h) * w + Reflect101(x + dx, w)];
                    s += v;
                    q += v * v;
                }
            }
            EXPECT_NEAR(mean[y * w + x], s / 121, 1e-3);
            // 14520 is 121 * 120, so this is the sample variance with divisor n - 1, kept in
            // whole-number sums until one final division.
            EXPECT_NEAR(var[y * w + x], (121 * q - s * s) / 14520, 0.05);
        }
    }
    std::vector<uint8_t> flat(8 * 7, 99);
    ASSERT_EQ(XrLocalMeanVar_u8(flat.data(), 8, 7, mean.data(), var.data()), 0);
    for (int i = 0; i < 56; ++i) {
        EXPECT_NEAR(mean[i], 99.0f, 1e-4f);
        EXPECT_EQ(var[i], 0.0f);
    }
    // Width 5 is too small for a reach of 5: mirroring index -5 needs a sample at index 5.
    EXPECT_EQ(XrLocalMeanVar_u8(flat.data(), 5, 7, mean.data(), var.data()), -3);
    EXPECT_EQ(XrLocalMeanVar_u8(nullptr, 8, 7, mean.data(), var.data()), -1);
    // (65535 + 10)^2 padded bytes exceed 32 bits: refused before the source is read.
    EXPECT_EQ(XrLocalMeanVar_u8(flat.data(), 65535, 65535, mean.data(), var.data()), -2);
}

TEST(XrThreshold, SauvolaSeparatesRidgesFromValleys) {
    const int w = 12, h = 12;
    std::vector<uint8_t> stripes(w * h), out(w * h);
    for (int i = 0; i < w * h; ++i) stripes[i] = (i % w) % 2 ? 200 : 50;
    ASSERT_EQ(XrSauvolaThreshold_u8(stripes.data(), w, h, 0.1f, out.data()), 0);
    for (int i = 0; i < w * h; ++i) EXPECT_EQ(out[i], stripes[i] == 200 ? 255 : 0) << i;
    std::vector<uint8_t> flat(w * h, 140);
    ASSERT_EQ(XrSauvolaThreshold_u8(flat.data(), w, h, 0.1f, out.data()), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(w * h, 0));
    EXPECT_EQ(XrSauvolaThreshold_u8(nullptr, w, h, 0.1f, out.data()), -1);
    EXPECT_EQ(XrSauvolaThreshold_u8(flat.data(), 5, 5, 0.1f, out.data()), -3);
    // Its own blocks give -2, those of the local statistics -3.
    xrtest::WalkAllocFailures([&] { return XrSauvolaThreshold_u8(flat.data(), w, h, 0.1f, out.data()); },
                              [](int r) { return r == -2 || r == -3; }, [](int) {});
}

TEST(XrThreshold, MeanThreshold) {
    const int w = 6, h = 4;
    std::vector<uint8_t> stripes(w * h), out(w * h);
    for (int i = 0; i < w * h; ++i) stripes[i] = (i % w) % 2 ? 200 : 50;
    // Inside the image a 3 x 3 window centred on a 200 column averages (50 + 200 + 50) / 3 = 100,
    // and one centred on a 50 column 150, so each pixel lies clearly on one side of its mean.
    ASSERT_EQ(XrMeanThreshold_u8(stripes.data(), w, h, 1, 1, 0, out.data()), 0);
    for (int i = 0; i < w * h; ++i) EXPECT_EQ(out[i], stripes[i] == 200 ? 255 : 0) << i;
    ASSERT_EQ(XrMeanThreshold_u8(stripes.data(), w, h, 0, 1, 0, out.data()), 0);  // inverted
    for (int i = 0; i < w * h; ++i) EXPECT_EQ(out[i], stripes[i] == 50 ? 255 : 0) << i;
    // The fourth argument selects the polarity, 1 or 0; 2 is refused.
    EXPECT_EQ(XrMeanThreshold_u8(stripes.data(), w, h, 2, 1, 0, out.data()), -1);
    EXPECT_EQ(XrMeanThreshold_u8(stripes.data(), w, h, 1, 6, 0, out.data()), -3);  // the mean failed
    xrtest::WalkAllocFailures([&] { return XrMeanThreshold_u8(stripes.data(), w, h, 1, 1, 0, out.data()); },
                              [](int r) { return r == -2 || r == -3; }, [](int) {});
}

}  // namespace
