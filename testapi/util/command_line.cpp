// The command line of a tool built on the library (see command_line.h).
#include "testapi/util/command_line.h"

#include "platform/module.h"
#include "platform/window.h"
#include "testapi/core/wide_format.h"
#include "testapi/util/standard_messages.h"

// Finds an option by plain substring search; the driver type and the window title are both built
// on this lookup. Callers include the option's trailing space, so the value starts right behind
// it.
bool GetCmdLineOption(const std::wstring& commandLine, const std::wstring& option, std::wstring* value) {
    const std::size_t at = commandLine.find(option);
    if (at == std::wstring::npos) return false;
    const std::size_t start = at + option.size();
    // For "-dt SD -u Ann" and option "-dt ", start is 4 and end is 6, giving "SD". Without a later
    // " -" the value runs to the end, trailing spaces included.
    const std::size_t end = commandLine.find(L" -", start);
    *value = commandLine.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    return true;
}

std::uint32_t GetDriverTypeOption(const std::wstring& commandLine) {
    std::wstring v;
    if (!GetCmdLineOption(commandLine, L"-dt ", &v)) return 0;
    // The match is exact and case-sensitive, so "sd" yields 0, the same as an absent option.
    if (v == L"SD") return 0x10000000u;
    if (v == L"USB_MS") return 0x20000000u;
    if (v == L"USB_HID") return 0x30000000u;
    return 0;
}

std::wstring SetTitleWithUser(HWND window, const std::wstring& title, const std::wstring& commandLine) {
    std::wstring user, text = title;
    if (GetCmdLineOption(commandLine, L"-u ", &user))
        text = FpFormat(L"%s -- 欢迎【%s】登录", title.c_str(), user.c_str());
    SendMessageW(window, kWmSetText, 0, reinterpret_cast<LPARAM>(text.c_str()));
    return text;
}

HMODULE LoadLibraryBeside(HMODULE, const wchar_t* fileName) {
    // The platform loads every library by full path from the program's folder.
    return LoadLibraryW(fileName);
}
