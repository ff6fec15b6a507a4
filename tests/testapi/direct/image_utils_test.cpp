// The grey-image utility routines on small images worked out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "testapi/direct/image_utils.h"

namespace {

using U8 = std::vector<std::uint8_t>;

TEST(Otsu, ThresholdMeanAndVariance) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::uint32_t>> bins;  // grey level, count
        std::uint8_t threshold, mean;
        float variance;
    };
    const Case cases[] = {
        {"one level", {{77, 5}}, 77, 77, 0.0f},
        // Every split between the two levels is equally good: the lowest wins.
        // (m - mT w)^2 / ((1 - w) w) = (5 - 52.5)^2 / 0.25.
        {"two equal levels", {{10, 4}, {200, 4}}, 10, 105, 9025.0f},
        // Counts that do not add up to 1 exactly in float: the last level, whose
        // upper class is empty, must not win.
        {"uneven", {{10, 1}, {200, 2}}, 10, 137, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t hist[256] = {};
        for (const auto& [level, count] : c.bins) hist[level] = count;
        std::uint8_t t = 0, mean = 0;
        std::uint32_t total = 0;
        float best = 0;
        ASSERT_EQ(OtsuThreshold(hist, &t), 0);
        EXPECT_EQ(t, c.threshold);
        ASSERT_EQ(OtsuThresholdStats(hist, &t, &mean, &total, &best), 0);
        EXPECT_EQ(t, c.threshold);
        EXPECT_EQ(mean, c.mean);
        if (c.variance >= 0) {
            EXPECT_FLOAT_EQ(best, c.variance);
        }
    }
    std::uint32_t empty[256] = {};
    std::uint8_t t = 0;
    EXPECT_EQ(OtsuThreshold(empty, &t), -1);
    EXPECT_EQ(OtsuThreshold(nullptr, &t), -1);
}

TEST(GreyImage, CopyRegionInsideTheSourceOnly) {
    const U8 src = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 3 rows of 4
    U8 dst(4, 0);
    ASSERT_EQ(CopyImageRegion(src.data(), 3, 4, 1, 2, 2, 2, dst.data()), 0);
    EXPECT_EQ(dst, (U8{7, 8, 11, 12}));
    EXPECT_EQ(CopyImageRegion(src.data(), 3, 4, 2, 2, 2, 2, dst.data()), -1);  // past the last row
    EXPECT_EQ(CopyImageRegion(src.data(), 3, 4, 0, 3, 1, 2, dst.data()), -1);  // past the last column
    EXPECT_EQ(CopyImageRegion(nullptr, 3, 4, 0, 0, 1, 1, dst.data()), -1);
}

TEST(GreyImage, MirrorPadIsReflect101) {
    const U8 src = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    U8 dst(25, 0);
    ASSERT_EQ(MirrorPadImage(src.data(), 3, 3, 1, dst.data()), 0);
    const U8 expected = {5, 4, 5, 6, 5,  //
                         2, 1, 2, 3, 2,  //
                         5, 4, 5, 6, 5,  //
                         8, 7, 8, 9, 8,  //
                         5, 4, 5, 6, 5};
    EXPECT_EQ(dst, expected);
    EXPECT_EQ(MirrorPadImage(src.data(), 3, 3, 3, dst.data()), -1);
    U8 same = src;
    EXPECT_EQ(MirrorPadImage(same.data(), 3, 3, 0, same.data()), 0);
    EXPECT_EQ(same, src);
}

TEST(GreyImage, BoxMean) {
    const U8 src = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    U8 dst(9, 0);
    ASSERT_EQ(BoxMeanFilter(src.data(), 3, 3, 1, dst.data()), 0);
    EXPECT_EQ(dst, (U8{3, 4, 4, 4, 5, 5, 5, 6, 6}));  // window sums 33, 36, 39, ... x 1/9, truncated
    ASSERT_EQ(BoxMeanFilter(src.data(), 3, 3, 0, dst.data()), 0);
    EXPECT_EQ(dst, src);
    EXPECT_EQ(BoxMeanFilter(src.data(), 3, 3, 3, dst.data()), -3);
    EXPECT_EQ(BoxMeanFilter(nullptr, 3, 3, 1, dst.data()), -1);
}

TEST(GreyImage, QuickSort) {
    U8 a = {9, 3, 3, 200, 0, 255, 7, 3};
    QuickSortU8(a.data(), 0, static_cast<int>(a.size()) - 1);
    EXPECT_EQ(a, (U8{0, 3, 3, 3, 7, 9, 200, 255}));
    U8 b = {5, 4, 3};
    QuickSortU8(b.data(), 1, 1);
    EXPECT_EQ(b, (U8{5, 4, 3}));
    QuickSortU8(b.data(), 1, 2);  // only the range
    EXPECT_EQ(b, (U8{5, 3, 4}));
}

}  // namespace
