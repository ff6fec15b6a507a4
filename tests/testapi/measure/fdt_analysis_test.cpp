// Finger-detect threshold judgement: inclusive bounds, signed differences, the
// one-byte DAC write, the foundry's step key, and the texts of the log, the
// result table and the data file.
#include "testapi/measure/fdt_analysis.h"

#include <gtest/gtest.h>

#include "testapi/measure/dac_step.h"

namespace {

TEST(FdtEvaluate, BoundsAreGoodAndDifferencesAreSigned) {
    FdtLimits limits;  // first [350, 850], difference [100, 250]
    const uint16_t first[4] = {350, 850, 349, 600};
    // Differences 100, 250, 249 and -1 (a second reading above the first).
    const uint16_t second[4] = {250, 600, 100, 601};
    FdtEvaluation e = FdtEvaluate(first, second, limits);
    EXPECT_EQ(e.firstBad, 1u);
    EXPECT_EQ(e.secondBad, 1u);
    EXPECT_EQ(e.firstLine, "350, 850, [349], 600, ");
    EXPECT_EQ(e.secondLine, "250, 600, 100, [601], ");
    EXPECT_EQ(e.firstMax, 850);
    EXPECT_EQ(e.firstMin, 349);
    EXPECT_FLOAT_EQ(e.firstAvg, 537.25f);
    EXPECT_EQ(e.diffMax, 250);
    EXPECT_EQ(e.diffMin, -1);
    EXPECT_FLOAT_EQ(e.diffAvg, 149.5f);
    EXPECT_FALSE(e.pass);  // default counts are 0: one bad value fails

    limits.firstbadcnt = 1;
    limits.secondbadcnt = 1;
    EXPECT_TRUE(FdtEvaluate(first, second, limits).pass);
}

TEST(FdtEvaluate, ZeroReadingsFailLikeAnyBadValue) {
    // A failed read leaves zeros, which the limits then judge.
    const uint16_t zeros[4] = {0, 0, 0, 0};
    FdtEvaluation e = FdtEvaluate(zeros, zeros, FdtLimits{});
    EXPECT_EQ(e.firstBad, 4u);
    EXPECT_EQ(e.secondBad, 4u);
    EXPECT_EQ(e.firstMin, 0);
    EXPECT_FALSE(e.pass);
}

TEST(FdtDac, StepWrapsInTheDacByte) {
    EXPECT_EQ(FdtLoweredDac(40, 8), 32);
    EXPECT_EQ(FdtLoweredDac(5, 8), 253);
    EXPECT_EQ(FdtLoweredDac(300, 8), 36);  // the DAC itself is sent as one byte
}

TEST(FdtDac, FoundrySelectsTheStepKey) {
    struct Case {
        const wchar_t *foundry, *key;
    } cases[] = {{L"SMICC", L"secfdastepsmicC"},  {L"SMICF", L"secfdastepsmicF"},
                 {L"NEXCHIPA", L"secfdastepNEX"}, {L"DBA", L"secfdastepDB"},
                 {L"SMICA", L"secfdastep"},       {L"", L"secfdastep"},
                 {L"smicc", L"secfdastep"}};
    for (const Case& c : cases) EXPECT_EQ(DacStepKeyForFoundry(c.foundry, L"secfdastep"), c.key) << c.foundry;
    EXPECT_EQ(DacStepKeyForFoundry(L"NEXCHIPA", L"secdacstep"), L"secdacstepNEX");
}

TEST(FdtTexts, RenderAsTheSystemWritesThem) {
    const uint16_t first[4] = {500, 510, 520, 530};
    const uint16_t second[4] = {350, 360, 370, 380};
    FdtEvaluation e = FdtEvaluate(first, second, FdtLimits{});
    ASSERT_TRUE(e.pass);
    EXPECT_EQ(FdtFirstSummary(e), "firstmax: 530, firstmin: 500, firstavg: 515.00");
    EXPECT_EQ(FdtSecondSummary(e), "offmax: 150, offmin: 150, offavg: 150.00");
    EXPECT_EQ(FdtVerdictText(e),
              "SensorFDT(firsttestbad_count: 0,firstavgbad_count: 0,secondtest_count: 0) test: OK");
    EXPECT_EQ(FdtResultValues(e, 40, 8), "530,500,515.00,0,0,150,150,150.00,0,40,8");
    EXPECT_EQ(FdtDataBlock("01AB00", first, second, e, 40, 8),
              "SensorSN:01AB00\nFirst FDT data\n500,510,520,530,\n"
              "firstmax: 530,firstmin: 500,firstavg: 515.00,firstdac: 40\n"
              "Second FDT data\n350,360,370,380,\n"
              "offmax: 150,offmin: 150,offavg: 150.00,dac step: 8\n"
              "Test Result OK\n\n");
}

}  // namespace
