// The sensor-board USB library (libOrmelFpSensorApi.so): see
// hardware/ormel_fp_sensor_api.h for the contract.
//
// Boards are found with SetupAPI (interface class of the board driver, present
// devices only), opened with CreateFileW on their interface path and driven with
// WinUSB: bulk pipes 0x01/0x81 carry the frames, vendor control requests the port
// and INT-frequency operations. Invariants: device records are never freed or
// moved while the library is loaded (a device reference is their address), and
// one record exists per interface path; the table of open boards maps a board
// handle to its WinUSB interface handle, and a board's handles are released
// together. The library lock guards the two tables only; no transfer runs under
// it, so transfers on different boards (and a close racing a transfer) never
// block each other; the platform's handle table keeps an object alive while a
// call on it runs.
#include "hardware/ormel_fp_sensor_api.h"

#include <cstddef>
#include <cstring>
#include <cwctype>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hardware/device_classes.h"
#include "platform/files.h"
#include "platform/setupapi.h"
#include "platform/winusb.h"

namespace {

// The record a device reference points at.
struct DeviceRecord {
    uint32_t magic;
    uint32_t index;
    wchar_t path[MAX_PATH];
};
static_assert(offsetof(DeviceRecord, path) == 8, "the interface path starts 8 bytes into the record");

constexpr uint32_t kRecordMagic = 0x4F524D4C;  // "ORML"

struct Library {
    std::mutex lock;
    std::deque<DeviceRecord> records;    // deque: elements never move
    std::map<uintptr_t, HANDLE> boards;  // board handle -> WinUSB interface handle
};

Library& Lib() {
    static Library* lib = new Library();  // records must outlive every caller's reference
    return *lib;
}

bool ContainsNoCase(const wchar_t* hay, const wchar_t* needle) {
    const std::size_t n = std::wcslen(needle);
    for (const wchar_t* h = hay; *h != 0; ++h) {
        std::size_t i = 0;
        while (i < n && h[i] != 0 &&
               std::towupper(static_cast<wint_t>(h[i])) == std::towupper(static_cast<wint_t>(needle[i])))
            ++i;
        if (i == n) return true;
    }
    return false;
}

// True when one of the device's hardware ids contains `id`.
bool HardwareIdMatches(HDEVINFO set, SP_DEVINFO_DATA* dev, const wchar_t* id) {
    DWORD bytes = 0;
    SetupDiGetDeviceRegistryPropertyW(set, dev, SPDRP_HARDWAREID, nullptr, nullptr, 0, &bytes);
    if (bytes == 0) return false;
    std::vector<wchar_t> ids(bytes / sizeof(wchar_t) + 2, 0);  // two zeros end the list even if cut
    if (!SetupDiGetDeviceRegistryPropertyW(set, dev, SPDRP_HARDWAREID, nullptr,
                                           reinterpret_cast<BYTE*>(ids.data()), bytes, nullptr))
        return false;
    for (const wchar_t* p = ids.data(); *p != 0; p += std::wcslen(p) + 1)
        if (ContainsNoCase(p, id)) return true;
    return false;
}

// The interface path of the set's device `dev`, or empty text.
std::wstring InterfacePath(HDEVINFO set, SP_DEVINFO_DATA* dev) {
    SP_DEVICE_INTERFACE_DATA itf{};
    itf.cbSize = sizeof itf;
    if (!SetupDiEnumDeviceInterfaces(set, dev, &kBoardInterfaceClass, 0, &itf)) return {};
    DWORD bytes = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &itf, nullptr, 0, &bytes, nullptr);
    if (bytes < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return {};
    std::vector<std::uint8_t> buf(bytes + sizeof(wchar_t), 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buf.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &itf, detail, bytes, nullptr, nullptr)) return {};
    return std::wstring(reinterpret_cast<const wchar_t*>(
        buf.data() + offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)));
}

DeviceRecord* RecordFor(const std::wstring& path) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> g(lib.lock);
    for (DeviceRecord& r : lib.records)
        if (path == r.path) return &r;
    DeviceRecord r{};
    r.magic = kRecordMagic;
    r.index = static_cast<uint32_t>(lib.records.size());
    path.copy(r.path, MAX_PATH - 1);
    lib.records.push_back(r);
    return &lib.records.back();
}

// The WinUSB handle of an open board, null when the board handle is unknown.
HANDLE WinUsbOf(uintptr_t board) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> g(lib.lock);
    auto it = lib.boards.find(board);
    return it == lib.boards.end() ? nullptr : it->second;
}

int32_t Control(uintptr_t board, UCHAR type, UCHAR request, USHORT value, USHORT index, UCHAR* data,
                USHORT length, ULONG* got) {
    HANDLE usb = WinUsbOf(board);
    if (usb == nullptr) return -1;
    const WINUSB_SETUP_PACKET setup{type, request, value, index, length};
    return WinUsb_ControlTransfer(usb, setup, data, length, got, nullptr) ? 0 : -2;
}

}  // namespace

