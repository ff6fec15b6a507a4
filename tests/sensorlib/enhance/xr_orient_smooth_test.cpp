// Orientation field and oriented smoothing. The field is compared with a
// direct 64-bit window sum per half pixel (a contrasted stripe image makes
// the 32-bit sums wrap); the smoothing with a slow per-pixel reference over
// the same kernel bank and orientation image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "sensorlib/enhance/xr_orient_smooth.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_gauss_gabor.h"
#include "tests/sensorlib/enhance/xr_enhance_test_support.h"
#include "tests/sensorlib/enhance/xr_finger_support.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

using enhtest::Words;

// Orientation of the half image written straight from the rules: Sobel x 16
// terms, 64-bit sums over the (2r + 1)^2 window with the edge repeated, the
// means rounded half up (or, to show a fixture reaches that rule, truncated).
std::vector<uint8_t> FieldRef(const Words& src, int h, int w, int r, bool roundMeans = true) {
    const int hh = h / 2, hw = w / 2;
    Words half(hh * hw);
    XrHalveBinomial_16u(src.data(), h, w, hh, hw, half.data());
    std::vector<int64_t> ga(hh * hw, 0), gb(hh * hw, 0);
    auto H = [&](int y, int x) { return int64_t{half[y * hw + x]}; };
    for (int y = 1; y + 1 < hh; ++y) {
        for (int x = 1; x + 1 < hw; ++x) {
            const int64_t gx = 16 * (H(y - 1, x + 1) + 2 * H(y, x + 1) + H(y + 1, x + 1) - H(y - 1, x - 1) -
                                     2 * H(y, x - 1) - H(y + 1, x - 1));
            const int64_t gy = 16 * (H(y + 1, x - 1) + 2 * H(y + 1, x) + H(y + 1, x + 1) - H(y - 1, x - 1) -
                                     2 * H(y - 1, x) - H(y - 1, x + 1));
            ga[y * hw + x] = 2 * gx * gy;
            gb[y * hw + x] = gx * gx - gy * gy;
        }
    }
    std::vector<uint8_t> ori(h * w, 0);
    const float area = static_cast<float>((2 * r + 1) * (2 * r + 1));
    for (int y = 0; y < hh; ++y) {
        for (int x = 0; x < hw; ++x) {
            int64_t sa = 0, sb = 0;
            for (int dy = -r; dy <= r; ++dy) {
                for (int dx = -r; dx <= r; ++dx) {
                    const int i = enhtest::Symmetric(y + dy, hh) * hw + enhtest::Symmetric(x + dx, hw);
                    sa += ga[i];
                    sb += gb[i];
                }
            }
            const float half = roundMeans ? 0.5f : 0.0f;
            const int32_t ma = static_cast<int32_t>(static_cast<float>(sa) / area + half);
            const int32_t mb = static_cast<int32_t>(static_cast<float>(sb) / area + half);
            double th = std::atan2(static_cast<double>(ma), static_cast<double>(mb));
            if (th < 0) th += 6.2831854820251465;
            int deg = static_cast<int>(th * 57.29578 * 0.5 + 0.5);
            if (deg <= 0) deg += 180;
            for (int k = 0; k < 4; ++k) ori[(2 * y + k / 2) * w + 2 * x + k % 2] = static_cast<uint8_t>(deg);
        }
    }
    return ori;
}

TEST(XrOrientField, HighContrastStripesNeed64BitSums) {
    // Oblique 0 / 255 stripes, period 6: the Sobel terms of the half image
    // reach 2.7e8, so a 5 x 5 sum passes 2^31.
    const int h = 64, w = 48;
    Words img(h * w);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) img[y * w + x] = ((x + y) / 3) % 2 ? 255 : 0;
    }
    std::vector<uint8_t> ori(h * w, 0);
    ASSERT_EQ(XrOrientField_16u(img.data(), h, w, 2, ori.data()), 0);
    EXPECT_EQ(ori, FieldRef(img, h, w, 2));
    // The gradient of stripes along the anti-diagonal points at 45 degrees.
    EXPECT_NEAR(ori[32 * w + 24], 45, 3);
}

