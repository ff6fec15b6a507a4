// Input preparation: the Q12 resize of the single-image models (hand-worked
// weights, the unsigned sum, one-row sources), the pair preparation (inverse
// alignment, saturated bands, warp with its mask, half-pixel float resize,
// allocation failures) and the region and windowed preparations.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/predict/xr_model_input.h"
#include "sensorlib/predict/xr_pair_input.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

TEST(XrModelInput, EqualSizesCopyEveryPixelBeforeTheDivision) {
    std::vector<uint8_t> img(80 * 64);
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 7);
    img[0] = 255;
    img[1] = 0;
    std::vector<float> out(80 * 64);
    ASSERT_EQ(XrPrepModelInput(img.data(), 80, 64, 80, 64, out.data()), 0);
    for (size_t i = 0; i < img.size(); ++i) ASSERT_EQ(out[i], static_cast<float>(img[i]) / 255.0f) << i;
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 0.0f);
}

TEST(XrModelInput, TallImageRowsBlendWithQ12Weights) {
    // 196 rows into 120: fy = 196 * 2048 / 120 - 2048 = 1297 for row 0.
    std::vector<uint8_t> img(196 * 40, 0);
    for (int x = 0; x < 40; ++x) {
        img[x] = 100;
        img[40 + x] = 200;
    }
    std::vector<float> out(120 * 40);
    ASSERT_EQ(XrPrepModelInput(img.data(), 196, 40, 120, 40, out.data()), 0);
    // (100 * 2799 + 200 * 1297) * 4096 + 2^23 >> 24 = 132.
    const uint8_t want = static_cast<uint8_t>(((100u * 2799u + 200u * 1297u) * 4096u + 8388608u) >> 24);
    EXPECT_EQ(want, 132);
    for (int x = 0; x < 40; ++x) EXPECT_EQ(out[x], 132.0f / 255.0f) << x;
}

TEST(XrModelInput, FullScaleSumsDoNotOverflowAndOneRowSourcesStayInside) {
    // Upscaling all-255 reaches 255 * 4096 * 4096 + 2^23 = 4,286,578,688.
    std::vector<uint8_t> white(2 * 2, 255);
    std::vector<uint8_t> dst(5 * 5, 0);
    XrPrepResize_8u(white.data(), 2, 2, dst.data(), 5, 5);
    for (uint8_t v : dst) EXPECT_EQ(v, 255);
    // A single row (or column) is used for both neighbours.
    const std::vector<uint8_t> row = {10, 20, 30, 40};
    std::vector<uint8_t> tall(3 * 4, 0);
    XrPrepResize_8u(row.data(), 1, 4, tall.data(), 3, 4);
    for (int r = 0; r < 3; ++r) {
        for (int x = 0; x < 4; ++x) EXPECT_EQ(tall[r * 4 + x], row[x]);
    }
    std::vector<uint8_t> wide(2 * 3, 0);
    const std::vector<uint8_t> col = {50, 150};
    XrPrepResize_8u(col.data(), 2, 1, wide.data(), 2, 3);
    EXPECT_EQ(wide, (std::vector<uint8_t>{50, 50, 50, 150, 150, 150}));
    std::vector<uint8_t> untouched(4, 9);
    XrPrepResize_8u(row.data(), 1, 4, untouched.data(), 0, 4);
    EXPECT_EQ(untouched[0], 9);
}

TEST(XrModelInput, RefusedWorkBufferFailsThePreparation) {
    std::vector<uint8_t> img(40 * 40, 1);
    std::vector<float> out(40 * 40, -1.0f);
    xrtest::WalkAllocFailures([&] { return XrPrepModelInput(img.data(), 40, 40, 40, 40, out.data()); },
                              [](int32_t r) { return r == -1; }, [](int32_t) {});
    // No image (or an empty one) is refused rather than judged as a black input.
    std::fill(out.begin(), out.end(), -1.0f);
    EXPECT_EQ(XrPrepModelInput(nullptr, 40, 40, 40, 40, out.data()), -1);
    EXPECT_EQ(XrPrepModelInput(img.data(), 0, 40, 40, 40, out.data()), -1);
    EXPECT_EQ(out[0], -1.0f);
}

