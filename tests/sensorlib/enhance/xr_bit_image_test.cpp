// Bit images and the float steps of the main binarisation: the bit layout
// and its bounds, the Gaussian mask's worked values, the symmetric fills
// against their index rule, XrGaussImg against a direct two-dimensional sum
// and XrQuantiImg against a direct 11 x 11 window, each with its failure
// lines and allocation walks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sensorlib/enhance/xr_bit_image.h"
#include "tests/sensorlib/enhance/xr_enhance_test_support.h"

namespace {

using enhtest::Bytes;
using enhtest::FloatAt;
using enhtest::ImageOf;
using enhtest::Symmetric;

TEST(XrBitValue, LayoutAndBounds) {
    uint64_t words[2] = {0, 0};
    ASSERT_EQ(XrSetBitValue(words, 63, 2, 1), 0);
    EXPECT_EQ(words[0], uint64_t{1} << 63);
    ASSERT_EQ(XrSetBitValue(words, 64, 2, 1), 0);
    ASSERT_EQ(XrSetBitValue(words, 70, 2, 1), 0);
    EXPECT_EQ(words[1], (uint64_t{1} << 6) | 1u);
    // Little-endian bytes: pixel i is bit i mod 8 of byte i / 8.
    const auto* bytes = reinterpret_cast<const uint8_t*>(words);
    EXPECT_EQ(bytes[70 / 8], (1u << (70 % 8)) | 1u);  // pixels 64 and 70 share byte 8
    uint8_t v = 9;
    ASSERT_EQ(XrGetBitValue(words, 62, 2, &v), 0);
    EXPECT_EQ(v, 0);  // the neighbour of a set bit stays clear
    ASSERT_EQ(XrSetBitValue(words, 63, 2, 0), 0);
    ASSERT_EQ(XrGetBitValue(words, 63, 2, &v), 0);
    EXPECT_EQ(v, 0);
    ASSERT_EQ(XrGetBitValue(words, 64, 2, &v), 0);
    EXPECT_EQ(v, 1);
    xrtest::LogCapture log;
    v = 7;
    EXPECT_EQ(XrGetBitValue(words, 64, 1, &v), -1);
    EXPECT_EQ(v, 7);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrGetBitValue...!pArr || index >= arrLen\n"));
    EXPECT_EQ(XrSetBitValue(nullptr, 0, 1, 1), -1);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrSetBitValue...!pArr || index >= arrLen\n"));
}

TEST(XrBitsAboveHalf, ExactlyOneHalfIsNotAbove) {
    // One row of 3 x 2 floats (widthStep 16 bytes, 4 floats); bit index y x 3 + x.
    const XrSize size{2, 3};
    XrImage* q = XrCreateImage(&size, DEPTH_32F);
    const float v[2][3] = {{0.5f, std::nextafter(0.5f, 1.0f), std::nextafter(0.5f, 0.0f)},
                           {0.0f, 1.0f, 0.75f}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) reinterpret_cast<float*>(q->imageData + y * q->widthStep)[x] = v[y][x];
    }
    uint64_t words[1] = {~uint64_t{0}};
    ASSERT_EQ(XrBitsAboveHalf(q, 3, words, 1), 0);
    EXPECT_EQ(words[0] & 0x3f, 0b110010u);  // pixels 1, 4 and 5
    XrReleaseImage(&q);
}

XrImage* FloatImageOf(const std::vector<float>& v, int cols, int rows);

// The per-pixel rule of XrSetBitValue, pixel by pixel in scan order: the
// reference for the bulk path (return code and every word).
int16_t RefBitsAboveHalf(const std::vector<float>& v, int cols, int rows, int32_t width, uint64_t* words,
                         uint16_t wordCount) {
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const auto i = static_cast<uint16_t>(y * width + x);
            if (XrSetBitValue(words, i, wordCount, v[static_cast<size_t>(y) * cols + x] > 0.5f ? 1 : 0) !=
                0) {
                return -1;
            }
        }
    }
    return 0;
}

