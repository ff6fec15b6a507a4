// The older bad-point test of the module-direct tool (FP_sensorbad_test): two
// 16-bit raw frames read through the module's own driver, one at DAC offset 0
// and one at the foundry's DAC step, judged by the bad-point search with limits
// read directly from the test-settings file (defaults of its own); a failing
// second frame is read once more. Its tables go only to the running text log.
//
// Invariants: an unusable sensor size or an empty window fails the test with a
// message before any buffer is sized from it; the raw buffer is zeroed before
// each read, so a failed read is judged as an image of zeros; the foundry is
// read over the same module-direct road as the frames; the retry recomputes
// only the second frame and its difference statistics; no result code or
// value is stored.
#include <cstdint>
#include <string>
#include <vector>

#include "brenvolta/fp_test_api.h"
#include "testapi/board/module_commands.h"
#include "testapi/core/fp_export.h"
#include "testapi/core/globals.h"
#include "testapi/core/ini_config.h"
#include "testapi/core/text_log.h"
#include "testapi/core/wide_format.h"
#include "testapi/direct/module_comm.h"
#include "testapi/measure/bad_point.h"
#include "testapi/measure/dac_step.h"
#include "testapi/measure/image_window.h"

namespace {

void PostText(const std::string& text, COLORREF colour) {
    g_MsgPoster.Post(AnsiToWide(text.c_str()), colour);
}

// A new line of the log text. Appended in two steps: g++ 12 at -O3 takes
// "\n" + a temporary string for an overlapping copy (-Wrestrict).
void AppendLine(std::string& log, const std::string& line) {
    log += '\n';
    log += line;
}

std::uint16_t Key(const wchar_t* section, const wchar_t* key, int defaultValue) {
    return static_cast<std::uint16_t>(CIniConfig::Instance().GetInt(section, key, defaultValue));
}

// The foundry text (0x80 0x0A) through the module's own driver.
std::wstring ReadFoundry(CModuleComm& comm) {
    const std::vector<std::uint8_t> frame = ModuleDirectFrame(0x80, {0x0A});
    std::uint8_t data[10] = {};
    if (comm.ReadWithCrc(frame.data(), static_cast<std::uint32_t>(frame.size()), data, sizeof data) == 0)
        return std::wstring();
    return ModuleFoundryText(data[0], data[1]);
}

void ReadFrame(CModuleComm& comm, std::vector<std::uint8_t>& raw, std::vector<std::uint16_t>& image,
               int width, int height, std::uint8_t offset) {
    std::fill(raw.begin(), raw.end(), 0);
    comm.ReadRawImage16(raw.data(), static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                        offset);
    BadPointDecodeFrame(raw.data(), static_cast<std::uint32_t>(image.size()), image.data());
}

}  // namespace

