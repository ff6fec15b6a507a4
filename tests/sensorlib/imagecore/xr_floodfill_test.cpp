// Seed fills and region statistics: the statistics of hand-worked regions,
// 4- against 8-connectivity, the guards that keep a fill from looping or
// writing outside the image, and hole filling with its label limit.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sensorlib/imagecore/xr_floodfill.h"
#include "tests/sensorlib/imagecore/xr_filter_test_support.h"

namespace {

// Row-major byte image that starts as all 0. The constructor takes rows first, while Set and At
// take x first; neither checks its range, so callers must stay inside the image.
struct Mask {
    int rows, cols;
    std::vector<uint8_t> px;
    Mask(int r, int c) : rows(r), cols(c), px(static_cast<size_t>(r) * c, 0) {}
    void Set(int x, int y, uint8_t v = 1) { px[static_cast<size_t>(y) * cols + x] = v; }
    uint8_t At(int x, int y) const { return px[static_cast<size_t>(y) * cols + x]; }
};

// Fills a widened copy, so the caller's mask keeps its values. The fill value 2 must differ from
// the region's 1, the stack gets two entries per pixel, and its counter must be back at 0
// afterwards. The zeroed record means a fill that returned early would show up as zero statistics.
ST_RegionStat Stat16(const Mask& m, int x, int y) {
    std::vector<uint16_t> img(m.px.begin(), m.px.end());
    std::vector<uint16_t> stack(2 * m.px.size());
    uint32_t count = 0;
    ST_RegionStat s{};
    XrFloodFillRegionStat(img.data(), m.rows, m.cols, x, y, 2, stack.data(), &count, &s);
    EXPECT_EQ(count, 0u);
    return s;
}

TEST(XrFloodFill, RegionStatisticsOfHandWorkedRegions) {
    {  // An isolated pixel.
        Mask m(5, 5);
        m.Set(2, 2);
        const ST_RegionStat s = Stat16(m, 2, 2);
        EXPECT_EQ(s.height, 1u);
        EXPECT_EQ(s.width, 1u);
        EXPECT_EQ(s.area, 1u);
        EXPECT_EQ(s.borderCount, 1u);
        EXPECT_EQ(s.aspect, 1);
        EXPECT_EQ(s.borderPercent, 100);
        EXPECT_EQ(s.fillPercent, 100);
        // Four open sides on one pixel, times 100.
        EXPECT_EQ(s.openSides, 400u);
        // A pixel with no neighbour at all still counts as a tip, which keeps borderPerTip at 1 /
        // 1.
        EXPECT_EQ(s.tipCount, 1u);
        EXPECT_EQ(s.borderPerTip, 1u);
    }
    {  // A horizontal line of 5 away from the edges.
        Mask m(5, 9);
        for (int x = 2; x < 7; ++x) m.Set(x, 2);
        const ST_RegionStat s = Stat16(m, 4, 2);
        EXPECT_EQ(s.area, 5u);
        EXPECT_EQ(s.height, 1u);
        EXPECT_EQ(s.width, 5u);
        EXPECT_EQ(s.aspect, 5);
        EXPECT_EQ(s.borderCount, 5u);
        EXPECT_EQ(s.tipCount, 2u);
        // The three middle pixels are thin and the two ends are tips; thinTipCount is their sum,
        // 5.
        EXPECT_EQ(s.thinCount, 3u);
        EXPECT_EQ(s.thinTipCount, 5u);
        // The line has 5 sides above, 5 below and 2 at the ends: 12 * 100 / 5 = 240.
        EXPECT_EQ(s.openSides, 240u);
        // Integer division: 5 border pixels over 2 tips gives 2.
        EXPECT_EQ(s.borderPerTip, 2u);
    }
    {  // A 3 x 3 block in the corner: the outside counts as background.
        Mask m(6, 6);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) m.Set(x, y);
        const ST_RegionStat s = Stat16(m, 1, 1);
        // All but the centre pixel. If the outside did not count as background, (0, 0), (1, 0) and
        // (0, 1) would drop out and leave 5.
        EXPECT_EQ(s.borderCount, 8u);
        EXPECT_EQ(s.tipCount, 0u);
        // Without tips the quotient is set to 0 instead of dividing by zero.
        EXPECT_EQ(s.borderPerTip, 0u);
        EXPECT_EQ(s.fillPercent, 100);
    }
    {  // An L of 5 pixels in a 3 x 3 box.
        Mask m(5, 5);
        for (int y = 1; y < 4; ++y) m.Set(1, y);
        m.Set(2, 3);
        m.Set(3, 3);
        const ST_RegionStat s = Stat16(m, 1, 1);
        EXPECT_EQ(s.area, 5u);
        // 5 of 9 box pixels is 55.6 percent, truncated to 55.
        EXPECT_EQ(s.fillPercent, 55);
    }
}

