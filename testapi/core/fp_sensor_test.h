// CFpSensorTest: the main test object behind most exports, and TestSettings,
// the thresholds it holds.
//
// One global instance, g_FpSensorTest (testapi/core/globals.h). Its storage starts
// zero-filled and the constructor does nothing, so every threshold is 0 until
// LoadTestSettings runs (FP_SensorInitial). Each method is defined in the unit
// of its own feature (settings, logger, connection, each test ...); this header
// declares them all, so that the exports read as one table.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win_types.h"

// Thresholds of the current, bad-point, finger-detect and bubble/gradient/
// thickness tests, in field order. Integer fields keep the low bits of the INI
// value; float fields are 32-bit. Fields of section FDTtestpro carry the prefix
// fdt_ (the same key names exist in section SensorBadTest).
struct TestSettings {
    // ComBTGTest
    std::uint16_t MaxMinDeviationScale1 = 0;
    std::uint16_t MaxMinDeviationScale2_L = 0;
    std::uint16_t MaxMinDeviationScale2_R = 0;
    std::uint16_t Circle_Radius = 0;
    std::uint16_t BigCircle_Radius = 0;
    std::uint16_t SmallCircle_Radius = 0;
    std::uint8_t SanShe_Offset = 0;
    std::uint8_t WhiteBadCount = 0;
    float BubbleNumRatio = 0;
    std::uint16_t T_Value_Low = 0;
    std::uint16_t T_Value_High = 0;
    float SquareValue_Low = 0;
    float SquareValue_High = 0;
    // CurrentTest (mA, V)
    float WorkCurrentL = 0;
    float WorkCurrentH = 0;
    float WorkVoltageL = 0;
    float WorkVoltageH = 0;
    float SleepCurrentL = 0;
    float SleepCurrentH = 0;
    float SleepVoltageL = 0;
    float SleepVoltageH = 0;
    // SensorBadTest
    std::uint16_t firstbadmax = 0;
    std::uint16_t firstbadmin = 0;
    std::uint16_t secondbadmax = 0;
    std::uint16_t secondbadmin = 0;
    std::uint16_t firstbadcnt = 0;
    std::uint16_t secondbadcnt = 0;
    float avgstd = 0;
    std::uint16_t avgbadcnt = 0;
    std::uint16_t dacmin = 0;
    std::uint16_t dacmax = 0;
    std::uint16_t secdacstep = 0;
    std::uint16_t BadLocalRow = 0;
    std::uint16_t SmallBadMaxcount = 0;
    std::uint16_t BadLocalCol = 0;
    // FDTtestpro
    std::uint16_t fdt_firstbadmax = 0;
    std::uint16_t fdt_firstbadmin = 0;
    std::uint16_t fdt_secondbadmax = 0;
    std::uint16_t fdt_secondbadmin = 0;
    std::uint16_t fdt_firstbadcnt = 0;
    std::uint16_t fdt_secondbadcnt = 0;
    std::uint16_t fdt_avgstd = 0;  // an integer here, a float in SensorBadTest
    std::uint16_t fdt_avgbadcnt = 0;
    std::uint16_t fdt_secfdastep = 0;
};

class CFpSensorTest : public TestSettings {
  public:
    CFpSensorTest() {}
    ~CFpSensorTest() {}

    // The device reference that the board library's device search fills in and
    // its connect call takes (the address of a record of that library).
    std::uintptr_t DeviceRef = 0;

    // --- Settings (testapi/core/ini_config.cpp, testapi/core/test_settings.cpp)
    void UpdateConfigFilePath();
    void LoadTestSettings();

    // --- Host windows (testapi/core/msg_poster.cpp)
    void SetLogger(HWND window);
    void DeleteLogger();
    void SetWindowsHandle(HWND window);

    // --- Connection
    int ConnectToUSBDevice(std::uint8_t ignored);
    int DisconnectToUSBDevice(std::uint8_t ignored);
    bool FindBridgeDevice();
    std::wstring GetHardwareIds();

    // --- Initialisation, identity, result
    std::uint8_t SensorInitial();
    void ForceToCloseForm(std::uint8_t value);
    int GetFirmwareInfo(std::uint8_t versionIndex);
    void GetLibVersion(wchar_t* out);
    void GetSensorSN(wchar_t* out);
    int GetTestResultInfo(std::uint8_t hostPassed);

    // --- Ports
    std::uint8_t GetPort_Data(std::uint32_t value);
    std::uint8_t SetPort_Data(std::uint8_t first, std::uint8_t second);

    // --- Tests
    int SensorCurrentTest(std::uint8_t ignored);
    int SensorFDTtest(std::uint8_t ignored);
    int SensorBadTest(std::uint8_t ignored);
    int SensorComBTGTest(std::uint8_t value);
    int GpioTest(std::uint8_t ignored);
    int IntResetTest(std::uint8_t ignored);
    int SignatureVerifyTest(std::uint8_t ignored);
    int ImgQualityTest();
    // Steps of the tests: the bubble, gradient and thickness analysis of one
    // rubber-head image (1 when all three verdicts pass), and the PowerKey level
    // read on the measuring board (the transport goes back to the sensor board).
    std::uint32_t BubbleImpurityDetect(const std::uint8_t* image, std::uint8_t* bubbleOk,
                                       std::uint8_t* gradientOk, std::uint8_t* thicknessOk);
    bool GetPowerKeyLevel(std::uint8_t* level);
    // Items of the GPIO test: PowerKey press and release, the EC lines (0 pass,
    // bit 0 EC_STATE failed, bit 1 EC_CONTROL failed, 4 a pin command failed), the
    // RST pulse (1 pass).
    bool PowerKeyTest();
    std::uint8_t EcPinTest();
    std::uint8_t McuRstPinTest();
    // Steps of the signature test: the signing and provisioning sequence, and the
    // module's verification of the security data it holds (1 pass).
    int SignAndVerify();
    int CheckSecurityData();

    // --- Firmware and images
    int BurnFirmware(std::uint8_t appIndex);
    static DWORD DownloadFirmwareThread(LPVOID appIndex);
    int SaveBmpPicfile(std::uintptr_t image, std::uintptr_t fileName);
};
