// Masked-pixel repair, histogram equalisation and raw-image flattening: the
// repair's worked cases as a table, the variants, the equalisation without
// pixels, and the flattening's white frames, tile padding and step order.
#include <gtest/gtest.h>

#include <cstring>

#include "sensorlib/enhance/xr_clahe.h"
#include "sensorlib/enhance/xr_mean_quati.h"
#include "sensorlib/enhance/xr_pixel_repair.h"
#include "sensorlib/enhance/xr_raw_flatten.h"
#include "sensorlib/enhance/xr_spa_filter.h"
#include "tests/sensorlib/enhance/xr_enhance_test_support.h"

namespace {

using enhtest::Bytes;

// Candidate window sides in ascending order. The table is passed without a length, so the closing
// 0 is the only mark of its end and has to stay last.
const uint32_t kSizes[] = {3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33, 0};

// One image with every buffer the repair works on. The members are vectors, so copying a Repair
// copies its pixels too, which lets one damaged image serve as the start for several variants.
struct Repair {
    int rows, cols;
    Bytes img, mask;
    std::vector<uint32_t> S, W;
    Bytes out;
    Repair(int r, int c, uint8_t level)
        : rows(r), cols(c), img(r * c, level), mask(r * c, 0), S(r * c), W(r * c), out(r * c, 0) {}
    // A damaged pixel is 255 in both planes: the mask says which pixels to repair, and the same
    // value in the image shows later whether a pixel was left alone.
    void Saturate(int y0, int x0, int h, int w) {
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                img[y * cols + x] = 255;
                mask[y * cols + x] = 255;
            }
        }
    }
    // Repairs img in place, so At reads the result after the call and SizeAt reads the window side
    // chosen for a pixel, 0 where no side was accepted. A test that needs the damaged image
    // afterwards must copy it first.
    void Run() {
        XrMaskedPixelRepair(img.data(), mask.data(), S.data(), W.data(), out.data(), kSizes, rows, cols,
                            0.5f);
    }
    uint8_t At(int y, int x) const { return img[y * cols + x]; }
    uint32_t SizeAt(int y, int x) const { return W[y * cols + x]; }
};

TEST(XrMaskedPixelRepair, WorkedCases) {
    {  // One pixel in a field of 100: 3 x 3, 1 of 9 marked.
        Repair r(20, 20, 100);
        r.Saturate(10, 10, 1, 1);
        r.Run();
        EXPECT_EQ(r.SizeAt(10, 10), 3u);
        EXPECT_EQ(r.At(10, 10), 100);
    }
    {  // A 3 x 3 block: its centre needs 5 x 5 (9 of 25 marked), mean of the 16 others.
        Repair r(20, 20, 100);
        // Fills rows and columns 8 to 12 with 50 to 74. The block saturated next covers the inner
        // nine, leaving a ring of 16 known values that sum to 992, so the expected mean is 62.
        for (int i = 0; i < 25; ++i) r.img[(8 + i / 5) * 20 + 8 + i % 5] = static_cast<uint8_t>(50 + i);
        r.Saturate(9, 9, 3, 3);
        const Bytes before = r.img;
        r.Run();
        EXPECT_EQ(r.SizeAt(10, 10), 5u);
        float sum = 0;
        for (int i = 0; i < 25; ++i) {
            const uint8_t v = before[(8 + i / 5) * 20 + 8 + i % 5];
            // The patch values end at 74, so 255 can only come from Saturate and is enough to tell
            // marked pixels here without the mask.
            if (v != 255) sum += v;
        }
        EXPECT_EQ(r.At(10, 10), static_cast<uint8_t>(sum / 16.0f));
    }
    {  // The corner: 2 x 2 clipped window, 1 of 4 marked, mean of three.
        Repair r(10, 10, 0);
        r.img[1] = 30;
        r.img[10] = 60;
        r.img[11] = 91;
        r.Saturate(0, 0, 1, 1);
        r.Run();
        // The reported size is the nominal side 3, although clipping at the corner leaves only 2 x
        // 2 pixels to count and average.
        EXPECT_EQ(r.SizeAt(0, 0), 3u);
        EXPECT_EQ(r.At(0, 0), 60);  // (30 + 60 + 91) / 3 = 60.33
    }
    {  // Too large an area: even 31 x 31 is mostly marked; the centre stays 255.
        Repair r(60, 60, 100);
        // The block spans rows and columns 5 to 54. Around (30, 30) even the largest side, 33,
        // reaches only 14 to 46, so every window is fully marked. The block's corner (5, 5) has 4
        // of 9 marked in its 3 x 3 window, under the 0.5 share, and takes the mean of the five
        // others.
        r.Saturate(5, 5, 50, 50);
        r.Run();
        EXPECT_EQ(r.SizeAt(30, 30), 0u);
        EXPECT_EQ(r.At(30, 30), 255);
        EXPECT_EQ(r.At(5, 5), 100);
    }
    {  // A true mean of 0 is written as 0 into out, read as "not repaired".
        Repair r(10, 10, 0);
        r.Saturate(5, 5, 1, 1);
        r.Run();
        EXPECT_EQ(r.SizeAt(5, 5), 3u);
        // The size entry says 3 while the pixel keeps 255, so a nonzero size alone does not prove
        // that the pixel was changed.
        EXPECT_EQ(r.At(5, 5), 255);
    }
}

