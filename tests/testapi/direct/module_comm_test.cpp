// The per-transfer access of the module-direct tool on the simulated module
// and clock: the register frames byte for byte, the five-try open, the service
// stop before every transfer with the rights it needs, the hardware-id lookup,
// and the checksummed exchange with its refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/handles.h"
#include "platform/service_control.h"
#include "platform/usb_bus.h"
#include "testapi/core/globals.h"
#include "testapi/direct/module_comm.h"
#include "tests/testapi/direct/direct_road_fixture.h"

namespace {

// Both queries share one frame layout: 0x02, a two-byte length, the bytes it counts, and a last
// byte that is the XOR of everything after the 0x02. Here the length 3 covers 82 75 02, and 00 ^
// 03 ^ 82 ^ 75 ^ 02 = F6. A changed byte needs a new last byte.
const Bytes kModeQuery = {0x02, 0x00, 0x03, 0x82, 0x75, 0x02, 0xF6};
const Bytes kStatusQuery = {0x02, 0x00, 0x02, 0x82, 0x73, 0xF3};

// Sends raw frames through the per-transfer path, where a single WriteData call covers the service
// stop, the device lookup, the open, the write and the close. A test can therefore provoke a
// failure at one of these steps and read it from the result code.
class ModuleCommTest : public DirectRoadTest {
  protected:
    // Sets the hardware-id list of the settings (the transfer reads it anew).
    void UseIds(const std::string& ids) {
        // The list goes into the settings as given, so its commas, empty fragments and letter case
        // reach the lookup unchanged.
        Start(DirectProfile(), "[Device]\nHardwareID=" + ids + "\n", false);
    }
    int Write(const Bytes& frame) {
        return g_ModuleComm.WriteData(frame.data(), static_cast<std::uint32_t>(frame.size()));
    }
};

TEST_F(ModuleCommTest, RegisterFramesAreFixedAndEachTransferClosesItsHandle) {
    Start();
    Module().SetRegister(0xFD, 0x5A);
    // Counted after Start, so that handles held by the simulation itself do not enter the
    // comparison at the end.
    const std::size_t handles = PlatOpenHandleCount();
    EXPECT_EQ(g_ModuleComm.ReadRegister(0xFD), 0x5A);
    EXPECT_EQ(g_ModuleComm.WriteRegister(0xFD, 0x3A), kTransferDone);
    EXPECT_EQ(Module().Register(0xFD), 0x3A);
    // The read comes first, then the write. The two bytes after 0x70 are complements (08 ^ F7 =
    // FF, 09 ^ F6 = FF), followed by the register and its value, which is 0 in a read.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x02, 0x00, 0x06, 0x82, 0x70, 0x08, 0xF7, 0xFD, 0x00, 0xF6},
                                          {0x02, 0x00, 0x06, 0x82, 0x70, 0x09, 0xF6, 0xFD, 0x3A, 0xCC}}));
    EXPECT_EQ(g_ModuleHandle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(PlatOpenHandleCount(), handles);
}

TEST_F(ModuleCommTest, OpensWithFiveTries) {
    struct Case {
        std::uint32_t failing;
        int result;
        std::size_t framesReceived;
    };
    // With 4 failing opens the fifth try succeeds and the frame arrives; with 5 the tries are used
    // up and nothing is sent. Both cases count exactly 5 opens, so a sixth try would show up too.
    for (const Case c : {Case{4, kTransferDone, 1}, Case{5, kTransferNotOpened, 0}}) {
        SCOPED_TRACE(c.failing);
        Start(DirectProfile(), "", false);
        Station().DirectDriver()->FailOpens(c.failing);
        // The driver's counter is compared as a difference, so opens made before the write do not
        // matter.
        const std::uint32_t before = Station().DirectDriver()->Opens();
        EXPECT_EQ(Write(kModeQuery), c.result);
        EXPECT_EQ(Station().DirectDriver()->Opens() - before, 5u);
        EXPECT_EQ(Sent().size(), c.framesReceived);
    }
}

TEST_F(ModuleCommTest, StopsTheBiometricServiceBeforeTheTransferWithOnlyTheRightsOfTheStop) {
    Start(DirectProfile(), "", false);
    // A standard account may connect, query and stop, nothing more.
    PlatServiceSetGrantableAccess(SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS | SERVICE_STOP);
    ASSERT_EQ(Write(kModeQuery), kTransferDone);
    const PlatServiceInfo service = PlatServiceGet(L"wbiosrvc");
    EXPECT_EQ(service.state, SERVICE_STOPPED);
    EXPECT_EQ(service.stopRequests, 1u);
    // Equality, not a bit test: asking for one more right than query and stop would fail here, as
    // it would on an account that lacks it.
    EXPECT_EQ(service.lastAccess, SERVICE_QUERY_STATUS | SERVICE_STOP);
    EXPECT_EQ(PlatServiceLastManagerAccess(), static_cast<DWORD>(SC_MANAGER_CONNECT));
    ASSERT_EQ(Module().Received().size(), 1u);
    // The stop must not be later than the frame's arrival, which proves the order and not just
    // that both took place.
    EXPECT_LE(service.lastStopNs, Module().Received()[0].timeNs);

    // A stopped service is left alone; a service that cannot be reached does not
    // stop the transfer.
    EXPECT_EQ(Write(kModeQuery), kTransferDone);
    EXPECT_EQ(PlatServiceGet(L"wbiosrvc").stopRequests, 1u);
    PlatServiceSetState(L"wbiosrvc", SERVICE_RUNNING);
    // The service is running again but its manager refuses to open, so no stop can be made. The
    // frame still goes out, and the service is left running.
    PlatServiceFailNext(PlatServiceOp::OpenManager, ERROR_ACCESS_DENIED);
    EXPECT_EQ(Write(kModeQuery), kTransferDone);
    EXPECT_EQ(PlatServiceGet(L"wbiosrvc").state, SERVICE_RUNNING);
    PlatServiceRemove(L"wbiosrvc");
    EXPECT_EQ(Write(kModeQuery), kTransferDone);
}

