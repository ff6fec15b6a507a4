// Tests of the earlier block-unit variants and their helpers: the integral
// table and the dynamic threshold against plain loops, the tensor and
// response on a hand-worked edge, the 16 x 16 variants on flat and
// two-level images and against a plain loop of their rules on blocks that sit
// on every bin bound, and the ridge variants on a synthetic finger and as
// their steps run by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "../imagecore/xr_test_support.h"
#include "sensorlib/assess/xr_block_quality.h"
#include "sensorlib/assess/xr_block_quality_old.h"
#include "sensorlib/imagecore/xr_morphology.h"
#include "sensorlib/imagecore/xr_region_filter.h"
#include "xr_assess_test_support.h"

namespace {

TEST(XrBlockQualityOld, IntegralAndDynamicThresholdAgainstPlainLoops) {
    const int w = 13, h = 9;
    std::vector<uint8_t> img(w * h);
    for (int i = 0; i < w * h; ++i) img[i] = static_cast<uint8_t>((i * 73) % 256);
    std::vector<uint32_t> t((w + 1) * (h + 1), 7);
    XrIntegral_u8(img.data(), w, h, t.data());
    for (int y = 0; y <= h; ++y) {
        for (int x = 0; x <= w; ++x) {
            uint32_t s = 0;
            for (int yy = 0; yy < y; ++yy) {
                for (int xx = 0; xx < x; ++xx) s += img[yy * w + xx];
            }
            ASSERT_EQ(t[y * (w + 1) + x], s) << x << "," << y;
        }
    }
    for (int mode : {0, 1}) {
        for (int window : {3, 4, 5}) {
            std::vector<uint8_t> out(w * h, 9);
            ASSERT_EQ(XrDynThreshold(img.data(), out.data(), w, h, window, mode ? 15 : -5, mode), 0);
            const int half = window / 2;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    int s = 0, cnt = 0;
                    for (int yy = y - half; yy <= y + half; ++yy) {
                        for (int xx = x - half; xx <= x + half; ++xx) {
                            if (yy < 0 || yy >= h || xx < 0 || xx >= w) continue;
                            s += img[yy * w + xx];
                            ++cnt;
                        }
                    }
                    const int d = img[y * w + x] - s / cnt;
                    ASSERT_EQ(out[y * w + x], (mode ? d >= 15 : d < -5) ? 1 : 0) << x << "," << y;
                }
            }
        }
    }
    // A difference of exactly the offset passes in mode 1: 115 among eight
    // 100s has the truncated 3 x 3 mean 101, a difference of 14.
    std::vector<uint8_t> flat(9 * 9, 100), one(9 * 9, 7);
    flat[4 * 9 + 4] = 115;
    ASSERT_EQ(XrDynThreshold(flat.data(), one.data(), 9, 9, 3, 14, 1), 0);
    EXPECT_EQ(one[4 * 9 + 4], 1);
    ASSERT_EQ(XrDynThreshold(flat.data(), one.data(), 9, 9, 3, 15, 1), 0);
    EXPECT_EQ(one[4 * 9 + 4], 0);
    std::vector<uint8_t> out(w * h);
    XrSafeAllocFailAt(1);
    EXPECT_EQ(XrDynThreshold(img.data(), out.data(), w, h, 3, 5, 1), -2);
    XrSafeAllocFailAt(0);
}

TEST(XrBlockQualityOld, TensorAndResponseOfAnEdge) {
    // 3 x 3 with the right column 16: gx = 64, gy = 0 at the centre.
    const uint8_t img[9] = {0, 0, 16, 0, 0, 16, 0, 0, 16};
    int32_t ixx[9] = {}, iyy[9] = {}, ixy[9] = {};
    ASSERT_EQ(XrGradTensor_u8(img, 3, 3, ixx, iyy, ixy), 0);
    EXPECT_EQ(ixx[4], 16);  // 4096 >> 8
    EXPECT_EQ(iyy[4], 0);
    EXPECT_EQ(ixy[4], 0);
    uint8_t out[9] = {3, 3, 3, 3, 3, 3, 3, 3, 3};
    ASSERT_EQ(XrCalResponse(ixx, iyy, ixy, out, 3, 3, 0.01f), 0);
    EXPECT_EQ(out[4], 2);  // | 0 - 0.01 * 256 | = 2.56
    EXPECT_EQ(out[0], 3) << "a zero response leaves the byte";
    xrtest::LogCapture log;
    EXPECT_EQ(XrCalResponse(nullptr, iyy, ixy, out, 3, 3, 0.01f), -1);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrCalResponse...input error, ret = -1\n"));
    EXPECT_EQ(XrGradTensor_u8(img, 0, 3, ixx, iyy, ixy), -1);
}

