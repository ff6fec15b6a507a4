// Shared steps of the GPIO, signature and burning units (see module_switch.h).
#include "testapi/burn/module_switch.h"

#include "platform/clock.h"
#include "testapi/board/module_commands.h"
#include "testapi/board/module_protocol.h"
#include "testapi/core/globals.h"

bool EnterAppTestModeWithRetry() {
    if (ModuleCmdEnterAppTestMode()) return true;
    Sleep(10);
    return ModuleCmdEnterAppTestMode();
}

void ExitAppTestModeWithRetry() {
    if (ModuleCmdExitAppTestMode()) return;
    Sleep(10);
    // Only the second failure is reported; the function returns nothing, so a caller cannot tell
    // that the mode was not left.
    if (!ModuleCmdExitAppTestMode()) g_MsgPoster.Post(L"Exit app test mode failed.", kColourFail);
}

void ReportAppTestModeFailure() {
    g_MsgPoster.Post(L"Enter app test mode failed, Please check whether the device is connected.",
                     kColourFail);
    g_McuFwVersion = ModuleCmdGetMcuFwVersion();
    g_MsgPoster.Post(L"MCU firmware version: " + g_McuFwVersion, kColourInfo);
    // The result of leaving is ignored, and a version text without the programmer's marker sends
    // no command.
    if (RunsProgrammer(g_McuFwVersion)) ModuleCmdExitBootloader();
}

// A text with neither marker, such as an empty one, gives false here and in RunsApplication, so a
// false result alone does not prove that the application runs.
bool RunsProgrammer(const std::wstring& version) { return version.find(L"_IAP_") != std::wstring::npos; }
bool RunsApplication(const std::wstring& version) { return version.find(L"_APP_") != std::wstring::npos; }

bool ReadPinOnBoard(std::uintptr_t* board, std::uint8_t pin, std::uint8_t* level) {
    ModuleTransportLock hold;
    SetTransportDevice(board);
    const bool ok = ModuleCmdReadPinLevel(pin, level);
    // Runs after a failed command too, since the result waits in ok; hold stays in scope until the
    // return and so covers both switches.
    SetTransportDevice(&g_DeviceConnected);
    return ok;
}

bool SetPinOnBoard(std::uintptr_t* board, std::uint8_t pin, std::uint8_t level) {
    ModuleTransportLock hold;
    SetTransportDevice(board);
    const bool ok = ModuleCmdSetPinLevel(pin, level);
    SetTransportDevice(&g_DeviceConnected);
    return ok;
}