TEST(XrBitsAboveHalf, EveryIndexRangeGivesThePixelByPixelBitsAndCode) {
    struct Case {
        int cols, rows;
        int32_t width;
        uint16_t wordCount;
    };
    // Last bit index (rows - 1) * width + cols - 1 against the words' end and
    // the 16-bit index: on it, one past it, overlapping rows (width < cols,
    // later pixels win), a wrapped index (past 65535), and the sensor sizes.
    const Case cases[] = {
        {80, 128, 80, 160},    {64, 80, 64, 80},    {40, 196, 40, 123},    {36, 176, 36, 99},
        {10, 7, 10, 2},        {10, 7, 9, 1},       {10, 7, 10, 1},        {5, 4, 3, 1},
        {256, 256, 256, 1024}, {2, 32769, 2, 1025}, {300, 300, 300, 1024}, {300, 300, 300, 1023},
        {4, 3, -2, 1},  // negative indices wrap to the top of the 16 bits and lie past the word
    };
    for (const auto& c : cases) {
        std::vector<float> v(static_cast<size_t>(c.cols) * c.rows);
        const auto r = xrtest::RandomImage<uint32_t>(static_cast<int64_t>(v.size()), 3, 3);
        for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(r[i]) * 0.25f;  // 0, 0.25, 0.5, 0.75
        v[0] = std::nanf("");
        v[1] = 0.0f;
        // The last row above one half: where its indices wrap onto the first
        // pixels' bits, those bits differ from the first row's.
        for (int x = 0; x < c.cols; ++x) v[static_cast<size_t>(c.rows - 1) * c.cols + x] = 1.0f;
        XrImage* q = FloatImageOf(v, c.cols, c.rows);
        std::vector<uint64_t> got(c.wordCount + 1u, 0x5a5a5a5a5a5a5a5aull), want = got;
        xrtest::LogCapture log;
        const int16_t code = XrBitsAboveHalf(q, c.width, got.data(), c.wordCount);
        EXPECT_EQ(code, RefBitsAboveHalf(v, c.cols, c.rows, c.width, want.data(), c.wordCount))
            << c.cols << "x" << c.rows << " w" << c.width << " n" << c.wordCount;
        EXPECT_EQ(got, want) << c.cols << "x" << c.rows << " w" << c.width << " n" << c.wordCount;
        EXPECT_EQ(log.Has("brenvolta-lib:XrGenBinImg...XrSetBitValue != 0\n"), code != 0);
        XrReleaseImage(&q);
    }
}

// The separable convolution in its stated order: along the row (centre tap,
// then each symmetric pair summed as integers, tap 0 first), then down the
// columns the same way, all in float. Exact: the fast loop keeps each pixel's order.
std::vector<float> RefConv(const Bytes& px, int cols, int rows, const float* m, int size) {
    const int h = size / 2, oc = cols - 2 * h, orows = rows - 2 * h;
    std::vector<float> t(static_cast<size_t>(rows) * oc), out(static_cast<size_t>(orows) * oc);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < oc; ++x) {
            const uint8_t* s = &px[static_cast<size_t>(y) * cols + x];
            float v = static_cast<float>(s[h]) * m[h];
            for (int j = 0; j < h; ++j) v += static_cast<float>(s[j] + s[2 * h - j]) * m[j];
            t[static_cast<size_t>(y) * oc + x] = v;
        }
    }
    for (int y = 0; y < orows; ++y) {
        for (int x = 0; x < oc; ++x) {
            float v = t[static_cast<size_t>(y + h) * oc + x] * m[h];
            for (int j = 0; j < h; ++j) {
                v += (t[static_cast<size_t>(y + j) * oc + x] +
                      t[static_cast<size_t>(y + 2 * h - j) * oc + x]) *
                     m[j];
            }
            out[static_cast<size_t>(y) * oc + x] = v;
        }
    }
    return out;
}