TEST(XrPairInput, InverseOfARotationAndOfASingularAlignment) {
    const float m[6] = {0, -1, 5, 1, 0, 2};  // live (x, y) -> (5 - y, x + 2)
    float inv[6];
    XrInvertAffine(m, inv);
    const float want[6] = {0, 1, -2, -1, 0, 5};  // enrolled (X, Y) -> (Y - 2, 5 - X)
    for (int i = 0; i < 6; ++i) EXPECT_EQ(inv[i], want[i]) << i;
    const float singular[6] = {1, 2, 3, 2, 4, 6};
    XrInvertAffine(singular, inv);
    for (float v : inv) EXPECT_EQ(v, 0.0f);
}

// A rows x cols live image with values 100 unless a row is given.
std::vector<float> Rows(int rows, int cols, const std::vector<std::pair<int, float>>& set) {
    std::vector<float> img(static_cast<size_t>(rows) * cols, 100.0f);
    for (const auto& [r, v] : set) {
        for (int x = 0; x < cols; ++x) img[static_cast<size_t>(r) * cols + x] = v;
    }
    return img;
}

bool RowIs(const std::vector<float>& img, int cols, int r, float v) {
    for (int x = 0; x < cols; ++x) {
        if (img[static_cast<size_t>(r) * cols + x] != v) return false;
    }
    return true;
}

TEST(XrPairInput, SaturatedBandsAreClearedUpToTheFirstValidRow) {
    // Top: rows 0-2 saturated, row 3 valid. Bottom: rows 8-9 saturated, row 7 valid.
    auto img = Rows(10, 8, {{0, 255}, {1, 255}, {2, 250}, {8, 246}, {9, 255}});
    XrClearSaturatedBands(img.data(), 10, 8);
    for (int r = 0; r < 10; ++r) {
        const bool cleared = r <= 3 || r >= 7;
        EXPECT_TRUE(RowIs(img, 8, r, cleared ? 0.0f : 100.0f)) << r;
    }
    // Row 0 already valid: nothing at the top; all saturated: nothing anywhere.
    auto valid_top = Rows(6, 8, {{1, 255}});
    XrClearSaturatedBands(valid_top.data(), 6, 8);
    EXPECT_TRUE(RowIs(valid_top, 8, 1, 255.0f));
    auto white = std::vector<float>(6 * 8, 255.0f);
    XrClearSaturatedBands(white.data(), 6, 8);
    for (float v : white) EXPECT_EQ(v, 255.0f);
    // A row of exactly 5 valid values (the rest below 1) does not end the band.
    auto five = Rows(6, 8, {{0, 255}, {1, 0.5f}});
    for (int x = 0; x < 5; ++x) five[8 + x] = 10.0f;
    int32_t first = -1, last = -1;
    XrScanSaturatedRows(five.data(), 8, 0, 5, 1, &first, &last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 2);
}

// The limits of a valid value: 245 is still valid (above it is saturated)
// and exactly 1.0 is valid, so a row of eight such values ends the band.
TEST(XrPairInput, ValuesOf245AndOfOneAreValid) {
    for (const float v : {245.0f, 1.0f}) {
        SCOPED_TRACE(v);
        auto img = Rows(6, 8, {{0, 255}, {1, v}});
        int32_t first = -1, last = -1;
        XrScanSaturatedRows(img.data(), 8, 0, 5, 1, &first, &last);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(last, 1);
    }
}

TEST(XrPairInput, IdentityAlignmentLeavesRowZeroAndColumnZeroOutside) {
    const int rows = 5, cols = 6;
    std::vector<float> live(rows * cols), enrolled(rows * cols);
    for (int i = 0; i < rows * cols; ++i) {
        live[i] = static_cast<float>(i + 1);
        enrolled[i] = 200.0f;
    }
    live[2 * cols + 3] = 0.0f;  // a warped value of exactly 0 leaves the mask at 0
    const float identity[6] = {1, 0, 0, 0, 1, 0};
    std::vector<float> a(rows * cols), b(rows * cols);
    ASSERT_EQ(XrPrepFakeFingerPairInput(enrolled.data(), live.data(), a.data(), b.data(), identity, rows,
                                        cols, rows, cols),
              0);
    for (int r = 0; r < rows; ++r) {
        for (int x = 0; x < cols; ++x) {
            const int k = r * cols + x;
            const bool outside = r == 0 || x == 0 || k == 2 * cols + 3;
            EXPECT_EQ(b[k], outside ? 0.0f : static_cast<float>(static_cast<double>(k + 1) / 255.0))
                << r << "," << x;
            EXPECT_EQ(a[k], outside ? 0.0f : static_cast<float>(200.0 / 255.0)) << r << "," << x;
        }
    }
}

