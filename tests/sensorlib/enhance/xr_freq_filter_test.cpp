// Frequency-domain filters: the elliptical masks against an explicit
// centred-order test, the FFTFilter paths with their info lines and the
// failures it now reports, the clipped local mean against a plain window
// loop, and the spectrum tools.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sensorlib/enhance/xr_freq_filter.h"
#include "sensorlib/imagecore/xr_mean_median.h"
#include "tests/sensorlib/enhance/xr_enhance_test_support.h"

namespace {

using enhtest::Bytes;
using Buf = std::vector<ST_Complex>;

Buf Ones(int rows, int cols) { return Buf(static_cast<size_t>(rows) * cols, ST_Complex{1.0f, 1.0f}); }

// Whether the mask kept centred sample (r, c): the buffer is shifted to
// centred order and read there.
bool KeptCentred(Buf b, int rows, int cols, int r, int c) {
    XrFftShift(b.data(), rows, cols);
    return b[r * cols + c].re != 0.0f;
}

TEST(XrFreqMasks, LowPassKeepsTheEllipseAroundTheCentre) {
    const int rows = 64, cols = 80;
    struct Case {
        float ratio;
        int64_t ar, ac;
    };
    for (const Case k : {Case{1.0f, 32, 40}, Case{1.4f, 32, 40}, Case{0.9375f, 30, 37}, Case{0.5f, 16, 20},
                         Case{0.05f, 1, 2}, Case{-0.5f, 0, 0}}) {
        Buf b = Ones(rows, cols);
        ASSERT_EQ(XrFreqLowPass(b.data(), rows, cols, k.ratio), 0);
        XrFftShift(b.data(), rows, cols);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                const int64_t dr = r - 32, dc = c - 40;
                const bool inBand = std::llabs(dr) <= k.ar && std::llabs(dc) <= k.ac;
                const bool inside =
                    dc * dc * k.ar * k.ar + dr * dr * k.ac * k.ac <= k.ar * k.ar * k.ac * k.ac;
                ASSERT_EQ(b[r * cols + c].re != 0.0f, inBand && inside) << k.ratio << " at " << r << "," << c;
            }
        }
    }
    // Above 1.4 (and NaN) the mask is off.
    for (float ratio : {1.41f, 2.0f, NAN}) {
        Buf b = Ones(rows, cols);
        ASSERT_EQ(XrFreqLowPass(b.data(), rows, cols, ratio), 0);
        EXPECT_TRUE(KeptCentred(b, rows, cols, 0, 0)) << ratio;
    }
    EXPECT_EQ(XrFreqLowPass(nullptr, rows, cols, 0.5f), -1);
}

TEST(XrFreqMasks, HighPassAndLowPassSplitEverySample) {
    for (const auto s : enhtest::kSensorSizes) {
        for (float ratio : {0.3f, 1.0f, 1.4f}) {
            Buf b = Ones(s.rows, s.cols);
            ASSERT_EQ(XrFreqHighPassWH(b.data(), s.cols, s.rows, ratio), 0);
            ASSERT_EQ(XrFreqLowPassWH(b.data(), s.cols, s.rows, ratio), 0);
            for (const auto& z : b) ASSERT_EQ(z.re, 0.0f);
            Buf band = Ones(s.rows, s.cols);
            ASSERT_EQ(XrFreqBandPass(band.data(), s.cols, s.rows, ratio, ratio), 0);
            for (const auto& z : band) ASSERT_EQ(z.re, 0.0f);
        }
    }
    // The zero frequency survives a low-pass and goes with a high-pass.
    Buf b = Ones(7, 9);
    XrFreqHighPassWH(b.data(), 9, 7, 0.5f);
    EXPECT_EQ(b[0].re, 0.0f);
    EXPECT_NE(b[1 * 9 + 4].re, 0.0f);  // far from the centre in transform order
}

Bytes Mean3(const Bytes& img, int rows, int cols) {
    Bytes out(img.size());
    EXPECT_EQ(XrMeanFilter_u8(img.data(), cols, rows, 1, out.data()), 0);
    return out;
}

