// Tests of the bad-pixel, wetness, coverage and physical-area checks: the
// erosion against the image core's grey erosion on random two-level masks,
// the bad-pixel mask and the repair against brute-force references on
// synthetic fingers with saturated patches, wetness on uniform, half-dark and
// wet fingers, the cover test against a correlation in double (window sizes
// by the smaller side), the physical-area bounds, the second entries, the
// lines and refused allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "../imagecore/xr_filter_test_support.h"
#include "../imagecore/xr_test_support.h"
#include "sensorlib/assess/xr_image_checks.h"
#include "sensorlib/enhance/xr_mean_quati.h"
#include "sensorlib/enhance/xr_raw_flatten.h"
#include "sensorlib/imagecore/xr_mean_median.h"
#include "sensorlib/imagecore/xr_morphology.h"
#include "xr_assess_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- XrErosion ----

TEST(XrImageChecks, ErosionEqualsGreyErosionOnTwoLevelMasks) {
    // Reflect-101 borders only repeat pixels of the clipped window, so the
    // grey erosion with a (2r + 1) window gives the clipped square exactly.
    const struct {
        int cols, rows, r;
        uint8_t level;
        uint32_t zeroPercent;
    } cases[] = {
        {1, 1, 0, 1, 50},      {1, 9, 2, 255, 20}, {9, 1, 2, 255, 20}, {13, 9, 1, 1, 5},
        {13, 9, 5, 255, 1},    {13, 9, 20, 7, 1},  {80, 128, 2, 1, 1}, {80, 128, 5, 255, 2},
        {40, 196, 0, 255, 30}, {36, 176, 3, 1, 0},
    };
    for (const auto& c : cases) {
        const auto noise = xrtest::RandomImage<uint8_t>(c.cols * c.rows, c.cols * 31 + c.r, 99);
        Bytes mask(noise.size());
        for (size_t i = 0; i < mask.size(); ++i) mask[i] = noise[i] < c.zeroPercent ? 0 : c.level;
        Bytes want(mask.size());
        ASSERT_EQ(XrErode_u8(mask.data(), c.rows, c.cols, 2 * c.r + 1, 2 * c.r + 1, want.data()), 0);
        ASSERT_EQ(XrErosion(mask.data(), c.cols, c.rows, c.r), 0);
        EXPECT_EQ(mask, want) << c.cols << "x" << c.rows << " r " << c.r;
    }
}

TEST(XrImageChecks, ErosionOfOneZeroPixelIsItsClippedSquare) {
    const int cols = 9, rows = 7;
    const struct { int x, y, r; } cases[] = {{4, 3, 2}, {0, 0, 2}, {8, 6, 1}, {1, 5, 0}};
    for (const auto& c : cases) {
        Bytes mask(cols * rows, 1);
        mask[c.y * cols + c.x] = 0;
        ASSERT_EQ(XrErosion(mask.data(), cols, rows, c.r), 0);
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < cols; ++x) {
                const bool inside = std::abs(x - c.x) <= c.r && std::abs(y - c.y) <= c.r;
                ASSERT_EQ(mask[y * cols + x], inside ? 0 : 1) << c.x << "," << c.y << " r " << c.r;
            }
        }
    }
}

TEST(XrImageChecks, ErosionStatuses) {
    EXPECT_EQ(XrErosion(nullptr, 4, 4, 1), -1);
    uint8_t one = 0;
    EXPECT_EQ(XrErosion(&one, 0, 5, 3), 0);  // no pixels: nothing read or written
    Bytes mask(8 * 6, 1);
    mask[10] = 0;
    const Bytes before = mask;
    xrtest::WalkAllocFailures([&] { return XrErosion(mask.data(), 8, 6, 2); },
                              [&](int r) { return r == -2 && mask == before; }, [](int) {});
}

// ---- XrBadPixselDetect ----

// 0 where some pixel at most 2 away (clipped) has all nine pixels of its
// reflect-101 3 x 3 window at 255; 1 elsewhere.
Bytes BadPixelReference(const Bytes& img, int cols, int rows) {
    auto at = [&](int y, int x) {
        y = y < 0 ? -y : (y >= rows ? 2 * rows - 2 - y : y);
        x = x < 0 ? -x : (x >= cols ? 2 * cols - 2 - x : x);
        return img[y * cols + x];
    };
    Bytes sat(img.size(), 0);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            bool all = true;
            for (int v = -1; v <= 1; ++v) {
                for (int u = -1; u <= 1; ++u) all = all && at(y + v, x + u) == 255;
            }
            sat[y * cols + x] = all ? 1 : 0;
        }
    }
    Bytes mask(img.size(), 1);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            for (int v = std::max(0, y - 2); v <= std::min(rows - 1, y + 2); ++v) {
                for (int u = std::max(0, x - 2); u <= std::min(cols - 1, x + 2); ++u) {
                    if (sat[v * cols + u]) mask[y * cols + x] = 0;
                }
            }
        }
    }
    return mask;
}

