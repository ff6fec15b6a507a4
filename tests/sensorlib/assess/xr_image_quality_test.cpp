// Tests of the quality record and the windowed-variance variant: window sums
// against the image core's box sum over the same padded image (exact), the
// strict validity threshold, flat and periodic images, the variance-spread
// clamp, the dispatcher by chip id, errors with the record untouched, and the
// synthetic fingers against the no-finger inputs.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "../imagecore/xr_test_support.h"
#include "sensorlib/assess/xr_image_quality.h"
#include "sensorlib/imagecore/xr_box.h"
#include "sensorlib/imagecore/xr_mean_median.h"
#include "xr_assess_test_support.h"

namespace {

using assesstest::ChipScope;

int PadOf(int n) { return 4 + ((n % 4 == 0) ? 4 : 4 - n % 4) / 2; }

// Window measures by the image core's zero-border box sum over the padded
// image: the window with top-left corner at padded (r, c) is centred on
// (r + 4, c + 4), which never reaches the zero border.
std::vector<uint32_t> ReferenceMeasures(const std::vector<uint8_t>& img, int w, int h) {
    const int pc = PadOf(w), pr = PadOf(h), pw = w + 2 * pc, ph = h + 2 * pr;
    std::vector<uint8_t> padded(static_cast<size_t>(pw * ph));
    EXPECT_EQ(XrMirrorFill_u8(img.data(), h, w, pr, pc, padded.data()), 0);
    std::vector<int32_t> x(padded.size()), x2(padded.size()), sx(padded.size()), sx2(padded.size());
    for (size_t i = 0; i < padded.size(); ++i) {
        x[i] = padded[i];
        x2[i] = padded[i] * padded[i];
    }
    EXPECT_EQ(XrBoxSum_32s(x.data(), ph, pw, 9, sx.data()), 0);
    EXPECT_EQ(XrBoxSum_32s(x2.data(), ph, pw, 9, sx2.data()), 0);
    std::vector<uint32_t> d(static_cast<size_t>(w * h));
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            const size_t k = static_cast<size_t>((r + 4) * pw + c + 4);
            d[static_cast<size_t>(r * w + c)] = 81u * static_cast<uint32_t>(sx2[k]) -
                                                static_cast<uint32_t>(sx[k]) * static_cast<uint32_t>(sx[k]);
        }
    }
    return d;
}

