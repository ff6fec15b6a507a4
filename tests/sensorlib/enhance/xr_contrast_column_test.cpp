// Local contrast, band-pass, texture mask, Wiener filter and the column
// statistics: constant images, the variance threshold of exactly 81, the
// clean-up of small marked areas, the float stretch ends, the Wiener filter's
// zero denominator, and the column tables' worked examples and limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "sensorlib/enhance/xr_column_stats.h"
#include "sensorlib/enhance/xr_contrast_texture.h"
#include "sensorlib/imagecore/xr_box.h"
#include "sensorlib/imagecore/xr_gaussian.h"
#include "tests/sensorlib/enhance/xr_enhance_test_support.h"

namespace {

using enhtest::Bytes;

TEST(XrContrast, ConstantImagesBecomeZero) {
    for (const auto s : enhtest::kSensorSizes) {
        Bytes a(static_cast<size_t>(s.cols) * s.rows, 150), b = a, w = a;
        ASSERT_EQ(XrLocalContrastEnhance(a.data(), s.rows, s.cols), 0);
        ASSERT_EQ(XrBoxBandPass(b.data(), s.rows, s.cols), 0);
        ASSERT_EQ(XrLocalWiener_u8(w.data(), s.rows, s.cols, 5, 0.0f), 0);  // v + eps = 0 everywhere
        EXPECT_EQ(a, Bytes(a.size(), 0));
        EXPECT_EQ(b, Bytes(b.size(), 0));
        EXPECT_EQ(w, Bytes(w.size(), 0));
        Bytes mask(a.size(), 9);
        ASSERT_EQ(XrVarianceMask(a.data(), s.rows, s.cols, 0, 9.0f, mask.data()), 0);
        EXPECT_EQ(mask, Bytes(mask.size(), 0));
    }
}

// A 2 x 2-periodic pattern (0 0 / 0 9) is its own reflect-101 border, so every
// 3 x 3 window holds the same counts: at a 0 with 0 beside it (A) the four
// diagonals are 9 (mean 4, mean square 36, v = 20), beside a 9 (B, C) mean 2
// and v = 14, at a 9 (D) mean 1 and v = 8. With eps = -20 the A pixels have
// v + eps = 0 and keep their mean, 4; B and C get 2 (1 + 14/6) = 6.67 and D
// 9 (-2/3) + 5/3 = -4.33. Stretched over 11: A = 8.33 * 250 / 11 = 189, D = 0.
TEST(XrContrast, WienerZeroDenominatorKeepsTheMean) {
    const int n = 4;
    Bytes w(n * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) w[y * n + x] = static_cast<uint8_t>(y % 2 == 1 && x % 2 == 1 ? 9 : 0);
    ASSERT_EQ(XrLocalWiener_u8(w.data(), n, n, 3, -20.0f), 0);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const uint8_t v = w[y * n + x];
            if ((y + x) % 2 == 1) {
                EXPECT_GE(v, 249) << y << "," << x;  // the maximum, 250 up to rounding
            } else {
                EXPECT_EQ(v, y % 2 == 0 ? 189 : 0) << y << "," << x;
            }
        }
    }
}

TEST(XrContrast, EnhancementStretchesToTheFullRange) {
    const Bytes src = enhtest::RandomBytes(64, 80, 3);
    Bytes img = src;
    ASSERT_EQ(XrLocalContrastEnhance(img.data(), 80, 64), 0);
    EXPECT_EQ(*std::min_element(img.begin(), img.end()), 0);
    EXPECT_EQ(*std::max_element(img.begin(), img.end()), 250);
    Bytes band = src;
    ASSERT_EQ(XrBoxBandPass(band.data(), 80, 64), 0);
    EXPECT_EQ(*std::min_element(band.begin(), band.end()), 0);
    EXPECT_GE(*std::max_element(band.begin(), band.end()), 253);
}

// The stretch the contrast steps end with: (v - lo) 250 / (hi - lo), truncated.
Bytes Stretch250Ref(const std::vector<float>& v) {
    const float lo = *std::min_element(v.begin(), v.end()), hi = *std::max_element(v.begin(), v.end());
    const float f = static_cast<double>(hi - lo) >= 1e-6 ? 250.0f / (hi - lo) : 0.0f;
    Bytes out(v.size());
    for (size_t i = 0; i < v.size(); ++i) out[i] = static_cast<uint8_t>(static_cast<int>((v[i] - lo) * f));
    return out;
}