// A finger with saturated patches: a single pixel, a 3 x 3 block, a long
// streak two pixels wide and a block at the corner.
Bytes SaturatedFinger(int cols, int rows) {
    Bytes img = assesstest::Finger(cols, rows);
    auto put = [&](int x0, int y0, int w, int h) {
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) img[y * cols + x] = 255;
        }
    };
    put(cols / 2, 5, 1, 1);
    put(10, rows / 2, 3, 3);
    put(4, rows - 12, cols - 8, 2);
    put(0, 0, 2, 2);
    return img;
}

TEST(XrImageChecks, BadPixelMaskMarksTheSaturatedAreasGrownByTwo) {
    for (const auto s : {assesstest::SensorSize{80, 128}, {80, 64}, {40, 196}, {36, 176}}) {
        const Bytes img = SaturatedFinger(s.cols, s.rows);
        Bytes mask(img.size(), 9);
        ASSERT_EQ(XrBadPixselDetect(img.data(), s.rows, s.cols, mask.data()), 0);
        EXPECT_EQ(mask, BadPixelReference(img, s.cols, s.rows)) << s.cols << "x" << s.rows;
    }
    // By hand: one pixel of 255 marks nothing; a 3 x 3 block marks the 5 x 5
    // square around its centre.
    Bytes img(11 * 11, 100), mask(img.size());
    img[2 * 11 + 8] = 255;
    for (int y = 4; y < 7; ++y) {
        for (int x = 4; x < 7; ++x) img[y * 11 + x] = 255;
    }
    ASSERT_EQ(XrBadPixselDetect(img.data(), 11, 11, mask.data()), 0);
    for (int y = 0; y < 11; ++y) {
        for (int x = 0; x < 11; ++x) {
            EXPECT_EQ(mask[y * 11 + x], (std::abs(x - 5) <= 2 && std::abs(y - 5) <= 2) ? 0 : 1)
                << x << "," << y;
        }
    }
}

TEST(XrImageChecks, BadPixelDetectStatusesAndLines) {
    Bytes img(12 * 10, 255), mask(img.size(), 9);
    xrtest::LogCapture log;
    EXPECT_EQ(XrBadPixselDetect(nullptr, 10, 12, mask.data()), -1);
    EXPECT_EQ(XrBadPixselDetect(img.data(), 10, 12, nullptr), -1);
    // The 3 x 3 mean needs both sides above 1.
    EXPECT_EQ(XrBadPixselDetect(img.data(), 1, 12, mask.data()), -2);
    EXPECT_TRUE(log.Has("brenvolta-lib:'XrBadPixselDetect' XrMeanImage error, ret = -2\n"));
    EXPECT_EQ(mask, Bytes(img.size(), 9));
    std::vector<int> seen;
    xrtest::WalkAllocFailures([&] { return XrBadPixselDetect(img.data(), 10, 12, mask.data()); },
                              [&](int r) {
                                  seen.push_back(r);
                                  return r == -2 || r == -3;
                              },
                              [](int) {});
    EXPECT_NE(std::find(seen.begin(), seen.end(), -3), seen.end());
    EXPECT_TRUE(log.Has("brenvolta-lib:'XrBadPixselDetect' XrSafeAlloc error, ret = -2\n"));
    EXPECT_TRUE(log.Has("brenvolta-lib:'XrBadPixselDetect' XrErosion error, ret = -3\n"));
}

// ---- XrBadPixRepair ----

