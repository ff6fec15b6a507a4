// Tests of the smoothing, stretch and enhancement: the non-linear stretch in
// place and out of place, flat images worked by hand, the 16-bit variant
// against the 8-bit one (inversion clamped at 0), the local-mean enhancement
// and the local contrast normalisation against plain reference loops, the
// smoothing's size rule and lines, the padded CLAHE against a padding made by
// XrMirrorFill_u8, the SPA mask fill's switch and size rule, the frequency
// filter entry, and refused allocations of every allocating function.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "../imagecore/xr_filter_test_support.h"
#include "../imagecore/xr_test_support.h"
#include "sensorlib/assess/xr_image_quality.h"
#include "sensorlib/assess/xr_stretch_enhance.h"
#include "sensorlib/enhance/xr_clahe.h"
#include "sensorlib/enhance/xr_freq_filter.h"
#include "sensorlib/enhance/xr_hist_stretch.h"
#include "sensorlib/enhance/xr_mean_quati.h"
#include "sensorlib/enhance/xr_spa_filter.h"
#include "sensorlib/imagecore/xr_box.h"
#include "sensorlib/imagecore/xr_gaussian.h"
#include "sensorlib/imagecore/xr_histeq.h"
#include "sensorlib/imagecore/xr_mean_median.h"
#include "xr_assess_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps the matcher settings and the SPA filter's settings of one test.
class XrStretchEnhance : public testing::Test {
  protected:
    void SetUp() override {
        infor_ = g_sensor_infor;
        spa_[0] = gSpaRows;
        spa_[1] = gSpaCols;
        spa_[2] = gSpaRadius;
        spaWeight_ = gSpaWeight;
    }
    void TearDown() override {
        g_sensor_infor = infor_;
        gSpaRows = spa_[0];
        gSpaCols = spa_[1];
        gSpaRadius = spa_[2];
        gSpaWeight = spaWeight_;
    }
    static void Configure(int cols, int rows) {
        g_sensor_infor.sensor_cols = cols;
        g_sensor_infor.sensor_rows = rows;
    }
    ST_SensorInfor infor_{};
    uint16_t spa_[3] = {};
    float spaWeight_ = 0;
};

// ---- XrNonLinearStretch_U8 / XrNonLinearStretch ----

TEST_F(XrStretchEnhance, NonLinearStretchInPlaceEqualsOutOfPlaceAndMarksSaturation) {
    for (const auto s : {assesstest::SensorSize{80, 128}, {36, 176}, {64, 80}}) {
        Bytes img = assesstest::Finger(s.cols, s.rows);
        // Saturated patches, some of them above 250 only.
        for (int y = 10; y < 16; ++y) {
            for (int x = 5; x < 12; ++x) img[y * s.cols + x] = static_cast<uint8_t>(251 + (x % 5));
        }
        Bytes out(img.size(), 7);
        ASSERT_EQ(XrNonLinearStretch_U8(img.data(), s.rows, s.cols, out.data()), 9);
        Bytes inPlace = img;
        ASSERT_EQ(XrNonLinearStretch_U8(inPlace.data(), s.rows, s.cols, inPlace.data()), 9);
        EXPECT_EQ(inPlace, out) << s.cols << "x" << s.rows;
        int changed = 0;
        for (size_t i = 0; i < img.size(); ++i) {
            if (img[i] > 250) {
                ASSERT_EQ(out[i], 254) << i;
            }
            changed += out[i] != img[i] ? 1 : 0;
        }
        EXPECT_GT(changed, static_cast<int>(img.size()) / 2);
    }
}

// The 8-bit stretch is its steps run by hand on the image core: the 3 x 3 box
// mean less the 5 x 5 one, normalised onto 0 .. 250, the local equalisation
// under the mask of pixels above 250, the blur with the default sigma (-1),
// and 254 on the mask.
TEST_F(XrStretchEnhance, NonLinearStretchIsItsStepsInOrder) {
    for (const auto s : {assesstest::SensorSize{80, 64}, {36, 176}}) {
        SCOPED_TRACE(testing::Message() << s.cols << "x" << s.rows);
        Bytes img = assesstest::Finger(s.cols, s.rows);
        for (int x = 3; x < 9; ++x) img[static_cast<size_t>(20 * s.cols + x)] = 252;
        const size_t n = img.size();
        std::vector<float> a(n), b(n);
        for (size_t i = 0; i < n; ++i) a[i] = b[i] = img[i];
        ASSERT_EQ(XrImgBoxFilter(a.data(), s.rows, s.cols, 3, a.data()), 0);
        ASSERT_EQ(XrImgBoxFilter(b.data(), s.rows, s.cols, 5, b.data()), 0);
        for (size_t i = 0; i < n; ++i) a[i] -= b[i];
        Bytes g(n), mask(n), want(n);
        XrNormalize_32f8u(a.data(), s.rows, s.cols, 0.0f, 250.0f, g.data());
        for (size_t i = 0; i < n; ++i) mask[i] = img[i] > 250 ? 1 : 0;
        ASSERT_EQ(curved_surface_img_localequalizehist_v2(g.data(), mask.data(), s.rows, s.cols, want.data()),
                  0);
        ASSERT_EQ(XrImgGaussianblur(want.data(), s.rows, s.cols, -1.0f, want.data()), 0);
        for (size_t i = 0; i < n; ++i) {
            if (mask[i] != 0) want[i] = 254;
        }
        Bytes out(n, 0);
        ASSERT_EQ(XrNonLinearStretch_U8(img.data(), s.rows, s.cols, out.data()), 9);
        EXPECT_EQ(out, want);
    }
}

