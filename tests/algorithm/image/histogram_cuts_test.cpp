// Histogram operations: contrast normalisation with level 127 left out of
// the statistics (and the inputs it leaves alone), the peak and cuts of
// hand-built histograms, and the stretch between the cuts 50 and 150.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "algorithm/image/histogram_cuts.h"
#include "tests/algorithm/image/image_test_support.h"

namespace {

using HistogramCutsTest = imgtest::ImageTest;

TEST(NormalizeContrast, RescalesDeviationsWithLevel127LeftOutOfTheStatistics) {
    // 50 x 100 and 50 x 140: mean 120, sd 20; the 127s do not count but are
    // mapped: gain 40 gives 80, 160 and 127 -> 7 / 20 x 40 + 120 = 134.
    std::vector<uint8_t> img;
    img.insert(img.end(), 50, 100);
    img.insert(img.end(), 50, 140);
    img.insert(img.end(), 20, 127);
    std::vector<uint8_t> doubled = img;
    EXPECT_EQ(normalize_contrast_u8(doubled.data(), 10, 12, 40.0f), 0);
    EXPECT_EQ(doubled[0], 80);
    EXPECT_EQ(doubled[50], 160);
    EXPECT_EQ(doubled[100], 134);
    // Gain = sd: unchanged up to truncation.
    std::vector<uint8_t> same = img;
    normalize_contrast_u8(same.data(), 10, 12, 20.0f);
    for (size_t i = 0; i < img.size(); ++i) EXPECT_NEAR(same[i], img[i], 1) << i;
    // Large gains are limited to 0 .. 255.
    std::vector<uint8_t> steep = img;
    normalize_contrast_u8(steep.data(), 10, 12, 400.0f);
    EXPECT_EQ(steep[0], 0);
    EXPECT_EQ(steep[50], 255);
}

TEST(NormalizeContrast, InputsWithoutADeviationAreLeftAlone) {
    const std::vector<uint8_t> flat(64, 50), only127(64, 127);
    std::vector<uint8_t> mixed(64, 30);
    for (int i = 0; i < 32; ++i) mixed[i] = 127;  // sd 0 once the 127s are out
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct case_t {
        std::vector<uint8_t> img;
        float gain;
    } cases[] = {{flat, 10.0f},
                 {only127, 10.0f},
                 {mixed, 10.0f},
                 {imgtest::random_pixels<uint8_t>(64, 256, 2), nan},
                 {imgtest::random_pixels<uint8_t>(64, 256, 3), std::numeric_limits<float>::infinity()}};
    for (case_t& c : cases) {
        const auto before = c.img;
        EXPECT_EQ(normalize_contrast_u8(c.img.data(), 8, 8, c.gain), 0);
        EXPECT_EQ(c.img, before);
    }
}

struct cuts_t {
    uint16_t upper, lower, peak;
};

cuts_t cuts_of(const std::vector<uint32_t>& hist) {
    cuts_t c{};
    EXPECT_EQ(find_histogram_cuts(hist.data(), &c.upper, &c.lower, &c.peak), 0);
    return c;
}

TEST(FindHistogramCuts, PeakAndTheLevelsWhereCountsFallBelowOnePercent) {
    // Peak 100 of 1000: T = 10. Below: 800, 400, 100, 20, 9 down to 95, then 0;
    // above: 800, 400, 100, 20, 9, 5, 5, 12, 3, then 0.
    std::vector<uint32_t> hist(256, 0);
    const uint32_t below[] = {800, 400, 100, 20, 9}, above[] = {800, 400, 100, 20, 9, 5, 5, 12, 3};
    hist[100] = 1000;
    for (int i = 0; i < 5; ++i) hist[99 - i] = below[i];
    for (int i = 0; i < 9; ++i) hist[101 + i] = above[i];
    cuts_t c = cuts_of(hist);
    EXPECT_EQ(c.peak, 100);
    EXPECT_EQ(c.lower, 95);   // bins 4 .. 95 all below 10, the window too
    EXPECT_EQ(c.upper, 109);  // 105 .. 109 holds the 12; 109 .. 113 all below 10

    // A bin of 15 at 50 keeps the running maximum up: the lower cut is 49.
    hist[50] = 15;
    c = cuts_of(hist);
    EXPECT_EQ(c.lower, 49);

    // No count above 10: peak 2, lower 0, upper 255 (T = 0: nothing is below).
    std::vector<uint32_t> low(256, 10);
    c = cuts_of(low);
    EXPECT_EQ(c.peak, 2);
    EXPECT_EQ(c.lower, 0);
    EXPECT_EQ(c.upper, 255);

    // Peak above 248: upper 255; peak below 5: lower 0.
    std::vector<uint32_t> high(256, 0);
    high[250] = 1000;
    high[3] = 500;
    c = cuts_of(high);
    EXPECT_EQ(c.peak, 250);
    EXPECT_EQ(c.upper, 255);
    high[250] = 0;
    c = cuts_of(high);
    EXPECT_EQ(c.peak, 3);
    EXPECT_EQ(c.lower, 0);

    // Equal peaks: the lowest bin wins.
    std::vector<uint32_t> twin(256, 0);
    twin[60] = twin[180] = 300;
    EXPECT_EQ(cuts_of(twin).peak, 60);
    uint16_t u, l, p;
    EXPECT_EQ(find_histogram_cuts(nullptr, &u, &l, &p), -1);
}

TEST_F(HistogramCutsTest, StretchesAroundTheCentreOfTheCuts) {
    // Levels 51 .. 149 of 20 each, 200 at 100, one pixel each at 49 and 150:
    // T = 2, cuts 50 and 150, gain 2.55, centre 100.
    std::vector<uint8_t> img;
    for (int level = 51; level < 150; ++level)
        img.insert(img.end(), level == 100 ? 200 : 20, static_cast<uint8_t>(level));
    img.push_back(49);
    img.push_back(150);
    tensor_t* t = imgtest::make_image<uint8_t>(ELEM_UCHAR, 1, static_cast<uint32_t>(img.size()), img);
    EXPECT_EQ(stretch_histogram_cuts(t, 1.0f), 0);
    const auto out = imgtest::pixels_of<uint8_t>(t);
    // Expected output by input level; 150 gives 127.5 + 128, truncated.
    const std::pair<uint8_t, uint8_t> levels[] = {{100, 128}, {150, 255}, {49, 0}, {60, 26}};
    for (size_t i = 0; i < img.size(); ++i)
        for (const auto& [in, expected] : levels) {
            if (img[i] == in) {
                EXPECT_EQ(out[i], expected) << int{in};
            }
        }
    // A NaN ratio leaves the image alone.
    const auto before = imgtest::pixels_of<uint8_t>(t);
    EXPECT_EQ(stretch_histogram_cuts(t, std::numeric_limits<float>::quiet_NaN()), -1);
    EXPECT_EQ(imgtest::pixels_of<uint8_t>(t), before);
    tensor_free(t);

    // The pixel count is taken in 16 bits: of 65556 pixels only the first 20,
    // all 40 (peak 40, cuts 39 and 255: 40 becomes trunc(-107 x 255 / 216 + 128) = 1).
    std::vector<uint8_t> many = imgtest::random_pixels<uint8_t>(65556, 256, 5);
    std::fill(many.begin(), many.begin() + 20, 40);
    tensor_t* wide = imgtest::make_image<uint8_t>(ELEM_UCHAR, 1, 65556, many);
    stretch_histogram_cuts(wide, 1.0f);
    const auto res = imgtest::pixels_of<uint8_t>(wide);
    EXPECT_TRUE(std::equal(many.begin() + 20, many.end(), res.begin() + 20));
    EXPECT_EQ(std::vector<uint8_t>(res.begin(), res.begin() + 20), std::vector<uint8_t>(20, 1));
    tensor_free(wide);
}

// The bounds of the two cut searches and the gain cap, each on its limit.
TEST(FindHistogramCuts, SearchBoundsSitOnTheirLimits) {
    // Peak 5 (count 1000, T = 10) still scans down: bin 4 is empty, so the
    // lower cut is 4.
    std::vector<uint32_t> hist(256, 0);
    hist[5] = 1000;
    cuts_t c = cuts_of(hist);
    EXPECT_EQ(c.peak, 5);
    EXPECT_EQ(c.lower, 4);
    // Peak 248 still searches up: bins 249 .. 253 are empty, upper cut 249.
    hist.assign(256, 0);
    hist[248] = 1000;
    c = cuts_of(hist);
    EXPECT_EQ(c.peak, 248);
    EXPECT_EQ(c.upper, 249);
    // A bin of exactly T (10) at 50 is not below T: it keeps the running
    // maximum up, and the lower cut is 49 as for a bin of 15.
    hist.assign(256, 0);
    hist[100] = 1000;
    hist[50] = 10;
    EXPECT_EQ(cuts_of(hist).lower, 49);
}

// 200 pixels at 100 and one at 101: T = 2, cuts 99 and 101, so the gain
// 255 / 2 is capped at 100; 101 becomes (101 - 100) x 100 + 128 = 228.
TEST_F(HistogramCutsTest, GainIsCappedAtOneHundred) {
    std::vector<uint8_t> img(200, 100);
    img.push_back(101);
    tensor_t* t = imgtest::make_image<uint8_t>(ELEM_UCHAR, 1, static_cast<uint32_t>(img.size()), img);
    EXPECT_EQ(stretch_histogram_cuts(t, 1.0f), 0);
    const auto out = imgtest::pixels_of<uint8_t>(t);
    EXPECT_EQ(out[0], 128);
    EXPECT_EQ(out[200], 228);
    tensor_free(t);
}

}  // namespace
