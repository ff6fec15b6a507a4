// Mirrored borders, mean and median filters and their small statistics:
// border rules with repeated reflections, windows against a brute-force
// reference over odd and even sizes, the 16-bit size limits and error exits.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "sensorlib/imagecore/xr_mean_median.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Filters and border functions are run on reproducible random images and compared with slow
// reference versions that look up each window pixel through an index rule. Reflect101 is that rule
// for the mean and median references, while the symmetric rule with a repeated edge is written out
// in the border test. Hand-worked cases stand beside the comparisons, so that a mistake shared by
// filter and reference can still show. Output buffers are filled with a marker value where a
// refused call must leave them alone.
Bytes Random(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(static_cast<size_t>(w) * h);
    for (auto& v : b) v = static_cast<uint8_t>(rng() & 0xff);
    return b;
}

// Maps an index outside 0 to n - 1 back inside without repeating the edge: with n = 4, -1 gives 1
// and 4 gives 2. Far indexes bounce more than once, as 5 with n = 3 goes to -1 and then to 1. With
// n = 1 only index 0 may be passed, because -1 and 1 would swap for ever.
int Reflect101(int i, int n) {
    while (i < 0 || i >= n) i = i < 0 ? -i : 2 * n - 2 - i;
    return i;
}

TEST(XrBorders, MirrorPadAndFillOnOneRow) {
    const Bytes row = {10, 20, 30, 40};
    // Three identical rows, so that the vertical reflection is defined for r = 2.
    Bytes img;
    for (int i = 0; i < 3; ++i) img.insert(img.end(), row.begin(), row.end());
    // Two pixels on each side turn 4 columns into 8 and 3 rows into 7.
    Bytes pad(8 * 7);
    ASSERT_EQ(XrMirrorPad_u8(img.data(), 3, 4, 2, pad.data()), 0);
    EXPECT_EQ(Bytes(pad.begin(), pad.begin() + 8), (Bytes{30, 20, 10, 20, 30, 40, 30, 20}));
    Bytes fill(8 * 3);
    ASSERT_EQ(XrMirrorFill_u8(row.data(), 1, 4, 1, 2, fill.data()), 0);
    // The fill repeats the edge pixel, giving 20 10 before the row, where the pad above gives 30
    // 20.
    EXPECT_EQ(Bytes(fill.begin() + 8, fill.begin() + 16), (Bytes{20, 10, 10, 20, 30, 40, 40, 30}));
    // A single row mirrors onto itself, so the row above it holds the same bytes.
    EXPECT_EQ(Bytes(fill.begin(), fill.begin() + 8), Bytes(fill.begin() + 8, fill.begin() + 16));
}

TEST(XrBorders, BothRulesInTwoDimensionsAgainstIndexRules) {
    const int w = 5, h = 4;
    const Bytes img = Random(w, h, 1);
    // Radius 3 is the largest that 4 rows allow, since reflection without the edge needs r below
    // both sizes.
    for (int r : {0, 1, 2, 3}) {
        const int pw = w + 2 * r, ph = h + 2 * r;
        Bytes pad(static_cast<size_t>(pw) * ph);
        ASSERT_EQ(XrMirrorPad_u8(img.data(), h, w, r, pad.data()), 0) << r;
        for (int y = 0; y < ph; ++y) {
            for (int x = 0; x < pw; ++x) {
                ASSERT_EQ(pad[y * pw + x], img[Reflect101(y - r, h) * w + Reflect101(x - r, w)])
                    << r << ":" << x << "," << y;
            }
        }
    }
    // Each pair is the border in rows, then in columns. 4 and 5 equal the full height and width,
    // which the repeated edge still allows.
    for (auto [b, a] : {std::pair{0, 0}, std::pair{1, 2}, std::pair{4, 5}, std::pair{2, 0}}) {
        const int pw = w + 2 * a, ph = h + 2 * b;
        Bytes fill(static_cast<size_t>(pw) * ph);
        ASSERT_EQ(XrMirrorFill_u8(img.data(), h, w, b, a, fill.data()), 0);
        // One reflection is enough here, as no border exceeds the image: -1 gives 0, and n gives n
        // - 1.
        auto sym = [](int i, int n) { return i < 0 ? -1 - i : (i >= n ? 2 * n - 1 - i : i); };
        for (int y = 0; y < ph; ++y) {
            for (int x = 0; x < pw; ++x) {
                ASSERT_EQ(fill[y * pw + x], img[sym(y - b, h) * w + sym(x - a, w)])
                    << a << "/" << b << ":" << x << "," << y;
            }
        }
    }
}

