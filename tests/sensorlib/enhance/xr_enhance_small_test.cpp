// The small-image enhancement chain and its steps: line offsets, local
// quantisation, oriented maxima, block orientation (against direct 27 x 27
// sums), ridge orientation, envelope stretch, and the chain on the synthetic
// fingers with its timing lines under a test clock. The chain and its
// composite steps are checked against their units called one by one with the
// stated parameters, which pins the order of the steps and their arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "sensorlib/enhance/xr_enhance_small.h"
#include "sensorlib/enhance/xr_gauss_q16.h"
#include "sensorlib/enhance/xr_line_offsets.h"
#include "sensorlib/enhance/xr_masked_stats16.h"
#include "sensorlib/enhance/xr_orient_smooth.h"
#include "sensorlib/imagecore/xr_border_integral.h"
#include "sensorlib/imagecore/xr_extrema_angle.h"
#include "sensorlib/imagecore/xr_gauss_gabor.h"
#include "tests/sensorlib/enhance/xr_enhance_test_support.h"
#include "tests/sensorlib/enhance/xr_finger_support.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

using enhtest::Words;

TEST(XrLineOffsets, TiesAwayFromZeroInSinglePrecision) {
    struct Case {
        int angle;
        std::vector<int> dx, dy;  // steps 1..6
    };
    const Case cases[] = {
        {0, {1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0}},
        {90, {0, 0, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6}},
        {30, {1, 2, 3, 3, 4, 5}, {1, 1, 2, 2, 3, 3}},
        {135, {-1, -1, -2, -3, -4, -4}, {1, 1, 2, 3, 4, 4}},
    };
    for (const auto& c : cases) {
        for (int k = 1; k <= 6; ++k) {
            EXPECT_EQ(XrLineOffsetX[c.angle * kXrLineSteps + k - 1], c.dx[k - 1]) << c.angle << " step " << k;
            EXPECT_EQ(XrLineOffsetY[c.angle * kXrLineSteps + k - 1], c.dy[k - 1]) << c.angle << " step " << k;
        }
    }
    EXPECT_EQ(XrLineOffsetX[179 * 25 + 24], -25);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(XrLineOffsetX[180 * 25 + i], 0);
}

TEST(XrPreQuantiy, FlatWindowsAndTheUnitRange) {
    Words flat(6 * 6, 40), out(36);
    ASSERT_EQ(XrPreQuantiy(flat.data(), 6, 6, 2, out.data()), 0);
    EXPECT_EQ(out, Words(36, 255));
    Words two(6 * 6, 0);
    two[14] = 1;
    ASSERT_EQ(XrPreQuantiy(two.data(), 6, 6, 9, two.data()), 0);  // in place
    EXPECT_EQ(two[14], 128);
    EXPECT_EQ(two[0], 0);
    EXPECT_EQ(XrPreQuantiy(nullptr, 6, 6, 2, out.data()), -1);
    xrtest::WalkAllocFailures([&] { return XrPreQuantiy(flat.data(), 6, 6, 2, out.data()); },
                              [](int r) { return r == -1; }, [](int) {});
}

TEST(XrMinMaxStretch8u, UniqueFirstMaximumAndFlatImages) {
    std::vector<uint8_t> v{90, 10, 50, 30}, flat(4, 7);
    XrMinMaxStretch_8u(v.data(), 2, 2);
    EXPECT_EQ(v, (std::vector<uint8_t>{255, 0, 127, 63}));
    XrMinMaxStretch_8u(flat.data(), 2, 2);
    EXPECT_EQ(flat, std::vector<uint8_t>(4, 7));
}

TEST(XrOrientMax, AlongAndAcrossTheOrientation) {
    const int n = 11;
    Words img(n * n, 10), dst(n * n);
    img[5 * n + 5] = 200;
    for (int p : {0, 90}) {
        const Words ori(n * n, static_cast<uint16_t>(p));
        ASSERT_EQ(XrOrientMax_16u(img.data(), ori.data(), n, n, dst.data()), 0);
        Words across(n * n);
        ASSERT_EQ(XrOrientMaxPerp_16u(img.data(), ori.data(), n, n, across.data()), 0);
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                const bool row = y == 5 && std::abs(x - 5) <= 3, col = x == 5 && std::abs(y - 5) <= 3;
                EXPECT_EQ(dst[y * n + x], (p == 0 ? row : col) ? 200 : 10) << p << " " << y << "," << x;
                EXPECT_EQ(across[y * n + x], (p == 0 ? col : row) ? 200 : 10) << p << " " << y << "," << x;
            }
        }
    }
    EXPECT_EQ(XrOrientMax_16u(img.data(), nullptr, n, n, dst.data()), -1);
}

