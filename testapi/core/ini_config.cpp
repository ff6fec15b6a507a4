// CIniConfig, the application settings and FP_UpdateConfigFilePath.
//
// The text buffers are per thread: the export pattern has one thread at a time
// read settings, and per-thread buffers keep a download thread's read from
// overwriting the text the host's thread is copying.
#include "testapi/core/ini_config.h"

#include <cwchar>

#include "brenvolta/fp_test_api.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/window.h"
#include "testapi/core/fp_export.h"
#include "testapi/core/globals.h"
#include "testapi/core/wide_format.h"

namespace {

// The buffer must hold kIniTextBufferSize characters; longer values are cut to fit. The returned
// pointer is the caller's buffer, so its text lasts only until the next read into it.
const wchar_t* ReadInto(wchar_t* buffer, const wchar_t* section, const wchar_t* key,
                        const wchar_t* defaultValue, const wchar_t* file) {
    GetPrivateProfileStringW(section, key, defaultValue, buffer, kIniTextBufferSize, file);
    return buffer;
}

}  // namespace

CIniConfig& CIniConfig::Instance() {
    static CIniConfig instance;
    return instance;
}

// The default applies only when the key is missing; text that does not start with a number gives
// 0. The result is unsigned, so a default of -1 comes back as 4294967295.
std::uint32_t CIniConfig::GetInt(const wchar_t* section, const wchar_t* key, int defaultValue) {
    return GetPrivateProfileIntW(section, key, defaultValue, g_IniPath.c_str());
}

const wchar_t* CIniConfig::GetString(const wchar_t* section, const wchar_t* key,
                                     const wchar_t* defaultValue) {
    // The next GetString or GetDouble on the same thread overwrites this text, so a caller that
    // needs it longer must copy it.
    thread_local wchar_t buffer[kIniTextBufferSize];
    return ReadInto(buffer, section, key, defaultValue, g_IniPath.c_str());
}

double CIniConfig::GetDouble(const wchar_t* section, const wchar_t* key, double defaultValue) {
    const wchar_t* text = GetString(section, key, L"");
    // An empty default makes a missing key and an empty value look alike, and both give
    // defaultValue. Other text that is not a number gives 0 from wcstod.
    if (!*text) return defaultValue;
    return std::wcstod(text, nullptr);
}

std::uint32_t CIniConfig::GetIntFrom(const wchar_t* section, const wchar_t* key, int defaultValue,
                                     const wchar_t* file) {
    return GetPrivateProfileIntW(section, key, defaultValue, file);
}

const wchar_t* CIniConfig::GetStringFrom(const wchar_t* section, const wchar_t* key,
                                         const wchar_t* defaultValue, const wchar_t* file) {
    // Separate from GetString's buffer, so a read from a named file leaves the text of an earlier
    // GetString intact.
    thread_local wchar_t buffer[kIniTextBufferSize];
    return ReadInto(buffer, section, key, defaultValue, file);
}

BOOL CIniConfig::WriteString(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
    return WritePrivateProfileStringW(section, key, value, g_IniPath.c_str());
}

BOOL CIniConfig::DeleteKey(const wchar_t* section, const wchar_t* key) {
    // A null value makes the profile call remove the key, whereas an empty string would keep it
    // with no text.
    return WriteString(section, key, nullptr);
}

BOOL CIniConfig::ClearSection(const wchar_t* section) {
    return WritePrivateProfileSectionW(section, nullptr, g_IniPath.c_str());
}

int CIniConfig::WriteSection(const wchar_t* section, const KeyValueList& pairs, bool clearFirst) {
    // Without clearing, keys already in the section but absent from pairs stay in the file.
    if (clearFirst) ClearSection(section);
    for (const auto& [key, value] : pairs) WriteString(section, key.c_str(), value.c_str());
    // This counts the pairs passed in, not the successful writes; a failed write goes unnoticed.
    return static_cast<int>(pairs.size());
}

BOOL CIniConfig::WriteDouble(const wchar_t* section, const wchar_t* key, double value, int precision) {
    // Formatted twice: a precision of 3 first gives the format "%.3lf", which then turns 1.5 into
    // "1.500".
    std::wstring format = FpFormat(L"%%.%dlf", precision);
    return WriteString(section, key, FpFormat(format.c_str(), value).c_str());
}