TEST(XrBorders, RefuseBordersTheImageCannotMirror) {
    const Bytes img(4 * 3, 1);
    Bytes pad(64 * 64);
    EXPECT_EQ(XrMirrorPad_u8(img.data(), 3, 4, 4, pad.data()), -1);  // r = width
    EXPECT_EQ(XrMirrorPad_u8(img.data(), 3, 4, 3, pad.data()), -1);  // r = height
    EXPECT_EQ(XrMirrorPad_u8(nullptr, 3, 4, 1, pad.data()), -1);
    // The fill accepts a border as large as the image, so the first refused values are 4 for 3
    // rows and 5 for 4 columns.
    EXPECT_EQ(XrMirrorFill_u8(img.data(), 3, 4, 4, 1, pad.data()), -1);
    EXPECT_EQ(XrMirrorFill_u8(img.data(), 3, 4, 1, 5, pad.data()), -1);
    EXPECT_EQ(XrMirrorFill_u8(nullptr, 3, 4, 1, 1, pad.data()), -1);
}

// Brute-force window statistics over reflect-101 borders.
Bytes RefMean(const Bytes& img, int w, int h, int r) {
    Bytes out(img.size());
    // The reference multiplies by a float reciprocal and then truncates, because an exact integer
    // division could differ from the filter by one. For r = 1 the float nearest to 1/9 lies
    // slightly above it, so a white window, 2295, still gives 255.
    const float f = 1.0f / static_cast<float>((2 * r + 1) * (2 * r + 1));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int s = 0;
            for (int dy = -r; dy <= r; ++dy) {
                for (int dx = -r; dx <= r; ++dx) s += img[Reflect101(y + dy, h) * w + Reflect101(x + dx, w)];
            }
            out[y * w + x] = static_cast<uint8_t>(std::min(255, static_cast<int>(f * static_cast<float>(s))));
        }
    }
    return out;
}

// Collects the whole window and takes the element at half its size. The window has an odd count,
// so this is the true median: index 4 of 9 for r = 1.
Bytes RefMedian(const Bytes& img, int w, int h, int r) {
    Bytes out(img.size());
    std::vector<uint8_t> win;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            win.clear();
            for (int dy = -r; dy <= r; ++dy) {
                for (int dx = -r; dx <= r; ++dx)
                    win.push_back(img[Reflect101(y + dy, h) * w + Reflect101(x + dx, w)]);
            }
            std::nth_element(win.begin(), win.begin() + win.size() / 2, win.end());
            out[y * w + x] = win[win.size() / 2];
        }
    }
    return out;
}

TEST(XrWindowFilters, MeanAndMedianMatchBruteForce) {
    struct Case {
        int w, h, r;
    };
    // The radius stays below both sizes in each case. A larger one would be refused by the
    // filters, and the 1 x 1 image needs r = 0 for Reflect101 to end.
    for (const Case& c :
         {Case{1, 1, 0}, Case{7, 5, 1}, Case{8, 6, 2}, Case{37, 23, 3}, Case{6, 40, 5}, Case{3, 2, 1},
          // The 3 x 3 mean's 16-pixel blocks: sensor sizes, a last block that
          // overlaps the one before, exactly one block.
          Case{80, 128, 1}, Case{64, 80, 1}, Case{36, 176, 1}, Case{256, 360, 1}, Case{17, 9, 1},
          Case{16, 3, 1}, Case{33, 12, 1}}) {
        // The seed depends on the case alone, so a failing size gets the same image on the next
        // run.
        const Bytes img = Random(c.w, c.h, static_cast<unsigned>(c.w * 131 + c.r));
        Bytes out(img.size(), 0xEE);
        ASSERT_EQ(XrMeanFilter_u8(img.data(), c.w, c.h, c.r, out.data()), 0);
        EXPECT_EQ(out, RefMean(img, c.w, c.h, c.r)) << "mean " << c.w << "x" << c.h << " r" << c.r;
        ASSERT_EQ(XrMedianFilter_u8(img.data(), c.w, c.h, c.r, out.data()), 0);
        EXPECT_EQ(out, RefMedian(img, c.w, c.h, c.r)) << "median " << c.w << "x" << c.h << " r" << c.r;
    }
}

