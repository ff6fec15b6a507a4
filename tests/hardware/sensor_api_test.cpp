// The sensor-board library through its C interface, on a simulated station: it
// finds boards by hardware id, hands out references whose record holds the
// interface path at byte 8, moves frames through the boards' pipes, reaches the
// ports, and fails cleanly once a board has left the bus.
#include "hardware/ormel_fp_sensor_api.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/clock.h"
#include "platform/winusb.h"
#include "tests/hardware/sim_answers.h"
#include "tests/support/sim_module_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

uintptr_t Connect(const wchar_t* id) {
    uintptr_t ref = 0;
    if (UT_FindSensorDeviceW(&ref, id) != 0) return 0;
    return UT_ConnectSensorDeviceW(ref);
}

// One frame out, one read of `size` bytes back; empty when either failed.
Bytes Exchange(uintptr_t board, std::uint8_t command, const Bytes& payload, uint32_t size = 64) {
    const Bytes f = SimEncodeRequest(command, payload);
    if (UT_BulkWrite(board, f.data(), static_cast<uint32_t>(f.size())) != 0) return {};
    Bytes b(size, 0);
    if (UT_BulkRead(board, b.data(), size) != 0) return {};
    return b;
}

TEST(SensorApi, IsItsOwnSharedObject) {
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&UT_BulkWrite), &info), 0);
    EXPECT_NE(std::strstr(info.dli_fname, "libOrmelFpSensorApi.so"), nullptr) << info.dli_fname;
}

TEST(SensorApi, FindsBoardsByHardwareId) {
    SimModuleFixture sim;
    uintptr_t ref = 0, siu = 0;
    ASSERT_EQ(UT_FindSensorDeviceW(&ref, L"VID_7A3C&PID_9E69"), 0);
    const wchar_t* path = reinterpret_cast<const wchar_t*>(ref + 8);
    EXPECT_EQ(std::wstring(path), sim.station().ModuleRecord().interfacePath);
    uintptr_t again = 0;
    ASSERT_EQ(UT_FindSensorDeviceW(&again, L"vid_7a3c&pid_9e69"), 0);
    EXPECT_EQ(again, ref);  // one record per device, stable
    ASSERT_EQ(UT_FindSensorDeviceW(&siu, L"VID_C251&PID_2203"), 0);
    EXPECT_NE(siu, ref);

    uintptr_t untouched = 0x1234;
    for (const wchar_t* id : {L"VID_7A3C&PID_A658", L"", static_cast<const wchar_t*>(nullptr)})
        EXPECT_NE(UT_FindSensorDeviceW(&untouched, id), 0);
    EXPECT_EQ(untouched, 0x1234u);
    EXPECT_NE(UT_FindSensorDeviceW(nullptr, L"VID_7A3C&PID_9E69"), 0);
    EXPECT_EQ(UT_ConnectSensorDeviceW(0), 0u);
    EXPECT_EQ(UT_ConnectSensorDeviceW(ref + 1), 0u);  // not a reference of the library

    sim.station().UnplugModule();
    EXPECT_NE(UT_FindSensorDeviceW(&again, L"VID_7A3C&PID_9E69"), 0);
    EXPECT_EQ(UT_ConnectSensorDeviceW(ref), 0u);  // known reference, device gone
}

TEST(SensorApi, FramesGoThroughTheBoard) {
    SimModuleFixture sim;
    const uintptr_t board = Connect(L"VID_7A3C&PID_9E69");
    ASSERT_NE(board, 0u);
    const Bytes ack = Exchange(board, 0x82, {'u', 1}, 32);
    ASSERT_EQ(ack.size(), 32u);
    EXPECT_EQ(Bytes(ack.begin(), ack.begin() + 6), (Bytes{0x02, 0x00, 0x01, 0x04, 0x05, 0x00}));
    EXPECT_TRUE(sim.module().InTestMode());
    ASSERT_EQ(sim.module().Requests().size(), 1u);
    EXPECT_EQ(sim.module().Received()[0].bytes, (Bytes{0x02, 0x00, 0x03, 0x82, 0x75, 0x01, 0xF5}));

    // A read smaller than the answer gets its first bytes.
    const Bytes head = Exchange(board, 0x30, {}, 8);
    EXPECT_EQ(Bytes(head.begin(), head.begin() + 4), (Bytes{0x02, 0x00, 0x33, 0x04}));

    // No answer: the read fails after the library's time-out, on the simulated clock.
    Bytes b(32, 0);
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(UT_BulkRead(board, b.data(), 32), 1);
    EXPECT_GE(GetTickCount64() - start, static_cast<ULONGLONG>(UT_BULK_READ_TIMEOUT_MS));
    EXPECT_EQ(b, Bytes(32, 0));

    EXPECT_EQ(UT_BulkWrite(board, nullptr, 3), -1);
    EXPECT_EQ(UT_BulkWrite(0, ack.data(), 3), -1);
    EXPECT_EQ(UT_CloseSensorDevice(board), 0);
    EXPECT_EQ(UT_CloseSensorDevice(board), -1);
    EXPECT_EQ(UT_BulkRead(board, b.data(), 32), -1);
}

