// The INT and reset test (FP_IntResetTest): CPortIntCtrl::IntResetCheck and
// its report.
//
// A reset must bring a written sensor register back to its default, and the
// sensor must raise its INT event after a reset. The check writes 0x3A to
// register 0xFD, resets the sensor and expects the register to have changed,
// then reads the INT event status, giving the interrupt a second chance after a
// second reset. It runs on whatever transport SetTransportDevice last chose.
// Results: 0 pass, 1 interrupt failure ("B01"), 2 reset failure ("B02").
#include <cstdint>

#include "brenvolta/fp_test_api.h"
#include "platform/clock.h"
#include "testapi/board/module_commands.h"
#include "testapi/board/port_int_ctrl.h"
#include "testapi/core/fp_export.h"
#include "testapi/core/fp_sensor_test.h"
#include "testapi/core/globals.h"
#include "testapi/core/wide_format.h"

namespace {

constexpr std::uint8_t kTestRegister = 0xFD;
constexpr std::uint8_t kTestValue = 0x3A;
constexpr std::uint8_t kCheckPass = 0, kCheckInt = 1, kCheckReset = 2;

}  // namespace

std::uint8_t CPortIntCtrl::IntResetCheck() {
    ModuleCmdWakeSensor();

    ModuleCmdWriteRegister(kTestRegister, kTestValue);
    std::uint8_t value = ModuleCmdReadRegister(kTestRegister);
    if (value != kTestValue) {
        ModuleCmdWriteRegister(kTestRegister, kTestValue);
        value = ModuleCmdReadRegister(kTestRegister);
        if (value != kTestValue) {
            g_MsgPoster.Post(FpFormat(L"Write register err, wdata=0x%02x, sfrData=0x%02x", kTestValue, value),
                             kColourFail);
            return kCheckReset;
        }
    }

    if (!ModuleCmdResetSensor()) {
        g_MsgPoster.Post(L"Reset sensor fail", kColourFail);
        return kCheckReset;
    }
    value = ModuleCmdReadRegister(kTestRegister);
    if (value == kTestValue) {
        value = ModuleCmdReadRegister(kTestRegister);
        if (value == kTestValue) {
            g_MsgPoster.Post(FpFormat(L"Reset sensor fail, wdata=0x%02x, sfrData=0x%02x", kTestValue, value),
                             kColourFail);
            return kCheckReset;
        }
    }

    Sleep(60);
    std::uint8_t status = ModuleCmdGetIntStatus();
    if (status == 0) {
        if (!ModuleCmdResetSensor()) {
            g_MsgPoster.Post(L"Reset sensor fail", kColourFail);
            return kCheckInt;
        }
        status = ModuleCmdGetIntStatus();
        if (status == 0) {
            g_MsgPoster.Post(FpFormat(L"Get the INT event status is 0x%02x", status), kColourFail);
            return kCheckInt;
        }
    }
    ModuleCmdResetApp();
    Sleep(300);
    return kCheckPass;
}

int CFpSensorTest::IntResetTest(std::uint8_t) {
    g_MsgPoster.Post(L"\nStart int and reset pin test", kColourInfo);
    switch (g_PortIntCtrl.IntResetCheck()) {
        case kCheckPass:
            g_MsgPoster.Post(FpFormat(L"Int and reset test: %s", L"OK"), kColourPass);
            return 1;
        case kCheckInt:
            g_MsgPoster.Post(FpFormat(L"Int test: %s", L"NG"), kColourFail);
            g_ErrorCodes[1] = L"B01";
            return 0;
        default:
            g_MsgPoster.Post(FpFormat(L"Reset test: %s", L"NG"), kColourFail);
            g_ErrorCodes[2] = L"B02";
            return 0;
    }
}

FP_EXPORT int FP_IntResetTest(std::uint8_t flag) { return g_FpSensorTest.IntResetTest(flag); }
