// The simulated USB bus as SetupAPI, CreateFileW and WinUSB show it: devices are
// listed by setup class, interface class and enumerator in bus order, their
// properties follow the two-call pattern, and plugging and unplugging reach
// listeners, enumerations and open handles.
#include "platform/usb_bus.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/device_io.h"
#include "platform/setupapi.h"
#include "platform/winusb.h"
#include "tests/support/sim_module_fixture.h"

namespace {

// The bridge has a setup class of its own, which gives the listing test a device that the USB
// setup class must leave out.
SimModuleProfile WithBridge() {
    SimModuleProfile p;
    p.bridge = true;
    return p;
}

// The instance ids of a device set, in order.
std::vector<std::wstring> InstanceIds(HDEVINFO set) {
    std::vector<std::wstring> ids;
    // SetupAPI checks cbSize on the way in, so it has to be set before the first call.
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
        wchar_t id[260];
        EXPECT_TRUE(SetupDiGetDeviceInstanceIdW(set, &dev, id, 260, nullptr));
        ids.emplace_back(id);
    }
    // The last call made is the enumeration that ended the loop, so this error tells running out
    // of devices from any other failure.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    return ids;
}

// A filter that matches nothing still gives a valid, empty set. Only bad arguments give
// INVALID_HANDLE_VALUE, so those cases call SetupAPI directly instead of coming through here.
std::vector<std::wstring> List(const GUID* cls, const wchar_t* enumerator, DWORD flags) {
    HDEVINFO set = SetupDiGetClassDevsW(cls, enumerator, nullptr, flags);
    EXPECT_NE(set, INVALID_HANDLE_VALUE);
    std::vector<std::wstring> ids = InstanceIds(set);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    return ids;
}

// Enumerator, device id and instance, split by backslashes. The lists below compare whole vectors,
// so the order module, SIU, bridge counts as well.
const std::wstring kModule = L"USB\\VID_7A3C&PID_9E69\\6&2F0A3C&0&1";
const std::wstring kSiu = L"USB\\VID_C251&PID_2203\\7&1B2C3D&0&2";
const std::wstring kBridge = L"USB\\VID_0BDA&PID_5813\\5&3A2B1C&0&3";

TEST(UsbBus, EnumeratesByClassAndEnumerator) {
    SimModuleFixture sim(WithBridge());
    using V = std::vector<std::wstring>;
    EXPECT_EQ(List(&kBoardInterfaceClass, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE),
              (V{kModule, kSiu}));
    EXPECT_EQ(List(&kBridgeSetupClass, nullptr, DIGCF_PRESENT), (V{kBridge}));
    EXPECT_EQ(List(&kUsbSetupClass, nullptr, DIGCF_PRESENT), (V{kModule, kSiu}));
    // The enumerator is given in lower case although the ids start with USB: the match ignores
    // case. It also crosses setup classes, so the bridge is included.
    EXPECT_EQ(List(nullptr, L"usb", DIGCF_PRESENT | DIGCF_ALLCLASSES), (V{kModule, kSiu, kBridge}));
    EXPECT_EQ(List(nullptr, L"PCI", DIGCF_PRESENT | DIGCF_ALLCLASSES), V{});
    EXPECT_EQ(List(&kModuleDriverInterfaceClass, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE), V{});

    sim.station().UnplugSiu();
    EXPECT_EQ(List(&kBoardInterfaceClass, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE), (V{kModule}));
    // Without DIGCF_PRESENT the unplugged SIU is still listed, in its old place.
    EXPECT_EQ(List(&kBoardInterfaceClass, nullptr, DIGCF_DEVICEINTERFACE), (V{kModule, kSiu}));

    // With no class given, DIGCF_ALLCLASSES is required, so this call is refused instead of
    // listing everything.
    EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(UsbBus, PropertiesFollowTheTwoCallPattern) {
    SimModuleFixture sim;
    HDEVINFO set =
        SetupDiGetClassDevsW(&kBoardInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVINFO_DATA dev{};
    // One byte short on purpose: a wrong structure size is refused before any device is returned.
    dev.cbSize = sizeof dev - 1;
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &dev));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    dev.cbSize = sizeof dev;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &dev));

    DWORD type = 0, need = 0;
    // The first call passes no buffer and only learns the size, here in bytes; the second call
    // fetches the data.
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &dev, SPDRP_HARDWAREID, &type, nullptr, 0, &need));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // The length is given because the text holds zeros and would otherwise end at the first. It is
    // 30 characters with the revision, a zero, 21 without it, and two closing zeros: 54.
    const std::wstring expected(L"USB\\VID_7A3C&PID_9E69&REV_0100\0USB\\VID_7A3C&PID_9E69\0\0", 54);
    ASSERT_EQ(need, expected.size() * sizeof(wchar_t));
    std::vector<wchar_t> ids(need / sizeof(wchar_t));
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set, &dev, SPDRP_HARDWAREID, &type,
                                                  reinterpret_cast<BYTE*>(ids.data()), need, nullptr));
    EXPECT_EQ(type, REG_MULTI_SZ);
    EXPECT_EQ(std::wstring(ids.data(), ids.size()), expected);

    wchar_t small[8];
    EXPECT_FALSE(SetupDiGetDeviceInstanceIdW(set, &dev, small, 8, &need));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // This size is in characters, not bytes: the id has 34, and the closing zero makes 35.
    EXPECT_EQ(need, kModule.size() + 1);

    SP_DEVICE_INTERFACE_DATA itf{};
    itf.cbSize = sizeof itf;
    // No device is named, so index 0 is the first interface of this class in the whole set, which
    // is the module's.
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &kBoardInterfaceClass, 0, &itf));
    EXPECT_EQ(itf.Flags, SPINT_ACTIVE);
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &itf, nullptr, 0, &need, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<std::uint8_t> buf(need);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buf.data());
    // cbSize must be the size of the fixed structure, not of the buffer with the path behind it,
    // so even 4 more is refused.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) + 4;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &itf, detail, need, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &itf, detail, need, nullptr, nullptr));
    // The path is the instance id in lower case with each backslash turned into #, followed by #
    // and the interface class. It must equal the path in the device's record, which the other
    // tests open.
    EXPECT_EQ(std::wstring(detail->DevicePath),
              L"\\\\?\\usb#vid_7a3c&pid_9e69#6&2f0a3c&0&1#{3B1E7C52-8D4F-4A61-9C2E-5F7A0B6D1E23}");
    EXPECT_EQ(std::wstring(detail->DevicePath), sim.station().ModuleRecord().interfacePath);
    SetupDiDestroyDeviceInfoList(set);
    // A set can be destroyed once; the second call must notice that the handle is gone.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
}

