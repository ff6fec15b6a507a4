// The oriented envelope ridge enhancement (polynomial arctangent, ridge
// orientation, envelope normalisation, the two-round chain) and the
// directional enhancement and rotation by splatting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "sensorlib/enhance/xr_directional.h"
#include "sensorlib/enhance/xr_line_offsets.h"
#include "sensorlib/enhance/xr_local_norm.h"
#include "sensorlib/enhance/xr_ridge_envelope.h"
#include "sensorlib/enhance/xr_ridge_nlm.h"
#include "sensorlib/imagecore/xr_bilinear.h"
#include "sensorlib/imagecore/xr_gaussian.h"
#include "tests/sensorlib/enhance/xr_enhance_test_support.h"
#include "tests/sensorlib/enhance/xr_finger_support.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

using enhtest::Bytes;
using enhtest::Words;

// The diagonal cases expect 44.99045 rather than 45, so they pin the approximation's own error of
// about 0.0096 degrees; the sweep's tolerance of 0.01 leaves little room beyond that.
TEST(XrFastAtan2Deg, QuadrantsAndAccuracy) {
    struct Case {
        float y, x, deg;
    };
    for (const Case c : {Case{0, 1, 0}, Case{1, 0, 90}, Case{0, -1, 180}, Case{-1, 0, 270},
                         Case{1, 1, 44.99045f}, Case{-1, -1, 224.99045f}}) {
        EXPECT_NEAR(XrFastAtan2Deg(c.y, c.x), c.deg, 1e-4) << c.y << "," << c.x;
    }
    for (int k = 0; k < 3600; ++k) {
        // Sampling at 0.05, 0.15, ... 359.95 keeps clear of the axes and of the wrap: a result
        // within 0.01 of 359.95 is still below 360, so got and a can be compared without folding
        // the angle.
        const double a = k * 0.1 + 0.05;
        const float y = static_cast<float>(std::sin(a * M_PI / 180)),
                    x = static_cast<float>(std::cos(a * M_PI / 180));
        const float got = XrFastAtan2Deg(y, x);
        EXPECT_GE(got, 0.0f);
        EXPECT_LT(got, 360.0f);
        ASSERT_NEAR(got, a, 0.01) << a;
    }
}

TEST(XrRidgeOrientation16u, VerticalStripesRunAlongY) {
    const int n = 32;
    Words stripes(n * n);
    // The expression groups as (i % n) % 6, so the level depends on the column alone: three
    // columns of 40, then three of 200, in every row.
    for (int i = 0; i < n * n; ++i) stripes[i] = static_cast<uint16_t>(i % n % 6 < 3 ? 40 : 200);
    Words ori(n * n);
    ASSERT_EQ(XrRidgeOrientation_16u(stripes.data(), n, n, ori.data()), 0);
    // The gradient is purely horizontal here, so Gyy is 0 and the doubled angle is close to 0;
    // halving it gives t = 0, and the quarter turn from gradient to ridge gives 90.
    EXPECT_NEAR(ori[16 * n + 16], 90, 1);
    EXPECT_EQ(XrRidgeOrientation_16u(nullptr, n, n, ori.data()), -1);
}

