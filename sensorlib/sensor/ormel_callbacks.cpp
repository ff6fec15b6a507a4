// Host callback slots and their setters (see ormel_callbacks.h). The log and
// clock slots are defined by the image core's log unit.
#include "sensorlib/sensor/ormel_callbacks.h"

// Keeps one global function pointer for each host service and lets a setter overwrite it, so a
// later registration replaces the earlier one. The null initialisers are constants, applied before
// any constructor runs, so a registration made during static initialisation is not lost. The
// stores are plain assignments without a lock, so a slot must not be changed while another thread
// may be reading it.
PFN_XrSpiWriteRead g_pfnSpiWriteRead = nullptr;
PFN_XrSpiWrite g_pfnSpiWrite = nullptr;
PFN_XrReadImage g_pfnReadImage = nullptr;
PFN_XrDelayMs g_pfnDelayMs = nullptr;
PFN_XrMcuBusy g_pfnMcuBusy = nullptr;
PFN_XrReadHook g_pfnReadPrepare = nullptr;
PFN_XrReadHook g_pfnReadStart = nullptr;
PFN_XrReadBaseImage g_pfnReadBaseImage = nullptr;
PFN_XrReadHook g_pfnReadEnd = nullptr;
PFN_XrImgQualityByFw g_pfnImgQualityByFw = nullptr;
PFN_XrIdentifyReport g_pfnIdentifyReport = nullptr;
PFN_XrFingerStatus g_pfnFingerStatus = nullptr;

void ormel_SetSpiWriteReadCallback(PFN_XrSpiWriteRead fn) { g_pfnSpiWriteRead = fn; }
void ormel_SetSpiWriteCallback(PFN_XrSpiWrite fn) { g_pfnSpiWrite = fn; }
void ormel_SetReadImageCallback(PFN_XrReadImage fn) { g_pfnReadImage = fn; }
void ormel_SetDelayCallback(PFN_XrDelayMs fn) { g_pfnDelayMs = fn; }
void ormel_SetMcuBusyCallback(PFN_XrMcuBusy fn) { g_pfnMcuBusy = fn; }
// The prepare, start and end hooks share one pointer type, so the compiler does not notice when
// two of them are swapped.
void ormel_SetReadImagePrepareCallback(PFN_XrReadHook fn) { g_pfnReadPrepare = fn; }
void ormel_SetReadImageStartCallback(PFN_XrReadHook fn) { g_pfnReadStart = fn; }
void ormel_SetReadBaseImageCallback(PFN_XrReadBaseImage fn) { g_pfnReadBaseImage = fn; }
void ormel_SetReadImageEndCallback(PFN_XrReadHook fn) { g_pfnReadEnd = fn; }
void ormel_SetTimeCallback(PFN_XrGetTimeMs fn) { g_pfnGetTimeMs = fn; }
void ormel_SetLogCallback(PFN_XrLogOutput fn) { g_pfnLogOutput = fn; }
void ormel_SetImgQualityByFwCallback(PFN_XrImgQualityByFw fn) { g_pfnImgQualityByFw = fn; }
void ormel_SetIdentifyReportCallback(PFN_XrIdentifyReport fn) { g_pfnIdentifyReport = fn; }
void ormel_SetFingerStatusCallback(PFN_XrFingerStatus fn) { g_pfnFingerStatus = fn; }
