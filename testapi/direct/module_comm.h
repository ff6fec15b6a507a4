// CModuleComm: the module-communication object of the module-direct tool.
//
// One global instance, g_ModuleComm (testapi/core/globals.h). It has no data: every
// transfer opens the module anew through its driver (look the device path up
// by hardware id, stop the biometric service, open, one device-control
// request, close), so nothing survives a transfer and a module plugged in
// again is found by the next one. The transfer layer and the 'p' register
// frames are in module_comm.cpp, the test-mode commands in test_mode.cpp, the
// older tests in their own units (int_test, mcu_info_test, reset_test,
// snr_test, security_verify, the older bad-point test).
//
// Result conventions: a transfer returns 0 done, -2 module not opened, -3
// request failed; a mode command 0 success, 1 write failed, 2 no success
// answer; a test 1 pass, 0 fail. Only the exports' thread calls these, one at a
// time: g_ModuleHandle is a single global.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/win_types.h"

// Transfer results.
inline constexpr int kTransferDone = 0;
inline constexpr int kTransferNotOpened = -2;
inline constexpr int kTransferFailed = -3;
// Mode-command results.
inline constexpr int kModeOk = 0;
inline constexpr int kModeWriteFailed = 1;
inline constexpr int kModeNoSuccess = 2;

// Device-control code of the driver's combined write and read (the write and
// read codes are in module_protocol.h).
inline constexpr std::uint32_t kModuleCtlWriteRead = 0x442048;

// Finger states of the 's' query that the finger waits act on.
inline constexpr int kFingerStatePresent = 5;
inline constexpr int kFingerStateNeedsReset = 11;

// The module driver's device-interface class.
extern const GUID ModuleDriverInterfaceClass;
// The handle of the transfer under way; INVALID_HANDLE_VALUE between transfers.
extern HANDLE g_ModuleHandle;
// One-time application-reset flags of the SNR test ([0]), its variant ([1])
// and the image-quality test ([2]); 1 at load, cleared by the one reset each
// allows per process.
extern std::uint8_t g_ResetOnceFlags[3];

class CModuleComm {
  public:
    CModuleComm() {}
    ~CModuleComm() {}

    // --- Transfer layer (module_comm.cpp)
    int WriteData(const std::uint8_t* bytes, std::uint32_t count);
    // The buffer receives what the driver delivers; callers zero it first.
    int ReadData(std::uint8_t* buffer, std::uint32_t capacity);
    // `request` starts with the driver's two bytes 00 01, then the frame.
    int WriteReadData(const std::uint8_t* request, std::uint32_t requestCount, std::uint8_t* answer,
                      std::uint32_t capacity);
    // 0 with the path of the first present device whose hardware id contains
    // `fragment` stored in *slot; otherwise a Windows error (259: none matches).
    // An empty fragment matches nothing.
    std::uint32_t FindDevicePath(std::wstring* slot, const std::wstring& fragment);
    // Stops "wbiosrvc" when it is not stopped; failures are ignored.
    void StopBiometricService();
    // Writes `frame` and reads a 64-byte answer (with the retries of the
    // exchange); the number of data bytes of an answer whose length and checksum
    // are right, copied into `out`; 0 on any failure, with nothing copied for a
    // length of 0, above the 64-byte answer or above `capacity`.
    int ReadWithCrc(const std::uint8_t* frame, std::uint32_t length, std::uint8_t* out,
                    std::uint32_t capacity);
    // Frames of command 0x82 'p' with `data` after the 'p': the write's result;
    // SendPFrameRead reads into the caller's buffer and always returns 0.
    int SendPFrame(const std::uint8_t* data, std::uint32_t count);
    int SendPFrameRead(const std::uint8_t* data, std::uint32_t count, std::uint8_t* answer,
                       std::uint32_t capacity);
    // The register's value; 0 when the module gave no success answer.
    std::uint8_t ReadRegister(std::uint8_t reg);
    // As ReadRegister, and whether a success answer carried the value.
    bool ReadRegisterChecked(std::uint8_t reg, std::uint8_t* value);
    int WriteRegister(std::uint8_t reg, std::uint8_t value);
    // Open once into g_DeviceConnected and close it again; nothing calls them.
    int OpenDeviceByIdList();
    int CloseDevice();

