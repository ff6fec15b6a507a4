// Device I/O: the registry of simulated devices behind device paths, and
// DeviceIoControl.
//
// The platform knows nothing of any device. A simulation (hardware/) implements
// PlatDevice and registers it under a device path, such as a device-interface
// path "\\\\?\\usb#vid_7a3c&pid_9e69#...#{...}" or a drive "\\\\.\\E:". CreateFileW
// on that path (matched without regard to case) then opens it, and ReadFile,
// WriteFile and DeviceIoControl on the handle call the device's members on the
// caller's thread, with no platform lock held (a device may call back into the
// platform). Invariants: unregistering a path (the device is unplugged) makes
// every later request on handles already open fail with
// ERROR_DEVICE_NOT_CONNECTED; OnClose runs once per successful open.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"

class FP_PLATFORM_API PlatDevice {
  public:
    virtual ~PlatDevice();
    // Called for every CreateFileW on the device's path. Return ERROR_SUCCESS to
    // accept, or an error code (ERROR_ACCESS_DENIED for a device already held).
    virtual DWORD OnOpen(DWORD access, DWORD share);
    virtual void OnClose();
    // One device-control request. Set *returned and return TRUE on success; on
    // failure call SetLastError and return FALSE. The default refuses every code.
    virtual BOOL IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                           DWORD* returned);
    virtual BOOL Read(void* buffer, DWORD count, DWORD* done);
    virtual BOOL Write(const void* buffer, DWORD count, DWORD* done);
};

// Registers (or replaces) the device behind `path`.
FP_PLATFORM_API void PlatRegisterDevice(const std::wstring& path, std::shared_ptr<PlatDevice> device);
// Removes it; returns false when nothing was registered under the path.
FP_PLATFORM_API bool PlatUnregisterDevice(const std::wstring& path);
FP_PLATFORM_API std::vector<std::wstring> PlatRegisteredDevicePaths();

// Opens a registered device (CreateFileW calls it for device paths).
FP_PLATFORM_API HANDLE PlatOpenDevicePath(LPCWSTR path, DWORD access, DWORD share, DWORD flags);

FP_PLATFORM_API BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                     DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped);