TEST(XrImageChecks, BadPixelRepairTakesTheSmallestWindowMeanWithoutSaturation) {
    const int cols = 80, rows = 64;
    const Bytes img = SaturatedFinger(cols, rows);
    // Reference: for every 255 pixel the first side 3, 5, .., 31 whose
    // clipped window has more than half its pixels below 255, and the
    // truncated mean of those pixels (a mean of 0 leaves the pixel).
    Bytes want = img;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            if (img[y * cols + x] != 255) continue;
            for (int h = 1; h <= 15; ++h) {
                int area = 0, good = 0, sum = 0;
                for (int v = std::max(0, y - h); v <= std::min(rows - 1, y + h); ++v) {
                    for (int u = std::max(0, x - h); u <= std::min(cols - 1, x + h); ++u) {
                        ++area;
                        if (img[v * cols + u] != 255) {
                            ++good;
                            sum += img[v * cols + u];
                        }
                    }
                }
                if (1.0 - static_cast<double>(area - good) / area > 0.5) {
                    if (sum / good != 0) want[y * cols + x] = static_cast<uint8_t>(sum / good);
                    break;
                }
            }
        }
    }
    Bytes got = img;
    ASSERT_EQ(XrBadPixRepair(got.data(), cols, rows), 0);
    EXPECT_EQ(got, want);
    EXPECT_EQ(std::count(got.begin(), got.end(), 255), 0);
}

TEST(XrImageChecks, BadPixelRepairStatusesAndLines) {
    xrtest::LogCapture log;
    EXPECT_EQ(XrBadPixRepair(nullptr, 8, 8), -1);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrBadPixRepair...malloc err, ret = -1\n"));
    // All saturated: nothing to take a mean of, still 0.
    Bytes white(8 * 8, 255);
    EXPECT_EQ(XrBadPixRepair(white.data(), 8, 8), 0);
    EXPECT_EQ(white, Bytes(64, 255));
    const Bytes img = SaturatedFinger(30, 20);
    Bytes work;
    xrtest::WalkAllocFailures(
        [&] {
            work = img;
            return XrBadPixRepair(work.data(), 30, 20);
        },
        [&](int r) { return r == -1 && work == img; }, [](int) {});
}

// ---- XrGetWetPercent ----

TEST(XrImageChecks, WetPercentOnUniformAndHalfDarkImages) {
    const struct {
        uint8_t value;
        int want;
    } uniform[] = {{0, 100}, {30, 100}, {59, 100}, {60, 0}, {200, 0}};
    for (const auto& c : uniform) {
        Bytes img(80 * 64, c.value);
        EXPECT_EQ(XrGetWetPercent(img.data(), 80, 64), c.want) << int(c.value);
    }
    // Left half 30, right half 200: columns up to 5 before the edge have a
    // flat dark window (wet); the region grows by 5 to the edge: half the image.
    for (const int cols : {80, 40}) {
        Bytes img(cols * 50);
        for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<int>(i % cols) < cols / 2 ? 30 : 200;
        EXPECT_EQ(XrGetWetPercent(img.data(), cols, 50), 50) << cols;
    }
    // Truncated: dark columns 0..10 of 30 hold flat windows up to column 5,
    // grown back to 0..10: 11 of 30 columns, 36.7 % -> 36.
    Bytes img(30 * 20, 200);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x <= 10; ++x) img[y * 30 + x] = 20;
    }
    EXPECT_EQ(XrGetWetPercent(img.data(), 30, 20), 36);
}

TEST(XrImageChecks, WetFingersAreWetterThanPlainOnes) {
    for (const auto s : {assesstest::SensorSize{80, 128}, {80, 64}, {96, 96}}) {
        for (int finger = 1; finger <= 3; ++finger) {
            const Bytes plain = assesstest::Finger(s.cols, s.rows, finger, 0, false, false);
            const Bytes wet = assesstest::Finger(s.cols, s.rows, finger, 0, false, true);
            const int p = XrGetWetPercent(plain.data(), s.cols, s.rows);
            const int w = XrGetWetPercent(wet.data(), s.cols, s.rows);
            ASSERT_GE(p, 0);
            EXPECT_GT(w, p) << s.cols << "x" << s.rows << " finger " << finger;
        }
    }
}

TEST(XrImageChecks, WetPercentStatuses) {
    Bytes img(20 * 20, 30);
    EXPECT_EQ(XrGetWetPercent(nullptr, 20, 20), -1);
    // The median refuses a side of 1 (-4), the 11 x 11 statistics sides below 6 (-3).
    const struct {
        uint16_t w, h;
        int want;
    } sizes[] = {{1, 20, -4}, {20, 1, -4}, {5, 20, -3}, {20, 5, -3}, {0, 0, -3}, {6, 6, 100}};
    for (const auto& s : sizes) EXPECT_EQ(XrGetWetPercent(img.data(), s.w, s.h), s.want) << s.w << "x" << s.h;
    xrtest::WalkAllocFailures([&] { return XrGetWetPercent(img.data(), 20, 20); },
                              [](int r) { return r == -2; }, [](int) {});
}

