// WinUSB over the simulated bus: see winusb.h.
//
// An interface handle keeps the device handle it was made from and reaches the
// device through it at every call, so a device that left the bus (or a device
// handle that was closed) fails the call. Pipe and power policies are kept per
// interface handle under its own lock; the device is told of every power policy.
#include "platform/winusb.h"

#include <cstring>
#include <map>
#include <mutex>

#include "platform/handles.h"
#include "platform/usb_bus.h"

namespace {

// Maps WinUSB-style calls onto a simulated device. WinUsb_Initialize wraps the device handle in an
// object of this class and enters it in the handle table; later calls look the object up, and
// transfers and power settings then resolve the device function afresh. Pipe time-outs are
// remembered here and passed along with each read, while a power policy goes to the device first
// and is remembered once accepted. The object's lock covers the remembered values and is not held
// during device calls.
class WinUsbInterface : public PlatObject {
  public:
    explicit WinUsbInterface(HANDLE device) : device(device) {}
    // Borrowed: nothing here closes it, so freeing the interface leaves the device handle open.
    const HANDLE device;
    std::mutex lock;
    // A pipe without an entry reads with time-out 0.
    std::map<UCHAR, ULONG> pipeTimeouts;
    ULONG suspendDelay = 5000;  // the original platform's defaults
    UCHAR autoSuspend = 1;
};

// The returned shared pointer keeps the object alive for the whole call, even if another thread
// frees the handle meanwhile.
std::shared_ptr<WinUsbInterface> Interface(WINUSB_INTERFACE_HANDLE h) {
    auto i = PlatHandleAs<WinUsbInterface>(h);
    if (!i) SetLastError(ERROR_INVALID_HANDLE);
    return i;
}

}  // namespace