// Columns follow a 9-periodic pattern symmetric at both edges (width a
// multiple of 9), so the mirrored border continues it and every 9 x 9 window
// holds the same values: D = 81 * (9 sum(o^2) - sum(o)^2) everywhere.
std::vector<uint8_t> PeriodicColumns(int w, int h, const int (&o)[9], int base) {
    std::vector<uint8_t> img(static_cast<size_t>(w * h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            img[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(base + o[x % 9]);
    }
    return img;
}

struct Rated {
    int32_t ret;
    ST_FpSensorImageInfo info;
};

Rated Rate(const std::vector<uint8_t>& img, uint8_t* mask = nullptr) {
    Rated r{0, {0xFF, 0xFF, 0xFF, 0x77}};
    r.ret = XrGetImageQualityInter(img.data(), mask, &r.info);
    return r;
}

TEST(XrImgQualityOther, WindowMeasuresEqualTheBoxSumOfThePaddedImage) {
    struct Case {
        int w, h;
    } cases[] = {{80, 128}, {80, 64}, {96, 96}, {64, 80}, {40, 196},
                 {36, 176}, {56, 56}, {50, 50}, {18, 14}, {6, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        std::vector<uint8_t> img(static_cast<size_t>(c.w * c.h));
        uint32_t s = 12345u;
        for (auto& p : img) {
            s = s * 1103515245u + 12345u;
            p = static_cast<uint8_t>(s >> 24);
        }
        if (c.w >= 40 && c.h >= 40) img = assesstest::Finger(c.w, c.h);
        std::vector<uint32_t> d(img.size());
        ASSERT_EQ(
            XrWindowMeasure9_u8(img.data(), static_cast<uint16_t>(c.w), static_cast<uint16_t>(c.h), d.data()),
            0);
        EXPECT_EQ(d, ReferenceMeasures(img, c.w, c.h));

        // The mask holds exactly the pixels whose measure exceeds 648000.
        std::vector<uint8_t> mask(img.size() / 8 + 1, 0);
        uint8_t area = 0, quality = 0, cond = 0;
        ASSERT_EQ(XrImgQuality_Other(img.data(), static_cast<uint16_t>(c.w), static_cast<uint16_t>(c.h),
                                     &area, &quality, &cond, mask.data()),
                  0);
        uint32_t valid = 0;
        for (size_t k = 0; k < img.size(); ++k) {
            const bool bit = (mask[k / 8] >> (k % 8)) & 1;
            EXPECT_EQ(bit, d[k] > 648000u) << "pixel " << k;
            valid += bit;
        }
        EXPECT_EQ(area, valid * 100 / img.size());
        EXPECT_LE(quality, 100);
        EXPECT_LE(cond, 100);
    }
}

TEST(XrImgQualityOther, FlatImagesAndVarianceOfExactly100RateZeroAndKeepTheMask) {
    ChipScope chip(0, 72, 72);
    const int exact100[9] = {0, 0, 4, 12, 32, 12, 4, 0, 0};  // 9 sum(o^2) - sum(o)^2 = 8000
    std::vector<std::vector<uint8_t>> images = {
        std::vector<uint8_t>(72 * 72, 0), std::vector<uint8_t>(72 * 72, 128),
        std::vector<uint8_t>(72 * 72, 255), PeriodicColumns(72, 72, exact100, 100)};
    ASSERT_EQ(ReferenceMeasures(images[3], 72, 72)[500], 648000u);
    for (const auto& img : images) {
        std::vector<uint8_t> mask(72 * 72 / 8 + 1, 0xA5);
        const Rated r = Rate(img, mask.data());
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.info.area, 0);
        EXPECT_EQ(r.info.quality, 0);
        EXPECT_EQ(r.info.cond, 0);
        EXPECT_EQ(r.info.contrast, 0x77) << "the general variant leaves contrast alone";
        EXPECT_EQ(mask, std::vector<uint8_t>(72 * 72 / 8 + 1, 0xA5));
    }
}

// The smallest measure above the validity bound: a measure of 648001 cannot
// occur (81 Q - S^2 = 81 x 8000 + 1 asks S^2 = -1 mod 3), 648002 can. A 9 x 9
// tile of 100 with 163, 79 and 161 at three places (deviations 63, -21, 61:
// 81 x 8131 - 103^2 = 648002) repeated over 72 x 72: every window that stays
// inside the image (the pixels 8 or more from the edges, whatever the
// padding's offset) holds the whole tile, so its pixel is valid.
TEST(XrImgQualityOther, AMeasureOf648002IsValid) {
    const int N = 72;
    std::vector<uint8_t> img(N * N);
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            const int ty = y % 9, tx = x % 9;
            const int dev = (ty == 0 && tx == 0)   ? 63
                            : (ty == 4 && tx == 3) ? -21
                            : (ty == 2 && tx == 6) ? 61
                                                   : 0;
            img[static_cast<size_t>(y * N + x)] = static_cast<uint8_t>(100 + dev);
        }
    }
    const std::vector<uint32_t> d = ReferenceMeasures(img, N, N);
    std::vector<uint8_t> mask(N * N / 8 + 1, 0);
    uint8_t area = 0, quality = 0, cond = 0;
    ASSERT_EQ(XrImgQuality_Other(img.data(), N, N, &area, &quality, &cond, mask.data()), 0);
    for (int y = 8; y < N - 8; ++y) {
        for (int x = 8; x < N - 8; ++x) {
            const size_t k = static_cast<size_t>(y * N + x);
            ASSERT_EQ(d[k], 648002u) << y << "," << x;
            EXPECT_EQ((mask[k / 8] >> (k % 8)) & 1, 1) << y << "," << x;
        }
    }
}

