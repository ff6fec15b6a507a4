// Enrolment tips: the decisions of rules 1 to 3 as tables of (matched,
// DeltaAng, DeltaOverlap, thresholds), the measures on hand-made transforms,
// the dispatcher's windows, and the rules on templates of the synthetic
// fingers (a touch against itself, against another finger, and the host's
// finger id and index that must never reach a slot the finger does not have).
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/features/xr_enroll_tips.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/features/xr_verify.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"
#include "xr_features_test_support.h"
#include "xr_synthetic_templates.h"

namespace {

TEST(TipsDecision, Rule2Table) {
    struct Case {
        bool matched;
        uint32_t ang, overlap, low, high, angThr;
        int16_t want;
    } cases[] = {
        {false, 0, 100, 40, 80, 10, 0},  // no match: enrol
        {true, 0, 40, 40, 80, 10, 0},    // equal to low: enrol
        {true, 0, 41, 40, 80, 10, -2},   // just above low, no rotation
        {true, 0, 80, 40, 80, 10, -1},   // equal to high: refused
        {true, 99, 79, 40, 80, 10, 0},   // enough rotation
        {true, 10, 79, 40, 80, 10, 0},   // DeltaAng equal to its threshold enrols
        {true, 9, 79, 40, 80, 10, -2},  {true, 0, 50, 40, 80, 10, -2},  // the half-image translation
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ang << " " << c.overlap);
        EXPECT_EQ(XrTipsRule2Decide(c.matched, c.ang, c.overlap, c.low, c.high, c.angThr), c.want);
    }
}

TEST(TipsDecision, Rule3BandsFromTheirLimits) {
    const XrTipsBands d = XrTipsRule3Bands(40, 80, 10);
    EXPECT_EQ(d.top, 3u);
    const uint32_t limits[6] = {40, 60, 70, 80, 90, 100};
    const uint8_t angles[6] = {3, 6, 10, 10, 10, 10};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(d.limit[i], limits[i]) << i;
        EXPECT_EQ(d.angle[i], angles[i]) << i;
    }
    const XrTipsBands above = XrTipsRule3Bands(40, 101, 10);  // no limit reaches 101
    EXPECT_EQ(above.top, 0u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(above.angle[i], 10) << i;
    EXPECT_EQ(above.limit[5], 100u);
    const XrTipsBands at95 = XrTipsRule3Bands(40, 95, 10);
    EXPECT_EQ(at95.top, 5u);
    EXPECT_EQ(at95.limit[5], 95u);
    const uint8_t a95[6] = {2, 4, 6, 8, 10, 10};  // i x 10 / 5
    for (int i = 0; i < 6; ++i) EXPECT_EQ(at95.angle[i], a95[i]) << i;
}

TEST(TipsDecision, Rule3Table) {
    struct Case {
        bool matched;
        uint32_t ang, overlap, low, high;
        uint8_t angThr;
        int16_t want;
    } cases[] = {
        {false, 0, 100, 40, 80, 10, 0},  {true, 0, 40, 40, 80, 10, 0},    // at or below low
        {true, 2, 41, 40, 80, 10, -2},                                    // 41-60 needs 3 degrees
        {true, 3, 60, 40, 80, 10, 0},    {true, 5, 61, 40, 80, 10, -2},   // 61-70 needs 6
        {true, 6, 70, 40, 80, 10, 0},    {true, 9, 71, 40, 80, 10, -2},   // 71-79 needs 10
        {true, 10, 79, 40, 80, 10, 0},   {true, 90, 80, 40, 80, 10, -1},  // 80 or more refused
        {true, 0, 50, 40, 80, 10, -2},                                    // the half-image translation
        {true, 9, 100, 40, 101, 10, -2},  // high above 100: every band needs angleThr
        {true, 10, 100, 40, 101, 10, 0}, {true, 90, 100, 40, 95, 10, -1},  // 100 lies above every limit
        {true, 7, 85, 40, 95, 10, -2},                                     // band 81-90 needs 8
        {true, 8, 85, 40, 95, 10, 0},    {true, 9, 94, 40, 95, 10, -2},    // band 91-94 needs 10
        {true, 10, 94, 40, 95, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ang << " " << c.overlap << " " << c.high);
        EXPECT_EQ(XrTipsRule3Decide(c.matched, c.ang, c.overlap, c.low, c.high, c.angThr), c.want);
    }
}

