// The USB library of the removable-drive download (see hardware/usb_lib_api.h).
// A handle is the platform handle of the opened raw drive device.
#include <cstring>
#include <string>
#include <vector>

#include "hardware/device_classes.h"
#include "hardware/usb_lib_api.h"
#include "platform/codepage.h"
#include "platform/device_io.h"

namespace {

// One request to the drive: its status, or USB_STATUS_IO_FAILED when the
// request itself failed.
std::uint32_t Request(void* handle, DWORD code, const void* in, DWORD inSize, std::uint8_t* extra = nullptr,
                      DWORD extraSize = 0) {
    // The reply is a 4-byte status followed by extraSize payload bytes, so Version, asking for 64,
    // gets a 68-byte buffer. It starts zeroed, so a short reply leaves zeros in the tail, not
    // garbage.
    std::vector<std::uint8_t> out(4 + extraSize, 0);
    DWORD returned = 0;
    // Fewer than 4 returned bytes hold no complete status, so that counts as a failed request even
    // though the call succeeded.
    if (!DeviceIoControl(static_cast<HANDLE>(handle), code, const_cast<void*>(in), inSize, out.data(),
                         static_cast<DWORD>(out.size()), &returned, nullptr) ||
        returned < 4)
        return USB_STATUS_IO_FAILED;
    std::uint32_t status = 0;
    std::memcpy(&status, out.data(), 4);
    // The payload is copied whatever the status says; only a failed request leaves extra
    // untouched.
    if (extra && extraSize) std::memcpy(extra, out.data() + 4, extraSize);
    return status;
}

std::uint32_t Open(const char* name, void** handle) {
    if (name == nullptr || handle == nullptr || *name == 0) return USB_STATUS_BAD_ARGUMENT;
    const std::wstring path = PlatMultiByteToWide(CP_ACP, name);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    // *handle is written only on success, so after an error the caller's variable keeps its old
    // value.
    if (h == INVALID_HANDLE_VALUE) return USB_STATUS_OPEN_FAILED;
    *handle = h;
    return 0;
}

std::uint32_t Version(void* handle, std::uint8_t* info) {
    // Reading into a local buffer lets info be null. Otherwise info must have room for 64 bytes
    // and is overwritten even on failure, with zeros when the request failed.
    std::uint8_t text[64] = {};
    const std::uint32_t status = Request(handle, kDriveIoctlVersion, nullptr, 0, text, sizeof text);
    if (info) std::memcpy(info, text, sizeof text);
    return status;
}

// Download and Validate both build their header here, so the same record gives the drive the same
// length and CRC each time. Null flashCommands leave that field zero, and a null image gives a CRC
// of 0.
DriveImageHeader HeaderOf(const DriveDownloadParams* p) {
    DriveImageHeader h{};
    h.startAddress = p->startAddress;
    h.flags = p->flags;
    h.timeCode = p->timeCode;
    h.eraseMode = p->eraseMode;
    if (p->flashCommands) std::memcpy(h.flashCommands, p->flashCommands, sizeof h.flashCommands);
    h.length = p->imageLength;
    h.crc32 = p->image ? DeviceCrc32(p->image, p->imageLength) : 0;
    return h;
}

std::uint32_t Download(void* handle, const DriveDownloadParams* p) {
    // A null image is accepted only with length 0; the request is then the header alone.
    if (p == nullptr || (p->image == nullptr && p->imageLength != 0)) return USB_STATUS_BAD_ARGUMENT;
    if (p->progressText) p->progressText(nullptr, L"Downloading");
    if (p->progressPos) p->progressPos(nullptr, 0);
    const DriveImageHeader head = HeaderOf(p);
    // Header and image travel in one request, so they must lie back to back in one buffer.
    std::vector<std::uint8_t> request(sizeof head + p->imageLength);
    std::memcpy(request.data(), &head, sizeof head);
    if (p->imageLength) std::memcpy(request.data() + sizeof head, p->image, p->imageLength);
    const std::uint32_t status =
        Request(handle, kDriveIoctlDownload, request.data(), static_cast<DWORD>(request.size()));
    // Position 100 is reported only on success; after a failure the last position reported stays
    // 0.
    if (status == 0 && p->progressPos) p->progressPos(nullptr, 100);
    return status;
}

// Sends the header without the image bytes. The CRC is computed again from the caller's image,
// which must therefore still be readable here.
std::uint32_t Validate(void* handle, const DriveDownloadParams* p) {
    if (p == nullptr) return USB_STATUS_BAD_ARGUMENT;
    if (p->progressText) p->progressText(nullptr, L"Validating");
    const DriveImageHeader head = HeaderOf(p);
    return Request(handle, kDriveIoctlValidate, &head, sizeof head);
}

std::uint32_t DisBoot(void* handle) { return Request(handle, kDriveIoctlDisBoot, nullptr, 0); }

std::uint32_t Close(void* handle) {
    return CloseHandle(static_cast<HANDLE>(handle)) ? 0 : USB_STATUS_IO_FAILED;
}

std::uint32_t Finish(void* handle, std::uint32_t value) {
    return Request(handle, kDriveIoctlFinish, &value, sizeof value);
}

std::uint32_t NotSupported() { return USB_STATUS_NOT_SUPPORTED; }

// The table stores plain void pointers, so the signature is lost; a caller must cast each entry
// back to the function type belonging to its index.
template <class F>
void* Entry(F f) {
    return reinterpret_cast<void*>(f);
}

// Position is the interface: each entry must stay at its USB_FN_* index, Download at 5 and Finish
// at 12. The NotSupported fillers hold the unnamed places, so removing one would shift every later
// function.
const UsbFunList kTable = {{
    Entry(&Open),
    Entry(&Version),
    Entry(&NotSupported),
    Entry(&NotSupported),
    Entry(&NotSupported),
    Entry(&Download),
    Entry(&Validate),
    Entry(&DisBoot),
    Entry(&Close),
    Entry(&NotSupported),
    Entry(&NotSupported),
    Entry(&NotSupported),
    Entry(&Finish),
}};

}  // namespace

extern "C" USB_LIB_API std::uint32_t USB_GetFunList(const UsbFunList** list) {
    if (list == nullptr) return USB_STATUS_BAD_ARGUMENT;
    *list = &kTable;
    return 0;
}
