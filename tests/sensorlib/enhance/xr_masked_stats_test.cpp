// The two masked statistics sets: the 16-bit chains' (mean / deviation x 256,
// percentile and mean-deviation ranges, normalisation, blend, stretch) and the
// ridge enhancement's local normalisation. Ranges are checked against plain
// 64-bit reference walks written from the rules, on values whose 32-bit
// products would wrap (z-scores of white areas).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>
#include <vector>

#include "sensorlib/enhance/xr_local_norm.h"
#include "sensorlib/enhance/xr_masked_stats16.h"
#include "tests/sensorlib/enhance/xr_finger_support.h"
#include "tests/sensorlib/imagecore/xr_filter_test_support.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

using I32 = std::vector<int32_t>;
using Mask = std::vector<uint8_t>;

// The 400-bin split-weight walk of both sets, in 64 bits. noneLow is the point
// when no bin passes the target from below (399 for the chains' set, 0 for the
// ridge set); lower / upper are the points before mapping back.
void PercentileRef(const I32& v, int64_t mn, int64_t span, int64_t target, int64_t noneLow, int64_t noneHigh,
                   int64_t* lowPt, int64_t* highPt) {
    std::vector<int64_t> h(400, 0);
    for (int32_t x : v) {
        const int64_t t = (x - mn) * 399, q = t / span, rem = t - q * span,
                      b = std::clamp<int64_t>(q, 0, 399);
        h[b] += span - rem;
        h[std::min<int64_t>(b + 1, 399)] += rem;
    }
    *lowPt = noneLow;
    for (int64_t b = 0, cum = 0; b < 400; ++b) {
        if (cum + h[b] > target) {
            *lowPt = (target - cum) < (cum + h[b] - target) ? b - 1 : b;
            break;
        }
        cum += h[b];
    }
    *highPt = noneHigh;
    for (int64_t b = 399, cum = 0; b >= 1; --b) {
        if (cum + h[b] > target) {
            *highPt = (target - cum) < (cum + h[b] - target) ? b - 1 : b;
            break;
        }
        cum += h[b];
    }
}

I32 Iota(int n, int32_t start = 0, int32_t step = 1) {
    I32 v(n);
    for (int i = 0; i < n; ++i) v[i] = start + i * step;
    return v;
}

TEST(XrMaskedRanges, RobustRangeOfTheRidgeSet) {
    struct Case {
        I32 values;
        int32_t upper, lower;
    };
    const Case cases[] = {
        {Iota(1000), 991, 3}, {Iota(256), 254, 1}, {I32(50, 7), 7, 7},  // all equal: both points at the value
    };
    for (const auto& c : cases) {
        const Mask m(c.values.size(), 1);
        int32_t up = -9, lo = -9;
        XrMaskedRobustRange(c.values.data(), m.data(), 1, static_cast<int32_t>(c.values.size()), &up, &lo);
        EXPECT_EQ(up, c.upper);
        EXPECT_EQ(lo, c.lower);
    }
}

TEST(XrMaskedRanges, RobustPointsOnAnExactTieTakeTheBin) {
    // Values 0 .. 399 fall on whole bins (weight 399 each); 400 values give
    // the target 400 x 399 / 200 = 798. From below, bin 0 holds 399 and bin 1
    // brings the sum to 1197: 798 - 399 equals 1197 - 798, and on the tie the
    // point is the bin itself (1), not the one before. The same from above at
    // bin 398.
    std::vector<int32_t> v(400, 200);
    v[0] = 0;
    v[1] = v[2] = 1;
    v[3] = v[4] = 398;
    v[5] = 399;
    const std::vector<uint8_t> m(v.size(), 1);
    int32_t up = -1, lo = -1;
    XrMaskedRobustRange(v.data(), m.data(), 1, static_cast<int32_t>(v.size()), &up, &lo);
    EXPECT_EQ(lo, 1);    // (1 x 399 + 200) / 399
    EXPECT_EQ(up, 398);  // (398 x 399 + 200) / 399
}

