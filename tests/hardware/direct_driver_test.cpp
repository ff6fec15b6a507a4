// The module on its own driver: found by the driver's interface class, opened
// anew for each transfer, driven with the three device-control codes, and with
// open failures injectable.
#include <gtest/gtest.h>

#include "platform/device_io.h"
#include "platform/setupapi.h"
#include "platform/winusb.h"
#include "tests/hardware/sim_answers.h"
#include "tests/support/sim_module_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Drives the simulated module with the Win32 calls a host would make. Direct() gives the profile,
// Open() a fresh handle and Control() one complete open, transfer and close. No handle outlives a
// transfer, so a pending answer has to be held beyond the handle that asked for it.
SimModuleProfile Direct() {
    SimModuleProfile p;
    p.directDriver = true;
    p.usb.pid = kDirectModulePid;
    return p;
}

HANDLE Open(SimModuleFixture& sim) {
    return CreateFileW(sim.station().ModuleRecord().interfacePath.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                       nullptr);
}

BOOL Control(DWORD code, Bytes in, Bytes* out, SimModuleFixture& sim) {
    HANDLE h = Open(sim);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    DWORD got = 0;
    // Empty input goes down as a null pointer with size 0. The size of out is the capacity
    // offered, and it is not shrunk to the bytes received.
    const BOOL ok = DeviceIoControl(h, code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()),
                                    out ? out->data() : nullptr, out ? static_cast<DWORD>(out->size()) : 0,
                                    &got, nullptr);
    // CloseHandle may overwrite the thread's last error, so the transfer's own error is saved and
    // restored for callers that check it after Control returns.
    const DWORD error = GetLastError();
    CloseHandle(h);
    SetLastError(error);
    return ok;
}

TEST(DirectDriver, TransfersWithTheThreeControlCodes) {
    SimModuleFixture sim(Direct());
    HDEVINFO set = SetupDiGetClassDevsW(&kModuleDriverInterfaceClass, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA itf{};
    // SetupAPI rejects the structure unless cbSize is set first.
    itf.cbSize = sizeof itf;
    EXPECT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &kModuleDriverInterfaceClass, 0, &itf));
    SetupDiDestroyDeviceInfoList(set);
    EXPECT_EQ(sim.station().SensorBoard(), nullptr);

    // The last byte is the XOR of everything after the start byte: 00^03^82^75^01 = F5. The
    // expected answer follows the same rule: 00^01^04 = 05.
    EXPECT_EQ(Control(kModuleIoctlWrite, {0x02, 0x00, 0x03, 0x82, 0x75, 0x01, 0xF5}, nullptr, sim), TRUE);
    Bytes answer(64, 0);
    EXPECT_EQ(Control(kModuleIoctlRead, {}, &answer, sim), TRUE);  // the answer waited across the reopen
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 5), (Bytes{0x02, 0x00, 0x01, 0x04, 0x05}));
    EXPECT_TRUE(sim.module().InTestMode());

    Bytes state(5, 0xFF);
    EXPECT_EQ(
        Control(kModuleIoctlWriteRead, {0x00, 0x01, 0x02, 0x00, 0x03, 0x82, 0x75, 0x02, 0xF6}, &state, sim),
        TRUE);
    EXPECT_EQ(state[4], 1);  // in app test mode

    // Same frame as before, but the two bytes ahead of it are 01 00 instead of 00 01, and the call
    // is refused.
    EXPECT_EQ(
        Control(kModuleIoctlWriteRead, {0x01, 0x00, 0x02, 0x00, 0x03, 0x82, 0x75, 0x02, 0xF6}, &state, sim),
        FALSE);
    EXPECT_EQ(Control(0x442000, {}, &state, sim), FALSE);
    EXPECT_EQ(Control(kModuleIoctlRead, {}, &answer, sim), FALSE);  // nothing pending: the driver's time-out
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
}

TEST(DirectDriver, OpenFailuresAreInjectable) {
    SimModuleFixture sim(Direct());
    sim.station().DirectDriver()->FailOpens(5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Open(sim), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    HANDLE h = Open(sim);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // Refused opens count too: five failures plus the one that succeeded.
    EXPECT_EQ(sim.station().DirectDriver()->Opens(), 6u);
}

}  // namespace
