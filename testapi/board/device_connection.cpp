// Device connection: FP_ConnectToUSBDevice and FP_DisconnectToUSBDevice, the
// USB-bridge search and the hardware-id lookup of a found board.
//
// The host calls connect when it starts and on every device arrival (possibly
// from another of its threads while a firmware download waits), and disconnect
// on every removal. Connection finds, in this order, the USB bridge, the
// optional Siu board and the sensor board that carries the module, through the
// board library; it keeps the board handles, points the transport at the
// module's board (a transport left on the Siu board by a test stays there) and
// wakes a download that waits for the module to come back.
//
// Invariants: g_DeviceConnected and g_SiuDevice hold an open board handle or 0;
// a closed board's variable is 0 before the transport is set again, so every
// later transfer on it fails at once; the hardware-id text is only read inside
// its bounds, whatever the board library or enumeration returned.
#include <cwctype>
#include <string>
#include <vector>

#include "brenvolta/fp_test_api.h"
#include "hardware/ormel_fp_sensor_api.h"
#include "platform/clock.h"
#include "platform/setupapi.h"
#include "platform/sync.h"
#include "testapi/board/drive_search.h"
#include "testapi/board/module_commands.h"
#include "testapi/board/module_protocol.h"
#include "testapi/burn/download_event.h"
#include "testapi/core/fp_export.h"
#include "testapi/core/fp_sensor_test.h"
#include "testapi/core/globals.h"
#include "testapi/core/ini_config.h"
#include "testapi/core/wide_format.h"

namespace {

constexpr wchar_t kSiuBoardId[] = L"VID_C251&PID_2203";
constexpr wchar_t kBridgeIdA[] = L"VID_5813&PID_0BDA";
constexpr wchar_t kBridgeIdB[] = L"VID_0BDA&PID_5813";
constexpr wchar_t kDefaultHardwareIds[] = L"VID_7A3C&PID_9E69,VID_7A3C&PID_A658";
// Setup class of the USB bridge used for firmware download.
constexpr GUID kBridgeSetupClass = {
    0x88BAE032, 0x5A81, 0x49F0, {0xBC, 0x3D, 0xA4, 0xFF, 0x13, 0x82, 0x16, 0xD6}};
constexpr DWORD kBridgeWaitMs = 50;
// Property and instance-id buffers, in characters.
constexpr DWORD kIdBufferChars = 260;

void Post(const std::wstring& text, COLORREF colour) { g_MsgPoster.Post(text, colour); }

bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

std::wstring Upper(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return text;
}

std::wstring HardwareIdList() {
    return CIniConfig::Instance().GetString(L"Device", L"HardwareID", kDefaultHardwareIds);
}

std::vector<std::wstring> SplitAtCommas(const std::wstring& text) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(L',', start);
        parts.push_back(text.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
        if (comma == std::wstring::npos) return parts;
        start = comma + 1;
    }
}

bool FindBoard(std::uintptr_t* ref, const std::wstring& id) {
    return UT_FindSensorDeviceW(ref, id.c_str()) == 0;
}

// The module search over the configured ids: the first one found wins; the Siu
// board's id is skipped in a list (a single id is searched as it is).
bool FindModuleBoard(std::uintptr_t* ref, const std::wstring& ids) {
    if (ids.find(L',') == std::wstring::npos) return FindBoard(ref, ids);
    for (const std::wstring& id : SplitAtCommas(ids))
        if (id != kSiuBoardId && FindBoard(ref, id)) return true;
    return false;
}

// The first id of a device's hardware-id property; false when it cannot be read.
bool FirstHardwareId(HDEVINFO set, SP_DEVINFO_DATA* device, std::wstring* id) {
    WCHAR buffer[kIdBufferChars + 1] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, device, SPDRP_HARDWAREID, &type,
                                           reinterpret_cast<BYTE*>(buffer), kIdBufferChars * sizeof(WCHAR),
                                           nullptr))
        return false;
    *id = buffer;  // the last character stays zero: the text ends inside the buffer
    return true;
}

