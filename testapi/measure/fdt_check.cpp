// The finger-detect threshold test (FP_SensorFDTtest).
//
// Reads four finger-detect values at the module's present FDT DAC, lowers the
// DAC by the foundry's step (taken modulo 256, as the DAC is one byte), reads
// them again and judges the first values and the differences with the limits
// of section FDTtestpro (testapi/measure/fdt_analysis.h). Failed reads are not
// detected: a reading that fails leaves zeros, which the limits then judge.
// Invariants: the module is reset to its application afterwards whatever the
// outcome; the verdict is settled before the data file is written, and a data
// file that cannot be written does not change it.
#include <cstdint>

#include "brenvolta/fp_test_api.h"
#include "platform/clock.h"
#include "testapi/board/module_commands.h"
#include "testapi/core/fp_export.h"
#include "testapi/core/fp_sensor_test.h"
#include "testapi/core/globals.h"
#include "testapi/core/text_log.h"
#include "testapi/core/wide_format.h"
#include "testapi/measure/dac_step.h"
#include "testapi/measure/fdt_analysis.h"
#include "testapi/measure/measure_output.h"

int CFpSensorTest::SensorFDTtest(std::uint8_t) {
    g_MsgPoster.Post(L"\nStart sensor fdt test", kColourInfo);
    fdt_secfdastep = ReadDacStepForFoundry(ModuleCmdGetFoundry(), L"FDTtestpro", L"secfdastep");
    const std::uint16_t step = fdt_secfdastep;

    std::uint16_t first[10] = {}, second[10] = {};
    ModuleCmdReadFdtValues(first);
    const std::uint16_t dac = ModuleCmdReadFdtState();
    g_MsgPoster.Post(FpFormat(L"Current FDT dac value: %d", dac), kColourInfo);
    g_MsgPoster.Post(L"First FDT data", kColourInfo);

    FdtLimits limits;
    limits.firstbadmax = fdt_firstbadmax;
    limits.firstbadmin = fdt_firstbadmin;
    limits.secondbadmax = fdt_secondbadmax;
    limits.secondbadmin = fdt_secondbadmin;
    limits.firstbadcnt = fdt_firstbadcnt;
    limits.secondbadcnt = fdt_secondbadcnt;
    FdtEvaluation e;
    FdtJudgeFirst(first, limits, e);
    PostReportText(e.firstLine, kColourInfo);
    PostReportText(FdtFirstSummary(e), kColourInfo);

    g_MsgPoster.Post(FpFormat(L"FDT dac step: %d", step), kColourInfo);
    g_MsgPoster.Post(L"Second FDT data", kColourInfo);
    if (!ModuleCmdSetFdtDac(FdtLoweredDac(dac, step))) g_MsgPoster.Post(L"Set FDT dac fail", kColourFail);
    Sleep(10);
    ModuleCmdReadFdtValues(second);

    FdtJudgeSecond(first, second, limits, e);
    PostReportText(e.secondLine, kColourInfo);
    PostReportText(FdtSecondSummary(e), kColourInfo);

    ModuleCmdResetApp();
    Sleep(300);

    if (g_TestOptions.SaveResultData) g_ResultValues[3] = AnsiToWide(FdtResultValues(e, dac, step).c_str());
    if (g_TestOptions.SaveItemTestData) {
        const std::wstring file =
            TestDataFolder(e.pass) + FpFormat(L"\\SensorFDTtest_XR%s.csv", g_SensorType.c_str());
        AppendTestDataBlock(file, FdtDataBlock(WideToAnsi(g_ChipUid.c_str()), first, second, e, dac, step));
    }

    if (e.pass) {
        PostReportText(FdtVerdictText(e), kColourPass);
        return 1;
    }
    if (g_ErrorCodes[6].empty()) g_ErrorCodes[6] = L"B08";
    PostReportText(FdtVerdictText(e), kColourFail);
    return 0;
}

FP_EXPORT int FP_SensorFDTtest(std::uint8_t flag) { return g_FpSensorTest.SensorFDTtest(flag); }