TEST(XrPairInput, WarpSamplesBilinearlyAndMarksItsMask) {
    const int rows = 4, cols = 4;
    std::vector<float> src(16);
    for (int i = 0; i < 16; ++i) src[i] = static_cast<float>(i);
    // Shift by half a pixel right and down: destination (r, c) samples (c + 0.5, r + 0.5).
    const float inv[6] = {1, 0, 0.5f, 0, 1, 0.5f};
    std::vector<float> dst(16, 0.0f), mask(16, 0.0f);
    EXPECT_EQ(XrWarpAffineInverse_32f(src.data(), dst.data(), mask.data(), inv, rows, cols), 0);
    // (0.5, 0.5): mean of 0, 1, 4, 5; (2.5, 2.5): mean of 10, 11, 14, 15; (3.5, ...) is outside.
    EXPECT_EQ(dst[0], 2.5f);
    EXPECT_EQ(dst[2 * 4 + 2], 12.5f);
    EXPECT_EQ(mask[0], 1.0f);
    EXPECT_EQ(dst[3], 0.0f);
    EXPECT_EQ(mask[3], 0.0f);
    // A sample exactly on the last row and column reads no neighbour beyond it.
    const float last[6] = {0, 0, 3, 0, 0, 3};
    std::fill(dst.begin(), dst.end(), 0.0f);
    XrWarpAffineInverse_32f(src.data(), dst.data(), mask.data(), last, rows, cols);
    EXPECT_EQ(dst[0], 15.0f);
    // Fill where the mask is exactly 0, paint white where it is exactly 1.
    std::vector<float> m = {0.0f, 1.0f, 0.5f, 0.0f};
    std::vector<float> img = {7, 7, 7, 7};
    XrMaskedFill_32f(img.data(), m.data(), 2, 2, -1.0f);
    EXPECT_EQ(img, (std::vector<float>{-1, 7, 7, -1}));
    XrMaskPaint_32f(m.data(), img.data(), 2, 2);
    EXPECT_EQ(img, (std::vector<float>{-1, 255, 7, -1}));
}

TEST(XrPairInput, ResizeUsesHalfPixelCentresAndClampsAtTheEdges) {
    // 196 x 40 to 160 x 40: columns copied, rows at (r + 0.5) * 1.225 - 0.5.
    std::vector<float> src(196 * 40);
    for (int r = 0; r < 196; ++r) {
        for (int x = 0; x < 40; ++x) src[r * 40 + x] = static_cast<float>(r);
    }
    std::vector<float> dst(160 * 40);
    XrResizeBilinear_32f(src.data(), 196, 40, dst.data(), 160, 40);
    for (int r = 0; r < 160; ++r) {
        const double sy = (r + 0.5) * 1.225 - 0.5;
        EXPECT_NEAR(dst[r * 40], sy, 1e-4) << r;
        EXPECT_EQ(dst[r * 40 + 39], dst[r * 40]);
    }
    // Upscaling clamps before the first and after the last pair of rows.
    const std::vector<float> two = {10, 20};  // 2 rows, 1 column
    std::vector<float> four(4);
    XrResizeBilinear_32f(two.data(), 2, 1, four.data(), 4, 1);
    EXPECT_EQ(four, (std::vector<float>{10, 12.5f, 17.5f, 20}));
    // One row high: that row for both neighbours.
    const std::vector<float> one = {1, 2, 3};
    std::vector<float> three(9, -1.0f);
    XrResizeBilinear_32f(one.data(), 1, 3, three.data(), 3, 3);
    for (int r = 0; r < 3; ++r) {
        for (int x = 0; x < 3; ++x) EXPECT_EQ(three[r * 3 + x], one[x]);
    }
}

TEST(XrPairInput, RefusedWorkBufferLeavesTheOutputsUntouched) {
    std::vector<float> live(20 * 10, 100.0f), enrolled(20 * 10, 100.0f);
    std::vector<float> a(16 * 8, -3.0f), b(16 * 8, -3.0f);
    const float identity[6] = {1, 0, 0, 0, 1, 0};
    xrtest::WalkAllocFailures(
        [&] {
            return XrPrepFakeFingerPairInput(enrolled.data(), live.data(), a.data(), b.data(), identity, 20,
                                             10, 16, 8);
        },
        [&](int32_t r) { return r == -1 && a[0] == -3.0f && b[0] == -3.0f; }, [](int32_t) {});
    std::fill(a.begin(), a.end(), -3.0f);
    EXPECT_EQ(
        XrPrepFakeFingerPairInput(enrolled.data(), live.data(), a.data(), b.data(), nullptr, 20, 10, 16, 8),
        -1);
    EXPECT_EQ(XrPrepFakeFingerPairInput(nullptr, live.data(), a.data(), b.data(), identity, 20, 10, 16, 8),
              -1);
    EXPECT_EQ(a[0], -3.0f);
}

