// Binarisations and uniform-region comparisons: word counts and bit indexes
// of strided images, the bits against the float steps and the Sauvola
// threshold they come from, the 16-bit pixel limit, the dumps' files and
// paths, and the comparisons under identity, translation and a NaN transform
// with their quarter boundaries, border, masks and vote.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "sensorlib/enhance/xr_binarise.h"
#include "sensorlib/enhance/xr_bit_image.h"
#include "sensorlib/imagecore/xr_bmp.h"
#include "sensorlib/imagecore/xr_mean_median.h"
#include "sensorlib/imagecore/xr_tone.h"
#include "tests/sensorlib/enhance/xr_enhance_test_support.h"

namespace {

namespace fs = std::filesystem;
using enhtest::Bytes;
using enhtest::ImageOf;

// Pixel i sits in word i / 64 at bit i % 64, counted from the lowest bit, with no padding between
// rows. In a 50-column image, column 3 of row 2 is pixel 103, so word 1, bit 39.
bool Bit(const uint64_t* w, int i) { return ((w[i / 64] >> (i % 64)) & 1u) != 0; }

// A fingerprint-like image: slanted ridges of period 8 plus noise.
Bytes Ridges(int cols, int rows, uint32_t seed) {
    // The ridge term added below lies between 20 and 180, which leaves 75 grey levels for this
    // noise before a byte would wrap.
    Bytes px = enhtest::RandomBytes(cols, rows, seed, 30);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            px[y * cols + x] =
                static_cast<uint8_t>(px[y * cols + x] + 100 + 80 * std::sin(0.8 * x + 0.3 * y));
        }
    }
    return px;
}

TEST(XrGenBinImg, BitsAreTheQuantisedImageAboveOneHalf) {
    // Of these sizes only 50 x 50 ends inside a word: 2500 pixels take 40 words, the last with 4
    // pixels in it. The others fill their last word exactly, for example 36 x 176 = 6336 pixels in
    // 99 words.
    for (auto [cols, rows] : {std::pair{56, 56}, std::pair{50, 50}, std::pair{80, 128}, std::pair{36, 176}}) {
        const Bytes px = Ridges(cols, rows, static_cast<uint32_t>(cols));
        XrImage* src = ImageOf(px, cols, rows);
        // A null pointer asks the function to allocate the words. The caller then owns them and
        // has to release them with XrSafeFree.
        uint64_t* words = nullptr;
        uint16_t count = 0;
        ASSERT_EQ(XrGenBinImg(src, &words, &count), 0);
        ASSERT_EQ(count, (cols * rows + 63) / 64);
        XrImage* g = nullptr;
        XrImage* q = nullptr;
        // The reference repeats the blur and quantisation with the same 0.8f. The comparison below
        // is exact, so a change to that argument or to the order of the two steps in XrGenBinImg
        // has to be made here too.
        ASSERT_EQ(XrGaussImg(src, &g, 0.8f), 0);
        ASSERT_EQ(XrQuantiImg(g, &q), 0);
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < cols; ++x)
                ASSERT_EQ(Bit(words, y * cols + x), enhtest::FloatAt(q, x, y) > 0.5f) << x << "," << y;
        }
        XrReleaseImage(&q);
        XrReleaseImage(&g);
        XrSafeFree(words);
        XrReleaseImage(&src);
    }
    // 3136 pixels divide by 64 without remainder, so adding 63 before the division must not
    // produce a fiftieth word.
    EXPECT_EQ((56 * 56 + 63) / 64, 49);
}

TEST(XrGenBinImg, UniformImagesAndAGivenArray) {
    const XrSize size{50, 50};  // widthStep 52
    // 40 words hold 2560 bits, 60 more than the 2500 pixels. Filling them with ones makes it
    // visible both when a pixel bit is not cleared and when a bit behind the last pixel is
    // touched.
    uint64_t given[40];
    for (auto& w : given) w = ~uint64_t{0};
    // A flat image has no contrast to quantise, so the expected result depends just on the level:
    // 0 gives clear bits, while 1 gives set bits just as 200 does. The array is not refilled
    // between levels, so level 1 has to set again what level 0 cleared.
    for (uint8_t level : {0, 1, 200}) {
        XrImage* src = XrCreateImage(&size, DEPTH_8U);
        ASSERT_EQ(src->widthStep, 52);
        // Rows start 52 bytes apart but hold 50 pixels, so they are filled one by one and the two
        // padding bytes stay out of it.
        for (int y = 0; y < 50; ++y) std::memset(src->imageData + y * 52, level, 50);
        // A non-null pointer means the caller supplies the array. The function must write into it
        // and leave the pointer as it is; since the array is on the stack, nothing is freed here.
        uint64_t* words = given;
        uint16_t count = 0;
        xrtest::LogCapture quiet;  // the flat windows warn
        ASSERT_EQ(XrGenBinImg(src, &words, &count), 0);
        EXPECT_EQ(words, given);
        EXPECT_EQ(count, 40);
        for (int i = 0; i < 2500; ++i) ASSERT_EQ(Bit(words, i), level >= 1) << int(level) << " " << i;
        for (int i = 2500; i < 2560; ++i) ASSERT_TRUE(Bit(words, i));  // beyond N: kept
        XrReleaseImage(&src);
    }
}

