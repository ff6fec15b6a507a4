// Pixel conversions, stretches and plots, with widths that are not a
// multiple of 4 so that every image has fill bytes after its rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "sensorlib/imagecore/xr_convert.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

XrImage* Make(int32_t rows, int32_t cols, uint32_t depth) {
    XrSize s{rows, cols};
    // The tests count on a new image being all zero: pixels they never set are expected to read 0,
    // and FillBytesZero looks for zeros behind the rows. The caller has to release the image.
    return XrCreateImage(&s, depth);
}
template <typename T>
T& At(XrImage* img, int x, int y) {
    // widthStep counts bytes, so the row offset is added before the cast; applied to a T pointer
    // it would overshoot. x comes before y here, the reverse of the rows and columns in Make.
    return reinterpret_cast<T*>(img->imageData + y * img->widthStep)[x];
}
// Fill bytes of every row are still zero.
bool FillBytesZero(const XrImage* img) {
    // The top bit of depth is not part of the bit count and is masked off before the division.
    // Three 16-bit pixels use 6 bytes, so with a stride of 8 the last two bytes of each row are
    // checked.
    const int used = img->width * static_cast<int>((img->depth & 0x7fffffff) / 8);
    for (int y = 0; y < img->height; ++y) {
        for (int x = used; x < img->widthStep; ++x) {
            if (img->imageData[y * img->widthStep + x] != 0) return false;
        }
    }
    return true;
}

TEST(XrConvert, ImageToU8ScalesEachDepthThroughItsStride) {
    XrImage* s16 = Make(2, 3, DEPTH_16U);  // stride 8, 6 bytes used
    const uint16_t v[2][3] = {{100, 300, 200}, {300, 100, 150}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) At<uint16_t>(s16, x, y) = v[y][x];
    }
    XrImage* out = XrImageToU8(s16);
    ASSERT_NE(out, nullptr);
    // The source spans 100 to 300, so each value is (v - 100) * 255 / 200 with the fraction
    // dropped: 200 gives 127.5 and becomes 127, 150 gives 63.75 and becomes 63.
    const uint8_t want[2][3] = {{0, 255, 127}, {255, 0, 63}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) EXPECT_EQ(At<uint8_t>(out, x, y), want[y][x]) << x << "," << y;
    }
    EXPECT_TRUE(FillBytesZero(out));
    XrReleaseImage(&out);

    XrImage* s8 = Make(3, 5, DEPTH_8U);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) At<uint8_t>(s8, x, y) = static_cast<uint8_t>(10 * y + x);
    }
    out = XrImageToU8(s8);
    // 8-bit pixels come through unchanged: the values 0 to 24 are not stretched to the full range.
    EXPECT_EQ(0, std::memcmp(out->imageData, s8->imageData, s8->imageSize));
    XrReleaseImage(&out);

    XrImage* f = Make(1, 3, DEPTH_32F);
    At<float>(f, 0, 0) = -2.0f;  // the largest starts at 0, so -2..0 spans the range
    At<float>(f, 1, 0) = -1.0f;
    At<float>(f, 2, 0) = -2.0f;
    out = XrImageToU8(f);
    EXPECT_EQ(At<uint8_t>(out, 1, 0), 127);
    XrReleaseImage(&out);

    XrImage* s64 = Make(2, 2, DEPTH_64F);
    // If source bytes were taken over as they are, this 9 would show in the first output pixel,
    // which is expected to be 0.
    s64->imageData[0] = 9;
    out = XrImageToU8(s64);
    EXPECT_EQ(At<uint8_t>(out, 0, 0), 0);
    XrReleaseImage(&out);
    EXPECT_EQ(XrImageToU8(nullptr), nullptr);
    // Each release works on the loop's copy of the pointer, so s16 and the others keep their old
    // addresses and must not be used afterwards.
    for (XrImage* i : {s16, s8, f, s64}) XrReleaseImage(&i);
}