// Box means of x and x^2 over k x k windows of a float copy of img.
void LocalMoments(const Bytes& img, int rows, int cols, int k, std::vector<float>& a, std::vector<float>& b) {
    a.assign(img.size(), 0.0f);
    b.assign(img.size(), 0.0f);
    for (size_t i = 0; i < img.size(); ++i) {
        a[i] = static_cast<float>(img[i]);
        b[i] = static_cast<float>(img[i] * img[i]);
    }
    ASSERT_EQ(XrBoxFilter_32f(a.data(), rows, cols, k, a.data()), 0);
    ASSERT_EQ(XrBoxFilter_32f(b.data(), rows, cols, k, b.data()), 0);
}

TEST(XrContrast, EnhancementAndWienerFollowTheirPixelRules) {
    for (const auto s : enhtest::kSensorSizes) {
        // Ridges with noise and a darker half, so that the deviation floor of
        // 1 and the gain of a fifth of the mean both matter.
        Bytes src = enhtest::RandomBytes(s.cols, s.rows, 21, 6);
        for (int y = 0; y < s.rows; ++y) {
            for (int x = 0; x < s.cols; ++x) {
                const int ridge = (x / 3) % 3 == 0 ? 60 : 0;
                src[y * s.cols + x] = static_cast<uint8_t>(src[y * s.cols + x] + (y < s.rows / 2 ? 40 : 120) +
                                                           (x > s.cols / 3 ? ridge : 0));
                // A flat strip with a few faint dots: variances of 0 and below 1.
                if (y >= s.rows * 3 / 4)
                    src[y * s.cols + x] = static_cast<uint8_t>(x % 9 == 0 && y % 7 == 0 ? 201 : 200);
            }
        }
        // Contrast: blur, gain = (total / n) 0.2, 7 x 7 moments, sd floored at 1.
        Bytes blurred(src.size());
        ASSERT_EQ(XrGaussianBlur_8u(src.data(), s.rows, s.cols, -1.0f, blurred.data()), 0);
        int64_t total = 0;
        for (uint8_t v : blurred) total += v;
        const float gain = static_cast<float>(total / static_cast<int64_t>(src.size())) * 0.2f;
        std::vector<float> a, b;
        LocalMoments(blurred, s.rows, s.cols, 7, a, b);
        std::vector<float> out(src.size());
        int floored = 0, flat = 0;
        for (size_t i = 0; i < src.size(); ++i) {
            const float v = b[i] - a[i] * a[i];
            floored += v > 0.0f && v < 1.0f ? 1 : 0;
            flat += v <= 0.0f ? 1 : 0;
            float sd = 1.0f;
            if (v > 0.0f) sd = std::max(static_cast<float>(std::sqrt(static_cast<double>(v))), 1.0f);
            const float x = static_cast<float>(blurred[i]);
            out[i] = (x - a[i]) * (gain / sd) + x;
        }
        Bytes img = src;
        ASSERT_EQ(XrLocalContrastEnhance(img.data(), s.rows, s.cols), 0);
        EXPECT_EQ(img, Stretch250Ref(out)) << s.cols << "x" << s.rows;
        EXPECT_GT(floored, 0);
        EXPECT_GT(flat, 0);
        // Wiener: g = v / (v + eps), f = x g + (1 - g) mean, stretched to 0..250.
        for (const float eps : {0.0f, 25.0f}) {
            LocalMoments(src, s.rows, s.cols, 5, a, b);
            for (size_t i = 0; i < src.size(); ++i) {
                const float v = b[i] - a[i] * a[i], d = v + eps;
                const float g = d != 0.0f ? v / d : 0.0f;
                out[i] = static_cast<float>(src[i]) * g + (1.0f - g) * a[i];
            }
            Bytes w = src;
            ASSERT_EQ(XrLocalWiener_u8(w.data(), s.rows, s.cols, 5, eps), 0);
            EXPECT_EQ(w, Stretch250Ref(out)) << s.cols << "x" << s.rows << " eps " << eps;
        }
        // Band-pass: 3 x 3 mean minus 11 x 11 mean onto 0..254.
        std::vector<float> m3(src.size()), m11(src.size());
        for (size_t i = 0; i < src.size(); ++i) m3[i] = m11[i] = static_cast<float>(src[i]);
        ASSERT_EQ(XrBoxFilter_32f(m3.data(), s.rows, s.cols, 3, m3.data()), 0);
        ASSERT_EQ(XrBoxFilter_32f(m11.data(), s.rows, s.cols, 11, m11.data()), 0);
        for (size_t i = 0; i < src.size(); ++i) m3[i] -= m11[i];
        const float lo = *std::min_element(m3.begin(), m3.end()),
                    hi = *std::max_element(m3.begin(), m3.end());
        const float f = 254.0f * static_cast<float>(1.0 / static_cast<double>(hi - lo));
        Bytes band = src;
        ASSERT_EQ(XrBoxBandPass(band.data(), s.rows, s.cols), 0);
        for (size_t i = 0; i < src.size(); ++i)
            ASSERT_EQ(band[i], static_cast<uint8_t>(static_cast<int>((m3[i] - lo) * f))) << i;
    }
}

