// The bubble, gradient and thickness test (FP_SensorComBTGTest) and its
// analysis step CFpSensorTest::BubbleImpurityDetect.
//
// The operator presses the rubber head onto the sensor; the module reports the
// press in its finger-detect mode and then delivers the image for the analysis
// (testapi/measure/btg_analysis.h), which the test shows in the host's test window
// (message 1534) and judges. On modules whose sensor sits on the power key the
// test also checks that the key follows the press and that the two lines to the
// embedded controller do not change with it.
// Invariants: every exit path releases the image buffer (a vector); the waits
// poll every 20 ms on the platform clock and end on a press, on a time-out of
// more than CountdownTime whole seconds, or on the host's close flag; the
// transport is back on the sensor board whenever the test returns.
#include <algorithm>
#include <cstdint>
#include <memory>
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
#include "testapi/core/wide_format.h"
#include "testapi/measure/btg_analysis.h"
#include "testapi/measure/image_window.h"
#include "testapi/measure/measure_output.h"
#include "testapi/measure/show_bmp.h"

namespace {

constexpr std::uint8_t kPinEcControl = 1;  // read on the measuring board
constexpr std::uint8_t kPinEcState = 2;    // read on the sensor board
constexpr DWORD kPollMs = 20;

// Bits of the power-key check word.
constexpr std::uint8_t kKeyNotReleased = 0x01;
constexpr std::uint8_t kKeyHighWhilePressed = 0x02;
constexpr std::uint8_t kKeyLowBeforePress = 0x04;
constexpr std::uint8_t kKeyReadFailed = 0x08;
constexpr std::uint8_t kEcStateChanged = 0x10;
constexpr std::uint8_t kEcControlChanged = 0x20;
constexpr std::uint8_t kEcReadFailed = 0x80;

bool CountdownPassed(DWORD start, std::uint32_t countdownSeconds) {
    return (GetTickCount() - start) / 1000 > countdownSeconds;
}

struct BtgSettings {
    std::uint32_t countdown, powerKeyTest, thicknessDiv, sensorScore, ecStateTest, ecControlTest;
};

BtgSettings ReadBtgSettings() {
    CIniConfig& ini = CIniConfig::Instance();
    return {ini.GetInt(L"TestOption", L"CountdownTime", 6), ini.GetInt(L"ComBTGTest", L"PowerKeyTest", 0),
            ini.GetInt(L"ComBTGTest", L"thicknessdiv", 25), ini.GetInt(L"ComBTGTest", L"Sensorscore", 52),
            ini.GetInt(L"GpioTest", L"EcStatePinTest", 0),  ini.GetInt(L"GpioTest", L"EcControlPinTest", 0)};
}

const wchar_t* OkNg(bool ok) { return ok ? L"OK" : L"NG"; }

}  // namespace

bool CFpSensorTest::GetPowerKeyLevel(std::uint8_t* level) {
    return ReadPinOnBoard(&g_SiuDevice, kModulePinPowerKey, level);
}

