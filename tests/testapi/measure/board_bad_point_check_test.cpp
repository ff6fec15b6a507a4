// The newer bad-point test on the simulated station: a good module passes with
// its tables, values and data block; a cluster of stuck pixels fails with B04;
// faults in the margins are left out of the counts but kept in the data file;
// an empty window fails with a message before any frame is read.
#include <gtest/gtest.h>

#include <string>

#include "tests/testapi/measure/measure_station.h"

namespace {

const char* kPassFile = "TestResult/Pass/Sensorbadtest_XR6112.csv";
const char* kFailFile = "TestResult/Fail/Sensorbadtest_XR6112.csv";

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(SensorBadTest, GoodModulePassesWithItsTablesAndBlock) {
    MeasureStation st;
    EXPECT_EQ(FP_SensorBadTest(0), 1);
    EXPECT_TRUE(st.Logged(L"\nStart sensor bad point test"));
    EXPECT_TRUE(st.Logged(L"Current dac value: 64"));
    EXPECT_TRUE(st.Logged(L"DAC step: 10"));
    EXPECT_EQ(
        st.ColourOf(L"SensorBad(firsttestbad_count: 0,firstavgbad_count: 0,secondtest_count: 0) test: OK"),
        static_cast<long>(kColourPass));
    EXPECT_EQ(g_FpSensorTest.secdacstep, 10);
    // The frames at offset 0 and at the step.
    const auto reads = st.ModuleRequests(0x82, 'w');
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0], (std::vector<std::uint8_t>{'w', 0}));
    EXPECT_EQ(reads[1], (std::vector<std::uint8_t>{'w', 10}));
    // The first table: the window's columns 3..62 and rows 3..78.
    bool table = false;
    for (const auto& line : st.Log())
        if (line.rfind(L"R-C, 0003, 0004, ", 0) == 0) {
            table = true;
            EXPECT_NE(line.find(L"0062, \nR03, "), std::wstring::npos);
            EXPECT_EQ(line.find(L"0063, "), std::wstring::npos);
            EXPECT_NE(line.find(L"\nR78, "), std::wstring::npos);
            EXPECT_EQ(line.find(L"\nR79, "), std::wstring::npos);
            EXPECT_EQ(line.find(L"["), std::wstring::npos);
        }
    EXPECT_TRUE(table);
    // Twelve values: no bad pixel, a difference of about 500, cluster 0, DAC 64, step 10.
    const std::wstring& values = g_ResultValues[2];
    EXPECT_NE(values.find(L",0,0,"), std::wstring::npos) << values;
    ASSERT_GT(values.size(), 10u);
    EXPECT_EQ(values.substr(values.size() - 10), L",0,0,64,10") << values;

    const std::string data = st.folder().ReadFile(kPassFile);
    EXPECT_EQ(data.rfind("SensorSN:01AB005C37129E04\r\nFirst image data\r\n", 0), 0u);
    EXPECT_EQ(Count(data, "\r\n"), 2u + 80u + 1u + 1u + 80u + 1u + 2u);  // every row of both frames
    EXPECT_NE(data.find(",firstdac: 64\r\nSecond image data\r\n"), std::string::npos);
    EXPECT_NE(data.find(",dac step: 10\r\nTest Result OK\r\n\r\n"), std::string::npos);
}

TEST(SensorBadTest, ClusterOfStuckPixelsFailsWithB04) {
    SimModuleProfile p = MeasureProfile();
    SimRawAddBlock(p.raw, 30, 30, 6, 6, SimRawFaultKind::Stuck);  // 36 in one neighbourhood
    MeasureStation st(p);
    EXPECT_EQ(FP_SensorBadTest(0), 0);
    EXPECT_EQ(
        st.ColourOf(L"SensorBad(firsttestbad_count: 0,firstavgbad_count: 0,secondtest_count: 36) test: NG"),
        static_cast<long>(kColourFail));
    EXPECT_EQ(g_ErrorCodes[4], L"B04");
    EXPECT_NE(g_ResultValues[2].find(L",36,36,64,10"), std::wstring::npos) << g_ResultValues[2];
    EXPECT_NE(st.folder().ReadFile(kFailFile).find("Test Result NG"), std::string::npos);
}

TEST(SensorBadTest, FaultsInTheMarginsAreLeftOutButSaved) {
    SimModuleProfile p = MeasureProfile();
    SimRawAddBlock(p.raw, 0, 0, 2, 64, SimRawFaultKind::Dead);  // the two top rows
    SimRawAddBlock(p.raw, 2, 62, 76, 2, SimRawFaultKind::Hot);  // the two right columns
    MeasureStation st(p);
    EXPECT_EQ(FP_SensorBadTest(0), 1);
    const std::string data = st.folder().ReadFile(kPassFile);
    EXPECT_EQ(data.find("First image data\r\n0,0,0,"), data.find("First image data\r\n"));
    EXPECT_NE(data.find(",4095,4095,\r\n"), std::string::npos);
    // With no margins the same frames fail.
    MeasureStation wide(p, {{"TestOption", "SCREENT", "0"}, {"TestOption", "SCREENR", "0"}});
    EXPECT_EQ(FP_SensorBadTest(0), 0);
    EXPECT_EQ(g_ErrorCodes[4], L"B04");
}

TEST(SensorBadTest, EmptyWindowFailsBeforeAnyFrameIsRead) {
    for (const char* margin : {"40", "200"}) {
        MeasureStation st(MeasureProfile(),
                          {{"TestOption", "SCREENT", margin}, {"TestOption", "SCREENB", margin}});
        EXPECT_EQ(FP_SensorBadTest(0), 0) << margin;
        EXPECT_TRUE(st.LoggedPart(L"No pixel left to test: image 64 x 80")) << margin;
        EXPECT_EQ(g_ErrorCodes[4], L"B04");
        EXPECT_TRUE(st.ModuleRequests(0x82, 'w').empty());
    }
    MeasureStation st(MeasureProfile(), {{"TestOption", "SensorW", "0"}});
    EXPECT_EQ(FP_SensorBadTest(0), 0);
    EXPECT_TRUE(st.Logged(L"Abnormal values of sensorw and sensorh: 0 x 80"));
}

TEST(SensorBadTest, FoundrySelectsTheDacStepKey) {
    SimModuleProfile p = MeasureProfile();
    p.identity.foundry = 2;  // "DBA"
    MeasureStation st(p, {{"SensorBadTest", "secdacstepDB", "12"}});
    EXPECT_EQ(FP_SensorBadTest(0), 1);
    EXPECT_TRUE(st.Logged(L"DAC step: 12"));
    EXPECT_EQ(st.ModuleRequests(0x82, 'w').back(), (std::vector<std::uint8_t>{'w', 12}));
}

}  // namespace