// Every pixel against the 7-point rule (in-image neighbours at steps 1..3
// of the line offsets, both directions) on random samples and orientations,
// orientations of 180 and more taken mod 180.
TEST(XrOrientMax, EveryPixelFollowsTheSevenPointRule) {
    const int rows = 23, cols = 29;
    const Words img = xrtest::RandomImage<uint16_t>(rows * cols, 31, 65535);
    const Words ori = xrtest::RandomImage<uint16_t>(rows * cols, 32, 359);
    for (bool perp : {false, true}) {
        Words out(img.size());
        ASSERT_EQ(
            (perp ? XrOrientMaxPerp_16u : XrOrientMax_16u)(img.data(), ori.data(), rows, cols, out.data()),
            0);
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < cols; ++x) {
                int t = ori[y * cols + x] % 180;
                if (perp) t = t < 90 ? t + 90 : t - 90;
                uint16_t m = img[y * cols + x];
                for (int k = 0; k < 3; ++k) {
                    const int dx = XrLineOffsetX[t * kXrLineSteps + k],
                              dy = XrLineOffsetY[t * kXrLineSteps + k];
                    for (int sgn : {1, -1}) {
                        const int xx = x + sgn * dx, yy = y + sgn * dy;
                        if (xx >= 0 && xx < cols && yy >= 0 && yy < rows)
                            m = std::max(m, img[yy * cols + xx]);
                    }
                }
                ASSERT_EQ(out[y * cols + x], m) << (perp ? "across " : "along ") << x << "," << y;
            }
        }
    }
}

TEST(XrBlockOrient8u, WindowSumsEqualThe729TermsOfEachWindow) {
    const int rows = 128, cols = 80, hr = 64, hc = 40;
    const auto full = enhtest::Finger8(rows, cols, 9);
    std::vector<uint8_t> half(hr * hc), ori(rows * cols, 0);
    XrHalveBinomial_8u(full.data(), rows, cols, hr, hc, half.data());
    XrBlockOrient_8u(half.data(), hr, hc, ori.data(), cols);
    auto H = [&](int q, int p) { return int32_t{half[q * hc + p]}; };
    for (int y = 0; y < hr; y += 3) {
        for (int x = 0; x < hc; ++x) {
            int32_t sxy = 0, sd = 0;
            for (int q = std::max(1, y - 13); q <= std::min(hr - 2, y + 13); ++q) {
                for (int p = std::max(1, x - 13); p <= std::min(hc - 2, x + 13); ++p) {
                    const int32_t gx = (H(q - 1, p + 1) + 2 * H(q, p + 1) + H(q + 1, p + 1)) -
                                       (H(q - 1, p - 1) + 2 * H(q, p - 1) + H(q + 1, p - 1));
                    const int32_t gy = (H(q + 1, p - 1) + 2 * H(q + 1, p) + H(q + 1, p + 1)) -
                                       (H(q - 1, p - 1) + 2 * H(q - 1, p) + H(q - 1, p + 1));
                    sd += gx * gx - gy * gy;
                    sxy += 2 * gx * gy;
                }
            }
            double th = std::atan2(static_cast<double>(sd), static_cast<double>(sxy));
            if (th < 0) th += 6.2831854820251465;
            int d = static_cast<int>(th * 57.29578 * 0.5 + 0.5) - 135;
            if (d <= 0) d += 180;
            for (int k = 0; k < 4; ++k) {
                ASSERT_EQ(ori[(2 * y + k / 2) * cols + 2 * x + k % 2], 180 - d) << y << "," << x;
            }
        }
    }
}