TEST(XrWindowFilters, HandWorkedMeanAndMedian) {
    Bytes img(5 * 5, 0);
    // Index 12 is the centre of the 5 x 5 image; any 3 x 3 window that covers it averages 90 / 9 =
    // 10.
    img[12] = 90;
    Bytes out(img.size());
    ASSERT_EQ(XrMeanFilter_u8(img.data(), 5, 5, 1, out.data()), 0);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 5; ++x) {
            const bool near = std::abs(x - 2) <= 1 && std::abs(y - 2) <= 1;
            EXPECT_EQ(out[y * 5 + x], near ? 10 : 0) << x << "," << y;
        }
    }
    // One bright pixel among nine never reaches the middle of the sorted window, so the median
    // removes it.
    ASSERT_EQ(XrMedianFilter_u8(img.data(), 5, 5, 1, out.data()), 0);
    EXPECT_EQ(out, Bytes(25, 0));
    for (uint8_t v : {0, 1, 128, 254, 255}) {
        Bytes flat(6 * 4, v);
        ASSERT_EQ(XrMeanFilter_u8(flat.data(), 6, 4, 1, flat.data()), 0);  // in place
        EXPECT_EQ(flat, Bytes(24, v));
    }
}

TEST(XrWindowFilters, SizesBeyondSixteenBitsOfPaddedBytes) {
    // 255 x 255 with r = 1 pads to 257 x 257 = 66049 bytes, more than 16 bits.
    const Bytes img = Random(255, 255, 7);
    Bytes out(img.size());
    ASSERT_EQ(XrMeanFilter_u8(img.data(), 255, 255, 1, out.data()), 0);
    EXPECT_EQ(out, RefMean(img, 255, 255, 1));
    ASSERT_EQ(XrMedianFilter_u8(img.data(), 255, 255, 1, out.data()), 0);
    EXPECT_EQ(out, RefMedian(img, 255, 255, 1));
}

TEST(XrWindowFilters, PaddedCopiesBeyondThirtyTwoBitsAreRefused) {
    // 65535 x 65535 with r = 1 pads to 65537 x 65537 bytes, more than 32 bits:
    // refused as memory that cannot be had, before the (small) source is read.
    const Bytes tiny(16, 7);
    Bytes out(16, 0xEE);
    // 65537 * 65537 is 2^32 + 131073, so a 32-bit product would wrap to 131073 and ask for a far
    // too small buffer.
    EXPECT_EQ(XrMeanFilter_u8(tiny.data(), 65535, 65535, 1, out.data()), -2);
    EXPECT_EQ(XrMedianFilter_u8(tiny.data(), 65535, 65535, 2, out.data()), -2);
    EXPECT_EQ(out, Bytes(16, 0xEE));
}