TEST(XrImgQualityOther, EqualVariancesEverywhereGiveNoSpreadNotANumber) {
    // Every window has the same measure above the threshold: the spread is 0
    // in exact arithmetic and rounding may leave it just below, which must not
    // give a square root of a negative number.
    ChipScope chip(0, 72, 72);
    // 8192: at 72 x 72 the float sums leave the spread just below 0; 8456.
    const int patterns[2][9] = {{0, 0, 0, 0, 32, 0, 0, 0, 0}, {0, 0, 4, 12, 33, 12, 4, 0, 0}};
    for (int i = 0; i < 4; ++i) {
        const int base = 100 * (i / 2);
        SCOPED_TRACE(testing::Message() << "pattern " << i % 2 << ", base " << base);
        const auto img = PeriodicColumns(72, 72, patterns[i % 2], base);
        const Rated r = Rate(img);
        ASSERT_EQ(r.ret, 0);
        EXPECT_EQ(r.info.area, 100);
        // Blocks of 8 columns hold 8 of the 9 column values: variance of the
        // 64 values by a plain loop, then the bins, weights and divisor.
        uint32_t weighted = 0;
        for (int bx = 0; bx < 9; ++bx) {
            double s = 0, q = 0;
            for (int x = bx * 8; x < bx * 8 + 8; ++x) {
                s += 8 * img[x];
                q += 8.0 * img[x] * img[x];
            }
            const double v = (64 * q - s * s) / (64.0 * 64.0);
            const double up[9] = {100, 200, 400, 600, 800, 1200, 2000, 3200, 5000};
            const int wt[10] = {1, 2, 3, 4, 4, 5, 5, 8, 8, 10};
            int b = 0;
            while (b < 9 && v >= up[b]) ++b;
            if (v >= 30) weighted += 9u * wt[b];  // nine block rows alike
        }
        const int cond = static_cast<int>(weighted * 10.0 / (81 * 100 / 100));
        EXPECT_EQ(r.info.cond, cond > 100 ? 100 : cond);
        const int folded = r.info.cond <= 50 ? r.info.cond : 100 - r.info.cond;
        // CV is 0 (or a rounding hair above), so qv is 100 or 99.
        const int q100 = static_cast<int>(0.1 * 2 * folded + 0.9 * 100);
        const int q99 = static_cast<int>(0.1 * 2 * folded + 0.9 * 99);
        EXPECT_TRUE(r.info.quality == q100 || r.info.quality == q99) << int(r.info.quality);
    }
}

TEST(XrImgQualityOther, FewValidPixelsTruncateTheAreaToZero) {
    // One bright dot: the windows that hold it are valid (fewer than 1 %).
    ChipScope chip(0, 96, 96);
    std::vector<uint8_t> img(96 * 96, 0);
    img[48 * 96 + 48] = 255;
    std::vector<uint8_t> mask(96 * 96 / 8 + 1, 0);
    const Rated r = Rate(img, mask.data());
    ASSERT_EQ(r.ret, 0);
    int bits = 0;
    for (uint8_t b : mask) bits += __builtin_popcount(b);
    EXPECT_EQ(bits, 81);
    EXPECT_EQ(r.info.area, 0);
    EXPECT_EQ(r.info.quality, 0);
    EXPECT_EQ(r.info.cond, 0);
}

// An 80 x 8 image of ten 8 x 8 blocks whose eight rows are alike; each
// block is given by its eight column values. The block variance over its 64
// pixels is then (8 sum(p^2) - sum(p)^2) / 64, and a block's neighbours
// differ enough in level that every 9 x 9 window (edges mirrored) has a
// sample variance above 100: every pixel is valid, area 100, ten blocks, so
// the cond divisor is 10 * 100 / 100 = 10 and cond = the weighted count.
using assesstest::Block;
using assesstest::BlockVariance;
std::vector<uint8_t> BlockRow(const std::array<Block, 10>& blocks) {
    std::vector<uint8_t> img(80 * 8);
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 80; ++c) img[r * 80 + c] = blocks[c / 8][c % 8];
    }
    return img;
}

