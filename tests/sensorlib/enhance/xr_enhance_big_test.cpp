// Large-image enhancement: the two passes against their steps called one by
// one with the stated parameters (white stretch radius 15, halving to the
// rounded-up half size, the repair guided by the halved white stretch, the
// envelope stretch and the 65 / 35 blend after the first pass only), on the
// synthetic fingers at even and odd sizes. At the sensor's 80 x 128 the guide
// of the repair reaches enough pairs that a radius of 14 or 16 shows in the
// result. The last min-max stretch needs no case of its own: the upsampled
// image holds every sample of the stretched half image and values between
// them, so its range is already 0..255.
#include <gtest/gtest.h>

#include <vector>

#include "sensorlib/enhance/xr_enhance_big.h"
#include "sensorlib/enhance/xr_enhance_small.h"
#include "sensorlib/enhance/xr_gauss_q16.h"
#include "sensorlib/enhance/xr_masked_stats16.h"
#include "tests/sensorlib/enhance/xr_finger_support.h"

namespace {

using enhtest::Words;

Words StepsOneByOne(const Words& src, int rows, int cols) {
    const int hr = (rows + 1) / 2, hc = (cols + 1) / 2;
    const size_t n = src.size(), hn = static_cast<size_t>(hr) * hc;
    Words a = src, b(n), e(n), h(hn), d(hn), f(hn);
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(XrWhiteStrech(a.data(), rows, cols, 15, b.data()), 0);
        EXPECT_EQ(XrResizeQ12_16u(a.data(), rows, cols, hr, hc, h.data()), 0);
        EXPECT_EQ(XrResizeQ12_16u(b.data(), rows, cols, hr, hc, d.data()), 0);
        EXPECT_EQ(XrTextureRepair(h.data(), d.data(), hr, hc, f.data()), 0);
        EXPECT_EQ(XrMinMaxStretch_16u(f.data(), hr, hc, f.data()), 0);
        EXPECT_EQ(XrUpsample2x_16u(f.data(), hr, hc, rows, cols, e.data()), 0);
        if (pass == 0) {
            EXPECT_EQ(XrEnvelopeStretch_16u(e.data(), rows, cols, e.data()), 0);
            for (size_t i = 0; i < n; ++i) a[i] = static_cast<uint16_t>((65 * a[i] + 35 * e[i] + 50) / 100);
        }
    }
    Words out(n);
    EXPECT_EQ(XrMinMaxStretch_16u(e.data(), rows, cols, out.data()), 0);
    return out;
}

TEST(XrImageEnhanceBig, IsItsTwoPassesStepByStep) {
    struct Size {
        int rows, cols;
    } sizes[] = {{64, 40}, {63, 41}, {128, 80}};
    for (const Size s : sizes) {
        const Words img = enhtest::Finger16(s.rows, s.cols, 26);
        Words out(img.size());
        ASSERT_EQ(XrImageEnhanceBig(img.data(), s.rows, s.cols, out.data()), 0);
        EXPECT_EQ(out, StepsOneByOne(img, s.rows, s.cols)) << s.cols << "x" << s.rows;
    }
}

}  // namespace