TEST(XrOrientField, WindowMeansRoundHalfUp) {
    // A faint dot on a flat field and a wide window: the mean Sobel terms
    // fall below 1, so rounding them half up or truncating gives different
    // angles around the dot.
    const int h = 40, w = 40, r = 8;
    Words img(h * w, 1000);
    img[20 * w + 21] = 1016;
    img[21 * w + 20] = 1008;
    ASSERT_NE(FieldRef(img, h, w, r), FieldRef(img, h, w, r, false));
    std::vector<uint8_t> ori(img.size(), 0);
    ASSERT_EQ(XrOrientField_16u(img.data(), h, w, r, ori.data()), 0);
    EXPECT_EQ(ori, FieldRef(img, h, w, r));
}

TEST(XrOrientField, FingersRampsAndOddSizes) {
    for (const auto s : enhtest::kSensorSizes) {
        const Words img = enhtest::Finger16(s.rows, s.cols, 4);
        std::vector<uint8_t> ori(img.size(), 0);
        ASSERT_EQ(XrOrientField_16u(img.data(), s.rows, s.cols, 3, ori.data()), 0);
        EXPECT_EQ(ori, FieldRef(img, s.rows, s.cols, 3)) << s.cols << "x" << s.rows;
    }
    // A horizontal ramp: gradient along x, angle 0, stored as 180.
    Words ramp(20 * 24);
    for (int i = 0; i < 20 * 24; ++i) ramp[i] = static_cast<uint16_t>(i % 24 * 5);
    std::vector<uint8_t> ori(ramp.size(), 0);
    ASSERT_EQ(XrOrientField_16u(ramp.data(), 20, 24, 2, ori.data()), 0);
    EXPECT_EQ(ori[10 * 24 + 12], 180);
    // Odd sizes: only the even part is halved and written; the last row and
    // column keep the caller's zeros (an h / 2-row half image has no row h / 2).
    const int h = 21, w = 17;
    const Words odd = enhtest::Finger16(h, w, 6);
    std::vector<uint8_t> o(h * w, 0);
    ASSERT_EQ(XrOrientField_16u(odd.data(), h, w, 2, o.data()), 0);
    for (int x = 0; x < w; ++x) EXPECT_EQ(o[(h - 1) * w + x], 0);
    for (int y = 0; y < h; ++y) EXPECT_EQ(o[y * w + w - 1], 0);
    EXPECT_NE(o[0], 0);
    EXPECT_EQ(XrOrientField_16u(nullptr, h, w, 2, o.data()), -1);
    xrtest::WalkAllocFailures([&] { return XrOrientField_16u(odd.data(), h, w, 2, o.data()); },
                              [](int r) { return r == -1; }, [](int) {});
}

TEST(XrAnisoGaussKernel, NormalisedSymmetricAndRefusesAZeroScale) {
    ST_OrientKernel k{0, nullptr};
    ASSERT_EQ(XrAnisoGaussKernel(&k, 1.2f, 0.1f, 0.6f, 5), 0);
    ASSERT_EQ(k.side, 11);
    float sum = 0;
    for (int i = 0; i < 121; ++i) sum += k.taps[i];
    EXPECT_NEAR(sum, 1.0f, 1e-5);
    for (int i = 0; i < 121; ++i) EXPECT_FLOAT_EQ(k.taps[i], k.taps[120 - i]);  // point symmetric
    EXPECT_GT(k.taps[60], k.taps[0]);
    // r * b = 0 would give NaN taps; the old taps are released either way.
    EXPECT_EQ(XrAnisoGaussKernel(&k, 1.2f, 0.0f, 0.6f, 5), -1);
    EXPECT_EQ(k.taps, nullptr);
    EXPECT_EQ(XrAnisoGaussKernel(&k, 1.2f, 0.1f, 0.6f, 0), -1);
    EXPECT_EQ(XrAnisoGaussKernel(nullptr, 1.2f, 0.1f, 0.6f, 3), -1);
}