// The variance spread of the windows by a plain loop over 9 x 9 windows of
// the edge-repeating mirror: v = D / 6480 of each valid window, in raster
// order, then qv = 100 / (CV + 1) truncated.
int ReferenceQv(const std::vector<uint8_t>& img, int w, int h) {
    auto at = [&](int r, int c) {
        r = r < 0 ? -r - 1 : (r >= h ? 2 * h - r - 1 : r);
        c = c < 0 ? -c - 1 : (c >= w ? 2 * w - c - 1 : c);
        return static_cast<uint32_t>(img[r * w + c]);
    };
    const int pr = PadOf(h), pc = PadOf(w);
    float sv = 0.0f, svv = 0.0f;
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            uint32_t s = 0, q = 0;
            for (int y = r - pr; y < r - pr + 9; ++y) {
                for (int x = c - pc; x < c - pc + 9; ++x) {
                    s += at(y, x);
                    q += 81u * at(y, x) * at(y, x);
                }
            }
            if (q - s * s <= 648000u) continue;
            const float v = static_cast<float>(q - s * s) * 0.000154321f;
            sv += v;
            svv += v * v;
        }
    }
    const float nf = static_cast<float>(w * h);
    const float x = ((nf * svv - sv * sv) * nf) / ((nf - 1.0f) * sv * sv);
    const float cv = static_cast<float>(std::sqrt(static_cast<double>(x)));
    return static_cast<int>(100.0f / (cv + 1.0f));
}

const std::array<Block, 10>& kAtBounds = assesstest::kBlocksAtBinBounds;

struct BinCase {
    const char* what;
    std::array<Block, 10> blocks;
    std::array<float, 10> variances;  // of the blocks, by hand
    uint8_t cond;
    int folded;  // cond as quality sees it
};

TEST(XrImgQualityOther, BinBoundsWeightsAndTheFoldOfCond) {
    std::array<Block, 10> cond51 = kAtBounds;
    cond51[3] = kAtBounds[5];  // 100 (weight 2) becomes 200 (weight 3)
    std::array<Block, 10> all5000;
    for (size_t i = 0; i < 10; ++i)
        all5000[i] = i % 2 ? Block{97, 245, 107, 255, 107, 245, 115, 245} : kAtBounds[0];
    // 1/64 below each bound: the bin below, and below 30 not counted:
    // 8 + 0 + 4 + 1 + 5 + 2 + 5 + 3 + 4 + 8 = 40.
    const std::array<Block, 10> belowBounds = {{{3, 150, 10, 154, 10, 150, 16, 150},
                                                {189, 204, 194, 196, 194, 204, 202, 204},
                                                {54, 130, 74, 113, 74, 130, 92, 130},
                                                {179, 208, 190, 193, 190, 208, 197, 208},
                                                {35, 114, 46, 105, 46, 114, 45, 114},
                                                {174, 213, 185, 193, 185, 213, 197, 213},
                                                {40, 146, 58, 132, 58, 146, 61, 146},
                                                {164, 218, 180, 212, 180, 218, 197, 218},
                                                {43, 104, 56, 94, 56, 104, 60, 104},
                                                {10, 120, 8, 138, 8, 120, 23, 120}}};
    const float e = 1.0f / 64.0f;
    const BinCase cases[] = {
        {"one block on each lower bound: 10 + 1 + 5 + 2 + 5 + 3 + 8 + 4 + 4 + 8",
         kAtBounds,
         {5000, 30, 800, 100, 1200, 200, 2000, 400, 600, 3200},
         50,
         50},
        {"one weight more: 51 folds to 49",
         cond51,
         {5000, 30, 800, 200, 1200, 200, 2000, 400, 600, 3200},
         51,
         49},
        {"every block in the top bin: 100 folds to 0",
         all5000,
         {5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000},
         100,
         0},
        {"1/64 below each bound",
         belowBounds,
         {5000 - e, 30 - e, 800 - e, 100 - e, 1200 - e, 200 - e, 2000 - e, 400 - e, 600 - e, 3200 - e},
         40,
         40},
    };
    for (const BinCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t i = 0; i < 10; ++i) ASSERT_EQ(BlockVariance(c.blocks[i]), c.variances[i]) << i;
        const std::vector<uint8_t> img = BlockRow(c.blocks);
        uint8_t area = 0, quality = 0, cond = 0;
        ASSERT_EQ(XrImgQuality_Other(img.data(), 80, 8, &area, &quality, &cond, nullptr), 0);
        EXPECT_EQ(area, 100);
        EXPECT_EQ(cond, c.cond);
        const int qv = ReferenceQv(img, 80, 8);
        EXPECT_EQ(quality, static_cast<int>(0.1 * (2 * c.folded) + 0.9 * qv));
    }
    // The spread of the first two images (qv 70) makes the fold visible:
    // 0.2 x 49 + 63 = 72.8, where an unfolded 51 would give 73.2 and 50 73.
    EXPECT_EQ(ReferenceQv(BlockRow(cond51), 80, 8), 70);
    uint8_t area = 0, quality = 0, cond = 0;
    ASSERT_EQ(XrImgQuality_Other(BlockRow(cond51).data(), 80, 8, &area, &quality, &cond, nullptr), 0);
    EXPECT_EQ(quality, 72);
    ASSERT_EQ(XrImgQuality_Other(BlockRow(kAtBounds).data(), 80, 8, &area, &quality, &cond, nullptr), 0);
    EXPECT_EQ(quality, 73);
}