TEST_F(XrStretchEnhance, NonLinearStretchOfFlatImagesWorkedByHand) {
    // Flat: the box difference is 0, its normalisation all 0, every pixel is
    // the top of its window (255) and stays 255 under the blur; 254 where the
    // input is above 250.
    const struct {
        uint8_t value, want;
    } cases[] = {{0, 255}, {100, 255}, {250, 255}, {251, 254}, {255, 254}};
    for (const auto& c : cases) {
        Bytes img(20 * 30, c.value), out(img.size(), 0);
        ASSERT_EQ(XrNonLinearStretch_U8(img.data(), 30, 20, out.data()), 9);
        EXPECT_EQ(out, Bytes(img.size(), c.want)) << int(c.value);
    }
}

TEST_F(XrStretchEnhance, SixteenBitStretchIsTheInvertedEightBitOneClampedAtZero) {
    // Inputs 10..250: the 8-bit mask is empty, and both variants see the same
    // values, so they share the blurred equalised image E: out8 = E and
    // out16 = 250 - E (at least 0), 254 where the normalised input is below 2.
    // The two flat halves equalise to 255 away from their edge: there
    // 250 - 255 must give 0, not wrap to 251.
    const int cols = 80, rows = 128;
    const Bytes finger = assesstest::Finger(cols, rows);
    Bytes halves(finger.size());
    for (size_t i = 0; i < halves.size(); ++i) halves[i] = (i % cols) < cols / 2 ? 100 : 200;
    int masked = 0, clamped = 0;
    for (const Bytes* base : std::initializer_list<const Bytes*>{&finger, &halves}) {
        std::vector<uint16_t> img16(base->size());
        Bytes img8(base->size());
        uint8_t lo = 255, hi = 0;
        for (size_t i = 0; i < base->size(); ++i) {
            img8[i] = static_cast<uint8_t>(10 + (*base)[i] * 240 / 255);
            img16[i] = img8[i];
            lo = std::min(lo, img8[i]);
            hi = std::max(hi, img8[i]);
        }
        Bytes out8(img8.size()), out16(img8.size());
        ASSERT_EQ(XrNonLinearStretch_U8(img8.data(), rows, cols, out8.data()), 9);
        ASSERT_EQ(XrNonLinearStretch(img16.data(), rows, cols, out16.data()), 9);
        for (size_t i = 0; i < img8.size(); ++i) {
            const int norm = static_cast<int>((img8[i] - lo) * (1.0f / static_cast<float>(hi - lo)) * 255.0f);
            if (norm < 2) {
                ++masked;
                ASSERT_EQ(out16[i], 254) << i;
            } else {
                ASSERT_EQ(out16[i], std::max(0, 250 - out8[i])) << i;
                clamped += out8[i] > 250 ? 1 : 0;
            }
        }
    }
    EXPECT_GT(masked, 0);
    EXPECT_GT(clamped, 0) << "no pixel shows the clamp (equalised values above 250)";
}

TEST_F(XrStretchEnhance, NonLinearStretchStatusesAndLines) {
    Bytes img(40 * 40, 90), out(img.size(), 3);
    std::vector<uint16_t> img16(img.size(), 900);
    xrtest::LogCapture log;
    EXPECT_EQ(XrNonLinearStretch_U8(nullptr, 40, 40, out.data()), -1);
    EXPECT_TRUE(log.Has("brenvolta-lib:'XrNonLinearStretch_U8' input error, ret = -1\n"));
    EXPECT_EQ(XrNonLinearStretch_U8(img.data(), 40, 40, nullptr), -1);
    EXPECT_EQ(XrNonLinearStretch(nullptr, 40, 40, out.data()), -1);
    EXPECT_TRUE(log.Has("brenvolta-lib:'XrNonLinearStretch' input error, ret = -1\n"));
    EXPECT_EQ(XrNonLinearStretch_U8(img.data(), 0, 40, out.data()), -1);
    EXPECT_EQ(XrNonLinearStretch(img16.data(), 40, -3, out.data()), -1);
    // The 3 x 3 box needs sides above 3, the 5 x 5 one above 5.
    const struct {
        int rows, cols, want;
    } sizes[] = {{1, 40, -3}, {40, 1, -3}, {3, 40, -3}, {40, 3, -3}, {4, 40, -4}, {40, 5, -4}, {6, 6, 9}};
    for (const auto& s : sizes) {
        EXPECT_EQ(XrNonLinearStretch_U8(img.data(), s.rows, s.cols, out.data()), s.want)
            << s.rows << "x" << s.cols;
        EXPECT_EQ(XrNonLinearStretch(img16.data(), s.rows, s.cols, out.data()), s.want)
            << s.rows << "x" << s.cols;
    }
    EXPECT_TRUE(log.Has("brenvolta-lib:'XrNonLinearStretch_U8' XrImgBoxFilter() error, ret = -4\n"));
}

