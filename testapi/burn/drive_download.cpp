// The removable-drive download (see drive_download.h).
#include "testapi/burn/drive_download.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "platform/codepage.h"
#include "platform/module.h"
#include "platform/profile.h"
#include "platform/sync.h"
#include "testapi/board/drive_search.h"
#include "testapi/burn/firmware_files.h"
#include "testapi/core/globals.h"
#include "testapi/core/wide_format.h"
#include "testapi/util/progress_bar.h"

// Runs a download through shared globals: StartDriveDownload stores the path, reloads the
// settings, looks for a drive and then blocks on a thread that does the transfer. The thread goes
// through the library's table in a fixed order (open, version, download, validate, leave boot
// mode, finish, close) and stops at the first step that fails. Text and result come back in
// globals that have no lock, so two downloads must not overlap.
const UsbFunList* g_UsbFunList = nullptr;
std::wstring g_DownloadFilePath;
std::wstring g_DriveDownloadText;
int g_DriveDownloadResult = 0;
BootConfig g_BootConfig;

namespace {

constexpr wchar_t kSection[] = L"GxConfig";
// Counts the terminator, so a longer setting is cut to 259 characters.
constexpr DWORD kTextChars = 260;
// FlashCommandSet: the key of each byte (empty: reserved).
constexpr const wchar_t* kFlashKeys[28] = {L"rsten",
                                           L"rst",
                                           L"qpien",
                                           L"setpara",
                                           L"readcmd",
                                           L"wrapcmd",
                                           L"writeen",
                                           L"statrd1",
                                           L"statrd2",
                                           L"statwr2",
                                           L"quadprog",
                                           L"secteras",
                                           L"blkeras32",
                                           L"blkeras64",
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           L"ssi_clk_div_boot",
                                           L"ssi_clk_div_app",
                                           L"read_cmd_para",
                                           L"read_dummy_cycle",
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr};

std::wstring BootConfigPath() {
    wchar_t folder[MAX_PATH] = {};
    GetModuleFolder(nullptr, folder, MAX_PATH);
    // GetModuleFolder already ends its text with a backslash, so the joined path has two in a row
    // before BurnFirmware.
    return std::wstring(folder) + L"\\BurnFirmware\\BootConfig.ini";
}

std::wstring ReadText(const std::wstring& file, const wchar_t* key, const wchar_t* def) {
    wchar_t buffer[kTextChars] = {};
    GetPrivateProfileStringW(kSection, key, def, buffer, kTextChars, file.c_str());
    return buffer;
}

void SetText(const std::wstring& text) { g_DriveDownloadText = text.substr(0, kDriveTextSize - 1); }

// Progress of the USB library: to the window it names, or the host's test window.
void OnProgressText(void* window, const wchar_t* text) {
    ProgressSetDownloadText(window ? static_cast<HWND>(window) : g_TestWindow, text);
}
void OnProgressPos(void* window, int position) {
    ProgressSetPos(window ? static_cast<HWND>(window) : g_TestWindow, position);
}

// The cast is unchecked: F must match the signature of the function at that index. Without a table
// the result is null, which the open step turns into USB_STATUS_NOT_SUPPORTED.
template <class F>
F TableFn(int index) {
    return g_UsbFunList ? reinterpret_cast<F>(g_UsbFunList->fn[index]) : nullptr;
}

}  // namespace

int HexDigitValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

std::uint32_t ParseHexNumber(const wchar_t* text) {
    if (text == nullptr) return 0;
    // The second character is read only when the first is a zero, so an empty text is not read
    // past its terminator.
    if (text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) text += 2;
    std::uint32_t value = 0;
    // The terminator is no digit either, so it ends the loop. "0x1F" gives 1, then (1 << 4) | 15 =
    // 31; beyond eight digits the leading ones are shifted out and the last eight remain.
    for (int d; (d = HexDigitValue(*text)) >= 0; ++text) value = (value << 4) | static_cast<std::uint32_t>(d);
    return value;
}