TEST(XrGenBinImg, FailuresReleaseWhatTheyAllocated) {
    const Bytes px = Ridges(40, 30, 2);
    XrImage* src = ImageOf(px, 40, 30);
    uint64_t* words = nullptr;
    uint16_t count = 0;
    xrtest::LogCapture log;
    // After a refusal words has to be null again, because the next attempt passes the same
    // variable and a leftover pointer would be taken for an array supplied by the caller. The last
    // callback frees what a successful call hands over.
    xrtest::WalkAllocFailures([&] { return XrGenBinImg(src, &words, &count); },
                              [&](int16_t r) { return r == -1 && words == nullptr; },
                              [&](int16_t) { XR_SAFE_FREE(words); });
    // The three messages belong to different steps, so finding them together shows that the walk
    // made the function's own step, the blur and the quantisation fail in turn.
    EXPECT_TRUE(log.Has("brenvolta-lib:XrGenBinImg...pRet == NULL\n"));
    EXPECT_TRUE(log.Has("brenvolta-lib:XrGenBinImg...XrGaussImg != 0\n"));
    EXPECT_TRUE(log.Has("brenvolta-lib:XrGenBinImg...XrQuantiImg != 0\n"));
    XrReleaseImage(&src);
}

TEST(XrGenBinImgV2, BitsAreTheSauvolaThresholdOfTheMedian) {
    // 64 x 80 fills 80 words exactly, while 50 x 50 and 40 x 196 end inside a word. 7840 pixels,
    // for instance, need 122.5 words and so get 123.
    for (auto [cols, rows] : {std::pair{50, 50}, std::pair{64, 80}, std::pair{40, 196}}) {
        const Bytes px = Ridges(cols, rows, 5);
        XrImage* src = ImageOf(px, cols, rows);
        // The reference filters run on the packed pixels without any stride, whereas the function
        // gets the image. For 50 columns the bits agree only if the row padding has been dropped
        // before filtering.
        Bytes med(px.size()), bin(px.size());
        // The order matters: the threshold is computed from the median-filtered pixels, not from
        // the source.
        ASSERT_EQ(XrMedianFilter_u8(px.data(), cols, rows, 1, med.data()), 0);
        ASSERT_EQ(XrSauvolaThreshold_u8(med.data(), cols, rows, 0.1f, bin.data()), 0);
        // The array starts as ones to show where this version differs from XrGenBinImg: here the
        // bits behind the last pixel must come back as zero, there they keep their old value.
        std::vector<uint64_t> given((cols * rows + 63) / 64, ~uint64_t{0});
        uint64_t* words = given.data();
        uint16_t count = 0;
        ASSERT_EQ(XrGenBinImg_v2(src, &words, &count), 0);
        ASSERT_EQ(count, given.size());
        for (int i = 0; i < cols * rows; ++i) ASSERT_EQ(Bit(words, i), bin[i] != 0) << i;
        for (int i = cols * rows; i < count * 64; ++i) ASSERT_FALSE(Bit(words, i));  // cleared first
        XrReleaseImage(&src);
    }
}

TEST(XrGenBinImgV2, MoreThan65535PixelsAreRefusedBeforeAllocating) {
    // 256 x 360 = 92160 pixels: a 16-bit count (26624) would size the copies too small.
    const XrSize size{360, 256};
    XrImage* src = XrCreateImage(&size, DEPTH_8U);
    uint64_t* words = nullptr;
    uint16_t count = 0;
    // Taken after the image was created, so the image counts on both sides of the later comparison
    // and only blocks left behind by the two calls could change it.
    const int64_t live = XrSafeAllocLiveBlocks();
    // Arming the very first allocation proves more than the live count does: a block allocated and
    // freed again would leave the count unchanged, but it would have fired the failure.
    XrSafeAllocFailAt(1);
    EXPECT_EQ(XrGenBinImg_v2(src, &words, &count), -1);
    EXPECT_FALSE(XrSafeAllocFailureFired());
    EXPECT_EQ(XrGenBinImg(src, &words, &count), -1);
    EXPECT_FALSE(XrSafeAllocFailureFired());
    // Disarms the failure, which would otherwise still be waiting for the next allocation made
    // after this test.
    XrSafeAllocFailAt(0);
    EXPECT_EQ(words, nullptr);
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live);
    XrReleaseImage(&src);
}

TEST(XrGenBinImgV2, RefusedMemoryGivesMinusTwo) {
    const Bytes px = Ridges(30, 30, 6);
    XrImage* src = ImageOf(px, 30, 30);
    uint64_t* words = nullptr;
    uint16_t count = 0;
    // Refused memory has to be reported as -2 or -3. A result of -1, which the test above expects
    // for too many pixels, fails the check here, so callers can tell the two causes apart.
    xrtest::WalkAllocFailures([&] { return XrGenBinImg_v2(src, &words, &count); },
                              [&](int16_t r) { return (r == -2 || r == -3) && words == nullptr; },
                              [&](int16_t) { XR_SAFE_FREE(words); });
    XrReleaseImage(&src);
}

class DumpDir : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs running side by side out of each other's files. Tests
        // within one process share the name, which works because each of them removes the
        // directory before the next one creates it.
        dir_ = fs::temp_directory_path() / ("xr_binarise_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // File names are appended directly to this string, so it has to end in a slash.
        folder_ = dir_.string() + "/";
    }
    // googletest runs this after a failed ASSERT as well, so an aborted test leaves no directory
    // behind.
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
    std::string folder_;
};