// ---- XrCoverArea ----

// k of the central window by the rule for the smaller side, in double.
double CorrelationReference(const Bytes& a, const Bytes& b, int rows, int cols) {
    const int m = std::min(rows, cols);
    int h = m <= 10 ? m / 2 : 5;
    if (m % 2 == 0) --h;
    double sa = 0, sb = 0, sab = 0, saa = 0, sbb = 0;
    for (int y = rows / 2 - h; y <= rows / 2 + h; ++y) {
        for (int x = cols / 2 - h; x <= cols / 2 + h; ++x) {
            const double p = a[y * cols + x], q = b[y * cols + x];
            sa += p;
            sb += q;
            sab += p * q;
            saa += p * p;
            sbb += q * q;
        }
    }
    const double n = (2.0 * h + 1) * (2 * h + 1);
    return (sab - sa * sb / n) / std::sqrt((saa - sa * sa / n) * (sbb - sb * sb / n));
}

TEST(XrImageChecks, CoverAreaAgainstCorrelationInDouble) {
    const struct {
        int rows, cols;
    } sizes[] = {{80, 64}, {64, 80}, {128, 80}, {11, 11}, {10, 30}, {30, 10}, {12, 12}, {3, 7}, {4, 4}};
    for (const auto& s : sizes) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            // Two related images: a noisy copy, and an unrelated one.
            const Bytes a = xrtest::RandomImage<uint8_t>(s.rows * s.cols, seed, 255);
            Bytes b = xrtest::RandomImage<uint8_t>(s.rows * s.cols, seed + 100, 255);
            if (seed % 2 == 0) {
                for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>((a[i] * 3 + b[i]) / 4);
            }
            const double k = CorrelationReference(a, b, s.rows, s.cols);
            const auto rows = static_cast<uint16_t>(s.rows), cols = static_cast<uint16_t>(s.cols);
            EXPECT_EQ(XrCoverArea(a.data(), b.data(), rows, cols, 0, static_cast<float>(k - 1e-4)), 1)
                << s.rows << "x" << s.cols << " k " << k;
            EXPECT_EQ(XrCoverArea(a.data(), b.data(), rows, cols, 0, static_cast<float>(k + 1e-4)), 0)
                << s.rows << "x" << s.cols << " k " << k;
        }
    }
}

TEST(XrImageChecks, CoverAreaWindowIsCentral) {
    // 80 x 64: a 9 x 9 window at row 40, column 32. A difference just outside
    // it changes nothing, one just inside does.
    const int rows = 80, cols = 64;
    const Bytes a = xrtest::RandomImage<uint8_t>(rows * cols, 5, 255);
    Bytes outside = a, inside = a;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const bool in = std::abs(y - 40) <= 4 && std::abs(x - 32) <= 4;
            if (!in) outside[y * cols + x] = static_cast<uint8_t>(255 - a[y * cols + x]);
        }
    }
    inside[36 * cols + 28] = static_cast<uint8_t>(255 - a[36 * cols + 28]);
    EXPECT_EQ(XrCoverArea(a.data(), outside.data(), rows, cols, 0, 0.9999f), 1);
    EXPECT_EQ(XrCoverArea(a.data(), inside.data(), rows, cols, 0, 0.999f), 0);
}

