// Image preparation, pre-threshold and the third binarisation: the 56 x 56
// limit of the 3 x 3 steps, the oriented smoothing as fallback, rows read
// through widthStep (padding bytes never matter), the trimmed-mean threshold,
// word counts, stale bits, refusals and allocation walks. The preparation,
// the pre-threshold blend and the band filter are also checked against their
// steps called one by one with the stated parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "sensorlib/enhance/xr_bin_v3.h"
#include "sensorlib/enhance/xr_bit_image.h"
#include "sensorlib/enhance/xr_enhance_small.h"
#include "sensorlib/enhance/xr_gauss_q16.h"
#include "sensorlib/enhance/xr_im_prepare.h"
#include "sensorlib/enhance/xr_masked_stats16.h"
#include "sensorlib/enhance/xr_orient_smooth.h"
#include "sensorlib/imagecore/xr_border_integral.h"
#include "sensorlib/imagecore/xr_mean_median.h"
#include "sensorlib/imagecore/xr_tone.h"
#include "tests/sensorlib/enhance/xr_enhance_test_support.h"
#include "tests/sensorlib/enhance/xr_finger_support.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

using enhtest::Bytes;
using enhtest::Words;

Bytes Packed(const XrImage* img) {
    Bytes out(static_cast<size_t>(img->width) * img->height);
    for (int y = 0; y < img->height; ++y) {
        std::memcpy(out.data() + y * img->width, img->imageData + y * img->widthStep, img->width);
    }
    return out;
}

// An image whose row padding holds garbage.
XrImage* PaddedImage(const Bytes& px, int cols, int rows, uint8_t fill) {
    XrImage* img = enhtest::ImageOf(px, cols, rows);
    for (int y = 0; y < rows; ++y) {
        std::memset(img->imageData + y * img->widthStep + cols, fill, img->widthStep - cols);
    }
    return img;
}

Bytes LowBytesOfOrientSmooth(const Bytes& px, int cols, int rows) {
    Words a(px.begin(), px.end()), b(a.size());
    EXPECT_EQ(XrOrientSmooth_16u(a.data(), cols, rows, 5, 0.1f, b.data(), 1.2f), 0);
    return Bytes(b.begin(), b.end());
}

// The trimmed-mean threshold by its rule, from the sorted pixels: whole grey
// levels are dropped from each end until at least k = (n + 10) / 20 pixels are
// gone, T is the rounded mean of what is left (the top dropped level minus one
// when nothing is left), and a pixel at or above T is set.
Bytes RefTrimmedMean(const Bytes& px) {
    std::vector<int> v(px.begin(), px.end());
    std::sort(v.begin(), v.end());
    const int n = static_cast<int>(v.size()), k = (n + 10) / 20;
    int lo = 0, hi = n;  // the kept pixels are v[lo .. hi - 1]
    while (lo < n && lo < k) {
        const int level = v[lo];
        while (lo < n && v[lo] == level) ++lo;
    }
    int hiLevel = 255;
    for (int dropped = 0; hi > 0 && dropped < k;) {
        const int level = v[hi - 1];
        while (hi > 0 && v[hi - 1] == level) --hi, ++dropped;
        hiLevel = level - 1;
    }
    double t = hiLevel;
    if (hi > lo) {
        long sum = 0;
        for (int i = lo; i < hi; ++i) sum += v[i];
        t = std::floor(static_cast<double>(sum) / (hi - lo) + 0.5);
    }
    Bytes out(px.size());
    for (size_t i = 0; i < px.size(); ++i) out[i] = px[i] < t ? 0 : 255;
    return out;
}

TEST(XrTrimmedMeanThreshold, UniformTenPixelsAndAMiddleMean) {
    Bytes flat(30, 90), out(30);
    ASSERT_EQ(XrTrimmedMeanThreshold_u8(flat.data(), 6, 5, out.data()), 0);
    EXPECT_EQ(out, Bytes(30, 255));  // T = v - 1
    // 10 pixels: k = 1 drops the darkest and brightest occupied bins (0 and
    // 250); the mean of 20..90 is 55.
    const Bytes ten{0, 20, 30, 40, 50, 60, 70, 80, 90, 250};
    Bytes o10(10);
    ASSERT_EQ(XrTrimmedMeanThreshold_u8(ten.data(), 5, 2, o10.data()), 0);
    EXPECT_EQ(o10, (Bytes{0, 0, 0, 0, 0, 255, 255, 255, 255, 255}));
    EXPECT_EQ(XrTrimmedMeanThreshold_u8(ten.data(), 0, 2, o10.data()), -1);
}

