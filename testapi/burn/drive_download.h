// The removable-drive download: a controller of the "gx" kind that waits for
// firmware shows up as a removable drive; its image goes in through the USB
// library's function table (libUsb.so, USB_GetFunList), in a thread of its own
// that the caller waits for.
//
// Called by the firmware-burning thread while no sensor board is connected.
// The download settings come from "\\BurnFirmware\\BootConfig.ini" (section
// GxConfig) in the executable's folder. Invariants: the drive opened is one that
// the search found now (no drive now: the download fails with a message and
// opens nothing); the image block is released and the device closed on every
// exit; the status text is at most 259 characters and the caller gets an owned
// copy; the image is logged with its size and SHA-256 before it is sent.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "hardware/usb_lib_api.h"
#include "platform/win_types.h"

inline constexpr std::size_t kDriveTextSize = 260;

// Download settings of BootConfig.ini.
struct BootConfig {
    int disBoot = 1;
    std::wstring address;  // hexadecimal text, at most 259 characters
    double timeCode = 0;   // kept between loads unless TIME_CODE_EN is 1
    int numCodeEnabled = 0;
    bool timeCodeEnabled = false;
    std::array<std::uint8_t, 32> flashCommands{};  // FlashCommandSet
};

extern const UsbFunList* g_UsbFunList;
extern std::wstring g_DownloadFilePath;
extern std::wstring g_DriveDownloadText;
extern int g_DriveDownloadResult;
extern BootConfig g_BootConfig;

// Runs the download of `imagePath`; returns g_DriveDownloadResult (1 after a
// complete download) and hands out the status text.
int StartDriveDownload(const std::wstring& imagePath, std::wstring* status);
// Fetches the function table once, loads BootConfig.ini and lists the drives;
// true when a download drive is present now.
bool LoadUsbFunctionList();
void LoadBootConfig();
DWORD DriveDownloadThread(LPVOID ignored);

// Helpers of the utility unit: "0x" (either case) is skipped, then hexadecimal
// digits are taken up to the first other character; -1 for a non-digit.
std::uint32_t ParseHexNumber(const wchar_t* text);
int HexDigitValue(wchar_t c);
// The whole file in a zeroed block two bytes longer than the file; 1, or 0 when
// the file cannot be opened or read. The caller frees the block with delete[].
int ReadWholeFile(const wchar_t* path, std::uint8_t** block, std::uint32_t* length, int convert);
// The folder of the executable (module null) with a trailing backslash.
void GetModuleFolder(HMODULE module, wchar_t* out, DWORD size);