TEST(XrRidgeOrientation16u, MatchesTheProductsBlurredAndTheHalvedAngle) {
    // The rule written out: central differences inside, products encoded
    // with 65026 / 2 (32513 for zero), each blurred with the 19 fixed taps,
    // a = atan2(2 (2 Gxy - 65025), Gxx - Gyy), t = trunc(a / 2 + 1 / 2),
    // the ridge direction t - 90 from 90 up, else t + 90.
    const int rows = 24, cols = 28;
    // Levels stop at 255 so that a squared difference, at most 255 x 255 = 65025, fits the 16-bit
    // planes below.
    const Words src = xrtest::RandomImage<uint16_t>(rows * cols, 31, 255);
    // Only the nine middle taps are non-zero, so although the window is 19 wide a pixel draws on
    // neighbours at most four away.
    static const int32_t taps[19] = {0,     0,    0,   0, 0, 8, 290, 3538, 15858, 26145,
                                     15858, 3538, 290, 8, 0, 0, 0,   0,    0};
    // The difference loop skips the outermost ring, so these initial values are what the blur sees
    // there: no gradient energy, and 32513, the code of a zero product.
    Words gxx(src.size(), 0), gyy(src.size(), 0), gxy(src.size(), 32513);
    for (int y = 1; y + 1 < rows; ++y) {
        for (int x = 1; x + 1 < cols; ++x) {
            const int i = y * cols + x;
            const int gx = src[i + 1] - src[i - 1], gy = src[i + cols] - src[i - cols];
            gxx[i] = static_cast<uint16_t>(gx * gx);
            gyy[i] = static_cast<uint16_t>(gy * gy);
            // The signed product lies in -65025..65025; adding 65026 makes it 1..130051 and
            // halving brings it to 0..65025, which fits 16 bits. The halving drops the lowest bit,
            // so decoding is not exact.
            gxy[i] = static_cast<uint16_t>((gx * gy + 65026) / 2);
        }
    }
    for (Words* g : {&gxx, &gyy, &gxy})
        ASSERT_EQ(XrGaussianBlur_16u(g->data(), rows, cols, 19, 1.0f, taps, g->data()), 0);
    Words ori(src.size());
    ASSERT_EQ(XrRidgeOrientation_16u(src.data(), rows, cols, ori.data()), 0);
    for (size_t i = 0; i < src.size(); ++i) {
        // Decoding a zero product gives 2 x 32513 - 65025 = 1, not 0. That leftover has to stay in
        // the reference: where Gxx equals Gyy it alone decides the angle.
        const float v = static_cast<float>(2 * (2 * static_cast<int32_t>(gxy[i]) - 65025));
        const float u = static_cast<float>(static_cast<int32_t>(gxx[i]) - gyy[i]);
        // The halved angle is rounded to t in 0..180, and both ends meet: t = 0 gives 90 and t =
        // 180 gives 90. In between, 89 gives 179 and 90 gives 0, so directions stay in 0..179.
        const int t = static_cast<int>(XrFastAtan2Deg(v, u) * 0.5f + 0.5f);
        ASSERT_EQ(ori[i], t >= 90 ? t - 90 : t + 90) << i;
    }
}

TEST(XrOrientMax16u, SevenPointSegmentsAlongAndAcross) {
    // A lone bright pixel three steps from the centre is inside the 7-point
    // segment (k = 1..3 each way), four steps is outside. At 0 degrees the
    // segment along is horizontal; across a direction of 90 is horizontal too
    // (90 - 90), across 0 it is vertical.
    const int n = 11, c = 5 * n + 5;
    struct Case {
        uint16_t orient;
        bool across;
        int dy, dx;
        bool seen;
    };
    for (const Case k :
         {Case{0, false, 0, 3, true}, Case{0, false, 0, -3, true}, Case{0, false, 0, 4, false},
          Case{0, false, 3, 0, false}, Case{90, false, 3, 0, true}, Case{90, true, 0, -3, true},
          Case{90, true, 3, 0, false}, Case{0, true, -3, 0, true}, Case{0, true, 0, 3, false}}) {
        // Every pixel gets the same direction, so the result at the centre depends only on the
        // segment's shape and not on which pixel's direction is read.
        Words src(n * n, 10), ori(n * n, k.orient), out(n * n);
        src[c + k.dy * n + k.dx] = 200;
        if (k.across) {
            XrOrientMaxAcross_16u(src.data(), ori.data(), n, n, out.data());
        } else {
            XrOrientMaxAlong_16u(src.data(), ori.data(), n, n, out.data());
        }
        // The centre itself is 10, so 200 can only come from the bright pixel having been inside
        // the segment.
        EXPECT_EQ(out[c], k.seen ? 200 : 10)
            << k.orient << (k.across ? " across " : " along ") << k.dy << "," << k.dx;
    }
    // The tables hold kXrLineSteps entries per degree, and entry k - 1 is step k; index 2 is
    // therefore the third step, 3 pixels along x at 0 degrees and 3 along y at 90.
    EXPECT_EQ(XrLineOffsetX[0 * kXrLineSteps + 2], 3);
    EXPECT_EQ(XrLineOffsetY[90 * kXrLineSteps + 2], 3);
}