TEST(XrImgQualityOther, ImagesWithoutAWholeBlockHaveNoCond) {
    // 6 columns: no 8 x 8 block, quality = 0.9 qv.
    std::vector<uint8_t> img(6 * 40);
    for (size_t i = 0; i < img.size(); ++i) img[i] = (i * 37) % 2 ? 200 : 20;
    uint8_t area = 0, quality = 0, cond = 0xEE;
    ASSERT_EQ(XrImgQuality_Other(img.data(), 6, 40, &area, &quality, &cond, nullptr), 0);
    EXPECT_GT(area, 0);
    EXPECT_EQ(cond, 0);
    EXPECT_LE(quality, 90);
}

// cond by hand from a bit mask: every whole 8 x 8 block over the pixels its
// mask bits mark, binned at 30 .. 5000 with the weights 1,2,3,4,4,5,5,8,8,10.
int ReferenceCond(const std::vector<uint8_t>& img, int w, int h, const std::vector<uint8_t>& bits, int area) {
    const double upper[9] = {100, 200, 400, 600, 800, 1200, 2000, 3200, 5000};
    const int weight[10] = {1, 2, 3, 4, 4, 5, 5, 8, 8, 10};
    int W = 0;
    for (int by = 0; by < h / 8; ++by) {
        for (int bx = 0; bx < w / 8; ++bx) {
            long long n = 0, s = 0, q = 0;
            for (int y = by * 8; y < by * 8 + 8; ++y) {
                for (int x = bx * 8; x < bx * 8 + 8; ++x) {
                    const int k = y * w + x;
                    if (((bits[static_cast<size_t>(k / 8)] >> (k % 8)) & 1) == 0) continue;
                    ++n;
                    s += img[static_cast<size_t>(k)];
                    q += img[static_cast<size_t>(k)] * img[static_cast<size_t>(k)];
                }
            }
            if (n == 0) continue;
            const double v = static_cast<double>(n * q - s * s) / static_cast<double>(n * n);
            if (v < 30) continue;
            int b = 0;
            while (b < 9 && v >= upper[b]) ++b;
            W += weight[b];
        }
    }
    const int t = (w / 8) * (h / 8) * 100 / area;
    const int c = W * 10 / t;
    return c > 100 ? 100 : c;
}

// The block histogram reads the mask it was handed: the bits the variant sets
// and the bits the caller's mask already held. Top half: noise (valid);
// bottom half: a 100 / 112 checker (sample variance about 36, not valid, block
// variance 36, which bins at 30).
TEST(XrImgQualityOther, BlockHistogramCountsTheCallersMaskBits) {
    const int w = 64, h = 96;
    std::vector<uint8_t> img(static_cast<size_t>(w * h));
    uint32_t seed = 7;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            img[static_cast<size_t>(y * w + x)] =
                y < h / 2 ? static_cast<uint8_t>(seed >> 24) : static_cast<uint8_t>((x + y) % 2 ? 112 : 100);
        }
    }
    const size_t bytes = static_cast<size_t>(w * h / 8 + 1);
    std::vector<uint8_t> own(bytes, 0), full(bytes, 0xFF);
    uint8_t area = 0, quality = 0, cond = 0, area2 = 0, quality2 = 0, cond2 = 0;
    ASSERT_EQ(XrImgQuality_Other(img.data(), w, h, &area, &quality, &cond, own.data()), 0);
    ASSERT_EQ(XrImgQuality_Other(img.data(), w, h, &area2, &quality2, &cond2, full.data()), 0);
    ASSERT_GT(area, 0);
    EXPECT_EQ(area2, area);  // the area is the variant's own count
    EXPECT_EQ(cond, ReferenceCond(img, w, h, own, area));
    EXPECT_EQ(cond2, ReferenceCond(img, w, h, full, area));
    EXPECT_GT(cond2, cond);  // the checker blocks now count
    EXPECT_EQ(full, std::vector<uint8_t>(bytes, 0xFF));
}