TEST(XrWindowFilters, ErrorExits) {
    const Bytes img(4 * 3, 5);
    Bytes out(img.size(), 0xEE);
    EXPECT_EQ(XrMeanFilter_u8(nullptr, 4, 3, 1, out.data()), -1);
    // Radius 3 equals the height and cannot be mirrored. The mean reports this as -3 and the
    // median as -4, while -3 from the median means a null image, so the codes cannot be shared
    // between the two.
    EXPECT_EQ(XrMeanFilter_u8(img.data(), 4, 3, 3, out.data()), -3);
    EXPECT_EQ(XrMedianFilter_u8(nullptr, 4, 3, 1, out.data()), -3);
    EXPECT_EQ(XrMedianFilter_u8(img.data(), 4, 3, 3, out.data()), -4);
    // A width of zero counts as success with nothing to do, not as an error.
    EXPECT_EQ(XrMedianFilter_u8(img.data(), 0, 3, 1, out.data()), 0);
    EXPECT_EQ(out, Bytes(12, 0xEE));  // nothing written on any of these
    // A refused allocation fails with -2 before anything is written.
    const auto untouched = [&](int r) { return r == -2 && out == Bytes(12, 0xEE); };
    xrtest::WalkAllocFailures([&] { return XrMeanFilter_u8(img.data(), 4, 3, 1, out.data()); }, untouched,
                              [](int) {});
    // The marker is restored because a mean run that gets its memory writes into out.
    out.assign(12, 0xEE);
    xrtest::WalkAllocFailures([&] { return XrMedianFilter_u8(img.data(), 4, 3, 1, out.data()); }, untouched,
                              [](int) {});
}

TEST(XrWindowFilters, DispatchByCode) {
    Bytes img(6 * 5);
    // The values run from 10 to 20, so code 3 must stretch them to exactly 0 and 254.
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(10 + i % 11);
    Bytes out(img.size());
    // The dispatcher takes rows before columns, whereas the filters called below take width before
    // height.
    ASSERT_EQ(XrFilterDispatch(img.data(), 5, 6, 3, out.data()), 0);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 254);
    Bytes mean(img.size());
    XrMeanFilter_u8(img.data(), 6, 5, 1, mean.data());
    // Codes other than 2 and 3 tried here all give the plain mean of radius 1.
    for (uint8_t code : {0, 1, 4, 255}) {
        ASSERT_EQ(XrFilterDispatch(img.data(), 5, 6, code, out.data()), 0);
        EXPECT_EQ(out, mean) << int(code);
    }
    Bytes med(img.size());
    XrMedianFilter_u8(img.data(), 6, 5, 1, med.data());
    // Code 2 is the median followed by the mean; the second step runs in place on the median's
    // result.
    XrMeanFilter_u8(med.data(), 6, 5, 1, med.data());
    ASSERT_EQ(XrFilterDispatch(img.data(), 5, 6, 2, out.data()), 0);
    EXPECT_EQ(out, med);
    EXPECT_EQ(XrFilterDispatch(nullptr, 5, 6, 2, out.data()), -1);
    // One row cannot be mirrored by radius 1, so the median's -4 is passed on.
    EXPECT_EQ(XrFilterDispatch(img.data(), 1, 6, 2, out.data()), -4);  // a failed step is reported
}

TEST(XrCrossMedian, BordersTakeTheOppositeNeighbour) {
    const Bytes two = {1, 9, 5, 7};  // 2 x 2: each pixel with its two neighbours twice
    Bytes out(4);
    ASSERT_EQ(XrCrossMedian_u8(two.data(), 2, 2, out.data()), 0);
    // The first pixel sees 1, 9, 9, 5, 5, whose middle value is 5; the second sees 9, 1, 1, 7, 7
    // and gives 7.
    EXPECT_EQ(out, (Bytes{5, 7, 5, 7}));
    const Bytes img = Random(6, 5, 3);
    Bytes got(img.size());
    ASSERT_EQ(XrCrossMedian_u8(img.data(), 6, 5, got.data()), 0);
    auto at = [&](int x, int y) { return img[y * 6 + x]; };
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 6; ++x) {
            // A neighbour missing at a border is replaced by the opposite one, which then counts
            // twice.
            int v[5] = {at(x, y), at(x > 0 ? x - 1 : x + 1, y), at(x < 5 ? x + 1 : x - 1, y),
                        at(x, y > 0 ? y - 1 : y + 1), at(x, y < 4 ? y + 1 : y - 1)};
            XrSort5(v);
            EXPECT_EQ(got[y * 6 + x], v[2]) << x << "," << y;
        }
    }
    const Bytes line = {3, 8, 1};
    // With no row above or below, the pixel's own value counts three times out of five and is
    // therefore the median.
    ASSERT_EQ(XrCrossMedian_u8(line.data(), 3, 1, out.data()), 0);  // height 1 uses the pixel itself
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{3, 8, 1}));
}