// Two rows and ratio 0.5: the ellipse has half-height 0 and half-width 2, so
// only row 0 (offset 0) is in the bands, and there no sample is outside
// (0 > 0 fails). The high pass clears offsets -2..2 of row 0 and keeps
// offsets 3 and -4, -3 beyond the bands; row 1 (offset -1) stays whole.
TEST(XrFreqMasks, HighPassKeepsSamplesBeyondTheBandsOfAFlatEllipse) {
    Buf b(16, ST_Complex{1, 0});
    ASSERT_EQ(XrFreqHighPassWH(b.data(), 8, 2, 0.5f), 0);
    // Columns 0..7 of row 0 are the offsets 0, 1, 2, 3, -4, -3, -2, -1.
    const int kept[16] = {0, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(b[i].re, static_cast<float>(kept[i])) << i;
}

TEST(FFTFilter, FrequencyPathWithTheLowPassOffIsARoundTrip) {
    const int rows = 64, cols = 80;
    const Bytes src = enhtest::RandomBytes(cols, rows, 17);
    Bytes img = src, dst(src.size(), 0);
    xrtest::LogCapture log;
    ASSERT_EQ(FFTFilter(img.data(), 0x10, rows, cols, 2.0f, dst.data()), 0);
    for (size_t i = 0; i < src.size(); ++i) {
        ASSERT_LE(src[i] - img[i], 1) << i;
        ASSERT_GE(src[i] - img[i], 0) << i;
    }
    EXPECT_EQ(dst, Mean3(img, rows, cols));
    EXPECT_TRUE(log.Has("brenvolta-lib:FFTFilter..image fft filter finish! filter = 16\n"));
    EXPECT_TRUE(log.Has("brenvolta-lib:FFTFilter..image filter enhance finish! filter = 16\n"));
}

TEST(FFTFilter, LowPassSmoothsThenTheSpatialStepRuns) {
    const int rows = 40, cols = 36;
    const Bytes src = enhtest::RandomBytes(cols, rows, 18);
    Bytes img = src, dst(src.size());
    ASSERT_EQ(FFTFilter(img.data(), 0x12, rows, cols, 0.5f, dst.data()), 0);
    // Expected: the same steps one by one.
    Buf spectrum(src.size());
    Bytes expect = src;
    ASSERT_EQ(XrDftForwardU8(src.data(), rows, cols, spectrum.data()), 0);
    ASSERT_EQ(XrFreqLowPass(spectrum.data(), rows, cols, 0.5f), 0);
    ASSERT_EQ(XrDftInverseU8(spectrum.data(), rows, cols, expect.data()), 0);
    EXPECT_EQ(img, expect);
    EXPECT_EQ(dst, Mean3(expect, rows, cols));  // code 0x12 is no spatial code of its own: the mean
}

TEST(FFTFilter, SpatialOnlyCodesAndCodeZero) {
    const int rows = 30, cols = 20;
    const Bytes src = enhtest::RandomBytes(cols, rows, 19);
    Bytes img = src, dst(src.size(), 5);
    {
        xrtest::LogCapture log;
        ASSERT_EQ(FFTFilter(img.data(), 0, rows, cols, 0.5f, dst.data()), 0);
        EXPECT_EQ(log.Count(), 0u);
        EXPECT_EQ(dst, Bytes(src.size(), 5));
    }
    xrtest::LogCapture log;
    ASSERT_EQ(FFTFilter(img.data(), 2, rows, cols, 0.5f, dst.data()), 0);
    EXPECT_EQ(img, src);  // no transform
    Bytes med(src.size()), expect(src.size());
    XrMedianFilter_u8(src.data(), cols, rows, 1, med.data());
    XrMeanFilter_u8(med.data(), cols, rows, 1, expect.data());
    EXPECT_EQ(dst, expect);
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_EQ(FFTFilter(nullptr, 2, rows, cols, 0.5f, dst.data()), -1);
    // Only a high nibble of 1 selects the low-pass: 0x20 and 0xF2 are spatial
    // codes (the mean), the image is not transformed.
    for (const uint8_t code : {uint8_t{0x20}, uint8_t{0xF2}}) {
        Bytes same = src, out(src.size());
        xrtest::LogCapture one;
        ASSERT_EQ(FFTFilter(same.data(), code, rows, cols, 0.3f, out.data()), 0);
        EXPECT_EQ(same, src) << int{code};
        EXPECT_EQ(out, Mean3(src, rows, cols)) << int{code};
        EXPECT_EQ(one.Count(), 1u) << int{code};
    }
}

TEST(FFTFilter, FailuresOfTheFrequencyPathAreReported) {
    const int rows = 16, cols = 12;
    const Bytes src = enhtest::RandomBytes(cols, rows, 20);
    Bytes img = src, dst(src.size(), 0);
    XrSafeAllocFailAt(1);  // the spectrum
    EXPECT_EQ(FFTFilter(img.data(), 0x10, rows, cols, 0.5f, dst.data()), -1);
    XrSafeAllocFailAt(0);
    EXPECT_EQ(img, src);
    XrSafeAllocFailAt(2);  // the forward transform's working area
    EXPECT_EQ(FFTFilter(img.data(), 0x10, rows, cols, 0.5f, dst.data()), -2);
    XrSafeAllocFailAt(0);
    EXPECT_EQ(img, src);
    EXPECT_EQ(dst, Mean3(src, rows, cols));  // the spatial step still ran
    xrtest::WalkAllocFailures(
        [&] {
            img = src;
            return FFTFilter(img.data(), 0x10, rows, cols, 0.5f, dst.data());
        },
        [](int r) { return r < 0; }, [](int) {});
}

// A spatial filter that cannot get its memory leaves dst unfiltered: the call
// says so instead of returning 0 over a dst that holds no result.
TEST(FFTFilter, SpatialStepFailureIsNotReportedAsSuccess) {
    const int rows = 16, cols = 12;
    const Bytes src = enhtest::RandomBytes(cols, rows, 21);
    for (uint8_t code : {uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
        SCOPED_TRACE(+code);
        Bytes img = src, dst(src.size(), 0);
        const int allocs = xrtest::WalkAllocFailures(
            [&] { return FFTFilter(img.data(), code, rows, cols, 0.5f, dst.data()); },
            [](int r) { return r < 0; }, [](int) {});
        EXPECT_GT(allocs, 0);
    }
}

std::vector<float> RefLocalMean(const Bytes& img, int rows, int cols, int k) {
    std::vector<float> out(img.size());
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            int s = 0, n = 0;
            for (int yy = std::max(y - k, 0); yy <= std::min(y + k, rows - 1); ++yy) {
                for (int xx = std::max(x - k, 0); xx <= std::min(x + k, cols - 1); ++xx) {
                    s += img[yy * cols + xx];
                    ++n;
                }
            }
            out[y * cols + x] = static_cast<float>(s) / static_cast<float>(n);
        }
    }
    return out;
}