TEST_F(DumpDir, DumpsWriteTheirFilesFromStridedImages) {
    const Bytes px = Ridges(50, 50, 7);  // stride 52
    XrImage* src = ImageOf(px, 50, 50);
    ASSERT_EQ(XrGenBinImgDump(src, folder_.c_str(), "f1"), 0);
    ASSERT_EQ(XrGenBinImgDump_v2(src, folder_.c_str(), "f1"), 0);
    // On POSIX systems a backslash is an ordinary character in a file name. This is therefore one
    // file called binary2\f1.bmp directly in the folder, and no subdirectory has to exist for it.
    EXPECT_TRUE(fs::exists(folder_ + "binary2\\f1.bmp"));
    EXPECT_TRUE(fs::exists(folder_ + "f1_01c.bmp"));
    EXPECT_TRUE(fs::exists(folder_ + "binary_init\\f1.bmp"));
    XrImage* kept = XrLoadBmp((folder_ + "f1_01c.bmp").c_str());
    ASSERT_NE(kept, nullptr);
    XrImage* g = nullptr;
    XrImage* q = nullptr;
    ASSERT_EQ(XrGaussImg(src, &g, 0.8f), 0);
    ASSERT_EQ(XrQuantiImg(g, &q), 0);
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 50; ++x) {
            // Where the quantised value is above one half, the dump holds the grey value of the
            // source, not the blurred one, and elsewhere 0. The loaded image is indexed by its own
            // widthStep, the packed source by its width of 50.
            ASSERT_EQ(kept->imageData[y * kept->widthStep + x],
                      enhtest::FloatAt(q, x, y) > 0.5f ? px[y * 50 + x] : 0);
        }
    }
    XrReleaseImage(&q);
    XrReleaseImage(&g);
    XrReleaseImage(&kept);
    XrReleaseImage(&src);
}

TEST_F(DumpDir, QuantisedValueOfExactlyOneHalfIsNotKept) {
    // Columns of 0, 100 and 200 (5 wide in the middle): the blur is linear and
    // doubling is exact, so the middle column's 11 x 11 window spans 0 to
    // exactly twice its own value and it quantises to exactly 0.5 - not above
    // one half, so neither the bit nor the kept pixel is set.
    const int rows = 20, cols = 24;
    Bytes px(rows * cols);
    // Columns 0 to 9 are 0, 10 to 14 are 100 and 15 to 23 are 200. Around column 12 the window
    // covers columns 7 to 17, so it sees both extremes and the value becomes (100 - 0) / (200 - 0)
    // = 0.5.
    for (int i = 0; i < rows * cols; ++i) px[i] = i % cols < 10 ? 0 : (i % cols < 15 ? 100 : 200);
    XrImage* src = ImageOf(px, cols, rows);
    XrImage* g = nullptr;
    XrImage* q = nullptr;
    ASSERT_EQ(XrGaussImg(src, &g, 0.8f), 0);
    ASSERT_EQ(XrQuantiImg(g, &q), 0);
    // Guards the premise of the test: without an exact tie here, the checks below would pass
    // without touching the boundary.
    ASSERT_EQ(enhtest::FloatAt(q, 12, 10), 0.5f);
    uint64_t* words = nullptr;
    uint16_t count = 0;
    ASSERT_EQ(XrGenBinImg(src, &words, &count), 0);
    // The dump decides about its pixels separately from the packed bits, so the strict comparison
    // is checked for both.
    ASSERT_EQ(XrGenBinImgDump(src, folder_.c_str(), "half"), 0);
    XrImage* kept = XrLoadBmp((folder_ + "half_01c.bmp").c_str());
    ASSERT_NE(kept, nullptr);
    int halves = 0;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const float v = enhtest::FloatAt(q, x, y);
            halves += v == 0.5f;
            EXPECT_EQ(Bit(words, y * cols + x), v > 0.5f) << x << "," << y;
            EXPECT_EQ(kept->imageData[y * kept->widthStep + x], v > 0.5f ? px[y * cols + x] : 0)
                << x << "," << y;
        }
    }
    EXPECT_GE(halves, rows);  // the middle column at least
    XrSafeFree(words);
    XrReleaseImage(&kept);
    XrReleaseImage(&q);
    XrReleaseImage(&g);
    XrReleaseImage(&src);
}

TEST_F(DumpDir, OverlongPathsAreRefused) {
    const Bytes px = Ridges(50, 50, 7);
    XrImage* src = ImageOf(px, 50, 50);
    // With prefix and suffix the file name stays near 200 characters, below the 255 that common
    // file systems allow. The limit under test is therefore that of the dump functions on the
    // path.
    const std::string longName(190, 'n');
    xrtest::LogCapture log;
    EXPECT_EQ(XrGenBinImgDump(src, folder_.c_str(), longName.c_str()), -1);
    EXPECT_EQ(XrGenBinImgDump_v2(src, folder_.c_str(), longName.c_str()), -1);
    XrReleaseImage(&src);
}