TEST(XrContrast, FailuresAndTheirLines) {
    xrtest::LogCapture log;
    EXPECT_EQ(XrLocalContrastEnhance(nullptr, 10, 10), -1);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrLocalContrastEnhance...src = NULL, ret = -1\n"));
    Bytes small(6 * 6, 10);
    EXPECT_EQ(XrLocalContrastEnhance(small.data(), 6, 6), -4);  // 7 x 7 box on 6 rows
    EXPECT_TRUE(log.Has("brenvolta-lib:XrLocalContrastEnhance...XrBoxFilter_32f() err, ret = -4\n"));
    EXPECT_EQ(XrLocalContrastEnhance(small.data(), 0, 6), -3);
    EXPECT_EQ(XrBoxBandPass(small.data(), 6, 6), -3);
    Bytes mask(small.size());
    EXPECT_EQ(XrVarianceMask(small.data(), 6, 6, 0, 9.0f, mask.data()), -3);
    EXPECT_EQ(XrVarianceMask(small.data(), 6, 6, 0, 9.0f, nullptr), -1);
    const Bytes img = enhtest::RandomBytes(30, 30, 5);
    Bytes w = img;
    xrtest::WalkAllocFailures(
        [&] {
            w = img;
            return XrLocalContrastEnhance(w.data(), 30, 30);
        },
        [](int r) { return r == -2 || r == -3 || r == -4; },
        [](int) {});  // a filter's own memory: its step code
    EXPECT_TRUE(log.Has("brenvolta-lib:XrLocalContrastEnhance...malloc err, ret = -2\n"));
    EXPECT_TRUE(log.Has("brenvolta-lib:XrLocalContrastEnhance...XrGaussianBlur_8u() err, ret = -3\n"));
    xrtest::WalkAllocFailures([&] { return XrBoxBandPass(w.data(), 30, 30); },
                              [](int r) { return r == -2 || r == -3; }, [](int) {});
    Bytes mask30(img.size());
    xrtest::WalkAllocFailures([&] { return XrVarianceMask(img.data(), 30, 30, 0, 9.0f, mask30.data()); },
                              [](int r) { return r == -2 || r == -3 || r == -4; }, [](int) {});
}

// The mask by plain loops: 9 x 9 means rounded as (sum + 40) / 81 over
// reflect-101 borders, the strict threshold, then the 7 x 7 minimum and the
// 5 x 5 maximum over reflect-101 windows.
Bytes RefVarianceMask(const Bytes& img, int rows, int cols, float thr) {
    using enhtest::Reflect101;
    Bytes raw(img.size()), eroded(img.size()), out(img.size());
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            int64_t s1 = 0, s2 = 0;
            for (int i = -4; i <= 4; ++i) {
                for (int j = -4; j <= 4; ++j) {
                    const int v = img[Reflect101(y + i, rows) * cols + Reflect101(x + j, cols)];
                    s1 += v;
                    s2 += v * v;
                }
            }
            const int64_t m = (s1 + 40) / 81, s = (s2 + 40) / 81;
            raw[y * cols + x] = static_cast<float>(s) - static_cast<float>(m * m) > thr * thr ? 1 : 0;
        }
    }
    auto window = [&](const Bytes& in, Bytes& res, int half, bool isMin) {
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < cols; ++x) {
                int e = isMin ? 1 : 0;
                for (int i = -half; i <= half; ++i) {
                    for (int j = -half; j <= half; ++j) {
                        const int v = in[Reflect101(y + i, rows) * cols + Reflect101(x + j, cols)];
                        e = isMin ? std::min(e, v) : std::max(e, v);
                    }
                }
                res[y * cols + x] = static_cast<uint8_t>(e);
            }
        }
    };
    window(raw, eroded, 3, true);
    window(eroded, out, 2, false);
    return out;
}