// The module argument is ignored. The size counts characters with the terminator, and a longer
// folder is cut: "C:\app\" with size 4 gives "C:\".
void GetModuleFolder(HMODULE, wchar_t* out, DWORD size) {
    if (out == nullptr || size == 0) return;
    const std::wstring folder = GetModuleDirW() + L"\\";
    const std::size_t n = std::min<std::size_t>(folder.size(), size - 1);
    std::wmemcpy(out, folder.data(), n);
    out[n] = 0;
}

// The last argument has no effect. On failure neither output is written, so callers should set
// their pointer to null beforehand.
int ReadWholeFile(const wchar_t* path, std::uint8_t** block, std::uint32_t* length, int) {
    std::vector<std::uint8_t> bytes;
    // The size limit keeps the length, even with the two extra bytes, within 32 bits.
    if (path == nullptr || block == nullptr || length == nullptr || !ReadFileBytes(path, &bytes) ||
        bytes.size() > UINT32_MAX - 2)
        return 0;
    // The trailing parentheses zero the block, which leaves the two bytes after the file at 0. The
    // nothrow form turns a lack of memory into a return of 0 instead of an exception.
    auto* out = new (std::nothrow) std::uint8_t[bytes.size() + 2]();
    if (out == nullptr) return 0;
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    *block = out;
    *length = static_cast<std::uint32_t>(bytes.size());
    return 1;
}

void LoadBootConfig() {
    const std::wstring file = BootConfigPath();
    BootConfig& c = g_BootConfig;
    c.disBoot = static_cast<int>(GetPrivateProfileIntW(kSection, L"DISBOOT", 1, file.c_str()));
    c.address = ReadText(file, L"ADDR", L"");
    // Any value other than 1 counts as off.
    c.timeCodeEnabled = GetPrivateProfileIntW(kSection, L"TIME_CODE_EN", 0, file.c_str()) == 1;
    if (c.timeCodeEnabled)
        c.timeCode = std::wcstod(ReadText(file, L"TIME_CODE_NUM", L"1.35").c_str(), nullptr);
    c.numCodeEnabled = static_cast<int>(GetPrivateProfileIntW(kSection, L"NUM_CODE_EN", 0, file.c_str()));
    // Positions without a key are skipped by the loop below, so this is what makes them 0.
    c.flashCommands.fill(0);
    // Values are read as hexadecimal and cut to their low byte: "9F" is stored as 0x9F, "1AB" as
    // 0xAB, and a missing key as 0.
    for (int i = 0; i < 28; ++i)
        if (kFlashKeys[i])
            c.flashCommands[i] =
                static_cast<std::uint8_t>(ParseHexNumber(ReadText(file, kFlashKeys[i], L"00").c_str()));
    // The key is known as "reset_cmd_time " (with a blank); INI key names are
    // matched without their surrounding blanks, so it is looked up trimmed.
    const std::uint32_t reset = ParseHexNumber(ReadText(file, L"reset_cmd_time", L"00").c_str());
    // The number fills bytes 28 to 31 with the lowest byte first: 0x12345678 is stored as 78 56 34
    // 12.
    for (int i = 0; i < 4; ++i) c.flashCommands[28 + i] = static_cast<std::uint8_t>(reset >> (8 * i));
}

bool LoadUsbFunctionList() {
    if (g_UsbFunList == nullptr) USB_GetFunList(&g_UsbFunList);
    LoadBootConfig();
    return ListDownloadDrives() == 0;
}

