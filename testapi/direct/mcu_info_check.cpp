// The controller information test of the module-direct tool (FP_McuInfoTest):
// the controller's unique id and firmware version, the sensor's firmware
// version, chip id, image width and height, each read with the checksummed
// exchange and posted; optionally the firmware version compared with the
// configured one; the image size then stored in the options for the image
// tests.
//
// Invariants: the first failing step ends the test with its own red line;
// nothing is stored unless every step succeeded and the size is one the image
// buffers can take (1 to 255 each, at most 25600 pixels); no result code is
// stored.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "brenvolta/fp_test_api.h"
#include "testapi/core/fp_export.h"
#include "testapi/core/globals.h"
#include "testapi/core/ini_config.h"
#include "testapi/core/text_log.h"
#include "testapi/core/wide_format.h"
#include "testapi/direct/module_comm.h"
#include "testapi/measure/image_window.h"

namespace {

// One information read (0x80 with a sub-command) into a zeroed 10-byte buffer.
bool ReadInfo(std::uint8_t sub, std::uint8_t (&data)[10]) {
    std::fill(std::begin(data), std::end(data), 0);
    const std::vector<std::uint8_t> frame = ModuleDirectFrame(0x80, {sub});
    return g_ModuleComm.ReadWithCrc(frame.data(), static_cast<std::uint32_t>(frame.size()), data,
                                    sizeof data) != 0;
}

int Fail(const wchar_t* line) {
    ModuleDirectReport(line, kColourFail);
    return 0;
}

}  // namespace

int CModuleComm::McuInfoTest() {
    g_MsgPoster.Post(L"\nStart getting mcu and sensor information", kColourInfo);

    std::uint8_t uid[64] = {};
    const std::vector<std::uint8_t> uidFrame = ModuleDirectFrame(0x36, {});
    const int uidBytes =
        ReadWithCrc(uidFrame.data(), static_cast<std::uint32_t>(uidFrame.size()), uid, sizeof uid);
    if (uidBytes == 0) return Fail(L"Getting mcu uid NG");
    std::wstring uidText;
    for (int i = 0; i < uidBytes; ++i) uidText += FpFormat(L"%02x", uid[i]);
    ModuleDirectReport(L"MCU UID info: " + uidText, kColourInfo);

    std::wstring mcuVersion;
    if (!ModuleDirectReadVersion(0x30, 128, &mcuVersion)) return Fail(L"Getting mcu firmware version NG");
    ModuleDirectReport(L"MCU firmware version: " + mcuVersion, kColourInfo);

    CIniConfig& ini = CIniConfig::Instance();
    const std::uint32_t check = ini.GetInt(L"VersionCheck", L"OpenCheck", 0);
    const std::wstring expected = ini.GetString(L"VersionCheck", L"FwVersion", L"");
    if (check == 1 && mcuVersion != expected) {
        ModuleDirectReport(L"Does not match the firmware version: " + expected, kColourFail);
        return 0;
    }

    std::wstring sensorVersion;
    if (!ModuleDirectReadVersion(0x31, 64, &sensorVersion))
        return Fail(L"Getting sensor firmware version NG");
    ModuleDirectReport(L"Sensor firmware version: " + sensorVersion, kColourInfo);

    std::uint8_t data[10];
    if (!ReadInfo(0x05, data)) return Fail(L"Getting sensor chip id NG");
    ModuleDirectLog(FpFormat(L"Chipid[0],[1]: %x,%x", data[0], data[1]));
    ModuleDirectReport(FpFormat(L"ChipID: XR%x", data[1] * 256 + data[0]), kColourInfo);

    if (!ReadInfo(0x03, data)) return Fail(L"Getting sensorw NG");
    const std::uint32_t width = data[0];
    if (!ReadInfo(0x04, data)) return Fail(L"Getting sensorh NG");
    const std::uint32_t height = data[0];
    ModuleDirectReport(FpFormat(L"SensorW: %d, SensorH: %d", width, height), kColourInfo);
    // The size becomes the image buffers of the later tests.
    if (!SensorSizeUsable(static_cast<int>(width), static_cast<int>(height))) {
        ModuleDirectReport(
            AnsiToWide(SensorSizeText(static_cast<int>(width), static_cast<int>(height)).c_str()),
            kColourFail);
        return 0;
    }
    g_TestOptions.SensorW = static_cast<std::uint16_t>(width);
    g_TestOptions.Sensorh = static_cast<std::uint16_t>(height);
    g_MsgPoster.Post(L"Getting mcu and sensor information OK", kColourPass);
    return 1;
}

FP_EXPORT int FP_McuInfoTest() { return g_ModuleComm.McuInfoTest(); }
