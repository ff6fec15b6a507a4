// Grey-level morphology and the reflect-101 border rule: the index rule
// against a step-by-step bouncing model, dilation and erosion against a
// direct window scan over many shapes (even sizes, windows larger than the
// image), hand-worked fixtures, the structuring masks and the error exits.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sensorlib/imagecore/xr_morphology.h"
#include "sensorlib/imagecore/xr_simd.h"
#include "tests/sensorlib/imagecore/xr_filter_test_support.h"

namespace {

// The rule as stated: reflect step by step until the position is inside.
int32_t BounceModel(int32_t p, int32_t len) {
    if (p >= 0 && p < len) return p;
    if (len == 1) return 0;
    while (p < 0 || p >= len) p = p < 0 ? -p : 2 * len - p - 2;
    return p;
}

std::vector<uint8_t> DirectWindow(const std::vector<uint8_t>& src, int rows, int cols, int kw, int kh,
                                  bool max) {
    std::vector<uint8_t> out(src.size());
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            uint8_t m = max ? 0 : 255;
            for (int j = 0; j < kh; ++j) {
                for (int i = 0; i < kw; ++i) {
                    const int sy = XrReflect101Index(y - kh / 2 + j, rows);
                    const int sx = XrReflect101Index(x - kw / 2 + i, cols);
                    const uint8_t v = src[sy * cols + sx];
                    m = max ? std::max(m, v) : std::min(m, v);
                }
            }
            out[y * cols + x] = m;
        }
    }
    return out;
}

TEST(XrReflect101Index, MatchesTheBouncingRule) {
    EXPECT_EQ(XrReflect101Index(-1, 5), 1);
    EXPECT_EQ(XrReflect101Index(-2, 5), 2);
    EXPECT_EQ(XrReflect101Index(5, 5), 3);
    EXPECT_EQ(XrReflect101Index(6, 5), 2);
    EXPECT_EQ(XrReflect101Index(-9, 5), 1);
    EXPECT_EQ(XrReflect101Index(0, 1), 0);
    EXPECT_EQ(XrReflect101Index(7, 1), 0);
    for (int len = 1; len <= 9; ++len) {
        for (int p = -60; p <= 60; ++p) {
            ASSERT_EQ(XrReflect101Index(p, len), BounceModel(p, len)) << "p " << p << " len " << len;
        }
    }
    // Far positions fold in constant time and stay in range.
    EXPECT_EQ(XrReflect101Index(INT32_MIN, 2), BounceModel(0, 2));
    const int32_t far = XrReflect101Index(INT32_MAX, 7);
    EXPECT_TRUE(far >= 0 && far < 7);
}