TEST(XrMaskedPixelRepair, HelpersAgreeWithTheWindowDefinition) {
    Repair r(12, 9, 80);
    // Four rows by five columns give the 20 marked pixels that the counts further down rely on.
    // The image is not square, so swapping rows and columns would show.
    r.Saturate(3, 2, 4, 5);
    // The table adds 1 for each mask byte equal to 255, not the byte itself, which is why its
    // window sums can be compared with plain counts below.
    XrMaskIntegral(r.mask.data(), 255, r.rows, r.cols, r.S.data());
    for (int y = 0; y < r.rows; ++y) {
        for (int x = 0; x < r.cols; ++x) {
            // Half widths: 0 is the pixel alone, and 6 makes a 13 x 13 window that near the middle
            // of this 12 x 9 image is clipped on opposite sides at once.
            for (int h : {0, 1, 2, 6}) {
                uint32_t count = 0, area = 0, m = 0, a = 0;
                XrIntegralWindowSum(r.S.data(), h, r.rows, r.cols, y, x, &count, &area);
                for (int yy = std::max(y - h, 0); yy <= std::min(y + h, r.rows - 1); ++yy) {
                    for (int xx = std::max(x - h, 0); xx <= std::min(x + h, r.cols - 1); ++xx) {
                        m += r.mask[yy * r.cols + xx] == 255;
                        ++a;
                    }
                }
                ASSERT_EQ(count, m);
                ASSERT_EQ(area, a);
            }
        }
    }
    // An index before the first row stands for an empty sum, which the difference of prefix sums
    // needs for windows touching the top edge.
    EXPECT_EQ(XrIntegralAt(r.S.data(), r.rows, r.cols, -1, 0), 0u);
    // Column 9 is one past the end. A check on the flat index alone would accept it and return the
    // first pixel of row 1, which is 80; -1 cannot be confused with a pixel value.
    EXPECT_EQ(XrPixelAt(r.img.data(), r.rows, r.cols, 0, 9), -1);
    EXPECT_EQ(XrPixelAt(r.img.data(), r.rows, r.cols, 0, 8), 80);
    Bytes m(r.img.size()), d(r.img.size(), 7);
    XrMaskFromValue(r.img.data(), m.data(), r.rows, r.cols, 255);
    EXPECT_EQ(std::count(m.begin(), m.end(), 1), 20);
    XrReplaceValue(d.data(), r.img.data(), r.rows, r.cols, 255, 1);
    EXPECT_EQ(std::count(d.begin(), d.end(), 1), 20);
    // Only the 20 ones are copied. If the zeros of m were copied as well, the 7s counted next
    // would be gone.
    XrCopyNonZero(m.data(), d.data(), r.rows, r.cols);
    EXPECT_EQ(std::count(d.begin(), d.end(), 7), static_cast<long>(d.size()) - 20);
}