TEST_F(XrStretchEnhance, NonLinearStretchRefusedAllocations) {
    const int cols = 36, rows = 60;
    const Bytes img = assesstest::Finger(cols, rows);
    std::vector<uint16_t> img16(img.begin(), img.end());
    for (int variant = 0; variant < 2; ++variant) {
        std::vector<int> seen;
        Bytes out(img.size());
        xrtest::LogCapture log;
        xrtest::WalkAllocFailures(
            [&] {
                return variant == 0 ? XrNonLinearStretch_U8(img.data(), rows, cols, out.data())
                                    : XrNonLinearStretch(img16.data(), rows, cols, out.data());
            },
            [&](int r) {
                seen.push_back(r);
                return r < 0;
            },
            [](int) {});
        // Work buffers, each box filter, the equalisation (-2, not 9) and the blur.
        for (int code : {-2, -3, -4, -5}) {
            EXPECT_NE(std::find(seen.begin(), seen.end(), code), seen.end())
                << "variant " << variant << " " << code;
        }
        EXPECT_TRUE(log.Has("malloc memory fail, ret = -2\n"));
        EXPECT_TRUE(log.Has("XrImgGaussianblur() error, ret = -5\n"));
    }
}

// ---- XrFilterEnhance ----

// f = pixel - mean of the 7 x 7 window clipped to the image, in double.
std::vector<double> LocalMeanRemoved(const Bytes& img, int cols, int rows) {
    std::vector<double> f(img.size());
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            double sum = 0;
            int n = 0;
            for (int v = std::max(0, y - 3); v <= std::min(rows - 1, y + 3); ++v) {
                for (int u = std::max(0, x - 3); u <= std::min(cols - 1, x + 3); ++u) {
                    sum += img[v * cols + u];
                    ++n;
                }
            }
            f[y * cols + x] = img[y * cols + x] - sum / n;
        }
    }
    return f;
}

TEST_F(XrStretchEnhance, FilterEnhanceAgainstReferenceOnFingersAndInPlace) {
    for (const auto s : {assesstest::SensorSize{80, 128}, {80, 64}, {40, 196}, {4, 9}}) {
        const Bytes img = s.cols > 8 ? assesstest::Finger(s.cols, s.rows)
                                     : xrtest::RandomImage<uint8_t>(s.cols * s.rows, 3, 255);
        const std::vector<double> f = LocalMeanRemoved(img, s.cols, s.rows);
        const auto [lo, hi] = std::minmax_element(f.begin(), f.end());
        Bytes out(img.size(), 77);
        ASSERT_EQ(XrFilterEnhance(img.data(), s.cols, s.rows, out.data()), 0);
        for (size_t i = 0; i < img.size(); ++i) {
            // Truncated: never above the exact value (beyond single-precision slack).
            const double want = (f[i] - *lo) * 254.0 / (*hi - *lo);
            ASSERT_LE(out[i], want + 0.01) << s.cols << "x" << s.rows << " pixel " << i;
            ASSERT_GE(out[i], want - 1.0) << s.cols << "x" << s.rows << " pixel " << i;
        }
        // (max - min) x (254 / (max - min)) in single precision may truncate to 253.
        EXPECT_EQ(out[lo - f.begin()], 0);
        EXPECT_GE(out[hi - f.begin()], 253);
        EXPECT_LE(out[hi - f.begin()], 254);
        EXPECT_EQ(*std::max_element(out.begin(), out.end()), out[hi - f.begin()]);
        // The flows pass one buffer as image and out.
        Bytes same = img;
        ASSERT_EQ(XrFilterEnhance(same.data(), s.cols, s.rows, same.data()), 0);
        EXPECT_EQ(same, out);
    }
}

TEST_F(XrStretchEnhance, FilterEnhanceFlatAndSingleBrightPixel) {
    Bytes flat(20 * 10, 130), out(flat.size(), 9);
    ASSERT_EQ(XrFilterEnhance(flat.data(), 20, 10, out.data()), 0);
    EXPECT_EQ(out, Bytes(flat.size(), 0));
    // One bright pixel: it has the largest f and becomes the top (254, or 253
    // where the single-precision scale truncates); the pixel with the
    // smallest f (a neighbour whose clipped window holds the bright pixel
    // among the fewest others) becomes 0.
    Bytes img(20 * 10, 50);
    img[4 * 20 + 9] = 250;
    ASSERT_EQ(XrFilterEnhance(img.data(), 20, 10, out.data()), 0);
    EXPECT_GE(out[4 * 20 + 9], 253);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), out[4 * 20 + 9]);
    const std::vector<double> f = LocalMeanRemoved(img, 20, 10);
    const size_t darkest = std::min_element(f.begin(), f.end()) - f.begin();
    EXPECT_EQ(out[darkest], 0);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0);
}