TEST(XrFloodFill, EightBitStatisticsLeaveTheThinCountsAlone) {
    Mask m(5, 9);
    for (int x = 2; x < 7; ++x) m.Set(x, 2);
    std::vector<uint16_t> stack(2 * m.px.size());
    uint32_t count = 0;
    ST_RegionStat s{};
    // The 16-bit fill reports 3 and 5 for this same line, so the presets 77 and 88 can survive
    // only if the 8-bit fill writes neither field.
    s.thinCount = 77;
    s.thinTipCount = 88;
    XrFloodFillStat_u8(m.px.data(), m.rows, m.cols, 2, 2, 5, stack.data(), &count, &s);
    EXPECT_EQ(s.area, 5u);
    EXPECT_EQ(s.tipCount, 2u);
    EXPECT_EQ(s.thinCount, 77u);
    EXPECT_EQ(s.thinTipCount, 88u);
    // The seed was the left end, so the new value at the right end shows that the fill ran the
    // whole length.
    EXPECT_EQ(m.At(6, 2), 5);
}

TEST(XrFloodFill, DiagonalNeighboursJoinOnlyInTheEightConnectedFill) {
    Mask m(4, 4);
    m.Set(1, 1);
    m.Set(2, 2);
    std::vector<uint16_t> stack(2 * m.px.size());
    uint32_t count = 0;
    // Each fill gets its own copy, as the first would otherwise change the seed pixel the second
    // starts from.
    Mask four = m;
    // The 4-connected fill takes the value to replace ahead of the seed, here 1; the 8-connected
    // one has no such argument.
    XrFloodFill4_u8(four.px.data(), 4, 4, 1, 1, 1, 7, stack.data(), &count);
    EXPECT_EQ(four.At(1, 1), 7);
    EXPECT_EQ(four.At(2, 2), 1);
    Mask eight = m;
    XrFloodFill8_u8(eight.px.data(), 4, 4, 1, 1, 7, stack.data(), &count);
    EXPECT_EQ(eight.At(1, 1), 7);
    EXPECT_EQ(eight.At(2, 2), 7);
    EXPECT_EQ(count, 0u);
}

TEST(XrFloodFill, GuardsReturnWithoutTouchingTheImage) {
    Mask m(3, 3);
    m.Set(1, 1);
    std::vector<uint16_t> stack(2 * 9);
    uint32_t count = 0;
    // One snapshot serves all the 8-bit calls below, since none of them may change a pixel.
    const std::vector<uint8_t> before = m.px;
    // New value equal to the target: would never end.
    XrFloodFill4_u8(m.px.data(), 3, 3, 1, 1, 1, 1, stack.data(), &count);
    XrFloodFill8_u8(m.px.data(), 3, 3, 1, 1, 1, stack.data(), &count);
    // Seeds outside the image, negative or past the end.
    XrFloodFill4_u8(m.px.data(), 3, 3, 0, 3, 0, 5, stack.data(), &count);
    // The leading 0 is the target value, so the seed is (0, 3) here and (3, 0) in the call before;
    // each has one coordinate just past the end.
    XrFloodFill4_u8(m.px.data(), 3, 3, 0, 0, 3, 5, stack.data(), &count);
    XrFloodFill8_u8(m.px.data(), 3, 3, -1, 0, 5, stack.data(), &count);
    // Empty sizes, null buffers, null record.
    XrFloodFill4_u8(m.px.data(), 0, 3, 0, 0, 0, 5, stack.data(), &count);
    XrFloodFill4_u8(m.px.data(), 3, 3, 0, 0, 0, 5, nullptr, &count);
    // Seed and fill value are valid here, so the null record alone must stop the fill before it
    // writes.
    XrFloodFillStat_u8(m.px.data(), 3, 3, 1, 1, 5, stack.data(), &count, nullptr);
    EXPECT_EQ(m.px, before);
    EXPECT_EQ(count, 0u);

    std::vector<uint16_t> img16(9, 0);
    img16[4] = 1;
    ST_RegionStat s{};
    // Here the fill value equals the seed pixel's 1; in the next call the seed's x of 5 lies
    // outside. The area stays 0 because neither call may write the record.
    XrFloodFillRegionStat(img16.data(), 3, 3, 1, 1, 1, stack.data(), &count, &s);
    XrFloodFillRegionStat(img16.data(), 3, 3, 5, 1, 2, stack.data(), &count, &s);
    EXPECT_EQ(img16[4], 1);
    EXPECT_EQ(s.area, 0u);
}

