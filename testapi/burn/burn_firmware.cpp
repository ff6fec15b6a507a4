// Firmware burning (FP_BurnFirmware): the download runs in a worker thread that
// the export waits for, then the module must answer in its app test mode.
//
// [Burn] MCU chooses the road: "realtek" without a sensor board goes through the
// USB-bridge library, "gx" without a board through the removable download
// drive, and either with a board connected through the in-application upgrade
// over the module protocol. Invariants: the download event lives from the
// thread's start to its end, is armed before the step that makes the module
// re-enumerate (the bridge's reset, the drive download, each programmer switch)
// and is closed on every exit; every firmware path is joined to the
// executable's folder and refused when it could leave it; g_DownloadOk holds
// the thread's verdict when the export reads it.
#include <string>

#include "brenvolta/fp_test_api.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "testapi/board/module_commands.h"
#include "testapi/board/module_protocol.h"
#include "testapi/burn/bridge_download.h"
#include "testapi/burn/download_event.h"
#include "testapi/burn/drive_download.h"
#include "testapi/burn/firmware_files.h"
#include "testapi/burn/iap_upgrade.h"
#include "testapi/burn/module_switch.h"
#include "testapi/core/fp_export.h"
#include "testapi/core/fp_sensor_test.h"
#include "testapi/core/globals.h"
#include "testapi/core/ini_config.h"
#include "testapi/core/wide_format.h"

namespace {

constexpr DWORD kArrivalWaitMs = 5000;

void Post(const std::wstring& text, COLORREF colour = kColourInfo) { g_MsgPoster.Post(text, colour); }

// The host's connect thread changes the board variable under the transport lock.
bool BoardConnected() {
    ModuleTransportLock hold;
    return g_DeviceConnected != 0;
}

// The end of a download road without a board: its status, then the wait for
// the module to arrive with its new firmware (the event was armed before).
void FinishRoad(bool ok, const std::wstring& status) {
    g_DownloadOk = ok ? 1 : 0;
    if (!ok) {
        Post(status, kColourFail);
        Post(L"Download IAP and APP failed.", kColourFail);
        return;
    }
    Post(status);
    DownloadEventAwaitModule(kArrivalWaitMs);
    Post(L"Download IAP and APP succeeded.", kColourPass);
}

void BridgeRoad() {
    std::wstring romPatch, iap, app;
    if (!FirmwarePathSetting(L"RomPatchPath", &romPatch) || !FirmwarePathSetting(L"IapPath", &iap) ||
        !FirmwarePathSetting(L"AppPath", &app)) {
        FinishRoad(false, L"Firmware path refused.");
        return;
    }
    std::wstring status;
    g_Downloading = 1;
    const bool ok = DownloadByBridgeDll(romPatch, iap, app, &status, [] {
        // The reset makes the module arrive with its new firmware: from here on the
        // connection code must connect it and set the event, not wait for a drive.
        DownloadEventArm();
        g_Downloading = 0;
    });
    g_Downloading = 0;
    FinishRoad(ok, status);
}

void DriveRoad() {
    std::wstring image;
    if (!FirmwarePathSetting(L"BinPath", &image)) {
        FinishRoad(false, L"Firmware path refused.");
        return;
    }
    std::wstring status;
    DownloadEventArm();  // the module arrives as soon as the drive leaves its boot mode
    const bool ok = StartDriveDownload(image, &status) == 1;
    FinishRoad(ok, status);
}

void UpgradeRoad(const wchar_t* key) {
    std::wstring path;
    g_DownloadOk = FirmwarePathSetting(key, &path) && UpgradeFirmwareIap(path) ? 1 : 0;
}

}  // namespace

DWORD CFpSensorTest::DownloadFirmwareThread(LPVOID appIndex) {
    const std::uint8_t index = *static_cast<const std::uint8_t*>(appIndex);
    DownloadEventCreate();
    Post(L"\nStart to download firmware.");
    const std::wstring mcu = CIniConfig::Instance().GetString(L"Burn", L"MCU", L"");
    const bool board = BoardConnected();
    if (mcu == L"realtek" && !board) {
        BridgeRoad();
    } else if (mcu == L"realtek") {
        const std::wstring key = index == 0 ? std::wstring(L"AppPath") : FpFormat(L"AppPath%d", index);
        UpgradeRoad(key.c_str());
    } else if (mcu == L"gx" && !board) {
        DriveRoad();
    } else if (mcu == L"gx") {
        UpgradeRoad(L"AppPath");
    } else {
        g_DownloadOk = 0;
        Post(FpFormat(L"Download firmware failed, not support this mcu(%s).", mcu.c_str()), kColourFail);
    }
    DownloadEventClose();
    return 0;
}

int CFpSensorTest::BurnFirmware(std::uint8_t appIndex) {
    std::uint8_t index = appIndex;
    HANDLE thread = CreateThread(nullptr, 0, &CFpSensorTest::DownloadFirmwareThread, &index, 0, nullptr);
    if (thread == nullptr) {
        g_DownloadOk = 0;
    } else {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    if (g_DownloadOk == 0) {
        g_ErrorCodes[12] = L"B19";
        return 0;
    }
    if (!BoardConnected()) {
        Post(L"Please check whether the device is connected.", kColourFail);
        return 0;
    }
    if (!EnterAppTestModeWithRetry()) {
        ReportAppTestModeFailure();
        return 0;
    }
    g_ChipUid = ModuleCmdGetChipUid();
    return 1;
}

FP_EXPORT int FP_BurnFirmware(std::uint8_t appIndex) { return g_FpSensorTest.BurnFirmware(appIndex); }