TEST_F(XrStretchEnhance, FilterEnhanceStatuses) {
    Bytes img(40 * 40, 90), out(img.size(), 5);
    const Bytes untouched = out;
    EXPECT_EQ(XrFilterEnhance(img.data(), 40, 40, nullptr), -1);
    EXPECT_EQ(XrFilterEnhance(nullptr, 40, 40, out.data()), -3);
    // The local-mean step needs both sides above 3 (and within 16 signed bits).
    const struct { uint32_t w, h; } refused[] = {{3, 40}, {40, 3}, {0, 0}, {40000, 1}, {1, 40000}};
    for (const auto& s : refused)
        EXPECT_EQ(XrFilterEnhance(img.data(), s.w, s.h, out.data()), -3) << s.w << "x" << s.h;
    EXPECT_EQ(out, untouched);
    std::vector<int> seen;
    xrtest::WalkStatusFailures<uint8_t>(out, 5,
                                        [&] {
                                            const int r = XrFilterEnhance(img.data(), 40, 40, out.data());
                                            seen.push_back(r);
                                            return r;
                                        },
                                        {-2, -3});
    EXPECT_NE(std::find(seen.begin(), seen.end(), -2), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), -3), seen.end());
}

// ---- XrImageSmooth ----

TEST_F(XrStretchEnhance, ImageSmoothRefusesAnotherSizeThanTheConfiguredOne) {
    Configure(80, 64);
    Bytes img = assesstest::Finger(80, 128), out(img.size(), 1);
    const Bytes before = img;
    xrtest::LogCapture log;
    const struct { int rows, cols; } refused[] = {{128, 80}, {64, 40}, {0, 80}, {64, -80}};
    for (const auto& s : refused) EXPECT_EQ(XrImageSmooth(img.data(), s.rows, s.cols, out.data()), -1);
    EXPECT_EQ(XrImageSmooth(nullptr, 64, 80, out.data()), -1);
    EXPECT_EQ(XrImageSmooth(img.data(), 64, 80, nullptr), -1);
    EXPECT_EQ(img, before);
    EXPECT_EQ(out, Bytes(img.size(), 1));
    // The input-error line and nothing more.
    EXPECT_EQ(log.Count(), 6u);
    EXPECT_TRUE(log.Has("brenvolta-lib:'XrImageSmooth' input error, ret = -1\n"));
}

TEST_F(XrStretchEnhance, ImageSmoothIsSpaFilterMeanAndLocalStretch) {
    const int cols = 40, rows = 196;
    Configure(cols, rows);
    Bytes img = assesstest::Finger(cols, rows), out(img.size(), 0);
    // The three steps one after another, rows and columns as each takes them.
    Bytes want = img, mean(img.size()), wantOut(img.size(), 0);
    XrSpaSetSize(cols, rows);
    XrSpaSetRadius(5);
    XrSpaSetWeight(0.0f);
    ASSERT_NE(XrSpaFilterCore(want.data()), 0);
    ASSERT_EQ(XrMeanImage(want.data(), rows, cols, 1, mean.data()), 0);
    ASSERT_EQ(XrLocalQuati_u8(mean.data(), rows, cols, 0, wantOut.data()), 0);
    gSpaRadius = 2;  // XrImageSmooth sets its own
    xrtest::LogCapture log;
    ASSERT_EQ(XrImageSmooth(img.data(), rows, cols, out.data()), 0);
    EXPECT_EQ(img, want);
    EXPECT_EQ(out, wantOut);
    EXPECT_TRUE(log.Has("brenvolta-lib:'XrImageSmooth' , ret = 0\n"));
}

TEST_F(XrStretchEnhance, ImageSmoothOfAFlatImageLeavesOutAlone) {
    Configure(30, 40);
    Bytes img(30 * 40, 140), out(img.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7);
    const Bytes before = out;
    ASSERT_EQ(XrImageSmooth(img.data(), 40, 30, out.data()), 0);
    EXPECT_EQ(out, before);
}