TEST(XrMinMaxScale32f, RangeOfExactlyTheFloorStillStretches) {
    // With a minimum of exactly 0 the range is 1e-6f without rounding, which puts it right on the
    // limit; a comparison that left out equality would give 0 for both values.
    const float src[2] = {0.0f, 1e-6f};
    float dst[2] = {7, 7};
    XrMinMaxScale_32f(src, 1, 2, 255.0f, dst, 0.0f);
    EXPECT_EQ(dst[0], 0.0f);
    EXPECT_NEAR(dst[1], 255.0f, 1e-3);
    const float flat[2] = {5.0f, 5.0f};
    XrMinMaxScale_32f(flat, 1, 2, 255.0f, dst, 3.0f);  // no range: every value becomes lo
    EXPECT_EQ(dst[0], 3.0f);
    EXPECT_EQ(dst[1], 3.0f);
}

TEST(XrOrientEnvelopeNorm16u, FlatGivesZerosAndFingersTheByteRange) {
    // The output starts at 3, so the zeros expected below must have been written by the call.
    Words flat(24 * 24, 90), out(24 * 24, 3);
    ASSERT_EQ(XrOrientEnvelopeNorm_16u(flat.data(), 24, 24, out.data()), 0);
    EXPECT_EQ(out, Words(24 * 24, 0));
    Words f = enhtest::Finger16(64, 40, 3);
    Words e(f.size());
    ASSERT_EQ(XrOrientEnvelopeNorm_16u(f.data(), 64, 40, e.data()), 0);
    EXPECT_EQ(*std::max_element(e.begin(), e.end()), 255);
    // Source and destination may be the same buffer, and the result must equal the separate-buffer
    // one; the two-round test below calls it in this way.
    ASSERT_EQ(XrOrientEnvelopeNorm_16u(f.data(), 64, 40, f.data()), 0);
    EXPECT_EQ(f, e);
}

// Upper envelope: maxima along, then across; lower: the same on 65535 - src;
// both blurred 5 x 5; dst = (r / 2 + clamp(src - low, 0, r) 255) / r with
// r = up - low where up > low, else 0. Returns the pixels with r = 1 that
// reach the upper envelope (they take 255).
int ExpectEnvelopeStretch(const Words& f, int rows, int cols) {
    const size_t n = f.size();
    Words ori(n), t(n), up(n), low(n);
    EXPECT_EQ(XrRidgeOrientation_16u(f.data(), rows, cols, ori.data()), 0);
    XrOrientMaxAlong_16u(f.data(), ori.data(), rows, cols, t.data());
    XrOrientMaxAcross_16u(t.data(), ori.data(), rows, cols, up.data());
    // Complementing turns the maximum filters into minimum filters: 65535 - max(65535 - f) is
    // min(f). The same two passes therefore serve both envelopes.
    for (size_t i = 0; i < n; ++i) low[i] = static_cast<uint16_t>(65535 - f[i]);
    XrOrientMaxAlong_16u(low.data(), ori.data(), rows, cols, t.data());
    XrOrientMaxAcross_16u(t.data(), ori.data(), rows, cols, low.data());
    for (size_t i = 0; i < n; ++i) low[i] = static_cast<uint16_t>(65535 - low[i]);
    EXPECT_EQ(XrGaussianBlur_16u(up.data(), rows, cols, 5, 1.0f, nullptr, up.data()), 0);
    EXPECT_EQ(XrGaussianBlur_16u(low.data(), rows, cols, 5, 1.0f, nullptr, low.data()), 0);
    Words out(n);
    EXPECT_EQ(XrOrientEnvelopeNorm_16u(f.data(), rows, cols, out.data()), 0);
    int oneApart = 0;
    for (size_t i = 0; i < n; ++i) {
        uint16_t e = 0;
        if (up[i] > low[i]) {
            // Blurring can push the lower envelope above a pixel or the upper one below it, so the
            // offset is clamped to 0..r before it is scaled.
            const int r = up[i] - low[i], v = std::clamp(static_cast<int>(f[i]) - low[i], 0, r);
            // Adding r / 2 rounds to nearest: r = 10 and v = 3 give (5 + 765) / 10 = 77. With r =
            // 1 the half is 0, and v = 1 gives 255.
            e = static_cast<uint16_t>((r / 2 + v * 255) / r);
            oneApart += r == 1 && v == 1;
        }
        EXPECT_EQ(out[i], e) << i;
        // One mismatch ends the loop, so a wrong result does not print a failure for every pixel.
        if (out[i] != e) break;
    }
    return oneApart;
}

TEST(XrOrientEnvelopeNorm16u, StretchBetweenTheBlurredOrientedEnvelopes) {
    ExpectEnvelopeStretch(enhtest::Finger16(64, 40, 5), 40, 64);
}