TEST(TipsDecision, Rule1ComparesCountsWithoutWrapping) {
    // 80 x 128 = 10240 pixels.
    EXPECT_EQ(XrTipsRule1Decide(false, 0, 10240, 80, 128, 80, 10), 0);
    EXPECT_EQ(XrTipsRule1Decide(true, 9, 10240, 80, 128, 80, 10), -2);  // angle first
    EXPECT_EQ(XrTipsRule1Decide(true, 10, 8192, 80, 128, 80, 10), -1);  // exactly 80 %
    EXPECT_EQ(XrTipsRule1Decide(true, 10, 8191, 80, 128, 80, 10), 0);
    // 419431 x 10240 passes 2^32: a wrapped product would refuse a full overlap.
    EXPECT_EQ(XrTipsRule1Decide(true, 10, 10240, 80, 128, 419431, 10), 0);
}

TEST(TipsMeasures, AngleAndOverlapOfHandMadeTransforms) {
    const float id[kXrHMatrixLen] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    EXPECT_EQ(XrTipsOverlapCount(id, 80, 128), 10240u);
    EXPECT_EQ(XrTipsDeltaOverlap(10240, 80, 128), 100u);
    const float half[kXrHMatrixLen] = {1, 0, 40, 0, 1, 0, 0, 0, 1, 0};  // columns 0..39 stay inside
    EXPECT_EQ(XrTipsOverlapCount(half, 80, 128), 40u * 128u);
    EXPECT_EQ(XrTipsDeltaOverlap(40u * 128u, 80, 128), 50u);
    // Column 0 under -0.7: -0.2 truncates to 0 and stays; under -1.6: -1.1 leaves.
    const float left[kXrHMatrixLen] = {1, 0, -0.7f, 0, 1, 0, 0, 0, 1, 0};
    EXPECT_EQ(XrTipsOverlapCount(left, 80, 128), 10240u);
    const float left2[kXrHMatrixLen] = {1, 0, -1.6f, 0, 1, 0, 0, 0, 1, 0};
    EXPECT_EQ(XrTipsOverlapCount(left2, 80, 128), 79u * 128u);
    EXPECT_EQ(XrTipsDeltaOverlap(5, 0, 0), 0u);
    float rot[kXrHMatrixLen] = {};
    rot[9] = -0.0523599f;  // 3 degrees
    EXPECT_EQ(XrTipsDeltaAng(rot), 3u);
    rot[9] = 0.0453786f;  // 2.6 degrees rounds up
    EXPECT_EQ(XrTipsDeltaAng(rot), 3u);
    rot[9] = 0.0349066f;  // 2.0 degrees
    EXPECT_EQ(XrTipsDeltaAng(rot), 2u);
}

TEST(TipsWindow, SlotsTheDispatcherCompares) {
    struct Case {
        uint32_t tips;
        int32_t index, first, last;  // slot numbers, 1-based
    } cases[] = {
        {1, 0, 1, 0},  // first touch: nothing
        {1, 5, 5, 5},  // default: the previous slot only
        {3, 5, 3, 5},  // N = 3 at index 5: slots 2, 3, 4
        {3, 2, 1, 2},
        {3, 4, 2, 4},               // index - N = 1: slots 1, 2, 3
        {(1u << 16) | 2, 2, 2, 2},  // selector 1 with N equal to the index: the previous slot
        {0, 5, 6, 5},               // N = 0: nothing
        {(1u << 16) | 2, 6, 3, 3},  // selector 1: slot 2 only
        {(1u << 16) | 2, 1, 1, 1},  // slot 0
        {(1u << 16) | 2, 0, 0, 0},  // slot number 0: no verification
        {(2u << 16) | 3, 5, 3, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tips << " " << c.index);
        const XrTipsWindow w = XrTipsPressWindow(c.tips, c.index);
        EXPECT_EQ(w.first, c.first);
        EXPECT_EQ(w.last, c.last);
    }
}