TEST(XrBlockQualityOld, Var16OnFlatAndTwoLevelImages) {
    // 40 x 40: the centred 32 x 32 crop holds 4 blocks. Columns alternate
    // 100 and 140: variance 400 in every block (weight 4 in both tables).
    std::vector<uint8_t> img(40 * 40);
    for (int i = 0; i < 40 * 40; ++i) img[i] = (i % 2) ? 140 : 100;
    uint8_t area = 0, cond = 0, bright = 0, zero = 9;
    std::vector<uint8_t> mask(40 * 40 / 8 + 1, 0);
    ASSERT_EQ(XrImgQuality_Var16(img.data(), 40, 40, &area, &cond, &bright, &zero, mask.data()), 0);
    EXPECT_EQ(area, 100);
    EXPECT_EQ(bright, 93);  // 1 - 8 / 128
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(cond, 40);  // 4 blocks x weight 4 x 10 / 4
    EXPECT_EQ(mask[0], 0xFF);
    ASSERT_EQ(XrImgQuality_Var16_v2(img.data(), 40, 40, &area, &cond, &bright, nullptr), 0);
    EXPECT_EQ(cond, 40);
    const std::vector<uint8_t> white(40 * 40, 255);
    ASSERT_EQ(XrImgQuality_Var16(white.data(), 40, 40, &area, &cond, &bright, &zero, nullptr), 0);
    EXPECT_EQ(area, 0);
    EXPECT_EQ(cond, 0);
    EXPECT_EQ(bright, 0);
    EXPECT_EQ(XrImgQuality_Var16(img.data(), 0, 40, &area, &cond, &bright, &zero, nullptr), -1);
    // Counts are 16-bit: 256 x 256 pixels are one too many, 256 x 255 fit.
    const std::vector<uint8_t> big(256 * 256, 120);
    EXPECT_EQ(XrImgQuality_Var16(big.data(), 256, 256, &area, &cond, &bright, &zero, nullptr), -1);
    EXPECT_EQ(XrImgQuality_Var16(big.data(), 256, 255, &area, &cond, &bright, &zero, nullptr), 0);
}

// The 16 x 16 variants by their rules: valid means at most 250; area the
// valid share (truncated percent); brightness (1 - |128 - mean| / 128) x 100
// over the valid pixels; over the centred crop of whole 16 x 16 blocks, a
// block with 192 valid pixels or more counts, its variance
// (cnt q - s^2) / cnt^2 below bounds[0] adds nothing, otherwise the weight of
// the last bound it reaches; cond = 10 x the weights / the counted blocks.
struct Var16Result {
    uint8_t area, cond, bright;
};
Var16Result ReferenceVar16(const std::vector<uint8_t>& img, int w, int h, const float (&bounds)[10]) {
    static const int kWeight[10] = {1, 2, 3, 4, 6, 8, 10, 8, 6, 5};
    const int n = w * h;
    int valid = 0;
    long sum = 0;
    for (uint8_t v : img) {
        if (v <= 250) {
            ++valid;
            sum += v;
        }
    }
    Var16Result r{static_cast<uint8_t>(valid * 100 / n), 0, 0};
    if (valid != 0) {
        const double mean = static_cast<double>(sum) / valid;
        r.bright = static_cast<uint8_t>(static_cast<int>((1.0 - std::fabs(128.0 - mean) / 128.0) * 100.0));
    }
    if (r.area == 0) return r;
    const int x0 = (w % 16) / 2, y0 = (h % 16) / 2;
    int blocks = 0, weighted = 0;
    for (int by = y0; by + 16 <= h - (h % 16 - (h % 16) / 2); by += 16) {
        for (int bx = x0; bx + 16 <= w - (w % 16 - (w % 16) / 2); bx += 16) {
            long cnt = 0, s = 0, q = 0;
            for (int y = by; y < by + 16; ++y) {
                for (int x = bx; x < bx + 16; ++x) {
                    const int g = img[static_cast<size_t>(y * w + x)];
                    if (g > 250) continue;
                    ++cnt;
                    s += g;
                    q += g * g;
                }
            }
            if (cnt < 192) continue;
            ++blocks;
            const double v = static_cast<double>(cnt * q - s * s) / static_cast<double>(cnt * cnt);
            int bin = -1;
            for (int b = 0; b < 10; ++b) {
                if (v >= bounds[b]) bin = b;
            }
            if (bin >= 0) weighted += kWeight[bin];
        }
    }
    if (blocks != 0) r.cond = static_cast<uint8_t>(weighted * 10 / blocks);
    return r;
}

