// Bubble, gradient and thickness analysis on rubber-head images: a good disc
// passes, each injected fault fails its own verdict, the centre search and the
// region bounds hold at the image edges, and the inputs the settings should
// exclude (empty window, zero denominators) fail instead of dividing.
#include "testapi/measure/btg_analysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hardware/sim/btg_image.h"

namespace {

using ::testing::HasSubstr;

struct Analysed {
    std::vector<uint8_t> image;
    BtgResult result;
};

Analysed Analyse(const SimBtgImageDesc& desc, const BtgLimits& limits = {}, int margin = 2) {
    Analysed run{SimBtgImage(desc), {}};
    BtgInput in;
    in.image = run.image.data();
    in.width = desc.width;
    in.height = desc.height;
    in.marginTop = in.marginBottom = in.marginLeft = in.marginRight = margin;
    run.result = BtgAnalyseImage(in, limits);
    return run;
}

TEST(BtgAnalysis, GoodDiscPassesWithItsFigures) {
    SimBtgImageDesc desc;  // 64 x 80, white 200 inside 6, ring to 13, black 60
    Analysed run = Analyse(desc);
    const BtgResult& r = run.result;
    EXPECT_TRUE(r.pass);
    EXPECT_EQ(r.centreRow, 40);
    EXPECT_EQ(r.centreCol, 32);
    EXPECT_EQ(r.whiteAverage, 200);
    EXPECT_EQ(r.blackAverage, 60);
    EXPECT_EQ(r.thickness, 560);
    EXPECT_EQ(r.badCount, 0u);
    EXPECT_EQ(r.deviationCount, 0);
    EXPECT_FLOAT_EQ(r.gradient, 0.0f);
    // The posts: the report so far, then percentage, thickness and gradient lines.
    ASSERT_EQ(r.posts.size(), 4u);
    EXPECT_THAT(r.posts[0].text, HasSubstr("Bad pixel count : 0"));
    EXPECT_EQ(r.posts[1].text, "BubbleAndImpurityDetect max_min percentage: 0.00%");
    EXPECT_EQ(r.posts[2].text, "Thickness Detect : calculated thickness is 560");
    EXPECT_EQ(r.posts[3].text, "Gradient Detect : calculated gradient is 0.00\n");
    EXPECT_THAT(r.report, HasSubstr("BubbleAndImpurityDetect circle_center_x:32, circle_center_y:40\n"));
    EXPECT_EQ(BtgResultValues(r), "60,60,60,0.00,0.00,560,0");
}

// The gradient is the background's deviation with the count plus one as the
// divisor. Worked by hand on the good disc (background 60 everywhere): with a
// margin of 2 the window is 76 x 60 = 4560 pixels and the ring's square
// (centre 40/32, half-width 13) 27 x 27 = 729, so 3831 background pixels. 479
// of them at 70 and 479 at 50 keep the mean at 60; the squares sum to
// 958 x 100 = 95800, and 95800 / (3831 + 1) = 25: gradient 5 exactly (a
// divisor of 3831 would give 5.00065).
TEST(BtgAnalysis, GradientDividesTheBackgroundsSquaresByItsCountPlusOne) {
    SimBtgImageDesc desc;
    std::vector<uint8_t> image = SimBtgImage(desc);
    int changed = 0;
    for (int r = 2; r < 18 && changed < 958; ++r)
        for (int c = 2; c < 62 && changed < 958; ++c, ++changed)
            image[static_cast<size_t>(r * desc.width + c)] = changed % 2 ? 50 : 70;
    BtgInput in;
    in.image = image.data();
    in.width = desc.width;
    in.height = desc.height;
    in.marginTop = in.marginBottom = in.marginLeft = in.marginRight = 2;
    const BtgResult r = BtgAnalyseImage(in, BtgLimits{});
    EXPECT_EQ(r.centreRow, 40);
    EXPECT_EQ(r.centreCol, 32);
    EXPECT_FLOAT_EQ(r.blackMean, 60.0f);
    EXPECT_FLOAT_EQ(r.gradient, 5.0f);
    EXPECT_EQ(r.posts[3].text, "Gradient Detect : calculated gradient is 5.00\n");
    EXPECT_TRUE(r.gradientOk);
}

// Each fault of the simulated module fails its verdict and only that one.
struct FaultCase {
    const char* name;
    SimBtgImageDesc desc;
    bool bubbleOk, gradientOk, thicknessOk;
};

SimBtgImageDesc WithSpots(std::vector<SimBtgSpot> spots) {
    SimBtgImageDesc s;
    s.spots = std::move(spots);
    return s;
}

SimBtgImageDesc WithRamp(int amplitude) {
    SimBtgImageDesc s;
    s.rampAmplitude = amplitude;
    return s;
}

SimBtgImageDesc WithLevels(uint8_t white, uint8_t black) {
    SimBtgImageDesc s;
    s.white = white;
    s.black = black;
    return s;
}

class BtgFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(BtgFault, FailsItsOwnVerdict) {
    const FaultCase& c = GetParam();
    Analysed run = Analyse(c.desc);
    EXPECT_EQ(run.result.bubbleOk, c.bubbleOk);
    EXPECT_EQ(run.result.gradientOk, c.gradientOk);
    EXPECT_EQ(run.result.thicknessOk, c.thicknessOk);
    EXPECT_FALSE(run.result.pass);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BtgFault,
    ::testing::Values(
        // A dark bubble of 45 pixels in the disc: more bad pixels than WhiteBadCount.
        FaultCase{"Bubble", WithSpots({{40, 32, 4, 100}}), false, true, true},
        // Bright impurities in the background, 2 x 25 pixels: bad count above 30.
        FaultCase{"Impurity", WithSpots({{10, 10, 3, 140}, {70, 50, 3, 140}}), false, true, true},
        // Background from 20 to 100 across the columns: spread about 23 > 20, no bad pixel.
        FaultCase{"Ramp", WithRamp(40), true, false, true},
        // Disc only 30 above the background: thickness 120 < 200.
        FaultCase{"Thin", WithLevels(90, 60), true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BtgAnalysis, DiscDarkerThanTheBackgroundWrapsTheThickness) {
    // A bright annulus finds the centre; its core (the white region) is darker
    // than the background, so the thickness (50 - 60) x 4 wraps in 16 bits.
    std::vector<uint8_t> image(64 * 80, 60);
    for (int r = 0; r < 80; ++r)
        for (int c = 0; c < 64; ++c) {
            int n = (r - 40) * (r - 40) + (c - 32) * (c - 32);
            if (n < 9)
                image[static_cast<size_t>(r * 64 + c)] = 50;
            else if (n <= 64)
                image[static_cast<size_t>(r * 64 + c)] = 250;
        }
    BtgInput in;
    in.image = image.data();
    in.width = 64;
    in.height = 80;
    BtgLimits limits;
    limits.smallCircleRadius = 3;
    limits.bigCircleRadius = 9;
    BtgResult r = BtgAnalyseImage(in, limits);
    EXPECT_EQ(r.centreRow, 40);
    EXPECT_EQ(r.centreCol, 32);
    EXPECT_EQ(r.whiteAverage, 50);
    EXPECT_EQ(r.thickness, 65496);
    EXPECT_FALSE(r.thicknessOk);
}

TEST(BtgAnalysis, FaultsInTheMarginsAreIgnored) {
    // The two top rows saturated: 128 bad background pixels unless SCREENT covers them.
    SimBtgImageDesc desc;
    std::vector<uint8_t> image = SimBtgImage(desc);
    std::fill(image.begin(), image.begin() + 2 * 64, 255);
    BtgInput in;
    in.image = image.data();
    in.width = 64;
    in.height = 80;
    in.marginTop = 2;
    EXPECT_TRUE(BtgAnalyseImage(in, BtgLimits{}).pass);
    in.marginTop = 1;
    BtgResult r = BtgAnalyseImage(in, BtgLimits{});
    EXPECT_EQ(r.badCount, 64u);
    EXPECT_FALSE(r.bubbleOk);
}

TEST(BtgAnalysis, SmallBubbleBelowTheCountsPasses) {
    // 25 pixels off by 100: bad count 25 <= 30 and 25 / 5120 = 0.49% <= 0.9%.
    Analysed run = Analyse(WithSpots({{40, 32, 3, 100}}));
    EXPECT_EQ(run.result.badCount, 25u);
    EXPECT_EQ(run.result.posts[1].text, "BubbleAndImpurityDetect max_min percentage: 0.49%");
    EXPECT_TRUE(run.result.bubbleOk);
}

TEST(BtgAnalysis, LimitsAreInclusive) {
    Analysed bubble = Analyse(WithSpots({{40, 32, 3, 100}}));
    const BtgResult& base = bubble.result;
    ASSERT_GT(base.percentage, 0.0f);

    BtgLimits atLimits;
    atLimits.whiteBadCount = static_cast<uint8_t>(base.badCount);
    atLimits.bubbleNumRatio = base.percentage;
    atLimits.thicknessLow = atLimits.thicknessHigh = base.thickness;
    atLimits.gradientLow = atLimits.gradientHigh = base.gradient;
    EXPECT_TRUE(Analyse(WithSpots({{40, 32, 3, 100}}), atLimits).result.pass);

    BtgLimits justBelow = atLimits;
    justBelow.whiteBadCount = static_cast<uint8_t>(base.badCount - 1);
    EXPECT_FALSE(Analyse(WithSpots({{40, 32, 3, 100}}), justBelow).result.bubbleOk);
    justBelow = atLimits;
    justBelow.bubbleNumRatio = base.percentage * 0.99f;
    EXPECT_FALSE(Analyse(WithSpots({{40, 32, 3, 100}}), justBelow).result.bubbleOk);
    justBelow = atLimits;
    justBelow.thicknessHigh = static_cast<uint16_t>(base.thickness - 1);
    EXPECT_FALSE(Analyse(WithSpots({{40, 32, 3, 100}}), justBelow).result.thicknessOk);
}

TEST(BtgAnalysis, EqualDiscsTakeTheFirstInRowMajorOrder) {
    // Two identical bright discs on one row; the left one is visited first.
    std::vector<uint8_t> image(64 * 80, 10);
    for (int r = 0; r < 80; ++r)
        for (int c = 0; c < 64; ++c)
            for (int centreCol : {18, 46})
                if ((r - 40) * (r - 40) + (c - centreCol) * (c - centreCol) <= 64)
                    image[static_cast<size_t>(r * 64 + c)] = 200;
    BtgInput in;
    in.image = image.data();
    in.width = 64;
    in.height = 80;
    BtgLimits limits;
    BtgResult r = BtgAnalyseImage(in, limits);
    EXPECT_EQ(r.centreRow, 40);
    EXPECT_EQ(r.centreCol, 18);
}

TEST(BtgAnalysis, DarkImageKeepsTheCentreAtTheCorner) {
    // No disc sum above 0: the centre stays at (0, 0) and the disc scan covers
    // only the quarter of its square inside the image.
    std::vector<uint8_t> image(64 * 80, 0);
    BtgInput in;
    in.image = image.data();
    in.width = 64;
    in.height = 80;
    BtgResult r = BtgAnalyseImage(in, BtgLimits{});
    EXPECT_EQ(r.centreRow, 0);
    EXPECT_EQ(r.centreCol, 0);
    // (0,0) with small radius 6, big 13: the ring pixels of the quarter disc.
    int ring = 0;
    for (int dr = 0; dr <= 13; ++dr)
        for (int dc = 0; dc <= 13; ++dc)
            ring += (dr * dr + dc * dc >= 36 && dr * dr + dc * dc <= 169) ? 1 : 0;
    EXPECT_EQ(r.ringCount, ring);
    EXPECT_FALSE(r.pass);  // nothing bright: the thickness is 0
}

TEST(BtgAnalysis, ReportTableCoversOnlyTheWindow) {
    // 5 x 4 image, margins 1: columns 2..4 and rows 2..3 are listed, 1-based.
    std::vector<uint8_t> image = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    BtgInput in;
    in.image = image.data();
    in.width = 5;
    in.height = 4;
    in.marginTop = in.marginBottom = in.marginLeft = in.marginRight = 1;
    in.agc[0] = 1;
    in.agc[1] = 2;
    in.agc[2] = 3;
    in.agc[3] = 4;
    in.dac[0] = 0x1f;
    in.dac[1] = 0x20;
    BtgResult r = BtgAnalyseImage(in, BtgLimits{});
    EXPECT_THAT(r.report, ::testing::StartsWith("Ave Value of Screen is  10.50\nMin Value of Screen is 7\n"
                                                "Max Value of Screen is 14\nCaculate Whole Screen"
                                                "\nR-C, 002, 003, 004, \nR02, 007, 008, 009, "
                                                "\nR03, 012, 013, 014, \n"
                                                "\nBubbleAndImpurityDetect Agc1:1, Agc2:2, Agc3:3, "
                                                "Agc4:4, DAC1:1f, DAC1:20\n"));
}

TEST(BtgAnalysis, UnusableGeometryFailsWithAMessage) {
    std::vector<uint8_t> image(64 * 80, 100);
    struct Case {
        int width, height, margin;
        const char* why;
    } cases[] = {
        {64, 80, 40, "No pixel left to test"},   // margins meet in the middle
        {64, 80, 200, "No pixel left to test"},  // margins wider than the image
        {0, 80, 2, "is not usable"},
        {256, 10, 2, "is not usable"},  // positions are 8-bit
    };
    for (const Case& c : cases) {
        BtgInput in;
        in.image = image.data();
        in.width = c.width;
        in.height = c.height;
        in.marginTop = in.marginBottom = in.marginLeft = in.marginRight = c.margin;
        BtgResult r = BtgAnalyseImage(in, BtgLimits{});
        EXPECT_FALSE(r.bubbleOk || r.gradientOk || r.thicknessOk) << c.width << " " << c.margin;
        ASSERT_EQ(r.posts.size(), 1u);
        EXPECT_FALSE(r.posts[0].ok);
        EXPECT_THAT(r.posts[0].text, HasSubstr(c.why));
    }
}

TEST(BtgAnalysis, RadiiLargerThanTheImageStayInside) {
    BtgLimits limits;
    limits.circleRadius = 300;     // no candidate centre at all
    limits.bigCircleRadius = 400;  // the ring's square covers the whole image
    limits.smallCircleRadius = 350;
    Analysed run = Analyse(SimBtgImageDesc{}, limits);
    EXPECT_EQ(run.result.centreRow, 0);
    EXPECT_EQ(run.result.centreCol, 0);
    EXPECT_FALSE(run.result.pass);
}

TEST(BtgAnalysis, ZeroDenominatorsFailTheirVerdict) {
    // No white pixel (small radius 0): the thickness cannot be measured.
    BtgLimits noWhite;
    noWhite.smallCircleRadius = 0;
    BtgResult r = Analyse(SimBtgImageDesc{}, noWhite).result;
    EXPECT_EQ(r.whiteCount, 0);
    EXPECT_FALSE(r.thicknessOk);
    EXPECT_THAT(r.posts[2].text, HasSubstr("cannot be calculated"));

    // Ring of width 0 (big = small - 1): no slope.
    BtgLimits noRing;
    noRing.smallCircleRadius = 6;
    noRing.bigCircleRadius = 5;
    EXPECT_FALSE(Analyse(SimBtgImageDesc{}, noRing).result.thicknessOk);

    // A window wholly inside the big circle: no black and no background pixel.
    SimBtgImageDesc small;
    small.width = small.height = 20;
    small.smallRadius = 3;
    small.bigRadius = 40;
    BtgLimits wide;
    wide.circleRadius = 2;
    wide.smallCircleRadius = 3;
    wide.bigCircleRadius = 40;
    r = Analyse(small, wide).result;
    EXPECT_EQ(r.blackCount, 0);
    EXPECT_FALSE(r.thicknessOk);
    EXPECT_FALSE(r.gradientOk);
    EXPECT_THAT(r.posts[3].text, HasSubstr("no background pixel"));
}

}  // namespace