TEST(XrMaskedPixelRepair, VariantsFillFromTheOutsideIn) {
    Repair r(30, 30, 100);
    r.Saturate(10, 10, 5, 5);
    // Both variants start from copies of r, which is never repaired itself, so the second does not
    // see the first one's results.
    Repair inPlace = r;
    XrMaskedPixelRepairInPlace(inPlace.img.data(), inPlace.mask.data(), inPlace.S.data(), inPlace.W.data(),
                               kSizes, 30, 30, 255, 255, 0.5f);
    for (int y = 10; y < 15; ++y) {
        for (int x = 10; x < 15; ++x) EXPECT_EQ(inPlace.At(y, x), 100) << x << "," << y;
    }
    Repair iter = r;
    XrMaskedPixelRepairIterative(iter.img.data(), iter.mask.data(), iter.S.data(), iter.W.data(), kSizes, 30,
                                 30, 255, 255, 0.5f);
    for (int y = 10; y < 15; ++y) {
        for (int x = 10; x < 15; ++x) EXPECT_EQ(iter.At(y, x), 100) << x << "," << y;
    }
    // 1 is not among kSizes, so after the iterative variant this entry cannot be read as a window
    // side the way Run's can.
    EXPECT_EQ(iter.W[12 * 30 + 12], 1u);
}

TEST(XrHistEqualize, TwoLevelsAndNoPixels) {
    Bytes src(10, 10);
    for (int i = 5; i < 10; ++i) src[i] = 20;
    Bytes dst(10, 0);
    XrHistEqualize_u8(src.data(), 2, 5, dst.data());
    // Half of the pixels are at or below level 10, and 255 x 5 / 10 = 127.5 is truncated to 127;
    // level 20 covers all ten and gives 255.
    EXPECT_EQ(dst[0], 127);
    EXPECT_EQ(dst[9], 255);
    Bytes untouched(10, 3);
    XrHistEqualize_u8(src.data(), 0, 5, untouched.data());  // used to divide by zero
    // The product of two negative sides is 10, so testing only the pixel count would let this call
    // through.
    XrHistEqualize_u8(src.data(), -2, -5, untouched.data());
    EXPECT_EQ(untouched, Bytes(10, 3));
}

std::vector<uint16_t> Raw(int rows, int cols, uint32_t seed) {
    auto v = xrtest::RandomImage<uint16_t>(static_cast<int64_t>(rows) * cols, seed, 600);
    for (int y = 0; y < rows; ++y) {
        // The floor of 300 keeps each sample above 200, a value the column normalisation accepts,
        // so invalid samples appear only where a test plants them. The ramp of 5 per column gives
        // the columns different ranges.
        for (int x = 0; x < cols; ++x) v[y * cols + x] = static_cast<uint16_t>(v[y * cols + x] + 300 + 5 * x);
    }
    return v;
}

TEST(XrRawImageFlatten, FramesWithoutValidSamplesAreWhite) {
    // 199 is one below the 200 that the column test shows to be a valid sample.
    const std::vector<uint16_t> raw(40 * 36, 199);
    Bytes dst(raw.size(), 0);
    ASSERT_EQ(XrRawImageFlatten(raw.data(), 40, 36, dst.data()), 0);
    EXPECT_EQ(dst, Bytes(dst.size(), 255));
}

TEST(XrRawColumnNormalise, ColumnsAndTheirRanges) {
    const int rows = 11, cols = 4;
    std::vector<uint16_t> raw(rows * cols, 100);  // all invalid but column 1
    for (int y = 0; y < rows; ++y) raw[y * cols + 1] = static_cast<uint16_t>(200 + 100 * y);  // 200 .. 1200
    Bytes out(raw.size()), mask(raw.size());
    ASSERT_EQ(XrRawColumnNormalise(raw.data(), rows, cols, out.data(), mask.data()), 0);
    // The sample of 200 counts as valid and, as the column's minimum, maps to 0.
    EXPECT_EQ(out[0 * cols + 1], 0);
    EXPECT_EQ(out[10 * cols + 1], 255);
    EXPECT_EQ(out[5 * cols + 1], 128);  // 127.5 rounds half away
    for (int y = 0; y < rows; ++y) {
        EXPECT_EQ(out[y * cols + 0], 255);
        EXPECT_EQ(mask[y * cols + 0], 0);
        EXPECT_EQ(mask[y * cols + 1], 1);
    }
    // A valid column whose samples are all equal gives 255 for them.
    for (int y = 0; y < rows; ++y) raw[y * cols + 3] = 700;
    ASSERT_EQ(XrRawColumnNormalise(raw.data(), rows, cols, out.data(), mask.data()), 0);
    for (int y = 0; y < rows; ++y) EXPECT_EQ(out[y * cols + 3], 255);
}