TEST(XrMorphology, DilateAndErodeMatchTheDirectWindow) {
    struct Case {
        int rows, cols, kw, kh;
    };
    const Case cases[] = {
        {1, 1, 1, 1},
        {1, 1, 3, 3},
        {5, 7, 1, 1},
        {5, 7, 3, 3},
        {6, 5, 2, 2},
        {6, 5, 2, 1},
        {7, 3, 9, 1},
        {2, 6, 1, 7},
        {3, 3, 11, 11},
        {4, 9, 4, 6},
        {80, 128, 5, 5},
        {40, 196, 7, 3},
        {36, 176, 3, 9},
        {1, 20, 5, 5},
        {20, 1, 5, 5},
        // The sensor sizes with the windows of the quality road (3 and 7),
        // odd widths, and long windows (several doubling steps).
        {128, 80, 7, 7},
        {360, 256, 3, 3},
        {360, 256, 7, 7},
        {176, 36, 7, 7},
        {196, 40, 3, 3},
        {13, 21, 7, 7},
        {3, 40, 35, 1},
        {40, 3, 1, 37},
        {50, 60, 33, 34},
        {4, 5, 40, 40},
        // Output rows go by pairs down a ring of rows: an odd last row,
        // windows of up to 8 rows taller than the image, 16-pixel blocks
        // with a tail.
        {9, 13, 3, 8},
        {2, 5, 3, 7},
        {3, 33, 1, 5},
        {17, 31, 8, 8},
        // Rows of 32 pixels and more take the row kernel that shifts in
        // registers, with a last block that overlaps the one before.
        {9, 33, 8, 2},
        {11, 63, 2, 4},
        {21, 100, 6, 6},
        {5, 47, 4, 7},
    };
    // On a processor with AVX2 both the AVX2 kernels and their SSE2 twins.
    for (const bool wide : {true, false}) {
        g_xrAvx2Allowed = wide;
        for (const Case& c : cases) {
            const auto src = xrtest::RandomImage<uint8_t>(int64_t{c.rows} * c.cols, c.rows * 31 + c.kw, 255);
            std::vector<uint8_t> out(src.size());
            ASSERT_EQ(XrDilate_u8(src.data(), c.rows, c.cols, c.kw, c.kh, out.data()), 0);
            EXPECT_EQ(out, DirectWindow(src, c.rows, c.cols, c.kw, c.kh, true))
                << "dilate " << c.rows << "x" << c.cols << " k " << c.kw << "x" << c.kh;
            ASSERT_EQ(XrErode_u8(src.data(), c.rows, c.cols, c.kw, c.kh, out.data()), 0);
            EXPECT_EQ(out, DirectWindow(src, c.rows, c.cols, c.kw, c.kh, false))
                << "erode " << c.rows << "x" << c.cols << " k " << c.kw << "x" << c.kh;
            // In place gives the same result as into a separate buffer.
            std::vector<uint8_t> inPlace = src;
            ASSERT_EQ(XrDilate_u8(inPlace.data(), c.rows, c.cols, c.kw, c.kh, inPlace.data()), 0);
            EXPECT_EQ(inPlace, DirectWindow(src, c.rows, c.cols, c.kw, c.kh, true));
            inPlace = src;
            ASSERT_EQ(XrErode_u8(inPlace.data(), c.rows, c.cols, c.kw, c.kh, inPlace.data()), 0);
            EXPECT_EQ(inPlace, DirectWindow(src, c.rows, c.cols, c.kw, c.kh, false));
        }
    }
    g_xrAvx2Allowed = true;
}

TEST(XrMorphology, RunningPassesMatchTheDirectExtreme) {
    // Plateaus and ties exercise the lifetime rule of the running extreme.
    const auto src = xrtest::RandomImage<uint8_t>(9 * 64, 11, 3);
    for (int k : {1, 2, 3, 7, 16}) {
        const int count = 64 - k + 1;
        std::vector<uint8_t> mx(count), mn(count);
        XrRowMax_u8(src.data(), count, k, mx.data());
        XrRowMin_u8(src.data(), count, k, mn.data());
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(mx[i], *std::max_element(src.begin() + i, src.begin() + i + k)) << "k " << k;
            ASSERT_EQ(mn[i], *std::min_element(src.begin() + i, src.begin() + i + k)) << "k " << k;
        }
        // Column passes down the 9 rows, one output row per call, shared state.
        const int kv = k < 9 ? k : 9;
        std::vector<uint8_t> ext(64, 0), ext2(64, 0), out(64), out2(64);
        std::vector<uint32_t> age(64, 0), age2(64, 0);
        for (int y = 0; y + kv <= 9; ++y) {
            XrColMax_u8(src.data() + y * 64, 64, kv, out.data(), ext.data(), age.data());
            XrColMin_u8(src.data() + y * 64, 64, kv, out2.data(), ext2.data(), age2.data());
            for (int x = 0; x < 64; ++x) {
                uint8_t hi = 0, lo = 255;
                for (int j = 0; j < kv; ++j) {
                    hi = std::max(hi, src[(y + j) * 64 + x]);
                    lo = std::min(lo, src[(y + j) * 64 + x]);
                }
                ASSERT_EQ(out[x], hi);
                ASSERT_EQ(out2[x], lo);
            }
        }
    }
}