// Bit images of rows x cols from a predicate, packed into words and byte masks.
struct Bits {
    std::vector<uint64_t> words;
    std::vector<uint8_t> mask;
    // Both vectors start zeroed, so pixels are clear and invalid until set. Sizes round up: 4 x 4
    // pixels take one word, and two mask bytes plus the eight spare ones.
    Bits(int rows, int cols) : words((rows * cols + 63) / 64), mask((rows * cols + 7) / 8 + 8) {}
    // Passing false leaves the bit as it is and does not clear it, so a bit once set cannot be
    // taken back through this method.
    void Set(int i, bool v = true) {
        if (v) words[i / 64] |= uint64_t{1} << (i % 64);
    }
    // Masks use the same order as the words but in bytes: pixel 14 is bit 6 of byte 1.
    void Valid(int i) { mask[i / 8] = static_cast<uint8_t>(mask[i / 8] | (1u << (i % 8))); }
};

// Gives random bits with every pixel valid, so a comparison that respects the masks skips nothing
// unless a test changes them.
Bits Pattern(int rows, int cols, uint32_t seed) {
    Bits b(rows, cols);
    const auto r = xrtest::RandomImage<uint8_t>(rows * cols, seed, 1);
    for (int i = 0; i < rows * cols; ++i) {
        b.Set(i, r[i] != 0);
        b.Valid(i);
    }
    return b;
}

constexpr float kIdentity[6] = {1, 0, 0, 0, 1, 0};

TEST(XrUniformReg, IdentityComparesEveryPixelAndSplitsTheQuarters) {
    const uint16_t rows = 80, cols = 64;
    const Bits a = Pattern(rows, cols, 1);
    ST_UniformRegInfo info{};
    const int n = rows * cols;
    // The second call tells overwritten fields from accumulated ones: compared and the quarters
    // come out the same again, while inside grows from 5120 to 10240. The masks may be null
    // because the last argument tells the function to ignore them.
    for (int call = 1; call <= 2; ++call) {
        EXPECT_EQ(XrGetUniformRegSizeAll(a.words.data(), a.words.data(), nullptr, nullptr, kIdentity, 0,
                                         &rows, &cols, &info, 0, 1),
                  n);
        EXPECT_EQ(info.compared, n);
        EXPECT_EQ(info.quarter1, n / 4);
        EXPECT_EQ(info.quarter2, n / 2 - n / 4);
        EXPECT_EQ(info.quarter3, n / 4);
        EXPECT_EQ(info.quarter4, n - n / 2 - n / 4);
        EXPECT_EQ(info.inside, call * n);  // never cleared by the comparison
    }
    // A border keeps the edge samples out.
    info = {};
    // The last two arguments are the border and the switch that ignores the masks. A border of 3
    // takes three pixels off each side, so 74 x 58 = 4292 samples remain. The record had to be
    // reset first because inside accumulates.
    EXPECT_EQ(XrGetUniformRegSizeAll(a.words.data(), a.words.data(), a.mask.data(), a.mask.data(), kIdentity,
                                     0, &rows, &cols, &info, 3, 0),
              (rows - 6) * (cols - 6));
    EXPECT_EQ(info.inside, (rows - 6) * (cols - 6));
}

TEST(XrUniformReg, FiveOutcomesHaveQuarterBoundariesOneTwoThree) {
    const uint16_t rows = 4, cols = 4;
    Bits a(rows, cols), b(rows, cols);
    // Five outcomes are cut at 5 / 4 = 1, 5 / 2 = 2 and 1 + 2 = 3. The sequence 1, 1, 0, 1, 1 thus
    // splits into 1, 1, 0 and 2, the last quarter taking the remainder.
    for (int i : {0, 3, 5, 9, 14}) {
        a.Valid(i);
        b.Valid(i);
    }
    a.Set(5);  // the third compared sample disagrees
    ST_UniformRegInfo info{};
    EXPECT_EQ(XrGetUniformRegSizeAll(a.words.data(), b.words.data(), a.mask.data(), b.mask.data(), kIdentity,
                                     0, &rows, &cols, &info, 0, 0),
              4);
    EXPECT_EQ(info.compared, 5);
    EXPECT_EQ(info.quarter1, 1);
    EXPECT_EQ(info.quarter2, 1);
    EXPECT_EQ(info.quarter3, 0);
    EXPECT_EQ(info.quarter4, 2);
    EXPECT_EQ(info.inside, rows * cols);  // counted before the masks are read
}

TEST(XrUniformReg, TranslationAndANanTransform) {
    const uint16_t rows = 40, cols = 36;
    const Bits b = Pattern(rows, cols, 3);
    Bits a(rows, cols);
    for (int r = 0; r < rows; ++r) {  // A = B moved by (+2 columns, -1 row)
        for (int c = 0; c < cols; ++c) {
            const int sc = c - 2, sr = r + 1;
            a.Valid(r * cols + c);
            // Pixels of A without a source in B stay 0 but count as valid. That is harmless,
            // because the transform maps no sample of B onto them.
            if (sc >= 0 && sr < rows) a.Set(r * cols + c, Bit(b.words.data(), sr * cols + sc));
        }
    }
    // The transform leads from B to A: column 0, row 1 of B lands on column 2, row 0 of A, which
    // the loop above filled from that same pixel.
    const float h[6] = {1, 0, 2, 0, 1, -1};
    ST_UniformRegInfo info{};
    const uint16_t agree = XrGetUniformRegSizeAll(a.words.data(), b.words.data(), a.mask.data(),
                                                  b.mask.data(), h, 0, &rows, &cols, &info, 0, 0);
    // The last two columns of B land beyond column 35 and its row 0 lands on row -1, so 39 x 34 =
    // 1326 samples remain.
    EXPECT_EQ(info.compared, (rows - 1) * (cols - 2));
    EXPECT_EQ(agree, info.compared);
    // NaN fails every ordered comparison, so such a position must count as outside. Converting it
    // to an integer index instead would be undefined behaviour.
    const float nan[6] = {1, 0, NAN, 0, 1, 0};  // every mapped column NaN
    info = {};
    EXPECT_EQ(XrGetUniformRegSizeAll(a.words.data(), b.words.data(), a.mask.data(), b.mask.data(), nan, 0,
                                     &rows, &cols, &info, 0, 0),
              0);
    EXPECT_EQ(info.compared, 0);
    EXPECT_EQ(XrGetUniformRegSizeAll_2(a.words.data(), b.words.data(), a.mask.data(), b.mask.data(), nan, 0,
                                       &rows, &cols, &info, 0, 0),
              0);
}