TEST(XrImgQualityOther, RefusalsLogAndLeaveTheRecord) {
    xrtest::LogCapture log;
    ChipScope chip(0, 80, 128);
    ST_FpSensorImageInfo info{1, 2, 3, 4};
    std::vector<uint8_t> img(80 * 128, 0);
    EXPECT_EQ(XrGetImageQuality(nullptr, &info), -1);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrGetImageQuality...input error, ret = -1\n"));
    EXPECT_EQ(XrGetImageQuality(img.data(), nullptr), -1);
    EXPECT_EQ(XrGetImageQualityInter(nullptr, nullptr, &info), -1);
    EXPECT_TRUE(log.Has(
        "brenvolta-lib:XrGetImageQualityInter...(pImageBuff == NULL) || (pFpSensorImageInfo == NULL)\n"));
    uint8_t a = 0, q = 0;
    EXPECT_EQ(XrImgQuality_Other(img.data(), 80, 128, &a, &q, nullptr, nullptr), -1);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrImgQuality_Other...input error, ret = -1\n"));
    // A side below the mirror border is refused by the padding.
    EXPECT_EQ(XrImgQuality_Other(img.data(), 3, 100, &a, &q, &a, nullptr), -1);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrImgQuality_Other...XrMirrorFill_u8 error, ret = -1\n"));
    // Sizes whose pixel counts leave 16 bits.
    EXPECT_EQ(XrImgQuality_Other(img.data(), 300, 300, &a, &q, &a, nullptr), -1);
    {
        ChipScope big(0, 0, 0);
        EXPECT_EQ(XrGetImageQuality(img.data(), &info), -1);
    }
    EXPECT_EQ(info.quality, 1);
    EXPECT_EQ(info.area, 2);
    EXPECT_EQ(info.cond, 3);
    EXPECT_EQ(info.contrast, 4);
}

TEST(XrImgQualityOther, EveryRefusedAllocationFailsCleanlyWithTheRecordUntouched) {
    const auto img = assesstest::Finger(80, 128);
    for (uint16_t chipId : {0, 9}) {
        ChipScope chip(chipId, 80, 128);
        std::vector<uint8_t> mask(80 * 128 / 8 + 1, 0);
        ST_FpSensorImageInfo info{};
        const int n = xrtest::WalkAllocFailures(
            [&] {
                info = {0xFF, 0xFF, 0xFF, 0xFF};
                std::fill(mask.begin(), mask.end(), 0);
                return XrGetImageQualityInter(img.data(), mask.data(), &info);
            },
            [&](int32_t ret) {
                const bool untouched =
                    info.quality == 0xFF && info.area == 0xFF && info.cond == 0xFF && info.contrast == 0xFF;
                return ret < 0 && untouched;
            },
            [](int32_t) {});
        EXPECT_GT(n, 0);
    }
    // The internal mask of the general variant is refused with -1.
    ChipScope chip(0, 80, 128);
    ST_FpSensorImageInfo info{};
    XrSafeAllocFailAt(1);
    EXPECT_EQ(XrGetImageQuality(img.data(), &info), -1);
    XrSafeAllocFailAt(0);
}