TEST(XrLocalNormalize, ZScoresAndTheirStretchFollowTheRules) {
    // z = (dev / 2 + (src 256 - mean) 4096) / dev over the 9 x 9 masked
    // statistics (src < 255 valid); then lo = max(min, robust low, sigma low),
    // hi likewise, and ((z - lo) 255 + (hi - lo) / 2) / (hi - lo) clamped.
    const int rows = 40, cols = 48;
    auto src = xrtest::RandomImage<uint16_t>(rows * cols, 41, 254);
    for (int i = 0; i < rows * cols; i += 37) src[i] = 255;  // a few invalid pixels
    const size_t n = src.size();
    std::vector<uint8_t> mask(n);
    for (size_t i = 0; i < n; ++i) mask[i] = src[i] < 255 ? 1 : 0;
    std::vector<int32_t> mean(n), dev(n), z(n);
    ASSERT_EQ(XrMaskedLocalStats_16u(src.data(), mask.data(), rows, cols, 9, mean.data(), dev.data()), 0);
    for (size_t i = 0; i < n; ++i) {
        z[i] = static_cast<int32_t>((dev[i] / 2 + (int64_t{src[i]} * 256 - mean[i]) * 4096) / dev[i]);
    }
    int64_t mn = INT32_MAX, mx = INT32_MIN;
    for (size_t i = 0; i < n; ++i) {
        if (mask[i] == 0) continue;
        mn = std::min<int64_t>(mn, z[i]);
        mx = std::max<int64_t>(mx, z[i]);
    }
    int32_t u1, l1, u2, l2;
    XrMaskedRobustRange(z.data(), mask.data(), rows, cols, &u1, &l1);
    XrMaskedSigmaRange(z.data(), mask.data(), rows, cols, &u2, &l2);
    const int64_t lo = std::max<int64_t>({mn, l1, l2}), hi = std::min<int64_t>({mx, u1, u2});
    ASSERT_GT(hi, lo);
    std::vector<uint16_t> out(n);
    ASSERT_EQ(XrLocalNormalize_16u(src.data(), rows, cols, 9, out.data()), 0);
    for (size_t i = 0; i < n; ++i) {
        const int64_t e = std::clamp<int64_t>(((z[i] - lo) * 255 + (hi - lo) / 2) / (hi - lo), 0, 255);
        ASSERT_EQ(out[i], e) << i;
    }
    // The sigma range rounds its mean and mean square to nearest: 101 values
    // of 0 and one of 101 have mean (101 + 51) / 102 = 1 (not 0).
    std::vector<int32_t> w(102, 0);
    w[0] = 101;
    const std::vector<uint8_t> all(w.size(), 1);
    int32_t up = 0, low = 0;
    XrMaskedSigmaRange(w.data(), all.data(), 1, 102, &up, &low);
    // msq = (10201 + 51) / 102 = 100, var = 99, dev = 9.
    EXPECT_EQ(up, 1 + 3 * 9);
    EXPECT_EQ(low, 1 - 3 * 9);
}

TEST(XrMaskedLocalStats, AVarianceOfOneGivesTheDeviation256) {
    // Two valid pixels 3 apart: var = (2 ss - s^2) / (2^2 + 1) = 9 / 5 = 1,
    // so dev = 1 x 256; 2 apart gives 4 / 5 = 0 and dev 1.
    struct Case {
        uint16_t a, b;
        int32_t dev;
    };
    for (const Case k : {Case{10, 13, 256}, Case{10, 12, 1}}) {
        const uint16_t src[2] = {k.a, k.b};
        const uint8_t mask[2] = {1, 1};
        int32_t mean[2], dev[2];
        ASSERT_EQ(XrMaskedLocalStats_16u(src, mask, 1, 2, 3, mean, dev), 0);
        EXPECT_EQ(dev[0], k.dev) << k.b;
        EXPECT_EQ(dev[1], k.dev) << k.b;
        EXPECT_EQ(mean[0], ((k.a + k.b) * 256 + 1) / 2) << k.b;
    }
}

TEST(XrMaskedRanges, LargeValuesUse64BitWeights) {
    // z-scores of white areas: (v - mn) * 399 and span * count pass 2^31.
    I32 v = Iota(400, -150000000, 750000);
    const Mask m(v.size(), 1);
    const int64_t mn = v.front(), span = int64_t{v.back()} - v.front(), cnt = static_cast<int64_t>(v.size());
    int64_t lp, hp;
    PercentileRef(v, mn, span, cnt * span / 200, 0, 0, &lp, &hp);
    int32_t up, lo;
    XrMaskedRobustRange(v.data(), m.data(), 20, 20, &up, &lo);
    EXPECT_EQ(lo, mn + (lp * span + 200) / 399);
    EXPECT_EQ(up, mn + (hp * span + 200) / 399);
    // The chains' set starts its maximum at 0, so keep the values positive.
    for (auto& x : v) x += 200000000;
    PercentileRef(v, v.front(), span, span * cnt * 5 / 1000, 399, -1, &lp, &hp);
    int32_t hi2, lo2;
    ASSERT_EQ(XrMaskedPercentileRange(v.data(), m.data(), 20, 20, &hi2, &lo2), 0);
    EXPECT_EQ(lo2, v.front() + (lp * span + 200) / 399);
    EXPECT_EQ(hi2, v.front() + (hp * span + 200) / 399);
}