// One Sobel pixel (the centre of a 3 x 3 half image) with gx = 443 and
// gy = 783: atan2(443^2 - 783^2, 2 * 443 * 783) is negative, and after adding
// the single-precision 2 pi (6.2831854820251465, about 1.7e-7 above the
// double one) th * 57.29578 * 0.5 + 0.5 is 165.0000017, so deg = 165 and the
// value is 180 - 30 = 150; the double 2 pi would give 164.99999667.
TEST(XrBlockOrient8u, NegativeAngleWrapsBySinglePrecisionTwoPi) {
    // a b c / d e f / g h i = 0 0 0 / 0 0 222 / 255 137 254:
    // gx = (0 + 444 + 254) - (0 + 0 + 255) = 443, gy = (255 + 274 + 254) - 0 = 783.
    const std::vector<uint8_t> half = {0, 0, 0, 0, 0, 222, 255, 137, 254};
    std::vector<uint8_t> ori(36, 0);
    XrBlockOrient_8u(half.data(), 3, 3, ori.data(), 6);
    EXPECT_EQ(ori, std::vector<uint8_t>(36, 150));
}

TEST(XrRidgeOrient16u, StripesFollowTheStatedAngleRule) {
    // Vertical stripes: Y = XX * 256 > 0 and X near 0, a near pi / 2, so
    // (a 90 + 6434) / 12868 + 90 is about 135; horizontal ones give about 46.
    const int n = 40;
    Words vert(n * n), horiz(n * n);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            vert[y * n + x] = static_cast<uint16_t>(x % 8 < 4 ? 60 : 180);
            horiz[y * n + x] = static_cast<uint16_t>(y % 8 < 4 ? 60 : 180);
        }
    }
    std::vector<int16_t> ov(n * n), oh(n * n);
    ASSERT_EQ(XrRidgeOrient_16u(vert.data(), n, n, ov.data()), 0);
    ASSERT_EQ(XrRidgeOrient_16u(horiz.data(), n, n, oh.data()), 0);
    EXPECT_NEAR(ov[20 * n + 20], 135, 4);
    EXPECT_NEAR(oh[20 * n + 20], 46, 4);
    for (int16_t v : ov) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 179);
    }
    // Up to 12 rows the 25-tap blur cannot reflect: -3.
    EXPECT_EQ(XrRidgeOrient_16u(vert.data(), 12, n, ov.data()), -3);
}

// The ridge orientation from its rule: central differences inside a 1-pixel
// frame, the three products (the cross product offset by 65026 and halved),
// each blurred (sigma 4, 25 taps), the CORDIC angle of the doubled-angle
// vector and the degree rule.
TEST(XrRidgeOrient16u, IsTheBlurredProductsAndTheDegreeRule) {
    const int rows = 64, cols = 40;
    const Words img = enhtest::Finger16(rows, cols, 29);
    const size_t n = img.size();
    Words xx(n), yy(n), xy(n), bx(n), by(n), bxy(n);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const size_t i = static_cast<size_t>(y) * cols + x;
            int gx = 0, gy = 0;
            if (y >= 1 && y <= rows - 2 && x >= 1 && x <= cols - 2) {
                gx = img[i + 1] - img[i - 1];
                gy = img[i + cols] - img[i - cols];
            }
            xx[i] = static_cast<uint16_t>(gx * gx);
            yy[i] = static_cast<uint16_t>(gy * gy);
            xy[i] = static_cast<uint16_t>((gx * gy + 65026) / 2);
        }
    }
    ASSERT_EQ(XrGaussBlurQ16_16u(xx.data(), rows, cols, 0x40000, 25, bx.data()), 0);
    ASSERT_EQ(XrGaussBlurQ16_16u(yy.data(), rows, cols, 0x40000, 25, by.data()), 0);
    ASSERT_EQ(XrGaussBlurQ16_16u(xy.data(), rows, cols, 0x40000, 25, bxy.data()), 0);
    std::vector<int16_t> ori(n);
    ASSERT_EQ(XrRidgeOrient_16u(img.data(), rows, cols, ori.data()), 0);
    for (size_t i = 0; i < n; ++i) {
        const int32_t Y = (bx[i] - by[i]) * 256;
        int32_t X = bxy[i] * 1024 - 33292800;
        const int32_t a = XrCordicAtan2_Q12(&Y, &X);
        int deg = (a * 90 + 6434) / 12868 + 90;
        if (deg < 0) deg += 180;
        if (deg > 179) deg -= 180;
        ASSERT_EQ(ori[i], deg) << i;
    }
}

