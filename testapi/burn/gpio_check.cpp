// The GPIO test (FP_GpioTest): the PowerKey, the EC_STATE and EC_CONTROL lines
// between the module and the measuring board, and the controller's RST line,
// as the section GpioTest of the test settings enables them.
//
// The module is reached on the sensor board (g_DeviceConnected), the other end
// of each line on the measuring board (g_SiuDevice); the transport is pointed
// at either for each pin command and always left on the sensor board. The
// first failing item ends the test with its code. The RST pulse restarts the
// module's controller, whose device leaves the bus and comes back: the download
// event is created and armed before the pulse, so an arrival that comes before
// the wait is not lost, and the host's connection sets it.
#include <cstdint>
#include <string>

#include "brenvolta/fp_test_api.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "testapi/board/module_commands.h"
#include "testapi/board/module_protocol.h"
#include "testapi/burn/download_event.h"
#include "testapi/burn/module_switch.h"
#include "testapi/core/fp_export.h"
#include "testapi/core/fp_sensor_test.h"
#include "testapi/core/globals.h"
#include "testapi/core/ini_config.h"
#include "testapi/core/wide_format.h"

namespace {

constexpr std::uint8_t kPinEcControl = 1;
constexpr std::uint8_t kPinEcState = 2;
constexpr DWORD kPollMs = 20;
constexpr DWORD kLineSettleMs = 50;
constexpr DWORD kRstPulseMs = 50;
constexpr DWORD kArrivalWaitMs = 5000;
constexpr DWORD kAfterArrivalMs = 200;

// EcPinTest results.
constexpr std::uint8_t kEcStateFailed = 1;
constexpr std::uint8_t kEcControlFailed = 2;
constexpr std::uint8_t kEcCommandFailed = 4;

void Post(const std::wstring& text, COLORREF colour = kColourInfo) { g_MsgPoster.Post(text, colour); }

bool Enabled(const wchar_t* key) { return CIniConfig::Instance().GetInt(L"GpioTest", key, 0) != 0; }

bool CountdownPassed(DWORD start, std::uint32_t countdownSeconds) {
    return (GetTickCount() - start) / 1000 > countdownSeconds;
}

enum class KeyWait { Reached, TimedOut, Abandoned };

// Polls the PowerKey every 20 ms until it reads `wanted`, the countdown runs out
// (B11, 1544 with 0) or the host closes the form (the module leaves its app
// test mode).
KeyWait WaitForKeyLevel(CFpSensorTest& self, std::uint8_t wanted, std::uint32_t countdown) {
    g_PressState = 1;
    const DWORD start = GetTickCount();
    for (;;) {
        std::uint8_t level = 0xFF;
        if (self.GetPowerKeyLevel(&level) && level == wanted) return KeyWait::Reached;
        if (CountdownPassed(start, countdown)) {
            g_PressState = 2;
            g_ErrorCodes[7] = L"B11";
            Post(L"Wait timeout!!", kColourFail);
            SendMessageW(g_TestWindow, kMsgWaitEnd, 0, 0);
            return KeyWait::TimedOut;
        }
        if (g_ForceClose == 1) {
            ExitAppTestModeWithRetry();
            return KeyWait::Abandoned;
        }
        Sleep(kPollMs);
    }
}

// One direction of a line: `driver` sets the pin, `reader` reads it back after
// the line settled. False in *mismatch when the level read differs.
bool DriveAndCompare(std::uintptr_t* driver, std::uintptr_t* reader, std::uint8_t pin, std::uint8_t level,
                     bool* mismatch) {
    if (!SetPinOnBoard(driver, pin, level)) return false;
    Sleep(kLineSettleMs);
    std::uint8_t read = 0;
    if (!ReadPinOnBoard(reader, pin, &read)) return false;
    if (read != level) *mismatch = true;
    return true;
}

// Both directions of one line, starting from the level the reader sees now.
bool LineTest(std::uintptr_t* driver, std::uintptr_t* reader, std::uint8_t pin, bool* failed) {
    std::uint8_t initial = 0;
    if (!ReadPinOnBoard(reader, pin, &initial)) return false;
    const std::uint8_t opposite = initial ? 0 : 1;
    return DriveAndCompare(driver, reader, pin, opposite, failed) &&
           DriveAndCompare(driver, reader, pin, opposite ? 0 : 1, failed);
}

bool ReadMcuStatus(std::uint8_t* status) { return ModuleCmdGetMcuStatus(status); }

}  // namespace

bool CFpSensorTest::PowerKeyTest() {
    Post(L"\nStart PowerKey test");
    const std::uint32_t countdown = CIniConfig::Instance().GetInt(L"TestOption", L"CountdownTime", 6);
    std::uint8_t level = 0;
    if (!GetPowerKeyLevel(&level)) return false;
    if (level == 0) {
        Post(L"Before press, the PowerKey level is low", kColourFail);
        return false;
    }
    Post(L"Press the button of PowerKey");
    SendMessageW(g_TestWindow, kMsgWaitStart, 0, 0);
    if (WaitForKeyLevel(*this, 0, countdown) != KeyWait::Reached) return false;
    g_PressState = 0;
    SendMessageW(g_TestWindow, kMsgWaitEnd, 1, 0);
    Post(L"Release the pressed button of PowerKey");
    SendMessageW(g_TestWindow, kMsgWaitStart, 1, 0);
    if (WaitForKeyLevel(*this, 1, countdown) != KeyWait::Reached) return false;
    g_PressState = 0;
    SendMessageW(g_TestWindow, kMsgWaitEnd, 2, 0);
    return true;
}