TEST(XrGenConvImg, BitsOfTheStatedOrderAtSensorSizes) {
    for (const auto s : enhtest::kSensorSizes) {
        for (float sigma : {0.8f, 1.7f}) {
            const Bytes px = enhtest::RandomBytes(s.cols, s.rows, static_cast<uint32_t>(s.rows));
            XrImage* src = ImageOf(px, s.cols, s.rows);
            uint16_t size = 0;
            float* m = nullptr;
            ASSERT_EQ(XrGenConvMask(&sigma, &size, &m), 0);
            XrImage* out = nullptr;
            ASSERT_EQ(XrGenConvImg(src, &size, m, &out), 0);
            const auto ref = RefConv(px, s.cols, s.rows, m, size);
            const int oc = s.cols - 2 * (size / 2);
            ASSERT_EQ(out->width, oc);
            for (int y = 0; y < out->height; ++y) {
                for (int x = 0; x < oc; ++x) {
                    ASSERT_EQ(FloatAt(out, x, y), ref[static_cast<size_t>(y) * oc + x])
                        << s.cols << " " << x << "," << y;
                }
            }
            XrReleaseImage(&out);
            XrSafeFree(m);
            XrReleaseImage(&src);
        }
    }
}

TEST(XrGenConvMask, WorkedValuesAndReplacement) {
    float sigma = 0.8f;
    uint16_t size = 0;
    float* mask = nullptr;
    ASSERT_EQ(XrGenConvMask(&sigma, &size, &mask), 0);
    ASSERT_EQ(size, 5);
    const float expect[5] = {0.021930f, 0.228512f, 0.499116f, 0.228512f, 0.021930f};
    float sum = 0.0f;
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(mask[i], expect[i], 2e-6) << i;
        sum += mask[i];
    }
    EXPECT_NEAR(sum, 1.0f, 1e-6);
    const int64_t live = XrSafeAllocLiveBlocks();
    sigma = 0.1f;  // round(0.6) = 1: one tap of 1; the old block is released
    ASSERT_EQ(XrGenConvMask(&sigma, &size, &mask), 0);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(mask[0], 1.0f);
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live);
    // The length is round(6 sigma) half away from zero, then made odd:
    // 7.5 -> 8 -> 9, 7.2 -> 7, 8.4 -> 8 -> 9.
    struct Len {
        float sigma;
        uint16_t size;
    };
    for (const Len k : {Len{1.25f, 9}, Len{1.2f, 7}, Len{1.4f, 9}}) {
        sigma = k.sigma;
        ASSERT_EQ(XrGenConvMask(&sigma, &size, &mask), 0);
        EXPECT_EQ(size, k.size) << k.sigma;
    }
    XrSafeFree(mask);
    mask = nullptr;
    xrtest::LogCapture log;
    XrSafeAllocFailAt(1);
    EXPECT_EQ(XrGenConvMask(&sigma, &size, &mask), -1);
    XrSafeAllocFailAt(0);
    EXPECT_EQ(mask, nullptr);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrGenConvMask...pTemp == NULL\n"));
}

TEST(XrGenConvMask, SixSigmaMustStayBelow65535) {
    // 6 * 10922.5 = 65535 exactly (float): refused; 10922.4 gives 65534.4,
    // round 65534, odd 65535 taps.
    float sigma = 10922.5f;
    uint16_t size = 0;
    float* mask = nullptr;
    xrtest::LogCapture log;
    EXPECT_EQ(XrGenConvMask(&sigma, &size, &mask), -1);
    EXPECT_EQ(mask, nullptr);
    sigma = 10922.4f;
    ASSERT_EQ(XrGenConvMask(&sigma, &size, &mask), 0);
    EXPECT_EQ(size, 65535);
    XrSafeFree(mask);
}

TEST(XrImgBoundFill, SymmetricBordersFollowTheIndexRule) {
    const int cols = 7, rows = 5;
    const Bytes px = enhtest::RandomBytes(cols, rows, 3);
    XrImage* src = ImageOf(px, cols, rows);
    for (auto [wr, wc] : {std::pair{5, 5}, std::pair{3, 9}, std::pair{10, 14}, std::pair{0, 1}}) {
        XrImage* dst = nullptr;
        ASSERT_EQ(XrImgBoundFill_8u(src, wr, wc, &dst), 0);
        const int p = wr / 2, q = wc / 2;
        ASSERT_EQ(dst->height, rows + 2 * p);
        ASSERT_EQ(dst->width, cols + 2 * q);
        for (int y = 0; y < dst->height; ++y) {
            for (int x = 0; x < dst->width; ++x) {
                ASSERT_EQ(dst->imageData[y * dst->widthStep + x],
                          px[Symmetric(y - p, rows) * cols + Symmetric(x - q, cols)]);
            }
        }
        XrReleaseImage(&dst);
    }
    xrtest::LogCapture log;
    XrImage* dst = nullptr;
    EXPECT_EQ(XrImgBoundFill_8u(src, 12, 3, &dst), -1);  // 6 rows of border for 5 rows
    EXPECT_EQ(dst, nullptr);
    EXPECT_EQ(XrImgBoundFill_32f(src, &dst), -1);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrImgBoundFill_32f...DEPTH_32F != pSrc->depth\n"));
    XrSafeAllocFailAt(1);
    EXPECT_EQ(XrImgBoundFill_8u(src, 3, 3, &dst), -1);
    XrSafeAllocFailAt(0);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrImgBoundFill_8u...NULL == pRet\n"));
    XrReleaseImage(&src);
}

