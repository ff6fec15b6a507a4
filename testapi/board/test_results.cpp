// Result collection and the result file: FP_GetQRCode and FP_GetTestResultInfo.
//
// After its tests the host hands over the module's QR code and its verdict. The
// library joins the failed items' codes (sent to the test window on a fail
// verdict), takes the module out of its app test mode, on the sensor-board tool
// appends the module's row to "TestResult_XR<type>.csv", and clears every
// per-module result for the next module.
//
// Invariants of the result file: a row is written whole in one write and flushed
// to disk before "Test results saved." is posted, so a crash never leaves half a
// row; the texts that come from outside (QR code, version texts, hardware id)
// can never add a field or a line, because commas and line ends in them are
// replaced by blanks; a file of another library version is kept under a new name
// before the new file replaces it, so no earlier row is lost; a file that cannot
// be created, opened or kept loses nothing and the tables are cleared all the
// same.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>
#include <string_view>
#include <vector>

#include "brenvolta/fp_test_api.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/window.h"
#include "testapi/board/module_commands.h"
#include "testapi/core/fp_export.h"
#include "testapi/core/fp_sensor_test.h"
#include "testapi/core/globals.h"
#include "testapi/core/text_log.h"
#include "testapi/core/wide_format.h"

namespace {

constexpr DWORD kRetryWaitMs = 10;
constexpr DWORD kVersionProbeBytes = 4096;
constexpr int kMaxKeptNameTries = 100;

constexpr wchar_t kHeaderLine1[] = L"Version,,,,Time,\n";
constexpr wchar_t kHeaderLine3[] =
    L"ChipID,ORCode,Result,Error,Time,1stmax,1stmin,1stavg,1stavgbad,1stBad,Diffmax,Diffmin,Diffavg,"
    L"DiffBadall,"
    L"DiffLocalBad,firstdac,dacstep,WorkCurrent(mA),WorkVoltage(V),SleepCurrent(mA),SleepVoltage(V),BlackAVG,"
    L"Blackmax,Blackmin,WhitebadCnt,BAndI%,Gradient,Thickness,IntFreq,fdt1stmax,fdt1stmin,fdt1stavg,"
    L"fdt1stavgbad,"
    L"fdt1stbad,fdtdiffmax,fdtdiffmin,fdtdiffavg,fdtdiffbad,fdtfirstdac,fdtdacstep,mcuFwVersion,"
    L"sensorFwVersion,"
    L"hardwareId\n";
constexpr wchar_t kRowFormat[] =
    L"\t%s,\t%s,%s,%s,%d%02d%02d-%02d%02d%02d,%d,%d,%.2f,%d,%d,%d,%d,%.2f,%d,%d,%d,%d,%.3f,%.3f,"
    L"%.3f(%.3f/%.3f/%.3f/%.3f/"
    L"%.3f),%.3f,%d,%d,%d,%d,%.2f%%,%.2f,%d,%.2f,%d,%d,%.2f,%d,%d,%d,%d,%.2f,%d,%d,%d,"
    L"%s,%s,%s\n";

void Post(const std::wstring& text, COLORREF colour) { g_MsgPoster.Post(text, colour); }

// --- Measured values ------------------------------------------------------------

// The comma-separated values of one entry of the result-value table.
class EntryValues {
  public:
    explicit EntryValues(const std::wstring& entry) {
        if (entry.empty()) return;
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = entry.find(L',', start);
            fields_.push_back(
                entry.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
            if (comma == std::wstring::npos) break;
            start = comma + 1;
        }
    }

    // Value n (1-based) converted as the run-time library's text-to-integer
    // conversion does it: leading blanks, a sign, the leading digits, clamped to
    // the int range; 0 when missing.
    int Int(std::size_t n) const {
        const wchar_t* text = Field(n);
        if (text == nullptr) return 0;
        errno = 0;
        const long long value = std::wcstoll(text, nullptr, 10);
        if (value > INT_MAX) return INT_MAX;
        if (value < INT_MIN) return INT_MIN;
        return static_cast<int>(value);
    }
    unsigned U16(std::size_t n) const { return static_cast<std::uint16_t>(Int(n)); }
    int S16(std::size_t n) const { return static_cast<std::int16_t>(Int(n)); }
    unsigned U8(std::size_t n) const { return static_cast<std::uint8_t>(Int(n)); }
    double Float(std::size_t n) const {
        const wchar_t* text = Field(n);
        return text ? static_cast<float>(std::wcstod(text, nullptr)) : 0.0;
    }