// Hand-worked thresholds on the decisions of the rule: k = (n + 10) / 20 (not
// n / 20, not 10 %), whole end bins, the rounding of the mean and the strict
// src < T.
TEST(XrTrimmedMeanThreshold, TrimCountRoundingAndThePixelAtT) {
    struct Case {
        const char* what;
        int cols, rows;
        Bytes px;
        uint8_t at;  // the smallest value set
    } cases[] = {
        // n = 30, k = 2: bins 0, 10 and 250, 240 go; the mean of the other 26
        // is 2401 / 26 = 92.3, T = 92. n / 20 = 1 would keep 10 and 240 (T =
        // 2651 / 28 -> 95, clearing 92); 10 % (k = 3) would drop 20 and 230 too
        // (T = 2151 / 24 -> 90, setting 91).
        {"k = 2 of 30",
         6,
         5,
         {0,  10, 20, 60, 60, 60, 60, 91, 92, 96, 96, 96, 96,  96,  96,
          96, 96, 96, 96, 96, 96, 96, 96, 96, 96, 96, 96, 230, 240, 250},
         92},
        // n = 10, k = 1: the mean of 50 x 4 and 51 x 4 is 50.5, rounded up to 51.
        {"mean rounded half up", 5, 2, {0, 50, 50, 50, 50, 51, 51, 51, 51, 255}, 51},
        // n = 9, k = 0: nothing is trimmed; T = (100 + 140 + 6 x 255) / 9 = 196.7 -> 197
        // (trimming 0 and 255 would give T = 120).
        // n = 10, k = 1: both ends consume a bin and none is left (lo 101 > hi
        // 100): T = hi = 100, so the pixels of 100 are set.
        {"nothing left between the ends", 5, 2, {100, 100, 100, 100, 100, 101, 101, 101, 101, 101}, 100},
        {"no trim below ten pixels", 3, 3, {0, 100, 140, 255, 255, 255, 255, 255, 255}, 255},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.px.size(), static_cast<size_t>(c.cols * c.rows)) << c.what;
        Bytes out(c.px.size());
        ASSERT_EQ(XrTrimmedMeanThreshold_u8(c.px.data(), c.cols, c.rows, out.data()), 0);
        for (size_t i = 0; i < c.px.size(); ++i) {
            EXPECT_EQ(out[i], c.px[i] >= c.at ? 255 : 0) << c.what << " pixel " << int(c.px[i]);
        }
        EXPECT_EQ(out, RefTrimmedMean(c.px)) << c.what;
    }
    // The reference rule agrees on finger-like images of the sensor sizes.
    for (const auto s : enhtest::kSensorSizes) {
        const Bytes f = enhtest::Finger8(s.rows, s.cols, 9);
        Bytes out(f.size());
        ASSERT_EQ(XrTrimmedMeanThreshold_u8(f.data(), s.cols, s.rows, out.data()), 0);
        EXPECT_EQ(out, RefTrimmedMean(f)) << s.cols << "x" << s.rows;
    }
}

