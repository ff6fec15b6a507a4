// CPortIntCtrl's port operations: the sensor board's port read and write for the
// host, and the INT frequency query; and the two port exports, FP_GetPort_Data
// and FP_SetPort_Data, which pass the host's values through.
//
// Callers: the two exports through CFpSensorTest, and the
// connection code, which hands the object each newly connected board. The
// object never calls the board library without a board: device value 0 answers
// 1 at once. Only the sign of the board library's port results is looked at.
#include "testapi/board/port_int_ctrl.h"

#include "brenvolta/fp_test_api.h"
#include "hardware/ormel_fp_sensor_api.h"
#include "testapi/core/fp_export.h"
#include "testapi/core/fp_sensor_test.h"
#include "testapi/core/globals.h"

namespace {

constexpr std::uint8_t kPortOk = 0;
constexpr std::uint8_t kPortNoBoard = 1;
constexpr std::uint8_t kPortLibraryError = 3;

std::uint8_t PortResult(std::int32_t libraryResult) {
    return libraryResult < 0 ? kPortLibraryError : kPortOk;
}

}  // namespace

void CPortIntCtrl::SetDevice(std::uintptr_t handle) { device = handle; }

std::uint8_t CPortIntCtrl::GetPortData(std::uint32_t value) {
    if (device == 0) return kPortNoBoard;
    return PortResult(UT_MP_PORT_Read(device, value));
}

std::uint8_t CPortIntCtrl::SetPortData(std::uint8_t first, std::uint8_t second) {
    if (device == 0) return kPortNoBoard;
    return PortResult(UT_MP_PORT_Write(device, first, second));
}

std::int32_t CPortIntCtrl::IntFrequency(std::uint32_t value) {
    UT_SetIntfrequency(device, 0);
    return UT_GetIntFrequency(device, &value);
}

std::uint8_t CFpSensorTest::GetPort_Data(std::uint32_t value) { return g_PortIntCtrl.GetPortData(value); }

std::uint8_t CFpSensorTest::SetPort_Data(std::uint8_t first, std::uint8_t second) {
    return g_PortIntCtrl.SetPortData(first, second);
}

FP_EXPORT std::uint8_t FP_GetPort_Data(std::uint32_t value) { return g_FpSensorTest.GetPort_Data(value); }

FP_EXPORT std::uint8_t FP_SetPort_Data(std::uint8_t first, std::uint8_t second) {
    return g_FpSensorTest.SetPort_Data(first, second);
}
