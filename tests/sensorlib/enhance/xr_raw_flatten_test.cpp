// Raw-image flattening, its column normalisation and its tile padding: the
// normalisation against its rule written out per column on frames with
// invalid samples, flat columns and flat frames; every padded pixel of the
// symmetric border against the index rule. The flattening's step order is
// checked beside the pixel repair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "sensorlib/enhance/xr_raw_flatten.h"
#include "tests/sensorlib/enhance/xr_enhance_test_support.h"

namespace {

using enhtest::Bytes;
using Raw16 = std::vector<uint16_t>;

// The column normalisation by its rule, in double precision where the rule
// keeps exact values: samples of 200 and more are valid; a column with valid
// samples of some spread loses its mean; a column without (no valid sample or
// all equal) loses nothing but still counts in the global extremes; output
// (v - gMin) * 255 / R rounded half away from zero for valid samples of
// spread columns, 255 for the rest, all 0 for a frame without spread.
Bytes RefColumnNormalise(const Raw16& raw, int rows, int cols, Bytes& mask) {
    mask.assign(raw.size(), 0);
    std::vector<double> mean(cols, 0.0);
    std::vector<bool> spread(cols, false);
    for (int x = 0; x < cols; ++x) {
        int count = 0, mx = -1, mn = 1 << 20;
        double sum = 0;
        for (int y = 0; y < rows; ++y) {
            const int v = raw[y * cols + x];
            if (v < 200) continue;
            mask[y * cols + x] = 1;
            ++count;
            sum += v;
            mx = std::max(mx, v);
            mn = std::min(mn, v);
        }
        if (count > 0 && mx > mn) {
            spread[x] = true;
            mean[x] = sum / count;
        }
    }
    double gMax = -8192, gMin = 8192;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (mask[i] == 0) continue;
        const double v = raw[i] - mean[i % cols];
        gMax = std::max(gMax, v);
        gMin = std::min(gMin, v);
    }
    const double range = gMax - gMin;
    Bytes out(raw.size(), 0);
    if (range < 1e-5) return out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (mask[i] != 0 && spread[i % cols]) {
            const double v = (raw[i] - mean[i % cols] - gMin) * 255.0 / range;
            out[i] = static_cast<uint8_t>(std::floor(v + 0.5));
        } else {
            out[i] = 255;
        }
    }
    return out;
}

TEST(XrRawColumnNormalise, FollowsTheColumnRuleOnFramesWithInvalidAndFlatColumns) {
    struct Case {
        int rows, cols;
        const char* what;
    } cases[] = {{40, 36, "sensor size"}, {11, 4, "narrow"}, {1, 9, "one row"}, {7, 1, "one column"}};
    for (const Case& c : cases) {
        Raw16 raw(static_cast<size_t>(c.rows) * c.cols);
        uint32_t s = static_cast<uint32_t>(c.rows * 131 + c.cols);
        for (size_t i = 0; i < raw.size(); ++i) {
            s = s * 1103515245u + 12345u;
            // Around the validity limit and up to the 12-bit range.
            raw[i] = static_cast<uint16_t>((s >> 8) % 4 == 0 ? 196 + (s >> 12) % 8 : 200 + (s >> 12) % 3800);
        }
        if (c.cols >= 4) {
            for (int y = 0; y < c.rows; ++y) {
                raw[y * c.cols + 1] = 150;                                        // no valid sample
                raw[y * c.cols + 2] = 3000;                                       // valid, all equal
                raw[y * c.cols + 3] = static_cast<uint16_t>(y == 0 ? 200 : 100);  // one valid sample
            }
        }
        Bytes out(raw.size(), 7), mask(raw.size(), 7), wantMask;
        ASSERT_EQ(XrRawColumnNormalise(raw.data(), c.rows, c.cols, out.data(), mask.data()), 0);
        const Bytes want = RefColumnNormalise(raw, c.rows, c.cols, wantMask);
        EXPECT_EQ(mask, wantMask) << c.what;
        EXPECT_EQ(out, want) << c.what;
    }
}

