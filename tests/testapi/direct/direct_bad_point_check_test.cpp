// The older bad-point test on the simulated module and its own driver: its
// frames and foundry step, its text-log tables, the second frame read once
// more, and the sizes and windows it refuses.
#include <gtest/gtest.h>

#include "brenvolta/fp_test_api.h"
#include "hardware/sim/raw_frames.h"
#include "testapi/core/globals.h"
#include "tests/testapi/direct/direct_road_fixture.h"

namespace {

// Runs FP_sensorbad_test against a simulated module and checks three records of each run: the
// frames the module received, the lines posted to the log window and the entry in the text log.
// Start writes the settings, builds and initialises the module and clears those records, so the
// counts cover the test alone. Faults are put into the profile before Start or injected into the
// running module after it.
class SensorBadPointTest : public DirectRoadTest {
  protected:
    std::size_t Count(const Bytes& frame) {
        std::size_t n = 0;
        for (const Bytes& f : Sent()) n += f == frame;
        return n;
    }
};

const Bytes kFoundry = {0x02, 0x00, 0x02, 0x80, 0x0A, 0x88};
// The last byte is the XOR of the bytes after the first, so it changes with the sixth byte: 00
// gives F6, 0A gives FC and 0C gives FA.
const Bytes kFirstFrame = {0x02, 0x00, 0x03, 0x82, 0x77, 0x00, 0xF6};

TEST_F(SensorBadPointTest, PassesOnAGoodModuleWithItsTablesInTheTextLog) {
    Start(DirectProfile(),
          "[SensorBadTest]\nsecdacstep=10\n[TestOption]\nSCREENT=2\nSCREENB=2\nSCREENL=2\nSCREENR=2\n");
    EXPECT_EQ(FP_sensorbad_test(), 1);
    EXPECT_EQ(ColourOf(L"\nStart sensor bad point test"), 0);
    EXPECT_TRUE(Posted(L"FirstData:"));
    EXPECT_TRUE(Posted(L"DAC step: 10"));
    EXPECT_TRUE(Posted(L"SecondData:"));
    EXPECT_EQ(ColourOf(L"Sensor bad point test OK"), 38400);
    EXPECT_EQ(Count(kFoundry), 1u);  // the foundry over the module's own driver
    EXPECT_EQ(Count(kFirstFrame), 1u);
    // The second frame carries the step from the settings in its sixth byte: 10 is 0x0A.
    EXPECT_EQ(Count({0x02, 0x00, 0x03, 0x82, 0x77, 0x0A, 0xFC}), 1u);

    const std::vector<std::wstring> log = TextLog();
    // Both tables and the verdict form one entry under one time stamp.
    ASSERT_EQ(log.size(), 1u);
    const std::wstring& t = log[0];
    // With margins of 2 the first column left is number 3, counted from 1; rfind with position 0
    // tests only the start of the text.
    EXPECT_EQ(t.rfind(L"FirstData:\nR-C, 0003, 0004, ", 0), 0u) << t.substr(0, 40);
    EXPECT_NE(t.find(L"\nR03, "), std::wstring::npos);
    EXPECT_EQ(t.find(L"\nR01, "), std::wstring::npos);  // the margin is left out
    EXPECT_NE(t.find(L"\nDAC step: 10\nSecondData:R-C, 0003, "), std::wstring::npos);
    EXPECT_NE(t.find(L"\noffmax: "), std::wstring::npos);
    // The verdict is the end of the entry: 17 characters with the line feed.
    EXPECT_EQ(t.substr(t.size() - 17), L"\nSensorBadTest OK");
    EXPECT_TRUE(Posted(L"Sensor bad point test OK"));
}

TEST_F(SensorBadPointTest, TakesTheStepOfTheModulesFoundry) {
    SimModuleProfile p = DirectProfile();
    p.identity.foundryLot = 2;  // "SMICC"
    // Both keys are present, so 12 in the frame (0x0C) proves that the foundry's own key wins over
    // the general one.
    Start(p, "[SensorBadTest]\nsecdacstep=10\nsecdacstepsmicC=12\n");
    EXPECT_EQ(FP_sensorbad_test(), 1);
    EXPECT_TRUE(Posted(L"DAC step: 12"));
    EXPECT_EQ(Count({0x02, 0x00, 0x03, 0x82, 0x77, 0x0C, 0xFA}), 1u);
}

TEST_F(SensorBadPointTest, ReadsTheSecondFrameOnceMore) {
    struct Case {
        const char* name;
        bool cluster;   // stuck pixels: bad at every read
        bool lostRead;  // the first read of the second frame fails: zeros
        int result;
    };
    for (const Case c : {Case{"stuck cluster", true, false, 0}, Case{"one lost read", false, true, 1}}) {
        SCOPED_TRACE(c.name);
        SimModuleProfile p = DirectProfile();
        // 3 x 3 makes nine stuck pixels, more than the SmallBadMaxcount of 5 set below.
        if (c.cluster) SimRawAddBlock(p.raw, 20, 20, 3, 3, SimRawFaultKind::Stuck);
        Start(p, "[SensorBadTest]\nsecdacstep=10\nSmallBadMaxcount=5\n");
        // Injected after Start because Start creates the module. After(1) lets the request for the
        // first frame pass, and Times(1) fails only the next one, so the repeated read succeeds.
        if (c.lostRead)
            Module().InjectFault(SimFault::Of(SimFaultKind::ReadFails).On(0x82, 'w').After(1).Times(1));
        EXPECT_EQ(FP_sensorbad_test(), c.result);
        EXPECT_EQ(ColourOf(c.result ? L"Sensor bad point test OK" : L"Sensor bad point test NG"),
                  c.result ? 38400 : 250);
        // Both cases ask for the second frame twice; only the outcome of the repeat decides the
        // result.
        EXPECT_EQ(Count({0x02, 0x00, 0x03, 0x82, 0x77, 0x0A, 0xFC}), 2u);
        const std::wstring t = TextLog().at(0);
        EXPECT_NE(t.find(L"\nTry to get second data again.\n\nR01,\t"), std::wstring::npos);
        EXPECT_EQ(t.substr(t.size() - 17), c.result ? L"\nSensorBadTest OK" : L"\nSensorBadTest NG");
    }
}

TEST_F(SensorBadPointTest, RefusesSizesAndWindowsItCannotJudge) {
    struct Case {
        const char* settings;
        const wchar_t* line;
    };
    // In the last case 40 + 40 columns are cut from a width of 64, which leaves none.
    const Case cases[] = {
        {"[TestOption]\nSensorW=0\n", L"Abnormal values of sensorw and sensorh, one of them is 0."},
        {"[TestOption]\nSensorW=200\nSensorh=200\n", L"Abnormal values of sensorw and sensorh: 200 x 200"},
        {"[TestOption]\nSCREENL=40\nSCREENR=40\n",
         L"No pixel left to test: image 64 x 80, SCREENT 0, SCREENB 0, SCREENL 40, SCREENR 40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        Start(DirectProfile(), c.settings);
        EXPECT_EQ(FP_sensorbad_test(), 0);
        EXPECT_EQ(ColourOf(c.line), 250);
        // The refusal comes before any frame is requested, although the module was initialised
        // normally.
        EXPECT_EQ(Count(kFirstFrame), 0u);
    }
}

}  // namespace