TEST(XrMaskedRanges, SigmaRangesNeedMoreThan100Pixels) {
    for (int n : {100, 101}) {
        const I32 v = Iota(n, 10, 3);
        const Mask m(v.size(), 255);
        int64_t sum = 0, sq = 0;
        for (int32_t x : v) {
            sum += x;
            sq += int64_t{x} * x;
        }
        const int64_t mean = (sum + n / 2) / n, msq = (sq + n / 2) / n;
        const int64_t dev = static_cast<int64_t>(std::sqrt(static_cast<double>(msq - mean * mean)));
        int32_t hi, lo, up, low;
        XrMaskedMeanStdRange(v.data(), m.data(), 1, n, &hi, &lo);
        XrMaskedSigmaRange(v.data(), m.data(), 1, n, &up, &low);
        if (n == 100) {
            EXPECT_EQ(hi, 0);
            EXPECT_EQ(lo, 0);
            EXPECT_EQ(up, 0);
            EXPECT_EQ(low, 0);
        } else {
            EXPECT_EQ(hi, mean + 3 * dev);
            EXPECT_EQ(lo, mean - 3 * dev);
            EXPECT_EQ(up, mean + 3 * dev);
            EXPECT_EQ(low, mean - 3 * dev);
        }
    }
}

// Equal samples have no variance: the deviation floor is 1, so the sigma
// range is the value +- 3.
TEST(XrMaskedRanges, SigmaRangeOfEqualSamplesIsThreeEitherSide) {
    const I32 v(101, 40);
    const Mask m(v.size(), 255);
    int32_t up = 0, low = 0;
    XrMaskedSigmaRange(v.data(), m.data(), 1, 101, &up, &low);
    EXPECT_EQ(up, 43);
    EXPECT_EQ(low, 37);
}

// 999 samples at 0 and one at 798 (span 798, 1000 samples): the target is
// 1000 * 798 / 200 = 3990 of weight; the lone top sample puts 798 into bin
// 399. The scan from the top stops after bin 1 without passing the target,
// so the high point stays 0 and upper = (0 + 200) / 399 = 0; the scan from
// the bottom passes it in bin 0, nearer its start: point -1, lower =
// (-798 + 200) / 399 = -1 (toward zero).
TEST(XrMaskedRanges, RobustHighScanStopsAboveBinZero) {
    I32 v(1000, 0);
    v[500] = 798;
    const Mask m(v.size(), 1);
    int32_t up = 7, low = 7;
    XrMaskedRobustRange(v.data(), m.data(), 10, 100, &up, &low);
    EXPECT_EQ(up, 0);
    EXPECT_EQ(low, -1);
}

// Span 199 puts a sample of 1 at 399 / 199 = bin 2, remainder 1 (weights
// 198 and 1 into bins 2 and 3). With 248 zeros, one 1 and one 199 the target
// is 250 * 199 / 200 = 248: from the top the weight is 199, 200, then 398 in
// bin 2, past the target and nearer the bin's start (48 < 150), so the high
// point is 1 and upper = (199 + 200) / 399 = 1, exactly on the rounding.
TEST(XrMaskedRanges, RobustUpperRoundsTheBinEdgeUp) {
    I32 v(250, 0);
    v[100] = 1;
    v[200] = 199;
    const Mask m(v.size(), 1);
    int32_t up = 7, low = 7;
    XrMaskedRobustRange(v.data(), m.data(), 1, 250, &up, &low);
    EXPECT_EQ(up, 1);
    EXPECT_EQ(low, 0);
}