    // --- Test-mode commands (test_mode.cpp)
    int EnterAppTestMode();
    int ExitAppTestMode();
    int ExitAppWriteRead();
    // 1 when the combined transfer failed, else 0 with *state set (nonzero: in
    // the app test mode).
    int GetTestModeState(std::uint8_t* state);
    int EnterFdtDownMode();
    int Wakeup();
    int ResetApp();
    // -1 when the write failed, otherwise the state byte of the answer.
    int GetFingerState();
    // Images into the caller's buffer (width x height bytes, or x 2 for the
    // 16-bit ones): 0 copied; 1 when the write or the read failed or the answer
    // is not a success answer carrying the whole image, the buffer then zeroed;
    // also 1, with nothing sent or written, for a size whose transfer (image and
    // answer header) does not fit 32 bits.
    int ReadImage(std::uint8_t* buffer, std::uint16_t width, std::uint16_t height);
    int ReadImage16(std::uint8_t* buffer, std::uint16_t width, std::uint16_t height);
    int ReadRawImage16(std::uint8_t* buffer, std::uint16_t width, std::uint16_t height, std::uint8_t mode);

    // --- Older tests behind exports; they store no result code.
    int IntTest();
    int McuInfoTest();
    int ResetTest();
    int SNRTest();
    int SNRTest2();
    int SensorBadPointTest();
    // Security-data verification: 1 verified, 0 not.
    int SecurityDataVerify();
    // 0 acknowledged with success, 1 write failed, 2 no success answer.
    int SrvCheckVerifyData();

    // --- SNR statistics (snr_check.cpp). margins: top, bottom, left, right.
    float ComputeNoise(const std::uint16_t* const* frames, const int margins[4], int width, int height,
                       int n);
    float ComputeSignal(const std::uint16_t* average, const int margins[4], int width, int height);
    float ComputeNoise2(const std::uint16_t* const* frames, std::uint16_t width, std::uint16_t height, int n);
    float ComputeSignal2(const std::uint16_t* average, const int margins[4], int width, int height);

    // --- Image quality (image_quality.cpp, sensor_model_setup.cpp)
    // The image-quality test of this tool: 1 pass, 0 fail; no result code.
    int ImgQualityTest();
    // Rates the 8-bit image of SensorW x Sensorh pixels with the library the
    // sensor type chooses and compares quality and area with the thresholds:
    // 1 pass, 0 fail.
    int CheckImageQuality(const std::uint8_t* image);
    // The algorithm library's fixed record, stores and buffers, then its init;
    // the results are not examined.
    void InitAlgorithmLibrary();
    // The sensor library's setup routine of g_SensorType; nothing for a type
    // outside the table.
    void SelectSensorModelSetup();

    // An 8-bit grey BMP of width x height pixels (image_depth.cpp); false when
    // the file cannot be written.
    bool SaveGrayBmp(const char* fileName, const std::uint8_t* pixels, int width, int height);
};

// Puts the module into its app test mode when a module's run starts (two
// tries, 10 ms apart; the failure posted) and logs the library version. True
// when the module is ready.
bool ModuleDirectEnterTestMode();
// Takes the module out of its app test mode at the end of a module's run:
// ExitAppTestMode, then ExitAppWriteRead, confirmed through GetTestModeState
// with up to four more tries. True when the module left the mode.
bool ExitAppTestModeDirect();

// Helpers of the module-direct units.
// The command frame of `command` with `payload` (at most a few bytes).
std::vector<std::uint8_t> ModuleDirectFrame(std::uint8_t command,
                                            std::initializer_list<std::uint8_t> payload);
// Answer byte 0 is 0x02 and byte 3 (the status) is 0x04.
bool ModuleDirectIsSuccess(const std::uint8_t* answer);
// Appends an entry to the running text log "testresult.txt".
void ModuleDirectLog(const std::wstring& text);
// Posts the line to the host's log window in `colour` and appends it to the
// text log.
void ModuleDirectReport(const std::wstring& text, COLORREF colour);

// Reads a version text with the checksummed exchange: command `command`
// (0x30 controller, 0x31 sensor) into a zeroed buffer of `capacity` bytes, the
// data up to its first zero byte as 8-bit text of the system code page. False
// when the exchange failed.
bool ModuleDirectReadVersion(std::uint8_t command, std::uint32_t capacity, std::wstring* text);

// The sensor reset frame (0x82 'r'), and the judgement of its answer after it
// was written: wait 10 ms and read a zeroed 64-byte `answer`; when that is not
// a success answer, write the frame again, wait 20 ms and read again. True for
// a success answer.
std::vector<std::uint8_t> ModuleDirectResetSensorFrame();
bool ModuleDirectResetSensorAnswered(std::uint8_t* answer);

// Ascending in-place sort of `count` values.
void SortU16(std::uint16_t* values, int count);