BOOL CIniConfig::WriteHex(const wchar_t* section, const wchar_t* key, int value, int kind) {
    static const wchar_t* const kFormats[] = {L"%d", L"0x%04x", L"0x%02x", L"0x%x"};
    // For the value 10, kinds 0 to 3 give "10", "0x000a", "0x0a" and "0xa". Any other kind writes
    // an empty value.
    std::wstring text = kind >= 0 && kind <= 3 ? FpFormat(kFormats[kind], value) : std::wstring();
    return WriteString(section, key, text.c_str());
}

// Entries are appended, so what pairs already holds is kept.
void CIniConfig::GetSection(const wchar_t* section, KeyValueList& pairs) {
    wchar_t buffer[2048];
    GetPrivateProfileSectionW(section, buffer, 2048, g_IniPath.c_str());
    // The section arrives as null-terminated "key=value" strings with an empty string at the end,
    // so a missing section yields no entries. Text beyond the 2048-character buffer is cut off.
    for (const wchar_t* entry = buffer; *entry; entry += std::wcslen(entry) + 1) {
        std::wstring text(entry);
        // Only the first equals sign splits, so "a=b=c" gives the key "a" and the value "b=c".
        std::wstring::size_type eq = text.find(L'=');
        if (eq == std::wstring::npos)
            pairs.emplace_back(text, std::wstring());
        else
            pairs.emplace_back(text.substr(0, eq), text.substr(eq + 1));
    }
}

// An empty type passes, which later selects the file TestSet.ini.
bool IsSafeSensorType(const std::wstring& type) {
    if (type.find_first_of(L"\\/:") != std::wstring::npos) return false;
    if (type.find(L"..") != std::wstring::npos) return false;
    for (wchar_t c : type)
        if (c < 0x20) return false;
    return true;
}

void CIniConfig::LoadAppConfig() {
    std::wstring dir = GetModuleDirW();
    // Set before the reads below, because GetInt and GetString use this path. If the file is
    // missing, the path stays here and the other settings keep their earlier values.
    g_IniPath = dir + L"\\AppConfig.ini";
    if (!PathFileExistsW(g_IniPath.c_str())) {
        AfxMessageBox(L"AppConfig.ini file does not exist.");
        return;
    }
    g_ToolType = GetInt(L"TestOption", L"ToolType", 0);
    std::wstring type = GetString(L"TestOption", L"SensorType", L"");
    g_UseSiuBoard = GetInt(L"TestOption", L"UseSiuBoard", 0);
    g_BurnFirmwareItem = GetInt(L"DTestItemName", L"BurnFirmware", 0) != 0 ? 1 : 0;
    if (!IsSafeSensorType(type)) {
        // The type becomes part of file names: a value that could lead out of the
        // settings folder is refused and the default (no type) is kept.
        AfxMessageBox(
            FpFormat(L"SensorType \"%s\" in AppConfig.ini is not a valid sensor type; the default is used.",
                     type.c_str())
                .c_str());
        type.clear();
    }
    g_SensorType = type;
    // Must follow the last read of AppConfig.ini, since later CIniConfig calls use this new path.
    // Tool type 0 with sensor type 6116 gives "\Setting\TestSet6116.ini" under the program's
    // folder; whether that file exists is not checked.
    g_IniPath = dir + FpFormat(g_ToolType ? L"\\MachineSetting\\TestSet%s.ini" : L"\\Setting\\TestSet%s.ini",
                               g_SensorType.c_str());
}

std::wstring GetModuleDir() { return GetModuleDirW(); }

// Its buffer is separate from those of GetString and GetStringFrom, so these three do not
// overwrite each other's text.
const wchar_t* GetIniStringStatic(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                                  const wchar_t* file) {
    thread_local wchar_t buffer[kIniTextBufferSize];
    return ReadInto(buffer, section, key, defaultValue, file);
}

// g_IniPath is empty at load, so this has to run before settings are read through it.
void CFpSensorTest::UpdateConfigFilePath() { CIniConfig::Instance().LoadAppConfig(); }

FP_EXPORT void FP_UpdateConfigFilePath() { g_FpSensorTest.UpdateConfigFilePath(); }