  private:
    const wchar_t* Field(std::size_t n) const {
        return n >= 1 && n <= fields_.size() ? fields_[n - 1].c_str() : nullptr;
    }
    std::vector<std::wstring> fields_;
};

// A text of outside origin as one CSV field: a comma or a line end in it would
// add a field or a row, so each becomes a blank.
std::wstring CsvField(std::wstring text) {
    for (auto& c : text)
        if (c == L',' || c == L'\r' || c == L'\n') c = L' ';
    return text;
}

std::wstring FormatRow(const wchar_t* verdict, const SYSTEMTIME& t) {
    const EntryValues current(g_ResultValues[1]);
    const EntryValues bad(g_ResultValues[2]);
    const EntryValues fdt(g_ResultValues[3]);
    const EntryValues btg(g_ResultValues[4]);
    const float* s = g_SleepCurrentSamples;
    const double intFreq = 0.0;  // no test supplies it
    return FpFormat(
        kRowFormat, CsvField(g_ChipUid).c_str(), CsvField(g_QRCode).c_str(), verdict,
        CsvField(g_ErrorSummary).c_str(), t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
        // bad points: 1stmax .. dacstep
        bad.U16(1), bad.U16(2), bad.Float(3), bad.U16(4), bad.U16(5), bad.S16(6), bad.S16(7), bad.Float(8),
        bad.U16(9), bad.U16(10), bad.U16(11), bad.U16(12),
        // current and voltage, with the five sleep-current samples
        current.Float(1), current.Float(2), current.Float(3), double{s[0]}, double{s[1]}, double{s[2]},
        double{s[3]}, double{s[4]}, current.Float(4),
        // bubble, gradient, thickness
        btg.U16(1), btg.U8(3), btg.U8(2), btg.U16(7), btg.Float(4), btg.Float(5), btg.U16(6), intFreq,
        // finger-detect threshold
        fdt.U16(1), fdt.U16(2), fdt.Float(3), fdt.U16(4), fdt.U16(5), fdt.S16(6), fdt.S16(7), fdt.Float(8),
        fdt.U16(9), fdt.U16(10), fdt.U16(11),
        // versions and the device
        CsvField(g_McuFwVersion).c_str(), CsvField(g_SensorFwVersion).c_str(),
        CsvField(g_HardwareIds).c_str());
}

std::wstring FormatHeader(const SYSTEMTIME& t) {
    return kHeaderLine1 +
           FpFormat(L"%s,%s,%s,%s,%d%02d%02d-%02d%02d%02d\n", CsvField(g_LibVersion).c_str(), L"", L"", L"",
                    t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond) +
           kHeaderLine3;
}

// Wide text as the bytes of a text-mode file of the active code page.
std::string FileBytes(std::wstring_view text) {
    const std::string bytes = PlatWideToMultiByte(CP_ACP, text);
    std::string out;
    out.reserve(bytes.size() + 64);
    for (char c : bytes) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// --- The result file ----------------------------------------------------------------

HANDLE OpenResultFile(const std::wstring& path, DWORD disposition) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The text of line 2 up to its first ",": the library version that wrote the
// file. False when the file has fewer than two lines.
bool FileVersion(HANDLE file, std::wstring* version) {
    std::string head(kVersionProbeBytes, '\0');
    DWORD done = 0;
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        !ReadFile(file, head.data(), kVersionProbeBytes, &done, nullptr))
        return false;
    head.resize(done);
    const std::size_t line2 = head.find('\n');
    if (line2 == std::string::npos || line2 + 1 >= head.size()) return false;
    const std::size_t end = head.find_first_of(",\r\n", line2 + 1);
    *version = PlatMultiByteToWide(CP_ACP, std::string_view(head).substr(line2 + 1, end - (line2 + 1)));
    return true;
}

// A version text as part of a file name: letters, digits, '.', '-' and '_' stay.
std::wstring FileNamePart(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text)
        out += (std::iswalnum(static_cast<wint_t>(c)) || c == L'.' || c == L'-') ? c : L'_';
    return out.empty() ? std::wstring(L"unknown") : out;
}