// Direct two-dimensional Gaussian over the symmetric border, in double.
std::vector<double> RefGauss(const Bytes& px, int cols, int rows, const float* m, int size) {
    const int h = size / 2;
    std::vector<double> out(px.size());
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            double s = 0.0;
            for (int i = -h; i <= h; ++i) {
                for (int j = -h; j <= h; ++j) {
                    s += static_cast<double>(m[i + h]) * m[j + h] *
                         px[Symmetric(y + i, rows) * cols + Symmetric(x + j, cols)];
                }
            }
            out[y * cols + x] = s;
        }
    }
    return out;
}

TEST(XrGaussImg, MatchesTheDirectSumAndKeepsUniformImagesUniform) {
    for (const auto s : enhtest::kSensorSizes) {
        for (float sigma : {0.8f, 1.7f}) {
            const Bytes px = enhtest::RandomBytes(s.cols, s.rows, static_cast<uint32_t>(s.cols));
            XrImage* src = ImageOf(px, s.cols, s.rows);
            XrImage* g = nullptr;
            ASSERT_EQ(XrGaussImg(src, &g, sigma), 0);
            ASSERT_EQ(g->width, s.cols);
            ASSERT_EQ(g->height, s.rows);
            uint16_t size = 0;
            float* m = nullptr;
            ASSERT_EQ(XrGenConvMask(&sigma, &size, &m), 0);
            const auto ref = RefGauss(px, s.cols, s.rows, m, size);
            for (int y = 0; y < s.rows; ++y) {
                for (int x = 0; x < s.cols; ++x) ASSERT_NEAR(FloatAt(g, x, y), ref[y * s.cols + x], 2e-3);
            }
            XrSafeFree(m);
            XrReleaseImage(&g);
            XrReleaseImage(&src);
        }
    }
    const Bytes flat(20 * 9, 141);
    XrImage* src = ImageOf(flat, 20, 9);
    XrImage* g = nullptr;
    ASSERT_EQ(XrGaussImg(src, &g, 0.8f), 0);
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 20; ++x) ASSERT_NEAR(FloatAt(g, x, y), 141.0f, 1e-3);
    }
    XrReleaseImage(&g);
    xrtest::LogCapture log;
    xrtest::WalkAllocFailures([&] { return XrGaussImg(src, &g, 0.8f); },
                              [&](int16_t r) { return r == -1 && g == nullptr; },
                              [&](int16_t) { XrReleaseImage(&g); });
    EXPECT_TRUE(log.Has("brenvolta-lib:XrGaussImg...XrGenConvImg != 0\n"));
    XrReleaseImage(&src);
}

TEST(XrGenConvImg, ASuppliedOutputOfTheWrongSizeIsRefused) {
    const Bytes px(12 * 12, 5);
    XrImage* src = ImageOf(px, 12, 12);
    const float mask[5] = {0.1f, 0.2f, 0.4f, 0.2f, 0.1f};
    const uint16_t size = 5;
    const XrSize wrong{8, 9};
    XrImage* dst = XrCreateImage(&wrong, DEPTH_32F);
    xrtest::LogCapture log;
    EXPECT_EQ(XrGenConvImg(src, &size, mask, &dst), -1);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrGenConvImg...input error\n"));
    XrReleaseImage(&dst);
    XrSafeAllocFailAt(3);  // the intermediate image's pixels
    EXPECT_EQ(XrGenConvImg(src, &size, mask, &dst), -1);
    XrSafeAllocFailAt(0);
    EXPECT_EQ(dst, nullptr);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrGenConvImg...pSrcTemp == NULL\n"));
    XrReleaseImage(&src);
}

