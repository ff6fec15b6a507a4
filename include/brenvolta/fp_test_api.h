/* The public interface of the test library (libBrenvoltaFpTestApi.so, the
 * BrenvoltaFpTestApi.dll of the production station): its FP_ exports, its
 * exported class, and the window messages and colours a host handles.
 *
 * A host loads the library and calls the exports on one thread at a time; the
 * library reports progress to the host's windows (FP_SetLogger,
 * FP_SetWindowsHandle) with the messages below. Every unit of the library that
 * defines an export includes this header, so a definition that drifts from its
 * prototype does not compile; it is the only declaration of the exports.
 * Plain C (C99 and later) as far as the exports go; the records the messages
 * point at and the exported class are C++ and need a C++ host. */
#ifndef BRENVOLTA_FP_TEST_API_H
#define BRENVOLTA_FP_TEST_API_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#if defined(__GNUC__)
#define FP_TEST_API __attribute__((visibility("default")))
#else
#define FP_TEST_API
#endif

/* The host's window handle: the platform layer's HWND. */
struct PlatWindowTag;
typedef struct PlatWindowTag* FpWindow;

/* Window messages of the library to the host. */
enum {
    FP_MSG_LOG_TEXT = 1527,       /* posted to the log window: wParam = the MsgSlot of the line */
    FP_MSG_LOG_CLOSE = 1528,      /* posted to the log window: close request */
    FP_MSG_SHOW_IMAGE = 1534,     /* sent to the test window: wParam = 8-bit image of the sensor size */
    FP_MSG_ERROR_CODES = 1541,    /* sent: wParam = text of the joined error codes */
    FP_MSG_WAIT_START = 1543,     /* sent: the test waits for the operator (wParam 0 press, 1 release) */
    FP_MSG_WAIT_END = 1544,       /* sent: the wait is over (wParam 1 press, 2 release, 0 time-out) */
    FP_MSG_PROGRESS_POS = 0x0402, /* PBM_SETPOS to the progress bar: wParam = position (percent) */
    FP_MSG_PROGRESS_TEXT = 0x05F0 /* sent to the progress bar: lParam = its ProgressTextRecord */
};

/* Colours of the log lines (RGB values: red in the low byte). */
enum {
    FP_COLOUR_INFO = 0,    /* black: information */
    FP_COLOUR_FAIL = 250,  /* red 250/0/0: failures and warnings */
    FP_COLOUR_PASS = 38400 /* green 0/150/0: passes */
};

#ifdef __cplusplus
extern "C" {
#endif

/* Settings and the host's windows. */
FP_TEST_API void FP_UpdateConfigFilePath(void); /* re-reads AppConfig.ini */
FP_TEST_API void FP_SetLogger(FpWindow window);
FP_TEST_API void FP_DeleteLogger(void);
FP_TEST_API void FP_SetWindowsHandle(FpWindow window);

/* Connection, identity, result. Text buffers are the host's: 61 characters
 * for the serial number, 20 for the version, each with its terminating zero. */
FP_TEST_API int FP_ConnectToUSBDevice(uint8_t ignored);    /* 1 connected, 0 not */
FP_TEST_API int FP_DisconnectToUSBDevice(uint8_t ignored); /* always 1 */
FP_TEST_API uint8_t FP_SensorInitial(void);                /* 0 ready, 2 failed */
FP_TEST_API void FP_ForceToCloseForm(uint8_t value);
FP_TEST_API int FP_GetFirmwareInfo(uint8_t versionIndex); /* 1 ok, 0 failed */
FP_TEST_API void FP_GetLibVersion(wchar_t* out);
FP_TEST_API void FP_GetSensorSN(wchar_t* out);
FP_TEST_API void FP_GetQRCode(const wchar_t* code);
FP_TEST_API int FP_GetTestResultInfo(uint8_t hostPassed); /* 1, or 0 when leaving the test mode failed */

/* Ports of the sensor board: 0 ok, 1 not connected, 3 library error. */
FP_TEST_API uint8_t FP_GetPort_Data(uint32_t value);
FP_TEST_API uint8_t FP_SetPort_Data(uint8_t first, uint8_t second);

/* Tests on the sensor board: 1 pass, 0 fail. */
FP_TEST_API int FP_SensorCurrentTest(uint8_t ignored);
FP_TEST_API int FP_SensorFDTtest(uint8_t ignored);
FP_TEST_API int FP_SensorBadTest(uint8_t ignored);
FP_TEST_API int FP_SensorComBTGTest(uint8_t value);
FP_TEST_API int FP_IntResetTest(uint8_t ignored);
FP_TEST_API int FP_GpioTest(uint8_t ignored);
FP_TEST_API int FP_SignatureVerifyTest(uint8_t ignored);
FP_TEST_API int FP_BurnFirmware(uint8_t appIndex); /* 1 burnt, 0 failed */
/* The finger's image rated for quality and valid area; on the module-direct
 * tool it runs there. */
FP_TEST_API int FP_ImgQualityTest(void);

/* Tests of the module on its own driver: 1 pass, 0 fail. */
FP_TEST_API int FP_IntTest(void);
FP_TEST_API int FP_McuInfoTest(void);
FP_TEST_API int FP_ResetTest(void);
FP_TEST_API int FP_SNRTest(void);
FP_TEST_API int FP_sensorbad_test(void);

/* Saves an 8-bit image of the sensor size (its address) as a BMP file (the
 * address of its wide name): 1 written, 0 not. */
FP_TEST_API int FP_SaveBmpPicfile(uintptr_t image, uintptr_t fileName);

#ifdef __cplusplus
} /* extern "C" */

#include <string>

/* The line a FP_MSG_LOG_TEXT post points at: one slot of the library's ring of
 * 256, overwritten by the 256th post after it. */
struct MsgSlot {
    std::wstring text;
    uint32_t style = 0;
    uint32_t colour = 0;
};

/* The text of a progress bar that FP_MSG_PROGRESS_TEXT points at. */
struct ProgressTextRecord {
    std::wstring text;
    uint32_t flags = 0; /* bits 0-1 background mode, bit 2 gradient, bit 3 percentage */
    uint32_t colourA = 0, colourB = 0, textColour = 0;
};

/* The exported class: no data and no methods of its own; only its two
 * assignment operators are exported (decorated names). Each returns the object
 * itself and copies nothing. */
class CBrenvoltaFpTestApi {
  public:
    FP_TEST_API CBrenvoltaFpTestApi& operator=(const CBrenvoltaFpTestApi& other);
    FP_TEST_API CBrenvoltaFpTestApi& operator=(CBrenvoltaFpTestApi&& other);
};
#endif /* __cplusplus */

#endif /* BRENVOLTA_FP_TEST_API_H */