// Sixteen blocks of 16 x 16 whose column patterns (rows alike) give a
// variance (16 sum(c^2) - sum(c)^2) / 256 of exactly 29, 30, 50, 100, 200,
// 400, 600, 800, 1200, 2000, 2400, 3200, 4000, 5000, 6000 and 8000 (every
// bound of both tables, and one below the lowest), a block with 64
// saturated pixels (192 valid: counted) and one with 65 (not counted), and
// two flat blocks: 80 x 64, five blocks a row.
std::vector<uint8_t> BlocksOnTheBounds() {
    static const uint8_t kCols[16][16] = {
        {129, 129, 132, 130, 128, 120, 148, 131, 129, 129, 131, 125, 130, 130, 129, 130},
        {120, 120, 120, 120, 120, 120, 120, 120, 120, 120, 120, 120, 132, 140, 120, 120},
        {120, 140, 120, 120, 120, 120, 120, 120, 120, 120, 120, 120, 120, 120, 100, 120},
        {120, 120, 120, 120, 120, 120, 120, 120, 112, 120, 120, 120, 120, 120, 120, 160},
        {120, 120, 120, 120, 120, 120, 160, 120, 120, 120, 120, 120, 80, 120, 120, 120},
        {120, 104, 120, 120, 120, 200, 120, 120, 120, 120, 120, 120, 120, 120, 120, 120},
        {120, 120, 120, 120, 120, 128, 120, 120, 24, 120, 120, 144, 120, 120, 120, 120},
        {120, 120, 120, 120, 120, 120, 120, 120, 120, 40, 120, 120, 120, 120, 120, 200},
        {185, 191, 176, 132, 110, 131, 132, 111, 132, 132, 67, 123, 120, 67, 169, 134},
        {205, 185, 191, 148, 119, 141, 42, 91, 174, 110, 126, 152, 58, 105, 96, 129},
        {130, 214, 72, 200, 82, 170, 118, 74, 56, 187, 129, 92, 93, 128, 196, 131},
        {73, 183, 66, 54, 100, 179, 61, 170, 87, 66, 118, 209, 164, 52, 207, 75},
        {79, 207, 229, 80, 158, 151, 218, 70, 189, 97, 40, 59, 40, 137, 178, 180},
        {225, 40, 43, 35, 170, 84, 78, 107, 226, 109, 221, 179, 210, 176, 83, 38},
        {67, 191, 66, 205, 217, 214, 25, 36, 44, 224, 86, 45, 56, 64, 191, 21},
        {33, 36, 34, 41, 40, 30, 41, 34, 214, 210, 212, 219, 217, 215, 219, 213},
    };
    const int w = 80;
    std::vector<uint8_t> img(80 * 64, 120);
    for (int b = 0; b < 16; ++b) {
        const int bx = (b % 5) * 16, by = (b / 5) * 16;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) img[static_cast<size_t>((by + y) * w + bx + x)] = kCols[b][x];
        }
    }
    // Blocks 16 and 17 (row 3, columns 1 and 2): the pattern of 30 with 64 and
    // 65 pixels at 255.
    for (int b : {16, 17}) {
        const int bx = (b % 5) * 16, by = (b / 5) * 16;
        for (int k = 0; k < 256; ++k) {
            const int y = k / 16, x = k % 16;
            const bool sat = k < (b == 16 ? 64 : 65);
            img[static_cast<size_t>((by + y) * w + bx + x)] = sat ? 255 : kCols[1][x];
        }
    }
    return img;
}