TEST(XrUniformReg, NeighbourhoodVoteForgivesALoneDifference) {
    const uint16_t rows = 20, cols = 24;
    const Bits b = Pattern(rows, cols, 4);
    Bits a = b;
    // Pixel 252, bit 60 of word 3, lies well inside the image, so each 3 x 3 window that contains
    // it has all nine pixels.
    const int flipped = 10 * cols + 12;
    a.words[flipped / 64] ^= uint64_t{1} << (flipped % 64);
    ST_UniformRegInfo info{};
    EXPECT_EQ(XrGetUniformRegSizeAll(a.words.data(), b.words.data(), a.mask.data(), b.mask.data(), kIdentity,
                                     0, &rows, &cols, &info, 0, 0),
              rows * cols - 1);
    // An arbitrary value that must still be there afterwards: unlike the plain comparison, the
    // voting one does not count into inside.
    info.inside = 55;
    EXPECT_EQ(XrGetUniformRegSizeAll_2(a.words.data(), b.words.data(), a.mask.data(), b.mask.data(),
                                       kIdentity, 0, &rows, &cols, &info, 0, 0),
              rows * cols);  // 8 of 9 neighbours agree
    EXPECT_EQ(info.inside, 55);
    // Masks ignored for the sample but not in the vote: nothing valid in B
    // means every sample reaches the vote with nothing compared.
    const std::vector<uint8_t> none(b.mask.size(), 0);
    // With no neighbour to compare, the vote counts as a disagreement. The samples still enter
    // compared, so the result is 0 agreements out of 480.
    EXPECT_EQ(XrGetUniformRegSizeAll_2(a.words.data(), b.words.data(), a.mask.data(), none.data(), kIdentity,
                                       0, &rows, &cols, &info, 0, 1),
              0);
    EXPECT_EQ(info.compared, rows * cols);
}

TEST(XrUniformReg, WindowComparisonMapsByTheFullAffineFormRoundingHalvesAway) {
    // The window against a plain loop: x' = h0 x + h1 y + h2 and y' = h3 x +
    // h4 y + h5, rounded half away from zero (std::round), samples mapped
    // outside skipped. Shifts of exactly one half and a shear make the
    // rounding rule and the row form count.
    const uint16_t rows = 16, cols = 16, words = 4;
    const Bits a = Pattern(rows, cols, 11), b = Pattern(rows, cols, 12);
    // The first map sends row 0 to -0.5, which rounds to -1 and is skipped, while row 1 goes to
    // 0.5 and back to 1. Rounding by floor(v + 0.5) would keep row 0. The third map takes column
    // 2, row 8 to column 4, row 9, which needs h1 and h3.
    const float maps[][6] = {{1, 0, 0.5f, 0, 1, -0.5f},
                             {1, 0, -0.5f, 0, 1, 0.5f},
                             {1, 0.25f, 0, 0.5f, 1, 0},
                             {0.5f, 0, 0, 0, 0.5f, 0}};
    for (const auto& h : maps) {
        // The first centre has its full window inside the image; the other two lie near opposite
        // corners, where the window is clipped.
        for (const auto& [row, col] : {std::pair<uint16_t, uint16_t>{8, 8}, {1, 2}, {15, 14}}) {
            uint32_t seen = 0, agree = 0;
            // The window is half open: a size of 4 covers offsets -4 to 3, so at most 64 samples.
            for (int dy = -4; dy < 4; ++dy) {
                for (int dx = -4; dx < 4; ++dx) {
                    const int y = row + dy, x = col + dx;
                    if (y < 0 || y >= rows || x < 0 || x >= cols) continue;
                    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
                    const float mx = std::round(h[0] * fx + h[1] * fy + h[2]);
                    const float my = std::round(h[3] * fx + h[4] * fy + h[5]);
                    if (mx < 0 || mx >= cols || my < 0 || my >= rows) continue;
                    ++seen;
                    const int ai = static_cast<int>(my) * cols + static_cast<int>(mx);
                    agree += Bit(a.words.data(), ai) == Bit(b.words.data(), y * cols + x) ? 1u : 0u;
                }
            }
            uint16_t count = 0;
            EXPECT_EQ(XrGetUniformRegSize(a.words.data(), b.words.data(), h, &words, &row, &col, 4, &rows,
                                          &cols, &count),
                      agree)
                << h[2] << "," << h[3] << " at " << row << "," << col;
            EXPECT_EQ(count, seen) << h[2] << "," << h[3] << " at " << row << "," << col;
        }
    }
    // The centre may be the far corner itself: row x col equal to rows x cols
    // is no error; the window is clipped to the 3 x 3 pixels inside.
    const uint16_t edge = 16, words4 = 4;
    uint16_t count = 0;
    // Offsets -3 to 2 around 16 give 13 to 18, of which 13 to 15 lie inside the image in each
    // direction.
    EXPECT_EQ(XrGetUniformRegSize(a.words.data(), a.words.data(), kIdentity, &words4, &edge, &edge, 3, &rows,
                                  &cols, &count),
              9);
    EXPECT_EQ(count, 9);
}

