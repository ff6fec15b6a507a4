// Connection and disconnection of the boards on the simulated bus: the module's
// board, the Siu board, the USB bridge, the hardware-id lookup, reconnection and
// the download wake-up; and the import of the board library by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/drives.h"
#include "platform/sync.h"
#include "testapi/board/drive_search.h"
#include "testapi/board/module_commands.h"
#include "testapi/board/module_protocol.h"
#include "testapi/core/globals.h"
#include "tests/testapi/board/board_road_fixture.h"

namespace {

constexpr wchar_t kModuleHardwareId[] = L"USB\\VID_7A3C&PID_9E69&REV_0100";

class DeviceConnectionTest : public BoardRoadTest {};

SimModuleProfile WithoutSiu() {
    SimModuleProfile p;
    p.siu.present = false;
    return p;
}

SimModuleProfile WithBridge() {
    SimModuleProfile p;
    p.bridge = true;
    return p;
}

TEST_F(DeviceConnectionTest, ConnectsTheModuleBoardAndPointsTheTransportAtIt) {
    Configure();
    Build();
    EXPECT_EQ(FP_ConnectToUSBDevice(0xA5), 1);
    ASSERT_NE(g_DeviceConnected, 0u);
    EXPECT_EQ(GetTransportDevice(), &g_DeviceConnected);
    EXPECT_EQ(g_TransportHandle, g_DeviceConnected);
    EXPECT_EQ(g_PortIntCtrl.device, g_DeviceConnected);
    EXPECT_EQ(g_SiuDevice, 0u);  // the Siu board is not in use
    EXPECT_EQ(g_HardwareIds, kModuleHardwareId);
    const auto log = TakeLog();
    EXPECT_TRUE(Has(log, L"Device connect to USB OK"));
    EXPECT_TRUE(Has(log, std::wstring(L"Hardware Ids: ") + kModuleHardwareId));
    EXPECT_TRUE(ModuleCmdEnterAppTestMode());
}

// The colour of every line the connection and disconnection post: green for what
// was connected, black for the Siu board's version, red for what failed or left.
TEST_F(DeviceConnectionTest, PostedLinesCarryTheirColours) {
    using Lines = ColouredLines;
    Configure("", /*useSiuBoard=*/1);
    TakeColouredLog();
    Build();
    EXPECT_EQ(FP_ConnectToUSBDevice(0), 1);
    EXPECT_EQ(TakeColouredLog(), (Lines{{L"Siu board connect to USB OK", kGreen},
                                        {L"Siu board Hardware Ids: USB\\VID_C251&PID_2203&REV_0100", kGreen},
                                        {L"Siu version: SIU_APP_V1.2_20230105", kBlack},
                                        {L"Device connect to USB OK", kGreen},
                                        {std::wstring(L"Hardware Ids: ") + kModuleHardwareId, kGreen}}));
    Sim().UnplugModule();
    Sim().UnplugSiu();
    EXPECT_EQ(FP_DisconnectToUSBDevice(0), 1);
    EXPECT_EQ(TakeColouredLog(), (Lines{{L"Device disconnect USB", kRed}}));
    EXPECT_EQ(FP_ConnectToUSBDevice(0), 0);
    EXPECT_EQ(TakeColouredLog(), (Lines{{L"No Siu board detected", kRed}, {L"No device detected", kRed}}));
}

TEST_F(DeviceConnectionTest, NothingOnTheBus) {
    Configure();
    EXPECT_EQ(FP_ConnectToUSBDevice(0), 0);
    EXPECT_EQ(g_DeviceConnected, 0u);
    EXPECT_TRUE(Has(TakeLog(), L"No device detected"));
}

TEST_F(DeviceConnectionTest, SiuBoardPresentIsConnectedFirstAndTheTransportReturnsToTheModule) {
    Configure("[GpioTest]\r\nSetRstLevel=1\r\n", /*useSiuBoard=*/1);
    Build();
    EXPECT_EQ(FP_ConnectToUSBDevice(0), 1);
    ASSERT_NE(g_SiuDevice, 0u);
    ASSERT_NE(g_DeviceConnected, 0u);
    EXPECT_NE(g_SiuDevice, g_DeviceConnected);
    EXPECT_EQ(GetTransportDevice(), &g_DeviceConnected);
    EXPECT_EQ(g_SiuVersion, L"SIU_APP_V1.2_20230105");
    EXPECT_EQ(g_HardwareIds, kModuleHardwareId);
    const auto log = TakeLog();
    EXPECT_TRUE(Has(log, L"Siu board connect to USB OK"));
    EXPECT_TRUE(Has(log, L"Siu board Hardware Ids: USB\\VID_C251&PID_2203&REV_0100"));
    EXPECT_TRUE(Has(log, L"Siu version: SIU_APP_V1.2_20230105"));
    EXPECT_TRUE(Has(log, L"Device connect to USB OK"));
    // SetRstLevel 1 set the module's RST pin through the Siu board.
    bool rstSet = false;
    for (const SimRequest& r : Sim().Siu()->Requests())
        rstSet |= r.command == 0x37 && r.payload == std::vector<std::uint8_t>{0x01, 0x03, 0x01};
    EXPECT_TRUE(rstSet);
}

TEST_F(DeviceConnectionTest, RstLevelOnlyForZeroOrOne) {
    for (const char* level : {"255", "2"}) {
        Configure(std::string("[GpioTest]\r\nSetRstLevel=") + level + "\r\n", 1);
        Build();
        EXPECT_EQ(FP_ConnectToUSBDevice(0), 1);
        for (const SimRequest& r : Sim().Siu()->Requests()) EXPECT_NE(r.command, 0x37) << level;
        ResetLibraryState();
    }
}

TEST_F(DeviceConnectionTest, SiuBoardMissingDoesNotStopTheModule) {
    Configure("", 1);
    Build(WithoutSiu());
    EXPECT_EQ(FP_ConnectToUSBDevice(0), 1);
    EXPECT_EQ(g_SiuDevice, 0u);
    EXPECT_NE(g_DeviceConnected, 0u);
    const auto log = TakeLog();
    EXPECT_TRUE(Has(log, L"No Siu board detected"));
    EXPECT_TRUE(Has(log, L"Device connect to USB OK"));
}

TEST_F(DeviceConnectionTest, SiuBoardAloneIsNotTakenForTheModule) {
    Configure("[Device]\r\nHardwareID=VID_C251&PID_2203,VID_7A3C&PID_9E69\r\n", 1);
    Build();
    Sim().UnplugModule();
    EXPECT_EQ(FP_ConnectToUSBDevice(0), 0);
    EXPECT_NE(g_SiuDevice, 0u);
    EXPECT_EQ(g_DeviceConnected, 0u);
    // The Siu board was found, so the missing module is not reported as no device.
    EXPECT_FALSE(Has(TakeLog(), L"No device detected"));
}

TEST_F(DeviceConnectionTest, BridgeOnlyListConnectsTheBridgeWithoutABoard) {
    Configure("[Device]\r\nHardwareID=VID_0BDA&PID_5813\r\n");
    Build(WithBridge());
    EXPECT_EQ(FP_ConnectToUSBDevice(0), 1);
    EXPECT_EQ(g_BridgeConnected, 1);
    EXPECT_EQ(g_DeviceConnected, 0u);
    EXPECT_TRUE(Has(TakeLog(), L"Realtek Device connect to USB OK"));
    // Removing the bridge is reported once; the boards are left alone.
    Sim().UnplugBridge();
    EXPECT_EQ(FP_DisconnectToUSBDevice(0), 1);
    EXPECT_EQ(g_BridgeConnected, 0);
    EXPECT_TRUE(Has(TakeLog(), L"Realtek Device disconnect USB"));
}

TEST_F(DeviceConnectionTest, ListWithBridgeAndBoardTakesTheBridgeFirstThenTheBoard) {
    Configure("[Device]\r\nHardwareID=VID_0BDA&PID_5813,VID_7A3C&PID_9E69\r\n");
    Build(WithBridge());
    EXPECT_EQ(FP_ConnectToUSBDevice(0), 1);
    EXPECT_EQ(g_DeviceConnected, 0u);
    EXPECT_EQ(FP_ConnectToUSBDevice(0), 1);  // the next arrival connects the board
    EXPECT_NE(g_DeviceConnected, 0u);
}

TEST_F(DeviceConnectionTest, UnplugDisconnectAndReconnect) {
    Configure();
    Connect();
    const std::uintptr_t first = g_DeviceConnected;
    Sim().UnplugModule();
    EXPECT_EQ(FP_DisconnectToUSBDevice(0), 1);
    EXPECT_EQ(g_DeviceConnected, 0u);
    EXPECT_EQ(g_TransportHandle, 0u);
    EXPECT_TRUE(Has(TakeLog(), L"Device disconnect USB"));
    EXPECT_FALSE(ModuleCmdEnterAppTestMode());

    Sim().PlugModule();
    EXPECT_EQ(FP_ConnectToUSBDevice(0), 1);
    EXPECT_NE(g_DeviceConnected, 0u);
    EXPECT_NE(g_DeviceConnected, first);
    EXPECT_TRUE(ModuleCmdEnterAppTestMode());
}

TEST_F(DeviceConnectionTest, SecondConnectReplacesTheHandle) {
    Configure();
    Connect();
    const std::uintptr_t first = g_DeviceConnected;
    EXPECT_EQ(FP_ConnectToUSBDevice(0), 1);
    EXPECT_NE(g_DeviceConnected, first);
    EXPECT_EQ(g_TransportHandle, g_DeviceConnected);
    EXPECT_TRUE(ModuleCmdEnterAppTestMode());
}

TEST_F(DeviceConnectionTest, TransportLeftOnTheSiuBoardStaysThere) {
    Configure("", 1);
    Connect();
    SetTransportDevice(&g_SiuDevice);
    EXPECT_EQ(FP_ConnectToUSBDevice(0), 1);
    EXPECT_EQ(GetTransportDevice(), &g_SiuDevice);
    SetTransportDevice(&g_DeviceConnected);
}

TEST_F(DeviceConnectionTest, WithTheSiuBoardInUseOnlyTheBoardThatLeftIsClosed) {
    Configure("", 1);
    Connect();
    const std::uintptr_t module = g_DeviceConnected;
    Sim().UnplugSiu();
    EXPECT_EQ(FP_DisconnectToUSBDevice(0), 1);
    EXPECT_EQ(g_SiuDevice, 0u);
    EXPECT_EQ(g_DeviceConnected, module);
    EXPECT_TRUE(ModuleCmdEnterAppTestMode());

    Sim().UnplugModule();
    EXPECT_EQ(FP_DisconnectToUSBDevice(0), 1);
    EXPECT_EQ(g_DeviceConnected, 0u);
}

// The module's id is cut out of the hardware-id text; texts that hold no such id
// must not be cut out of range, and the configured ids decide instead.
// Without the Siu board in use, a disconnect with only the Siu board's handle
// left still points the transport back at the module board (handle 0), so no
// command goes to the Siu board by mistake.
TEST_F(DeviceConnectionTest, DisconnectWithOnlyTheSiuBoardLeftPointsTheTransportBack) {
    Configure("", 1);
    Connect();
    Sim().UnplugModule();
    EXPECT_EQ(FP_DisconnectToUSBDevice(0), 1);
    ASSERT_EQ(g_DeviceConnected, 0u);
    ASSERT_NE(g_SiuDevice, 0u);
    SetTransportDevice(&g_SiuDevice);
    TakeLog();
    g_UseSiuBoard = 0;
    EXPECT_EQ(FP_DisconnectToUSBDevice(0), 1);
    EXPECT_EQ(GetTransportDevice(), &g_DeviceConnected);
    EXPECT_EQ(g_TransportHandle, 0u);
    EXPECT_EQ(g_DeviceConnected, 0u);
    EXPECT_TRUE(Has(TakeLog(), L"Device disconnect USB"));
    EXPECT_FALSE(ModuleCmdEnterAppTestMode());
}

TEST_F(DeviceConnectionTest, DisconnectCopesWithUnusualHardwareIdTexts) {
    for (const wchar_t* text : {L"", L"Unknown", L"VID_7A3C"}) {
        Configure("", 1);
        Connect();
        g_HardwareIds = text;
        EXPECT_EQ(FP_DisconnectToUSBDevice(0), 1);
        EXPECT_NE(g_DeviceConnected, 0u)
            << "module still present, text " << testing::PrintToString(std::wstring(text));
        Sim().UnplugModule();
        EXPECT_EQ(FP_DisconnectToUSBDevice(0), 1);
        EXPECT_EQ(g_DeviceConnected, 0u);
        ResetLibraryState();
    }
}

TEST_F(DeviceConnectionTest, HardwareIdLookupOfTheFoundDevice) {
    Configure();
    SimStation& station = Connect();
    EXPECT_EQ(g_FpSensorTest.GetHardwareIds(), kModuleHardwareId);
    PlatUsbDeviceRecord record = station.ModuleRecord();
    record.hardwareIdsReadable = false;
    PlatUsbSetRecord(station.ModuleDevice(), record);
    EXPECT_EQ(g_FpSensorTest.GetHardwareIds(), L"Unknown");
    station.UnplugModule();
    EXPECT_EQ(g_FpSensorTest.GetHardwareIds(), L"");  // no present device of that instance
}

TEST_F(DeviceConnectionTest, ConnectionWakesAWaitingDownload) {
    Configure();
    Build();
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_DownloadEvent = event;
    EXPECT_EQ(FP_ConnectToUSBDevice(0), 1);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    g_DownloadEvent = INVALID_HANDLE_VALUE;
    CloseHandle(event);
}

TEST_F(DeviceConnectionTest, DuringABridgeDownloadOnlyTheDownloadDriveCounts) {
    Configure();
    Build();
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_DownloadEvent = event;
    g_Downloading = 1;
    PlatResetDrives();
    EXPECT_EQ(FP_ConnectToUSBDevice(0), 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    PlatSetDriveType(L'F', DRIVE_REMOVABLE);
    EXPECT_EQ(FP_ConnectToUSBDevice(0), 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(std::wstring(g_DownloadDriveNames), L"\\\\.\\F:");
    EXPECT_EQ(g_DeviceConnected, 0u);  // no board was searched
    PlatResetDrives();
    g_Downloading = 0;
    g_DownloadEvent = INVALID_HANDLE_VALUE;
    CloseHandle(event);
}

// The board library is a shared object of its own, imported by its name so that
// another build of the interface can be put in its place.
TEST(BoardLibraryImport, TestLibraryNeedsTheBoardLibraryByName) {
    FILE* pipe = popen("readelf -d '" FP_TESTAPI_LIBRARY "'", "r");
    ASSERT_NE(pipe, nullptr);
    std::string dynamic;
    bool needed = false;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        // The column widths depend on the word size: match the two parts apart.
        const std::string text = line;
        needed = needed || (text.find("(NEEDED)") != std::string::npos &&
                            text.find("Shared library: [libOrmelFpSensorApi.so]") != std::string::npos);
        dynamic += text;
    }
    pclose(pipe);
    EXPECT_TRUE(needed) << dynamic;
}

}  // namespace