// One block alone (16 x 16): cond is 10 x the weight of its bin, worked out
// from the two bound tables and the weights 1 2 3 4 6 8 10 8 6 5; a block
// below the first bound adds nothing.
TEST(XrBlockQualityOld, Var16CondOfOneBlockOnEachBound) {
    const std::vector<uint8_t> blocks = BlocksOnTheBounds();
    const struct {
        int variance;
        uint8_t v1, v2;
    } cases[] = {{29, 0, 0},      {30, 10, 0},    {50, 10, 10},    {100, 20, 20},
                 {200, 30, 30},   {400, 40, 40},  {600, 60, 60},   {800, 80, 60},
                 {1200, 100, 80}, {2000, 80, 80}, {2400, 80, 100}, {3200, 60, 100},
                 {4000, 60, 80},  {5000, 50, 80}, {6000, 50, 60},  {8000, 50, 50}};
    for (int k = 0; k < 16; ++k) {
        SCOPED_TRACE(cases[k].variance);
        std::vector<uint8_t> one(16 * 16);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x)
                one[static_cast<size_t>(y * 16 + x)] =
                    blocks[static_cast<size_t>(((k / 5) * 16 + y) * 80 + (k % 5) * 16 + x)];
        }
        uint8_t area = 0, cond = 0, bright = 0, zero = 9;
        ASSERT_EQ(XrImgQuality_Var16(one.data(), 16, 16, &area, &cond, &bright, &zero, nullptr), 0);
        EXPECT_EQ(cond, cases[k].v1);
        ASSERT_EQ(XrImgQuality_Var16_v2(one.data(), 16, 16, &area, &cond, &bright, nullptr), 0);
        EXPECT_EQ(cond, cases[k].v2);
    }
    // Brightness of a flat 96: (1 - 32 / 128) x 100 = 75; 250 is valid
    // ((1 - 122 / 128) x 100 = 4.7), 251 not.
    const struct { uint8_t value, area, bright; } flats[] = {{96, 100, 75}, {250, 100, 4}, {251, 0, 0}};
    for (const auto& f : flats) {
        SCOPED_TRACE(int(f.value));
        const std::vector<uint8_t> flat(16 * 16, f.value);
        uint8_t area = 0, cond = 0, bright = 0, zero = 9;
        std::vector<uint8_t> mask(16 * 16 / 8 + 1, 0);
        ASSERT_EQ(XrImgQuality_Var16(flat.data(), 16, 16, &area, &cond, &bright, &zero, mask.data()), 0);
        EXPECT_EQ(area, f.area);
        EXPECT_EQ(bright, f.bright);
        EXPECT_EQ(mask[0], f.area == 100 ? 0xFF : 0x00);
        EXPECT_EQ(cond, 0);
    }
}

// Tensor and response by their rules on noise: Sobel gx, gy of the interior,
// (gx gx) >> 8, (gy gy) >> 8, |gx gy| >> 8; resp = | |a b - c^2| - k (a + b)^2 |
// in single precision, 255 from 255 up, written where not 0.
TEST(XrBlockQualityOld, TensorAndResponseFollowTheirRules) {
    const int w = 23, h = 17;
    std::vector<uint8_t> img(static_cast<size_t>(w * h));
    uint32_t seed = 77;
    for (auto& v : img) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint8_t>(seed >> 24);
    }
    const size_t n = img.size();
    std::vector<int32_t> ixx(n, -1), iyy(n, -1), ixy(n, -1);
    ASSERT_EQ(XrGradTensor_u8(img.data(), h, w, ixx.data(), iyy.data(), ixy.data()), 0);
    auto p = [&](int y, int x) { return static_cast<int>(img[static_cast<size_t>(y * w + x)]); };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y * w + x);
            if (y == 0 || x == 0 || y == h - 1 || x == w - 1) {
                ASSERT_EQ(ixx[i], -1);  // the border is left alone
                continue;
            }
            const int gx = p(y - 1, x + 1) + 2 * p(y, x + 1) + p(y + 1, x + 1) - p(y - 1, x - 1) -
                           2 * p(y, x - 1) - p(y + 1, x - 1);
            const int gy = p(y + 1, x - 1) + 2 * p(y + 1, x) + p(y + 1, x + 1) - p(y - 1, x - 1) -
                           2 * p(y - 1, x) - p(y - 1, x + 1);
            ASSERT_EQ(ixx[i], (gx * gx) >> 8);
            ASSERT_EQ(iyy[i], (gy * gy) >> 8);
            ASSERT_EQ(ixy[i], std::abs(gx * gy) >> 8);
        }
    }
    // Small tensors, so that the response spreads over 0 .. 255 and beyond.
    std::vector<int32_t> a(n), b(n), c(n);
    for (size_t i = 0; i < n; ++i) {
        a[i] = static_cast<int32_t>(img[i] % 40);
        b[i] = static_cast<int32_t>((img[i] * 7) % 23);
        c[i] = static_cast<int32_t>((img[i] * 13) % 31);
    }
    a[0] = 19;  // |19 x 16 - 1| - 0.04 x 35^2 = 254: just below the limit
    b[0] = 16;
    c[0] = 1;
    std::vector<uint8_t> out(n, 9);
    ASSERT_EQ(XrCalResponse(a.data(), b.data(), c.data(), out.data(), h, w, 0.04f), 0);
    int clipped = 0;
    for (size_t i = 0; i < n; ++i) {
        const float fa = static_cast<float>(a[i]), fb = static_cast<float>(b[i]),
                    fc = static_cast<float>(c[i]);
        const float t = fa + fb;
        const float r = std::fabs(std::fabs(fa * fb - fc * fc) - 0.04f * (t * t));
        const int v = r >= 255.0f ? 255 : static_cast<int>(r);
        clipped += (r >= 254.0f && r < 255.0f) ? 1 : 0;
        ASSERT_EQ(out[i], v != 0 ? v : 9) << i;
    }
    EXPECT_GT(clipped, 0) << "a response between 254 and 255 shows the limit";
}