TEST(XrConvert, ConvertScaleAndFloatToU8) {
    XrImage* s8 = Make(2, 3, DEPTH_8U);
    XrImage* f = Make(2, 3, DEPTH_32F);
    At<uint8_t>(s8, 2, 1) = 10;
    xrtest::LogCapture log;
    XrConvertScale(s8, f, 0.0f, 1.0f);
    // A scale of 0 is an error, not a way to fill with a constant: had the call written anything,
    // the offset of 1 would show here.
    EXPECT_EQ(At<float>(f, 2, 1), 0.0f);
    EXPECT_TRUE(log.Has("XrConvertScale...(srcImg == NULL) || (dstImg == NULL) || (scale == 0)\n"));
    XrImage* wide = Make(2, 4, DEPTH_32F);
    XrConvertScale(s8, wide, 1.0f, 0.0f);
    EXPECT_TRUE(log.Has("XrConvertScale...dstImg->width != srcImg->width\n"));
    XrConvertScale(s8, f, 0.5f, 1.0f);
    // 10 * 0.5 + 1 = 6, and a pixel left at zero gives just the offset, 1.
    EXPECT_EQ(At<float>(f, 2, 1), 6.0f);
    EXPECT_EQ(At<float>(f, 0, 0), 1.0f);

    At<float>(f, 0, 0) = 0.5f;
    At<float>(f, 1, 0) = 1.0f;
    At<float>(f, 2, 0) = 2.0f;  // 510: not clamped, the low byte is kept
    XrImage* u8 = nullptr;
    // A null destination makes the call create the image. The later call with wide meets this
    // 3-column image and is refused for its width.
    XrFloatImage2U8(f, &u8);
    ASSERT_NE(u8, nullptr);
    EXPECT_EQ(At<uint8_t>(u8, 0, 0), 127);
    EXPECT_EQ(At<uint8_t>(u8, 1, 0), 255);
    EXPECT_EQ(At<uint8_t>(u8, 2, 0), 254);
    EXPECT_TRUE(FillBytesZero(u8));
    XrFloatImage2U8(wide, &u8);
    EXPECT_TRUE(log.Has("XrFloatImage2U8......dstImg->width != srcImg->width\n"));
    for (XrImage* i : {s8, f, wide, u8}) XrReleaseImage(&i);
}

TEST(XrConvert, SubImage) {
    XrImage* a = Make(1, 3, DEPTH_32F);
    XrImage* b = Make(1, 3, DEPTH_32F);
    XrImage* d = Make(1, 3, DEPTH_32F);
    At<float>(a, 1, 0) = 1.5f;
    At<float>(b, 1, 0) = 4.0f;
    // The first image is subtracted from the second: 4 - 1.5 = 2.5.
    XrSubImage(a, b, d);
    EXPECT_EQ(At<float>(d, 1, 0), 2.5f);
    XrImage* small = Make(1, 2, DEPTH_32F);
    xrtest::LogCapture log;
    XrSubImage(a, b, small);  // would write past the smaller destination
    XrSubImage(nullptr, b, d);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrSubImage...(src1 == NULL) || (src2 == NULL) || (dst == NULL)\n"));
    // The capture starts after the successful call, so the count is one line for each of the two
    // refusals.
    EXPECT_EQ(log.Count(), 2u);
    for (XrImage* i : {a, b, d, small}) XrReleaseImage(&i);
}

