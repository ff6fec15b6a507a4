// Press identification: the capture checks at their thresholds. With
// force-identify off, a capture whose quality or area equals the verification
// threshold is taken in (the checks refuse only values below) and a genuine
// impression then matches; one unit below is refused before any verification,
// and the final reason names the value that was short.
#include <gtest/gtest.h>

#include <vector>

#include "sensorlib/sensor/ormel_optimize_identify.h"
#include "tests/sensorlib/flows/identify_fixture.h"

namespace {

constexpr uint8_t kCols = 80, kRows = 64;

class IdentifyBoundsTest : public xrtest::IdentifyTest {
  protected:
    void SetUp() override {
        IdentifyTest::SetUp();
        Start(kCols, kRows);
    }
};

TEST_F(IdentifyBoundsTest, CaptureChecksTakeAValueEqualToTheThreshold) {
    EnrolByTemplate(1, 0, 4);
    const struct {
        uint8_t quality, area;
        int32_t want;
        const char* logged;
    } cases[] = {
        {30, 30, 0, "identify success!"},
        {29, 30, -3, "quality is too low, ret = -3"},
        {30, 29, -4, "area is too small, ret = -4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "q" << int(c.quality) << " a" << int(c.area));
        Cfg().force_identify_en = 0;
        Cfg().image_rescan_cnt = 1;
        Cfg().verify_quality_threshold = 30;
        Cfg().verify_area_thr = 30;
        Cfg().verify_cond_thr = 30;
        SetFw(c.quality, c.area, 40);
        Send(Imp(1, 20));
        xrtest::LogCapture log;
        uint8_t f = 9, u = 9;
        EXPECT_EQ(Identify(&f, &u), c.want);
        EXPECT_TRUE(log.Has(c.logged));
        EXPECT_EQ(f, c.want == 0 ? 0 : 255);
        DropMatcherSamples();
    }
}

}  // namespace

// The optimisation setting runs a level for the settings 1 to 7: setting 1
// is level 0 (it records the match's score in the finger's row), setting 7
// is level 6 (it counts the finger's successes). A genuine match shows both.
TEST_F(IdentifyBoundsTest, OptimisationSettingsOneAndSevenRunTheirLevels) {
    EnrolByTemplate(1, 0, 4);
    for (uint8_t setting : {1, 7}) {
        SCOPED_TRACE(int(setting));
        ormel_ClearFingerHistory(0);
        ormel_SetOptimizeIdentifyLevel(setting, 5, 70);
        Cfg().image_rescan_cnt = 1;
        SetFw(60, 80, 40);
        Send(Imp(1, 20));
        uint8_t f = 9;
        EXPECT_EQ(Identify(&f), 0);
        EXPECT_EQ(f, 0);
        if (setting == 1) {
            EXPECT_GT(g_fingerScoreHistory[0][0], 0u) << "level 0 recorded the score";
            EXPECT_EQ(successMachTimes[0], 0);
        } else {
            EXPECT_EQ(successMachTimes[0], 1) << "level 6 counted the success";
            EXPECT_EQ(g_fingerScoreHistory[0][0], 0u);
        }
        DropMatcherSamples();
    }
    ormel_SetOptimizeIdentifyLevel(0, 5, 70);
    ormel_ClearFingerHistory(0);
}