TEST(XrMorphology, HandWorkedFixtures) {
    // A single bright pixel: a 3 x 3 square under dilation, nothing under erosion.
    std::vector<uint8_t> img(5 * 5, 0);
    img[2 * 5 + 2] = 200;
    std::vector<uint8_t> out(img.size());
    ASSERT_EQ(XrDilate_u8(img.data(), 5, 5, 3, 3, out.data()), 0);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 5; ++x) {
            const bool inside = y >= 1 && y <= 3 && x >= 1 && x <= 3;
            EXPECT_EQ(out[y * 5 + x], inside ? 200 : 0) << x << "," << y;
        }
    }
    ASSERT_EQ(XrErode_u8(img.data(), 5, 5, 3, 3, out.data()), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(25, 0));

    // kw 2: the pixel and its left neighbour, column -1 read as column 1.
    const uint8_t row[3] = {5, 1, 9};
    uint8_t r2[3];
    ASSERT_EQ(XrDilate_u8(row, 1, 3, 2, 1, r2), 0);
    EXPECT_EQ(std::vector<uint8_t>(r2, r2 + 3), (std::vector<uint8_t>{5, 5, 9}));

    // A constant image is unchanged by both.
    std::vector<uint8_t> flat(4 * 6, 77);
    ASSERT_EQ(XrErode_u8(flat.data(), 4, 6, 3, 5, out.data()), 0);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 24), flat);
}

TEST(XrMorphology, ErrorExits) {
    uint8_t buf[16] = {};
    EXPECT_EQ(XrDilate_u8(nullptr, 4, 4, 3, 3, buf), -1);
    EXPECT_EQ(XrErode_u8(buf, 4, 4, 3, 3, nullptr), -1);
    EXPECT_EQ(XrDilate_u8(buf, 0, 4, 3, 3, buf), -1);
    EXPECT_EQ(XrDilate_u8(buf, 4, 0, 3, 3, buf), -1);
    EXPECT_EQ(XrDilate_u8(buf, 4, 4, 0, 3, buf), -1);
    EXPECT_EQ(XrErode_u8(buf, 4, 4, 3, -1, buf), -1);

    const auto src = xrtest::RandomImage<uint8_t>(9 * 11, 3, 255);
    std::vector<uint8_t> dst(src.size());
    for (bool dilate : {true, false}) {
        const int n = xrtest::WalkStatusFailures<uint8_t>(
            dst, 0xAB,
            [&] {
                return dilate ? XrDilate_u8(src.data(), 9, 11, 3, 5, dst.data())
                              : XrErode_u8(src.data(), 9, 11, 3, 5, dst.data());
            },
            {-2});
        EXPECT_EQ(n, 5);
    }
}

TEST(XrGetStructElement, Shapes) {
    uint8_t m[25];
    ASSERT_EQ(XrGetStructElement(m, 5, 5, 2), 0);
    const uint8_t ellipse[25] = {0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 1, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(m, m + 25), std::vector<uint8_t>(ellipse, ellipse + 25));

    uint8_t c[15];
    ASSERT_EQ(XrGetStructElement(c, 5, 3, 1), 0);  // 5 columns, 3 rows
    const uint8_t cross[15] = {0, 0, 1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(c, c + 15), std::vector<uint8_t>(cross, cross + 15));

    ASSERT_EQ(XrGetStructElement(c, 5, 3, 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(c, c + 15), std::vector<uint8_t>(15, 1));

    uint8_t untouched[4] = {9, 9, 9, 9};
    EXPECT_EQ(XrGetStructElement(untouched, 1, 4, 0), 0);
    EXPECT_EQ(untouched[0], 9);
    EXPECT_EQ(XrGetStructElement(nullptr, 5, 5, 0), 0);
}

}  // namespace