TEST(XrOrientEnvelopeNorm16u, EnvelopesOneLevelApartStillStretch) {
    // A flat 1000 with a 9 x 9 block at 1001: near the block's edge the
    // envelopes lie one level apart, and the block's pixels there take 255.
    const int rows = 24, cols = 24;
    Words img(rows * cols, 1000);
    for (int y = 8; y < 17; ++y) {
        for (int x = 8; x < 17; ++x) img[y * cols + x] = 1001;
    }
    // The count must be positive; otherwise the image would have passed without the one-level case
    // ever occurring.
    EXPECT_GT(ExpectEnvelopeStretch(img, rows, cols), 0);
}

TEST(XrRidgeEnhanceIter16u, TwoRoundsAreTheStepsOneByOne) {
    // Gradient image; two rounds of 13 x 13 normalisation, half-size means
    // and stretch; after the first the envelope stretch and the 0.35 / 0.65
    // blend; the last round stretched to 0..255.
    const int rows = 64, cols = 80, hr = rows / 2, hc = cols / 2;
    const Words f = enhtest::Finger16(cols, rows, 6);
    const size_t n = f.size(), q = static_cast<size_t>(hr) * hc;
    Words work(n), guide(n), up(n), half(q), halfGuide(q), halfOut(q), expect(n);
    ASSERT_EQ(XrGradientImage_16u(f.data(), rows, cols, work.data()), 0);
    for (int round = 0; round < 2; ++round) {
        // The guide is rebuilt from the current work image in each round, so the second round is
        // guided by the blended result of the first.
        ASSERT_EQ(XrLocalNormalize_16u(work.data(), rows, cols, 13, guide.data()), 0);
        XrResizeBilinear_16u(work.data(), rows, cols, half.data(), hr, hc);
        XrResizeBilinear_16u(guide.data(), rows, cols, halfGuide.data(), hr, hc);
        ASSERT_EQ(XrGuidedNlMeans_16u(half.data(), halfGuide.data(), hr, hc, halfOut.data()), 0);
        XrMinMaxTo255_16u(halfOut.data(), hr, hc, halfOut.data());
        XrResizeBilinear_16u(halfOut.data(), hr, hc, up.data(), rows, cols);
        // Only the first round feeds its result back into work. After the last round up is the
        // result itself and goes to the final stretch without the envelope step.
        if (round == 0) {
            ASSERT_EQ(XrOrientEnvelopeNorm_16u(up.data(), rows, cols, up.data()), 0);
            // The cast truncates: up = 201 and work = 100 give 70.35 + 65 = 135.35, stored as 135.
            for (size_t i = 0; i < n; ++i)
                work[i] = static_cast<uint16_t>(static_cast<float>(up[i]) * 0.35f +
                                                static_cast<float>(work[i]) * 0.65f);
        }
    }
    // Enlarging interpolates and may lose the extremes reached at half size, so the range is
    // stretched once more at full size.
    XrMinMaxTo255_16u(up.data(), rows, cols, expect.data());
    Words out(n);
    ASSERT_EQ(XrRidgeEnhanceIter_16u(f.data(), rows, cols, out.data()), 0);
    EXPECT_EQ(out, expect);
}

TEST(XrRidgeEnhanceIter16u, TwoRoundsOnAFingerAndRefusals) {
    const Words f = enhtest::Finger16(80, 64, 4);
    Words out(f.size());
    ASSERT_EQ(XrRidgeEnhanceIter_16u(f.data(), 80, 64, out.data()), 0);
    EXPECT_GE(*std::max_element(out.begin(), out.end()), 254);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0);
    Words g(f.size());
    ASSERT_EQ(XrGradientImage_16u(f.data(), 80, 64, g.data()), 0);
    const Words flat(16 * 16, 50);
    Words gf(flat.size());
    ASSERT_EQ(XrGradientImage_16u(flat.data(), 16, 16, gf.data()), 0);
    EXPECT_EQ(gf, Words(flat.size(), 255));  // no gradient anywhere
    EXPECT_EQ(XrRidgeEnhanceIter_16u(f.data(), 9, 64, out.data()), -1);
    std::vector<float> v{3, 5, 7, 9};
    // Runs in place with lo = 4 and hi = 10: the source range 3..9 is also 6 wide, so each value
    // just moves up by 1.
    XrMinMaxScale_32f(v.data(), 2, 2, 10.0f, v.data(), 4.0f);
    EXPECT_EQ(v, (std::vector<float>{4, 6, 8, 10}));
    xrtest::WalkAllocFailures([&] { return XrRidgeEnhanceIter_16u(f.data(), 80, 64, out.data()); },
                              [](int r) { return r <= 0; }, [](int) {});
}