TEST(XrAnisoGaussKernel, TapsFollowTheTurnedGaussian) {
    // Taps straight from the formula: u along the turned axis (weighted by
    // a^2), v across it, K = -0.5 / (s^2 pi) / (a^2 + 1), normalised by the sum.
    struct Case {
        float a, b, theta;
        int r;
    };
    for (const Case c :
         {Case{1.2f, 0.1f, 0.0f, 5}, Case{2.0f, 0.3f, 0.67319846f, 3}, Case{0.5f, 0.2f, 2.5f, 4}}) {
        ST_OrientKernel k{0, nullptr};
        ASSERT_EQ(XrAnisoGaussKernel(&k, c.a, c.b, c.theta, c.r), 0);
        const int side = 2 * c.r + 1;
        ASSERT_EQ(k.side, side);
        const float s = static_cast<float>(c.r) * c.b;
        const float K = -0.5f / (s * s * 3.14159265f) / (c.a * c.a + 1.0f);
        const float co = std::cos(c.theta), sn = std::sin(c.theta);
        std::vector<float> ref;
        float sum = 0;
        for (int i = -c.r; i <= c.r; ++i) {
            for (int j = -c.r; j <= c.r; ++j) {
                const float u = static_cast<float>(i) * co - static_cast<float>(j) * sn;
                const float v = static_cast<float>(j) * co + static_cast<float>(i) * sn;
                ref.push_back(std::exp(K * (c.a * c.a * u * u + v * v)));
                sum += ref.back();
            }
        }
        for (int t = 0; t < side * side; ++t)
            EXPECT_NEAR(k.taps[t], ref[t] / sum, 1e-6f) << c.theta << " " << t;
        XrSafeFree(k.taps);
    }
}

TEST(XrHalveBinomial, EdgesSubsampledInteriorBinomial) {
    // Written from the rules: even rows and columns copy the outer source
    // samples to the half image's edges; interior half pixels take the 1-2-1
    // binomial of the 3 x 3 around the even source pixel, shifted down by 4.
    // A source of 4 rows has no interior (h - 2 < 3).
    for (const auto& sz :
         {std::pair{8, 10}, std::pair{12, 6}, std::pair{6, 8}, std::pair{4, 8}, std::pair{10, 4}}) {
        const int h = sz.first, w = sz.second, hh = h / 2, hw = w / 2;
        Words src(h * w);
        for (int i = 0; i < h * w; ++i)
            src[i] = static_cast<uint16_t>((i * i * 7 + i * 3 + 5) %
                                           256);  // not linear: the shift drops remainders
        Words ref(hh * hw, 999), half(hh * hw, 999);
        auto S = [&](int i, int j) { return static_cast<uint32_t>(src[i * w + j]); };
        for (int i = 0; i < h; i += 2) {
            ref[i / 2 * hw] = src[i * w];
            ref[i / 2 * hw + hw - 1] = src[i * w + w - 1];
        }
        for (int j = 0; j < w; j += 2) {
            ref[j / 2] = src[j];
            ref[(hh - 1) * hw + j / 2] = src[(h - 1) * w + j];
        }
        if (h - 2 >= 3 && w - 2 > 2) {
            for (int i = 2; i < h - 2; i += 2) {
                for (int c = 0; c < (w - 5) / 2 + 1; ++c) {
                    const int j = 2 + 2 * c;
                    const uint32_t v = S(i - 1, j - 1) + 2 * S(i - 1, j) + S(i - 1, j + 1) + 2 * S(i, j - 1) +
                                       4 * S(i, j) + 2 * S(i, j + 1) + S(i + 1, j - 1) + 2 * S(i + 1, j) +
                                       S(i + 1, j + 1);
                    ref[i / 2 * hw + j / 2] = static_cast<uint16_t>(v >> 4);
                }
            }
        }
        XrHalveBinomial_16u(src.data(), h, w, hh, hw, half.data());
        EXPECT_EQ(half, ref) << w << "x" << h;
    }
}

