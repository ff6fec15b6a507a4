// CIniConfig: the one INI reader and writer of the library, and the folder rule.
//
// CIniConfig has no data: every call works on the file that g_IniPath names at
// that moment. LoadAppConfig reads "AppConfig.ini" in the executable's folder
// and then points g_IniPath at the test-settings file of the sensor type, so
// that every later read goes there. Text results come back in a buffer of 255
// characters per reader (values longer than 254 characters are cut) that the
// next call of the same reader overwrites; callers copy the text first.
// Invariants: every read has a default, so a missing key or file never stops a
// test; the sensor type that names the settings file is a bare file-name part
// (no folder separator, drive colon or ".."), so no path built from it leaves
// the settings folder.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/module.h"
#include "platform/win_types.h"

inline constexpr int kIniTextBufferSize = 255;

// Ordered (key, value) pairs.
using KeyValueList = std::vector<std::pair<std::wstring, std::wstring>>;

class CIniConfig {
  public:
    // The one instance, created on first use (safe against concurrent first use).
    static CIniConfig& Instance();

    std::uint32_t GetInt(const wchar_t* section, const wchar_t* key, int defaultValue);
    const wchar_t* GetString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue);
    // An empty text gives the default; other text is converted as the run-time
    // library converts it (a text that is not a number gives 0).
    double GetDouble(const wchar_t* section, const wchar_t* key, double defaultValue);
    std::uint32_t GetIntFrom(const wchar_t* section, const wchar_t* key, int defaultValue,
                             const wchar_t* file);
    const wchar_t* GetStringFrom(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                                 const wchar_t* file);

    BOOL WriteString(const wchar_t* section, const wchar_t* key, const wchar_t* value);
    BOOL DeleteKey(const wchar_t* section, const wchar_t* key);
    BOOL ClearSection(const wchar_t* section);
    // Returns the number of pairs written.
    int WriteSection(const wchar_t* section, const KeyValueList& pairs, bool clearFirst);
    // "%.<precision>lf": precision 3 writes 1.5 as 1.500.
    BOOL WriteDouble(const wchar_t* section, const wchar_t* key, double value, int precision);
    // kind 0 "%d", 1 "0x%04x", 2 "0x%02x", 3 "0x%x", any other an empty text.
    BOOL WriteHex(const wchar_t* section, const wchar_t* key, int value, int kind);
    // Appends the section's entries (at most 2048 characters of them).
    void GetSection(const wchar_t* section, KeyValueList& pairs);

    // Reads "AppConfig.ini" and chooses the test-settings file.
    void LoadAppConfig();
};

// The folder of the host's executable without a trailing backslash (the same
// as GetModuleDirW of the platform layer).
std::wstring GetModuleDir();
// One key of any INI file, into its own 255-character buffer.
const wchar_t* GetIniStringStatic(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                                  const wchar_t* file);
// True when `type` can stand in a file name inside the settings folder.
bool IsSafeSensorType(const std::wstring& type);