std::uint32_t CFpSensorTest::BubbleImpurityDetect(const std::uint8_t* image, std::uint8_t* bubbleOk,
                                                  std::uint8_t* gradientOk, std::uint8_t* thicknessOk) {
    const TestOptions& o = g_TestOptions;
    BtgInput in;
    in.image = image;
    in.width = o.SensorW;
    in.height = o.Sensorh;
    in.marginTop = o.SCREENT;
    in.marginBottom = o.SCREENB;
    in.marginLeft = o.SCREENL;
    in.marginRight = o.SCREENR;
    in.agc[0] = o.AGC1;
    in.agc[1] = o.AGC2;
    in.agc[2] = o.AGC3;
    in.agc[3] = o.AGC4;
    in.dac[0] = o.DAC1;
    in.dac[1] = o.DAC2;
    BtgLimits l;
    l.circleRadius = Circle_Radius;
    l.bigCircleRadius = BigCircle_Radius;
    l.smallCircleRadius = SmallCircle_Radius;
    l.deviationScale1 = MaxMinDeviationScale1;
    l.deviationScale2L = MaxMinDeviationScale2_L;
    l.deviationScale2R = MaxMinDeviationScale2_R;
    l.sanSheOffset = SanShe_Offset;
    l.whiteBadCount = WhiteBadCount;
    l.bubbleNumRatio = BubbleNumRatio;
    l.thicknessLow = T_Value_Low;
    l.thicknessHigh = T_Value_High;
    l.gradientLow = SquareValue_Low;
    l.gradientHigh = SquareValue_High;

    BtgResult r = BtgAnalyseImage(in, l);
    for (const BtgPost& post : r.posts) PostReportText(post.text, post.ok ? kColourPass : kColourFail);
    if (o.SaveResultData) g_ResultValues[4] = AnsiToWide(BtgResultValues(r).c_str());
    *bubbleOk = r.bubbleOk ? 1 : 0;
    *gradientOk = r.gradientOk ? 1 : 0;
    *thicknessOk = r.thicknessOk ? 1 : 0;

    if (o.SaveTestPic == 1 && SensorSizeUsable(in.width, in.height)) {
        auto bmp = std::make_unique<CMyShowBmp>();
        const std::wstring path = TestDataFolder(r.pass) + FpFormat(L"\\%s.bmp", g_ChipUid.c_str());
        if (bmp->SaveGrayImage(image, path) != CMyShowBmp::kBmpOk)
            g_MsgPoster.Post(FpFormat(L"Image not saved: cannot write %s", path.c_str()), kColourFail);
    }
    if (o.SaveItemTestData) {
        r.report += r.pass ? "\r\nTest Result OK\r\n" : "\r\nTest Result NG\r\n";
        const std::wstring file =
            TestDataFolder(r.pass) + FpFormat(L"\\SensorComBTGTest_XR%s.csv", g_SensorType.c_str());
        AppendTestDataBlock(file, "SensorSN:" + WideToAnsi(g_ChipUid.c_str()) + "\n" + r.report);
    }
    return r.pass ? 1 : 0;
}