TEST(XrRegionInput, DarkBoxIsZScoredPaddedWholeAndCentred) {
    std::vector<float> img(20 * 20, 200.0f);
    std::vector<float> out(16 * 16, -5.0f);
    EXPECT_EQ(XrPrepDarkBoxInput(img.data(), 20, 20, 16, 16, out.data()), -1);  // no dark row
    EXPECT_EQ(out[0], -5.0f);
    // Dark block: rows 5..14 (12 dark values each), columns 4..15 (10 each).
    std::vector<float> crop;
    for (int r = 5; r <= 14; ++r) {
        for (int x = 4; x <= 15; ++x) {
            img[r * 20 + x] = static_cast<float>(10 + r);
            crop.push_back(static_cast<float>(10 + r));
        }
    }
    ASSERT_EQ(XrPrepDarkBoxInput(img.data(), 20, 20, 16, 16, out.data()), 0);
    // Reference z-score of the 10 x 12 crop.
    double sum = 0;
    for (float v : crop) sum += v;
    const float mean = static_cast<float>(sum) / 120.0f;
    float sq = 0;
    for (float v : crop) sq += (v - mean) * (v - mean);
    const float div = static_cast<float>(std::sqrt(static_cast<double>(sq) / 119.0) + 0.1);
    EXPECT_FLOAT_EQ(out[0], (15.0f - mean) / div);
    EXPECT_FLOAT_EQ(out[9 * 16 + 11], (24.0f - mean) / div);  // the crop's last row and column are kept
    EXPECT_EQ(out[10 * 16 + 0], 0.0f);                        // padding below
    EXPECT_EQ(out[0 * 16 + 12], 0.0f);                        // padding to the right
}

// A dark box needs rows with more than 8 and columns with more than 5
// values below 128: a dark rectangle of R rows x C columns gives C dark
// values in each of its rows and R in each of its columns.
TEST(XrRegionInput, DarkBoxCountsAndDarkLevel) {
    struct Case {
        int rows, cols;
        float value;
        bool found;
    };
    const Case cases[] = {
        {6, 9, 127.0f, true},   // 9 > 8 per row, 6 > 5 per column
        {6, 8, 127.0f, false},  // rows hold only 8
        {5, 9, 127.0f, false},  // columns hold only 5
        {6, 9, 128.0f, false},  // 128 is not below 128
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols << " at " << c.value);
        std::vector<float> img(20 * 20, 200.0f);
        for (int r = 3; r < 3 + c.rows; ++r) {
            for (int x = 2; x < 2 + c.cols; ++x) img[r * 20 + x] = c.value;
        }
        ST_CnnCrop record{};
        float* crop = XrDarkBoxCrop_32f(img.data(), 20, 20, &record);
        EXPECT_EQ(crop != nullptr, c.found);
        if (crop != nullptr) {
            EXPECT_EQ(record.height, c.rows);
            EXPECT_EQ(record.width, c.cols);
        }
        XrSafeFree(crop);
    }
}

// A box larger than the model: the window starts at ((11 - 8) / 2, (14 - 9)
// / 2) = (1, 2), both truncated.
TEST(XrRegionInput, DarkBoxLargerThanTheModelIsCentredTruncating) {
    std::vector<float> img(20 * 20, 200.0f);
    std::vector<float> crop;  // box values (r x 14 + c) / 2, all dark
    for (int r = 0; r < 11; ++r) {
        for (int x = 0; x < 14; ++x) {
            img[(3 + r) * 20 + 2 + x] = static_cast<float>(r * 14 + x) * 0.5f;
            crop.push_back(static_cast<float>(r * 14 + x) * 0.5f);
        }
    }
    std::vector<float> out(8 * 9);
    ASSERT_EQ(XrPrepDarkBoxInput(img.data(), 20, 20, 8, 9, out.data()), 0);
    double sum = 0;
    for (float v : crop) sum += v;
    const float mean = static_cast<float>(sum) / 154.0f;
    float sq = 0;
    for (float v : crop) sq += (v - mean) * (v - mean);
    const float div = static_cast<float>(std::sqrt(static_cast<double>(sq) / 153.0) + 0.1);
    EXPECT_FLOAT_EQ(out[0], (crop[1 * 14 + 2] - mean) / div);
    EXPECT_FLOAT_EQ(out[7 * 9 + 8], (crop[8 * 14 + 10] - mean) / div);
}

