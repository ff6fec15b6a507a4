// The USB-bridge download library (see hardware/tolvex_api.h): finds the
// bridge, sends it the three files, one bulk transfer each, and resets it so
// that the new firmware runs. Built twice: the full library, and (with
// TOLVEX_WITHOUT_ERASE) a variant that lacks FP_Erase, for the tests of a
// library with a missing function.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "hardware/device_classes.h"
#include "hardware/tolvex_api.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/setupapi.h"
#include "platform/winusb.h"

namespace {

// The interface path of the first present bridge, or empty text.
std::wstring BridgePath() {
    HDEVINFO set =
        SetupDiGetClassDevsW(&kBridgeInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return {};
    std::wstring path;
    SP_DEVICE_INTERFACE_DATA itf{};
    itf.cbSize = sizeof itf;
    if (SetupDiEnumDeviceInterfaces(set, nullptr, &kBridgeInterfaceClass, 0, &itf)) {
        DWORD bytes = 0;
        // This call passes no buffer and is expected to fail; it only reports how many bytes the
        // detail data needs.
        SetupDiGetDeviceInterfaceDetailW(set, &itf, nullptr, 0, &bytes, nullptr);
        if (bytes >= sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            // The extra zeroed character keeps the path terminated when it is read as a C string.
            std::vector<std::uint8_t> buf(bytes + sizeof(wchar_t), 0);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buf.data());
            // The API expects the size of the fixed structure here, not that of the whole buffer.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            if (SetupDiGetDeviceInterfaceDetailW(set, &itf, detail, bytes, nullptr, nullptr))
                path = reinterpret_cast<const wchar_t*>(
                    buf.data() + offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath));
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return path;
}

// The open bridge for one call: closed again on every exit.
class Bridge {
  public:
    // Opening can stop at any step without an error being raised. What was opened is kept for the
    // destructor, and usb_ stays null, which is what ok() tests.
    Bridge() {
        const std::wstring path = BridgePath();
        if (path.empty()) return;
        // WinUSB requires a handle opened with FILE_FLAG_OVERLAPPED, even though the transfers
        // here are made synchronously.
        device_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        // INVALID_HANDLE_VALUE is not null, so without this mapping the destructor would try to
        // close it.
        if (device_ == INVALID_HANDLE_VALUE) device_ = nullptr;
        if (device_ && !WinUsb_Initialize(device_, &usb_)) usb_ = nullptr;
    }
    ~Bridge() {
        // The WinUSB handle rests on the device handle, so it is released first.
        if (usb_) WinUsb_Free(usb_);
        if (device_) CloseHandle(device_);
    }
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    bool ok() const { return usb_ != nullptr; }
    bool Control(UCHAR type, UCHAR request, UCHAR* data, USHORT length, ULONG* got) {
        const WINUSB_SETUP_PACKET setup{type, request, 0, 0, length};
        // ok() is evaluated first, so callers may send a request without checking whether the
        // bridge opened.
        return ok() && WinUsb_ControlTransfer(usb_, setup, data, length, got, nullptr);
    }
    bool Write(std::vector<std::uint8_t>& bytes) {
        ULONG done = 0;
        // A short write counts as a failure: all bytes, header included, must go out in this one
        // transfer.
        return ok() &&
               WinUsb_WritePipe(usb_, kBridgePipeOut, bytes.data(), static_cast<ULONG>(bytes.size()), &done,
                                nullptr) &&
               done == bytes.size();
    }

  private:
    HANDLE device_ = nullptr;
    WINUSB_INTERFACE_HANDLE usb_ = nullptr;
};

// One file as the bridge takes it: "TVX", kind, address, length, bytes.
bool ReadTransfer(const char* path, std::uint8_t kind, std::uint32_t address,
                  std::vector<std::uint8_t>* out) {
    if (path == nullptr) return false;
    const std::wstring wide = PlatMultiByteToWide(CP_ACP, path);
    HANDLE file =
        CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const DWORD size = GetFileSize(file, nullptr);
    bool ok = size != INVALID_FILE_SIZE;
    if (ok) {
        // The buffer holds header and contents together. Kind is at offset 3, the address at 4 to
        // 7 and the length at 8 to 11, both lowest byte first: a size of 0x1234 is stored as 34 12
        // 00 00.
        out->assign(kBridgeDownloadHeader + size, 0);
        std::memcpy(out->data(), "TVX", 3);
        (*out)[3] = kind;
        for (int i = 0; i < 4; ++i) {
            (*out)[4 + i] = static_cast<std::uint8_t>(address >> (8 * i));
            (*out)[8 + i] = static_cast<std::uint8_t>(size >> (8 * i));
        }
        DWORD done = 0;
        // An empty file needs no read and yields a transfer of the header alone, with length 0.
        ok = size == 0 ||
             (ReadFile(file, out->data() + kBridgeDownloadHeader, size, &done, nullptr) && done == size);
    }
    CloseHandle(file);
    return ok;
}

}  // namespace

extern "C" {

TOLVEX_API std::uint8_t FP_GetDevInfo(void* devInfo) {
    // Each exported call opens the bridge anew and closes it on return, so no handle is held while
    // the device resets or is unplugged between calls.
    Bridge bridge;
    std::uint8_t info[64] = {};
    ULONG got = 0;
    if (!bridge.Control(0xC0, kBridgeRequestDevInfo, info, sizeof info, &got)) return 0;
    if (devInfo) {
        // The caller's buffer must have room for TOLVEX_DEV_INFO_SIZE bytes. Clearing it first
        // leaves zeros after a reply that is shorter.
        std::memset(devInfo, 0, TOLVEX_DEV_INFO_SIZE);
        std::memcpy(devInfo, info, got);
    }
    return 1;
}

#ifndef TOLVEX_WITHOUT_ERASE
TOLVEX_API std::uint8_t FP_Erase(void) {
    Bridge bridge;
    ULONG got = 0;
    return bridge.Control(0x40, kBridgeRequestErase, nullptr, 0, &got) ? 1 : 0;
}
#endif

TOLVEX_API std::uint8_t FP_Download(std::uint32_t address, std::uint32_t romPatchCount, const char* romPatch,
                                    std::uint32_t iapCount, const char* iap, std::uint32_t appCount,
                                    const char* app, std::uint32_t check) {
    Bridge bridge;
    if (!bridge.ok()) return 0;
    // The order of this table fixes the kind byte: ROM patch 1, IAP 2, application 3.
    const struct {
        std::uint32_t count;
        const char* path;
    } files[] = {{romPatchCount, romPatch}, {iapCount, iap}, {appCount, app}};
    for (std::uint8_t kind = 1; kind <= 3; ++kind) {
        // The count only decides whether a file is sent; the length in the header comes from the
        // file itself. With a count of 0 the path is not looked at and may be null.
        if (files[kind - 1].count == 0) continue;
        std::vector<std::uint8_t> transfer;
        // The first failure ends the download, and files already sent are not undone. All files
        // carry the same address.
        if (!ReadTransfer(files[kind - 1].path, kind, address, &transfer) || !bridge.Write(transfer))
            return 0;
    }
    // A non-zero check requires the bridge to answer a device-info request after the transfers;
    // the contents of the reply are not compared.
    if (check) {
        std::uint8_t info[64] = {};
        ULONG got = 0;
        if (!bridge.Control(0xC0, kBridgeRequestDevInfo, info, sizeof info, &got)) return 0;
    }
    return 1;
}

TOLVEX_API std::uint8_t FP_ResetToCache(void) {
    Bridge bridge;
    ULONG got = 0;
    // FP_Download does not send this request, so a caller that wants the new firmware to run makes
    // this call after it.
    return bridge.Control(0x40, kBridgeRequestReset, nullptr, 0, &got) ? 1 : 0;
}

}  // extern "C"