TEST(XrVarianceMask, MatchesPlainLoopsAtSensorSizes) {
    for (const auto s : enhtest::kSensorSizes) {
        // Textured bands between flat ones, with noise: variances of all
        // sizes, many exactly 81.
        Bytes img = enhtest::RandomBytes(s.cols, s.rows, 7, 20);
        for (int y = 0; y < s.rows; ++y) {
            for (int x = 0; x < s.cols; ++x) {
                if ((y / 16) % 2 == 0)
                    img[y * s.cols + x] =
                        static_cast<uint8_t>(img[y * s.cols + x] + 100 + 30 * ((x / 2) % 2));
            }
        }
        for (float thr : {9.0f, 4.0f, 15.0f}) {
            Bytes mask(img.size(), 7);
            ASSERT_EQ(XrVarianceMask(img.data(), s.rows, s.cols, 12345, thr, mask.data()), 0);
            EXPECT_EQ(mask, RefVarianceMask(img, s.rows, s.cols, thr))
                << s.cols << "x" << s.rows << " thr " << thr;
        }
    }
}

TEST(XrMinMaxTo8u, EndsMapToLoAndHi) {
    const std::vector<float> v = {-3.5f, 0.0f, 10.25f, 100.0f};
    Bytes out(4);
    XrMinMaxTo8u_32f(v.data(), 2, 2, 254.0f, out.data(), 0.0f);
    EXPECT_EQ(out[0], 0);
    EXPECT_GE(out[3], 253);
    EXPECT_LE(out[3], 254);
    const std::vector<float> flat(4, 7.0f);
    XrMinMaxTo8u_32f(flat.data(), 2, 2, 254.0f, out.data(), 3.0f);
    EXPECT_EQ(out, Bytes(4, 3));
    // A range far below 1 but not below 1e-6 still stretches: 2^-11 gives the
    // factor 254 * 2048 exactly.
    const std::vector<float> tiny = {0.0f, 0.00048828125f};
    XrMinMaxTo8u_32f(tiny.data(), 1, 2, 254.0f, out.data(), 0.0f);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 254);
    Bytes untouched(4, 9);
    XrMinMaxTo8u_32f(v.data(), 0, 2, 254.0f, untouched.data(), 0.0f);
    EXPECT_EQ(untouched, Bytes(4, 9));
}

TEST(XrColumnStats, DeviationsMeansAndTheirFloors) {
    const int rows = 4, cols = 3;
    // Column 0 constant 50; column 1 values 10, 12, 10, 12 (variance exactly 1);
    // column 2: 0, 10, 20, 30 with the last pixel unselected.
    const Bytes img = {50, 10, 0, 50, 12, 10, 50, 10, 20, 50, 12, 30};
    Bytes mask(img.size(), 1);
    mask[3 * 3 + 2] = 0;
    float dev[100], mean[100];
    XrColumnMeanStd(img.data(), mask.data(), rows, cols, dev, mean);
    EXPECT_EQ(dev[0], 1.0f);
    EXPECT_EQ(mean[0], 50.0f);
    EXPECT_EQ(dev[1], 1.0f);
    EXPECT_EQ(mean[1], 11.0f);
    // n = 3, sum 30, sumsq 500: (1500 - 900) / 9 = 66 (integer division).
    EXPECT_FLOAT_EQ(dev[2], std::sqrt(66.0f));
    EXPECT_EQ(mean[2], 10.0f);
    Bytes none(img.size(), 0);
    XrColumnMeanStd(img.data(), none.data(), rows, cols, dev, mean);
    EXPECT_EQ(dev[2], 1.0f);
    EXPECT_EQ(mean[2], 0.0f);
}