int CFpSensorTest::SensorComBTGTest(std::uint8_t value) {
    g_MsgPoster.Post(L"\nStart bubble impurity detection", kColourInfo);
    const BtgSettings s = ReadBtgSettings();
    const int width = g_TestOptions.SensorW, height = g_TestOptions.Sensorh;

    ModuleCmdStopMode();
    if (!ModuleCmdEnterFdtDownMode() && !ModuleCmdEnterFdtDownMode()) {
        g_MsgPoster.Post(L"Enter FDT down mode fail.", kColourFail);
        return 0;
    }
    if (!SensorSizeUsable(width, height)) {
        // No image of this size can be read or judged: every verdict fails.
        PostReportText(SensorSizeText(width, height), kColourFail);
        g_ErrorCodes[8] = L"B12";
        g_ErrorCodes[9] = L"B13";
        g_ErrorCodes[10] = L"B14";
        g_MsgPoster.Post(L"FPBTG test NG", kColourFail);
        return 0;
    }
    std::vector<std::uint8_t> image(static_cast<size_t>(width) * static_cast<size_t>(height) * 2, 0);

    // The levels before the press.
    std::uint8_t check = 0, level = 0, ecState = 0, ecControl = 0;
    if (s.powerKeyTest) {
        if (!GetPowerKeyLevel(&level))
            check |= kKeyReadFailed;
        else if (level == 0)
            check |= kKeyLowBeforePress;
        if (s.ecStateTest && !ReadPinOnBoard(&g_DeviceConnected, kPinEcState, &ecState))
            check |= kEcReadFailed;
        if (s.ecControlTest && !ReadPinOnBoard(&g_SiuDevice, kPinEcControl, &ecControl))
            check |= kEcReadFailed;
    }

    SendMessageW(g_TestWindow, kMsgWaitStart, 0, 0);
    g_MsgPoster.Post(L"Please press the rubber head for test", kColourInfo);
    g_PressState = 1;
    DWORD start = GetTickCount();
    for (;;) {
        if (ModuleCmdGetFingerState() == 1) {
            g_PressState = 0;
            g_MsgPoster.Post(L"Hold on!!", kColourInfo);
            SendMessageW(g_TestWindow, kMsgWaitEnd, 1, 0);
            break;
        }
        if (CountdownPassed(start, s.countdown)) {
            g_ErrorCodes[7] = L"B11";
            g_PressState = 2;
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

    // The image the module takes for the analysis; a failed read leaves it black.
    std::fill(image.begin(), image.end(), 0);
    ModuleCmdReadImageAt(static_cast<std::uint16_t>(s.thicknessDiv),
                         static_cast<std::uint16_t>(s.sensorScore), image.data(),
                         static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    SendMessageW(g_TestWindow, kMsgShowImage, reinterpret_cast<WPARAM>(image.data()), value);

    std::uint8_t bubbleOk = 0, gradientOk = 0, thicknessOk = 0;
    bool pass = BubbleImpurityDetect(image.data(), &bubbleOk, &gradientOk, &thicknessOk) == 1;
    if (!bubbleOk) g_ErrorCodes[8] = L"B12";
    if (!gradientOk) g_ErrorCodes[9] = L"B13";
    if (!thicknessOk) g_ErrorCodes[10] = L"B14";
    g_MsgPoster.Post(FpFormat(L"Bubble: %s, Gradient: %s, Thickness: %s", OkNg(bubbleOk), OkNg(gradientOk),
                              OkNg(thicknessOk)),
                     pass ? kColourPass : kColourFail);

    if (s.powerKeyTest) {
        // The head is still pressed: the key must read low, the EC lines unchanged.
        std::uint8_t now = 0;
        if (s.ecStateTest) {
            if (!ReadPinOnBoard(&g_DeviceConnected, kPinEcState, &now))
                check |= kEcReadFailed;
            else if (now != ecState)
                check |= kEcStateChanged;
        }
        if (s.ecControlTest) {
            if (!ReadPinOnBoard(&g_SiuDevice, kPinEcControl, &now))
                check |= kEcReadFailed;
            else if (now != ecControl)
                check |= kEcControlChanged;
        }
        if (!GetPowerKeyLevel(&level))
            check |= kKeyReadFailed;
        else if (level == 1)
            check |= kKeyHighWhilePressed;

        g_MsgPoster.Post(L"\nRelease the pressed button of PowerKey", kColourInfo);
        g_PressState = 1;
        start = GetTickCount();
        for (;;) {
            if (GetPowerKeyLevel(&level) && level == 1) {
                g_PressState = 0;
                break;
            }
            if (CountdownPassed(start, s.countdown)) {
                if (level == 0) check |= kKeyNotReleased;
                g_ErrorCodes[7] = L"B11";
                g_PressState = 2;
                g_MsgPoster.Post(L"Wait timeout!!", kColourFail);
                SendMessageW(g_TestWindow, kMsgWaitEnd, 0, 0);
                break;
            }
            if (g_ForceClose == 1) {
                ExitAppTestModeWithRetry();  // the module leaves its app test mode
                return 0;
            }
            Sleep(kPollMs);
        }

        g_MsgPoster.Post(L"PowerKey pin test", kColourInfo);
        g_MsgPoster.Post(FpFormat(L"Before pressing the key, status: %s; \nPressing the key, status: %s; \n"
                                  L"Release the key, status: %s",
                                  OkNg(!(check & kKeyLowBeforePress)), OkNg(!(check & kKeyHighWhilePressed)),
                                  OkNg(!(check & kKeyNotReleased))),
                         kColourInfo);
        if (check != 0) {
            pass = false;
            g_ErrorCodes[13] = L"B20";
            if (check & kEcStateChanged)
                g_MsgPoster.Post(L"Short circuit of pin PowerKey and EC_STATE", kColourFail);
            else if (check & kEcControlChanged)
                g_MsgPoster.Post(L"Short circuit of pin PowerKey and EC_CONTROL", kColourFail);
            g_MsgPoster.Post(FpFormat(L"PowerKey pin test NG, powerKeyCheck=0x%02x", check), kColourFail);
        } else {
            g_MsgPoster.Post(L"PowerKey pin test OK", kColourPass);
        }
    }

    g_MsgPoster.Post(pass ? L"FPBTG test OK" : L"FPBTG test NG", pass ? kColourPass : kColourFail);
    return pass ? 1 : 0;
}

FP_EXPORT int FP_SensorComBTGTest(std::uint8_t value) { return g_FpSensorTest.SensorComBTGTest(value); }