TEST(XrRawImageFlatten, EqualisesOnPaddedTilesOnlyWhenTheyFit) {
    // Reference: the steps called one by one.
    auto steps = [](const std::vector<uint16_t>& raw, int rows, int cols, bool clahe) {
        const size_t n = raw.size();
        Bytes mask(n), img(n), work(n);
        XrRawColumnNormalise(raw.data(), rows, cols, img.data(), mask.data());
        XrMeanImage(img.data(), rows, cols, 1, work.data());
        // The mean and tent steps mix neighbouring pixels, so they also write into invalid
        // positions. Whitening before the tent makes those positions enter its window sums as 255,
        // and whitening after each later step removes what that step wrote there.
        auto whiten = [&] {
            for (size_t i = 0; i < n; ++i) {
                if (!mask[i]) work[i] = 255;
            }
        };
        whiten();
        XrSpaTentFilter(work.data(), rows, cols, 5, 0.00052083336f);
        whiten();
        if (clahe) {
            // The border is derived from the rows alone. For 128 rows, 128 % 24 = 8 gives p = 8
            // and a height of 144. The width must then happen to fit the 12-pixel tiles: 128 and
            // 80 columns become 144 and 96, which do, while 72 and 80 columns with p = 4 become 80
            // and 88, which do not.
            const int p = 12 - (rows % 24) / 2, W = cols + 2 * p, H = rows + 2 * p;
            Bytes pad(static_cast<size_t>(W) * H);
            EXPECT_EQ(XrClahePad(work.data(), cols, rows, p, pad.data()), 0);
            EXPECT_EQ(XrClahe(pad.data(), W, H, 0, 255, 12, 12, 256, 0.04f), 0);
            // Takes back only the image area, skipping p rows and p columns of border; work keeps
            // its unpadded layout for the last whitening.
            for (int y = 0; y < rows; ++y) std::memcpy(&work[y * cols], &pad[(y + p) * W + p], cols);
        }
        whiten();
        return work;
    };
    for (auto [rows, cols, clahe] : {std::tuple{128, 128, true}, std::tuple{88, 72, false},
                                     std::tuple{128, 80, true}, std::tuple{64, 80, false}}) {
        auto raw = Raw(rows, cols, static_cast<uint32_t>(rows + cols));
        // The largest index is 49 x 37 = 1813, below the smallest image's 5120 samples, so the
        // modulo never wraps and 50 different samples become invalid.
        for (int i = 0; i < 50; ++i) raw[(i * 37) % raw.size()] = 150;  // a few invalid samples
        Bytes dst(raw.size());
        ASSERT_EQ(XrRawImageFlatten(raw.data(), rows, cols, dst.data()), 0);
        EXPECT_EQ(dst, steps(raw, rows, cols, clahe)) << rows << "x" << cols;
    }
}

TEST(XrRawImageFlatten, RefusedArgumentsAndMemory) {
    const auto raw = Raw(40, 36, 3);
    Bytes dst(raw.size(), 9);
    EXPECT_EQ(XrRawImageFlatten(raw.data(), 40, 36, nullptr), -1);
    EXPECT_EQ(XrRawImageFlatten(nullptr, 40, 36, dst.data()), -1);
    EXPECT_EQ(XrRawImageFlatten(raw.data(), 0, 36, dst.data()), -1);
    xrtest::WalkStatusFailures<uint8_t>(
        dst, 0x33, [&] { return XrRawImageFlatten(raw.data(), 40, 36, dst.data()); }, {-2});
    // A border wider than the image: the equalisation step reports -3.
    Bytes small(3 * 5, 50);
    EXPECT_EQ(XrFlattenClahe(small.data(), 5, 3, 0.04f), -3);  // p = 12 - 3 / 2 = 11
    // The same image size gives -3 with a limit of 0.04, so the limit is checked before the
    // border.
    EXPECT_EQ(XrFlattenClahe(small.data(), 5, 3, 1.0f), -1);
    Bytes pad(64);
    // A border of 4 fits the 5 columns but not the 3 rows, and one side is enough to refuse. The
    // padded image would need 13 x 11 = 143 bytes, more than pad holds, so the refusal has to come
    // before anything is written.
    EXPECT_EQ(XrClahePad(small.data(), 5, 3, 4, pad.data()), -1);
    EXPECT_EQ(XrFlattenClahe(small.data(), 5, 2, 0.04f), -3);
}

}  // namespace