TEST_F(XrStretchEnhance, ImageSmoothFailedStepsAndRefusedAllocations) {
    // A configured side below the SPA radius: the filter fails.
    Configure(4, 4);
    Bytes tiny(16, 9), out(16, 0);
    {
        xrtest::LogCapture log;
        EXPECT_EQ(XrImageSmooth(tiny.data(), 4, 4, out.data()), -2);
        EXPECT_TRUE(log.Has("brenvolta-lib:'XrImageSmooth' XrSpaFilter error, ret = -2\n"));
        EXPECT_TRUE(log.Has("brenvolta-lib:'XrImageSmooth' , ret = -2\n"));
    }
    Configure(32, 24);
    const Bytes img = assesstest::Finger(32, 24);
    std::vector<int> seen;
    Bytes work, o(img.size());
    xrtest::LogCapture log;
    xrtest::WalkAllocFailures(
        [&] {
            work = img;
            return XrImageSmooth(work.data(), 24, 32, o.data());
        },
        [&](int r) {
            seen.push_back(r);
            return r <= 0;  // the local stretch runs without its scratch block
        },
        [](int) {});
    for (int code : {-2, -3, -4}) EXPECT_NE(std::find(seen.begin(), seen.end(), code), seen.end()) << code;
    EXPECT_TRUE(log.Has("brenvolta-lib:'XrImageSmooth' XrSafeAlloc error, ret = -3\n"));
    EXPECT_TRUE(log.Has("brenvolta-lib:'XrImageSmooth' XrMeanImage error, ret = -4\n"));
}

// ---- XrImageClahe ----

// XrClahe of the image padded by XrMirrorFill_u8 (edge repeated) with the
// larger padding on both sides, the extra one dropped at the left or top.
Bytes PaddedClahe(const Bytes& img, int cols, int rows, int pw, int ph, uint8_t lo, uint8_t hi, int tiles,
                  float clip) {
    const int left = (pw - cols) / 2, top = (ph - rows) / 2;
    const int a = pw - cols - left, b = ph - rows - top;
    Bytes fill(static_cast<size_t>(cols + 2 * a) * (rows + 2 * b));
    EXPECT_EQ(XrMirrorFill_u8(img.data(), rows, cols, b, a, fill.data()), 0);
    Bytes padded(static_cast<size_t>(pw) * ph);
    for (int y = 0; y < ph; ++y) {
        for (int x = 0; x < pw; ++x) padded[y * pw + x] = fill[(y + b - top) * (cols + 2 * a) + x + a - left];
    }
    EXPECT_EQ(XrClahe(padded.data(), pw, ph, lo, hi, tiles, tiles, 256, clip), 0);
    Bytes out(img.size());
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) out[y * cols + x] = padded[(y + top) * pw + x + left];
    }
    return out;
}

TEST_F(XrStretchEnhance, ImageClahePadsToTheSmallestEvenTileMultiple) {
    const struct {
        int cols, rows, pw, ph;
    } cases[] = {
        {80, 64, 80, 64},    // multiples: in place, no padding
        {52, 52, 64, 64},    // 6 a side
        {50, 50, 64, 64},    // 7 a side (the rule with half the remainder never reaches a multiple)
        {36, 176, 48, 176},  // 176 is a multiple with an even tile size: no rows added
        {40, 196, 48, 208},  // 40 is a multiple, but its tile size 5 is odd
        {45, 77, 48, 80},    // odd paddings: the extra column right, the extra row below
    };
    for (const auto& c : cases) {
        const Bytes img = assesstest::Finger(c.cols, c.rows);
        const Bytes want = PaddedClahe(img, c.cols, c.rows, c.pw, c.ph, 0, 255, 8, 0.02f);
        Bytes got = img;
        ASSERT_EQ(XrImageClahe(got.data(), c.cols, c.rows, 0, 255, 8, 8, 256, 0.02f), 0);
        EXPECT_EQ(got, want) << c.cols << "x" << c.rows;
        EXPECT_NE(got, img) << c.cols << "x" << c.rows << " left unequalised";
    }
    // Ten tiles: a side of 7 pads to 20, 6 before and 7 after it; a border as
    // wide as the image still mirrors it once.
    const struct { int cols, rows, pw, ph; } wide[] = {{7, 40, 20, 40}, {40, 7, 40, 20}};
    for (const auto& c : wide) {
        const Bytes img = xrtest::RandomImage<uint8_t>(static_cast<size_t>(c.cols * c.rows), 11, 255);
        const Bytes want = PaddedClahe(img, c.cols, c.rows, c.pw, c.ph, 0, 255, 10, 0.02f);
        Bytes got = img;
        ASSERT_EQ(XrImageClahe(got.data(), c.cols, c.rows, 0, 255, 10, 10, 256, 0.02f), 0);
        EXPECT_EQ(got, want) << c.cols << "x" << c.rows;
        EXPECT_NE(got, img) << c.cols << "x" << c.rows << " left unequalised";
    }
}

TEST_F(XrStretchEnhance, ImageClaheRaisesTileCountsAndPassesTheRestOn) {
    const Bytes img = assesstest::Finger(80, 64);
    Bytes direct = img;
    ASSERT_EQ(XrClahe(direct.data(), 80, 64, 10, 240, 8, 8, 0, 0.05f), 0);
    Bytes got = img;
    ASSERT_EQ(XrImageClahe(got.data(), 80, 64, 10, 240, 2, 0, 0, 0.05f), 0);
    EXPECT_EQ(got, direct);
    // 16 tiles across stay 16; a maximum above 255 means every level.
    Bytes direct16 = img, got16 = img;
    ASSERT_EQ(XrClahe(direct16.data(), 80, 64, 0, 255, 16, 8, 256, 0.05f), 0);
    ASSERT_EQ(XrImageClahe(got16.data(), 80, 64, 0, 300, 16, 8, 256, 0.05f), 0);
    EXPECT_EQ(got16, direct16);
}