// The image with a 12 x 12 square at exactly 250 at rows 18..29, columns
// 34..45 (inside the block at 32..47 x 16..31).
std::vector<uint8_t> Plateau250(std::vector<uint8_t> img, int w) {
    for (int y = 18; y < 30; ++y) {
        for (int x = 34; x < 46; ++x) img[static_cast<size_t>(y * w + x)] = 250;
    }
    return img;
}

TEST(XrBlockQualityOld, Var16FollowsItsRulesOnEveryBinBound) {
    const std::vector<uint8_t> blocks = BlocksOnTheBounds();
    for (int k = 0; k < 16; ++k) {
        int s = 0, q = 0;
        for (int x = 0; x < 16; ++x) {
            const int c = blocks[static_cast<size_t>((k / 5) * 16 * 80 + (k % 5) * 16 + x)];
            s += c;
            q += c * c;
        }
        const int want[16] = {29,   30,   50,   100,  200,  400,  600,  800,
                              1200, 2000, 2400, 3200, 4000, 5000, 6000, 8000};
        ASSERT_EQ(16 * q - s * s, 256 * want[k]) << "block " << k;
    }
    // The same blocks inside a border of 120 that the centred crop leaves out
    // (86 x 69: crop from column 3 and row 2), and a finger.
    std::vector<uint8_t> framed(86 * 69, 120);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 80; ++x)
            framed[static_cast<size_t>((y + 2) * 86 + x + 3)] = blocks[static_cast<size_t>(y * 80 + x)];
    }
    // A finger with a 12 x 12 plateau at exactly 250 (still valid) inside a
    // block: leaving it out would drop the block below 192 pixels.
    const std::vector<uint8_t> plateau = Plateau250(assesstest::Finger(80, 64, 2, 3), 80);
    static const float kV1[10] = {30, 100, 200, 400, 600, 800, 1200, 2000, 3200, 5000};
    static const float kV2[10] = {50, 100, 200, 400, 600, 1200, 2400, 4000, 6000, 8000};
    const struct {
        const std::vector<uint8_t>* img;
        int w, h;
    } cases[] = {{&blocks, 80, 64}, {&framed, 86, 69}, {&plateau, 80, 64}};
    const auto finger = assesstest::Finger(80, 128);
    for (const auto& c : cases) {
        for (int table : {1, 2}) {
            SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " table " << table);
            uint8_t area = 0, cond = 0, bright = 0, zero = 9;
            std::vector<uint8_t> mask(static_cast<size_t>(c.w * c.h / 8 + 1), 0);
            const uint16_t w = static_cast<uint16_t>(c.w), h = static_cast<uint16_t>(c.h);
            ASSERT_EQ(table == 1
                          ? XrImgQuality_Var16(c.img->data(), w, h, &area, &cond, &bright, &zero, mask.data())
                          : XrImgQuality_Var16_v2(c.img->data(), w, h, &area, &cond, &bright, mask.data()),
                      0);
            const Var16Result want = ReferenceVar16(*c.img, c.w, c.h, table == 1 ? kV1 : kV2);
            EXPECT_EQ(area, want.area);
            EXPECT_EQ(cond, want.cond);
            EXPECT_EQ(bright, want.bright);
            for (int i = 0; i < c.w * c.h; ++i) {
                ASSERT_EQ((mask[static_cast<size_t>(i / 8)] >> (i % 8)) & 1,
                          (*c.img)[static_cast<size_t>(i)] <= 250 ? 1 : 0)
                    << i;
            }
        }
    }
    uint8_t area = 0, cond = 0, bright = 0;
    ASSERT_EQ(XrImgQuality_Var16_v2(finger.data(), 80, 128, &area, &cond, &bright, nullptr), 0);
    const Var16Result want = ReferenceVar16(finger, 80, 128, kV2);
    EXPECT_EQ(cond, want.cond);
    EXPECT_EQ(bright, want.bright);
}