std::uint8_t CFpSensorTest::EcPinTest() {
    const bool state = Enabled(L"EcStatePinTest");
    const bool control = Enabled(L"EcControlPinTest");
    Post(L"");
    std::uint8_t result = 0;
    if (control) {
        Post(L"Start EC_CONTROL pin test");
        bool failed = false;
        if (!LineTest(&g_DeviceConnected, &g_SiuDevice, kPinEcControl, &failed)) return kEcCommandFailed;
        if (failed) result |= kEcControlFailed;
    }
    if (state) {
        Post(L"Start EC_STATE pin test");
        bool failed = false;
        if (!LineTest(&g_SiuDevice, &g_DeviceConnected, kPinEcState, &failed)) return kEcCommandFailed;
        if (failed) result |= kEcStateFailed;
    }
    return result;
}

std::uint8_t CFpSensorTest::McuRstPinTest() {
    Post(L"\nStart mcu RST pin test");
    std::uint8_t status = 0;
    if (!ReadMcuStatus(&status)) return 0;
    if (status & 0x01) {
        // The reset flag of an earlier restart is still up: read it once more.
        if (!ReadMcuStatus(&status)) return 0;
        if (status & 0x01) {
            Post(FpFormat(L"Get the mcu status value: 0x%02x", status), kColourFail);
            return 0;
        }
    }

    SetTransportDevice(&g_SiuDevice);
    std::uint8_t initial = 1;
    const std::wstring tail = g_SiuVersion.size() >= 8 ? g_SiuVersion.substr(g_SiuVersion.size() - 8) : L"";
    if (tail != L"20220825" && tail != L"20221205" && !ModuleCmdReadPinLevel(kModulePinRst, &initial)) {
        Post(L"Get RST pin level failed.", kColourFail);
        SetTransportDevice(&g_DeviceConnected);
        return 0;
    }
    // Armed before the pulse: the controller may be back before the wait starts.
    DownloadEventCreate();
    DownloadEventArm();
    const std::uint8_t opposite = initial ? 0 : 1;
    bool pulsed = ModuleCmdSetPinLevel(kModulePinRst, opposite);
    if (!pulsed) {
        ModuleCmdSetPinLevel(kModulePinRst, initial);
    } else {
        Sleep(kRstPulseMs);
        pulsed = ModuleCmdSetPinLevel(kModulePinRst, initial);
    }
    if (!pulsed) {
        DownloadEventClose();
        SetTransportDevice(&g_DeviceConnected);
        return 0;
    }
    DownloadEventAwaitModule(kArrivalWaitMs);
    DownloadEventClose();
    Sleep(kAfterArrivalMs);
    SetTransportDevice(&g_DeviceConnected);

    if (!ReadMcuStatus(&status) && !ReadMcuStatus(&status)) return 0;
    if (status & 0x01) return 1;
    Post(FpFormat(L"Get the mcu status value: 0x%02x", status), kColourFail);
    return 0;
}

int CFpSensorTest::GpioTest(std::uint8_t) {
    if (Enabled(L"PowerKeyTest")) {
        if (!PowerKeyTest()) {
            g_ErrorCodes[13] = L"B20";
            Post(L"PowerKey test failed!!", kColourFail);
            return 0;
        }
        Post(L"PowerKey test OK", kColourPass);
    }

    const bool state = Enabled(L"EcStatePinTest");
    const bool control = Enabled(L"EcControlPinTest");
    if (state || control) {
        const std::uint8_t result = EcPinTest();
        SetTransportDevice(&g_DeviceConnected);
        switch (result) {
            case 0:
                Post(state && control ? L"Both EC_STATE and EC_CONTROL pin test OK!!"
                     : control        ? L"EC_CONTROL pin test OK!!"
                                      : L"EC_STATE pin test OK!!",
                     kColourPass);
                break;
            case kEcStateFailed:
                Post(L"EC_STATE pin test failed!!", kColourFail);
                g_ErrorCodes[15] = L"B22";
                return 0;
            case kEcControlFailed:
                Post(L"EC_CONTROL pin test failed!!", kColourFail);
                g_ErrorCodes[16] = L"B23";
                return 0;
            case kEcStateFailed | kEcControlFailed:
                Post(L"Both EC_STATE and EC_CONTROL pin test failed!!", kColourFail);
                g_ErrorCodes[15] = L"B22";
                g_ErrorCodes[16] = L"B23";
                return 0;
            default:
                Post(L"USB communication abnormality!!", kColourFail);
                g_ErrorCodes[0] = L"B00";
                return 0;
        }
    }

    if (Enabled(L"McuResetPinTest")) {
        if (McuRstPinTest() != 1) {
            g_ErrorCodes[14] = L"B21";
            Post(L"MCU RST pin test failed!!", kColourFail);
            return 0;
        }
        Post(L"MCU RST pin test OK", kColourPass);
    }

    if (!EnterAppTestModeWithRetry()) Post(L"Enter app test mode failed.", kColourFail);
    return 1;
}

FP_EXPORT int FP_GpioTest(std::uint8_t ignored) { return g_FpSensorTest.GpioTest(ignored); }
