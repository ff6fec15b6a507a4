// WinUSB-shaped access to an open USB device of the simulated bus: pipes, control
// transfers and the pipe and power policies.
//
// Callers: the sensor-board library (hardware/sensor_api/) for its transfers and
// the test library's current test (WinUsb_SetPowerPolicy on the handle that the
// board library hands out).
//
// Invariants: an interface handle is a handle of the platform handle table,
// tied to the device handle it was initialised on and released by WinUsb_Free
// (or CloseHandle); it fails with ERROR_DEVICE_NOT_CONNECTED once its device left
// the bus. Overlapped records are not supported (pass null): every call completes
// before it returns. A pipe's transfer time-out (PIPE_TRANSFER_TIMEOUT, ms of the
// platform clock, 0 = none) starts at 0, as on the original platform; a read that
// times out fails with ERROR_SEM_TIMEOUT.
#pragma once

#include "platform/win_types.h"

using WINUSB_INTERFACE_HANDLE = HANDLE;
using UCHAR = BYTE;
using USHORT = WORD;
using PUCHAR = UCHAR*;
using PULONG = ULONG*;
using PVOID = void*;

struct WINUSB_SETUP_PACKET {
    UCHAR RequestType;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Length;
};

#ifndef ERROR_SEM_TIMEOUT
#define ERROR_SEM_TIMEOUT 121u
#endif

// Pipe policies.
#define SHORT_PACKET_TERMINATE 0x01u
#define AUTO_CLEAR_STALL 0x02u
#define PIPE_TRANSFER_TIMEOUT 0x03u
// Power policies.
#define AUTO_SUSPEND 0x81u
#define SUSPEND_DELAY 0x83u

FP_PLATFORM_API BOOL WinUsb_Initialize(HANDLE deviceHandle, WINUSB_INTERFACE_HANDLE* interfaceHandle);
FP_PLATFORM_API BOOL WinUsb_Free(WINUSB_INTERFACE_HANDLE interfaceHandle);
FP_PLATFORM_API BOOL WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE interfaceHandle, UCHAR pipeId, PUCHAR buffer,
                                      ULONG bufferLength, PULONG lengthTransferred, LPOVERLAPPED overlapped);
FP_PLATFORM_API BOOL WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE interfaceHandle, UCHAR pipeId, PUCHAR buffer,
                                     ULONG bufferLength, PULONG lengthTransferred, LPOVERLAPPED overlapped);
FP_PLATFORM_API BOOL WinUsb_ControlTransfer(WINUSB_INTERFACE_HANDLE interfaceHandle,
                                            WINUSB_SETUP_PACKET setupPacket, PUCHAR buffer,
                                            ULONG bufferLength, PULONG lengthTransferred,
                                            LPOVERLAPPED overlapped);
FP_PLATFORM_API BOOL WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE interfaceHandle, UCHAR pipeId,
                                          ULONG policyType, ULONG valueLength, PVOID value);
// SUSPEND_DELAY takes a 4-byte value (ms), AUTO_SUSPEND a 1-byte flag; the device
// records each (PlatUsbFunction::SetPowerPolicy), and WinUsb_GetPowerPolicy reads
// back the last value set on this interface handle.
FP_PLATFORM_API BOOL WinUsb_SetPowerPolicy(WINUSB_INTERFACE_HANDLE interfaceHandle, ULONG policyType,
                                           ULONG valueLength, PVOID value);
FP_PLATFORM_API BOOL WinUsb_GetPowerPolicy(WINUSB_INTERFACE_HANDLE interfaceHandle, ULONG policyType,
                                           PULONG valueLength, PVOID value);