// Ramps src = 1600 + a x + b y (40 ... 3160) have constant central differences 2a and 2b;
// at the centre of a 27 x 27 image the whole 25 x 25 blur window lies inside
// the 1-pixel frame, so each blurred product is the blur of a constant: the
// 25 truncated Q16 taps of sigma 4 sum to 65525, and each pass gives
// floor(c * 65525 / 65536). Over this range of slopes the cross product's
// offset (65026) moves the angle across a degree, and the degree rule gives
// 180 (wrapped to 0).
TEST(XrRidgeOrient16u, RampCentresFollowTheConstantBlurAndTheWraps) {
    const int n = 27, c = 13;
    auto blur = [](int64_t v) {
        for (int pass = 0; pass < 2; ++pass) v = v * 65525 / 65536;
        return static_cast<int32_t>(v);
    };
    Words img(n * n);
    std::vector<int16_t> ori(n * n);
    int seen0 = 0;
    for (int a = -30; a <= 30; ++a) {
        for (int b = -30; b <= 30; ++b) {
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) img[y * n + x] = static_cast<uint16_t>(1600 + a * x + b * y);
            ASSERT_EQ(XrRidgeOrient_16u(img.data(), n, n, ori.data()), 0);
            const int32_t gx = 2 * a, gy = 2 * b;
            const int32_t Y = (blur(gx * gx) - blur(gy * gy)) * 256;
            int32_t X = blur((gx * gy + 65026) / 2) * 1024 - 33292800;
            const int32_t q = XrCordicAtan2_Q12(&Y, &X);
            int deg = (q * 90 + 6434) / 12868 + 90;
            if (deg > 179) deg -= 180;
            seen0 += deg == 0;
            ASSERT_EQ(ori[c * n + c], deg) << "a " << a << " b " << b;
        }
    }
    EXPECT_GT(seen0, 0);
}

TEST(XrEnvelopeStretch16u, FlatImagesAndTheEnvelopeBounds) {
    Words flat(32 * 32, 77), out(32 * 32, 5);
    ASSERT_EQ(XrEnvelopeStretch_16u(flat.data(), 32, 32, out.data()), 0);
    EXPECT_EQ(out, Words(32 * 32, 0));
    const Words img = enhtest::Finger16(64, 40, 8);
    Words same = img;
    out.assign(img.size(), 5);
    ASSERT_EQ(XrEnvelopeStretch_16u(img.data(), 64, 40, out.data()), 0);
    ASSERT_EQ(XrEnvelopeStretch_16u(same.data(), 64, 40, same.data()), 0);
    EXPECT_EQ(same, out);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 255);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0);
    xrtest::WalkAllocFailures([&] { return XrEnvelopeStretch_16u(img.data(), 64, 40, out.data()); },
                              [](int r) { return r == -2; }, [](int) {});
}

// A checkerboard of 100 and 101: along and across any orientation the
// maxima are 101 and the minima 100. The 5 truncated taps sum to 65532, so a
// constant c (up to 16384) loses one level per pass: U = 99, L = 98, and the
// envelopes one level apart still stretch (every sample is above L: 255).
TEST(XrEnvelopeStretch16u, EnvelopesOneLevelApartStillStretch) {
    const int n = 16;
    Words img(n * n), out(n * n, 7);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) img[y * n + x] = static_cast<uint16_t>(100 + (x + y) % 2);
    ASSERT_EQ(XrEnvelopeStretch_16u(img.data(), n, n, out.data()), 0);
    EXPECT_EQ(out, Words(n * n, 255));
}

// A finger with some samples at 0, 1, 254 and 255, so that the valid-mask
// bounds (0 < v < 255) matter.
Words FingerWithExtremes(int rows, int cols, int finger) {
    Words img = enhtest::Finger16(rows, cols, finger);
    const uint16_t extremes[] = {0, 1, 254, 255};
    for (size_t i = 0; i < img.size(); i += 7) img[i] = extremes[(i / 7) % 4];
    return img;
}