TEST_F(ModuleCommTest, FindsTheModuleByHardwareIdFragments) {
    struct Case {
        const char* ids;
        bool found;
    };
    const Case cases[] = {
        {"VID_7A3C&PID_9E69,VID_7A3C&PID_A658", true},  // the second fragment, once the first found nothing
        {"vid_7a3c&pid_a658", false},                   // only the device's text is upper-cased
        {"VID_0000&PID_0000,", false},                  // an empty fragment matches no device
        {",", false},
        {"PID_A658&REV", true},  // a part of the first hardware id
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ids);
        UseIds(c.ids);
        EXPECT_EQ(Write(kModeQuery), c.found ? kTransferDone : kTransferNotOpened);
    }

    // A device whose hardware ids cannot be read is taken as matching.
    UseIds("VID_0000&PID_0000");
    // The record is copied, changed and set again, so that the unreadable ids are the only
    // difference from the module that was not found before.
    PlatUsbDeviceRecord record = Station().ModuleRecord();
    record.hardwareIdsReadable = false;
    PlatUsbSetRecord(Station().ModuleDevice(), record);
    std::wstring path;
    EXPECT_EQ(g_ModuleComm.FindDevicePath(&path, L"VID_0000&PID_0000"), 0u);
    EXPECT_EQ(path, record.interfacePath);
    // An empty fragment is refused even for this device, which matches any other text.
    EXPECT_EQ(g_ModuleComm.FindDevicePath(&path, L""), static_cast<std::uint32_t>(ERROR_NO_MORE_ITEMS));
}

TEST_F(ModuleCommTest, TheFirstOfTwoMatchingModulesWins) {
    Start(DirectProfile(), "", false);
    SimModuleProfile second = DirectProfile();
    // Only the instance differs, so both modules carry the same hardware ids and the interface
    // path tells which one was taken.
    second.usb.instance = L"6&2F0A3C&0&9";
    SimStation other(second);
    std::wstring path;
    ASSERT_EQ(g_ModuleComm.FindDevicePath(&path, L"VID_7A3C&PID_A658"), 0u);
    EXPECT_EQ(path, Station().ModuleRecord().interfacePath);
    EXPECT_EQ(g_ModuleComm.FindDevicePath(&path, L"VID_7A3C&PID_FFFF"),
              static_cast<std::uint32_t>(ERROR_NO_MORE_ITEMS));
}