TEST(XrRegionInput, BoxCropOfAnEmptyMaskIsRefused) {
    std::vector<float> img(5 * 5), mask(5 * 5, 0.0f), out(4, -2.0f);
    for (int i = 0; i < 25; ++i) img[i] = static_cast<float>(i);
    EXPECT_EQ(XrPrepBoxCropInput(img.data(), mask.data(), 5, 5, out.data(), 2, 2), -1);
    EXPECT_EQ(out[0], -2.0f);
    // Box rows 2..3, columns 1..2: values 11, 12, 16, 17, resized 1:1 and z-scored.
    mask[2 * 5 + 1] = 1.0f;
    mask[3 * 5 + 2] = 1.0f;
    ASSERT_EQ(XrPrepBoxCropInput(img.data(), mask.data(), 5, 5, out.data(), 2, 2), 0);
    const float mean = 14.0f;
    const float div = static_cast<float>(std::sqrt((9.0 + 4.0 + 4.0 + 9.0) / 3.0) + 0.1);
    EXPECT_FLOAT_EQ(out[0], (11.0f - mean) / div);
    EXPECT_FLOAT_EQ(out[3], (17.0f - mean) / div);
    int32_t t, b, l, r;
    EXPECT_EQ(XrNonZeroBox_32f(mask.data(), 5, 5, &t, &b, &l, &r), 0);
    EXPECT_EQ(t, 2);
    EXPECT_EQ(b, 3);
    EXPECT_EQ(l, 1);
    EXPECT_EQ(r, 2);
}

TEST(XrWindowInput, BestRowWindowConsidersTheLastWindowAndRefusesShortImages) {
    const int rows = 50, cols = 4;
    std::vector<float> mask(rows * cols, 0.0f);
    for (int k = 10 * cols; k < rows * cols; ++k) mask[k] = 1.0f;  // rows 10..49
    std::vector<float> buffer(40 * cols, 0.0f);
    ST_CnnWindow w{buffer.data(), -1, -1, -1};
    ASSERT_EQ(XrBestRowWindow_32f(mask.data(), rows, cols, &w), 0);
    EXPECT_EQ(w.start, 10 * cols);
    EXPECT_EQ(w.end, 50 * cols);
    EXPECT_EQ(w.count, 160);
    EXPECT_EQ(buffer[0], 1.0f);
    EXPECT_EQ(XrBestRowWindow_32f(mask.data(), 39, cols, &w), -1);
}

TEST(XrWindowInput, BestBandSkipsBandsPastTheImage) {
    const int rows = 120, cols = 2;
    std::vector<float> mask(rows * cols, 0.0f);
    for (int k = 40 * cols; k < 80 * cols; ++k) mask[k] = 1.0f;
    std::vector<float> buffer(40 * cols, 0.0f);
    ST_CnnWindow w{buffer.data(), 0, 0, 0};
    XrBestBand_32f(mask.data(), cols, rows, &w);  // 80 > 120 * 2 * 0.333 = 79
    EXPECT_EQ(w.count, 80);
    EXPECT_EQ(w.start, 40 * cols);
    EXPECT_EQ(w.end, 80 * cols);
    mask[41 * cols] = 0.0f;  // 79 is not above 79
    XrBestBand_32f(mask.data(), cols, rows, &w);
    EXPECT_EQ(w.count, -1);
    EXPECT_EQ(w.start, -1);
}

TEST(XrWindowInput, RefusedWorkBufferIsReportedAsAFailure) {
    std::vector<float> live(40 * 40, 100.0f), enrolled(40 * 40, 100.0f), a(160 * 40), b(160 * 40);
    const float identity[6] = {1, 0, 0, 0, 1, 0};
    xrtest::WalkAllocFailures(
        [&] {
            return XrPrepFakeFingerPairInputWindow(enrolled.data(), live.data(), nullptr, nullptr, a.data(),
                                                   b.data(), identity, 40, 40, 160, 40);
        },
        [](int32_t r) { return r == -1; }, [](int32_t) {});
    EXPECT_EQ(XrPrepFakeFingerPairInputWindow(enrolled.data(), live.data(), nullptr, nullptr, a.data(),
                                              b.data(), identity, 39, 40, 160, 40),
              -1);
}

}  // namespace
