// The image-quality test of the sensor-board tool (FP_ImgQualityTest): the
// operator presses a finger, the module delivers one image (16 bits a pixel
// for sensor type 6113, converted to 8 bits), the host's test window shows it
// (message 1534) and CModuleComm::CheckImageQuality rates it. On the
// module-direct tool the export runs CModuleComm::ImgQualityTest instead.
//
// Invariants: the settings' size is checked before any buffer is made; an
// image counts as read only when the module delivered all of it; the wait
// polls every 20 ms on the platform clock and ends on a finger, after more
// than CountdownTime seconds (code B11) or on the host's close flag; a failed
// read or rating stores B18; every buffer is released on every exit.
#include <cstdint>
#include <vector>

#include "brenvolta/fp_test_api.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "testapi/board/module_commands.h"
#include "testapi/burn/module_switch.h"
#include "testapi/core/fp_export.h"
#include "testapi/core/fp_sensor_test.h"
#include "testapi/core/globals.h"
#include "testapi/core/ini_config.h"
#include "testapi/core/text_log.h"
#include "testapi/direct/image_depth.h"
#include "testapi/direct/image_quality.h"
#include "testapi/direct/module_comm.h"
#include "testapi/measure/image_window.h"

namespace {

constexpr DWORD kPollMs = 20;

int ImageNg() {
    g_MsgPoster.Post(L"Image quality test NG", kColourFail);
    g_ErrorCodes[11] = L"B18";
    return 0;
}

}  // namespace

int CFpSensorTest::ImgQualityTest() {
    if (g_ToolType != 0) return g_ModuleComm.ImgQualityTest();
    g_MsgPoster.Post(L"\nStart image quality test", kColourInfo);
    const int width = g_TestOptions.SensorW, height = g_TestOptions.Sensorh;
    const std::uint32_t countdown = CIniConfig::Instance().GetInt(L"TestOption", L"CountdownTime", 6);

    ModuleCmdStopMode();
    if (!ModuleCmdEnterFdtDownMode() && !ModuleCmdEnterFdtDownMode()) {
        g_MsgPoster.Post(L"Enter FDT down mode fail.", kColourFail);
        return 0;
    }
    if (!SensorSizeUsable(width, height)) {
        // No image of this size can be read or rated.
        g_MsgPoster.Post(AnsiToWide(SensorSizeText(width, height).c_str()), kColourFail);
        return ImageNg();
    }

    g_MsgPoster.Post(L"Please press your finger for test", kColourInfo);
    const DWORD start = GetTickCount();
    SendMessageW(g_TestWindow, kMsgWaitStart, 0, 0);
    g_PressState = 1;
    for (;;) {
        if (ModuleCmdGetFingerState() == 1) break;
        if (static_cast<double>(GetTickCount() - start) / 1000.0 > static_cast<double>(countdown)) {
            g_PressState = 2;
            g_ErrorCodes[7] = L"B11";
            g_MsgPoster.Post(L"Wait timeout!!", kColourFail);
            SendMessageW(g_TestWindow, kMsgWaitEnd, 0, 0);
            return 0;
        }
        if (g_ForceClose == 1) {
            ExitAppTestModeWithRetry();  // the module leaves its app test mode
            return 0;
        }
        Sleep(kPollMs);
    }
    g_PressState = 0;
    g_MsgPoster.Post(L"Hold on!!", kColourInfo);
    SendMessageW(g_TestWindow, kMsgWaitEnd, 1, 0);

    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> image(pixels, 0);
    bool pass = false;
    if (BoardImageIs16Bit()) {
        std::vector<std::uint16_t> image16(pixels, 0);
        const auto bytes = static_cast<std::uint32_t>(pixels * 2);
        if (ModuleCmdReadImage(reinterpret_cast<std::uint8_t*>(image16.data()), bytes) == bytes) {
            Convert16To8Bit(reinterpret_cast<const std::int16_t*>(image16.data()),
                            static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                            image.data());
            SendMessageW(g_TestWindow, kMsgShowImage, reinterpret_cast<WPARAM>(image.data()), 0);
            pass = g_ModuleComm.CheckImageQuality(image.data()) == 1;
        }
    } else if (ModuleCmdReadImage(image.data(), static_cast<std::uint32_t>(pixels)) == pixels) {
        SendMessageW(g_TestWindow, kMsgShowImage, reinterpret_cast<WPARAM>(image.data()), 0);
        pass = g_ModuleComm.CheckImageQuality(image.data()) == 1;
    }
    if (!pass) return ImageNg();
    g_MsgPoster.Post(L"Image quality test OK", kColourPass);
    return 1;
}

FP_EXPORT int FP_ImgQualityTest() { return g_FpSensorTest.ImgQualityTest(); }