TEST(XrFillHoles, FillsEnclosedBackgroundOnly) {
    {  // A ring around a single 0.
        Mask m(5, 5);
        for (int y = 1; y < 4; ++y)
            for (int x = 1; x < 4; ++x) m.Set(x, y);
        m.Set(2, 2, 0);
        ASSERT_EQ(XrFillHoles_u8(m.px.data(), 5, 5), 0);
        EXPECT_EQ(m.At(2, 2), 1);
        EXPECT_EQ(m.At(0, 0), 0);
        EXPECT_EQ(m.At(1, 1), 1);
    }
    {  // A one-pixel gap lets the border background in.
        Mask m(5, 5);
        for (int y = 1; y < 4; ++y)
            for (int x = 1; x < 4; ++x) m.Set(x, y);
        m.Set(2, 2, 0);
        // Opening (2, 1) joins the hole side by side to the background at (2, 0), so both pixels
        // now belong to a region that touches the border and must stay 0.
        m.Set(2, 1, 0);
        ASSERT_EQ(XrFillHoles_u8(m.px.data(), 5, 5), 0);
        EXPECT_EQ(m.At(2, 2), 0);
        EXPECT_EQ(m.At(2, 1), 0);
    }
}

TEST(XrFillHoles, BorderRegionsBeyondTheLabelLimitEndAsForeground) {
    // 300 separate background regions along the top row; 254 labels exist.
    Mask m(3, 600);
    for (int x = 0; x < 600; ++x) {
        // Zeros at the even columns are kept apart by ones, and the two full rows below stop them
        // from joining, so region n, counted from 0, is the single pixel at x = 2 * n.
        m.Set(x, 0, x % 2 == 0 ? 0 : 1);
        m.Set(x, 1);
        m.Set(x, 2);
    }
    ASSERT_EQ(XrFillHoles_u8(m.px.data(), 3, 600), 0);
    EXPECT_EQ(m.At(0, 0), 0);
    EXPECT_EQ(m.At(2 * 253, 0), 0);  // the 254th region
    EXPECT_EQ(m.At(2 * 254, 0), 1);  // the 255th is not labelled
    // The last region, n = 299, touches the border too, yet it ends as 1 because it got no label.
    EXPECT_EQ(m.At(598, 0), 1);
}

TEST(XrFillHoles, ErrorExits) {
    EXPECT_EQ(XrFillHoles_u8(nullptr, 3, 3), -1);
    Mask m(4, 4);
    m.Set(1, 1);
    EXPECT_EQ(XrFillHoles_u8(m.px.data(), 0, 4), -1);
    // The buffer holds only 16 pixels, so this width has to be refused before any pixel is read.
    EXPECT_EQ(XrFillHoles_u8(m.px.data(), 4, 70000), -1);
    const std::vector<uint8_t> before = m.px;
    const int n = xrtest::WalkAllocFailures([&] { return XrFillHoles_u8(m.px.data(), 4, 4); },
                                            [&](int r) {
                                                // Compared after every refused run, so a failed
                                                // allocation must leave the mask as it was. The code
                                                // -2 keeps it distinct from the -1 of bad arguments.
                                                EXPECT_EQ(m.px, before);
                                                return r == -2;
                                            },
                                            [](int) {});
    EXPECT_EQ(n, 1);
}

}  // namespace