// The stacked differences against XrSubImage one level at a time, bit for
// bit, at the doubled sensor sizes (images that end inside a stretch) with
// signed random floats, infinities and NaN; refusals write nothing.
TEST(XrConvert, SubImageStackGivesXrSubImagesValues) {
    const std::pair<int32_t, int32_t> sizes[] = {{256, 160}, {160, 128}, {392, 80}, {352, 72}, {3, 5}};
    // The start value must not be zero, because the shift and xor steps below would then give zero
    // forever. Being fixed, it yields the same images on every run.
    uint32_t seed = 88172645u;
    for (const auto& [rows, cols] : sizes) {
        XrImage* g[6];
        XrImage* d[5];
        XrImage* want = Make(rows, cols, DEPTH_32F);
        for (int i = 0; i < 6; ++i) {
            g[i] = Make(rows, cols, DEPTH_32F);
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < cols; ++x) {
                    seed ^= seed << 13;
                    seed ^= seed >> 17;
                    seed ^= seed << 5;
                    const float specials[4] = {INFINITY, -INFINITY, NAN, -0.0f};
                    // About one pixel in 97 gets a special value, chosen by higher bits of seed;
                    // the rest lie between -128 and about 129.4.
                    At<float>(g[i], x, y) = seed % 97 == 0
                                                ? specials[(seed >> 8) % 4]
                                                : static_cast<float>(seed % 200001) / 777.0f - 128.0f;
                }
            }
        }
        for (int i = 0; i < 5; ++i) d[i] = Make(rows, cols, DEPTH_32F);
        // Five differences need six levels. Each d[i] is g[i] - g[i + 1], and since XrSubImage
        // subtracts its first argument, the reference call below passes g[i + 1] first.
        ASSERT_EQ(XrSubImageStack(g, d, 5), 0);
        for (int i = 0; i < 5; ++i) {
            XrSubImage(g[i + 1], g[i], want);
            // Bytes are compared because == would never accept a NaN and would not tell -0 from 0.
            EXPECT_EQ(0, std::memcmp(d[i]->imageData, want->imageData, want->imageSize))
                << rows << " x " << cols << " level " << i;
        }
        for (XrImage* img : g) XrReleaseImage(&img);
        for (XrImage* img : d) XrReleaseImage(&img);
        XrReleaseImage(&want);
    }
    // A level or a difference of another size: -1 and nothing written.
    XrImage* g[3] = {Make(4, 4, DEPTH_32F), Make(4, 4, DEPTH_32F), Make(4, 4, DEPTH_32F)};
    At<float>(g[0], 1, 1) = 3.0f;
    XrImage* d[2] = {Make(4, 4, DEPTH_32F), Make(4, 4, DEPTH_32F)};
    XrImage* odd = Make(4, 3, DEPTH_32F);
    // The odd level comes last, so the first difference could be worked out before it is met. The
    // 3 in g[0] would then appear in d[0], and the zero check below therefore needs all sizes to
    // be tested before the first write.
    const XrImage* withOdd[3] = {g[0], g[1], odd};
    EXPECT_EQ(XrSubImageStack(withOdd, d, 2), -1);
    XrImage* dOdd[2] = {d[0], odd};
    EXPECT_EQ(XrSubImageStack(g, dOdd, 2), -1);
    EXPECT_EQ(At<float>(d[0], 1, 1), 0.0f);
    EXPECT_EQ(XrSubImageStack(nullptr, d, 2), -1);
    EXPECT_EQ(XrSubImageStack(g, d, 0), 0);
    ASSERT_EQ(XrSubImageStack(g, d, 2), 0);
    EXPECT_EQ(At<float>(d[0], 1, 1), 3.0f);
    for (XrImage* img : g) XrReleaseImage(&img);
    for (XrImage* img : d) XrReleaseImage(&img);
    XrReleaseImage(&odd);
}

TEST(XrConvert, ThresholdAndHistogramRange) {
    XrImage* s = Make(2, 5, DEPTH_8U);
    for (int i = 0; i < 10; ++i) At<uint8_t>(s, i % 5, i / 5) = static_cast<uint8_t>(7 + 2 * i);  // 7..25
    XrImage* d = nullptr;
    ASSERT_EQ(XrThresholdRange_u8(s, &d, 10, 20, 0), 0);
    for (int i = 0; i < 10; ++i) {
        const int v = 7 + 2 * i;
        EXPECT_EQ(At<uint8_t>(d, i % 5, i / 5), (v >= 10 && v <= 20) ? 255 : 0) << v;
    }
    EXPECT_TRUE(FillBytesZero(d));
    ASSERT_EQ(XrThresholdRange_u8(s, &d, 10, 20, 1), 0);
    // d still holds 255 for the values 11 to 19 from the first call, so the zeros have to be
    // written and not merely left in place.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(At<uint8_t>(d, i % 5, i / 5), 0);
    XrImage* other = Make(3, 5, DEPTH_8U);
    EXPECT_EQ(XrThresholdRange_u8(s, &other, 10, 20, 0), -2);
    EXPECT_EQ(XrThresholdRange_u8(nullptr, &d, 10, 20, 0), -1);

    std::vector<uint32_t> hist(256, 0xDEAD);  // every entry is cleared, not only high - low + 1
    // Both limits belong to the range: 11 and 15 are counted, while their neighbours 9 and 17 are
    // in the image but stay out.
    ASSERT_EQ(XrHistogramRange_u8(s, hist.data(), 11, 15), 0);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(hist[v], (v == 11 || v == 13 || v == 15) ? 1u : 0u) << v;
    XrImage* f = Make(1, 1, DEPTH_32F);
    XrImage* none = Make(0, 4, DEPTH_8U);
    EXPECT_EQ(XrHistogramRange_u8(f, hist.data(), 0, 255), -2);
    EXPECT_EQ(XrHistogramRange_u8(none, hist.data(), 0, 255), -3);
    EXPECT_EQ(XrHistogramRange_u8(nullptr, hist.data(), 0, 255), -1);
    for (XrImage* i : {s, d, other, f, none}) XrReleaseImage(&i);
}