TEST(XrSmallStats, SortQuantilesAndMiddles) {
    int32_t v[5] = {5, -1, 9, 3, 3};
    XrSort5(v);
    EXPECT_EQ(std::vector<int32_t>(v, v + 5), (std::vector<int32_t>{-1, 3, 3, 5, 9}));
    uint32_t hist[256] = {};
    hist[3] = 2;
    hist[10] = 5;
    uint16_t idx = 0;
    // The running total is 2 at index 3 and 7 at index 10, and the result is the first index whose
    // total reaches the threshold. A threshold of 8 is never reached and gives 256, which needs
    // the 16-bit index.
    const std::pair<uint32_t, uint16_t> cases[] = {{0, 0}, {1, 3}, {2, 3}, {3, 10}, {7, 10}, {8, 256}};
    for (auto [thr, want] : cases) {
        ASSERT_EQ(XrHistCumIndex(hist, &idx, thr), 0);
        EXPECT_EQ(idx, want) << thr;
    }
    EXPECT_EQ(XrHistCumIndex(nullptr, &idx, 1), -3);

    const float eight[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    float m = -1;
    GetMiddleValue(eight, &m);
    // For an even count the upper of the two middle values is taken: 5 and not 4 from 1 to 8.
    EXPECT_EQ(m, 5.0f);
    const float five[5] = {4, 1, 5, 2, 3};
    GetMiddleValueN(five, 5, &m);
    EXPECT_EQ(m, 3.0f);
    GetMiddleValueN(eight, 8, &m);
    EXPECT_EQ(m, 5.0f);
    xrtest::LogCapture log;
    // The reset makes an unwanted write by the next call visible.
    m = -1;
    GetMiddleValue(nullptr, &m);
    EXPECT_EQ(m, -1.0f);
    EXPECT_TRUE(log.Has("brenvolta-lib:GetMiddleValue...pData == NULL\n"));
    XrSafeAllocFailAt(1);
    GetMiddleValue(eight, &m);
    // The forced failure is switched off at once so that it cannot reach later allocations.
    XrSafeAllocFailAt(0);
    EXPECT_EQ(m, -1.0f);
}

TEST(XrSmallStats, MinMaxAndStretches) {
    const Bytes img = {10, 20, 15, 12, 10, 20};
    uint8_t lo = 0, hi = 0;
    XrMinMax_u8(img.data(), 3, 2, &lo, &hi);
    EXPECT_EQ(lo, 10);
    EXPECT_EQ(hi, 20);
    Bytes out(6);
    XrStretch254_u8(img.data(), 3, 2, out.data());
    // The range is 10, so 15 gives 5 * 254 / 10 = 127 and 12 gives 50.8, cut to 50.
    EXPECT_EQ(out, (Bytes{0, 254, 127, 50, 0, 254}));
    const Bytes flat(6, 7);
    XrStretch254_u8(flat.data(), 3, 2, out.data());
    EXPECT_EQ(out, Bytes(6, 0));

    const std::vector<float> f = {-1.0f, 0.0f, 1.0f, 3.0f};
    ASSERT_EQ(XrMinMaxToU8_32f(f.data(), 2, 2, out.data()), 0);
    // With a range of 4, the value 0 gives 255 / 4 = 63.75, which is cut to 63.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0, 63, 127, 255}));
    const std::vector<float> same(4, 2.5f);
    ASSERT_EQ(XrMinMaxToU8_32f(same.data(), 2, 2, out.data()), 0);
    // A flat float image becomes 255 here, while the byte stretch above turns a flat image into 0.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Bytes(4, 255));
    EXPECT_EQ(XrMinMaxToU8_32f(nullptr, 2, 2, out.data()), -1);

    // The results fit cutting off the fraction and then raising an even number by one: 4.9 becomes
    // 4 and then 5, and 0.5 becomes 0 and then 1.
    EXPECT_EQ(XrOddSize(4.9f), 5);
    EXPECT_EQ(XrOddSize(5.2f), 5);
    EXPECT_EQ(XrOddSize(6.0f), 7);
    EXPECT_EQ(XrOddSize(0.5f), 1);
}

}  // namespace