XrImage* FloatImageOf(const std::vector<float>& v, int cols, int rows) {
    const XrSize size{rows, cols};
    XrImage* img = XrCreateImage(&size, DEPTH_32F);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            reinterpret_cast<float*>(img->imageData + y * img->widthStep)[x] =
                v[static_cast<size_t>(y) * cols + x];
        }
    }
    return img;
}

// A border as wide (or as high) as the image still reflects whole rows and
// columns; an image exactly as high as the mask gives one output row.
TEST(XrImgBoundFill, BorderAsWideAsTheImageAndOneOutputRow) {
    const int cols = 3, rows = 5;
    std::vector<float> v(cols * rows);
    for (int i = 0; i < cols * rows; ++i) v[i] = static_cast<float>(i);
    XrImage* src = FloatImageOf(v, cols, rows);
    XrImage* dst = nullptr;
    ASSERT_EQ(XrSymmetricBorder_32f(src, 3, &dst), 0);
    ASSERT_EQ(dst->width, 9);
    ASSERT_EQ(dst->height, 11);
    for (int y = 0; y < 11; ++y) {
        for (int x = 0; x < 9; ++x) {
            ASSERT_EQ(reinterpret_cast<const float*>(dst->imageData + y * dst->widthStep)[x],
                      v[Symmetric(y - 3, rows) * cols + Symmetric(x - 3, cols)])
                << y << "," << x;
        }
    }
    XrReleaseImage(&dst);
    XrReleaseImage(&src);
    // Rows of 4y + x under the taps 1/4 1/2 1/4: across 4y + x + 1, then
    // down (x + 5) * 1/2 + (x + 1 + x + 9) * 1/4 = x + 5.
    Bytes px(5 * 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) px[y * 5 + x] = static_cast<uint8_t>(4 * y + x);
    XrImage* img = ImageOf(px, 5, 3);
    const float taps[3] = {0.25f, 0.5f, 0.25f};
    const uint16_t size = 3;
    XrImage* out = nullptr;
    ASSERT_EQ(XrGenConvImg(img, &size, taps, &out), 0);
    ASSERT_EQ(out->height, 1);
    ASSERT_EQ(out->width, 3);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(reinterpret_cast<const float*>(out->imageData)[x], x + 5.0f) << x;
    XrReleaseImage(&out);
    XrReleaseImage(&img);
}

TEST(XrQuantiImg, MinMaxNormalisationOverTheElevenByElevenWindow) {
    for (const auto s : enhtest::kSensorSizes) {
        std::vector<float> v(static_cast<size_t>(s.cols) * s.rows);
        const auto r = xrtest::RandomImage<uint32_t>(static_cast<int64_t>(v.size()), 8, 100000);
        for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(r[i]) / 391.0f;
        XrImage* src = FloatImageOf(v, s.cols, s.rows);
        XrImage* q = nullptr;
        ASSERT_EQ(XrQuantiImg(src, &q), 0);
        for (int y = 0; y < s.rows; ++y) {
            for (int x = 0; x < s.cols; ++x) {
                float mx = -1e30f, mn = 1e30f;
                for (int i = -5; i <= 5; ++i) {
                    for (int j = -5; j <= 5; ++j) {
                        const float w = v[Symmetric(y + i, s.rows) * s.cols + Symmetric(x + j, s.cols)];
                        mx = std::max(mx, w);
                        mn = std::min(mn, w);
                    }
                }
                ASSERT_FLOAT_EQ(FloatAt(q, x, y), (v[y * s.cols + x] - mn) / (mx - mn)) << x << "," << y;
            }
        }
        XrReleaseImage(&q);
        XrReleaseImage(&src);
    }
}