// The white stretch by its rule: the masked statistics, the Q12 z-score
// (division toward zero) and the masked normalisation.
Words RefWhiteStretch(const Words& src, int rows, int cols, int r) {
    const size_t n = src.size();
    std::vector<uint8_t> mask(n);
    for (size_t i = 0; i < n; ++i) mask[i] = src[i] > 0 && src[i] < 255 ? 255 : 0;
    std::vector<uint32_t> mean(n), dev(n);
    EXPECT_EQ(XrMaskedLocalMeanStd_16u(src.data(), mask.data(), rows, cols, r, mean.data(), dev.data()), 0);
    std::vector<int32_t> t(n);
    for (size_t i = 0; i < n; ++i) {
        const int64_t num = (static_cast<int64_t>(src[i]) * 256 - mean[i]) * 4096 + dev[i] / 2;
        t[i] = static_cast<int32_t>(num / static_cast<int64_t>(dev[i]));
    }
    EXPECT_EQ(XrMaskedNormalize_32s(t.data(), mask.data(), rows, cols), 0);
    return Words(t.begin(), t.end());
}

// The pre-quantify rule over the window extremes.
Words RefPreQuantiy(const Words& src, int rows, int cols, int r) {
    Words mn(src.size()), mx(src.size()), out(src.size());
    EXPECT_EQ(XrLocalMinMax_16u(src.data(), rows, cols, r, mn.data(), mx.data()), 0);
    for (size_t i = 0; i < src.size(); ++i) {
        const int d = mx[i] - mn[i];
        out[i] = d > 0 ? static_cast<uint16_t>(((src[i] - mn[i]) * 256 + (d + 1) / 2) / (d + 1)) : 255;
    }
    return out;
}

TEST(XrWhiteStrech, IsTheQ12ZScoreOfTheMaskedStatisticsNormalised) {
    for (const auto s : {enhtest::Size2{40, 64}, enhtest::Size2{36, 176}}) {
        const Words img = FingerWithExtremes(s.rows, s.cols, 21);
        for (int r : {9, 15}) {
            Words out(img.size());
            ASSERT_EQ(XrWhiteStrech(img.data(), s.rows, s.cols, r, out.data()), 0);
            EXPECT_EQ(out, RefWhiteStretch(img, s.rows, s.cols, r)) << s.cols << "x" << s.rows << " r" << r;
        }
    }
}

TEST(XrPreQuantiy, FollowsItsRuleOnAFinger) {
    const Words img = enhtest::Finger16(64, 40, 22);
    for (int r : {4, 9}) {
        Words out(img.size());
        ASSERT_EQ(XrPreQuantiy(img.data(), 64, 40, r, out.data()), 0);
        EXPECT_EQ(out, RefPreQuantiy(img, 64, 40, r)) << r;
    }
}

// The Gabor repair: min-max stretch, binomial halving, block orientation
// into a zero-filled full-size image, the bank with gamma 1.0 and sigma 1.9.
Words RefGaborRepair(const enhtest::Bytes& src, int rows, int cols) {
    enhtest::Bytes w = src;
    XrMinMaxStretch_8u(w.data(), rows, cols);
    const int hr = rows / 2, hc = cols / 2;
    enhtest::Bytes half(static_cast<size_t>(hr) * hc), ori(src.size(), 0);
    XrHalveBinomial_8u(w.data(), rows, cols, hr, hc, half.data());
    XrBlockOrient_8u(half.data(), hr, hc, ori.data(), cols);
    Words out(src.size());
    EXPECT_EQ(XrGaborFilterBank(w.data(), ori.data(), rows, cols, 1.0f, 1.9f, out.data()), 0);
    return out;
}

TEST(XrGaborTextureRepair, IsTheBankOfTheLowBytesSmoothedAndQuantised) {
    for (const auto s : {enhtest::Size2{40, 64}, enhtest::Size2{41, 63}}) {
        // High bytes set: only the low byte of each sample is read.
        const Words finger = enhtest::Finger16(s.rows, s.cols, 23);
        Words img = finger;
        for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint16_t>(img[i] | ((i % 3) << 8));
        enhtest::Bytes b8(finger.begin(), finger.end());
        Words bank(img.size());
        ASSERT_EQ(XrGaborRepair_8u(b8.data(), s.rows, s.cols, bank.data()), 0);
        EXPECT_EQ(bank, RefGaborRepair(b8, s.rows, s.cols)) << s.cols << "x" << s.rows;
        Words expect(img.size());
        ASSERT_EQ(XrOrientSmooth_16u(bank.data(), s.cols, s.rows, 3, 0.1f, expect.data(), 1.2f), 0);
        expect = RefPreQuantiy(expect, s.rows, s.cols, 9);
        Words out(img.size());
        ASSERT_EQ(XrGaborTextureRepair(img.data(), s.rows, s.cols, out.data()), 0);
        EXPECT_EQ(out, expect) << s.cols << "x" << s.rows;
    }
}

