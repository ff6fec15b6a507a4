// The simulated USB bus: the device records that device enumeration
// (platform/setupapi.h) lists, the behaviour behind each device, plug and unplug,
// arrival and removal notices.
//
// Callers: device simulations (hardware/sim/) attach their devices and plug or
// unplug them; SetupAPI reads the records; CreateFileW opens a device by its
// interface path (through the device registry); WinUSB (platform/winusb.h) and
// DeviceIoControl reach the device's behaviour through an open handle; a host
// listens for arrivals to reconnect.
//
// Invariants: device ids are never reused; the bus order is the attach order;
// every plug starts a new generation of the device (a new registration under its
// interface path), and an open handle works only while its device is present in
// the generation it was opened in (a device that left the bus and came back needs
// a new open, as after re-enumeration).
// Listeners are called after the change, outside the bus lock, on the thread that
// made it, in the order they were added.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/handles.h"

// A setup packet of a control transfer, as USB defines it.
struct PlatUsbSetupPacket {
    BYTE RequestType;  // bit 7: device to host
    BYTE Request;
    WORD Value;
    WORD Index;
    WORD Length;
};

// What a device does. A simulation derives from it; every operation that a
// device does not support fails with ERROR_NOT_SUPPORTED. An operation that fails
// sets the last error and returns false. Operations may be called from several
// threads; a device serialises them itself.
class FP_PLATFORM_API PlatUsbFunction {
  public:
    virtual ~PlatUsbFunction();
    // An open of the device (CreateFileW): false refuses it.
    virtual bool Open();
    // One bulk OUT transfer on `pipe` (0x01..0x0F).
    virtual bool BulkWrite(BYTE pipe, const BYTE* data, DWORD count);
    // One bulk IN transfer on `pipe` (0x81..0x8F) into `buffer` of `size` bytes;
    // waits up to `timeoutMs` simulated milliseconds (0: no limit) for the device.
    // *transferred is the byte count written into the buffer.
    virtual bool BulkRead(BYTE pipe, BYTE* buffer, DWORD size, DWORD* transferred, DWORD timeoutMs);
    virtual bool ControlTransfer(const PlatUsbSetupPacket& setup, BYTE* buffer, DWORD length,
                                 DWORD* transferred);
    // A device-control request of the device's driver (DeviceIoControl).
    virtual bool IoControl(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize,
                           DWORD* returned);
    // A WinUSB power policy set on the device's interface.
    virtual bool SetPowerPolicy(DWORD policy, DWORD value);
};

// The record behind a device, as enumeration reports it.
struct PlatUsbDeviceRecord {
    GUID setupClass{};
    GUID interfaceClass{};
    std::wstring enumerator;                  // "USB"
    std::wstring instanceId;                  // "USB\VID_7A3C&PID_9E69\6&2F0A3C&0&1"
    std::wstring interfacePath;               // "\\?\usb#vid_7a3c&pid_9e69#6&2f0a3c&0&1#{...}"
    std::vector<std::wstring> hardwareIds;    // "USB\VID_7A3C&PID_9E69&REV_0100", ...
    std::vector<std::wstring> compatibleIds;  // "USB\Class_FF&SubClass_00", ...
    std::wstring description;
    bool hardwareIdsReadable = true;  // false: the hardware-id property cannot be read
};

// The usual record of a USB device: enumerator "USB", instance id
// "USB\VID_vvvv&PID_pppp\<instance>", interface path
// "\\?\usb#vid_vvvv&pid_pppp#<instance>#{interface class}" (lower case but the
// class), hardware ids "USB\VID_vvvv&PID_pppp&REV_rrrr" and "USB\VID_vvvv&PID_pppp".
FP_PLATFORM_API PlatUsbDeviceRecord PlatUsbMakeRecord(const GUID& setupClass, const GUID& interfaceClass,
                                                      WORD vid, WORD pid, WORD rev,
                                                      const std::wstring& instance,
                                                      const std::wstring& description);

using PlatUsbDeviceId = std::uint32_t;  // 0 is never a device

struct PlatUsbDeviceInfo {
    PlatUsbDeviceId id = 0;
    PlatUsbDeviceRecord record;
    bool present = false;
    DWORD generation = 0;  // number of plugs so far
};

// Adds a device to the bus (plugged when `present`). The function must not be null.
FP_PLATFORM_API PlatUsbDeviceId PlatUsbAttach(PlatUsbDeviceRecord record,
                                              std::shared_ptr<PlatUsbFunction> function, bool present = true);
// Unplugs the device (when present) and removes it from the bus for good.
FP_PLATFORM_API bool PlatUsbDetach(PlatUsbDeviceId id);
// Plug and unplug: true when the state changed; notices go to the listeners.
FP_PLATFORM_API bool PlatUsbPlug(PlatUsbDeviceId id);
FP_PLATFORM_API bool PlatUsbUnplug(PlatUsbDeviceId id);
// Replaces the record of a device (a device that re-enumerates as another one);
// takes effect for enumerations made afterwards.
FP_PLATFORM_API bool PlatUsbSetRecord(PlatUsbDeviceId id, PlatUsbDeviceRecord record);
// The devices in bus order (all, or only the present ones).
FP_PLATFORM_API std::vector<PlatUsbDeviceInfo> PlatUsbDevices(bool presentOnly);
FP_PLATFORM_API bool PlatUsbDeviceById(PlatUsbDeviceId id, PlatUsbDeviceInfo* info);

// Arrival (arrived true) and removal notices.
using PlatUsbListener =
    std::function<void(PlatUsbDeviceId id, bool arrived, const std::wstring& interfacePath)>;
FP_PLATFORM_API int PlatUsbAddListener(PlatUsbListener listener);
FP_PLATFORM_API void PlatUsbRemoveListener(int token);

// Opening: every present device is registered with the device registry
// (platform/device_io.h) under its interface path, so CreateFileW opens it (the
// device's Open() may refuse: ERROR_ACCESS_DENIED) and DeviceIoControl reaches its
// IoControl. The registry code below is answered by the bus itself: it reports the
// device behind a handle (used by WinUSB and PlatUsbFunctionOf).
#define PLAT_IOCTL_USB_QUERY 0x80002FFCu

// The behaviour behind an open device handle, or null with the last error
// ERROR_INVALID_HANDLE (not a device handle) or ERROR_DEVICE_NOT_CONNECTED (the
// device left the bus since the open).
FP_PLATFORM_API std::shared_ptr<PlatUsbFunction> PlatUsbFunctionOf(HANDLE device);
// The bus id of the device behind an open device handle, 0 when none.
FP_PLATFORM_API PlatUsbDeviceId PlatUsbDeviceOf(HANDLE device);

// Removes every device and listener (between tests).
FP_PLATFORM_API void PlatUsbReset();
