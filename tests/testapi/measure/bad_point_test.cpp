// Bad-point search over raw frames: the counts of each fault kind, the cluster
// neighbourhood with its strict bounds, the inclusive limits, the margins, the
// empty window, the frame decoding and the log tables.
#include "testapi/measure/bad_point.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "hardware/sim/raw_frames.h"

namespace {

// Limits of the newer test's defaults.
struct Limits {
    uint16_t first[3] = {4012, 2000, 30};
    uint16_t second[6] = {800, 350, 30,
                          5,   5,   30};  // max, min, count, BadLocalCol, BadLocalRow, SmallBadMaxcount
};

struct Search {
    bool pass = false;
    uint32_t out[3] = {0, 0, 0};
};

Search Find(const SimRawFrameDesc& desc, const Limits& limits = {}, uint16_t margin = 2, uint8_t step = 10) {
    std::vector<uint16_t> first = SimRawFrameValues(desc, 0), second = SimRawFrameValues(desc, step);
    uint16_t columns[3] = {static_cast<uint16_t>(desc.width), margin, margin};
    uint16_t rows[3] = {static_cast<uint16_t>(desc.height), margin, margin};
    Search s;
    s.pass =
        FindBadPixelsInWindow(first.data(), second.data(), limits.first, limits.second, columns, rows, s.out);
    return s;
}

TEST(BadPointSearch, GoodFramesPass) {
    Search s = Find(SimRawFrameDesc{});
    EXPECT_TRUE(s.pass);
    EXPECT_EQ(s.out[0], 0u);
    EXPECT_EQ(s.out[1], 0u);
    EXPECT_EQ(s.out[2], 0u);
}

struct FaultCase {
    const char* name;
    SimRawFaultKind kind;
    uint32_t first, second;  // counts for one faulty pixel
};

class BadPointFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(BadPointFault, CountsInTheRightStage) {
    SimRawFrameDesc desc;
    desc.faults.push_back({20, 20, GetParam().kind});
    Search s = Find(desc);
    EXPECT_EQ(s.out[0], GetParam().first);
    EXPECT_EQ(s.out[1], GetParam().second);
    EXPECT_EQ(s.out[2], GetParam().second);  // a lone bad pixel is a cluster of 1
    EXPECT_TRUE(s.pass);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BadPointFault,
                         ::testing::Values(FaultCase{"Dead", SimRawFaultKind::Dead, 1, 1},
                                           FaultCase{"Hot", SimRawFaultKind::Hot, 1, 1},
                                           FaultCase{"Stuck", SimRawFaultKind::Stuck, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BadPointSearch, ClusterNeighbourhoodIsStrict) {
    // Two stuck pixels in one column: a row distance of BadLocalRow (5) keeps them
    // apart, one less makes them neighbours.
    for (int distance : {5, 4}) {
        SimRawFrameDesc desc;
        desc.faults.push_back({20, 20, SimRawFaultKind::Stuck});
        desc.faults.push_back({20 + distance, 20, SimRawFaultKind::Stuck});
        EXPECT_EQ(Find(desc).out[2], distance == 5 ? 1u : 2u) << distance;
    }
    // The same along a row with BadLocalCol.
    for (int distance : {5, 4}) {
        SimRawFrameDesc desc;
        desc.faults.push_back({20, 20, SimRawFaultKind::Stuck});
        desc.faults.push_back({20, 20 + distance, SimRawFaultKind::Stuck});
        EXPECT_EQ(Find(desc).out[2], distance == 5 ? 1u : 2u) << distance;
    }
}

TEST(BadPointSearch, ClusterMatchesEveryPairCounted) {
    // A scatter of stuck pixels and a dense block: the largest neighbourhood
    // counted pair by pair must equal the search's answer.
    SimRawFrameDesc desc;
    SimRawAddBlock(desc, 30, 30, 4, 6, SimRawFaultKind::Stuck);
    for (int k = 0; k < 40; ++k)
        desc.faults.push_back({3 + (k * 7) % 74, 3 + (k * 11) % 58, SimRawFaultKind::Stuck});
    std::vector<std::pair<int, int>> bad;
    for (const SimRawFault& f : desc.faults)
        if (f.row >= 2 && f.row < 78 && f.col >= 2 && f.col < 62) bad.emplace_back(f.row, f.col);
    std::sort(bad.begin(), bad.end());
    bad.erase(std::unique(bad.begin(), bad.end()), bad.end());
    uint32_t largest = 0;
    for (auto [r, c] : bad) {
        uint32_t n = 0;
        for (auto [r2, c2] : bad) n += (std::abs(r - r2) < 5 && std::abs(c - c2) < 5) ? 1u : 0u;
        largest = std::max(largest, n);
    }
    Search s = Find(desc);
    EXPECT_EQ(s.out[1], bad.size());
    EXPECT_EQ(s.out[2], largest);
    EXPECT_GE(largest, 20u);  // the block itself is 4 x 5 within reach
}

TEST(BadPointSearch, EachLimitIsInclusive) {
    // A cluster of exactly 30 stuck pixels (5 x 6 block, reach 5 x 5 covers 25):
    // with limits set to each count the test passes, one less fails it.
    SimRawFrameDesc desc;
    SimRawAddBlock(desc, 20, 20, 5, 6, SimRawFaultKind::Dead);
    Limits limits;
    Search base = Find(desc, limits);
    ASSERT_EQ(base.out[0], 30u);
    ASSERT_EQ(base.out[1], 30u);
    limits.first[2] = 30;
    limits.second[2] = 30;
    limits.second[5] = static_cast<uint16_t>(base.out[2]);
    EXPECT_TRUE(Find(desc, limits).pass);
    using Tighten = void (*)(Limits&);
    for (Tighten tighten : {+[](Limits& l) { --l.first[2]; }, +[](Limits& l) { --l.second[2]; },
                            +[](Limits& l) { --l.second[5]; }}) {
        Limits tighter = limits;
        tighten(tighter);
        EXPECT_FALSE(Find(desc, tighter).pass);
    }
}

TEST(BadPointSearch, ValueAndDifferenceBoundsAreGood) {
    // One pixel at each bound of the first window and of the difference window.
    const uint16_t firstImage[4] = {2000, 4012, 1999, 4013};
    const uint16_t secondImage[4] = {2000 + 350, 4012 - 800, 1999 + 349, 4013 - 801};
    Limits limits;
    uint16_t columns[3] = {4, 0, 0}, rows[3] = {1, 0, 0};
    uint32_t out[3];
    FindBadPixelsInWindow(firstImage, secondImage, limits.first, limits.second, columns, rows, out);
    EXPECT_EQ(out[0], 2u);  // 1999 and 4013
    EXPECT_EQ(out[1], 2u);  // differences 349 and 801
    uint32_t counts[2];
    CountBadPixelsInWindow(firstImage, secondImage, limits.first, limits.second, columns, rows, counts);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(counts[1], 2u);
}

TEST(BadPointSearch, MarginsAreLeftOut) {
    // Dead pixels on each margin: none counts while the margins cover them.
    SimRawFrameDesc desc;
    for (auto [r, c] : {std::pair{0, 10}, {79, 10}, {1, 0}, {40, 63}, {78, 62}})
        desc.faults.push_back({r, c, SimRawFaultKind::Dead});
    Search s = Find(desc, Limits{}, 2);
    EXPECT_EQ(s.out[0], 0u);
    EXPECT_EQ(s.out[1], 0u);
    s = Find(desc, Limits{}, 0);
    EXPECT_EQ(s.out[0], 5u);
}

TEST(BadPointSearch, EmptyWindowFails) {
    // Margins wider than the image must not wrap into a huge window.
    for (uint16_t margin : {uint16_t{40}, uint16_t{41}, uint16_t{200}}) {
        Search s = Find(SimRawFrameDesc{}, Limits{}, margin);
        EXPECT_FALSE(s.pass) << margin;
        EXPECT_EQ(s.out[0] + s.out[1] + s.out[2], 0u);
    }
    EXPECT_TRUE(ImageWindowOf(64, 80, 2, 2, 2, 2).Count() == 60u * 76u);
    EXPECT_TRUE(ImageWindowOf(64, 80, 50, 50, 0, 0).Empty());
    EXPECT_THAT(ImageWindowEmptyText(64, 80, 50, 50, 0, 0), ::testing::HasSubstr("SCREENT 50, SCREENB 50"));
}

TEST(BadPointFrame, DecodesHighByteFirst) {
    const uint8_t raw[6] = {0x0B, 0xB8, 0x00, 0x01, 0xFF, 0xFE};
    uint16_t image[3];
    BadPointDecodeFrame(raw, 3, image);
    EXPECT_EQ(image[0], 3000);
    EXPECT_EQ(image[1], 1);
    EXPECT_EQ(image[2], 0xFFFE);
}

TEST(BadPointTables, MarkOutOfRangeCellsAndTrackStatistics) {
    // 3 x 3 images, margin 1 on the left and top only: rows 2..3, columns 2..3.
    const uint16_t first[9] = {9, 9, 9, 9, 1999, 3000, 9, 2500, 4013};
    const uint16_t second[9] = {0, 0, 0, 0, 2500, 3100, 0, 2900, 4013};
    const ImageWindow win = ImageWindowOf(3, 3, 1, 0, 1, 0);
    BadPointStats stats;
    std::string table = BadPointFirstTable(first, 3, win, 4012, 2000, BadPointTableStyle{}, stats);
    EXPECT_EQ(table, "R-C, 0002, 0003, \nR02, [1999], 3000, \nR03, 2500, [4013], ");
    EXPECT_EQ(stats.firstMax, 4013);
    EXPECT_EQ(stats.firstMin, 1999);
    EXPECT_FLOAT_EQ(stats.firstAvg, (1999 + 3000 + 2500 + 4013) / 4.0f);

    // Differences 501, 100, 400, 0: 100 and 0 lie outside [350, 800].
    table = BadPointSecondTable(first, second, 3, win, 800, 350, BadPointTableStyle{nullptr, "\nR%02d,\t"},
                                stats);
    EXPECT_EQ(table, "\nR02,\t2500, [3100], \nR03,\t2900, [4013], ");
    EXPECT_EQ(stats.diffMax, 501);
    EXPECT_EQ(stats.diffMin, 0);
    EXPECT_FLOAT_EQ(stats.diffAvg, (501 + 100 + 400 + 0) / 4.0f);

    EXPECT_EQ(BadPointImageRows(first, 3, 2), "9,9,9,\n9,1999,3000,\n");
}

}  // namespace