// Bits of one quantisation with and without the whole-row window extremes.
std::vector<uint32_t> QuantiseBits(const XrImage* src, int32_t border, XrFlatWindow flat, bool wholeRows) {
    g_xrQuantiseWholeRowsAllowed = wholeRows;
    XrImage* q = nullptr;
    const int16_t rc = XrLocalQuantise_32f(src, border, flat, "XrQuantiImg", &q);
    g_xrQuantiseWholeRowsAllowed = true;
    std::vector<uint32_t> bits;
    if (rc != 0) return bits;
    for (int y = 0; y < q->height; ++y) {
        for (int x = 0; x < q->width; ++x) {
            const float f = FloatAt(q, x, y);
            uint32_t b = 0;
            std::memcpy(&b, &f, sizeof b);
            bits.push_back(b);
        }
    }
    XrReleaseImage(&q);
    return bits;
}

TEST(XrLocalQuantise, WholeRowExtremesGiveTheIncrementalScansBitsAtSensorSizes) {
    // Few levels (many tied extremes), flat patches in both variants, a row
    // of zeros and negative zeros (ties of different bits), and NaN, whose
    // place in a window's order shows in the bits: those rows must keep the
    // incremental scan. Without any NaN the column extremes of all rows come
    // from the column runs of the whole image.
    for (const auto s : enhtest::kSensorSizes) {
        const size_t n = static_cast<size_t>(s.cols) * s.rows;
        for (auto [levels, withNaN] : {std::pair{3u, true}, std::pair{100000u, true}, std::pair{3u, false},
                                       std::pair{100000u, false}}) {
            const auto r = xrtest::RandomImage<uint32_t>(static_cast<int64_t>(n), levels + s.cols, levels);
            std::vector<float> v(n);
            for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(r[i]) / 7.0f;
            for (int x = 0; x < s.cols; ++x)
                v[static_cast<size_t>(s.rows / 2) * s.cols + x] = (x % 3 == 0) ? -0.0f : 0.0f;
            for (int x = 0; x < 12 && x < s.cols; ++x) v[static_cast<size_t>(s.rows - 1) * s.cols + x] = 2.0f;
            if (withNaN) v[static_cast<size_t>(s.rows / 4) * s.cols + 3] = std::nanf("");
            if (withNaN && levels == 3) {
                // NaN scattered over the lower half: its rows' windows depend on the scan's order.
                for (size_t i = n / 2; i < n; i += 13) v[i] = std::nanf("");
            }
            XrImage* src = FloatImageOf(v, s.cols, s.rows);
            xrtest::LogCapture log;
            for (auto [border, flat] :
                 {std::pair{5, XrFlatWindow::KeepSourceLogged}, std::pair{7, XrFlatWindow::Zero},
                  std::pair{0, XrFlatWindow::Zero}, std::pair{2, XrFlatWindow::KeepSourceLogged}}) {
                const auto plain = QuantiseBits(src, border, flat, false);
                const auto whole = QuantiseBits(src, border, flat, true);
                ASSERT_EQ(plain.size(), n);
                EXPECT_EQ(whole, plain) << s.cols << "x" << s.rows << " border " << border << " levels "
                                        << levels << " NaN " << withNaN;
            }
            XrReleaseImage(&src);
        }
    }
}

TEST(XrQuantiImg, RangesJustAboveTheFlatLimitAreStillNormalised) {
    // A range of 1e-4 is above the flat limit 1e-6: the window is
    // normalised (0 and 1), not kept.
    std::vector<float> v(12 * 12, 5.0f);
    v[6 * 12 + 6] = 5.0001f;
    XrImage* src = FloatImageOf(v, 12, 12);
    XrImage* q = nullptr;
    ASSERT_EQ(XrQuantiImg(src, &q), 0);
    EXPECT_EQ(FloatAt(q, 6, 6), 1.0f);
    EXPECT_EQ(FloatAt(q, 5, 6), 0.0f);
    XrReleaseImage(&q);
    XrReleaseImage(&src);
}

