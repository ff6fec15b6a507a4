// Press identification: the failed-verification end at the normal-image
// count. A failed capture whose area exceeds the normal-image area threshold
// raises the count; reaching the count threshold ends the identification at
// once with -2, before the rescans run out. The overlap rule is switched off
// (threshold 99), so only failed verifications move the count.
#include <gtest/gtest.h>

#include <vector>

#include "tests/sensorlib/flows/identify_fixture.h"

namespace {

constexpr uint8_t kCols = 80, kRows = 64;

class NormalCountTest : public xrtest::IdentifyTest {
  protected:
    void SetUp() override {
        IdentifyTest::SetUp();
        Start(kCols, kRows);
    }
};

TEST_F(NormalCountTest, FailedVerificationsEndAtTheNormalImageCount) {
    EnrolByTemplate(1, 0, 3);
    const struct {
        uint8_t areaThr;
        const char* line;
        int pulled;  // captures taken from the feed after the first
    } cases[] = {
        // Area 80 above 79: the second failure reaches the count 2.
        {79, "identify fail! normalImageCnt = 2, normalImageThr = 2, ret = -2, ret_2 = 2", 1},
        // Area 80 is not above 80: nothing is counted, all four captures run.
        {80, "identify fail! XrVerifyByTemplate() = -1, error, ret = -2, ret_2 = 4\n", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.areaThr));
        Cfg().rescan_overlap_area_thr = 99;
        Cfg().image_rescan_cnt = 4;
        Cfg().normal_image_rescan_cnt = 2;
        Cfg().area_thr = c.areaThr;
        SetFw(60, 80, 40);
        FeedCaptures({Imp(7, 0), Imp(8, 0), Imp(9, 0), Imp(10, 0)});
        xrtest::LogCapture log;
        EXPECT_EQ(Identify(), -2);
        EXPECT_TRUE(log.Has(c.line));
        EXPECT_EQ(xrtest::capture_feed.calls, c.pulled);
        DropMatcherSamples();
    }
}

}  // namespace
