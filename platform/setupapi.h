// SetupAPI-shaped device enumeration over the simulated USB bus
// (platform/usb_bus.h).
//
// Callers: the test library's connection code (bridge search by setup class,
// hardware-id lookup of a connected device by enumerator and instance id) and its
// module-direct transfers (device paths by interface class), and the sensor-board
// library (boards by interface class).
//
// Invariants: a device information set is a snapshot of the bus taken when it is
// created, in bus order (the order devices were attached); plugging or unplugging
// afterwards does not change it, but the properties read through it are those of
// the device record at the time of the call. Every set lives in the platform
// handle table until SetupDiDestroyDeviceInfoList. Buffer sizes are in BYTES, as
// on the original platform; note that a wide character is 4 bytes here, so a
// property buffer of 260 wide characters is 260 * sizeof(WCHAR) = 1040 bytes.
// Failures return FALSE (or INVALID_HANDLE_VALUE) and set the last error:
// ERROR_NO_MORE_ITEMS past the last entry, ERROR_INSUFFICIENT_BUFFER with the
// required size when a buffer is too small, ERROR_INVALID_USER_BUFFER for a record
// whose cbSize is wrong, ERROR_INVALID_HANDLE for an unknown set,
// ERROR_INVALID_DATA for a property the device does not have (or cannot give).
#pragma once

#include "platform/win_types.h"

using HDEVINFO = HANDLE;

#ifndef ERROR_INVALID_USER_BUFFER
#define ERROR_INVALID_USER_BUFFER 1784u
#endif
#ifndef ERROR_INVALID_DATA
#define ERROR_INVALID_DATA 13u
#endif
#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004u
#endif

// Flags of SetupDiGetClassDevsW.
#define DIGCF_DEFAULT 0x00000001u
#define DIGCF_PRESENT 0x00000002u
#define DIGCF_ALLCLASSES 0x00000004u
#define DIGCF_PROFILE 0x00000008u
#define DIGCF_DEVICEINTERFACE 0x00000010u

// Properties of SetupDiGetDeviceRegistryPropertyW.
#define SPDRP_DEVICEDESC 0x00000000u
#define SPDRP_HARDWAREID 0x00000001u
#define SPDRP_COMPATIBLEIDS 0x00000002u
#define SPDRP_CLASSGUID 0x00000008u
#define SPDRP_ENUMERATOR_NAME 0x00000016u
// Registry data types reported for a property.
#define REG_SZ 1u
#define REG_MULTI_SZ 7u

struct SP_DEVINFO_DATA {
    DWORD cbSize;  // sizeof(SP_DEVINFO_DATA)
    GUID ClassGuid;
    DWORD DevInst;
    std::uintptr_t Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;  // sizeof(SP_DEVICE_INTERFACE_DATA)
    GUID InterfaceClassGuid;
    DWORD Flags;  // SPINT_ACTIVE for a present device
    std::uintptr_t Reserved;
};
using PSP_DEVICE_INTERFACE_DATA = SP_DEVICE_INTERFACE_DATA*;
#define SPINT_ACTIVE 0x00000001u

// Variable-length: cbSize must be sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) (the
// fixed part), the buffer passed may be longer; DevicePath runs to its end.
struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
    DWORD cbSize;
    WCHAR DevicePath[1];
};
using PSP_DEVICE_INTERFACE_DETAIL_DATA_W = SP_DEVICE_INTERFACE_DETAIL_DATA_W*;

// A set of the devices of a setup class (classGuid; null with DIGCF_ALLCLASSES
// for every class) or, with DIGCF_DEVICEINTERFACE, of the devices exposing the
// interface class classGuid. `enumerator` ("USB"; null or empty for all) narrows
// it; DIGCF_PRESENT keeps only present devices. hwndParent is ignored.
// INVALID_HANDLE_VALUE on failure (null class without DIGCF_ALLCLASSES:
// ERROR_INVALID_PARAMETER).
FP_PLATFORM_API HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND hwndParent,
                                              DWORD flags);
FP_PLATFORM_API BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

// The device at `memberIndex` of the set (0, 1, ... until ERROR_NO_MORE_ITEMS).
FP_PLATFORM_API BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD memberIndex, PSP_DEVINFO_DATA devInfo);

// Reads a property: SPDRP_HARDWAREID and SPDRP_COMPATIBLEIDS as REG_MULTI_SZ (each
// id zero-terminated, one more zero at the end), SPDRP_DEVICEDESC and
// SPDRP_ENUMERATOR_NAME as REG_SZ, SPDRP_CLASSGUID as the REG_SZ text
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}". requiredSize (bytes) is set whenever
// given. A device whose record marks its hardware ids unreadable fails
// SPDRP_HARDWAREID with ERROR_INVALID_DATA.
FP_PLATFORM_API BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, PSP_DEVINFO_DATA devInfo, DWORD property,
                                                       DWORD* propertyRegDataType, BYTE* propertyBuffer,
                                                       DWORD propertyBufferSize, DWORD* requiredSize);

// The device instance id ("USB\VID_7A3C&PID_9E69\6&2F0A3C&0&1"); sizes in
// characters, the terminating zero included.
FP_PLATFORM_API BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO set, PSP_DEVINFO_DATA devInfo, LPWSTR instanceId,
                                                 DWORD instanceIdSize, DWORD* requiredSize);

// The interface `memberIndex` of class interfaceClassGuid: of the one device
// devInfo names, or, with devInfo null, over the whole set. Each simulated device
// exposes one interface, of its interface class.
FP_PLATFORM_API BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA devInfo,
                                                 const GUID* interfaceClassGuid, DWORD memberIndex,
                                                 PSP_DEVICE_INTERFACE_DATA interfaceData);

// The interface's device path (the path CreateFileW opens). With a null detail
// and size 0 it fails with ERROR_INSUFFICIENT_BUFFER and sets requiredSize
// (bytes), as the two-call pattern expects. devInfo, when given, receives the
// device of the interface.
FP_PLATFORM_API BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail,
                                                      DWORD detailSize, DWORD* requiredSize,
                                                      PSP_DEVINFO_DATA devInfo);

// GUID helpers of the layer (not of the original interface).
FP_PLATFORM_API bool PlatGuidEqual(const GUID& a, const GUID& b);
// "{88BAE032-5A81-49F0-BC3D-A4FF138216D6}" (upper case, braces).
FP_PLATFORM_API void PlatGuidToText(const GUID& guid, WCHAR (&text)[39]);