TEST(XrLocalMean, ClippedWindowMeansAtSensorSizes) {
    {
        const Bytes nines(9, 9);
        std::vector<float> out(9);
        ASSERT_EQ(XrLocalMean_u8(nines.data(), 3, 3, 1, out.data()), 0);
        for (float v : out) EXPECT_FLOAT_EQ(v, 9.0f);
    }
    for (const auto s : enhtest::kSensorSizes) {
        for (int k : {0, 1, 3, 7}) {
            const Bytes img = enhtest::RandomBytes(s.cols, s.rows, static_cast<uint32_t>(k + 40));
            std::vector<float> out(img.size()), removed(img.size());
            ASSERT_EQ(XrLocalMean_u8(img.data(), s.rows, s.cols, k, out.data()), 0);
            const auto ref = RefLocalMean(img, s.rows, s.cols, k);
            for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], ref[i], 1e-3) << k << " " << i;
            ASSERT_EQ(XrLocalMeanRemove(img.data(), s.rows, s.cols, k, removed.data()), 0);
            for (size_t i = 0; i < out.size(); ++i) {  // k = 0 only converts
                ASSERT_FLOAT_EQ(removed[i], static_cast<float>(img[i]) - (k == 0 ? 0.0f : out[i]));
            }
        }
    }
}

TEST(XrLocalMean, RefusedSizesAndMemory) {
    const Bytes img(3 * 10, 1);
    std::vector<float> out(img.size());
    EXPECT_EQ(XrLocalMean_u8(img.data(), 3, 10, 3, out.data()), -1);
    EXPECT_EQ(XrLocalMean_u8(img.data(), 10, 3, 3, out.data()), -1);  // k not below the columns
    EXPECT_EQ(XrLocalMean_u8(img.data(), 10, 3, 2, out.data()), 0);
    EXPECT_EQ(XrLocalMeanRemove(img.data(), 3, 10, 3, out.data()), -3);  // k not below the rows
    EXPECT_EQ(XrLocalMeanRemove(img.data(), 0, 10, 1, out.data()), -1);
    EXPECT_EQ(XrLocalMeanRemove(nullptr, 3, 10, 1, out.data()), -1);
    // The first allocation is the call's own (-2); any refused inside the local
    // mean is that call failing (-3).
    std::vector<int> codes;
    const int allocs = xrtest::WalkAllocFailures(
        [&] {
            const int r = XrLocalMeanRemove(img.data(), 3, 10, 1, out.data());
            codes.push_back(r);
            return r;
        },
        [](int r) { return r < 0; }, [](int) {});
    ASSERT_GE(allocs, 2);
    EXPECT_EQ(codes.front(), -2);
    for (int n = 1; n < allocs; ++n) EXPECT_EQ(codes[static_cast<size_t>(n)], -3) << "allocation " << n + 1;
}