TEST(XrUniformReg, WindowComparisonAndRefusedArguments) {
    const uint16_t rows = 16, cols = 16, words = 4, row = 8, col = 8;
    const Bits a = Pattern(rows, cols, 6);
    uint16_t count = 0;
    EXPECT_EQ(XrGetUniformRegSize(a.words.data(), a.words.data(), kIdentity, &words, &row, &col, 3, &rows,
                                  &cols, &count),
              36);
    EXPECT_EQ(count, 36);  // offsets -3 .. 2 each way
    xrtest::LogCapture log;
    // Two words hold 128 bits, which is rows 0 to 7. The window covers rows 5 to 10, so its first
    // rows can still be read and the refusal comes at row 8, from the bit lookup and not from the
    // argument check.
    const uint16_t tooFew = 2;
    EXPECT_EQ(XrGetUniformRegSize(a.words.data(), a.words.data(), kIdentity, &tooFew, &row, &col, 3, &rows,
                                  &cols, &count),
              0xFFFF);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrGetUniformRegSize...XrGetBitValue != 0\n"));
    // 17 x 17 = 289 exceeds the 256 pixels of the image, whereas the centre 16 x 16 in the test
    // above is still accepted.
    const uint16_t far = 17;
    EXPECT_EQ(XrGetUniformRegSize(a.words.data(), a.words.data(), kIdentity, &words, &far, &far, 3, &rows,
                                  &cols, &count),
              0xFFFF);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrGetUniformRegSize...input error\n"));
    ST_UniformRegInfo info{};
    EXPECT_EQ(XrGetUniformRegSizeAll(nullptr, a.words.data(), a.mask.data(), a.mask.data(), kIdentity, 0,
                                     &rows, &cols, &info, 0, 0),
              0xFFFF);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrGetUniformRegSizeAll...input error\n"));
    for (auto fn : {&XrGetUniformRegSizeAll, &XrGetUniformRegSizeAll_2}) {
        xrtest::WalkAllocFailures(
            [&] {
                // A full comparison would return 256 here, so 0xFFFF cannot be mistaken for a
                // count. Nothing is handed to the caller, hence the empty clean-up callback.
                return fn(a.words.data(), a.words.data(), a.mask.data(), a.mask.data(), kIdentity, 0, &rows,
                          &cols, &info, 0, 0);
            },
            [](uint16_t r) { return r == 0xFFFF; }, [](uint16_t) {});
    }
}

// The comparisons by a plain loop over the samples, as defined: running sums
// T0, T1, positions T0[c] + T1[r] + h2 and T0[r] - T1[c] + h5 rounded half
// away from zero (std::round), the outcome sequence, then its quarters.
struct Outcome {
    uint16_t result;
    ST_UniformRegInfo info;
};