// The corner-response map by hand: tensor, response with k = 0.01 on a
// zeroed map, above thr, dilated 8 x 8.
std::vector<uint8_t> ResponseByHand(const std::vector<uint8_t>& img, int w, int h, int thr) {
    const size_t n = img.size();
    std::vector<int32_t> ixx(n, 0), iyy(n, 0), ixy(n, 0);
    std::vector<uint8_t> out(n, 0);
    EXPECT_EQ(XrGradTensor_u8(img.data(), h, w, ixx.data(), iyy.data(), ixy.data()), 0);
    EXPECT_EQ(XrCalResponse(ixx.data(), iyy.data(), ixy.data(), out.data(), h, w, 0.01f), 0);
    for (auto& v : out) v = v > thr ? 1 : 0;
    EXPECT_EQ(XrDilate_u8(out.data(), h, w, 8, 8, out.data()), 0);
    return out;
}

// The ridge variants by hand. v1: ridge maps of the 3 x 3 dynamic threshold
// with offsets 5 and 25, the v1 region filter. v2: the six rows at each end
// left out, the local bright masks with offsets 5 and 25 on the valid pixels
// only, the v2 region filter (run again above 257 labels) and a denominator
// of at least 35 % of the valid pixels. Both: contrast 100 nS / nR; the valid
// map dilated 2 x 2 and eroded 5 x 5; on the valid pixels of the response
// map (threshold 5): area, quality 100 x filtered ridge / (ridge + 1).
struct Ridge {
    uint8_t area, quality, contrast;
    std::vector<uint8_t> mask;
};
Ridge RidgeByHand(const std::vector<uint8_t>& img, int w, int h, bool v1) {
    const size_t n = img.size();
    std::vector<uint8_t> v(n), r(n, 0), s(n, 0);
    uint32_t nValid = 0;
    for (size_t i = 0; i < n; ++i) {
        v[i] = img[i] <= 250 ? 1 : 0;
        nValid += v[i];
    }
    uint32_t nR = 0, nS = 0;
    if (v1) {
        EXPECT_EQ(XrDynThreshold(img.data(), r.data(), w, h, 3, 5, 1), 0);
        EXPECT_EQ(XrDynThreshold(img.data(), s.data(), w, h, 3, 25, 1), 0);
    } else {
        for (int y = 0; y < h; ++y) {
            if (y < 6 || y >= h - 6) {
                for (int x = 0; x < w; ++x) v[static_cast<size_t>(y * w + x)] = 0;
            }
        }
        EXPECT_EQ(XrLocalBrightMask_u8(img.data(), h, w, 5, r.data()), 0);
        EXPECT_EQ(XrLocalBrightMask_u8(img.data(), h, w, 25, s.data()), 0);
        for (size_t i = 0; i < n; ++i) {
            if (v[i] == 0) r[i] = s[i] = 0;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        nR += r[i];
        nS += s[i];
    }
    Ridge out{0, 0, static_cast<uint8_t>(nR == 0 ? 0 : nS * 100 / nR), std::vector<uint8_t>(n, 0)};
    EXPECT_EQ(XrDilate_u8(v.data(), h, w, 2, 2, v.data()), 0);
    EXPECT_EQ(XrErode_u8(v.data(), h, w, 5, 5, v.data()), 0);
    std::vector<uint8_t> rf = r;
    uint16_t next = 0;
    if (v1) {
        EXPECT_EQ(XrConnectedAreaFilter_v1(rf.data(), h, w, &next), 0);
    } else {
        EXPECT_EQ(XrConnectedAreaFilter_v2(rf.data(), h, w, &next), 0);
        if (next >= 256) {  // the labels ran out: a second pass
            EXPECT_EQ(XrConnectedAreaFilter_v2(rf.data(), h, w, &next), 0);
        }
    }
    const std::vector<uint8_t> resp = ResponseByHand(img, w, h, 5);
    uint32_t nVA = 0, nVAR = 0, nVARf = 0;
    for (size_t i = 0; i < n; ++i) {
        if (v[i] == 0 || resp[i] == 0) continue;
        out.mask[i] = 1;
        ++nVA;
        nVAR += r[i] != 0;
        nVARf += rf[i] != 0;
    }
    uint32_t denom = nVAR;
    if (!v1) denom = std::max(denom, static_cast<uint32_t>(0.35f * static_cast<float>(nValid)));
    out.area = static_cast<uint8_t>(nVA * 100 / n);
    out.quality = static_cast<uint8_t>(nVARf * 100 / (denom + 1));
    return out;
}

TEST(XrBlockQualityOld, RidgeVariantsAreTheirStepsInOrder) {
    // Fingers, one with a saturated band (pixels of 251..255) across it.
    auto banded = assesstest::Finger(80, 64, 2, 1);
    for (int y = 30; y < 36; ++y) {
        for (int x = 0; x < 80; ++x)
            banded[static_cast<size_t>(y * 80 + x)] = static_cast<uint8_t>(250 + x % 6);
    }
    // And one with a saturated square in the middle, whose border the
    // erosion moves.
    auto holed = assesstest::Finger(80, 64, 3, 1);
    for (int y = 24; y < 44; ++y) {
        for (int x = 30; x < 50; ++x) holed[static_cast<size_t>(y * 80 + x)] = 255;
    }
    // A finger at a third of its contrast with one response of exactly 21,
    // which only the valid mask's threshold of 20 keeps.
    auto dim = assesstest::Finger(64, 80, 2, 3);
    for (auto& p : dim) p = static_cast<uint8_t>(p / 3);
    // Small fingers keep the denominator small, so its + 1 shows; and a
    // finger with a plateau at exactly 250, still valid.
    const struct {
        std::vector<uint8_t> img;
        int w, h;
    } cases[] = {{holed, 80, 64},
                 {assesstest::Finger(80, 128), 80, 128},
                 {banded, 80, 64},
                 {assesstest::Finger(64, 80, 5, 2), 64, 80},
                 {assesstest::Finger(32, 28, 4, 1), 32, 28},
                 {assesstest::Finger(24, 24, 4, 2), 24, 24},
                 {assesstest::Finger(24, 24, 0, 2), 24, 24},
                 {assesstest::Finger(24, 24, 1, 1), 24, 24},
                 {Plateau250(assesstest::Finger(80, 64, 2, 3), 80), 80, 64},
                 {dim, 64, 80}};
    for (const auto& c : cases) {
        for (bool v1 : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << (v1 ? " v1" : " v2"));
            uint8_t area = 0, quality = 0, contrast = 0;
            std::vector<uint8_t> mask(static_cast<size_t>(c.w * c.h / 8 + 1), 0);
            const uint16_t w = static_cast<uint16_t>(c.w), h = static_cast<uint16_t>(c.h);
            ASSERT_EQ((v1 ? XrImgQuality_Block_v1 : XrImgQuality_Block_v2)(c.img.data(), w, h, &area,
                                                                           &quality, &contrast, mask.data()),
                      0);
            const Ridge want = RidgeByHand(c.img, c.w, c.h, v1);
            EXPECT_EQ(area, want.area);
            EXPECT_EQ(quality, want.quality);
            EXPECT_EQ(contrast, want.contrast);
            for (int i = 0; i < c.w * c.h; ++i) {
                ASSERT_EQ((mask[static_cast<size_t>(i / 8)] >> (i % 8)) & 1,
                          want.mask[static_cast<size_t>(i)])
                    << i;
            }
        }
        // The valid mask only: valid pixels eroded 5 x 5, response threshold 20.
        std::vector<uint8_t> v(c.img.size());
        for (size_t i = 0; i < v.size(); ++i) v[i] = c.img[i] <= 250 ? 1 : 0;
        ASSERT_EQ(XrErode_u8(v.data(), c.h, c.w, 5, 5, v.data()), 0);
        const std::vector<uint8_t> resp = ResponseByHand(c.img, c.w, c.h, 20);
        std::vector<uint8_t> mask(static_cast<size_t>(c.w * c.h / 8 + 1), 0);
        ASSERT_EQ(XrImgValidMask_Block(c.img.data(), static_cast<uint16_t>(c.w), static_cast<uint16_t>(c.h),
                                       mask.data()),
                  0);
        for (int i = 0; i < c.w * c.h; ++i) {
            const int want = v[static_cast<size_t>(i)] != 0 && resp[static_cast<size_t>(i)] != 0 ? 1 : 0;
            ASSERT_EQ((mask[static_cast<size_t>(i / 8)] >> (i % 8)) & 1, want) << i;
        }
    }
}