TEST(XrSpectrumTools, ThresholdBorderAndLogCompression) {
    Buf b = {{3, 4}, {0.5f, 0}, {0, 1}, {10, 0}};                  // magnitudes 5, 0.5, 1, 10: mean 4.125
    ASSERT_EQ(XrFreqMagnitudeThreshold(b.data(), 2, 2, 0.5f), 0);  // clears below 2.0625
    EXPECT_EQ(b[0].re, 3.0f);
    EXPECT_EQ(b[1].re, 0.0f);
    EXPECT_EQ(b[2].im, 0.0f);
    EXPECT_EQ(b[3].re, 10.0f);
    Buf tie = {{2, 0}, {0, 6}};  // mean 4, k 0.5: the magnitude 2 sits on the limit and stays
    ASSERT_EQ(XrFreqMagnitudeThreshold(tie.data(), 1, 2, 0.5f), 0);
    EXPECT_EQ(tie[0].re, 2.0f);
    EXPECT_EQ(tie[1].im, 6.0f);
    ASSERT_EQ(XrFreqMagnitudeThreshold(tie.data(), 2, 1, 0.51f), 0);  // just above: cleared
    EXPECT_EQ(tie[0].re, 0.0f);
    Buf ring = Ones(4, 5);
    ASSERT_EQ(XrFreqClearBorder(ring.data(), 5, 4), 0);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 5; ++c) {
            const bool corner = (r == 0 || r == 3) && (c == 0 || c == 4);
            const bool edge = r == 0 || r == 3 || c == 0 || c == 4;
            EXPECT_EQ(ring[r * 5 + c].re != 0.0f, corner || !edge) << r << "," << c;
        }
    }
    Buf z(6, ST_Complex{0, 0}), out(6, ST_Complex{1, 1});
    ASSERT_EQ(XrSpectrumLogCompress(z.data(), 2, 3, out.data(), 0.5f), 0);  // all zero: copied
    for (const auto& v : out) EXPECT_EQ(v.re, 0.0f);
    Buf peak = {{100, 0}, {std::exp(2.0f) - 1.0f, 0}};  // L = log(101), 2
    ASSERT_EQ(XrSpectrumLogCompress(peak.data(), 1, 2, out.data(), 1.0f), 0);
    EXPECT_FLOAT_EQ(out[0].re, 100.0f);
    EXPECT_NEAR(out[1].re, (std::exp(2.0f) - 1.0f) * 2.0f / std::log(101.0f), 1e-4);
}

TEST(XrSpectrumTools, SpectrumPictureIsCentred) {
    const int rows = 8, cols = 8;
    Buf b(64, ST_Complex{0, 0});
    b[0] = ST_Complex{640, 0};  // sum 640 = 10 n: s = 2n = 128 after one doubling
    Bytes pic(64, 1);
    ASSERT_EQ(XrSpectrumImage(b.data(), cols, rows, pic.data()), 0);
    EXPECT_EQ(pic[4 * 8 + 4], static_cast<uint8_t>(640.0 * 255 / 128 > 255 ? 255 : 640.0 * 255 / 128));
    EXPECT_EQ(pic[0], 0);
    // 2 x 2: magnitudes 3, 4, 4, 5 sum to 16 = n^2, which does not exceed it,
    // so s stays n = 4 and the bytes are trunc((m - 3) 255 / 4), centred
    // (sample (0, 0) lands on (1, 1)). A sum of 17 doubles s once.
    struct Pic {
        float last;
        uint8_t expect[4];
    };
    for (const Pic k : {Pic{5.0f, {127, 63, 63, 0}}, Pic{6.0f, {95, 31, 31, 0}}}) {
        Buf small = {{3, 0}, {0, 4}, {4, 0}, {k.last, 0}};
        Bytes four(4, 1);
        ASSERT_EQ(XrSpectrumImage(small.data(), 2, 2, four.data()), 0);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(four[i], k.expect[i]) << k.last << " at " << i;
    }
    const Bytes src = enhtest::RandomBytes(9, 7, 3);
    Bytes out(src.size());
    ASSERT_EQ(XrFreqBorderFilter(src.data(), 9, 7, out.data()), 0);
}

}  // namespace