TEST(XrRotateSplat, IdentityDropsAndRefusals) {
    const int w = 30, h = 20;
    const Bytes src = enhtest::Finger8(h, w, 5);
    Bytes dst(src.size());
    ASSERT_EQ(XrRotateSplat_u8(src.data(), w, h, dst.data(), 0.0f), 0);
    EXPECT_EQ(dst, src);
    // A quarter turn of a 20-row image leaves columns that no source reaches.
    ASSERT_EQ(XrRotateSplat_u8(Bytes(src.size(), 200).data(), w, h, dst.data(), static_cast<float>(M_PI / 2)),
              0);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[10 * w + 15], 200);
    EXPECT_EQ(XrRotateSplat_u8(src.data(), w, h, dst.data(), NAN), -1);
    EXPECT_EQ(XrRotateSplat_u8(nullptr, w, h, dst.data(), 0.1f), -1);
    // Here every refused allocation must give exactly -1, a stricter demand than in the two-round
    // walk above, which also accepts 0.
    xrtest::WalkAllocFailures([&] { return XrRotateSplat_u8(src.data(), w, h, dst.data(), 0.3f); },
                              [](int r) { return r == -1; }, [](int) {});
}

TEST(XrDirectionalEnhance, FingerFlatImagesAndStrides) {
    const Bytes f = enhtest::Finger8(64, 50, 6);
    XrImage* src = enhtest::ImageOf(f, 50, 64);  // rows of 52 bytes
    // With a null pointer the call creates the destination, which then belongs to the test and is
    // released at the end.
    XrImage* out = nullptr;
    ASSERT_EQ(XrDirectionalEnhance_u8(src, &out), 0);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->width, 50);
    Bytes packed(50 * 64);
    // Rows are 52 bytes apart but only 50 hold pixels, so they are packed one by one; a single
    // block copy would take in the padding.
    for (int y = 0; y < 64; ++y) std::copy_n(out->imageData + y * out->widthStep, 50, packed.data() + y * 50);
    EXPECT_NE(packed, f);
    // Garbage in the source's row padding changes nothing.
    for (int y = 0; y < 64; ++y) std::fill_n(src->imageData + y * src->widthStep + 50, 2, 0xEE);
    XrImage* again = XrCloneImage(out);
    ASSERT_EQ(XrDirectionalEnhance_u8(src, &again), 0);
    for (int y = 0; y < 64; ++y) {
        EXPECT_TRUE(
            std::equal(again->imageData + y * 52, again->imageData + y * 52 + 50, packed.data() + y * 50));
    }
    // A destination of another size is refused before writing.
    XrImage* wrong = enhtest::ImageOf(Bytes(48 * 64, 9), 48, 64);
    EXPECT_EQ(XrDirectionalEnhance_u8(src, &wrong), -1);
    EXPECT_EQ(wrong->imageData[0], 9);
    // A flat image stays flat: the directional differences and the box-mean
    // sharpening add nothing.
    XrImage* flat = enhtest::ImageOf(Bytes(32 * 32, 120), 32, 32);
    XrImage* fo = nullptr;
    ASSERT_EQ(XrDirectionalEnhance_u8(flat, &fo), 0);
    // The test asks for one uniform level and not for 120, so the enhancement may shift the level
    // of a flat image.
    const uint8_t v0 = fo->imageData[0];
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) ASSERT_EQ(fo->imageData[y * fo->widthStep + x], v0);
    }
    xrtest::WalkAllocFailures(
        [&] {
            // Each run starts from a null destination and hands the pointer back with the code, so
            // the last lambda can release whatever that run created.
            XrImage* d = nullptr;
            const int r = XrDirectionalEnhance_u8(src, &d);
            return std::make_pair(r, d);
        },
        [](auto r) { return r.first <= 0; }, [](auto r) { XrReleaseImage(&r.second); });
    // The loop variable is a copy of each pointer, so src, out and the others keep their old
    // addresses after the release and must not be used below this line.
    for (XrImage* im : {src, out, again, wrong, flat, fo}) XrReleaseImage(&im);
}

}  // namespace