// The column minimum starts at 4096 (the 12-bit range): a column whose valid
// samples are all equal above it, or hold one sample above it, spans more
// than 0.0001 and stays valid, its samples at v = 0 rather than white.
TEST(XrRawColumnNormalise, SamplesAbove4096KeepTheirColumnValid) {
    // Columns: 1000/2000 alternating (mean 1500, v = -500 or 500); all 4097;
    // one valid 6000 over 100s. gMin = -500, R = 1000; v = 0 gives
    // 500 * 255 / 1000 = 127.5, rounded half away from zero to 128.
    const int rows = 4, cols = 3;
    Raw16 raw(rows * cols);
    for (int y = 0; y < rows; ++y) {
        raw[y * cols + 0] = static_cast<uint16_t>(y % 2 == 0 ? 1000 : 2000);
        raw[y * cols + 1] = 4097;  // one above the starting minimum
        raw[y * cols + 2] = static_cast<uint16_t>(y == 1 ? 6000 : 100);
    }
    Bytes out(raw.size(), 7), mask(raw.size(), 7);
    ASSERT_EQ(XrRawColumnNormalise(raw.data(), rows, cols, out.data(), mask.data()), 0);
    EXPECT_EQ(out, Bytes({0, 128, 255, 255, 128, 128, 0, 128, 255, 255, 128, 255}));
    EXPECT_EQ(mask, Bytes({1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 0}));
}

TEST(XrRawColumnNormalise, FramesWithoutSpreadGiveZero) {
    // Every column flat at 700: no column loses its mean, every v is 700,
    // the global range is 0 and the whole output is 0 (mask all set).
    // A frame without valid samples keeps the starting extremes: range
    // negative, all 0 as well.
    for (uint16_t level : {uint16_t{700}, uint16_t{199}}) {
        const Raw16 raw(6 * 5, level);
        Bytes out(raw.size(), 9), mask(raw.size(), 9);
        ASSERT_EQ(XrRawColumnNormalise(raw.data(), 6, 5, out.data(), mask.data()), 0);
        EXPECT_EQ(out, Bytes(raw.size(), 0)) << level;
        EXPECT_EQ(mask, Bytes(raw.size(), level >= 200 ? 1 : 0)) << level;
    }
    // A flat frame of 700 with one spread column: the flat columns' 700
    // dominates the global maximum, so the spread column maps near 0.
    Raw16 raw(4 * 3, 700);
    raw[0 * 3 + 0] = 200;
    raw[1 * 3 + 0] = 300;
    raw[2 * 3 + 0] = 300;
    raw[3 * 3 + 0] = 400;
    Bytes out(raw.size()), mask(raw.size());
    ASSERT_EQ(XrRawColumnNormalise(raw.data(), 4, 3, out.data(), mask.data()), 0);
    // mean 300: v = -100, 0, 0, 100 and 700 elsewhere; R = 800.
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[3], 32);  // 100 * 255 / 800 = 31.875
    EXPECT_EQ(out[9], 64);  // 200 * 255 / 800 = 63.75
    EXPECT_EQ(out[1], 255);
}

TEST(XrClahePad, EveryPaddedPixelRepeatsTheEdgeSample) {
    struct Case {
        int width, height, p;
    } cases[] = {{5, 3, 3}, {7, 9, 4}, {14, 12, 12}, {4, 4, 0}, {1, 6, 1}};
    for (const Case& c : cases) {
        const Bytes img = enhtest::RandomBytes(c.width, c.height, static_cast<uint32_t>(c.width * 7 + c.p));
        const int W = c.width + 2 * c.p, H = c.height + 2 * c.p;
        Bytes pad(static_cast<size_t>(W) * H, 0);
        ASSERT_EQ(XrClahePad(img.data(), c.width, c.height, c.p, pad.data()), 0);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const int sy = enhtest::Symmetric(y - c.p, c.height),
                          sx = enhtest::Symmetric(x - c.p, c.width);
                ASSERT_EQ(pad[y * W + x], img[sy * c.width + sx])
                    << c.width << "x" << c.height << " p" << c.p << " at " << x << "," << y;
            }
        }
    }
    Bytes img(4 * 3, 1), pad(100);
    EXPECT_EQ(XrClahePad(img.data(), 4, 3, 4, pad.data()), -1);  // p above the height
    EXPECT_EQ(XrClahePad(img.data(), 4, 3, 3, nullptr), -1);
}

}  // namespace