TEST(UsbBus, UnreadableHardwareIds) {
    SimModuleFixture sim;
    PlatUsbDeviceRecord r = sim.station().ModuleRecord();
    // Only the id property is affected: the device is still enumerated, and the read below fails
    // with ERROR_INVALID_DATA. The buffer is far larger than the ids, so size cannot be the cause.
    r.hardwareIdsReadable = false;
    PlatUsbSetRecord(sim.station().ModuleDevice(), r);
    HDEVINFO set =
        SetupDiGetClassDevsW(&kBoardInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &dev));
    BYTE buf[1040];
    EXPECT_FALSE(
        SetupDiGetDeviceRegistryPropertyW(set, &dev, SPDRP_HARDWAREID, nullptr, buf, sizeof buf, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    SetupDiDestroyDeviceInfoList(set);
}

TEST(UsbBus, PlugAndUnplugReachListenersAndHandles) {
    SimModuleFixture sim;
    std::vector<std::pair<PlatUsbDeviceId, bool>> events;
    // The listener writes into events by reference, so it must be removed before events goes out
    // of scope. The station was declared earlier and is torn down later.
    const int token = PlatUsbAddListener(
        [&](PlatUsbDeviceId id, bool arrived, const std::wstring&) { events.emplace_back(id, arrived); });
    const PlatUsbDeviceId id = sim.station().ModuleDevice();
    // Copied before the unplug, because the same path is tried with the device present, absent and
    // back again.
    const std::wstring path = sim.station().ModuleRecord().interfacePath;

    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(PlatUsbDeviceOf(h), id);
    EXPECT_TRUE(PlatUsbFunctionOf(h));

    EXPECT_TRUE(sim.station().UnplugModule());
    EXPECT_FALSE(sim.station().UnplugModule());  // already gone: no second notice
    // A handle stays bound to the connection it was opened on. It remains a handle to be closed,
    // but no longer leads to a device.
    EXPECT_FALSE(PlatUsbFunctionOf(h));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);

    EXPECT_TRUE(sim.station().PlugModule());
    EXPECT_FALSE(PlatUsbFunctionOf(h));  // the old handle stays dead after re-enumeration
    // The path is the same after the return, so opening it anew is how a program gets the device
    // back.
    HANDLE h2 =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h2, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(PlatUsbFunctionOf(h2));
    PlatUsbRemoveListener(token);
    // Exactly two notices: the refused second unplug added none, and the device keeps its id when
    // it is plugged in again.
    EXPECT_EQ(events, (std::vector<std::pair<PlatUsbDeviceId, bool>>{{id, false}, {id, true}}));
    CloseHandle(h);
    CloseHandle(h2);
}

TEST(UsbBus, WinUsbPowerPolicyIsRecordedByTheDevice) {
    SimModuleFixture sim;
    HANDLE h = CreateFileW(sim.station().ModuleRecord().interfacePath.c_str(), GENERIC_READ | GENERIC_WRITE,
                           0, nullptr, OPEN_EXISTING, 0, nullptr);
    WINUSB_INTERFACE_HANDLE usb = nullptr;
    ASSERT_TRUE(WinUsb_Initialize(h, &usb));
    ULONG delay = 10;
    EXPECT_TRUE(WinUsb_SetPowerPolicy(usb, SUSPEND_DELAY, sizeof delay, &delay));
    // The refused call must leave no trace: the value read back is still 10, and the device has
    // recorded a single policy change.
    EXPECT_FALSE(WinUsb_SetPowerPolicy(usb, SUSPEND_DELAY, 1, &delay));  // a 4-byte value
    ULONG back = 0, len = sizeof back;
    EXPECT_TRUE(WinUsb_GetPowerPolicy(usb, SUSPEND_DELAY, &len, &back));
    EXPECT_EQ(back, 10u);
    EXPECT_EQ(sim.station().SensorBoard()->SuspendDelay(), 10u);
    EXPECT_EQ(sim.station().SensorBoard()->PowerPolicies(),
              (std::vector<std::pair<DWORD, DWORD>>{{SUSPEND_DELAY, 10}}));
    sim.station().UnplugModule();
    EXPECT_FALSE(WinUsb_SetPowerPolicy(usb, SUSPEND_DELAY, sizeof delay, &delay));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    // The WinUSB handle rests on the file handle, so it is freed first, even with the device gone.
    WinUsb_Free(usb);
    CloseHandle(h);
}

}  // namespace