TEST_F(XrStretchEnhance, ImageClaheStatuses) {
    Bytes img = assesstest::Finger(50, 50);
    const Bytes before = img;
    EXPECT_EQ(XrImageClahe(nullptr, 50, 50, 0, 255, 8, 8, 256, 0.02f), -1);
    // Refused by the equalisation (clip 1.0, bins 100): 0, image unchanged.
    EXPECT_EQ(XrImageClahe(img.data(), 50, 50, 0, 255, 8, 8, 256, 1.0f), 0);
    EXPECT_EQ(XrImageClahe(img.data(), 80, 25, 0, 255, 8, 8, 100, 0.02f), 0);
    // Narrower than the padding it would need (5 columns for 8 tiles need 11).
    EXPECT_EQ(XrImageClahe(img.data(), 5, 50, 0, 255, 8, 8, 256, 0.02f), 0);
    EXPECT_EQ(XrImageClahe(img.data(), 50, 0, 0, 255, 8, 8, 256, 0.02f), 0);
    EXPECT_EQ(img, before);
    std::vector<int> seen;
    Bytes work;
    xrtest::WalkAllocFailures(
        [&] {
            work = img;
            const int r = XrImageClahe(work.data(), 50, 50, 0, 255, 8, 8, 256, 0.02f);
            seen.push_back(r);
            return r;
        },
        [&](int r) { return r == -2 ? work == img : r == 0; }, [](int) {});
    EXPECT_NE(std::find(seen.begin(), seen.end(), -2), seen.end());
}

// ---- XrLocalContrastNorm_u8 ----

// The 11 x 11 mean as the image core defines it (reflect-101, 1/121 in single
// precision times the sum, truncated), then the wrapped difference stretched.
Bytes ContrastNormReference(const Bytes& img, int cols, int rows) {
    auto reflect = [](int p, int n) { return p < 0 ? -p : (p >= n ? 2 * n - 2 - p : p); };
    const float f = 1.0f / 121.0f;
    Bytes d(img.size());
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            int sum = 0;
            for (int v = -5; v <= 5; ++v) {
                for (int u = -5; u <= 5; ++u) sum += img[reflect(y + v, rows) * cols + reflect(x + u, cols)];
            }
            const int m = std::min(255, static_cast<int>(f * static_cast<float>(sum)));
            d[y * cols + x] = static_cast<uint8_t>((img[y * cols + x] - m + 128) & 0xFF);
        }
    }
    const auto [lo, hi] = std::minmax_element(d.begin(), d.end());
    Bytes out(img.size(), 0);
    if (*hi == *lo) return out;
    const float s = static_cast<float>(254.0 / (*hi - *lo));
    for (size_t i = 0; i < d.size(); ++i)
        out[i] = static_cast<uint8_t>(static_cast<float>(d[i] - *lo) * s + 0.5f);
    return out;
}

TEST_F(XrStretchEnhance, LocalContrastNormAgainstReferenceWithWrap) {
    // A bright spot on black: 255 - 9 + 128 wraps to 118, below the background's 128.
    Bytes spot(24 * 20, 0);
    for (int y = 8; y < 11; ++y) {
        for (int x = 10; x < 13; ++x) spot[y * 24 + x] = 255;
    }
    // One pixel a level above a flat 100: every mean stays 100, so the
    // differences are 128 and one 129, a range of 1 that is still stretched.
    Bytes step(24 * 20, 100);
    step[7 * 24 + 9] = 101;
    const struct {
        Bytes img;
        int cols, rows;
    } cases[] = {{spot, 24, 20},
                 {step, 24, 20},
                 {assesstest::Finger(80, 128), 80, 128},
                 {assesstest::Finger(36, 176), 36, 176}};
    for (const auto& c : cases) {
        Bytes got = c.img;
        ASSERT_EQ(
            XrLocalContrastNorm_u8(got.data(), static_cast<uint16_t>(c.cols), static_cast<uint16_t>(c.rows)),
            0);
        EXPECT_EQ(got, ContrastNormReference(c.img, c.cols, c.rows)) << c.cols << "x" << c.rows;
    }
    Bytes got = spot;
    ASSERT_EQ(XrLocalContrastNorm_u8(got.data(), 24, 20), 0);
    EXPECT_LT(got[9 * 24 + 11], got[0]) << "the wrapped spot is darker than the background";
}