// The id that the board of g_HardwareIds answers to ("USB\VID_7A3C&PID_9E69&REV_0100"
// gives "VID_7A3C&PID_9E69"): from the first "VID" on, cut before the last "&"
// after it. Empty when the text holds no "VID".
std::wstring BoardIdOf(const std::wstring& hardwareIds) {
    const std::size_t vid = hardwareIds.find(L"VID");
    if (vid == std::wstring::npos) return std::wstring();
    std::wstring id = hardwareIds.substr(vid);
    const std::size_t amp = id.rfind(L'&');
    if (amp != std::wstring::npos && amp > 0) id.erase(amp);
    return id;
}

// Whether the module's board is still on the bus: searched by the id of its
// hardware-id text, or, when that text names no id, by the configured ids.
bool ModuleBoardPresent() {
    std::uintptr_t ref = 0;
    const std::wstring id = BoardIdOf(g_HardwareIds);
    return id.empty() ? FindModuleBoard(&ref, HardwareIdList()) : FindBoard(&ref, id);
}

void CloseBoard(std::uintptr_t* board) {
    ModuleTransportLock hold;  // a board variable changes only under the transport lock
    UT_CloseSensorDevice(*board);
    *board = 0;
    if (GetTransportDevice() == board) SetTransportDevice(board);
}

// Connects the Siu board when it is present; true when it was found.
bool ConnectSiuBoard(CFpSensorTest& self) {
    if (!FindBoard(&self.DeviceRef, kSiuBoardId)) {
        Post(L"No Siu board detected", kColourFail);
        return false;
    }
    const std::uintptr_t handle = UT_ConnectSensorDeviceW(self.DeviceRef);
    if (handle == 0) {
        Post(L"Siu board connect failed", kColourFail);
        return false;
    }
    // The Siu board's commands and the switch back run as one: a download thread
    // that sends meanwhile never reaches the Siu board.
    ModuleTransportLock hold;
    g_SiuDevice = handle;
    Post(L"Siu board connect to USB OK", kColourPass);
    Post(FpFormat(L"Siu board Hardware Ids: %s", self.GetHardwareIds().c_str()), kColourPass);

    SetTransportDevice(&g_SiuDevice);
    g_SiuVersion = ModuleCmdGetMcuFwVersion();
    Post(L"Siu version: " + g_SiuVersion, kColourInfo);
    const auto level =
        static_cast<std::uint8_t>(CIniConfig::Instance().GetInt(L"GpioTest", L"SetRstLevel", 255));
    if ((level == 0 || level == 1) && !ModuleCmdSetPinLevel(kModulePinRst, level))
        Post(L"Failed to set module rst pin level", kColourFail);
    SetTransportDevice(&g_DeviceConnected);
    return true;
}

}  // namespace