// Needs g_DownloadFilePath, g_BootConfig, g_UsbFunList and g_DownloadDriveNames set before it
// starts. The outcome travels in g_DriveDownloadResult and g_DriveDownloadText; the thread's own
// return value is 1 in every case.
DWORD DriveDownloadThread(LPVOID) {
    DriveDownloadParams params{};
    std::uint8_t version[64] = {};
    // Bit 0 stands for a nonzero time code, bit 1 for a numCodeEnabled of exactly 1: a time code
    // of 1.35 together with 1 gives 3.
    params.flags = (g_BootConfig.timeCode != 0 ? 1u : 0u) | (g_BootConfig.numCodeEnabled == 1 ? 2u : 0u);
    params.timeCode = g_BootConfig.timeCode;
    params.eraseMode = 1;  // the erase selection is never "All" here
    // Cleared first, so every branch that fails leaves 0 without setting it; a single branch below
    // raises it to 1.
    g_DriveDownloadResult = 0;
    g_DriveDownloadText.clear();

    std::uint8_t* image = nullptr;
    std::uint32_t length = 0;
    void* device = nullptr;
    if (!ReadWholeFile(g_DownloadFilePath.c_str(), &image, &length, 0)) {
        SetText(L"The download file cannot be opened!!");
    } else {
        LogFirmwareFile(g_DownloadFilePath, image, length);
        params.startAddress = ParseHexNumber(g_BootConfig.address.c_str());
        // The parameters only borrow the image and the flash command bytes. The block must
        // therefore outlive the download and validate calls, and g_BootConfig must not be reloaded
        // meanwhile.
        params.image = image;
        params.imageLength = length;
        params.flashCommands = g_BootConfig.flashCommands.data();
        params.progressText = &OnProgressText;
        params.progressPos = &OnProgressPos;
        const std::string name = PlatWideToMultiByte(CP_ACP, g_DownloadDriveNames);
        const auto open = TableFn<UsbOpenFn>(USB_FN_OPEN);
        std::uint32_t status = open ? open(name.c_str(), &device) : USB_STATUS_NOT_SUPPORTED;
        if (status != 0) {
            // Whatever a failed open left here is dropped, so the close at the end is skipped.
            // Each later condition stores its call's status, so the first nonzero one ends the
            // chain and appears in the message.
            device = nullptr;
            SetText(FpFormat(L"Failed to open the device:0x%08x", status));
        } else if ((status = TableFn<UsbVersionFn>(USB_FN_VERSION)(device, version)) != 0) {
            SetText(FpFormat(L"Failed to get version information:0x%08x", status));
        } else if ((status = TableFn<UsbParamsFn>(USB_FN_DOWNLOAD)(device, &params)) != 0) {
            SetText(FpFormat(L"Failed to download code:0x%08x", status));
        } else if ((status = TableFn<UsbParamsFn>(USB_FN_VALIDATE)(device, &params)) != 0) {
            SetText(FpFormat(L"Validation code failed:0x%08x", status));
        } else if (g_BootConfig.disBoot != 2) {
            // Download and validation have both returned 0 here, yet the result stays 0: only a
            // disBoot of 2 goes on to the switch, and the default of 1 ends here.
            SetText(L"Download succeeded without switching mode");
        } else if ((status = TableFn<UsbHandleFn>(USB_FN_DISBOOT)(device)) == 0) {
            TableFn<UsbHandleArgFn>(USB_FN_FINISH)(device, 0);
            SetText(L"Download data complete");
            g_DriveDownloadResult = 1;
        } else if (status == 0xE0006009u) {
            SetText(L"DisBoot failed, the chip was not CP tested!!");
        } else {
            SetText(FpFormat(L"DisBoot failed:0x%08x", status));
        }
    }
    // Reached from every branch; the device is null when the file could not be read or the open
    // failed.
    if (device) TableFn<UsbHandleFn>(USB_FN_CLOSE)(device);
    delete[] image;
    return 1;
}

int StartDriveDownload(const std::wstring& imagePath, std::wstring* status) {
    g_DownloadFilePath = imagePath;
    if (!LoadUsbFunctionList()) {
        // Opening the drive of an earlier search (or an empty name) would write the
        // image to a device that is not there or not this module.
        g_DriveDownloadResult = 0;
        SetText(L"No download drive found, please check the device.");
    } else if (HANDLE thread = CreateThread(nullptr, 0, &DriveDownloadThread, nullptr, 0, nullptr)) {
        // The thread has ended before its globals are read below, which is why they need no lock.
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    } else {
        g_DriveDownloadResult = 0;
        SetText(L"The download thread cannot be started.");
    }
    // Both branches that run no thread set text and result themselves, so an earlier run's outcome
    // is not reported again.
    if (status) *status = g_DriveDownloadText;
    return g_DriveDownloadResult;
}