// A 20 x 5 bar the region filter keeps, then 272 bright 3 x 3 dots: more
// regions than the 8-bit labels hold (254 labels, the bar and 253 dots). Every
// dot is far below the filter's 50 pixels, so only the bar's 100 pixels may
// count towards the quality, whose denominator is at least the floor of 0.35 x
// 10240 (+ 1). The 19 dots past the labels were once passed unfiltered (162
// more pixels): the second pass waited for a label count the labels can never
// reach.
TEST(XrBlockQualityOld, RegionsBeyondTheLabelLimitAreFilteredToo) {
    constexpr int w = 80, h = 128;
    std::vector<uint8_t> img(static_cast<size_t>(w * h), 100);
    const auto bright = [&](int x0, int y0, int dx, int dy) {
        for (int y = y0; y < y0 + dy; ++y) {
            for (int x = x0; x < x0 + dx; ++x) img[static_cast<size_t>(y * w + x)] = 200;
        }
    };
    bright(10, 8, 20, 5);
    int dots = 0;
    for (int y = 16; y <= 112; y += 6) {
        for (int x = 1; x + 3 <= w; x += 5, ++dots) bright(x, y, 3, 3);
    }
    ASSERT_EQ(dots, 272);
    uint8_t area = 0, quality = 0, contrast = 0;
    std::vector<uint8_t> mask(static_cast<size_t>(w * h / 8 + 1), 0);
    ASSERT_EQ(XrImgQuality_Block_v2(img.data(), w, h, &area, &quality, &contrast, mask.data()), 0);
    const uint32_t floor = static_cast<uint32_t>(0.35f * static_cast<float>(w * h));
    EXPECT_LE(quality, 100u * 100u / (floor + 1u));
}