BOOL WinUsb_Initialize(HANDLE deviceHandle, WINUSB_INTERFACE_HANDLE* interfaceHandle) {
    if (interfaceHandle == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Checked before anything is created, so on failure the caller's handle variable stays
    // unwritten. No error is set here; the code is whatever PlatUsbFunctionOf left.
    if (!PlatUsbFunctionOf(deviceHandle)) return FALSE;
    *interfaceHandle = PlatHandleInsert(std::make_shared<WinUsbInterface>(deviceHandle));
    return TRUE;
}

BOOL WinUsb_Free(WINUSB_INTERFACE_HANDLE interfaceHandle) {
    // The type check comes first so that a handle of another kind, such as the device handle
    // itself, is not closed by mistake.
    if (!Interface(interfaceHandle)) return FALSE;
    return CloseHandle(interfaceHandle);
}

BOOL WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE interfaceHandle, UCHAR pipeId, PUCHAR buffer,
                      ULONG bufferLength, PULONG lengthTransferred, LPOVERLAPPED overlapped) {
    // Zeroed before any check, so each failing path reports nothing transferred.
    if (lengthTransferred != nullptr) *lengthTransferred = 0;
    auto i = Interface(interfaceHandle);
    if (!i) return FALSE;
    // Bit 0x80 of a USB endpoint address marks the device-to-host direction: 0x02 can be written,
    // 0x82 is refused.
    if ((pipeId & 0x80) != 0 || overlapped != nullptr || (buffer == nullptr && bufferLength != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto f = PlatUsbFunctionOf(i->device);
    if (!f) return FALSE;
    if (!f->BulkWrite(pipeId, buffer, bufferLength)) return FALSE;
    // BulkWrite reports just success or failure, so success counts as the full length.
    if (lengthTransferred != nullptr) *lengthTransferred = bufferLength;
    return TRUE;
}

BOOL WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE interfaceHandle, UCHAR pipeId, PUCHAR buffer, ULONG bufferLength,
                     PULONG lengthTransferred, LPOVERLAPPED overlapped) {
    if (lengthTransferred != nullptr) *lengthTransferred = 0;
    auto i = Interface(interfaceHandle);
    if (!i) return FALSE;
    if ((pipeId & 0x80) == 0 || overlapped != nullptr || (buffer == nullptr && bufferLength != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ULONG timeout = 0;
    {
        // Copied out under the lock and released before the read, so a blocked read does not hold
        // up WinUsb_SetPipePolicy; a new time-out applies from the next read.
        std::lock_guard<std::mutex> g(i->lock);
        auto it = i->pipeTimeouts.find(pipeId);
        if (it != i->pipeTimeouts.end()) timeout = it->second;
    }
    auto f = PlatUsbFunctionOf(i->device);
    if (!f) return FALSE;
    DWORD got = 0;
    if (!f->BulkRead(pipeId, buffer, bufferLength, &got, timeout)) return FALSE;
    if (lengthTransferred != nullptr) *lengthTransferred = got;
    return TRUE;
}

BOOL WinUsb_ControlTransfer(WINUSB_INTERFACE_HANDLE interfaceHandle, WINUSB_SETUP_PACKET setup, PUCHAR buffer,
                            ULONG bufferLength, PULONG lengthTransferred, LPOVERLAPPED overlapped) {
    if (lengthTransferred != nullptr) *lengthTransferred = 0;
    auto i = Interface(interfaceHandle);
    if (!i) return FALSE;
    // The buffer may be larger than the setup packet's Length but not smaller, because Length is
    // the size handed to the device. With a 64-byte buffer and Length 8, 8 bytes are offered; a
    // null buffer is accepted with both sizes 0.
    if (overlapped != nullptr || (buffer == nullptr && bufferLength != 0) || bufferLength < setup.Length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto f = PlatUsbFunctionOf(i->device);
    if (!f) return FALSE;
    const PlatUsbSetupPacket packet{setup.RequestType, setup.Request, setup.Value, setup.Index, setup.Length};
    DWORD got = 0;
    if (!f->ControlTransfer(packet, buffer, setup.Length, &got)) return FALSE;
    if (lengthTransferred != nullptr) *lengthTransferred = got;
    return TRUE;
}

BOOL WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE interfaceHandle, UCHAR pipeId, ULONG policyType,
                          ULONG valueLength, PVOID value) {
    auto i = Interface(interfaceHandle);
    if (!i) return FALSE;
    if (value == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (policyType == PIPE_TRANSFER_TIMEOUT) {
        if (valueLength != sizeof(ULONG)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        ULONG ms = 0;
        // Copied bytewise because the caller's pointer need not be aligned for a ULONG.
        std::memcpy(&ms, value, sizeof ms);
        std::lock_guard<std::mutex> g(i->lock);
        // The pipe id is not checked here. An entry for a host-to-device pipe is stored but has no
        // effect, since WinUsb_ReadPipe is the one place that looks it up.
        i->pipeTimeouts[pipeId] = ms;
        return TRUE;
    }
    if (policyType == SHORT_PACKET_TERMINATE || policyType == AUTO_CLEAR_STALL) {
        if (valueLength != 1) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        return TRUE;  // no effect on the simulated pipes
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

BOOL WinUsb_SetPowerPolicy(WINUSB_INTERFACE_HANDLE interfaceHandle, ULONG policyType, ULONG valueLength,
                           PVOID value) {
    auto i = Interface(interfaceHandle);
    if (!i) return FALSE;
    DWORD v = 0;
    // Settles type and size together, so the code below can read exactly four bytes for
    // SUSPEND_DELAY or one for AUTO_SUSPEND.
    if (value == nullptr || (policyType == SUSPEND_DELAY && valueLength != sizeof(ULONG)) ||
        (policyType == AUTO_SUSPEND && valueLength != 1) ||
        (policyType != SUSPEND_DELAY && policyType != AUTO_SUSPEND)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (policyType == SUSPEND_DELAY) {
        ULONG ms = 0;
        std::memcpy(&ms, value, sizeof ms);
        v = ms;
    } else {
        v = *static_cast<const UCHAR*>(value);
    }
    auto f = PlatUsbFunctionOf(i->device);
    if (!f) return FALSE;
    // The device comes first: if it refuses, the remembered value stays as it was and
    // WinUsb_GetPowerPolicy keeps reporting the old setting.
    if (!f->SetPowerPolicy(policyType, v)) return FALSE;
    std::lock_guard<std::mutex> g(i->lock);
    if (policyType == SUSPEND_DELAY)
        i->suspendDelay = v;
    else
        i->autoSuspend = static_cast<UCHAR>(v);
    return TRUE;
}

BOOL WinUsb_GetPowerPolicy(WINUSB_INTERFACE_HANDLE interfaceHandle, ULONG policyType, PULONG valueLength,
                           PVOID value) {
    auto i = Interface(interfaceHandle);
    if (!i) return FALSE;
    if (valueLength == nullptr || value == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(i->lock);
    // The length is the buffer's capacity on entry and the bytes written on return: 8 becomes 4
    // here. A capacity that is too small falls through to the error at the end.
    if (policyType == SUSPEND_DELAY && *valueLength >= sizeof(ULONG)) {
        std::memcpy(value, &i->suspendDelay, sizeof(ULONG));
        *valueLength = sizeof(ULONG);
        return TRUE;
    }
    if (policyType == AUTO_SUSPEND && *valueLength >= 1) {
        *static_cast<UCHAR*>(value) = i->autoSuspend;
        *valueLength = 1;
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