// Info comes in by value with the caller's starting numbers. Only inside builds on them, and only
// without the vote; the other five fields are overwritten at the end. The function under test must
// treat its record in the same way.
Outcome PlainCompare(const std::vector<uint64_t>& A, const std::vector<uint64_t>& B,
                     const std::vector<uint8_t>& mA, const std::vector<uint8_t>& mB, const float* H, int rows,
                     int cols, ST_UniformRegInfo info, int border, bool ignoreMask, bool vote) {
    // Both tables are indexed by row as well as by column, so they need the longer side: for 2 x
    // 700 that is 700 entries.
    const int len = std::max(rows, cols);
    std::vector<float> t0(len, 0.0f), t1(len, 0.0f);
    // The steps are added up one at a time on purpose. Computing i * H[0] rounds differently in
    // float, and near a half that would move a sample to the neighbouring pixel and break the
    // exact match.
    for (int i = 1; i < len; ++i) {
        t0[i] = t0[i - 1] + H[0];
        t1[i] = t1[i - 1] + H[1];
    }
    auto bit = [](const std::vector<uint64_t>& w, int i) { return (w[i / 64] >> (i % 64)) & 1u; };
    auto valid = [](const std::vector<uint8_t>& m, int i) { return (m[i / 8] >> (i % 8)) & 1u; };
    // The enrolled index of sample (r, c) when it maps into [lo, hiC) x [lo, hiR), else -1.
    auto mapped = [&](int r, int c, int lo, int hiC, int hiR) {
        // H[3] and H[4] are not read: the row is built from H[0] and H[1] as in a rotation. This
        // differs from the window comparison, which uses the six terms as they are.
        const float x = std::round(t0[c] + t1[r] + H[2]), y = std::round(t0[r] - t1[c] + H[5]);
        // The range test is written as a negated conjunction so that NaN ends up outside. It also
        // has to come before the casts, since values such as 1e9 or infinity are no usable index.
        if (!(x >= static_cast<float>(lo) && x < static_cast<float>(hiC) && y >= static_cast<float>(lo) &&
              y < static_cast<float>(hiR)))
            return -1;
        return static_cast<int>(y) * cols + static_cast<int>(x);
    };
    std::vector<int> out;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const int bi = r * cols + c;
            // The border limits the mapped position in A, not the sample's own place in B.
            const int ai = mapped(r, c, border, cols - border, rows - border);
            if (ai < 0) continue;
            // Counted before the masks are looked at, so inside can be larger than compared.
            if (!vote) ++info.inside;
            if (!ignoreMask && !(valid(mB, bi) && valid(mA, ai))) continue;
            if (!vote) {
                out.push_back(bit(B, bi) == bit(A, ai));
                continue;
            }
            int seen = 0, agree = 0;
            for (int r2 = r - 1; r2 <= r + 1; ++r2) {
                for (int c2 = c - 1; c2 <= c + 1; ++c2) {
                    if (r2 < 0 || r2 >= rows || c2 < 0 || c2 >= cols) continue;
                    // Each neighbour is mapped and rounded by itself, so it need not land next to
                    // the centre's pixel. It may also fall into the border, since the limits here
                    // are those of the whole image.
                    const int b2 = r2 * cols + c2, a2 = mapped(r2, c2, 0, cols, rows);
                    // The masks apply to the neighbours even when ignoreMask lets the centre
                    // through.
                    if (!valid(mB, b2) || a2 < 0 || !valid(mA, a2)) continue;
                    ++seen;
                    agree += bit(B, b2) == bit(A, a2);
                }
            }
            // At least three quarters must agree, in integers to avoid rounding: of 9 neighbours 7
            // suffice (28 >= 27) but 6 do not (24 < 27). An empty neighbourhood counts as a
            // disagreement.
            out.push_back(seen > 0 && 4 * agree >= 3 * seen);
        }
    }
    // The cuts are q, h and q + h, so remainders go to the second and fourth part. Seven outcomes
    // give q = 1 and h = 3, and parts of 1, 2, 1 and 3.
    const size_t n = out.size(), q = n / 4, h = n / 2;
    auto sum = [&](size_t from, size_t to) {
        int s = 0;
        for (size_t i = from; i < to; ++i) s += out[i];
        return static_cast<uint16_t>(s);
    };
    info.compared = static_cast<uint16_t>(n);
    info.quarter1 = sum(0, q);
    info.quarter2 = sum(q, h);
    info.quarter3 = sum(h, q + h);
    info.quarter4 = sum(q + h, n);
    return {static_cast<uint16_t>(info.quarter1 + info.quarter2 + info.quarter3 + info.quarter4), info};
}

