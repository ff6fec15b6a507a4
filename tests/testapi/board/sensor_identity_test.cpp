// Initialisation and identity on the sensor-board tool: FP_SensorInitial with a
// good, a missing, a busy and a programmer-bound module, the firmware version
// check, the serial number, the library version, the close flag and the port
// pass-through.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "testapi/board/module_commands.h"
#include "testapi/core/globals.h"
#include "tests/testapi/board/board_road_fixture.h"

namespace {

constexpr wchar_t kNotConnected[] = L"Please check whether the device is connected.";
constexpr wchar_t kEnterFailed[] =
    L"Enter app test mode failed, Please check whether the device is connected.";

// SetUp writes the application settings but connects nothing, so a test decides for itself whether
// a module is present and with which profile. Test settings written later through Settings take
// effect at the next FP_SensorInitial.
class SensorIdentityTest : public BoardRoadTest {
  protected:
    void SetUp() override { folder_.WriteAppConfig(0, "6112"); }
    void Settings(const std::string& content) { folder_.WriteTestSettings("6112", content); }
};

TEST_F(SensorIdentityTest, GoodModuleEntersTestModeAndKeepsItsUniqueId) {
    Connect();
    // A value other than 0 goes in first, so that the 0 expected below proves that initialisation
    // resets the state.
    g_PressState = 2;
    EXPECT_EQ(FP_SensorInitial(), 0);
    EXPECT_TRUE(Sim().Module().InTestMode());
    EXPECT_EQ(g_ChipUid, L"01AB005C37129E04");
    EXPECT_EQ(g_PressState, 0);
    EXPECT_EQ(g_SensorType, L"6112");
    EXPECT_EQ(g_TestOptions.SensorW, 64);  // both settings files were read
}

TEST_F(SensorIdentityTest, WithoutABoardNothingIsSent) {
    EXPECT_EQ(FP_SensorInitial(), 2);
    EXPECT_TRUE(Has(TakeLog(), kNotConnected));
}

TEST_F(SensorIdentityTest, OneFailedTryIsRetried) {
    SimModuleProfile p;
    // Times(1) uses the fault up on the first request 0x82 'u'. The second try is answered
    // normally, so one lost answer still ends in result 0.
    p.faults.push_back(SimFault::Of(SimFaultKind::NoAnswer).On(0x82, 'u').Times(1));
    Connect(p);
    EXPECT_EQ(FP_SensorInitial(), 0);
    EXPECT_TRUE(Sim().Module().InTestMode());
}

TEST_F(SensorIdentityTest, TwoFailedTriesReportTheVersion) {
    SimModuleProfile p;
    // Without Times the fault stays active and hits both tries. The module answers with a status
    // here instead of staying silent, and its version can still be read for the log.
    p.faults.push_back(SimFault::Of(SimFaultKind::Status, 0x15).On(0x82, 'u'));
    Connect(p);
    // Empties the log of what connecting wrote, so the lines checked below come from the
    // initialisation alone.
    TakeLog();
    EXPECT_EQ(FP_SensorInitial(), 2);
    const auto log = TakeLog();
    EXPECT_TRUE(Has(log, kEnterFailed));
    EXPECT_TRUE(Has(log, L"MCU firmware version: XR6112_APP_V1.0.6_20230301"));
    EXPECT_EQ(g_ChipUid, L"");
    for (const SimRequest& r : Sim().Module().Requests())
        EXPECT_NE(r.command, 0x32);  // not in the programmer
}

// The first run returns 2 although the module obeys the request to leave its programmer: the
// restart takes it off the bus, so test mode is reached only after a new connection and a second
// run.
TEST_F(SensorIdentityTest, ModuleInItsProgrammerFailsAndIsAskedToLeaveIt) {
    SimModuleProfile p;
    p.behaviour.startInIap = true;
    Connect(p);
    EXPECT_EQ(FP_SensorInitial(), 2);
    EXPECT_EQ(g_McuFwVersion, L"XR6112_IAP_V1.0.2_20221010");
    EXPECT_EQ(Sim().Module().Program(), SimProgram::Application);
    // The controller restarts into its application and comes back on the bus; the
    // host connects again on the arrival, and the next run finds the application.
    ASSERT_TRUE(Sim().Reenumerator().WaitSettled(5000));
    // This has to follow WaitSettled, because the module must be back on the bus before it can be
    // opened again.
    ASSERT_EQ(FP_ConnectToUSBDevice(0), 1);
    EXPECT_EQ(FP_SensorInitial(), 0);
}

TEST_F(SensorIdentityTest, StuckProgrammerFailsEveryTime) {
    SimModuleProfile p;
    p.behaviour.startInIap = true;
    // With this fault the request to leave has no effect, so a repeated initialisation finds the
    // programmer again and fails in the same way.
    p.faults.push_back(SimFault::Of(SimFaultKind::StuckInIap));
    Connect(p);
    EXPECT_EQ(FP_SensorInitial(), 2);
    EXPECT_EQ(FP_SensorInitial(), 2);
    EXPECT_EQ(Sim().Module().Program(), SimProgram::Programmer);
}

TEST_F(SensorIdentityTest, FirmwareBurningItemSkipsTheModule) {
    // Replaces the settings file from SetUp and has to come before FP_SensorInitial, which takes
    // the burn item from it.
    folder_.WriteAppConfig(0, "6112", 0, /*burnFirmware=*/1);
    Connect();
    // Connecting may already have sent something to the module; clearing the record makes the
    // empty list below a statement about the initialisation only.
    Sim().Module().ClearReceived();
    EXPECT_EQ(FP_SensorInitial(), 0);
    EXPECT_TRUE(Sim().Module().Received().empty());
}

TEST_F(SensorIdentityTest, FirmwareVersionCheck) {
    struct Case {
        const char* settings;
        std::uint8_t index;
        int result;
        const wchar_t* line;
    };
    // With OpenCheck absent a version that can be read passes. With OpenCheck=1 the text must
    // match exactly: a missing FwVersion fails against the real version, and so does the same
    // version in lower case.
    const Case cases[] = {
        {"", 0, 1, L"Get the firmware version OK"},
        {"[VersionCheck]\r\nOpenCheck=1\r\n", 0, 0, L"Wrong mcu firmware version: "},
        {"[VersionCheck]\r\nOpenCheck=1\r\nFwVersion=XR6112_APP_V1.0.6_20230301\r\n", 0, 1,
         L"Get the firmware version OK"},
        {"[VersionCheck]\r\nOpenCheck=1\r\nFwVersion=xr6112_app_v1.0.6_20230301\r\n", 0, 0,
         L"Wrong mcu firmware version: xr6112_app_v1.0.6_20230301"},
        // Index 2 compares with FwVersion2, not FwVersion.
        {"[VersionCheck]\r\nOpenCheck=1\r\nFwVersion=XR6112_APP_V1.0.6_20230301\r\nFwVersion2=OTHER\r\n", 2,
         0, L"Wrong mcu firmware version: OTHER"},
        {"[VersionCheck]\r\nOpenCheck=1\r\nFwVersion=OTHER\r\nFwVersion2=XR6112_APP_V1.0.6_20230301\r\n", 2,
         1, L"Get the firmware version OK"},
    };
    Connect();
    for (const Case& c : cases) {
        Settings(c.settings);
        // Loads the settings just written; without this call the check would still work with those
        // of the previous case.
        EXPECT_EQ(FP_SensorInitial(), 0);
        TakeLog();
        EXPECT_EQ(FP_GetFirmwareInfo(c.index), c.result) << c.settings;
        EXPECT_TRUE(Has(TakeLog(), c.line)) << c.settings;
        // Both versions are stored whether the comparison passes or fails, so a mismatch still
        // leaves the real version available.
        EXPECT_EQ(g_McuFwVersion, L"XR6112_APP_V1.0.6_20230301");
        EXPECT_EQ(g_SensorFwVersion, L"XR6112_SEN_V2.1.0");
    }
}

TEST_F(SensorIdentityTest, PostedLinesCarryTheirColours) {
    using Lines = ColouredLines;
    const std::wstring version = L"MCU firmware version: XR6112_APP_V1.0.6_20230301";
    SimModuleProfile p;
    // Times(2) covers just the two tries of the first initialisation, so that the one after the
    // settings change succeeds on the same module.
    p.faults.push_back(SimFault::Of(SimFaultKind::Status, 0x15).On(0x82, 'u').Times(2));
    Connect(p);
    TakeColouredLog();
    EXPECT_EQ(FP_SensorInitial(), 2);
    EXPECT_EQ(TakeColouredLog(), (Lines{{kEnterFailed, kRed}, {version, kBlack}}));
    // These three lines open a check whose version can be read; the verdict follows as a fourth,
    // green or red.
    const Lines start = {{L"\nStart getting the firmware version", kBlack},
                         {L"Hardware Ids: USB\\VID_7A3C&PID_9E69&REV_0100", kBlack},
                         {version, kBlack}};
    Lines ok = start, wrong = start;
    ok.emplace_back(L"Get the firmware version OK", kGreen);
    wrong.emplace_back(L"Wrong mcu firmware version: OTHER", kRed);
    EXPECT_EQ(FP_GetFirmwareInfo(0), 1);
    EXPECT_EQ(TakeColouredLog(), ok);
    Settings("[VersionCheck]\r\nOpenCheck=1\r\nFwVersion=OTHER\r\n");
    EXPECT_EQ(FP_SensorInitial(), 0);
    TakeColouredLog();
    EXPECT_EQ(FP_GetFirmwareInfo(0), 0);
    EXPECT_EQ(TakeColouredLog(), wrong);
    // With the module gone the hardware id line is still posted, but the version line is missing
    // and the failure text takes the place of the verdict.
    Sim().UnplugModule();
    EXPECT_EQ(FP_GetFirmwareInfo(0), 0);
    const Lines unreadable = {start[0], start[1], {L"Get the mcu firmware version NG", kRed}};
    EXPECT_EQ(TakeColouredLog(), unreadable);
}

TEST_F(SensorIdentityTest, FirmwareVersionUnreadable) {
    EXPECT_EQ(FP_GetFirmwareInfo(0), 0);
    EXPECT_TRUE(Has(TakeLog(), L"Get the mcu firmware version NG"));
}

TEST_F(SensorIdentityTest, SerialNumberAndLibraryVersion) {
    wchar_t text[64];
    // The filler shows that the terminating zero is really written and was not in the buffer
    // before.
    std::wmemset(text, L'x', 64);
    FP_GetSensorSN(text);  // no module: only the terminating zero
    EXPECT_EQ(text[0], L'\0');
    Connect();
    ASSERT_TRUE(ModuleCmdEnterAppTestMode());
    // The marker proves that FP_GetSensorSN delivers the serial number through the caller's buffer
    // and leaves the stored id alone.
    g_ChipUid = L"kept";
    FP_GetSensorSN(text);
    EXPECT_STREQ(text, L"01AB005C37129E04");
    EXPECT_EQ(g_ChipUid, L"kept");
    // Overwrites the 16 characters of the serial number. The length of 19 below (7 for V2.0.13, 1
    // for the underscore, 11 for the date) then shows that the version text ends with its own
    // zero.
    std::wmemset(text, L'x', 64);
    FP_GetLibVersion(text);
    EXPECT_STREQ(text, L"V2.0.13_Mar 10 2023");
    EXPECT_EQ(std::wcslen(text), 19u);
}

TEST_F(SensorIdentityTest, CloseFlagIsTheHostsValue) {
    FP_ForceToCloseForm(1);
    EXPECT_EQ(g_ForceClose, 1);
    // There is no module here, so this initialisation fails; the flag has to survive that path
    // too.
    FP_SensorInitial();
    EXPECT_EQ(g_ForceClose, 1);  // nothing in the library resets it
    FP_ForceToCloseForm(0);
    EXPECT_EQ(g_ForceClose, 0);
}

TEST_F(SensorIdentityTest, PortPassThrough) {
    // The return value is a status and not the port's content: 1 without a board, 0 on success, 3
    // when the transfer fails. Reading port 7 therefore gives 0 although it holds 0x5A.
    EXPECT_EQ(FP_GetPort_Data(1), 1);  // no board yet
    EXPECT_EQ(FP_SetPort_Data(1, 1), 1);
    Connect();
    EXPECT_EQ(FP_SetPort_Data(7, 0x5A), 0);
    EXPECT_EQ(Sim().SensorBoard()->Port(7), 0x5A);
    EXPECT_EQ(FP_GetPort_Data(7), 0);
    Sim().UnplugModule();  // the stored board stays, the library now fails
    EXPECT_EQ(FP_GetPort_Data(7), 3);
    EXPECT_EQ(FP_SetPort_Data(7, 1), 3);
}

}  // namespace