// The smoothing written out pixel by pixel: bins of 14 degrees from the
// orientation field, clipped taps renormalised, the stated float order.
Words SmoothRef(const Words& src, int w, int h, int r, float b, float a) {
    std::vector<ST_OrientKernel> bank(13, ST_OrientKernel{0, nullptr});
    float theta = 0;
    for (auto& k : bank) {
        XrAnisoGaussKernel(&k, a, b, theta, r);
        theta += 0.22439948f;
    }
    std::vector<uint8_t> ori(src.size(), 0);
    XrOrientField_16u(src.data(), h, w, 2, ori.data());
    Words out(src.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int t = ori[y * w + x];
            const int bin = (t <= 7 || t > 173) ? 0 : 1 + (t - 7) / 14;
            EXPECT_EQ(bin, XrOrientBin(t, 14.0f));
            const float* taps = bank[bin].taps;
            float ws = 0, acc = 0;
            for (int dy = -r, i = 0; dy <= r; ++dy) {
                for (int dx = -r; dx <= r; ++dx, ++i) {
                    if (y + dy < 0 || y + dy >= h || x + dx < 0 || x + dx >= w) continue;
                    ws += taps[i];
                    acc += static_cast<float>(src[(y + dy) * w + x + dx]) * taps[i];
                }
            }
            const float v = acc / ws;
            out[y * w + x] = acc == 0.0f    ? src[y * w + x]
                             : v > 65535.0f ? 65535
                             : v < 0        ? 0
                                            : static_cast<uint16_t>(v);
        }
    }
    for (auto& k : bank) XrSafeFree(k.taps);
    return out;
}

TEST(XrOrientSmooth, MatchesThePerPixelReference) {
    struct Case {
        int rows, cols, r;
    };
    // Widths 28 (r 5) and 18 (r 3) put a group of eight pixels whose last
    // window ends exactly on the last column.
    for (const Case c :
         {Case{128, 80, 5}, Case{40, 36, 3}, Case{23, 19, 5}, Case{30, 28, 5}, Case{24, 18, 3}}) {
        const Words img = enhtest::Finger16(c.rows, c.cols, 7);
        Words dst(img.size());
        ASSERT_EQ(XrOrientSmooth_16u(img.data(), c.cols, c.rows, c.r, 0.1f, dst.data(), 1.2f), 0);
        EXPECT_EQ(dst, SmoothRef(img, c.cols, c.rows, c.r, 0.1f, 1.2f)) << c.cols << "x" << c.rows;
        Words same = img;
        ASSERT_EQ(XrOrientSmooth_16u(same.data(), c.cols, c.rows, c.r, 0.1f, same.data(), 1.2f), 0);
        EXPECT_EQ(same, dst);
    }
}

TEST(XrOrientSmooth, ZerosStayAndMemoryFailuresLeaveTheImage) {
    Words zero(30 * 20, 0), dst(30 * 20, 7);
    ASSERT_EQ(XrOrientSmooth_16u(zero.data(), 20, 30, 5, 0.1f, dst.data(), 1.2f), 0);
    EXPECT_EQ(dst, zero);
    const Words img = enhtest::Finger16(30, 20, 2);
    Words inplace = img;
    xrtest::WalkAllocFailures(
        [&] {
            inplace = img;
            return XrOrientSmooth_16u(inplace.data(), 20, 30, 5, 0.1f, inplace.data(), 1.2f);
        },
        // A refused orientation image is not checked (every pixel in bin 0);
        // every other refusal fails with the image unchanged.
        [&](int r) { return r == 0 || (r == -1 && inplace == img); }, [](int) {});
    EXPECT_EQ(XrOrientSmooth_16u(img.data(), 0, 30, 5, 0.1f, dst.data(), 1.2f), -1);
}

}  // namespace