// The envelope stretch from its parts: ridge orientation, the maxima along
// then across it of the image and of its complement, both envelopes blurred
// through one zero-filled work image, and the stretch rule.
Words RefEnvelopeStretch(const Words& src, int rows, int cols) {
    const size_t n = src.size();
    std::vector<int16_t> p(n);
    EXPECT_EQ(XrRidgeOrient_16u(src.data(), rows, cols, p.data()), 0);
    const uint16_t* pu = reinterpret_cast<const uint16_t*>(p.data());
    Words t(n), u(n), l(n), inv(n), work(n, 0);
    for (size_t i = 0; i < n; ++i) inv[i] = static_cast<uint16_t>(65535 - src[i]);
    XrOrientMax_16u(src.data(), pu, rows, cols, t.data());
    XrOrientMaxPerp_16u(t.data(), pu, rows, cols, u.data());
    XrOrientMax_16u(inv.data(), pu, rows, cols, t.data());
    XrOrientMaxPerp_16u(t.data(), pu, rows, cols, l.data());
    for (auto& v : l) v = static_cast<uint16_t>(65535 - v);
    EXPECT_EQ(XrGaussBlurQ16_16u(u.data(), rows, cols, 65535, 5, work.data()), 0);
    u = work;
    EXPECT_EQ(XrGaussBlurQ16_16u(l.data(), rows, cols, 65535, 5, work.data()), 0);
    l = work;
    Words out(n);
    for (size_t i = 0; i < n; ++i) {
        if (u[i] > l[i]) {
            const int d = u[i] - l[i];
            const int v = std::clamp(static_cast<int>(src[i]) - l[i], 0, d);
            out[i] = static_cast<uint16_t>((v * 255 + d / 2) / d);
        }
    }
    return out;
}

TEST(XrEnvelopeStretch16u, IsTheStretchBetweenTheBlurredEnvelopes) {
    for (const auto s : {enhtest::Size2{40, 64}, enhtest::Size2{42, 50}}) {
        const Words img = enhtest::Finger16(s.rows, s.cols, 24);
        Words out(img.size());
        ASSERT_EQ(XrEnvelopeStretch_16u(img.data(), s.rows, s.cols, out.data()), 0);
        EXPECT_EQ(out, RefEnvelopeStretch(img, s.rows, s.cols)) << s.cols << "x" << s.rows;
    }
}

TEST(XrImageEnhanceSmall, IsItsStepsOneByOne) {
    const float smooth[9] = {1 / 16.0f, 1 / 16.0f, 1 / 16.0f, 1 / 16.0f, 0.5f,
                             1 / 16.0f, 1 / 16.0f, 1 / 16.0f, 1 / 16.0f};
    for (const auto s : {enhtest::Size2{40, 64}, enhtest::Size2{36, 176}}) {
        const Words img = FingerWithExtremes(s.rows, s.cols, 25);
        Words b = RefWhiteStretch(img, s.rows, s.cols, 9);
        b = RefPreQuantiy(b, s.rows, s.cols, 4);
        ASSERT_EQ(XrOrientSmooth_16u(b.data(), s.cols, s.rows, 5, 0.1f, b.data(), 1.2f), 0);
        Words g(img.size()), expect(img.size());
        ASSERT_EQ(XrGaborTextureRepair(b.data(), s.rows, s.cols, g.data()), 0);
        ASSERT_EQ(XrFilter3x3_16u(g.data(), s.cols, s.rows, smooth, expect.data()), 0);
        expect = RefEnvelopeStretch(expect, s.rows, s.cols);
        Words out(img.size());
        ASSERT_EQ(XrImageEnhanceSmall(img.data(), s.rows, s.cols, out.data()), 0);
        EXPECT_EQ(out, expect) << s.cols << "x" << s.rows;
    }
}