// Both word paths (AVX2 where present, and the portable one) against the
// plain loop: random bits and masks in arrays of exactly ceil(n / 64) words
// and ceil(n / 8) bytes whose bits past n are set, odd sizes and every
// sensor size, rigid and general transforms, half-pixel ties, huge, infinite
// and NaN terms, borders up to past the middle, masks respected or ignored.
TEST(XrUniformReg, WordPathsMatchThePlainLoop) {
    // Sizes around the packing limits: 63 x 65 = 4095 leaves one bit of its last word unused, and
    // 255 x 257 = 65535 is the largest count that 16 bits can hold.
    std::vector<std::pair<int, int>> sizes = {{1, 1},   {1, 9},   {9, 1},   {3, 3},
                                              {13, 17}, {63, 65}, {2, 700}, {255, 257}};
    for (const auto s : enhtest::kSensorSizes) sizes.emplace_back(s.rows, s.cols);
    const float c5 = std::cos(0.05f), s5 = std::sin(0.05f), c4 = std::cos(0.4f), s4 = std::sin(0.4f);
    // Several entries have H[3] and H[4] that do not fit H[0] and H[1], such as the one starting
    // with 1.1. The reference ignores those two terms, so a path that read them would give
    // different results.
    const std::vector<std::vector<float>> transforms = {
        {1, 0, 0, 0, 1, 0},
        {c5, -s5, 3, s5, c5, -2},
        {c4, s4, -7.25f, -s4, c4, 11.5f},
        {1, 0, 0.5f, 0, 1, -0.5f},
        {-1, 0, 20, 0, -1, 30},
        {1.1f, 0.3f, -2.5f, 0, 0, 1.5f},
        {0.2f, -1.3f, 40, 0, 0, 9},
        {1, 0, 1e9f, 0, 1, 0},
        {1, 0, -INFINITY, 0, 1, 0},
        {NAN, 0, 0, 0, 1, 0},
        {1, INFINITY, 0, 0, 1, 0},
        {1, 0, 0, 0, 1, -3e9f},
        // Next to the halves, where a cheaper rounding could tip over.
        {1, 0, 0.49999997f, 0, 1, -0.49999997f},
        {1, 0, -0.5f, 0, 1, 1.5f},
        {1, 0, 2.4999998f, 0, 1, -2.5000002f},
        {0.25f, 0, -0.5f, 0, 0.5f, 0.49999997f},
        // Groups of eight mapped to one run of pixels or to two (the mapped
        // row steps up or down inside the group, the column steps back by
        // one under a scale below 1), shifted so the runs start at every bit
        // of a byte and of a word and run out of the image at its edges.
        {1, 0, 5, 0, 1, 1},
        {1, 0, -3, 0, 1, -1},
        {1, 0.12f, -3.25f, -0.12f, 1, 2.75f},
        {1, -0.12f, 6.5f, 0.12f, 1, -1.25f},
        // At row 0 the second run of a group starts before pixel 0.
        {0.9f, 0, 0, 0, 0.9f, 0},
        {0.9f, 0.05f, 0.25f, -0.05f, 0.9f, 0.25f}};
    // A fixed seed repeats the same cases on each run, so a failure can be reproduced.
    std::mt19937 rng(23);
    int cases = 0;
    for (const auto& [rows, cols] : sizes) {
        const int n = rows * cols;
        for (const auto& H : transforms) {
            // Variant 0 compares against an image of zeros, variant 1 uses two random images, and
            // variant 2 thins the valid pixels from about 90 to 40 percent.
            for (int variant = 0; variant < 3; ++variant) {
                std::vector<uint64_t> A((n + 63) / 64), B((n + 63) / 64);
                std::vector<uint8_t> mA((n + 7) / 8), mB((n + 7) / 8);
                for (auto& w : A) w = (uint64_t{rng()} << 32) | rng();
                for (auto& w : B) w = variant == 0 ? 0 : (uint64_t{rng()} << 32) | rng();
                const uint32_t keep = variant == 2 ? 40 : 90;  // percent of valid pixels
                for (int i = 0; i < n; ++i) {
                    if (rng() % 100 < keep) mA[i / 8] = static_cast<uint8_t>(mA[i / 8] | 1u << (i % 8));
                    if (rng() % 100 < keep) mB[i / 8] = static_cast<uint8_t>(mB[i / 8] | 1u << (i % 8));
                }
                // Spare bits of A and of both masks are set so that a path reading past the last
                // pixel finds seemingly valid samples and gets its counts wrong. With 9 pixels
                // these are bits 9 to 63 of the word and 9 to 15 of the masks.
                for (int i = n; i < static_cast<int>(A.size()) * 64; ++i) {
                    A[i / 64] |= uint64_t{1} << (i % 64);
                    // The masks end at a byte boundary, often long before the last word does, so
                    // the index has to be checked against their own length.
                    if (i < static_cast<int>(mA.size()) * 8) {
                        mA[i / 8] = static_cast<uint8_t>(mA[i / 8] | 1u << (i % 8));
                        mB[i / 8] = static_cast<uint8_t>(mB[i / 8] | 1u << (i % 8));
                    }
                }
                // A border of 40 leaves nothing of the small sizes: with 63 x 65 the allowed rows
                // would run from 40 up to 23. The result must then be zero outcomes, not a wrapped
                // count.
                const int border = std::vector<int>{0, 1, 3, 40}[rng() % 4];
                const bool ignore = rng() % 3 == 0;
                const uint16_t r16 = static_cast<uint16_t>(rows), c16 = static_cast<uint16_t>(cols);
                for (bool vote : {false, true}) {
                    // The nines must be replaced even when nothing is compared, while the 7 in
                    // inside must be added to without the vote and left alone with it.
                    const ST_UniformRegInfo start{9, 9, 9, 9, 9, 7};
                    const Outcome want =
                        PlainCompare(A, B, mA, mB, H.data(), rows, cols, start, border, ignore, vote);
                    for (uint8_t portable : {0, 1}) {
                        XrUniformRegPortableOnly(portable);
                        ST_UniformRegInfo info = start;
                        auto fn = vote ? &XrGetUniformRegSizeAll_2 : &XrGetUniformRegSizeAll;
                        const uint16_t got = fn(A.data(), B.data(), mA.data(), mB.data(), H.data(), 0, &r16,
                                                &c16, &info, static_cast<uint8_t>(border), ignore ? 1 : 0);
                        // Restored before the assertions, because a failing ASSERT leaves the test
                        // at once and would otherwise keep the portable path switched on for later
                        // tests.
                        XrUniformRegPortableOnly(0);
                        const std::string where = std::to_string(rows) + "x" + std::to_string(cols) + " H0 " +
                                                  std::to_string(H[0]) + " H2 " + std::to_string(H[2]) +
                                                  " variant " + std::to_string(variant) + " vote " +
                                                  std::to_string(vote) + " portable " +
                                                  std::to_string(portable);
                        ASSERT_EQ(got, want.result) << where;
                        ASSERT_EQ(std::memcmp(&info, &want.info, sizeof info), 0)
                            << where << ": compared " << info.compared << " / " << want.info.compared
                            << ", quarters " << info.quarter1 << " " << info.quarter2 << " " << info.quarter3
                            << " " << info.quarter4 << " / " << want.info.quarter1 << " "
                            << want.info.quarter2 << " " << want.info.quarter3 << " " << want.info.quarter4
                            << ", inside " << info.inside << " / " << want.info.inside;
                    }
                    // Counts cases with something to compare. Infinite shifts, NaN and wide
                    // borders yield none, and without the final check the test could pass on empty
                    // results alone.
                    cases += want.info.compared > 0;
                }
            }
        }
    }
    EXPECT_GT(cases, 200);  // most cases compare something
}

}  // namespace
