// The station's record of a module's run and its summary (see module_run.h).
#include "host/module_run.h"

#include <fstream>
#include <iterator>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/profile.h"

namespace {

// Exports whose result decides the verdict: 1 is a pass.
bool IsVerdictStep(const std::string& name) {
    // The match is exact and case-sensitive. A step not listed here cannot fail the verdict, apart
    // from FP_SensorInitial, which RecordResult treats separately.
    static const char* const kSteps[] = {
        "FP_GetFirmwareInfo",   "FP_ImgQualityTest",      "FP_IntTest",
        "FP_McuInfoTest",       "FP_ResetTest",           "FP_SNRTest",
        "FP_sensorbad_test",    "FP_SensorBadTest",       "FP_SensorComBTGTest",
        "FP_SensorCurrentTest", "FP_SensorFDTtest",       "FP_GpioTest",
        "FP_IntResetTest",      "FP_SignatureVerifyTest", "FP_BurnFirmware",
    };
    for (const char* step : kSteps)
        if (name == step) return true;
    return false;
}

// A missing file, section or key gives an empty string; a value longer than 255 characters is cut.
std::wstring Ini(const std::wstring& file, const wchar_t* section, const wchar_t* key) {
    wchar_t value[256] = {};
    GetPrivateProfileStringW(section, key, L"", value, 256, file.c_str());
    return value;
}

// The fields of the last row of the result file; empty when there is none.
std::vector<std::wstring> LastRow(const std::wstring& path) {
    std::ifstream in(PlatMapPath(path), std::ios::binary);
    std::string last, line;
    // The first three lines are never taken as a row. Each later non-empty line replaces the one
    // before, so the last one wins.
    for (int number = 1; std::getline(in, line); ++number)
        if (number > 3 && !line.empty()) last = line;
    std::vector<std::wstring> fields;
    if (last.empty()) return fields;
    // The file is read in binary mode, so a CRLF line still ends in its carriage return, which
    // would otherwise stick to the last field.
    if (last.back() == '\r') last.pop_back();
    const std::wstring row = PlatMultiByteToWide(CP_ACP, last);
    std::size_t start = 0;
    for (;;) {
        // Every comma separates, with no quoting, and empty fields are kept: "a,,b" gives three.
        // Summary relies on this, as it picks fields by index.
        const std::size_t comma = row.find(L',', start);
        std::wstring field =
            row.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
        if (!field.empty() && field[0] == L'\t') field.erase(0, 1);
        fields.push_back(field);
        if (comma == std::wstring::npos) break;
        start = comma + 1;
    }
    return fields;
}

std::wstring OrNone(const std::wstring& text) { return text.empty() ? L"(none)" : text; }

}  // namespace

// Success is 0 for FP_SensorInitial but 1 for the verdict steps. A later successful initialisation
// sets initialised_ again, but the earlier failure stays in failed_, so the verdict remains a
// fail.
void ModuleRun::RecordResult(const std::string& exportName, long result) {
    if (exportName == "FP_SensorInitial") {
        initialised_ = result == 0;
        if (!initialised_) failed_.push_back(exportName);
    } else if (IsVerdictStep(exportName) && result != 1) {
        failed_.push_back(exportName);
    }
}

void ModuleRun::RecordText(const std::string& exportName, const std::wstring& text) {
    if (exportName == "FP_GetSensorSN") moduleId_ = text;
    if (exportName == "FP_GetLibVersion") libVersion_ = text;
}

// The version line needs only its prefix at the very start, while the saved message must match
// whole, including its leading newline. saved_ is never cleared, so one object serves one module.
void ModuleRun::SeeLogLine(const std::wstring& line) {
    const std::wstring mcu = L"MCU firmware version: ";
    if (line.rfind(mcu, 0) == 0) mcuVersion_ = line.substr(mcu.size());
    if (line == L"\nTest results saved.") saved_ = true;
}

// Without a successful FP_SensorInitial the result is 0, even if no step failed.
std::uint8_t ModuleRun::Verdict() const { return initialised_ && failed_.empty() ? 1 : 0; }

// AppConfig.ini picks the settings file, which in turn may name the folder. With SensorType 12 and
// ToolType 0, SavePath is read from Setting\TestSet12.ini and the file is TestResult_XR12.csv; a
// nonzero ToolType reads from MachineSetting instead.
std::wstring ModuleRun::ResultFilePath(const std::wstring& stationFolder) {
    const std::wstring appConfig = stationFolder + L"\\AppConfig.ini";
    const std::wstring type = Ini(appConfig, L"TestOption", L"SensorType");
    const bool machine = GetPrivateProfileIntW(L"TestOption", L"ToolType", 0, appConfig.c_str()) != 0;
    const std::wstring settings =
        stationFolder + (machine ? L"\\MachineSetting\\TestSet" : L"\\Setting\\TestSet") + type + L".ini";
    std::wstring folder = Ini(settings, L"TestOption", L"SavePath");
    if (folder.empty()) folder = stationFolder + L"\\TestResult";
    return folder + L"\\TestResult_XR" + type + L".csv";
}

std::vector<std::wstring> ModuleRun::Summary(const std::wstring& stationFolder) const {
    const std::wstring file = ResultFilePath(stationFolder);
    // The file is read only after the library reported a save; otherwise its last row could belong
    // to an earlier module.
    const std::vector<std::wstring> row = saved_ ? LastRow(file) : std::vector<std::wstring>();
    // The highest index used below is 42, so a row needs at least 43 fields. A shorter one is
    // treated as no row.
    const bool haveRow = row.size() >= 43;
    std::wstring verdict = Verdict() ? L"Pass" : L"Fail";
    // Gives, for example, "Fail (failed: FP_IntTest FP_ResetTest)". If initialisation was never
    // run and nothing else failed, the text is a bare "Fail".
    if (!failed_.empty()) {
        verdict += L" (failed:";
        for (const std::string& step : failed_) verdict += L" " + PlatMultiByteToWide(CP_UTF8, step);
        verdict += L")";
    }
    std::vector<std::wstring> lines;
    lines.push_back(L"Summary of the module run");
    lines.push_back(L"  module id:        " + OrNone(haveRow ? row[0] : moduleId_));
    lines.push_back(L"  library version:  " + OrNone(libVersion_));
    lines.push_back(L"  mcu firmware:     " + OrNone(haveRow ? row[40] : mcuVersion_));
    if (haveRow) lines.push_back(L"  sensor firmware:  " + OrNone(row[41]));
    if (haveRow) lines.push_back(L"  hardware id:      " + OrNone(row[42]));
    lines.push_back(L"  verdict:          " + verdict);
    if (haveRow)
        lines.push_back(L"  result file:      " + file + L" (row saved as " + row[2] + L")");
    else
        lines.push_back(L"  result file:      " + file + L" (no row written)");
    return lines;
}
