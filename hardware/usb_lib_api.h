/* The USB library of the removable-drive download: the C interface that the
 * test library imports by name ("libUsb.dll" there, libUsb.so here).
 *
 * USB_GetFunList hands out the library's table of functions; the download
 * calls them by index (USB_FN_*). Every function returns a 32-bit status, 0 for
 * success. Our implementation (hardware/usb_lib/) reaches the download drive
 * only through the platform layer: CreateFileW on the drive's raw device and
 * device-control requests (device_classes.h). The functions at indexes without
 * a name here answer USB_STATUS_NOT_SUPPORTED.
 *
 * The download record names the image and the flash command set by address;
 * both, and the record, belong to the caller and must stay valid for the call.
 * The progress callbacks are called on the caller's thread during a download,
 * with a null window (the caller's callbacks choose where progress goes). */
#ifndef USB_LIB_API_H
#define USB_LIB_API_H

#include <stdint.h>
#include <wchar.h>

#define USB_LIB_API __attribute__((visibility("default")))

#define USB_FN_OPEN 0     /* (const char *device name, void **handle) */
#define USB_FN_VERSION 1  /* (void *handle, uint8_t info[64]) */
#define USB_FN_DOWNLOAD 5 /* (void *handle, const DriveDownloadParams *) */
#define USB_FN_VALIDATE 6 /* (void *handle, const DriveDownloadParams *) */
#define USB_FN_DISBOOT 7  /* (void *handle) */
#define USB_FN_CLOSE 8    /* (void *handle) */
#define USB_FN_FINISH 12  /* (void *handle, uint32_t) */
#define USB_FN_COUNT 13

#define USB_STATUS_NOT_SUPPORTED 0xE0000001u
#define USB_STATUS_OPEN_FAILED 0xE0000002u
#define USB_STATUS_BAD_ARGUMENT 0xE0000003u
#define USB_STATUS_IO_FAILED 0xE0000004u

typedef void (*UsbProgressTextFn)(void* window, const wchar_t* text);
typedef void (*UsbProgressPosFn)(void* window, int position);

/* The download record, in the field order of its 48-byte original (the
 * pointers are pointer-sized here). */
typedef struct DriveDownloadParams {
    uint32_t startAddress;
    const uint8_t* image;         /* followed by two zero bytes */
    const uint8_t* flashCommands; /* 32 bytes */
    uint32_t imageLength;
    uint32_t flags; /* bit 0 time code, bit 1 number code */
    uint32_t reserved0;
    double timeCode;
    uint32_t reserved1;
    UsbProgressTextFn progressText;
    UsbProgressPosFn progressPos;
    uint32_t eraseMode; /* 0 erase all, 1 otherwise */
} DriveDownloadParams;

typedef uint32_t (*UsbOpenFn)(const char* deviceName, void** handle);
typedef uint32_t (*UsbVersionFn)(void* handle, uint8_t* info64);
typedef uint32_t (*UsbParamsFn)(void* handle, const DriveDownloadParams* params);
typedef uint32_t (*UsbHandleFn)(void* handle);
typedef uint32_t (*UsbHandleArgFn)(void* handle, uint32_t value);

typedef struct UsbFunList {
    void* fn[USB_FN_COUNT];
} UsbFunList;

#ifdef __cplusplus
extern "C" {
#endif

/* *list = the library's table (valid until the library is unloaded); 0 done. */
USB_LIB_API uint32_t USB_GetFunList(const UsbFunList** list);

#ifdef __cplusplus
}
#endif

#endif /* USB_LIB_API_H */
