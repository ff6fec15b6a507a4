// The finger-detect threshold test on the simulated station: the good module's
// log, result values and data-file block, the foundry's step key, a channel
// that ignores the DAC (B08), the one-byte DAC wrap, and a data file that
// cannot be written.
#include <gtest/gtest.h>

#include <string>

#include "tests/testapi/measure/measure_station.h"

namespace {

const char* kPassFile = "TestResult/Pass/SensorFDTtest_XR6112.csv";
const char* kFailFile = "TestResult/Fail/SensorFDTtest_XR6112.csv";

TEST(FdtTest, GoodModulePassesAndAppendsItsBlock) {
    // SMIC response 4 per DAC step at DAC 64: values 556..559; step 40 lowers them by 160.
    MeasureStation st;
    EXPECT_EQ(FP_SensorFDTtest(0), 1);
    for (const wchar_t* line :
         {L"\nStart sensor fdt test", L"Current FDT dac value: 64", L"First FDT data",
          L"556, 557, 558, 559, ", L"firstmax: 559, firstmin: 556, firstavg: 557.50", L"FDT dac step: 40",
          L"Second FDT data", L"396, 397, 398, 399, ", L"offmax: 160, offmin: 160, offavg: 160.00"})
        EXPECT_TRUE(st.Logged(line)) << line;
    EXPECT_EQ(
        st.ColourOf(L"SensorFDT(firsttestbad_count: 0,firstavgbad_count: 0,secondtest_count: 0) test: OK"),
        static_cast<long>(kColourPass));
    EXPECT_EQ(g_ResultValues[3], L"559,556,557.50,0,0,160,160,160.00,0,64,40");
    EXPECT_EQ(g_FpSensorTest.fdt_secfdastep, 40);
    // The DAC byte 64 - 40, then the application reset.
    const auto writes = st.ModuleRequests(0x82, 0x80);
    EXPECT_NE(std::find(writes.begin(), writes.end(), std::vector<std::uint8_t>{0x80, 0x00, 24}),
              writes.end());
    EXPECT_EQ(st.ModuleRequests(0x82, 't').size(), 1u);

    const std::string block =
        "SensorSN:01AB005C37129E04\r\nFirst FDT data\r\n556,557,558,559,\r\n"
        "firstmax: 559,firstmin: 556,firstavg: 557.50,firstdac: 64\r\n"
        "Second FDT data\r\n396,397,398,399,\r\n"
        "offmax: 160,offmin: 160,offavg: 160.00,dac step: 40\r\nTest Result OK\r\n\r\n";
    EXPECT_EQ(st.folder().ReadFile(kPassFile), block);
    // A second run appends a second block to the same file.
    EXPECT_EQ(FP_SensorFDTtest(0), 1);
    EXPECT_EQ(st.folder().ReadFile(kPassFile), block + block);
}

TEST(FdtTest, ChannelIgnoringTheDacFailsWithB08) {
    SimModuleProfile p = MeasureProfile();
    p.behaviour.fdtStuckChannel = 2;
    MeasureStation st(p);
    EXPECT_EQ(FP_SensorFDTtest(0), 0);
    EXPECT_TRUE(st.Logged(L"396, [557], 398, 399, "));
    EXPECT_EQ(
        st.ColourOf(L"SensorFDT(firsttestbad_count: 0,firstavgbad_count: 0,secondtest_count: 1) test: NG"),
        static_cast<long>(kColourFail));
    EXPECT_EQ(g_ErrorCodes[6], L"B08");
    EXPECT_FALSE(st.folder().Exists(kPassFile));
    EXPECT_NE(st.folder().ReadFile(kFailFile).find("Test Result NG\r\n\r\n"), std::string::npos);
}

TEST(FdtTest, FoundrySelectsItsStepKey) {
    struct Case {
        std::uint8_t foundry, lot;
        const char* key;
        int perStep;  // the simulated response per DAC step of that foundry
    } cases[] = {{1, 2, "secfdastepsmicC", 4},
                 {1, 5, "secfdastepsmicF", 4},
                 {3, 0, "secfdastepNEX", 5},
                 {2, 0, "secfdastepDB", 3}};
    for (const Case& c : cases) {
        SimModuleProfile p = MeasureProfile();
        p.identity.foundry = c.foundry;
        p.identity.foundryLot = c.lot;
        // Only the foundry's key gives a step (150 / response) that passes; the
        // fallback key gives a step of 1.
        const int step = 150 / c.perStep;
        MeasureStation st(p, {{"FDTtestpro", "secfdastepsmicC", "0"},
                              {"FDTtestpro", "secfdastep", "1"},
                              {"FDTtestpro", c.key, std::to_string(step)}});
        EXPECT_EQ(FP_SensorFDTtest(0), 1) << c.key;
        EXPECT_EQ(g_FpSensorTest.fdt_secfdastep, step) << c.key;
    }
    // A selected key of 0 falls back to secfdastep.
    MeasureStation st(MeasureProfile(),
                      {{"FDTtestpro", "secfdastepsmicC", "0"}, {"FDTtestpro", "secfdastep", "38"}});
    EXPECT_EQ(FP_SensorFDTtest(0), 1);
    EXPECT_TRUE(st.Logged(L"FDT dac step: 38"));
}

TEST(FdtTest, StepAboveTheDacWrapsInTheDacByte) {
    SimModuleProfile p = MeasureProfile();
    p.identity.fdtDac = 16;
    MeasureStation st(p);
    EXPECT_EQ(FP_SensorFDTtest(0), 0);  // DAC 232: the second reading rises above the first
    const auto writes = st.ModuleRequests(0x82, 0x80);
    EXPECT_NE(std::find(writes.begin(), writes.end(), std::vector<std::uint8_t>{0x80, 0x00, 232}),
              writes.end());
    EXPECT_EQ(g_ErrorCodes[6], L"B08");
}

TEST(FdtTest, UnwritableDataFileIsSkippedWithAMessage) {
    MeasureStation st;
    st.folder().MakeFolder(kPassFile);  // a folder where the file should be
    EXPECT_EQ(FP_SensorFDTtest(0), 1);
    EXPECT_TRUE(st.LoggedPart(L"Test data not saved: cannot write "));
    EXPECT_TRUE(g_ErrorCodes[6].empty());
    EXPECT_EQ(g_ResultValues[3], L"559,556,557.50,0,0,160,160,160.00,0,64,40");
}

TEST(FdtTest, FailedDacWriteIsReportedAndTheTestGoesOn) {
    MeasureStation st;
    st.module().InjectFault(SimFault::Of(SimFaultKind::WriteFails).On(0x82, 0x80).After(2).Times(1));
    EXPECT_EQ(FP_SensorFDTtest(0), 0);  // the DAC stayed: no difference
    EXPECT_EQ(st.ColourOf(L"Set FDT dac fail"), static_cast<long>(kColourFail));
    EXPECT_TRUE(st.Logged(L"[556], [557], [558], [559], "));
}

}  // namespace
