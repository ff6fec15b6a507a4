// Host callback slots of the sensor library: everything it needs of the
// device and the platform (SPI transfers, the host's image read, delay, clock,
// busy state, hooks around an image read, log output, the firmware's quality
// record, two reports of the press identification) is asked of the host
// through these function pointers.
//
// Callers: the host registers them (before resource creation or between
// calls); controller commands, image reads, the flows and the log read them.
//
// What always holds: every slot is null until the host registers a pointer,
// keeps it across resource creation and destruction, and a null pointer
// empties it again; every user tests its slot before the call and has a
// defined result for an empty one. The log and clock slots (g_pfnLogOutput,
// g_pfnGetTimeMs) are the image core's (xr_log.h); their setters store there.
#pragma once

#include <cstdint>

#include "sensorlib/imagecore/xr_log.h"

// Transfer: transmit and receive buffer (the library passes one buffer twice,
// so the reply overwrites the request), length in bytes; negative for failure.
typedef int32_t (*PFN_XrSpiWriteRead)(uint8_t* tx, uint8_t* rx, uint32_t len);
typedef int32_t (*PFN_XrSpiWrite)(const uint8_t* buf, uint32_t len);
// The host's own image read: image buffer, image index; negative for failure.
typedef int32_t (*PFN_XrReadImage)(uint8_t* image, uint32_t index);
typedef int32_t (*PFN_XrDelayMs)(uint32_t ms);
typedef int32_t (*PFN_XrMcuBusy)(void);  // non-zero while busy
// Hooks around an image read; results are not looked at.
typedef int32_t (*PFN_XrReadHook)(void);
// Fills the frame buffer with the base image and sets its length.
typedef int32_t (*PFN_XrReadBaseImage)(uint8_t* buf, uint16_t* len);
// The firmware's quality record: quality, area, condition, contrast; negative
// for failure, 0xFF in any byte marks the record invalid.
typedef int32_t (*PFN_XrImgQualityByFw)(uint8_t* quality, uint8_t* area, uint8_t* cond, uint8_t* contrast);
// Press identification report: status so far, wet percentage, area, quality,
// condition and 0; the result is not looked at.
typedef int32_t (*PFN_XrIdentifyReport)(int32_t status, int32_t wet, uint8_t area, uint8_t quality,
                                        uint8_t cond, int32_t reserved);
typedef uint8_t (*PFN_XrFingerStatus)(void);  // 0: no finger on the sensor

extern PFN_XrSpiWriteRead g_pfnSpiWriteRead;
extern PFN_XrSpiWrite g_pfnSpiWrite;
extern PFN_XrReadImage g_pfnReadImage;
extern PFN_XrDelayMs g_pfnDelayMs;
extern PFN_XrMcuBusy g_pfnMcuBusy;
extern PFN_XrReadHook g_pfnReadPrepare;
extern PFN_XrReadHook g_pfnReadStart;
extern PFN_XrReadBaseImage g_pfnReadBaseImage;
extern PFN_XrReadHook g_pfnReadEnd;
extern PFN_XrImgQualityByFw g_pfnImgQualityByFw;
extern PFN_XrIdentifyReport g_pfnIdentifyReport;
extern PFN_XrFingerStatus g_pfnFingerStatus;

// Each stores its pointer in its slot (null empties it); no check, no result.
void ormel_SetSpiWriteReadCallback(PFN_XrSpiWriteRead fn);
void ormel_SetSpiWriteCallback(PFN_XrSpiWrite fn);
void ormel_SetReadImageCallback(PFN_XrReadImage fn);
void ormel_SetDelayCallback(PFN_XrDelayMs fn);
void ormel_SetMcuBusyCallback(PFN_XrMcuBusy fn);
void ormel_SetReadImagePrepareCallback(PFN_XrReadHook fn);
void ormel_SetReadImageStartCallback(PFN_XrReadHook fn);
void ormel_SetReadBaseImageCallback(PFN_XrReadBaseImage fn);
void ormel_SetReadImageEndCallback(PFN_XrReadHook fn);
void ormel_SetTimeCallback(PFN_XrGetTimeMs fn);
void ormel_SetLogCallback(PFN_XrLogOutput fn);
void ormel_SetImgQualityByFwCallback(PFN_XrImgQualityByFw fn);
void ormel_SetIdentifyReportCallback(PFN_XrIdentifyReport fn);
void ormel_SetFingerStatusCallback(PFN_XrFingerStatus fn);
