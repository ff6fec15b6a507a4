// Directional enhancement and rotation by splatting against references
// written from the rules: the four line kernels typed out as listed, the
// orientation ranges that pick the difference, the truncation and clamping,
// the box-mean sharpening, and the forward bilinear splat in 1/1024 levels.
// The frequency cleaning, stretch, orientation field, convolution and box
// means are the image core's and enhancement's own building blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "sensorlib/enhance/xr_dft.h"
#include "sensorlib/enhance/xr_directional.h"
#include "sensorlib/enhance/xr_freq_filter.h"
#include "sensorlib/enhance/xr_orient_smooth.h"
#include "sensorlib/imagecore/xr_border_integral.h"
#include "sensorlib/imagecore/xr_convert.h"
#include "sensorlib/imagecore/xr_mean_median.h"
#include "tests/sensorlib/enhance/xr_enhance_test_support.h"
#include "tests/sensorlib/enhance/xr_finger_support.h"

namespace {

using enhtest::Bytes;

// The unscaled line kernels, row-major.
// clang-format off
constexpr int kD1[49] = {
     1,  3,   5,   7,   5,  3,  1,
     0,  0,   0,   0,   0,  0,  0,
     0,  0,   0,   0,   0,  0,  0,
    -2, -6, -10, -14, -10, -6, -2,
     0,  0,   0,   0,   0,  0,  0,
     0,  0,   0,   0,   0,  0,  0,
     1,  3,   5,   7,   5,  3,  1};
// The weights -2 to -14 down the main diagonal sum to -50 and the others to 50, so the kernel sums
// to zero, as kD1 does. Both also look the same after a half turn, so convolution and correlation
// give the same result.
constexpr int kD3[49] = {
    -2,  0,   0,   7,   0,  0,  9,
     0, -6,   0,   0,   5,  0,  0,
     0,  0, -10,   0,   0,  3,  0,
     1,  0,   0, -14,   0,  0,  1,
     0,  3,   0,   0, -10,  0,  0,
     0,  0,   5,   0,   0, -6,  0,
     9,  0,   0,   7,   0,  0, -2};
// clang-format on

Bytes DirectionalRef(const Bytes& src, int w, int h) {
    const int n = w * h;
    float k[4][49];
    for (int r = 0; r < 7; ++r) {
        for (int c = 0; c < 7; ++c) {
            // From two tables come four directions: kD1 as typed, kD1 transposed, kD3 as typed,
            // and kD3 mirrored left to right through column 6 - c.
            const int raw[4] = {kD1[r * 7 + c], kD1[c * 7 + r], kD3[r * 7 + c], kD3[r * 7 + 6 - c]};
            for (int j = 0; j < 4; ++j) {
                // The factor is -1/14, so the centre weight -14 becomes 1 and the added identity
                // makes it 2. The raw weights sum to zero, so each finished kernel sums to about 1
                // and a flat area keeps its level.
                k[j][r * 7 + c] =
                    static_cast<float>(raw[j]) * -0.071428575f + (r == 3 && c == 3 ? 1.0f : 0.0f);
            }
        }
    }
    std::vector<ST_Complex> spectrum(n);
    Bytes D(n);
    const auto uw = static_cast<uint16_t>(w), uh = static_cast<uint16_t>(h);
    // The transforms take height before width, while the two frequency filters between them take
    // width first.
    XrDftForwardU8(src.data(), uh, uw, spectrum.data());
    XrFreqMagnitudeThreshold(spectrum.data(), uw, uh, 0.5f);
    XrFreqLowPassWH(spectrum.data(), uw, uh, 0.8f);
    XrDftInverseU8(spectrum.data(), uh, uw, D.data());
    XrHistPercentStretch_u8(D.data(), uw, uh, D.data(), 0.01f);
    std::vector<uint16_t> d16(n);
    // The largest sample becomes 255 * 256 = 65280, which still fits 16 bits.
    for (int i = 0; i < n; ++i) d16[i] = static_cast<uint16_t>(D[i] * 256);
    Bytes ori(n, 0);
    XrOrientField_16u(d16.data(), h, w, 3, ori.data());
    // All four responses are taken from D before the next loop starts to overwrite it.
    std::vector<Bytes> R(4, Bytes(n));
    for (int j = 0; j < 4; ++j) {
        XrConvole(D.data(), w, h, k[j], 7, 7, R[j].data());
        XrMeanFilter_u8(R[j].data(), uw, uh, 1, R[j].data());
    }
    // The four ranges are disjoint and cover every byte value, so exactly one difference is taken
    // per pixel. For o = 45 it is R[3] - R[2], and for o = 135 the same pair with the sign
    // reversed.
    for (int i = 0; i < n; ++i) {
        const int o = ori[i];
        int diff = 0;
        if (o < 30 || o > 150) diff = R[0][i] - R[1][i];
        if (o >= 61 && o <= 119) diff = R[1][i] - R[0][i];
        if (o >= 30 && o <= 60) diff = R[3][i] - R[2][i];
        if (o >= 120 && o <= 150) diff = R[2][i] - R[3][i];
        // The sum is truncated, not the product: diff = -5 on D = 10 gives 8.5 and so 8, where
        // truncating -1.5 first would give 9.
        const double v = std::trunc(diff * 0.3 + D[i]);
        D[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    std::vector<Bytes> B(4, Bytes(n));
    // The means must all be finished before D is sharpened in place below, or later windows would
    // mix old and new samples.
    for (int j = 0; j < 4; ++j) XrIntegralBoxMean_8u(D.data(), w, h, j + 2, j + 2, B[j].data());
    for (int i = 0; i < n; ++i) {
        // The weights add up to 1, so flat areas stay as they are. With D = 100 and means 98, 96,
        // 94, 92 the result is 100 + 98 + 2 * (96 - 92) - 94 = 112.
        const int v = D[i] + B[0][i] + 2 * (B[1][i] - B[3][i]) - B[2][i];
        D[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
    return D;
}

TEST(XrDirectionalEnhance, MatchesTheStepByStepReference) {
    struct Case {
        int rows, cols, finger;
    };
    // Cases list rows first, but ImageOf and DirectionalRef take the width first.
    for (const Case c : {Case{64, 50, 6}, Case{80, 64, 2}, Case{128, 80, 9}}) {
        const Bytes f = enhtest::Finger8(c.rows, c.cols, c.finger);
        XrImage* src = enhtest::ImageOf(f, c.cols, c.rows);
        XrImage* out = nullptr;
        ASSERT_EQ(XrDirectionalEnhance_u8(src, &out), 0);
        Bytes packed(f.size());
        for (int y = 0; y < c.rows; ++y) {
            // Rows are widthStep bytes apart, which may exceed the width, so they are packed
            // before the comparison with the unpadded reference.
            std::copy_n(out->imageData + y * out->widthStep, c.cols, packed.data() + y * c.cols);
        }
        EXPECT_EQ(packed, DirectionalRef(f, c.cols, c.rows)) << c.cols << "x" << c.rows;
        XrReleaseImage(&src);
        XrReleaseImage(&out);
    }
}

// The filters behind it take 16-bit sides: a side of 65535 still runs, one of
// 65536 is refused before anything is made.
TEST(XrDirectionalEnhance, SidesUpTo65535Only) {
    const struct {
        int cols, rows, ret;
    } cases[] = {{65535, 1, 0}, {1, 65535, 0}, {65536, 1, -1}, {1, 65536, -1}};
    for (const auto& c : cases) {
        Bytes f(static_cast<size_t>(c.cols) * c.rows);
        // The samples cycle through all the values 20 to 219, so the input is not flat.
        for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>((i * 37) % 200 + 20);
        XrImage* src = enhtest::ImageOf(f, c.cols, c.rows);
        XrImage* out = nullptr;
        EXPECT_EQ(XrDirectionalEnhance_u8(src, &out), c.ret) << c.cols << "x" << c.rows;
        if (c.ret == 0) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->width, c.cols);
            EXPECT_EQ(out->height, c.rows);
        } else {
            EXPECT_EQ(out, nullptr);
        }
        XrReleaseImage(&src);
        XrReleaseImage(&out);
    }
}

// Forward splat written per source pixel.
Bytes SplatRef(const Bytes& src, int w, int h, float angle) {
    // Several source pixels can add to one target, so shares are summed in 64 bits and scaled down
    // only at the end.
    std::vector<int64_t> acc(w * h, 0);
    const float c = std::cos(angle), s = std::sin(angle);
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
            const float ip = static_cast<float>(i - h / 2), jp = static_cast<float>(j - w / 2);
            const float Y = jp * s + ip * c + static_cast<float>(h / 2);
            const float X = jp * c - ip * s + static_cast<float>(w / 2);
            const int iy = static_cast<int>(std::floor(Y)), ix = static_cast<int>(std::floor(X));
            // Taking the fraction from the floor keeps it in 0 to 1 for negative positions too: Y
            // = -0.25 gives row -1 and fy = 0.75, so row 0 still receives its three quarters.
            const float fy = Y - std::floor(Y), fx = X - std::floor(X);
            const float v = src[i * w + j];
            const float wt[4] = {(1 - fy) * (1 - fx) * 1024 * v, (1 - fy) * fx * 1024 * v,
                                 fy * (1 - fx) * 1024 * v, fy * fx * 1024 * v};
            for (int q = 0; q < 4; ++q) {
                // q counts the four neighbours in the order of wt: q / 2 steps down a row and q %
                // 2 steps right a column.
                const int y = iy + q / 2, x = ix + q % 2;
                // Each share is truncated on its own before it is added, and shares that fall
                // outside the image are dropped.
                if (y >= 0 && y < h && x >= 0 && x < w) acc[y * w + x] += static_cast<int64_t>(wt[q]);
            }
        }
    }
    Bytes out(w * h);
    // Sums are rounded to the nearest level, so 1536 gives 2, and are not divided by the weight
    // received. Overlapping shares can therefore pass 255 and are capped, and a target that no
    // share reaches becomes 0.
    for (int i = 0; i < w * h; ++i)
        out[i] = static_cast<uint8_t>(std::min<int64_t>(255, (acc[i] + 512) / 1024));
    return out;
}

TEST(XrRotateSplat, MatchesThePerPixelSplat) {
    const int w = 31, h = 20;  // odd width: the centre is the integer half
    const Bytes src = enhtest::Finger8(h, w, 4);
    Bytes dst(src.size());
    // The angles give both signs of sine and cosine. dst keeps the previous result between calls,
    // so a pixel left unwritten would show up as a mismatch.
    for (const float a : {0.3f, -0.7f, 1.9f, 3.0f}) {
        ASSERT_EQ(XrRotateSplat_u8(src.data(), w, h, dst.data(), a), 0);
        EXPECT_EQ(dst, SplatRef(src, w, h, a)) << a;
    }
}

}  // namespace