int CModuleComm::SensorBadPointTest() {
    g_MsgPoster.Post(L"\nStart sensor bad point test", kColourInfo);
    const int width = g_TestOptions.SensorW, height = g_TestOptions.Sensorh;
    if (width == 0 || height == 0) {
        g_MsgPoster.Post(L"Abnormal values of sensorw and sensorh, one of them is 0.", kColourFail);
        return 0;
    }
    if (!SensorSizeUsable(width, height)) {
        PostText(SensorSizeText(width, height), kColourFail);
        return 0;
    }
    const wchar_t* bad = L"SensorBadTest";
    const std::uint16_t firstLimits[3] = {Key(bad, L"firstbadmax", 4090), Key(bad, L"firstbadmin", 1000),
                                          Key(bad, L"firstbadcnt", 200)};
    const std::uint16_t secondLimits[6] = {
        Key(bad, L"secondbadmax", 1000), Key(bad, L"secondbadmin", 200), Key(bad, L"secondbadcnt", 200),
        Key(bad, L"BadLocalCol", 5),     Key(bad, L"BadLocalRow", 5),    Key(bad, L"SmallBadMaxcount", 200)};
    const std::uint16_t top = Key(L"TestOption", L"SCREENT", 0), bottom = Key(L"TestOption", L"SCREENB", 0);
    const std::uint16_t left = Key(L"TestOption", L"SCREENL", 0), right = Key(L"TestOption", L"SCREENR", 0);
    // Read as the settings file has them; no decision depends on them.
    CIniConfig::Instance().GetDouble(bad, L"avgstd", 0.12);
    Key(bad, L"avgbadcnt", 30);
    const ImageWindow window = ImageWindowOf(width, height, top, bottom, left, right);
    if (window.Empty()) {
        PostText(ImageWindowEmptyText(width, height, top, bottom, left, right), kColourFail);
        return 0;
    }
    const std::uint16_t step = ReadDacStepForFoundry(ReadFoundry(*this), bad, L"secdacstep");

    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> raw(pixels * 2);
    std::vector<std::uint16_t> first(pixels), second(pixels);
    const std::uint16_t columns[3] = {static_cast<std::uint16_t>(width), left, right};
    const std::uint16_t rows[3] = {static_cast<std::uint16_t>(height), top, bottom};
    std::uint32_t counts[3] = {0, 0, 0};
    BadPointStats stats;

    ReadFrame(*this, raw, first, width, height, 0);
    g_MsgPoster.Post(L"FirstData:", kColourInfo);
    std::string log = "FirstData:";
    log += BadPointFirstTable(first.data(), width, window, firstLimits[0], firstLimits[1],
                              BadPointTableStyle{"\nR-C, ", "\nR%02d, "}, stats);
    PostText(BadPointFirstSummary(stats), kColourInfo);
    AppendLine(log, BadPointFirstSummary(stats));

    const std::string stepText = FpFormatA("DAC step: %d", step);
    PostText(stepText, kColourInfo);
    AppendLine(log, stepText);
    ReadFrame(*this, raw, second, width, height, static_cast<std::uint8_t>(step));
    g_MsgPoster.Post(L"SecondData:", kColourInfo);
    log += "\nSecondData:";
    log += BadPointSecondTable(first.data(), second.data(), width, window, secondLimits[0], secondLimits[1],
                               BadPointTableStyle{"R-C, ", "\nR%02d, "}, stats);
    PostText(BadPointSecondSummary(stats), kColourInfo);
    AppendLine(log, BadPointSecondSummary(stats));

    bool pass =
        FindBadPixelsInWindow(first.data(), second.data(), firstLimits, secondLimits, columns, rows, counts);
    if (pass) {
        g_MsgPoster.Post(L"Sensor bad point test OK", kColourPass);
        log += "\nSensorBadTest OK";
    } else {
        log += "\nTry to get second data again.\n";
        stats.diffMax = 0;
        stats.diffMin = 10240;
        stats.diffAvg = 0.0f;
        ReadFrame(*this, raw, second, width, height, static_cast<std::uint8_t>(step));
        log += BadPointSecondTable(first.data(), second.data(), width, window, secondLimits[0],
                                   secondLimits[1], BadPointTableStyle{nullptr, "\nR%02d,\t"}, stats);
        PostText(BadPointSecondSummary(stats), kColourInfo);
        AppendLine(log, BadPointSecondSummary(stats));
        pass = FindBadPixelsInWindow(first.data(), second.data(), firstLimits, secondLimits, columns, rows,
                                     counts);
        g_MsgPoster.Post(pass ? L"Sensor bad point test OK" : L"Sensor bad point test NG",
                         pass ? kColourPass : kColourFail);
        log += pass ? "\nSensorBadTest OK" : "\nSensorBadTest NG";
    }
    ModuleDirectLog(AnsiToWide(log.c_str()));
    return pass ? 1 : 0;
}

FP_EXPORT int FP_sensorbad_test() { return g_ModuleComm.SensorBadPointTest(); }