TEST(XrColumnStats, ProfileScoreWorkedExamples) {
    float dev[100], mean[100];
    const int cols = 40;
    for (int i = 0; i < cols; ++i) {
        dev[i] = 10.0f;
        mean[i] = 200.0f;
    }
    for (int i : {0, 1, 2, 3, 36, 37, 38, 39}) dev[i] = 20.0f;
    EXPECT_FLOAT_EQ(XrColumnProfileCheck(dev, mean, cols), 10.0f);
    for (int i = 17; i <= 23; ++i) mean[i] = 167.0f;
    EXPECT_EQ(XrColumnProfileCheck(dev, mean, cols), 0.0f);
    for (int i = 17; i <= 23; ++i) mean[i] = 200.0f;
    for (int i : {0, 1, 2, 3}) dev[i] = 6.0f;  // no edge deviation above 6
    EXPECT_EQ(XrColumnProfileCheck(dev, mean, cols), 0.0f);
    EXPECT_EQ(XrColumnProfileCheck(dev, mean, 5), 0.0f);    // would read before the tables
    EXPECT_EQ(XrColumnProfileCheck(dev, mean, 101), 0.0f);  // beyond the tables
}

TEST(XrColumnStats, MeanTruncatesAndTheDeviationFloorIsOne) {
    // Column 0: 0, 2, 2, 4: (24 * 4 - 64) / 16 = 2, above the floor, dev sqrt 2.
    // Column 1: 1, 2, 2, 2: mean 7 / 4 truncated to 1.
    const Bytes img = {0, 1, 2, 2, 2, 2, 4, 2};
    const Bytes mask(img.size(), 1);
    float dev[100], mean[100];
    XrColumnMeanStd(img.data(), mask.data(), 4, 2, dev, mean);
    EXPECT_FLOAT_EQ(dev[0], std::sqrt(2.0f));
    EXPECT_EQ(mean[0], 2.0f);
    EXPECT_EQ(dev[1], 1.0f);
    EXPECT_EQ(mean[1], 1.0f);
}

TEST(XrColumnStats, ProfileMeansTakeOnlyDeviationsAboveSix) {
    float dev[100], mean[100];
    const int cols = 40;
    for (int i = 0; i < cols; ++i) {
        dev[i] = 5.0f;  // the centre: none above 6, so its mean is 0
        mean[i] = 200.0f;
    }
    // A deviation of exactly 6 at the left edge is left out of the mean.
    for (int i : {1, 2, 3, 36, 37, 38, 39}) dev[i] = 20.0f;
    dev[0] = 6.0f;
    EXPECT_FLOAT_EQ(XrColumnProfileCheck(dev, mean, cols), 20.0f);
}

TEST(XrColumnStats, ProfileWindowsSitOnTheirEdgeColumns) {
    // 41 columns: left 0..3, centre c = 20 over 17..23, right 37..40; only
    // the window's first and last columns are above 6, so each window edge
    // shows in the score: left (8 + 20) / 2, right (30 + 10) / 2, centre
    // (7 + 17) / 2, score 17 - 12.
    float dev[100], mean[100];
    const int cols = 41;
    for (int i = 0; i < 100; ++i) {
        dev[i] = 5.0f;
        mean[i] = 160.0f;
    }
    dev[0] = 8.0f;
    dev[3] = 20.0f;
    dev[37] = 30.0f;
    dev[40] = 10.0f;
    dev[17] = 7.0f;
    dev[23] = 17.0f;
    mean[23] = 255.0f;  // (6 * 160 + 255) / 7 = 173.6: the seventh mean lifts it over 168
    EXPECT_FLOAT_EQ(XrColumnProfileCheck(dev, mean, cols), 5.0f);
    // On the centre limits: a centre deviation of exactly 30 and a centre
    // mean of exactly 168 still give the score.
    for (int i = 17; i <= 23; ++i) {
        dev[i] = 30.0f;
        mean[i] = 168.0f;
    }
    EXPECT_FLOAT_EQ(XrColumnProfileCheck(dev, mean, cols), -13.0f);
    // Six columns are enough: the centre 0..6 reads the table's seventh entry.
    for (int i = 0; i < 7; ++i) {
        dev[i] = i == 0 ? 40.0f : i == 5 ? 40.0f : i == 6 ? 5.0f : 20.0f;
        mean[i] = 200.0f;
    }
    EXPECT_FLOAT_EQ(XrColumnProfileCheck(dev, mean, 6), 25.0f - 160.0f / 6.0f);
}