TEST(XrImgQualityDispatch, ChipIdsEightToElevenTakeTheBlockVariant) {
    const auto img = assesstest::Finger(80, 128);
    std::vector<uint8_t> generalMask(80 * 128 / 8 + 1, 0);
    uint8_t ga = 0, gq = 0, gc = 0;
    ASSERT_EQ(XrImgQuality_Other(img.data(), 80, 128, &ga, &gq, &gc, generalMask.data()), 0);
    for (uint16_t id = 0; id <= 13; ++id) {
        SCOPED_TRACE(id);
        ChipScope chip(id, 80, 128);
        std::vector<uint8_t> mask(80 * 128 / 8 + 1, 0);
        const Rated r = Rate(img, mask.data());
        ASSERT_EQ(r.ret, 0);
        if (id >= 8 && id <= 11) {
            EXPECT_NE(r.info.contrast, 0x77);
            EXPECT_NE(mask, generalMask);
        } else {
            EXPECT_EQ(r.info.contrast, 0x77);
            EXPECT_EQ(mask, generalMask);
            EXPECT_EQ(r.info.area, ga);
            EXPECT_EQ(r.info.quality, gq);
            EXPECT_EQ(r.info.cond, gc);
        }
    }
}

TEST(XrImgQualityOther, SyntheticFingersRateAboveNoFingerInputs) {
    for (const auto& s : assesstest::SensorSizes()) {
        SCOPED_TRACE(testing::Message() << s.cols << " x " << s.rows);
        ChipScope chip(0, s.cols, s.rows);
        const Rated good = Rate(assesstest::Finger(s.cols, s.rows));
        ASSERT_EQ(good.ret, 0);
        EXPECT_GE(good.info.area, 60);
        EXPECT_GE(good.info.quality, 30);
        const Rated partial = Rate(assesstest::Finger(s.cols, s.rows, 3, 0, true));
        ASSERT_EQ(partial.ret, 0);
        EXPECT_LT(partial.info.area, good.info.area);
        // An empty sensor has no texture; a flat press only its outline.
        const Rated empty = Rate(assesstest::NoFinger(fingers::NoFingerKind::Empty, s.cols, s.rows));
        ASSERT_EQ(empty.ret, 0);
        EXPECT_EQ(empty.info.area, 0);
        EXPECT_EQ(empty.info.quality, 0);
        const Rated flat = Rate(assesstest::NoFinger(fingers::NoFingerKind::Flat, s.cols, s.rows));
        ASSERT_EQ(flat.ret, 0);
        EXPECT_LT(flat.info.area, good.info.area);
        EXPECT_LT(flat.info.quality, good.info.quality);
    }
}

TEST(XrQualityHelpers, HistogramAddsAndStretchFollowsThePercentiles) {
    uint32_t hist[256] = {};
    hist[7] = 5;
    const uint8_t px[4] = {7, 7, 9, 255};
    EXPECT_EQ(XrGrayHist_u8(px, 2, 2, hist), 0);
    EXPECT_EQ(hist[7], 7u);
    EXPECT_EQ(hist[9], 1u);
    EXPECT_EQ(hist[255], 1u);
    EXPECT_EQ(XrGrayHist_u8(nullptr, 2, 2, hist), -1);

    // 50 rows: rows 0..19 and 30..49 hold 100, rows 20..29 hold 100..140 by
    // column: lo = 100, hi = 100 (10 % tails), min 100 and max 140 over rows
    // 20..29; p = (v - 100 + 1e-5) * 251 / 40.
    const uint32_t w = 41, h = 50;
    std::vector<uint8_t> img(w * h, 100), out(w * h, 1);
    for (uint32_t y = 20; y < 30; ++y) {
        for (uint32_t x = 0; x < w; ++x) img[y * w + x] = static_cast<uint8_t>(100 + x);
    }
    ASSERT_EQ(XrMinMaxStretch_u8(img.data(), h, w, out.data()), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[20 * w + 40], 255);  // p = 251 > 250
    EXPECT_EQ(out[20 * w + 20], 126);  // 125.5 rounds up
    EXPECT_EQ(out[20 * w + 1], 6);     // 6.275
    // Too short an image leaves out alone.
    std::vector<uint8_t> shortOut(w * 40, 1);
    ASSERT_EQ(XrMinMaxStretch_u8(img.data(), 40, w, shortOut.data()), 0);
    EXPECT_EQ(shortOut, std::vector<uint8_t>(w * 40, 1));
    EXPECT_EQ(XrMinMaxStretch_u8(img.data(), h, w, nullptr), -1);
    XrSafeAllocFailAt(1);
    EXPECT_EQ(XrMinMaxStretch_u8(img.data(), h, w, out.data()), -2);
    XrSafeAllocFailAt(0);
}

}  // namespace
