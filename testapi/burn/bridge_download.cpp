// The USB-bridge download (see bridge_download.h).
#include "testapi/burn/bridge_download.h"

#include <string>
#include <vector>

#include "hardware/tolvex_api.h"
#include "platform/codepage.h"
#include "platform/module.h"
#include "testapi/burn/firmware_files.h"
#include "testapi/core/globals.h"
#include "testapi/core/wide_format.h"

namespace {

// The load address and the per-file switches the bridge library expects.
constexpr std::uint32_t kLoadAddress = 0x24000;

// A file that cannot be read is left out of the log without stopping the burn; the result then
// rests on FP_Download.
void LogIfReadable(const std::wstring& path) {
    std::vector<std::uint8_t> bytes;
    if (ReadFileBytes(path, &bytes)) LogFirmwareFile(path, bytes.data(), bytes.size());
}

// Works through device query, logging, download and reset in that order, and the first failing
// call ends it with its reason in g_BridgeStatusText. The library handle stays the caller's to
// free.
bool Run(HMODULE library, const std::wstring& romPatch, const std::wstring& iap, const std::wstring& app,
         const std::function<void()>& beforeReset) {
    auto getDevInfo = reinterpret_cast<FP_GetDevInfoFn>(GetProcAddress(library, "FP_GetDevInfo"));
    auto erase = reinterpret_cast<FP_EraseFn>(GetProcAddress(library, "FP_Erase"));
    auto reset = reinterpret_cast<FP_ResetToCacheFn>(GetProcAddress(library, "FP_ResetToCache"));
    auto download = reinterpret_cast<FP_DownloadFn>(GetProcAddress(library, "FP_Download"));
    if (!getDevInfo || !erase || !reset || !download) {
        // FP_Erase is never called, but a library without it is not the one expected.
        g_BridgeStatusText = FpFormat(L"Load Dll API Fail, last error %d.", static_cast<int>(GetLastError()));
        return false;
    }
    // The buffer's contents are not used afterwards; the query serves as a gate, so nothing is
    // sent when it fails.
    std::vector<std::uint8_t> devInfo(TOLVEX_DEV_INFO_SIZE, 0);
    if (!getDevInfo(devInfo.data())) {
        g_BridgeStatusText = L"FP_GetDevInfo fail.";
        return false;
    }
    for (const std::wstring* path : {&romPatch, &iap, &app}) LogIfReadable(*path);
    // The narrow copies are named variables because FP_Download gets bare pointers into them,
    // which must stay valid during the call.
    const std::string rom8 = PlatWideToMultiByte(CP_ACP, romPatch);
    const std::string iap8 = PlatWideToMultiByte(CP_ACP, iap);
    const std::string app8 = PlatWideToMultiByte(CP_ACP, app);
    if (!download(kLoadAddress, 1, rom8.c_str(), 1, iap8.c_str(), 1, app8.c_str(), 1)) {
        g_BridgeStatusText = L"FP_Download fail.";
        return false;
    }
    // Runs only after a successful download, so a caller must undo its own state when an earlier
    // step fails. The test is needed because calling an empty std::function throws, and the
    // default argument is empty.
    if (beforeReset) beforeReset();
    if (!reset()) {
        g_BridgeStatusText = L"FP_ResetToCache fail.";
        return false;
    }
    g_BridgeStatusText = L"Download data complete.";
    return true;
}

}  // namespace

bool DownloadByBridgeDll(const std::wstring& romPatchPath, const std::wstring& iapPath,
                         const std::wstring& appPath, std::wstring* status,
                         const std::function<void()>& beforeReset) {
    g_BridgeStatusText.clear();
    bool result = false;
    HMODULE library = LoadLibraryW(L"Tolvex.dll");
    if (library == nullptr)
        g_BridgeStatusText = FpFormat(L"Load Dll Fail, last error %d.", static_cast<int>(GetLastError()));
    else
        result = Run(library, romPatchPath, iapPath, appPath, beforeReset);
    // Run has returned by now, so none of the function pointers it looked up is used after the
    // unload.
    if (library) FreeLibrary(library);
    if (status) *status = g_BridgeStatusText;
    return result;
}