TEST_F(XrStretchEnhance, LocalContrastNormFlatAndStatuses) {
    Bytes flat(30 * 30, 77);
    ASSERT_EQ(XrLocalContrastNorm_u8(flat.data(), 30, 30), 0);
    EXPECT_EQ(flat, Bytes(flat.size(), 0));
    Bytes img = assesstest::Finger(30, 30);
    const Bytes before = img;
    EXPECT_EQ(XrLocalContrastNorm_u8(nullptr, 30, 30), -1);
    EXPECT_EQ(XrLocalContrastNorm_u8(img.data(), 5, 30), -3);  // the 11 x 11 mean needs sides above 5
    EXPECT_EQ(XrLocalContrastNorm_u8(img.data(), 30, 0), -3);
    EXPECT_EQ(img, before);
    xrtest::WalkAllocFailures(
        [&] {
            img = before;
            return XrLocalContrastNorm_u8(img.data(), 30, 30);
        },
        [&](int r) { return (r == -2 || r == -3) && img == before; }, [](int) {});
}

// ---- XrSpaMaskFill ----

TEST_F(XrStretchEnhance, SpaMaskFillDoesNothingWhileSwitchedOffOrAtAnotherSize) {
    const int cols = 80, rows = 64;
    Configure(cols, rows);
    Bytes img = assesstest::Finger(cols, rows);
    const Bytes before = img;
    gSpaRadius = 3;
    g_sensor_infor.spa_en = 0;
    XrSpaMaskFill(img.data(), cols, rows);
    g_sensor_infor.spa_en = 2;
    XrSpaMaskFill(img.data(), cols, rows);
    g_sensor_infor.spa_en = 1;
    XrSpaMaskFill(img.data(), cols, 32);
    XrSpaMaskFill(img.data(), 40, rows);
    XrSpaMaskFill(nullptr, cols, rows);
    EXPECT_EQ(img, before);
    EXPECT_EQ(gSpaRadius, 3);
}

TEST_F(XrStretchEnhance, SpaMaskFillFiltersAndFillsOutsideTheMasks) {
    // Fingers covering the sensor (nearly every pixel lies below the high
    // cut: filter only) and the same with a faint bright band over the first
    // 11 % of the pixels (still valid, but above the high cut: filled), each
    // with both fills.
    int filled = 0, kept = 0;
    for (const auto s : {assesstest::SensorSize{80, 128}, {80, 64}, {96, 96}}) {
        Configure(s.cols, s.rows);
        for (const bool band : {false, true}) {
            for (const uint8_t bin : {0, 1, 2}) {  // only 1 fills with 0
                g_sensor_infor.spa_en = 1;
                g_sensor_infor.bin_image_enhance = bin;
                Bytes img = assesstest::Finger(s.cols, s.rows, 4, 1, false);
                if (band) {
                    for (int i = 0; i < s.cols * s.rows * 11 / 100; ++i)
                        img[i] = static_cast<uint8_t>(std::min(250, 215 + img[i] / 8));
                }
                const uint32_t n = static_cast<uint32_t>(img.size());
                // The decision from its parts: the valid bits, the valley masks, the filter.
                Bytes bits(n / 8 + 1, 0), p(n), r(n);
                ST_FpSensorImageInfo info{};
                ASSERT_EQ(XrGetImageQualityInter(img.data(), bits.data(), &info), 0);
                ASSERT_EQ(XrHistStretch(img.data(), s.rows, s.cols, p.data(), r.data()), 0);
                uint32_t q = 0, rc = 0, pr = 0;
                for (uint32_t i = 0; i < n; ++i) {
                    q += (bits[i / 8] >> (i % 8)) & 1;
                    rc += r[i];
                    pr += p[i] & r[i];
                }
                Bytes want = img;
                XrSpaSetSize(s.cols, s.rows);
                XrSpaSetRadius(5);
                XrSpaSetWeight(0.0f);
                ASSERT_NE(XrSpaFilterCore(want.data()), 0);
                const double t9 = std::floor(0.9 * n), t2 = std::floor(0.2 * n);
                const bool fill = (q >= t9 || pr >= t9) && std::abs(double(q) - double(pr)) <= t2 && rc < t9;
                if (fill) {
                    for (uint32_t i = 0; i < n; ++i) {
                        if (p[i] == 0 || r[i] == 0) want[i] = bin == 1 ? 0 : 128;
                    }
                }
                (fill ? filled : kept) += 1;
                Bytes got = img;
                gSpaRadius = 1;
                XrSpaMaskFill(got.data(), s.cols, s.rows);
                EXPECT_EQ(got, want) << s.cols << "x" << s.rows << " band " << band << " bin " << int(bin);
            }
        }
    }
    EXPECT_GT(filled, 0);
    EXPECT_GT(kept, 0);
}