TEST(XrImPrepare, SmallImagesAreConvolvedFirstAndBinaryOnesFallBack) {
    // 60 x 40 binary: no convolution (width above 56), the pre-threshold
    // fails (fewer than 101 mid-grey pixels) and the oriented smoothing of
    // the source is the result.
    Bytes bin = enhtest::Finger8(40, 60, 2);
    for (auto& p : bin) p = p < 128 ? 0 : 255;
    XrImage* src = enhtest::ImageOf(bin, 60, 40);
    XrImage* dst = enhtest::ImageOf(Bytes(60 * 40, 1), 60, 40);
    ASSERT_EQ(XrImPrepare(src, dst), 0);
    EXPECT_EQ(Packed(dst), LowBytesOfOrientSmooth(bin, 60, 40));
    XrReleaseImage(&src);
    XrReleaseImage(&dst);
    // 56 x 56: sharpened and smoothed, then the pre-threshold blend.
    const Bytes f56 = enhtest::Finger8(56, 56, 3);
    Bytes conv = f56;
    const float sharpen[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
    const float smooth[9] = {1 / 16.f, 1 / 16.f, 1 / 16.f, 1 / 16.f, 0.5f,
                             1 / 16.f, 1 / 16.f, 1 / 16.f, 1 / 16.f};
    XrConvole(conv.data(), 56, 56, sharpen, 3, 3, conv.data());
    XrConvole(conv.data(), 56, 56, smooth, 3, 3, conv.data());
    src = enhtest::ImageOf(f56, 56, 56);
    dst = enhtest::ImageOf(Bytes(56 * 56), 56, 56);
    ASSERT_EQ(XrImPrepare(src, dst), 0);
    Words w(conv.begin(), conv.end());
    ASSERT_EQ(XrPreThresholdProcess(w.data(), 56, 56, w.data()), 0);
    EXPECT_EQ(Packed(dst), Bytes(w.begin(), w.end()));
    XrReleaseImage(&src);
    XrReleaseImage(&dst);
    // A uniform image: no spread, the smoothing of the uniform image.
    src = enhtest::ImageOf(Bytes(64 * 64, 120), 64, 64);
    dst = enhtest::ImageOf(Bytes(64 * 64), 64, 64);
    ASSERT_EQ(XrImPrepare(src, dst), 0);
    EXPECT_EQ(Packed(dst), LowBytesOfOrientSmooth(Bytes(64 * 64, 120), 64, 64));
    XrReleaseImage(&src);
    XrReleaseImage(&dst);
}

TEST(XrImPrepare, RowsAreReadThroughWidthStep) {
    // 50 x 50 has rows of 52 bytes: the padding must not leak into the result.
    const Bytes f = enhtest::Finger8(50, 50, 4);
    XrImage* a = PaddedImage(f, 50, 50, 0);
    XrImage* b = PaddedImage(f, 50, 50, 255);
    XrImage* da = PaddedImage(Bytes(2500), 50, 50, 7);
    XrImage* db = PaddedImage(Bytes(2500), 50, 50, 9);
    ASSERT_EQ(a->widthStep, 52);
    ASSERT_EQ(XrImPrepare(a, da), 0);
    ASSERT_EQ(XrImPrepare(b, db), 0);
    EXPECT_EQ(Packed(da), Packed(db));
    EXPECT_NE(Packed(da), f);
    for (int y = 0; y < 50; ++y) EXPECT_EQ(db->imageData[y * 52 + 50], 9);  // padding untouched
    uint64_t* wa = nullptr;
    uint64_t* wb = nullptr;
    uint16_t na = 0, nb = 0;
    ASSERT_EQ(XrGenBinImg_v3(a, &wa, &na), 0);
    ASSERT_EQ(XrGenBinImg_v3(b, &wb, &nb), 0);
    ASSERT_EQ(na, 40);
    EXPECT_TRUE(std::equal(wa, wa + na, wb));
    XrSafeFree(wa);
    XrSafeFree(wb);
    // A destination of another size or depth is refused before writing.
    XrImage* small = PaddedImage(Bytes(48 * 50, 3), 48, 50, 0);
    EXPECT_EQ(XrImPrepare(a, small), -1);
    EXPECT_EQ(Packed(small), Bytes(48 * 50, 3));
    EXPECT_EQ(XrImPrepare(nullptr, da), -1);
    for (XrImage* im : {a, b, da, db, small}) XrReleaseImage(&im);
}

TEST(XrPreThresholdProcess, InPlaceEqualsSeparateAndFailuresLeaveDst) {
    const Words f = enhtest::Finger16(64, 40, 5);
    Words out(f.size()), same = f;
    ASSERT_EQ(XrPreThresholdProcess(f.data(), 64, 40, out.data()), 0);
    ASSERT_EQ(XrPreThresholdProcess(same.data(), 64, 40, same.data()), 0);
    EXPECT_EQ(same, out);
    EXPECT_LE(*std::max_element(out.begin(), out.end()), 255);
    Words flat(64 * 40, 100), keep = flat;
    EXPECT_EQ(XrPreThresholdProcess(flat.data(), 64, 40, flat.data()), -3);
    EXPECT_EQ(flat, keep);
    Words band(f.size());
    ASSERT_EQ(XrGaussBandFilter(f.data(), 64, 40, band.data()), 0);
    EXPECT_EQ(XrGaussBandFilter(f.data(), 15, 40, band.data()), -3);  // 31 taps need 16 rows
    EXPECT_EQ(XrGaussBandFilter(flat.data(), 64, 40, band.data()), -4);
    {
        xrtest::LogCapture log;
        enhtest::TestClock clock;
        ASSERT_EQ(XrPreThresholdProcess(f.data(), 64, 40, out.data()), 0);
        EXPECT_TRUE(log.Has("brenvolta-lib:XrPreThresholdProcess...XrGaussBandFilter cost time = 2 ms\n"));
        xrtest::CapturedLines().clear();
        XrImage* src = enhtest::ImageOf(enhtest::Finger8(64, 40, 5), 40, 64);
        XrImage* dst = enhtest::ImageOf(Bytes(64 * 40), 40, 64);
        ASSERT_EQ(XrImPrepare(src, dst), 0);
        EXPECT_TRUE(log.Has("brenvolta-lib:XrImPrepare...XrConvole cost time = 2 ms\n"));
        EXPECT_TRUE(log.Has("brenvolta-lib:XrImPrepare...XrPreThresholdProcess cost time = "));
        XrReleaseImage(&src);
        XrReleaseImage(&dst);
    }
}

// The band filter from its parts: the valid mask (0 < v < 255), the fine
// blur (sigma 1, 7 taps) minus the coarse one (sigma 6, 31 taps) of the
// image times 256, normalised over the valid pixels.
Words RefBand(const Words& src, int rows, int cols) {
    const size_t n = src.size();
    Bytes mask(n);
    Words s(n), g1(n), g2(n);
    for (size_t i = 0; i < n; ++i) {
        mask[i] = src[i] > 0 && src[i] < 255 ? 255 : 0;
        s[i] = static_cast<uint16_t>(src[i] * 256);
    }
    EXPECT_EQ(XrGaussBlurQ16_16u(s.data(), rows, cols, 0x60000, 31, g1.data()), 0);
    EXPECT_EQ(XrGaussBlurQ16_16u(s.data(), rows, cols, 0x10000, 7, g2.data()), 0);
    std::vector<int32_t> d(n);
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<int32_t>(g2[i]) - g1[i];
    EXPECT_EQ(XrMaskedNormalize_32s(d.data(), mask.data(), rows, cols), 0);
    return Words(d.begin(), d.end());
}

TEST(XrPreThresholdProcess, BlendsTheBandFilterWithTheSmallChain) {
    for (const auto sz : {enhtest::Size2{40, 64}, enhtest::Size2{36, 176}}) {
        Words f = enhtest::Finger16(sz.rows, sz.cols, 27);
        const uint16_t extremes[] = {0, 1, 254, 255};  // on both sides of the mask bounds
        for (size_t i = 0; i < f.size(); i += 5) f[i] = extremes[(i / 5) % 4];
        Words band(f.size()), e(f.size());
        ASSERT_EQ(XrGaussBandFilter(f.data(), sz.rows, sz.cols, band.data()), 0);
        EXPECT_EQ(band, RefBand(f, sz.rows, sz.cols)) << sz.cols << "x" << sz.rows;
        ASSERT_EQ(XrImageEnhanceSmall(f.data(), sz.rows, sz.cols, e.data()), 0);
        Words want(f.size()), out(f.size());
        for (size_t i = 0; i < f.size(); ++i)
            want[i] = static_cast<uint16_t>((65 * band[i] + 35 * e[i] + 50) / 100);
        ASSERT_EQ(XrPreThresholdProcess(f.data(), sz.rows, sz.cols, out.data()), 0);
        EXPECT_EQ(out, want) << sz.cols << "x" << sz.rows;
    }
}

// The preparation step by step: the 3 x 3 sharpening and smoothing only when
// both sides are at most 56, the oriented smoothing (r 5, b 0.1, a 1.2) of
// the widened image, replaced by the pre-threshold result when that
// succeeds.
TEST(XrImPrepare, IsItsStepsOneByOneOnEitherSideOfTheSizeLimit) {
    const float sharpen[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
    const float smooth[9] = {1 / 16.f, 1 / 16.f, 1 / 16.f, 1 / 16.f, 0.5f,
                             1 / 16.f, 1 / 16.f, 1 / 16.f, 1 / 16.f};
    struct Case {
        int cols, rows;
        bool convolved;
    } cases[] = {{56, 56, true}, {57, 56, false}, {56, 57, false}, {40, 64, false}, {52, 40, true}};
    for (const Case c : cases) {
        const Bytes f = enhtest::Finger8(c.rows, c.cols, 28);
        Bytes t = f;
        if (c.convolved) {
            XrConvole(t.data(), c.cols, c.rows, sharpen, 3, 3, t.data());
            XrConvole(t.data(), c.cols, c.rows, smooth, 3, 3, t.data());
        }
        Words a(t.begin(), t.end()), b(a.size());
        ASSERT_EQ(XrOrientSmooth_16u(a.data(), c.cols, c.rows, 5, 0.1f, b.data(), 1.2f), 0);
        XrPreThresholdProcess(a.data(), c.rows, c.cols, b.data());
        XrImage* src = enhtest::ImageOf(f, c.cols, c.rows);
        XrImage* dst = enhtest::ImageOf(Bytes(f.size()), c.cols, c.rows);
        ASSERT_EQ(XrImPrepare(src, dst), 0);
        EXPECT_EQ(Packed(dst), Bytes(b.begin(), b.end())) << c.cols << "x" << c.rows;
        XrReleaseImage(&src);
        XrReleaseImage(&dst);
    }
}

TEST(XrGenBinImgV3, BitsWhereSauvolaAndTheTrimmedMeanAgree) {
    struct Case {
        int cols, rows, words;
    };
    for (const Case c : {Case{56, 56, 49}, Case{52, 50, 41}, Case{80, 128, 160}}) {
        const Bytes f = enhtest::Finger8(c.rows, c.cols, 6);
        XrImage* src = enhtest::ImageOf(f, c.cols, c.rows);
        // The pixel rule from the public steps.
        XrImage* prep = enhtest::ImageOf(Bytes(f.size()), c.cols, c.rows);
        ASSERT_EQ(XrImPrepare(src, prep), 0);
        const Bytes p = Packed(prep);
        Bytes med(p.size()), sau(p.size()), thr(p.size());
        ASSERT_EQ(XrMedianFilter_u8(p.data(), c.cols, c.rows, 1, med.data()), 0);
        ASSERT_EQ(XrSauvolaThreshold_u8(med.data(), c.cols, c.rows, 0.1f, sau.data()), 0);
        thr = RefTrimmedMean(p);
        // A given array with stale bits is cleared first.
        std::vector<uint64_t> words(c.words, ~uint64_t{0});
        uint64_t* w = words.data();
        uint16_t n = 0;
        ASSERT_EQ(XrGenBinImg_v3(src, &w, &n), 0);
        ASSERT_EQ(n, c.words);
        ASSERT_EQ(w, words.data());
        int set = 0;
        for (int i = 0; i < c.cols * c.rows; ++i) {
            const bool bit = (words[i / 64] >> (i % 64)) & 1;
            ASSERT_EQ(bit, sau[i] != 0 && thr[i] != 0) << i;
            set += bit;
        }
        EXPECT_GT(set, c.cols * c.rows / 5);
        EXPECT_LT(set, c.cols * c.rows * 4 / 5);
        for (int i = c.cols * c.rows; i < c.words * 64; ++i) EXPECT_FALSE((words[i / 64] >> (i % 64)) & 1);
        XrReleaseImage(&src);
        XrReleaseImage(&prep);
    }
}

TEST(XrGenBinImgV3, RefusalsAndAllocationWalks) {
    uint64_t* w = nullptr;
    uint16_t n = 0;
    // Above 65535 pixels the 16-bit pixel index cannot address the image:
    // 256 x 256 is the first refused size, 255 x 257 = 65535 still runs
    // (ceil(65535 / 64) = 1024 words).
    for (const auto s : {enhtest::Size2{256, 257}, enhtest::Size2{256, 256}}) {
        XrImage* big = enhtest::ImageOf(Bytes(s.cols * s.rows, 100), s.cols, s.rows);
        EXPECT_EQ(XrGenBinImg_v3(big, &w, &n), -1) << s.cols << "x" << s.rows;
        EXPECT_EQ(XrGenBinImgPrep(big, &w, &n), -1) << s.cols << "x" << s.rows;
        EXPECT_EQ(w, nullptr);
        XrReleaseImage(&big);
    }
    {
        XrImage* edge = enhtest::ImageOf(enhtest::Finger8(257, 255, 3), 255, 257);
        EXPECT_EQ(XrGenBinImg_v3(edge, &w, &n), 0);
        EXPECT_EQ(n, 1024);
        XrSafeFree(w);
        w = nullptr;
        XrReleaseImage(&edge);
    }
    const XrSize sz{20, 20};
    XrImage* f32 = XrCreateImage(&sz, DEPTH_32F);
    EXPECT_EQ(XrGenBinImg_v3(f32, &w, &n), -1);
    XrReleaseImage(&f32);
    XrImage* src = enhtest::ImageOf(enhtest::Finger8(36, 32, 7), 32, 36);
    EXPECT_EQ(XrGenBinImg_v3(src, nullptr, &n), -1);
    xrtest::WalkAllocFailures(
        [&] {
            uint64_t* words = nullptr;
            const int16_t r = XrGenBinImg_v3(src, &words, &n);
            if (r != 0) {
                EXPECT_EQ(words, nullptr);
            }
            return std::make_pair(r, words);
        },
        // Refusals inside the preparation are absorbed (its result is not
        // checked); the rest fail with -2 or -3.
        [](auto r) { return r.first == 0 || r.first == -2 || r.first == -3; },
        [](auto r) { XrSafeFree(r.second); });
    xrtest::WalkAllocFailures(
        [&] {
            uint64_t* words = nullptr;
            const int16_t r = XrGenBinImgPrep(src, &words, &n);
            return std::make_pair(r, words);
        },
        [](auto r) { return r.first == 0 || r.first == -1 || r.first == -2; },
        [](auto r) { XrSafeFree(r.second); });
    XrReleaseImage(&src);
}

TEST(XrGenBinImgPrep, GaussianAnd7x7QuantisationOfThePreparedImage) {
    const int cols = 40, rows = 44;
    XrImage* src = enhtest::ImageOf(enhtest::Finger8(rows, cols, 8), cols, rows);
    XrImage* prep = enhtest::ImageOf(Bytes(cols * rows), cols, rows);
    ASSERT_EQ(XrImPrepare(src, prep), 0);
    XrImage* g = nullptr;
    ASSERT_EQ(XrGaussImg(prep, &g, 0.8f), 0);
    uint64_t* w = nullptr;
    uint16_t n = 0;
    ASSERT_EQ(XrGenBinImgPrep(src, &w, &n), 0);
    ASSERT_EQ(n, (cols * rows + 63) / 64);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            float mx = -1e9f, mn = 1e9f;
            for (int dy = -3; dy <= 3; ++dy) {
                for (int dx = -3; dx <= 3; ++dx) {
                    const float v = enhtest::FloatAt(g, enhtest::Symmetric(x + dx, cols),
                                                     enhtest::Symmetric(y + dy, rows));
                    mx = std::max(mx, v);
                    mn = std::min(mn, v);
                }
            }
            const float q = mx != mn ? (enhtest::FloatAt(g, x, y) - mn) / (mx - mn) : 0.0f;
            const int i = y * cols + x;
            ASSERT_EQ(((w[i / 64] >> (i % 64)) & 1) != 0, q > 0.5f) << y << "," << x;
        }
    }
    XrSafeFree(w);
    XrReleaseImage(&g);
    XrReleaseImage(&prep);
    XrReleaseImage(&src);
}

}  // namespace
