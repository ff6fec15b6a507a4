// The command line of a tool built on the library: an option's value, the
// driver type option, the window title with the signed-in user, and a library
// loaded from the program's folder.
//
// Nothing in the library calls these; they are kept for the tools built on it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win_types.h"

// The value after the option ("-dt "), up to the next " -"; false when absent.
bool GetCmdLineOption(const std::wstring& commandLine, const std::wstring& option, std::wstring* value);
// "-dt ": "SD" 0x10000000, "USB_MS" 0x20000000, "USB_HID" 0x30000000, else 0.
std::uint32_t GetDriverTypeOption(const std::wstring& commandLine);
// "%s -- 欢迎【%s】登录" with the "-u " user, or the title alone; also set as
// the window's text.
std::wstring SetTitleWithUser(HWND window, const std::wstring& title, const std::wstring& commandLine);

// Loads a library from the folder of the executable.
HMODULE LoadLibraryBeside(HMODULE module, const wchar_t* fileName);