TEST(XrConvert, MinMaxStretches) {
    XrImage* s = Make(1, 3, DEPTH_8U);
    At<uint8_t>(s, 0, 0) = 10;
    At<uint8_t>(s, 1, 0) = 15;
    At<uint8_t>(s, 2, 0) = 20;
    XrImage* d = nullptr;
    ASSERT_EQ(XrMinMaxStretchImage_u8(s, &d), 0);
    EXPECT_EQ(At<uint8_t>(d, 0, 0), 0);
    EXPECT_EQ(At<uint8_t>(d, 1, 0), 128);  // (5 * 255 + 5) / 10, rounded half up
    EXPECT_EQ(At<uint8_t>(d, 2, 0), 255);
    // All three pixels are now equal, so there is no range to divide by; the whole image is
    // expected to become 255.
    At<uint8_t>(s, 0, 0) = At<uint8_t>(s, 2, 0) = 15;
    ASSERT_EQ(XrMinMaxStretchImage_u8(s, &d), 0);
    EXPECT_EQ(At<uint8_t>(d, 0, 0), 255);
    XrReleaseImage(&d);
    XrReleaseImage(&s);

    std::vector<uint8_t> flat(12, 77), out(12);
    ASSERT_EQ(XrHistMinMaxStretch_u8(flat.data(), 4, 3, out.data()), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(12, 255));
    std::vector<uint8_t> two = {0, 40, 40, 80};
    // The middle value again rounds half up: (40 * 255 + 40) / 80 = 128.
    ASSERT_EQ(XrHistMinMaxStretch_u8(two.data(), 2, 2, out.data()), 0);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), (std::vector<uint8_t>{0, 128, 128, 255}));
}

TEST(XrConvert, PercentStretchOfAFlatHistogram) {
    std::vector<uint8_t> img(256 * 100);
    // Every grey value occurs 100 times and the first row runs from 0 to 255, so out[v] below is
    // the result for grey value v.
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i % 256);
    std::vector<uint8_t> out(img.size());
    ASSERT_EQ(XrHistPercentStretch_u8(img.data(), 256, 100, out.data(), 0.01f), 0);  // k = 256
    for (int v = 0; v < 256; ++v) {
        // The stretched range is 2 to 247, 245 wide, and adding 122 rounds to the nearest value:
        // 100 gives (98 * 255 + 122) / 245 = 102.
        int want = v <= 2 ? 0 : (v >= 247 ? 255 : ((v - 2) * 255 + 122) / 245);
        EXPECT_EQ(out[v], want) << v;
    }
    ASSERT_EQ(XrHistPercentStretch_u8(img.data(), 256, 100, img.data(), 0.01f), 0);  // in place
    EXPECT_EQ(img, out);
    EXPECT_EQ(XrHistPercentStretch_u8(nullptr, 256, 100, out.data(), 0.01f), -1);
}

TEST(XrConvert, Plots) {
    const int32_t bars[2] = {1, 2};
    XrImage* g = nullptr;
    ASSERT_EQ(XrDrawBarGraph_u8(bars, 4, 4, 2, &g), 0);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // Bars are scaled to the largest one and grow from the bottom: 1 out of 2 fills the
            // lower two of the 4 rows, 2 fills them all, and each bar is 4 / 2 = 2 columns wide.
            const bool lit = x >= 2 || y >= 2;
            EXPECT_EQ(At<uint8_t>(g, x, y), lit ? 255 : 0) << x << "," << y;
        }
    }
    EXPECT_EQ(XrDrawBarGraph_u8(bars, 5, 4, 2, &g), -1);
    EXPECT_EQ(XrDrawBarGraph_u8(bars, 4, 4, 0, &g), -1);
    // The curve call below receives this same g for an image of another size, so it depends on the
    // release having reset the pointer.
    XrReleaseImage(&g);

    const std::vector<int32_t> zeros(256, 0);
    ASSERT_EQ(XrDrawCurve_u8(zeros.data(), 1, 10, &g), 0);
    const uint8_t want[10] = {0, 0, 0, 0, 128, 128, 0, 0, 100, 100};
    for (int y = 0; y < 10; ++y) EXPECT_EQ(At<uint8_t>(g, 0, y), want[y]) << y;
    EXPECT_EQ(XrDrawCurve_u8(zeros.data(), 2, 10, &g), -1);
    EXPECT_EQ(XrDrawCurve_u8(nullptr, 1, 10, &g), -1);
    XrReleaseImage(&g);
}

}  // namespace