// Log lines of the calls under test.
std::vector<std::string> gLines;
int Capture(const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    gLines.emplace_back(buf);
    return 0;
}
bool Logged(const std::string& text) {
    for (const auto& l : gLines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

constexpr int kCols = 80, kRows = 128;

class TipsFingersTest : public xrtest::MatcherTest {
  protected:
    void SetUp() override {
        xrtest::MatcherTest::SetUp();
        StartMatcher(kCols, kRows);
        g_sensor_infor.algo_mode = 1;
        g_sensor_infor.far_level = 15;
        savedMode_ = ormel_log_mode;
        savedLevel_ = ormel_log_level;
        savedOut_ = g_pfnLogOutput;
        ormel_log_mode = 2;
        ormel_log_level = 1;
        g_pfnLogOutput = Capture;
        gLines.clear();
    }
    void TearDown() override {
        ormel_log_mode = savedMode_;
        ormel_log_level = savedLevel_;
        g_pfnLogOutput = savedOut_;
        for (auto* t : made_) XrReleaseSubTemplate(t);
        xrtest::MatcherTest::TearDown();
    }
    // The quick template of one synthetic impression.
    ST_OrmelTemplate* Make(int finger, int imp) {
        fingers::GreyImage g;
        ST_OrmelTemplate* t = xrtest::QuickTemplateOfImpression(finger, imp, kRows, kCols, &g);
        made_.push_back(t);
        std::memset(t->templatePixValid, 0xFF, t->maskBufSize);
        return t;
    }
    // Slots 0..count-1 of finger 0 from the given templates (more may be
    // filled beyond the count).
    void Enrol(std::initializer_list<const ST_OrmelTemplate*> slots, uint16_t count) {
        uint16_t i = 0;
        for (const ST_OrmelTemplate* t : slots)
            ASSERT_EQ(XrSubTemplateCopy(&Finger(0).subtemplates[i++], t), 0);
        Finger(0).currentSubtemplatesNum = count;
    }

    std::vector<ST_OrmelTemplate*> made_;
    uint8_t savedMode_ = 0;
    int32_t savedLevel_ = 3;
    PFN_XrLogOutput savedOut_ = nullptr;
};

// The same touch again is matched at the identity: 100 % overlap, refused by
// every rule; another finger does not match and is enrolled.
TEST_F(TipsFingersTest, EachRuleOnTheSameTouchAndOnAnotherFinger) {
    ST_OrmelTemplate* t = Make(0, 0);
    ST_OrmelTemplate* other = Make(11, 0);
    Enrol({t, other}, 2);
    EXPECT_EQ(XrEnrollTipsTemplate_v2(t, 0, 1, 40, 80, 10), -1);
    EXPECT_TRUE(Logged(
        "XrEnrollTipsTemplate_v2...DeltaOverlap( = 100) >= Threshold(= 80), ret = -1, no need enroll"));
    EXPECT_EQ(XrEnrollTipsTemplate_v3(t, 0, 1, 40, 80, 10), -1);
    EXPECT_EQ(XrEnrollTipsTemplate_v1(t, 0, 1, 80, 0), -1);
    EXPECT_EQ(XrEnrollTipsTemplate_v1(t, 0, 1, 80, 10), -2);  // no rotation
    gLines.clear();
    EXPECT_EQ(XrEnrollTipsTemplate_v2(t, 0, 2, 40, 80, 10), 0);
    EXPECT_TRUE(Logged("XrEnrollTipsTemplate_v2...NO Mach, ret = 0, need enroll"));
    EXPECT_EQ(XrEnrollTipsTemplate_v3(t, 0, 2, 40, 80, 10), 0);
    EXPECT_EQ(XrEnrollTipsTemplate_v1(t, 0, 2, 80, 10), 0);
    EXPECT_EQ(XrEnrollTipsAllTemplate(t, 0, 2, 80, 0), -1);  // stops at slot 0
    EXPECT_EQ(XrEnrollTipsAllTemplate(t, 0, 0, 80, 0), 0);
    EXPECT_EQ(XrEnrollTipsTemplate_v2(nullptr, 0, 1, 40, 80, 10), -1);
    EXPECT_EQ(XrEnrollTipsTemplate_v1(nullptr, 0, 1, 80, 10), -1);
    EXPECT_EQ(XrSlideEnrollTipsTemplate(1, 3, t, t, 40, 80, 10), -1);
    EXPECT_EQ(XrSlideEnrollTipsTemplate((2u << 16) | 1, 3, t, other, 40, 80, 10), 0);
    EXPECT_EQ(XrSlideEnrollTipsTemplate_v1(nullptr, t, 40, 80, 10), -1);
    EXPECT_EQ(XrSlideEnrollTipsTemplate(1, 0, t, t, 40, 80, 10), 0);  // empty window
}

// Window 3 at index 5: slots 2, 3, 4 in order, stopping at the refusal of 3.
TEST_F(TipsFingersTest, WindowStopsAtTheFirstRefusal) {
    ST_OrmelTemplate* t = Make(0, 0);
    ST_OrmelTemplate* other = Make(11, 0);
    Enrol({other, other, other, t, t}, 5);
    for (uint32_t selector : {0u, 2u}) {
        SCOPED_TRACE(selector);
        gLines.clear();
        EXPECT_EQ(XrEnrollTipsTemplate((selector << 16) | 3, t, 0, 5, 40, 80, 10), -1);
        std::vector<std::string> order;
        for (const auto& l : gLines)
            if (l.find("XrEnrollTipsTemplate...ret = ") != std::string::npos) order.push_back(l);
        ASSERT_EQ(order.size(), 2u);
        EXPECT_NE(order[0].find("ret = 0, tpl_index = 2"), std::string::npos);
        EXPECT_NE(order[1].find("ret = -1, tpl_index = 3"), std::string::npos);
        EXPECT_TRUE(Logged("XrEnrollTipsTemplate...overlap area, ret = -1, leave"));
    }
    // The default window compares slot 4 only; selector 1 with N = 2 at 6 slot 2.
    EXPECT_EQ(XrEnrollTipsTemplate(1, t, 0, 5, 40, 80, 10), -1);
    Finger(0).currentSubtemplatesNum = 6;
    ASSERT_EQ(XrSubTemplateCopy(&Finger(0).subtemplates[5], t), 0);
    EXPECT_EQ(XrEnrollTipsTemplate((1u << 16) | 2, t, 0, 6, 40, 80, 10), 0);
}

// The first touch compares nothing, for every selector, even without a template.
TEST_F(TipsFingersTest, FirstTouchAndUntrustedIdsCompareNothing) {
    ST_OrmelTemplate* t = Make(0, 0);
    Enrol({t, t, t}, 2);  // slot 2 holds the touch but lies beyond the count
    for (uint32_t tips : {1u, (1u << 16) | 1, (2u << 16) | 1}) {
        gLines.clear();
        EXPECT_EQ(XrEnrollTipsTemplate(tips, t, 0, 0, 40, 80, 10), 0);
        EXPECT_FALSE(Logged("ret = -1"));
    }
    const uint32_t before = gMaxMatchNum;
    gMaxMatchNum = 12345;
    EXPECT_EQ(XrEnrollTipsTemplate(1, t, 0, 3, 40, 80, 10), 0);  // slot 2 >= count 2
    EXPECT_EQ(XrEnrollTipsTemplate(1, t, 5, 1, 40, 80, 10), 0);  // finger 5
    EXPECT_EQ(XrEnrollTipsTemplate(1, t, -1, 1, 40, 80, 10), 0);
    EXPECT_EQ(XrEnrollTipsTemplate((1u << 16) | 5, t, 0, -3, 40, 80, 10), 0);
    EXPECT_EQ(XrEnrollTipsTemplate_v1(t, 7, 1, 80, 0), 0);
    ST_OrmelEnrollTemplate* kept = gEnrolledTemplate[1];
    gEnrolledTemplate[1] = nullptr;
    EXPECT_EQ(XrEnrollTipsTemplate(1, t, 1, 1, 40, 80, 10), 0);
    gEnrolledTemplate[1] = kept;
    EXPECT_EQ(gMaxMatchNum, 12345u) << "no verification ran";
    gMaxMatchNum = before;
    EXPECT_EQ(XrEnrollTipsTemplate(1, t, 0, 2, 40, 80, 10), -1);  // slot 1 inside the count
}

}  // namespace
