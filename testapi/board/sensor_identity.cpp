// Sensor initialisation and module identity: FP_SensorInitial,
// FP_GetFirmwareInfo, FP_GetSensorSN, FP_GetLibVersion and FP_ForceToCloseForm.
//
// FP_SensorInitial runs once per module: it re-reads both settings files, puts
// the module into its app test mode (two tries, 10 ms apart) and keeps the
// module's unique id for the result file. The identity exports fill host
// buffers with a text and its terminating zero; the host sizes them (61
// characters for the serial number, 20 for the version).
//
// Invariants: a module whose controller is still in its in-application
// programmer never passes initialisation, and is asked to leave it; nothing
// here resets g_ForceClose, which only the host sets.
#include <cwchar>
#include <string>

#include "brenvolta/fp_test_api.h"
#include "platform/clock.h"
#include "testapi/board/module_commands.h"
#include "testapi/core/fp_export.h"
#include "testapi/core/fp_sensor_test.h"
#include "testapi/core/globals.h"
#include "testapi/core/ini_config.h"

namespace {

constexpr std::uint8_t kInitReady = 0;
constexpr std::uint8_t kInitFailed = 2;
constexpr DWORD kRetryWaitMs = 10;
constexpr std::size_t kSerialMaxChars = 60;

void Post(const std::wstring& text, COLORREF colour) { g_MsgPoster.Post(text, colour); }

void CopyToHost(wchar_t* out, const std::wstring& text, std::size_t maxChars) {
    if (out == nullptr) return;
    const std::size_t n = text.size() < maxChars ? text.size() : maxChars;
    std::wmemcpy(out, text.data(), n);
    out[n] = L'\0';
}

bool EnterAppTestModeTwice() {
    if (ModuleCmdEnterAppTestMode()) return true;
    Sleep(kRetryWaitMs);
    return ModuleCmdEnterAppTestMode();
}

}  // namespace

std::uint8_t CFpSensorTest::SensorInitial() {
    g_PressState = 0;
    CIniConfig::Instance().LoadAppConfig();
    LoadTestSettings();

    if (g_ToolType != 0) return ModuleDirectEnterTestMode() ? kInitReady : kInitFailed;
    if (g_BurnFirmwareItem != 0) return kInitReady;  // firmware is burnt first

    if (g_DeviceConnected == 0) {
        Post(L"Please check whether the device is connected.", kColourFail);
        return kInitFailed;
    }
    if (!EnterAppTestModeTwice()) {
        Post(L"Enter app test mode failed, Please check whether the device is connected.", kColourFail);
        g_McuFwVersion = ModuleCmdGetMcuFwVersion();
        Post(L"MCU firmware version: " + g_McuFwVersion, kColourInfo);
        if (g_McuFwVersion.find(L"_IAP_") != std::wstring::npos) ModuleCmdExitBootloader();
        return kInitFailed;
    }
    g_ChipUid = ModuleCmdGetChipUid();
    return kInitReady;
}

int CFpSensorTest::GetFirmwareInfo(std::uint8_t versionIndex) {
    Post(L"\nStart getting the firmware version", kColourInfo);
    Post(L"Hardware Ids: " + g_HardwareIds, kColourInfo);
    g_McuFwVersion = ModuleCmdGetMcuFwVersion();
    if (g_McuFwVersion.empty()) {
        Post(L"Get the mcu firmware version NG", kColourFail);
        return 0;
    }
    Post(L"MCU firmware version: " + g_McuFwVersion, kColourInfo);
    g_SensorFwVersion = ModuleCmdGetSecondFwVersion();

    CIniConfig& ini = CIniConfig::Instance();
    const std::uint32_t check = ini.GetInt(L"VersionCheck", L"OpenCheck", 0);
    std::wstring key = L"FwVersion";
    if (versionIndex != 0) key += std::to_wstring(versionIndex);
    const std::wstring expected = ini.GetString(L"VersionCheck", key.c_str(), L"");
    if (check == 1 && expected != g_McuFwVersion) {
        Post(L"Wrong mcu firmware version: " + expected, kColourFail);
        return 0;
    }
    Post(L"Get the firmware version OK", kColourPass);
    return 1;
}

void CFpSensorTest::GetSensorSN(wchar_t* out) { CopyToHost(out, ModuleCmdGetChipUid(), kSerialMaxChars); }

void CFpSensorTest::GetLibVersion(wchar_t* out) { CopyToHost(out, g_LibVersion, g_LibVersion.size()); }

void CFpSensorTest::ForceToCloseForm(std::uint8_t value) { g_ForceClose = value; }

FP_EXPORT std::uint8_t FP_SensorInitial() { return g_FpSensorTest.SensorInitial(); }
FP_EXPORT int FP_GetFirmwareInfo(std::uint8_t versionIndex) {
    return g_FpSensorTest.GetFirmwareInfo(versionIndex);
}
FP_EXPORT void FP_GetSensorSN(wchar_t* out) { g_FpSensorTest.GetSensorSN(out); }
FP_EXPORT void FP_GetLibVersion(wchar_t* out) { g_FpSensorTest.GetLibVersion(out); }
FP_EXPORT void FP_ForceToCloseForm(std::uint8_t value) { g_FpSensorTest.ForceToCloseForm(value); }