TEST(XrQuantiImg, FlatLimitSitsOnOneMillionthInBothScans) {
    // One pixel above a ground of zeros: a range of float(1e-6) (below 1e-6 in
    // double) is flat and keeps the pixel's value, the next float above it
    // normalises the pixel to 1. Columns 9 and 25 of 26: inside a four-column
    // block and in the last columns.
    const float on = 1e-6f, above = std::nextafter(1e-6f, 1.0f);
    ASSERT_LE(static_cast<double>(on), 1e-6);
    ASSERT_GT(static_cast<double>(above), 1e-6);
    for (const bool wholeRows : {true, false}) {
        for (const int col : {9, 25}) {
            for (const auto& [value, want] : {std::pair{on, on}, std::pair{above, 1.0f}}) {
                std::vector<float> v(26 * 14, 0.0f);
                v[7 * 26 + col] = value;
                XrImage* src = FloatImageOf(v, 26, 14);
                g_xrQuantiseWholeRowsAllowed = wholeRows;
                XrImage* q = nullptr;
                xrtest::LogCapture log;
                ASSERT_EQ(XrQuantiImg(src, &q), 0);
                g_xrQuantiseWholeRowsAllowed = true;
                EXPECT_EQ(FloatAt(q, col, 7), want) << wholeRows << " " << col << " " << value;
                // Every other pixel is 0, normalised or flat (blocks of four
                // columns hold both kinds where the pixel's reach ends).
                for (int y = 0; y < 14; ++y) {
                    for (int x = 0; x < 26; ++x) {
                        if (x != col || y != 7) {
                            ASSERT_EQ(FloatAt(q, x, y), 0.0f) << x << " " << y;
                        }
                    }
                }
                XrReleaseImage(&q);
                XrReleaseImage(&src);
            }
        }
    }
}

TEST(XrQuantiImg, FlatWindowsKeepTheirValueWithTheFourWarnings) {
    std::vector<float> v(30 * 30, 77.0f);
    v[29 * 30 + 29] = 200.0f;  // one bright pixel, out of reach of the top rows
    XrImage* src = FloatImageOf(v, 30, 30);
    XrImage* q = nullptr;
    xrtest::LogCapture log;
    ASSERT_EQ(XrQuantiImg(src, &q), 0);
    EXPECT_EQ(FloatAt(q, 0, 0), 77.0f);
    EXPECT_EQ(FloatAt(q, 29, 29), 1.0f);
    EXPECT_LT(FloatAt(q, 28, 29), 1.0f);
    for (const char* end : {",  1\n", ",  2\n", ",  3\n", ",  4\n"}) {
        bool found = false;
        for (const auto& l : xrtest::CapturedLines()) {
            found = found || (l.rfind("brenvolta-lib:XrQuantiImg-", 0) == 0 &&
                              l.find("currMax = currMin") != std::string::npos && l.size() > 4 &&
                              l.compare(l.size() - std::string(end).size(), std::string::npos, end) == 0);
        }
        EXPECT_TRUE(found) << end;
    }
    XrReleaseImage(&q);
    xrtest::WalkAllocFailures([&] { return XrQuantiImg(src, &q); },
                              [&](int16_t r) { return r == -1 && q == nullptr; },
                              [&](int16_t) { XrReleaseImage(&q); });
    EXPECT_TRUE(log.Has("brenvolta-lib:XrQuantiImg...pBuffMin == NULL\n"));
    XrReleaseImage(&src);
}

TEST(XrLocalQuantise, ZeroVariantGivesFlatWindowsZeroAndNormalisesAnyRange) {
    // 7 x 7 windows (border 3): the top rows see only 77 and give 0 without a
    // warning; the window of the pixel at 1e-5 above them normalises it to 1
    // (no flat limit in this variant), its flat neighbours to 0.
    std::vector<float> v(16 * 16, 77.0f);
    v[15 * 16 + 15] = 77.00001f;
    XrImage* src = FloatImageOf(v, 16, 16);
    XrImage* q = nullptr;
    xrtest::LogCapture log;
    ASSERT_EQ(XrLocalQuantise_32f(src, 3, XrFlatWindow::Zero, "XrGaussImg", &q), 0);
    EXPECT_EQ(FloatAt(q, 0, 0), 0.0f);
    EXPECT_EQ(FloatAt(q, 11, 11), 0.0f);  // just out of the bright pixel's reach
    EXPECT_EQ(FloatAt(q, 15, 15), 1.0f);
    EXPECT_EQ(FloatAt(q, 12, 12), 0.0f);
    EXPECT_TRUE(xrtest::CapturedLines().empty());
    XrReleaseImage(&q);
    XrReleaseImage(&src);
}

}  // namespace