TEST(SensorApi, BoardThatLeftTheBusNeedsANewConnection) {
    SimModuleFixture sim;
    const uintptr_t board = Connect(L"VID_7A3C&PID_9E69");
    ASSERT_NE(board, 0u);
    sim.station().UnplugModule();
    const Bytes f = SimEncodeRequest(0x30, {});
    EXPECT_EQ(UT_BulkWrite(board, f.data(), static_cast<uint32_t>(f.size())), 1);
    sim.station().PlugModule();
    EXPECT_EQ(UT_BulkWrite(board, f.data(), static_cast<uint32_t>(f.size())), 1);
    const uintptr_t fresh = Connect(L"VID_7A3C&PID_9E69");
    ASSERT_NE(fresh, 0u);
    EXPECT_NE(fresh, board);
    EXPECT_FALSE(Exchange(fresh, 0x30, {}).empty());
    UT_CloseSensorDevice(board);
    UT_CloseSensorDevice(fresh);
}

TEST(SensorApi, UnplugBetweenTwoCommands) {
    SimModuleFixture sim;
    sim.module().InjectFault(SimFault::Of(SimFaultKind::UnplugAfter).Times(1));
    const uintptr_t board = Connect(L"VID_7A3C&PID_9E69");
    EXPECT_FALSE(Exchange(board, 0x30, {}).empty());  // answered, then gone
    EXPECT_FALSE(sim.station().ModulePresent());
    EXPECT_TRUE(Exchange(board, 0x30, {}).empty());
    UT_CloseSensorDevice(board);
}

TEST(SensorApi, PortsIntFrequencyAndPowerPolicy) {
    SimModuleFixture sim;
    const uintptr_t board = Connect(L"VID_7A3C&PID_9E69");
    ASSERT_NE(board, 0u);
    EXPECT_EQ(UT_MP_PORT_Write(board, 7, 0xA5), 0);
    EXPECT_EQ(UT_MP_PORT_Read(board, 7), 0xA5);
    EXPECT_EQ(sim.station().SensorBoard()->Port(7), 0xA5);
    EXPECT_LT(UT_MP_PORT_Read(board, 0x100), 0);
    EXPECT_LT(UT_MP_PORT_Read(0, 7), 0);
    EXPECT_LT(UT_MP_PORT_Write(0, 7, 1), 0);

    uint32_t hz = 0;
    EXPECT_EQ(UT_SetIntfrequency(board, 0x12345), 0);
    EXPECT_EQ(UT_GetIntFrequency(board, &hz), 0);
    EXPECT_EQ(hz, 0x12345u);
    sim.station().SensorBoard()->SetMeasuredIntFrequency(50);
    EXPECT_EQ(UT_GetIntFrequency(board, &hz), 0);
    EXPECT_EQ(hz, 50u);

    // The board handle is a platform device handle; the WinUSB handle takes power policies.
    EXPECT_EQ(PlatUsbDeviceOf(reinterpret_cast<HANDLE>(board)), sim.station().ModuleDevice());
    const uintptr_t usb = UT_GetWinUSBHandle(board);
    ASSERT_NE(usb, 0u);
    ULONG delay = 10;
    EXPECT_TRUE(
        WinUsb_SetPowerPolicy(reinterpret_cast<WINUSB_INTERFACE_HANDLE>(usb), SUSPEND_DELAY, 4, &delay));
    EXPECT_EQ(sim.station().SensorBoard()->SuspendDelay(), 10u);

    sim.station().UnplugModule();
    EXPECT_LT(UT_MP_PORT_Read(board, 7), 0);
    UT_CloseSensorDevice(board);
    EXPECT_EQ(UT_GetWinUSBHandle(board), 0u);
}

}  // namespace