TEST(XrColumnStats, NormalisationCasesAndTheColumnLimit) {
    {
        Bytes img(10 * 8, 251);
        XrColumnNormalize(img.data(), 10, 8);
        EXPECT_EQ(img, Bytes(img.size(), 254));
    }
    {  // Two constant columns: each becomes 0 after the normalisation.
        Bytes img = {30, 90, 30, 90, 30, 90};
        XrColumnNormalize(img.data(), 3, 2);
        EXPECT_EQ(img, Bytes(6, 0));
    }
    {  // Column 0 spans -1.23 .. 1.23 deviations, column 1 is flat (0).
        Bytes img = {10, 100, 20, 100, 30, 100};
        XrColumnNormalize(img.data(), 3, 2);
        EXPECT_EQ(img, (Bytes{0, 125, 125, 125, 250, 125}));
    }
    {  // A saturated pixel takes part in the stretch before it becomes 254.
        Bytes img = {10, 252, 20, 100, 30, 100};
        XrColumnNormalize(img.data(), 3, 2);
        EXPECT_EQ(img[1], 254);
        EXPECT_EQ(img[0], 0);
        EXPECT_LT(img[4], 10);
    }
    {  // More than 100 columns: no effect, no write beyond the tables.
        const Bytes src = enhtest::RandomBytes(101, 4, 2);
        Bytes img = src;
        XrColumnNormalize(img.data(), 4, 101);
        EXPECT_EQ(img, src);
        float score = 5.0f;
        Bytes mask(src.size(), 1);
        XrColumnProfileScore(src.data(), mask.data(), 4, 101, &score);
        EXPECT_EQ(score, 0.0f);
    }
    const Bytes src = enhtest::RandomBytes(20, 20, 4);
    Bytes img = src;
    XrSafeAllocFailAt(2);
    XrColumnNormalize(img.data(), 20, 20);
    XrSafeAllocFailAt(0);
    EXPECT_EQ(img, src);
}

// Column normalisation written from its rules: per column over the pixels
// below 251, 64-bit sums, the variance as an integer quotient held in a float
// (deviation floor 1), the mean truncated; diff / (dev + eps) in double; the
// min-max stretch onto 0..250; pixels at 251 or above become 254.
Bytes ColumnNormalizeRef(const Bytes& img, int rows, int cols, double eps) {
    std::vector<float> dev(cols), mean(cols), f(img.size());
    for (int x = 0; x < cols; ++x) {
        int64_t n = 0, s = 0, q = 0;
        for (int y = 0; y < rows; ++y) {
            const int64_t v = img[y * cols + x];
            if (v >= 251) continue;
            ++n, s += v, q += v * v;
        }
        if (n == 0) {
            dev[x] = 1.0f, mean[x] = 0.0f;
            continue;
        }
        const float var = static_cast<float>((q * n - s * s) / (n * n));
        dev[x] = var > 1.0f ? static_cast<float>(std::sqrt(static_cast<double>(var))) : 1.0f;
        mean[x] = static_cast<float>(s / n);
    }
    for (size_t i = 0; i < img.size(); ++i) {
        const int x = static_cast<int>(i % cols);
        const float diff = static_cast<float>(img[i]) - mean[x];
        f[i] = static_cast<float>(static_cast<double>(diff) / (static_cast<double>(dev[x]) + eps));
    }
    const float mn = *std::min_element(f.begin(), f.end()), mx = *std::max_element(f.begin(), f.end());
    const float factor =
        mx - mn >= 1e-6f ? 250.0f * static_cast<float>(1.0 / static_cast<double>(mx - mn)) : 0.0f;
    Bytes out(img.size());
    for (size_t i = 0; i < img.size(); ++i) {
        const float v = std::clamp((f[i] - mn) * factor, -1.0f, 256.0f);
        out[i] = img[i] >= 251 ? 254 : static_cast<uint8_t>(std::clamp(static_cast<int>(v), 0, 255));
    }
    return out;
}

TEST(XrColumnStats, NormalisationFollowsItsRulesWithTheDeviationOffset) {
    // A column of 100..102 (deviation floor 1) beside random columns: the
    // offset 1e-6 added to each deviation shows in the stretched bytes (1e-3
    // would move some of them).
    const int rows = 8, cols = 6;
    Bytes img = enhtest::RandomBytes(cols, rows, 1, 255);
    for (int y = 0; y < rows; ++y) img[y * cols] = static_cast<uint8_t>(100 + img[y * cols] % 3);
    const Bytes expect = ColumnNormalizeRef(img, rows, cols, 1e-6);
    ASSERT_NE(expect, ColumnNormalizeRef(img, rows, cols, 1e-3));
    XrColumnNormalize(img.data(), rows, cols);
    EXPECT_EQ(img, expect);
}

}  // namespace