TEST(XrImageEnhanceSmall, FingersOfEverySensorSize) {
    for (const auto s : enhtest::kSensorSizes) {
        const Words img = enhtest::Finger16(s.rows, s.cols, 11);
        Words out(img.size(), 0xFFFF);
        ASSERT_EQ(XrImageEnhanceSmall(img.data(), s.rows, s.cols, out.data()), 0) << s.cols << "x" << s.rows;
        EXPECT_LE(*std::max_element(out.begin(), out.end()), 255);
        EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0);
        // Ridges (dark in the source) stay dark: the enhanced image follows
        // the source's ridge pattern.
        double sx = 0, sy = 0, sxy = 0, sxx = 0, syy = 0;
        for (size_t i = 0; i < img.size(); ++i) {
            const double a = img[i], b = out[i];
            sx += a, sy += b, sxy += a * b, sxx += a * a, syy += b * b;
        }
        const double n = static_cast<double>(img.size());
        const double corr = (sxy - sx * sy / n) / std::sqrt((sxx - sx * sx / n) * (syy - sy * sy / n));
        EXPECT_GT(corr, 0.5) << s.cols << "x" << s.rows;
        Words same = img;
        ASSERT_EQ(XrImageEnhanceSmall(same.data(), s.rows, s.cols, same.data()), 0);
        EXPECT_EQ(same, out);
    }
}

TEST(XrImageEnhanceSmall, TimingLinesAlsoAfterAFailedStep) {
    const Words img = enhtest::Finger16(64, 40, 12);
    Words out(img.size());
    {
        xrtest::LogCapture log;
        enhtest::TestClock clock;
        ASSERT_EQ(XrImageEnhanceSmall(img.data(), 64, 40, out.data()), 0);
        const std::vector<std::string> want = {
            "brenvolta-lib:XrImageEnhanceSmall...XrWhiteStrech x1 cost time = 2 ms\n",
            "brenvolta-lib:XrImageEnhanceSmall...XrPreQuantiy x1 cost time = 2 ms\n",
            "brenvolta-lib:XrImageEnhanceSmall...XrGaborTextureRepair x1 cost time = 2 ms\n",
            "brenvolta-lib:XrImageEnhanceSmall...XrImageEnhance cost time = 14 ms\n"};
        EXPECT_EQ(xrtest::CapturedLines(), want);
    }
    {
        // Fewer than 101 pixels strictly inside 0..255: the white stretch
        // fails, its line is still written, and nothing follows.
        Words binary(img.size());
        for (size_t i = 0; i < img.size(); ++i) binary[i] = img[i] < 128 ? 0 : 255;
        for (int i = 0; i < 100; ++i) binary[i * 3] = 100;
        xrtest::LogCapture log;
        enhtest::TestClock clock;
        EXPECT_EQ(XrImageEnhanceSmall(binary.data(), 64, 40, out.data()), -4);
        EXPECT_EQ(xrtest::CapturedLines(),
                  std::vector<std::string>{
                      "brenvolta-lib:XrImageEnhanceSmall...XrWhiteStrech x1 cost time = 2 ms\n"});
    }
    {
        xrtest::LogCapture log;  // timing switch off: no line, no clock read
        ASSERT_EQ(XrImageEnhanceSmall(img.data(), 64, 40, out.data()), 0);
        EXPECT_EQ(log.Count(), 0u);
    }
}

TEST(XrImageEnhanceSmall, RefusalsAndAllocationFailures) {
    const Words img = enhtest::Finger16(32, 24, 13);
    Words out(img.size());
    EXPECT_EQ(XrImageEnhanceSmall(nullptr, 32, 24, out.data()), -1);
    EXPECT_EQ(XrImageEnhanceSmall(img.data(), 32, 0, out.data()), -1);
    EXPECT_EQ(XrWhiteStrech(img.data(), 32, 24, 9, nullptr), -1);
    EXPECT_EQ(XrGaborRepair_8u(nullptr, 32, 24, out.data()), -1);
    // Steps whose results the chain does not check (the oriented smoothing,
    // the Gabor bank, the 3 x 3 filter, the local extremes) absorb some
    // refusals; the walk checks that every path releases what it took.
    xrtest::WalkAllocFailures([&] { return XrImageEnhanceSmall(img.data(), 32, 24, out.data()); },
                              [](int r) { return r <= 0; }, [](int) {});
}

}  // namespace