// Moves the file of another version aside: "<name>_<its version>_<time>.csv".
// Returns the new path, empty when it could not be moved.
std::wstring KeepOldFile(const std::wstring& path, const std::wstring& oldVersion) {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    const std::wstring stem = path.substr(0, path.size() - 4);  // without ".csv"
    const std::wstring base =
        FpFormat(L"%s_%s_%d%02d%02d-%02d%02d%02d", stem.c_str(), FileNamePart(oldVersion).c_str(), t.wYear,
                 t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    for (int i = 0; i < kMaxKeptNameTries; ++i) {
        const std::wstring kept = i == 0 ? base + L".csv" : FpFormat(L"%s_%d.csv", base.c_str(), i);
        if (PathFileExistsW(kept.c_str())) continue;
        return MoveFileW(path.c_str(), kept.c_str()) ? kept : std::wstring();
    }
    return std::wstring();
}

std::wstring ResultFolder() {
    if (!g_TestOptions.SavePath.empty()) return g_TestOptions.SavePath;
    std::wstring folder = GetModuleDirW() + L"\\TestResult";
    if (!PathFileExistsW(folder.c_str())) CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

void CreateFailed(const std::wstring& path) {
    AfxMessageBox(FpFormat(L"File(%s) create failed!!", path.c_str()).c_str());
}

// Opens the result file for the row: positioned at its end, with `header` true
// when the file is new and still needs its three header lines. A file of another
// version is kept under a new name first. INVALID_HANDLE_VALUE when the row
// cannot be written (the operator has been told).
HANDLE PrepareResultFile(const std::wstring& path, bool* header) {
    *header = true;
    if (!PathFileExistsW(path.c_str())) {
        HANDLE file = OpenResultFile(path, CREATE_ALWAYS);
        if (file == INVALID_HANDLE_VALUE) CreateFailed(path);
        return file;
    }
    HANDLE file = OpenResultFile(path, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) {
        AfxMessageBox(
            FpFormat(L"File(%s) open failed!! If you open it, please close it first!!", path.c_str())
                .c_str());
        return file;
    }
    std::wstring version;
    const bool hasVersion = FileVersion(file, &version);
    if (hasVersion && version == g_LibVersion) {
        *header = false;
        if (SetFilePointer(file, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER) return file;
        CloseHandle(file);
        CreateFailed(path);
        return INVALID_HANDLE_VALUE;
    }
    const DWORD oldSize = GetFileSize(file, nullptr);
    CloseHandle(file);
    if (oldSize != 0) {
        const std::wstring kept = KeepOldFile(path, hasVersion ? version : std::wstring());
        if (kept.empty()) {
            Post(FpFormat(L"The result file %s was written by another version and could not be kept; "
                          L"the row is not written.",
                          path.c_str()),
                 kColourFail);
            return INVALID_HANDLE_VALUE;
        }
        Post(FpFormat(L"The result file was written by another version; its rows are kept in %s",
                      kept.c_str()),
             kColourFail);
    }
    file = OpenResultFile(path, CREATE_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) CreateFailed(path);
    return file;
}

// Appends the module's row (with the header lines for a new file) in one write,
// flushed to disk before the operator is told.
void WriteResultFile(const wchar_t* verdict) {
    const std::wstring path = ResultFolder() + FpFormat(L"\\TestResult_XR%s.csv", g_SensorType.c_str());
    bool header = false;
    HANDLE file = PrepareResultFile(path, &header);
    if (file == INVALID_HANDLE_VALUE) return;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const std::string bytes =
        FileBytes((header ? FormatHeader(now) : std::wstring()) + FormatRow(verdict, now));
    DWORD done = 0;
    const bool written = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
                         done == bytes.size() && FlushFileBuffers(file);
    CloseHandle(file);
    if (written)
        Post(L"\nTest results saved.", kColourPass);
    else
        Post(FpFormat(L"\nTest results could not be written to %s", path.c_str()), kColourFail);
}

bool ExitAppTestModeTwice() {
    if (ModuleCmdExitAppTestMode()) return true;
    Sleep(kRetryWaitMs);
    return ModuleCmdExitAppTestMode();
}

void ClearModuleResults() {
    g_ChipUid.clear();
    g_QRCode.clear();
    g_ErrorSummary.clear();
    for (auto& code : g_ErrorCodes) code.clear();
    for (auto& value : g_ResultValues) value.clear();
    for (float& sample : g_SleepCurrentSamples) sample = 0;
    g_McuFwVersion.clear();
    g_SensorFwVersion.clear();
}

}  // namespace

int CFpSensorTest::GetTestResultInfo(std::uint8_t hostPassed) {
    int result = 1;
    const wchar_t* verdict = hostPassed ? L"Pass" : L"Fail";
    if (!hostPassed) {
        for (auto& code : g_ErrorCodes) {
            if (code.empty()) continue;
            code += L" ";
            g_ErrorSummary += code;
        }
        SendMessageW(g_TestWindow, kMsgErrorCodes, reinterpret_cast<WPARAM>(g_ErrorSummary.c_str()), 0);
    }

    if (g_ToolType != 0) {
        if (g_PressState == 0) AppendLogLine(L"testresult.txt", FpFormat(L"result=%s", verdict).c_str());
        if (!ExitAppTestModeDirect()) {
            result = 0;
            Post(L"Exit app test mode failed.", kColourFail);
        }
    } else {
        const bool downloadFailed = g_BurnFirmwareItem == 1 && g_DownloadOk.load() == 0;
        if (!downloadFailed && !ExitAppTestModeTwice()) {
            result = 0;
            Post(L"Exit app test mode failed.", kColourFail);
        }
        WriteResultFile(verdict);
    }

    ClearModuleResults();
    return result;
}

FP_EXPORT void FP_GetQRCode(const wchar_t* code) { g_QRCode = code ? code : L""; }

FP_EXPORT int FP_GetTestResultInfo(std::uint8_t hostPassed) {
    return g_FpSensorTest.GetTestResultInfo(hostPassed);
}