TEST(XrImageChecks, CoverAreaFlatWindowsSizeZeroAndLines) {
    const int rows = 40, cols = 40;
    const Bytes textured = xrtest::RandomImage<uint8_t>(rows * cols, 9, 255);
    const Bytes flat(rows * cols, 77), flat2(rows * cols, 200);
    xrtest::LogCapture log;
    EXPECT_EQ(XrCoverArea(textured.data(), textured.data(), rows, cols, 0, 0.99f), 1);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrCoverArea...enter\n"));
    EXPECT_TRUE(log.Has("brenvolta-lib:XrCoverArea...k2 = 1.000000\n"));
    EXPECT_TRUE(log.Has("brenvolta-lib:XrCoverArea...k3 = 1.000000, thr = 0.990000\n"));
    const struct {
        const Bytes *a, *b;
        float thr;
        int want;
    } cases[] = {
        {&flat, &textured, -0.5f, 1},                                // flat A, textured B: k = 0
        {&flat, &textured, 0.0f, 0},  {&textured, &flat, 0.99f, 1},  // textured A, flat B: k = 1
        {&flat, &flat2, 0.99f, 1},                                   // both flat: k = 1
        {&flat, &flat2, 1.0f, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XrCoverArea(c.a->data(), c.b->data(), rows, cols, 0, c.thr), c.want);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrCoverArea...k1 = 0.000000\n"));
    EXPECT_TRUE(log.Has("brenvolta-lib:XrCoverArea...k1 = 1.000000\n"));
    // No window for a size of 0 (nothing read), whatever the threshold.
    EXPECT_EQ(XrCoverArea(textured.data(), flat.data(), 0, 40, 0, -1.0f), 0);
    EXPECT_EQ(XrCoverArea(textured.data(), flat.data(), 40, 0, 0, -1.0f), 0);
    EXPECT_EQ(XrCoverArea(nullptr, flat.data(), rows, cols, 0, 0.5f), -1);
    EXPECT_EQ(XrCoverArea(flat.data(), nullptr, rows, cols, 0, 0.5f), -1);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrCoverArea...input = NULL\n"));
}

TEST(XrImageChecks, CoverAreaTellsTheSamePlaceOnSyntheticFingers) {
    // Two impressions of one finger over the same place (no rotation or
    // shift, distortion and noise apart) against two different fingers.
    fingers::ImpressionDesc d;
    d.rows = 64;
    d.cols = 80;
    d.maxRotationDeg = 0;
    d.maxShift = 0;
    d.seed = 3;
    int same = 0, other = 0;
    for (int finger = 1; finger <= 4; ++finger) {
        const Bytes a = fingers::Impression(finger, 0, d).pixels;
        const Bytes b = fingers::Impression(finger, 1, d).pixels;
        const Bytes c = fingers::Impression(finger + 10, 0, d).pixels;
        same += XrCoverArea(a.data(), b.data(), 64, 80, 0, 0.5f);
        other += XrCoverArea(a.data(), c.data(), 64, 80, 0, 0.5f);
    }
    EXPECT_EQ(same, 4);
    EXPECT_EQ(other, 0);
}

// ---- XrGetPhyArea and the second entries ----

TEST(XrImageChecks, PhysicalAreaCountsElevenTo243AtTheConfiguredSize) {
    assesstest::ChipScope scope(0, 10, 4);
    Bytes img(40, 0);
    const uint8_t inside[] = {11, 12, 100, 242, 243};
    const uint8_t outside[] = {0, 10, 244, 255};
    for (int i = 0; i < 5; ++i) img[i] = inside[i];
    for (int i = 0; i < 4; ++i) img[10 + i] = outside[i];
    EXPECT_EQ(XrGetPhyArea(img.data()), 12);  // 5 of 40 = 12.5 %
    EXPECT_EQ(XrGetPhyArea(nullptr), -1);
    // The configured size is read as 16-bit values.
    g_sensor_infor.sensor_cols = 0x10000 + 10;
    EXPECT_EQ(XrGetPhyArea(img.data()), 12);
    g_sensor_infor.sensor_cols = 0x10000;
    EXPECT_EQ(XrGetPhyArea(img.data()), 0);
}

TEST(XrImageChecks, SecondEntriesForward) {
    const Bytes img = assesstest::Finger(40, 30);
    Bytes a(img.size()), b(img.size());
    EXPECT_EQ(XrMeanImage2(img.data(), 30, 40, 2, a.data()), XrMeanImage(img.data(), 30, 40, 2, b.data()));
    EXPECT_EQ(a, b);
    // Sizes and radius taken as 16-bit.
    EXPECT_EQ(XrMeanImage2(img.data(), 0x10000 + 30, 0x20000 + 40, 0x10001, a.data()), 0);
    EXPECT_EQ(XrMeanImage(img.data(), 30, 40, 1, b.data()), 0);
    EXPECT_EQ(a, b);
    std::vector<uint16_t> raw(img.size());
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint16_t>(300 + img[i] * 8);
    EXPECT_EQ(XrRawImageFlatten2(raw.data(), 30, 40, a.data()),
              XrRawImageFlatten(raw.data(), 30, 40, b.data()));
    EXPECT_EQ(a, b);
    Bytes fa(44 * 34), fb(fa.size());
    EXPECT_EQ(XrMirrorFill2_u8(img.data(), 30, 40, 2, 2, fa.data()),
              XrMirrorFill_u8(img.data(), 30, 40, 2, 2, fb.data()));
    EXPECT_EQ(fa, fb);
    EXPECT_EQ(XrMirrorFill2_u8(img.data(), 30, 40, 31, 2, fa.data()), -1);
}

}  // namespace
