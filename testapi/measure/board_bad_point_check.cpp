// The newer bad-point test (FP_SensorBadTest) on the current transport.
//
// Reads two 16-bit raw frames, one at DAC offset 0 and one at the foundry's DAC
// step, posts both as tables of the analysis window and judges them with the
// limits of TestSettings (testapi/measure/bad_point.h). Invariants: an unusable sensor
// size or an empty window fails the test with a message before any buffer is
// sized from it; the frames are zeroed before each read, so a failed read is
// judged as an image of zeros; the verdict is settled before the data file is
// written, and a data file that cannot be written does not change it.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "brenvolta/fp_test_api.h"
#include "testapi/board/module_commands.h"
#include "testapi/core/fp_export.h"
#include "testapi/core/fp_sensor_test.h"
#include "testapi/core/globals.h"
#include "testapi/core/text_log.h"
#include "testapi/core/wide_format.h"
#include "testapi/measure/bad_point.h"
#include "testapi/measure/dac_step.h"
#include "testapi/measure/image_window.h"
#include "testapi/measure/measure_output.h"

namespace {

// Reads one raw frame at the offset into the image; zeros when the read fails.
void ReadFrame(std::vector<std::uint8_t>& raw, std::vector<std::uint16_t>& image, int width, int height,
               std::uint8_t offset) {
    std::fill(raw.begin(), raw.end(), 0);
    ModuleCmdReadRawImage16(raw.data(), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                            offset);
    BadPointDecodeFrame(raw.data(), static_cast<std::uint32_t>(image.size()), image.data());
}

int Fail(const std::string& why) {
    PostReportText(why, kColourFail);
    if (g_ErrorCodes[4].empty()) g_ErrorCodes[4] = L"B04";
    const std::uint32_t none[3] = {0, 0, 0};
    PostReportText(BadPointVerdictText(none, false), kColourFail);
    return 0;
}

}  // namespace

int CFpSensorTest::SensorBadTest(std::uint8_t) {
    g_MsgPoster.Post(L"\nStart sensor bad point test", kColourInfo);
    const TestOptions& o = g_TestOptions;
    const int width = o.SensorW, height = o.Sensorh;
    if (!SensorSizeUsable(width, height)) return Fail(SensorSizeText(width, height));
    const ImageWindow window = ImageWindowOf(width, height, o.SCREENT, o.SCREENB, o.SCREENL, o.SCREENR);
    if (window.Empty())
        return Fail(ImageWindowEmptyText(width, height, o.SCREENT, o.SCREENB, o.SCREENL, o.SCREENR));

    secdacstep = ReadDacStepForFoundry(ModuleCmdGetFoundry(), L"SensorBadTest", L"secdacstep");
    const std::uint16_t step = secdacstep;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<std::uint8_t> raw(pixels * 2);
    std::vector<std::uint16_t> first(pixels), second(pixels);

    const std::uint16_t dac = ModuleCmdGetDac();
    g_MsgPoster.Post(FpFormat(L"Current dac value: %d", dac), kColourInfo);

    ReadFrame(raw, first, width, height, 0);
    g_MsgPoster.Post(L"First image data", kColourInfo);
    BadPointStats stats;
    PostReportText(BadPointFirstTable(first.data(), width, window, firstbadmax, firstbadmin,
                                      BadPointTableStyle{}, stats),
                   kColourInfo);
    PostReportText(BadPointFirstSummary(stats), kColourInfo);

    g_MsgPoster.Post(FpFormat(L"DAC step: %d", step), kColourInfo);
    g_MsgPoster.Post(L"Second image data", kColourInfo);
    ReadFrame(raw, second, width, height, static_cast<std::uint8_t>(step));
    PostReportText(BadPointSecondTable(first.data(), second.data(), width, window, secondbadmax, secondbadmin,
                                       BadPointTableStyle{}, stats),
                   kColourInfo);
    PostReportText(BadPointSecondSummary(stats), kColourInfo);

    const std::uint16_t firstLimits[3] = {firstbadmax, firstbadmin, firstbadcnt};
    const std::uint16_t secondLimits[6] = {secondbadmax, secondbadmin, secondbadcnt,
                                           BadLocalCol,  BadLocalRow,  SmallBadMaxcount};
    const std::uint16_t columns[3] = {static_cast<std::uint16_t>(width), o.SCREENL, o.SCREENR};
    const std::uint16_t rows[3] = {static_cast<std::uint16_t>(height), o.SCREENT, o.SCREENB};
    std::uint32_t counts[3] = {0, 0, 0};
    const bool pass =
        FindBadPixelsInWindow(first.data(), second.data(), firstLimits, secondLimits, columns, rows, counts);

    if (o.SaveResultData)
        g_ResultValues[2] = AnsiToWide(BadPointResultValues(stats, counts, dac, step).c_str());
    if (o.SaveItemTestData) {
        const std::wstring file =
            TestDataFolder(pass) + FpFormat(L"\\Sensorbadtest_XR%s.csv", g_SensorType.c_str());
        AppendTestDataBlock(file, BadPointDataBlock(WideToAnsi(g_ChipUid.c_str()), first.data(),
                                                    second.data(), width, height, stats, dac, step, pass));
    }

    if (pass) {
        PostReportText(BadPointVerdictText(counts, true), kColourPass);
        return 1;
    }
    if (g_ErrorCodes[4].empty()) g_ErrorCodes[4] = L"B04";
    PostReportText(BadPointVerdictText(counts, false), kColourFail);
    return 0;
}

FP_EXPORT int FP_SensorBadTest(std::uint8_t flag) { return g_FpSensorTest.SensorBadTest(flag); }
