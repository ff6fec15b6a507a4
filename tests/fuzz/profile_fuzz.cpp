// Fuzz target: the platform's profile (INI) reader and writer, and the test
// library's settings loaders over the same bytes (AppConfig.ini, then the
// test-settings file it names). Properties: every read stays inside its
// buffer; writing a key of a new section, and deleting it again, keeps every
// line of the file byte for byte (a last line without a line end gets CR LF).
#include <algorithm>
#include <cwctype>

#include "platform/files.h"
#include "platform/profile.h"
#include "testapi/core/fp_sensor_test.h"
#include "testapi/core/globals.h"
#include "testapi/core/ini_config.h"
#include "testapi/core/test_options.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The zero-ended names of a list read (section names, or key names of one section).
std::vector<std::wstring> Names(const wchar_t* section, const std::wstring& file) {
    std::wstring buffer(4096, L'#');
    const DWORD n = GetPrivateProfileStringW(section, nullptr, L"", buffer.data(), 4096, file.c_str());
    FUZZ_CHECK(n < 4096);
    std::vector<std::wstring> names;
    for (std::size_t at = 0; at < n && names.size() < 16; at += names.back().size() + 1)
        names.emplace_back(buffer.c_str() + at);
    return names;
}

void ReadAll(const std::wstring& file) {
    for (const std::wstring& section : Names(nullptr, file)) {
        for (const std::wstring& key : Names(section.c_str(), file)) {
            wchar_t small[8];
            std::fill(std::begin(small), std::end(small), L'#');
            const DWORD n =
                GetPrivateProfileStringW(section.c_str(), key.c_str(), L"default", small, 7, file.c_str());
            FUZZ_CHECK(n <= 6 && small[n] == 0 && small[7] == L'#');
            GetPrivateProfileIntW(section.c_str(), key.c_str(), 7, file.c_str());
        }
        wchar_t body[64];
        body[63] = L'#';
        FUZZ_CHECK(GetPrivateProfileSectionW(section.c_str(), body, 63, file.c_str()) <= 62 &&
                   body[63] == L'#');
    }
}

// Other lines stay as they are when a key of a new section is written and deleted.
void WriteKeepsOtherLines(const std::string& original, const std::wstring& file) {
    const std::vector<std::wstring> sections = Names(nullptr, file);
    std::wstring name = L"FuzzSection";
    for (int n = 0; n < 64; ++n) {
        const bool taken = std::any_of(sections.begin(), sections.end(), [&](const std::wstring& s) {
            return s.size() == name.size() &&
                   std::equal(s.begin(), s.end(), name.begin(),
                              [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
        });
        if (!taken) break;
        name = L"FuzzSection" + std::to_wstring(n);
    }
    if (sections.size() >= 16) return;  // the list was cut: the name may be taken after all
    FUZZ_CHECK(WritePrivateProfileStringW(name.c_str(), L"K", L"v", file.c_str()));
    const bool needsEnd = !original.empty() && original.back() != '\n' && original != "\xEF\xBB\xBF";
    const std::string kept = original + (needsEnd ? "\r\n" : "");
    const std::string narrow(name.begin(), name.end());
    TempStation& station = FuzzEnvironment::Get().station();
    FUZZ_CHECK(station.ReadFile("w.ini") == kept + "[" + narrow + "]\r\nK=v\r\n");
    FUZZ_CHECK(WritePrivateProfileStringW(name.c_str(), nullptr, nullptr, file.c_str()));
    FUZZ_CHECK(station.ReadFile("w.ini") == kept);
}

void LoadSettings(const std::uint8_t* data, std::size_t size) {
    FuzzEnvironment& env = FuzzEnvironment::Get();
    env.station().MakeFolder("Setting");
    env.station().MakeFolder("MachineSetting");
    g_TestOptions = TestOptions();
    g_SensorType.clear();
    g_ToolType = 0;
    env.Store("AppConfig.ini", data, size);
    CIniConfig::Instance().LoadAppConfig();
    FUZZ_CHECK(IsSafeSensorType(g_SensorType));
    // The settings file the type names, below the station folder (the type
    // cannot lead out of it), holds the same bytes.
    const std::string settings = PlatMapPath(g_IniPath);
    FUZZ_CHECK(settings.rfind(env.station().Path(g_ToolType ? "MachineSetting/" : "Setting/"), 0) == 0);
    std::ofstream(settings, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    g_FpSensorTest.LoadTestSettings();
    std::remove(settings.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzEnvironment& env = FuzzEnvironment::Get();
    const std::string bytes(reinterpret_cast<const char*>(data), data ? size : 0);
    env.Store("w.ini", data, size);
    const std::wstring file = env.station().WinPath("w.ini");
    ReadAll(file);
    WriteKeepsOtherLines(bytes, file);
    LoadSettings(data, size);
    return 0;
}