extern "C" {

int32_t UT_FindSensorDeviceW(uintptr_t* deviceRef, const wchar_t* hardwareId) {
    if (deviceRef == nullptr || hardwareId == nullptr || hardwareId[0] == 0) return 1;
    HDEVINFO set =
        SetupDiGetClassDevsW(&kBoardInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return 1;
    int32_t result = 1;
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    for (DWORD i = 0; result != 0 && SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
        if (!HardwareIdMatches(set, &dev, hardwareId)) continue;
        const std::wstring path = InterfacePath(set, &dev);
        if (path.empty() || path.size() >= MAX_PATH) continue;
        *deviceRef = reinterpret_cast<uintptr_t>(RecordFor(path));
        result = 0;
    }
    SetupDiDestroyDeviceInfoList(set);
    return result;
}

uintptr_t UT_ConnectSensorDeviceW(uintptr_t deviceRef) {
    std::wstring path;
    {
        Library& lib = Lib();
        std::lock_guard<std::mutex> g(lib.lock);
        for (const DeviceRecord& r : lib.records)
            if (reinterpret_cast<uintptr_t>(&r) == deviceRef) path = r.path;
    }
    if (path.empty()) return 0;
    HANDLE device =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE || device == nullptr) return 0;
    HANDLE usb = nullptr;
    ULONG timeout = UT_BULK_READ_TIMEOUT_MS;
    if (!WinUsb_Initialize(device, &usb) ||
        !WinUsb_SetPipePolicy(usb, kBoardPipeIn, PIPE_TRANSFER_TIMEOUT, sizeof timeout, &timeout)) {
        if (usb != nullptr) WinUsb_Free(usb);
        CloseHandle(device);
        return 0;
    }
    Library& lib = Lib();
    std::lock_guard<std::mutex> g(lib.lock);
    lib.boards[reinterpret_cast<uintptr_t>(device)] = usb;
    return reinterpret_cast<uintptr_t>(device);
}

int32_t UT_CloseSensorDevice(uintptr_t board) {
    HANDLE usb = nullptr;
    {
        Library& lib = Lib();
        std::lock_guard<std::mutex> g(lib.lock);
        auto it = lib.boards.find(board);
        if (it == lib.boards.end()) return -1;
        usb = it->second;
        lib.boards.erase(it);
    }
    WinUsb_Free(usb);
    CloseHandle(reinterpret_cast<HANDLE>(board));
    return 0;
}

int32_t UT_BulkWrite(uintptr_t board, const uint8_t* bytes, uint32_t count) {
    HANDLE usb = WinUsbOf(board);
    if (usb == nullptr || (bytes == nullptr && count != 0)) return -1;
    ULONG done = 0;
    const bool ok = WinUsb_WritePipe(usb, kBoardPipeOut, const_cast<PUCHAR>(bytes), count, &done, nullptr);
    return ok && done == count ? 0 : 1;
}

int32_t UT_BulkRead(uintptr_t board, uint8_t* buffer, uint32_t size) {
    HANDLE usb = WinUsbOf(board);
    if (usb == nullptr || (buffer == nullptr && size != 0)) return -1;
    ULONG done = 0;
    return WinUsb_ReadPipe(usb, kBoardPipeIn, buffer, size, &done, nullptr) ? 0 : 1;
}

int32_t UT_MP_PORT_Read(uintptr_t board, uint32_t value) {
    if (value > 0xFF) return -2;
    UCHAR level = 0;
    ULONG got = 0;
    const int32_t r =
        Control(board, 0xC0, kBoardRequestPortRead, static_cast<USHORT>(value), 0, &level, 1, &got);
    if (r != 0) return r;
    return got == 1 ? level : -2;
}

int32_t UT_MP_PORT_Write(uintptr_t board, uint8_t a, uint8_t b) {
    ULONG got = 0;
    return Control(board, 0x40, kBoardRequestPortWrite, a, b, nullptr, 0, &got);
}

int32_t UT_SetIntfrequency(uintptr_t board, uint32_t value) {
    ULONG got = 0;
    return Control(board, 0x40, kBoardRequestSetIntFreq, static_cast<USHORT>(value & 0xFFFF),
                   static_cast<USHORT>(value >> 16), nullptr, 0, &got);
}

int32_t UT_GetIntFrequency(uintptr_t board, uint32_t* value) {
    if (value == nullptr) return -2;
    UCHAR bytes[4] = {};
    ULONG got = 0;
    const int32_t r = Control(board, 0xC0, kBoardRequestGetIntFreq, 0, 0, bytes, 4, &got);
    if (r != 0) return r;
    if (got != 4) return -2;
    *value = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
             (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return 0;
}

uintptr_t UT_GetWinUSBHandle(uintptr_t board) { return reinterpret_cast<uintptr_t>(WinUsbOf(board)); }

}  // extern "C"