TEST(XrBlockQualityOld, RidgeVariantsRateAFingerAboveAnEmptySensor) {
    const auto finger = assesstest::Finger(80, 128);
    const auto empty = assesstest::NoFinger(fingers::NoFingerKind::Empty, 80, 128);
    for (auto fn : {XrImgQuality_Block_v2, XrImgQuality_Block_v1}) {
        uint8_t fa = 0, fq = 0, fc = 0, ea = 0, eq = 0, ec = 0;
        std::vector<uint8_t> mask(80 * 128 / 8 + 1, 0);
        ASSERT_EQ(fn(finger.data(), 80, 128, &fa, &fq, &fc, mask.data()), 0);
        ASSERT_EQ(fn(empty.data(), 80, 128, &ea, &eq, &ec, nullptr), 0);
        EXPECT_GT(fa, ea);
        EXPECT_GT(fq, eq);
        EXPECT_LE(fq, 100);
        int bits = 0;
        for (uint8_t b : mask) bits += __builtin_popcount(b);
        EXPECT_EQ(bits * 100 / (80 * 128), fa) << "the mask is the area's pixels";
        const int n = xrtest::WalkAllocFailures(
            [&] {
                uint8_t a = 0xEE, q = 0xEE, c = 0xEE;
                const int32_t ret = fn(finger.data(), 80, 128, &a, &q, &c, nullptr);
                return ret != 0 && (a != 0xEE || q != 0xEE || c != 0xEE) ? 1 : ret;
            },
            [](int32_t ret) { return ret < 0; }, [](int32_t) {});
        EXPECT_GT(n, 3);
    }
    std::vector<uint8_t> mask(80 * 128 / 8 + 1, 0);
    ASSERT_EQ(XrImgValidMask_Block(finger.data(), 80, 128, mask.data()), 0);
    int bits = 0;
    for (uint8_t b : mask) bits += __builtin_popcount(b);
    EXPECT_GT(bits, 80 * 128 / 4);
}

}  // namespace