TEST(XrMaskedRanges, EmptyRangesAndWhiteAreas) {
    // All-equal valid values: the chains' normalisation refuses (-4), the
    // ridge set's mapping gives all 1.
    I32 flat(200, 40);
    Mask m(flat.size(), 1);
    EXPECT_EQ(XrMaskedNormalize_32s(flat.data(), m.data(), 10, 20), -4);
    EXPECT_EQ(XrMaskedRangeTo255_32s(flat.data(), m.data(), 10, 20), 0);
    EXPECT_TRUE(std::all_of(flat.begin(), flat.end(), [](int32_t v) { return v == 1; }));
    EXPECT_EQ(XrMaskedNormalize_32s(nullptr, m.data(), 10, 20), -1);
    EXPECT_EQ(XrMaskedRangeTo255_32s(flat.data(), m.data(), 0, 20), -1);
    // A white (invalid) pixel of z-score 255 * 256 * 4096 maps to 255 in both
    // sets instead of wrapping.
    I32 z = Iota(200, -300, 3);
    m.assign(z.size(), 1);
    z[5] = 255 * 256 * 4096;
    m[5] = 0;
    I32 z2 = z;
    ASSERT_EQ(XrMaskedNormalize_32s(z.data(), m.data(), 10, 20), 0);
    ASSERT_EQ(XrMaskedRangeTo255_32s(z2.data(), m.data(), 10, 20), 0);
    EXPECT_EQ(z[5], 255);
    EXPECT_EQ(z2[5], 255);
    EXPECT_EQ(z[0], 0);
}

// Local statistics against a direct window walk, with the two sets' own
// rules for windows of one valid pixel and of none.
TEST(XrMaskedLocalStats, MatchDirectWindowsOnAFinger) {
    const int rows = 40, cols = 36;
    auto img = enhtest::Finger16(rows, cols, 5);
    for (int x = 0; x < 12; ++x) img[x] = 255;  // a white corner
    img[cols + 20] = 0;
    Mask valid16(img.size()), valid8(img.size());
    for (size_t i = 0; i < img.size(); ++i) {
        valid16[i] = img[i] > 0 && img[i] < 255 ? 255 : 0;
        valid8[i] = img[i] < 255 ? 1 : 0;
    }
    std::vector<uint32_t> mean(img.size()), dev(img.size());
    I32 mean8(img.size()), dev8(img.size());
    ASSERT_EQ(XrMaskedLocalMeanStd_16u(img.data(), valid16.data(), rows, cols, 4, mean.data(), dev.data()),
              0);
    ASSERT_EQ(XrMaskedLocalStats_16u(img.data(), valid8.data(), rows, cols, 9, mean8.data(), dev8.data()), 0);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            uint64_t c16 = 0, s16 = 0, q16 = 0;
            int64_t c8 = 0, s8 = 0, q8 = 0;
            for (int yy = std::max(0, y - 4); yy <= std::min(rows - 1, y + 4); ++yy) {
                for (int xx = std::max(0, x - 4); xx <= std::min(cols - 1, x + 4); ++xx) {
                    const uint64_t v = img[yy * cols + xx];
                    if (valid16[yy * cols + xx]) c16 += 1, s16 += v, q16 += v * v;
                    if (valid8[yy * cols + xx]) c8 += 1, s8 += v, q8 += v * v;
                }
            }
            const int i = y * cols + x;
            const uint64_t vn = c16 * q16 < s16 * s16 ? 1 : c16 * q16 - s16 * s16;
            uint64_t m16 = s16 << 8, d16 = vn / (c16 * c16 + 1);
            if (c16 >= 2) {
                m16 = ((s16 << 8) + c16 / 2) / c16;
                d16 = static_cast<uint64_t>(std::sqrt(static_cast<double>(vn / (c16 * c16 + 1)))) << 8;
            }
            EXPECT_EQ(mean[i], m16) << y << "," << x;
            EXPECT_EQ(dev[i], d16 == 0 ? 1u : d16) << y << "," << x;
            int64_t m8 = 0, d8 = 1;
            if (c8 > 0) {
                m8 = (s8 * 256 + c8 / 2) / c8;
                const int64_t var = (q8 * c8 - s8 * s8) / (c8 * c8 + 1);
                if (var > 0) {
                    d8 = static_cast<int64_t>(
                             static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(var))))) *
                         256;
                }
                if (d8 == 0) d8 = 1;
            }
            EXPECT_EQ(mean8[i], m8) << y << "," << x;
            EXPECT_EQ(dev8[i], d8) << y << "," << x;
        }
    }
    // One valid pixel: mean = value * 256, deviation 1; none: 0 and 1.
    std::vector<uint16_t> one(9, 255);
    one[4] = 77;
    Mask m1(9, 0), m0(9, 0);
    m1[4] = 1;
    uint32_t um[9], ud[9];
    int32_t sm[9], sd[9];
    ASSERT_EQ(XrMaskedLocalMeanStd_16u(one.data(), m1.data(), 3, 3, 0, um, ud), 0);
    EXPECT_EQ(um[4], 77u * 256);
    EXPECT_EQ(ud[4], 1u);
    EXPECT_EQ(ud[0], 1u);
    EXPECT_EQ(um[0], 0u);
    ASSERT_EQ(XrMaskedLocalStats_16u(one.data(), m0.data(), 3, 3, 3, sm, sd), 0);
    EXPECT_EQ(sm[4], 0);
    EXPECT_EQ(sd[4], 1);
}

