// The current test (FP_SensorCurrentTest): working and sleep current and
// voltage of the module, measured by the measuring board.
//
// Current and voltage are read on the measuring board (g_SiuDevice); the sleep
// and wake-up commands and the USB suspend delay go to the sensor board that
// carries the module (g_DeviceConnected). Every range is inclusive. The sleep
// current is the smallest positive sample after the first (the first sample is
// taken whatever its value, so a first sample of 0 fixes the minimum at 0);
// while it lies outside its range, up to six further samples are taken.
// Invariants: every step runs whatever the earlier ones gave (no early exit);
// the transport is on the sensor board whenever the transport lock is free, and
// the test leaves it there with the suspend delay at 10000 ms;
// g_SleepCurrentSamples holds the first five samples of this run.
#include <cstdint>

#include "brenvolta/fp_test_api.h"
#include "hardware/ormel_fp_sensor_api.h"
#include "platform/clock.h"
#include "platform/winusb.h"
#include "testapi/board/module_commands.h"
#include "testapi/board/module_protocol.h"
#include "testapi/core/fp_export.h"
#include "testapi/core/fp_sensor_test.h"
#include "testapi/core/globals.h"
#include "testapi/core/wide_format.h"

namespace {

constexpr int kStoredSamples = 5;
constexpr int kLastSample = 11;
constexpr std::uint32_t kSampleIntervalMs = 200;
constexpr ULONG kSleepSuspendDelayMs = 10;
constexpr ULONG kNormalSuspendDelayMs = 10000;

bool InRange(float value, float low, float high) { return low <= value && value <= high; }

// Sets the suspend delay of the sensor board's WinUSB interface; the result is
// not evaluated.
void SetSuspendDelay(WINUSB_INTERFACE_HANDLE usb, ULONG ms) {
    WinUsb_SetPowerPolicy(usb, SUSPEND_DELAY, sizeof ms, &ms);
}

}  // namespace

int CFpSensorTest::SensorCurrentTest(std::uint8_t) {
    g_MsgPoster.Post(L"\nStart current test", kColourInfo);
    bool pass = true;
    // Reads one value on the measuring board: the transport is held across the
    // switch and back, so it is on the sensor board whenever another thread may
    // send; a failed read gives 0 and fails the test.
    auto onSiu = [&](bool (*read)(float*), float& value) {
        ModuleTransportLock hold;
        SetTransportDevice(&g_SiuDevice);
        value = 0;
        if (!read(&value)) {
            value = 0;
            pass = false;
        }
        SetTransportDevice(&g_DeviceConnected);
    };

    // Working mode, on the measuring board.
    float workCurrent = 0, workVoltage = 0;
    onSiu(ModuleCmdReadCurrent, workCurrent);
    Sleep(1);
    onSiu(ModuleCmdReadVoltage, workVoltage);
    const std::wstring work = FpFormat(L"Work mode, Current: %.3fmA, Voltage: %.3fV",
                                       static_cast<double>(workCurrent), static_cast<double>(workVoltage));
    if (InRange(workCurrent, WorkCurrentL, WorkCurrentH) &&
        InRange(workVoltage, WorkVoltageL, WorkVoltageH)) {
        g_MsgPoster.Post(work, kColourInfo);
    } else {
        pass = false;
        g_MsgPoster.Post(work, kColourFail);
    }

    // Sleep mode: the module sleeps, the sensor board may suspend after 10 ms.
    const auto usb = reinterpret_cast<WINUSB_INTERFACE_HANDLE>(UT_GetWinUSBHandle(g_DeviceConnected));
    {
        ModuleTransportLock hold;
        SetTransportDevice(&g_DeviceConnected);
        ModuleCmdEnterSleep();
    }
    SetSuspendDelay(usb, kSleepSuspendDelayMs);
    Sleep(kSampleIntervalMs);

    float sleepVoltage = 0, sample = 0;
    onSiu(ModuleCmdReadVoltage, sleepVoltage);
    Sleep(1);
    onSiu(ModuleCmdReadCurrent, sample);
    float minimum = sample;
    g_SleepCurrentSamples[0] = sample;
    for (int n = 2; n <= kLastSample; ++n) {
        if (n > kStoredSamples && InRange(minimum, SleepCurrentL, SleepCurrentH)) break;
        Sleep(kSampleIntervalMs);
        onSiu(ModuleCmdReadCurrent, sample);
        if (n <= kStoredSamples) g_SleepCurrentSamples[n - 1] = sample;
        if (sample > 0 && sample < minimum) minimum = sample;
    }
    const std::wstring sleep = FpFormat(L"Sleep mode, Current: %.3fmA, Voltage: %.3fV",
                                        static_cast<double>(minimum), static_cast<double>(sleepVoltage));
    if (InRange(minimum, SleepCurrentL, SleepCurrentH) &&
        InRange(sleepVoltage, SleepVoltageL, SleepVoltageH)) {
        g_MsgPoster.Post(sleep, kColourInfo);
    } else {
        pass = false;
        g_MsgPoster.Post(sleep, kColourFail);
    }

    // Back to work.
    SetSuspendDelay(usb, kNormalSuspendDelayMs);
    {
        ModuleTransportLock hold;
        SetTransportDevice(&g_DeviceConnected);
        ModuleCmdWakeUp();
    }

    if (pass) {
        g_MsgPoster.Post(L"CurrentTest OK", kColourPass);
    } else {
        g_ErrorCodes[5] = L"B07";
        g_MsgPoster.Post(L"CurrentTest NG", kColourFail);
    }
    if (g_TestOptions.SaveResultData)
        g_ResultValues[1] = FpFormat(L"%.3f,%.3f,%.3f,%.3f", static_cast<double>(workCurrent),
                                     static_cast<double>(workVoltage), static_cast<double>(minimum),
                                     static_cast<double>(sleepVoltage));
    return pass ? 1 : 0;
}

FP_EXPORT int FP_SensorCurrentTest(std::uint8_t flag) { return g_FpSensorTest.SensorCurrentTest(flag); }