TEST_F(ModuleCommTest, ReadWithCrcTakesOnlyAnswersThatFit) {
    SimModuleProfile elsewhere = DirectProfile();
    elsewhere.usb.pid = 0x1111;  // the simulated module does not match the list
    Start(elsewhere, "", false);
    auto scripted = AttachScriptedModule();
    // Length 60 counts the status byte 0x04 and 59 data bytes. The checksum then sits at index 3 +
    // 60 = 63, the last one in a 64-byte buffer; a length of 61 would put it at 64.
    Bytes sixty = {0x02, 0x00, 60, 0x04};
    for (int i = 0; i < 59; ++i) sixty.push_back(static_cast<std::uint8_t>(i + 1));
    std::uint8_t x = 0;
    for (std::size_t i = 1; i < sixty.size(); ++i) x ^= sixty[i];
    sixty.push_back(x);

    struct Case {
        const char* name;
        Bytes answer;
        std::uint32_t capacity;
        int result;
        const wchar_t* line;  // the text-log line, or null for none
        std::uint8_t left;    // out[0] afterwards (0xEE: untouched)
    };
    // The result is the length without the status byte: 3 gives 2. Refusals on length leave the
    // output untouched, while a wrong checksum leaves 0 in its first byte, so the two kinds can be
    // told apart.
    const Case cases[] = {
        {"good", {0x02, 0x00, 0x03, 0x04, 0x01, 0x00, 0x06}, 6, 2, nullptr, 0x01},
        {"largest that fits", sixty, 64, 59, nullptr, 0x01},
        {"no status byte", {0x02, 0x00, 0x00, 0x04, 0x01, 0x00, 0x05}, 6, 0, L"rx_len=6, len=0", 0xEE},
        {"checksum past the buffer", {0x02, 0x00, 61, 0x04, 0x01}, 64, 0, L"rx_len=64, len=61", 0xEE},
        {"above the capacity", {0x02, 0x00, 0x03, 0x04, 0x01, 0x00, 0x06}, 1, 0, L"rx_len=1, len=3", 0xEE},
        {"wrong checksum",
         {0x02, 0x00, 0x03, 0x04, 0x01, 0x00, 0x99},
         6,
         0,
         L"crc=0x06, readvalue[3+len]=0x99",
         0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRecords();
        scripted->answer = c.answer;
        // One byte more than the largest capacity of 64, so that out[c.capacity] exists as a guard
        // in each case.
        std::uint8_t out[65];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(g_ModuleComm.ReadWithCrc(kStatusQuery.data(), 6, out, c.capacity), c.result);
        EXPECT_EQ(out[0], c.left);
        EXPECT_EQ(out[c.capacity], 0xEE);  // nothing beyond the capacity
        const std::vector<std::wstring> log = TextLog();
        EXPECT_EQ(log, c.line ? std::vector<std::wstring>{c.line} : std::vector<std::wstring>{});
    }
}

TEST_F(ModuleCommTest, ReadWithCrcWritesOnceMoreWhenNoAnswerComes) {
    Start();
    // 's' is the 0x73 of the status query, so both the first write and its repeat go unanswered.
    Module().InjectFault(SimFault::Of(SimFaultKind::NoAnswer).On(0x82, 's'));
    std::uint8_t out[6] = {};
    EXPECT_EQ(g_ModuleComm.ReadWithCrc(kStatusQuery.data(), 6, out, 6), 0);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{kStatusQuery, kStatusQuery}));
}

TEST_F(ModuleCommTest, RegisterReadsCountOnlySuccessAnswers) {
    Start();
    Module().SetRegister(0x10, 0x77);
    std::uint8_t value = 0xEE;
    EXPECT_TRUE(g_ModuleComm.ReadRegisterChecked(0x10, &value));
    EXPECT_EQ(value, 0x77);

    // A refused read: byte 4 of the refusal is its checksum, not the register.
    Module().InjectFault(SimFault::Of(SimFaultKind::Status, 0x13).On(0x82, 'p'));
    // The fault stays active for both reads. The register still holds 0x77, so the 0 comes from
    // the failure; only the checked read's return value tells it from a register that really is 0.
    EXPECT_FALSE(g_ModuleComm.ReadRegisterChecked(0x10, &value));
    EXPECT_EQ(value, 0);
    EXPECT_EQ(g_ModuleComm.ReadRegister(0x10), 0);

    // A write that fails: the read-back still answers 0 and SendPFrameRead says 0.
    Module().ClearFaults();
    Module().InjectFault(SimFault::Of(SimFaultKind::WriteFails).On(0x82, 'p'));
    std::uint8_t answer[64] = {};
    // The payload of a read of register 0x10, in the order the fixed register frames use.
    const std::uint8_t data[4] = {0x08, 0xF7, 0x10, 0x00};
    EXPECT_EQ(g_ModuleComm.SendPFrameRead(data, 4, answer, sizeof answer), 0);
    EXPECT_EQ(g_ModuleComm.ReadRegister(0x10), 0);
    EXPECT_EQ(g_ModuleComm.WriteRegister(0x10, 1), kTransferFailed);
}

// Unlike a transfer, this open leaves its handle in g_DeviceConnected and g_TransportHandle until
// CloseDevice clears both.
TEST_F(ModuleCommTest, OpenOnceKeepsTheHandleAsTheTransport) {
    UseIds("VID_7A3C&PID_A658");
    ASSERT_EQ(g_ModuleComm.OpenDeviceByIdList(), 1);
    EXPECT_EQ(ColourOf(L"Device connect to USB OK"), 38400);
    EXPECT_NE(g_DeviceConnected, 0u);
    EXPECT_EQ(g_TransportHandle, g_DeviceConnected);
    EXPECT_EQ(PlatServiceGet(L"wbiosrvc").state, SERVICE_STOPPED);
    EXPECT_EQ(g_ModuleComm.CloseDevice(), 1);
    EXPECT_EQ(g_DeviceConnected, 0u);
    EXPECT_EQ(g_TransportHandle, 0u);
    EXPECT_EQ(ColourOf(L"Device disconnect USB"), 250);

    UseIds("VID_0000&PID_0000");
    EXPECT_EQ(g_ModuleComm.OpenDeviceByIdList(), 0);
    EXPECT_EQ(ColourOf(L"No device detected"), 250);
    UseIds("VID_7A3C&PID_A658");
    // The module is found this time but cannot be opened, which must give a different message from
    // a module that is not there.
    Station().DirectDriver()->FailOpens(5);
    EXPECT_EQ(g_ModuleComm.OpenDeviceByIdList(), 0);
    EXPECT_EQ(ColourOf(L"Device connect failed !!"), 250);
    EXPECT_EQ(g_DeviceConnected, 0u);
}

}  // namespace