bool CFpSensorTest::FindBridgeDevice() {
    HDEVINFO set = SetupDiGetClassDevsW(&kBridgeSetupClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; !found && SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        std::wstring id;
        found = FirstHardwareId(set, &device, &id) && (Contains(id, kBridgeIdA) || Contains(id, kBridgeIdB));
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

std::wstring CFpSensorTest::GetHardwareIds() {
    if (DeviceRef == 0) return std::wstring();
    // The board library keeps the device's interface path 8 bytes into its record:
    // "\\?\usb#vid_7a3c&pid_9e69#6&2f0a3c&0&1#{...}".
    std::wstring path = reinterpret_cast<const wchar_t*>(DeviceRef + 8);
    if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) path.erase(0, 4);
    const std::size_t classPart = path.rfind(L'#');
    if (classPart == std::wstring::npos) return std::wstring();
    std::wstring instanceId = path.substr(0, classPart);
    for (auto& c : instanceId)
        if (c == L'#') c = L'\\';
    instanceId = Upper(instanceId);
    const std::wstring enumerator = instanceId.substr(0, instanceId.find(L'\\'));

    HDEVINFO set =
        SetupDiGetClassDevsW(nullptr, enumerator.c_str(), nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return std::wstring();
    std::wstring result;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        WCHAR id[kIdBufferChars] = {};
        if (!SetupDiGetDeviceInstanceIdW(set, &device, id, kIdBufferChars, nullptr)) continue;
        if (Upper(id) != instanceId) continue;
        if (!FirstHardwareId(set, &device, &result)) result = L"Unknown";
        break;
    }
    SetupDiDestroyDeviceInfoList(set);
    return result;
}

int CFpSensorTest::ConnectToUSBDevice(std::uint8_t) {
    if (g_Downloading.load()) {
        // The module re-appears as a removable drive while a bridge download runs.
        if (FindDownloadDrive() == 0) DownloadEventSignal();
        return 0;
    }
    const std::wstring ids = HardwareIdList();

    if (g_BridgeConnected == 0 && (Contains(ids, kBridgeIdA) || Contains(ids, kBridgeIdB))) {
        Sleep(kBridgeWaitMs);
        if (FindBridgeDevice()) {
            g_BridgeConnected = 1;
            Post(L"Realtek Device connect to USB OK", kColourPass);
            return 1;
        }
    }

    bool siuFound = false;
    if (g_UseSiuBoard == 1 && g_SiuDevice == 0) siuFound = ConnectSiuBoard(*this);

    if (!FindModuleBoard(&DeviceRef, ids)) {
        if (!siuFound) Post(L"No device detected", kColourFail);
        return 0;
    }
    if (DeviceRef == 0) {
        Post(L"Device connect failed", kColourFail);
        return 0;
    }
    const std::uintptr_t handle = UT_ConnectSensorDeviceW(DeviceRef);
    if (handle == 0) {
        Post(L"Device connect failed !!", kColourFail);
        return 0;
    }
    {
        ModuleTransportLock hold;  // a board variable changes only under the transport lock
        g_DeviceConnected = handle;
        g_PortIntCtrl.SetDevice(handle);
        std::uintptr_t* transport = GetTransportDevice();
        if (transport == nullptr || transport == &g_DeviceConnected) SetTransportDevice(&g_DeviceConnected);
    }
    Post(L"Device connect to USB OK", kColourPass);
    g_HardwareIds = GetHardwareIds();
    Post(FpFormat(L"Hardware Ids: %s", g_HardwareIds.c_str()), kColourPass);
    DownloadEventSignal();  // last: a waiting download sees everything this call set
    return 1;
}

int CFpSensorTest::DisconnectToUSBDevice(std::uint8_t) {
    if (g_BridgeConnected && !FindBridgeDevice()) {
        g_BridgeConnected = 0;
        Post(L"Realtek Device disconnect USB", kColourFail);
        return 1;
    }
    if (g_DeviceConnected != 0 || g_SiuDevice != 0) {
        if (g_UseSiuBoard == 1) {
            std::uintptr_t ref = 0;
            if (g_DeviceConnected != 0 && !ModuleBoardPresent()) CloseBoard(&g_DeviceConnected);
            if (g_SiuDevice != 0 && !FindBoard(&ref, kSiuBoardId)) CloseBoard(&g_SiuDevice);
        } else {
            // Also when only the Siu board is left: the transport comes back to the
            // (now closed) module board either way.
            ModuleTransportLock hold;
            CloseBoard(&g_DeviceConnected);
            SetTransportDevice(&g_DeviceConnected);
        }
        Post(L"Device disconnect USB", kColourFail);
    }
    return 1;
}

FP_EXPORT int FP_ConnectToUSBDevice(std::uint8_t ignored) {
    return g_FpSensorTest.ConnectToUSBDevice(ignored);
}

FP_EXPORT int FP_DisconnectToUSBDevice(std::uint8_t ignored) {
    return g_FpSensorTest.DisconnectToUSBDevice(ignored);
}