TEST(XrLocalNormalize, FingerMapsOntoTheByteRangeAndDegenerateImagesGiveOnes) {
    const int rows = 64, cols = 40;
    auto img = enhtest::Finger16(rows, cols, 2);
    std::vector<uint16_t> out(img.size());
    ASSERT_EQ(XrLocalNormalize_16u(img.data(), rows, cols, 9, out.data()), 0);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 255);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0);
    auto same = img;
    ASSERT_EQ(XrLocalNormalize_16u(same.data(), rows, cols, 9, same.data()), 0);
    EXPECT_EQ(same, out);
    // Only white pixels, or 100 valid ones: the range is empty.
    std::vector<uint16_t> white(img.size(), 255), few(img.size(), 255);
    for (int i = 0; i < 100; ++i) few[i * 7] = static_cast<uint16_t>(i);
    for (auto* im : {&white, &few}) {
        ASSERT_EQ(XrLocalNormalize_16u(im->data(), rows, cols, 9, out.data()), 0);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint16_t v) { return v == 1; }));
    }
    EXPECT_EQ(XrLocalNormalize_16u(nullptr, rows, cols, 9, out.data()), -1);
    EXPECT_EQ(XrLocalNormalize_16u(img.data(), 0, cols, 9, out.data()), -1);
    xrtest::WalkAllocFailures([&] { return XrLocalNormalize_16u(img.data(), rows, cols, 9, out.data()); },
                              [](int r) { return r == -2; }, [](int) {});
}

TEST(XrSmallPixelOps, BlendStretchCopy) {
    struct Case {
        uint16_t a, b, blend;
    };
    for (const Case c : {Case{100, 200, 135}, Case{1, 0, 1}, Case{255, 255, 255}, Case{0, 255, 89}}) {
        uint16_t out;
        ASSERT_EQ(XrBlend6535_16u(&c.a, &c.b, 1, 1, &out), 0);
        EXPECT_EQ(out, c.blend) << c.a << " " << c.b;
    }
    std::vector<uint16_t> v{10, 20, 15, 10}, flat(4, 9);
    ASSERT_EQ(XrMinMaxStretch_16u(v.data(), 2, 2, v.data()), 0);
    EXPECT_EQ(v, (std::vector<uint16_t>{0, 255, 127, 0}));
    ASSERT_EQ(XrMinMaxStretch_16u(flat.data(), 2, 2, flat.data()), 0);
    EXPECT_EQ(flat, std::vector<uint16_t>(4, 0));
    std::vector<uint16_t> c(4);
    ASSERT_EQ(XrCopyImage_16u(v.data(), c.data(), 2, 2), 0);
    EXPECT_EQ(c, v);
    EXPECT_EQ(XrCopyImage_16u(v.data(), nullptr, 2, 2), -1);
    EXPECT_EQ(XrBlend6535_16u(v.data(), v.data(), 0, 2, c.data()), -1);
    EXPECT_EQ(XrMinMaxStretch_16u(v.data(), 2, 0, c.data()), -1);
}

TEST(XrMaskedLocalStats, RefusalsAndAllocationFailures) {
    std::vector<uint16_t> img(30, 9);
    Mask m(30, 1);
    std::vector<uint32_t> a(30), b(30);
    EXPECT_EQ(XrMaskedLocalMeanStd_16u(img.data(), nullptr, 5, 6, 2, a.data(), b.data()), -1);
    EXPECT_EQ(XrMaskedLocalMeanStd_16u(img.data(), m.data(), 5, 0, 2, a.data(), b.data()), -1);
    xrtest::WalkAllocFailures(
        [&] { return XrMaskedLocalMeanStd_16u(img.data(), m.data(), 5, 6, 2, a.data(), b.data()); },
        [](int r) { return r == -2; }, [](int) {});
}

}  // namespace