TEST_F(XrStretchEnhance, SpaMaskFillDecisionOnItsBounds) {
    // 80 x 64 fingers (n 5120: 90 % is 4608, 20 % 1024) whose first k pixels
    // are lifted into a faint bright band (valid, but above the high cut): the
    // counts q (valid bits), rc (below-cut mask) and pr (both masks) fall with
    // k. Each case sits on one bound of the rule; the last is a low-contrast
    // finger whose narrow histogram the filter's weight 0 leaves unstretched.
    // The gap |q - pr| is set by darkening the last `dark` pixels to a third
    // (valid, but below the low cut) and lifting one pixel `spot` to 250: it
    // sits on 20 % (1024, filled) and one above it (kept).
    const int cols = 80, rows = 64;
    const uint32_t n = cols * rows, t9 = 4608;
    Configure(cols, rows);
    const struct {
        int finger, impression, k;
        bool lowContrast, fill;
        const char* why;
        int dark = 0, spot = -1;
        uint32_t gap = 0;  // the q - pr the fixture must give, 0 for no check
    } cases[] = {
        {1, 1, 674, false, true, "q exactly 90 %: filled"},
        {4, 1, 515, false, false, "rc exactly 90 %: not fewer, kept"},
        {4, 1, 1000, false, false, "q below 90 %; only pixels in both masks count for pr"},
        {4, 1, 0, true, false, "low contrast, kept: the filter at weight 0 alone"},
        {1, 2, 0, false, true, "q - pr exactly 20 %: filled", 1480, 17, 1024},
        {1, 2, 0, false, false, "q - pr one above 20 %: kept", 1480, 185, 1025},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        g_sensor_infor.spa_en = 1;
        g_sensor_infor.bin_image_enhance = 1;
        Bytes img = assesstest::Finger(cols, rows, c.finger, c.impression, false);
        if (c.lowContrast) {
            for (auto& v : img) v = static_cast<uint8_t>(100 + v / 4);
        }
        for (int i = 0; i < c.k; ++i) img[i] = static_cast<uint8_t>(std::min(250, 215 + img[i] / 8));
        for (int i = 0; i < c.dark; ++i) img[n - 1 - i] = static_cast<uint8_t>(img[n - 1 - i] / 3);
        if (c.spot >= 0) img[c.spot] = 250;
        Bytes bits(n / 8 + 1, 0), p(n), r(n);
        ST_FpSensorImageInfo info{};
        ASSERT_EQ(XrGetImageQualityInter(img.data(), bits.data(), &info), 0);
        ASSERT_EQ(XrHistStretch(img.data(), rows, cols, p.data(), r.data()), 0);
        uint32_t q = 0, rc = 0, pr = 0, pc = 0;
        for (uint32_t i = 0; i < n; ++i) {
            q += (bits[i / 8] >> (i % 8)) & 1;
            rc += r[i];
            pr += p[i] & r[i];
            pc += p[i];
        }
        // Where the fixture sits (the other terms clear of their bounds).
        if (c.k == 674) {
            EXPECT_EQ(q, t9);
            EXPECT_LT(rc, t9);
            EXPECT_LE(q - pr, 1024u);
        } else if (c.k == 515) {
            EXPECT_EQ(rc, t9);
            EXPECT_GT(q, t9);
            EXPECT_LE(q - pr, 1024u);
        } else if (c.gap != 0) {
            EXPECT_GE(q, t9);
            EXPECT_LT(rc, t9);
            EXPECT_EQ(q - pr, c.gap);
        } else if (c.k == 1000) {
            EXPECT_LT(q, t9);
            EXPECT_LT(rc, t9);
            EXPECT_GE(pc, t9);  // the above-cut mask alone would pass
            EXPECT_LE(pc - q, 1024u);
        }
        Bytes want = img;
        XrSpaSetSize(cols, rows);
        XrSpaSetRadius(5);
        XrSpaSetWeight(0.0f);
        ASSERT_NE(XrSpaFilterCore(want.data()), 0);
        if (c.fill) {
            for (uint32_t i = 0; i < n; ++i) {
                if (p[i] == 0 || r[i] == 0) want[i] = 0;
            }
        }
        Bytes got = img;
        gSpaRadius = 1;
        gSpaWeight = 0.75f;
        XrSpaMaskFill(got.data(), cols, rows);
        EXPECT_EQ(got, want);
    }
}

TEST_F(XrStretchEnhance, SpaMaskFillRefusedAllocationsLeaveTheImage) {
    Configure(40, 48);
    g_sensor_infor.spa_en = 1;
    const Bytes img = assesstest::Finger(40, 48);
    Bytes work;
    xrtest::WalkAllocFailures(
        [&] {
            work = img;
            XrSpaMaskFill(work.data(), 40, 48);
            return 0;
        },
        [](int) { return true; }, [](int) {});
}

// ---- XrQstFilter2 ----

TEST_F(XrStretchEnhance, QstFilter2ForwardsToFftFilter) {
    const int cols = 64, rows = 48;
    for (const uint8_t code : {0x00, 0x02, 0x13}) {
        Bytes a = assesstest::Finger(cols, rows), b = a, da(a.size(), 1), db(a.size(), 1);
        EXPECT_EQ(XrQstFilter2(a.data(), code, rows, cols, 0.6f, da.data()),
                  FFTFilter(b.data(), code, rows, cols, 0.6f, db.data()));
        EXPECT_EQ(a, b);
        EXPECT_EQ(da, db);
    }
    Bytes d(16);
    EXPECT_EQ(XrQstFilter2(nullptr, 2, 4, 4, 0.5f, d.data()), FFTFilter(nullptr, 2, 4, 4, 0.5f, d.data()));
}

}  // namespace
