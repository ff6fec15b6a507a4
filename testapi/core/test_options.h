// TestOptions: the global options record (sensor size, screen margins, save
// switches and path, gain and DAC values).
//
// One instance, g_TestOptions (testapi/core/globals.h). The constructor sets the
// values below; CFpSensorTest::LoadTestSettings overwrites the fields that
// have an INI key from section TestOption of the test-settings file. The record
// holds texts, so its size is not fixed.
#pragma once

#include <cstdint>
#include <string>

struct TestOptions {
    std::uint32_t FirstValue = 9;     // no reader in this system
    std::uint32_t SecondValue = 2;    // no reader in this system
    bool SaveResultData = false;      // tests store measured values in the result table
    std::wstring SavePath = L"C:\\";  // folder of the result file; the key's default is empty
    std::uint32_t Reserved1 = 0;
    std::uint16_t SensorW = 0;  // image width in pixels
    std::uint16_t Sensorh = 0;  // image height in pixels
    std::uint8_t SCREENT = 0;   // border widths left out by the image tests
    std::uint8_t SCREENB = 0;
    std::uint8_t SCREENL = 0;
    std::uint8_t SCREENR = 0;
    std::uint32_t SaveItemTestData = 0;  // tests write their per-test data files
    std::uint32_t SaveTestPic = 0;       // the bubble analysis saves its images
    std::wstring SpareText1;
    std::uint32_t Reserved2 = 0;
    std::uint16_t DAC1 = 0;
    std::uint16_t DAC2 = 0;
    std::uint8_t AGC1 = 0;
    std::uint8_t AGC2 = 0;
    std::uint8_t AGC3 = 0;
    std::uint8_t AGC4 = 0;
    std::wstring SpareText2;
};
