// The older tests of the module-direct tool on the simulated module: the INT
// test, the controller information test, the reset test and the security-data
// verification, each passing on a good module and failing, with its own line,
// on a module with the matching fault; and the module-direct initialisation
// and result exports around them.
#include <gtest/gtest.h>

#include <algorithm>

#include "testapi/core/globals.h"
#include "testapi/direct/module_comm.h"
#include "tests/testapi/board/board_road_fixture.h"
#include "tests/testapi/direct/direct_road_fixture.h"

namespace {

using OlderTest = DirectRoadTest;

// Counts exact frames: a frame matches only if each byte agrees, checksum included, so a request
// with one other parameter byte is not counted.
std::size_t Count(const std::vector<Bytes>& frames, const Bytes& frame) {
    return static_cast<std::size_t>(std::count(frames.begin(), frames.end(), frame));
}

// The frames here start with 0x02, then a two-byte length, high byte first, that counts the
// command and its parameters, and end with the XOR of everything after the first byte. For this
// one the length is 2 (0x82, 0x73) and the checksum is 0x00 ^ 0x02 ^ 0x82 ^ 0x73 = 0xF3. The
// second command byte is a letter, here 's', which is how the faults below address it.
const Bytes kStatusQuery = {0x02, 0x00, 0x02, 0x82, 0x73, 0xF3};
const Bytes kSensorReset = {0x02, 0x00, 0x02, 0x82, 0x72, 0xF2};
const Bytes kAppReset = {0x02, 0x00, 0x02, 0x82, 0x74, 0xF4};

TEST_F(OlderTest, IntTestPassesOnTheFirstEventAndResetsTheApplication) {
    Start();  // the INT event of power-up is pending
    EXPECT_EQ(FP_IntTest(), 1);
    EXPECT_EQ(ColourOf(L"\nStart int test"), 0);
    EXPECT_EQ(ColourOf(L"Int test OK"), 38400);
    // The whole log is compared, so a logged retry would fail the test even if the result were
    // still 1.
    EXPECT_EQ(TextLog(),
              (std::vector<std::wstring>{L"INT Test", L"Int test OK", L"Reset and init sensor ok."}));
    EXPECT_EQ(Count(Sent(), kStatusQuery), 1u);
    EXPECT_EQ(Count(Sent(), kAppReset), 1u);
}

TEST_F(OlderTest, IntTestPassesAfterTheSensorReset) {
    Start();
    std::uint8_t status[6];
    // A read takes the event away, so the INT test that follows finds 0x00 where it would
    // otherwise pass at once.
    g_ModuleComm.ReadWithCrc(kStatusQuery.data(), 6, status, 6);  // takes the power-up event
    // Must come after the read above: its status query would otherwise be counted with the test's
    // own and make four of them.
    ClearRecords();
    EXPECT_EQ(FP_IntTest(), 1);
    const std::vector<std::wstring> log = TextLog();
    // Stops the test here if the log is short, since the next lines index into it.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[1], L"First time int test fail, readvalue7[0]=0x00");
    EXPECT_EQ(log[2], L"Second time int test fail, readvalue7[0]=0x00");
    EXPECT_EQ(Count(Sent(), kSensorReset), 1u);
    // Two queries are the ones logged as failed, the third is the one that passes.
    EXPECT_EQ(Count(Sent(), kStatusQuery), 3u);
}

TEST_F(OlderTest, IntTestFailures) {
    struct Case {
        const char* name;
        // A row needs some fault even when none is wanted. The first row puts it on 0x99 and fails
        // through its event status of 0 instead: its log reports a value read as 0x00, not a
        // connect error.
        SimFault fault;
        int intEventStatus;
        // The posted line and the last log line are kept apart because they differ: in the first
        // two rows the operator sees only the plain NG line while the log holds the reason.
        const wchar_t* posted;
        const wchar_t* lastLog;
    };
    const Case cases[] = {
        {"no INT event", SimFault::Of(SimFaultKind::NoAnswer).On(0x99), 0, L"Int test NG",
         L"Fourthtime int test fail, readvalue7[0]=0x00"},
        {"no answer", SimFault::Of(SimFaultKind::NoAnswer).On(0x82, 's'), 1, L"Int test NG",
         L"Connect error_inttest"},
        {"sensor reset refused", SimFault::Of(SimFaultKind::Status, 0x13).On(0x82, 'r'), 0,
         L"Int test NG, Reset sensor fail, redata[0]=0x02, redata[3]=0x13",
         L"Int test NG, Reset sensor fail, redata[0]=0x02, redata[3]=0x13"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimModuleProfile p = DirectProfile();
        p.behaviour.intEventStatus = static_cast<std::uint8_t>(c.intEventStatus);
        Start(p);
        // Injected after Start, so that the fault meets the frames of the INT test and not any
        // that belong to the set-up.
        Module().InjectFault(c.fault);
        EXPECT_EQ(FP_IntTest(), 0);
        EXPECT_EQ(ColourOf(c.posted), 250);
        EXPECT_EQ(TextLog().back(), c.lastLog);
        // The application reset belongs to a pass; a failed INT test must end without sending it.
        EXPECT_EQ(Count(Sent(), kAppReset), 0u);
    }
}

TEST_F(OlderTest, McuInfoTestReportsTheModuleAndStoresItsImageSize) {
    SimModuleProfile p = DirectProfile();
    // Width and height are given different values so that a swap of the two shows.
    p.identity.width = 96;
    p.identity.height = 100;
    // With OpenCheck on, the version in the settings has to equal the one the module reports; here
    // they are the same string.
    Start(p, "[VersionCheck]\nOpenCheck=1\nFwVersion=XR6112_APP_V1.0.6_20230301\n");
    EXPECT_EQ(FP_McuInfoTest(), 1);
    for (const wchar_t* line :
         {L"MCU UID info: 01ab005c37129e04", L"MCU firmware version: XR6112_APP_V1.0.6_20230301",
          L"Sensor firmware version: XR6112_SEN_V2.1.0", L"ChipID: XR6112", L"SensorW: 96, SensorH: 100"}) {
        EXPECT_EQ(ColourOf(line), 0) << line;
        EXPECT_TRUE(InTextLog(line)) << line;
    }
    // The log gives the two id bytes in the order 12, 61, while the ChipID line reads 6112, second
    // byte first.
    EXPECT_TRUE(InTextLog(L"Chipid[0],[1]: 12,61"));
    EXPECT_EQ(ColourOf(L"Getting mcu and sensor information OK"), 38400);
    EXPECT_EQ(g_TestOptions.SensorW, 96);
    EXPECT_EQ(g_TestOptions.Sensorh, 100);
    // The UID request opens the test. It has no parameter, so the length is 1 and the checksum is
    // 0x01 ^ 0x36 = 0x37.
    EXPECT_EQ(Sent().front(), (Bytes{0x02, 0x00, 0x01, 0x36, 0x37}));
}

TEST_F(OlderTest, McuInfoTestFailsAtTheStepThatFails) {
    struct Case {
        const char* name;
        SimFault fault;
        const wchar_t* line;
    };
    const Case cases[] = {
        {"uid", SimFault::Of(SimFaultKind::NoAnswer).On(0x36), L"Getting mcu uid NG"},
        {"mcu version", SimFault::Of(SimFaultKind::BadChecksum).On(0x30), L"Getting mcu firmware version NG"},
        {"sensor version", SimFault::Of(SimFaultKind::NoAnswer).On(0x31),
         L"Getting sensor firmware version NG"},
        {"chip id", SimFault::Of(SimFaultKind::BadChecksum).On(0x80, 0x05), L"Getting sensor chip id NG"},
        {"width", SimFault::Of(SimFaultKind::NoAnswer).On(0x80, 0x03), L"Getting sensorw NG"},
        {"height", SimFault::Of(SimFaultKind::NoAnswer).On(0x80, 0x04), L"Getting sensorh NG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        // A marker no module here reports as its width, set after Start so that nothing in the
        // set-up overwrites it.
        g_TestOptions.SensorW = 1;
        Module().InjectFault(c.fault);
        EXPECT_EQ(FP_McuInfoTest(), 0);
        EXPECT_EQ(ColourOf(c.line), 250);
        // The line of the failed step is also the last in the log, so no later step has logged
        // anything.
        EXPECT_EQ(TextLog().back(), c.line);
        // Holds in the height row too, where the width was read without a fault: the size is
        // stored only once both halves are known.
        EXPECT_EQ(g_TestOptions.SensorW, 1);
    }
}

TEST_F(OlderTest, McuInfoTestRefusesAWrongVersionAndAnImageSizeNoBufferTakes) {
    Start(DirectProfile(), "[VersionCheck]\nOpenCheck=1\nFwVersion=XR6112_APP_V9\n");
    EXPECT_EQ(FP_McuInfoTest(), 0);
    EXPECT_EQ(ColourOf(L"Does not match the firmware version: XR6112_APP_V9"), 250);
    // The version the module really has is posted as well, so the operator can compare it with the
    // one the settings ask for.
    EXPECT_TRUE(Posted(L"MCU firmware version: XR6112_APP_V1.0.6_20230301"));

    struct Size {
        std::uint8_t width, height;
        bool usable;
    };
    // The number of pixels decides, not one side: 255 x 100 = 25500 and 160 x 160 = 25600 are
    // taken, 200 x 200 = 40000 is refused although its width is below 255. A zero side is refused
    // as well.
    for (const Size s :
         {Size{0, 80, false}, Size{200, 200, false}, Size{160, 160, true}, Size{255, 100, true}}) {
        // The casts make the message print numbers; a std::uint8_t would be streamed as a
        // character.
        SCOPED_TRACE(testing::Message() << int(s.width) << " x " << int(s.height));
        SimModuleProfile p = DirectProfile();
        p.identity.width = s.width;
        p.identity.height = s.height;
        Start(p);
        g_TestOptions.SensorW = 1;
        EXPECT_EQ(FP_McuInfoTest(), s.usable ? 1 : 0);
        EXPECT_EQ(g_TestOptions.SensorW, s.usable ? s.width : 1);
        const std::wstring line = L"Abnormal values of sensorw and sensorh: " + std::to_wstring(s.width) +
                                  L" x " + std::to_wstring(s.height);
        // ColourOf gives -1 for a line that was never posted, so this also checks that a usable
        // size raises no complaint.
        EXPECT_EQ(ColourOf(line), s.usable ? -1 : 250);
    }
}

TEST_F(OlderTest, ResetTestPassesWhenTheMarkerIsGoneAfterTheReset) {
    Start();
    EXPECT_EQ(FP_ResetTest(), 1);
    EXPECT_EQ(ColourOf(L"Reset test OK"), 38400);
    EXPECT_EQ(TextLog(), (std::vector<std::wstring>{L"Reset Test start", L"Reset and init sensor ok.",
                                                    L"Reset test OK"}));
    EXPECT_EQ(Count(Sent(), kSensorReset), 1u);
    // The test's marker, 0x3a in the failure lines below, is no longer in register 0xFD: the reset
    // has put it back to 0.
    EXPECT_EQ(Module().Register(0xFD), 0);
}

TEST_F(OlderTest, ResetTestWritesAgainAfterAWakeUp) {
    Start();
    // The first register write is lost; the one after the wake-up sticks.
    Module().InjectFault(SimFault::Of(SimFaultKind::NoAnswer).On(0x82, 'p').Times(1));
    EXPECT_EQ(FP_ResetTest(), 1);
    // This is the wake-up, command 'q' with parameter 1. Exactly one is expected, because the
    // fault is used up by the first write and the second attempt succeeds.
    EXPECT_EQ(Count(Sent(), {0x02, 0x00, 0x03, 0x82, 0x71, 0x01, 0xF1}), 1u);
}

TEST_F(OlderTest, ResetTestFailures) {
    struct Case {
        const char* name;
        // False only in the first row, where the kept marker is itself the failure. The other rows
        // let the reset work, so that only their fault can make them fail.
        bool resetRestores;
        SimFault fault;
        const wchar_t* line;
    };
    // Register writes and reads both travel as 'p'. After(2) in the last row therefore lets the
    // write and its read-back through and refuses the third 'p' frame, the read after the reset.
    // That read leaves r14 at 0x00, which differs from 0x3a and would look like a pass if only the
    // values were compared.
    const Case cases[] = {
        {"register keeps the marker", false, SimFault::Of(SimFaultKind::NoAnswer).On(0x99),
         L"Reset test NG, r11=0x3a, r14=0x3a"},
        {"register not written", true, SimFault::Of(SimFaultKind::NoAnswer).On(0x82, 'p'),
         L"Reset test NG, write register err, r11=0x3a, r13=0x00"},
        {"reset not sent", true, SimFault::Of(SimFaultKind::WriteFails).On(0x82, 'r'),
         L"Reset test NG, ret=-3"},
        {"reset refused", true, SimFault::Of(SimFaultKind::Status, 0x13).On(0x82, 'r'),
         L"Reset test NG, redata[0]=0x02, redata[3]=0x13"},
        // A read refused after the reset proves nothing: it is not a changed register.
        {"read after reset refused", true, SimFault::Of(SimFaultKind::Status, 0x13).On(0x82, 'p').After(2),
         L"Reset test NG, r11=0x3a, r14=0x00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimModuleProfile p = DirectProfile();
        p.behaviour.resetRestoresRegisters = c.resetRestores;
        Start(p);
        Module().InjectFault(c.fault);
        EXPECT_EQ(FP_ResetTest(), 0);
        EXPECT_EQ(ColourOf(c.line), 250);
        EXPECT_EQ(TextLog().back(), c.line);
        EXPECT_EQ(Count(Sent(), kAppReset), 0u);
    }
    // The marker still there: read again 20 ms later before the verdict.
    SimModuleProfile p = DirectProfile();
    p.behaviour.resetRestoresRegisters = false;
    Start(p);
    EXPECT_EQ(FP_ResetTest(), 0);
    // Length 6 covers 0x82 to 0x00. After the 'p' come 0x08 and its complement 0xF7, then the
    // register, 0xFD; the checksum is 0xF6.
    const Bytes readMarker = {0x02, 0x00, 0x06, 0x82, 0x70, 0x08, 0xF7, 0xFD, 0x00, 0xF6};
    EXPECT_EQ(Count(Sent(), readMarker), 3u);  // once after the write, twice after the reset
}

TEST_F(OlderTest, SecurityDataVerification) {
    Start();
    EXPECT_EQ(g_ModuleComm.SecurityDataVerify(), 1);
    EXPECT_EQ(ColourOf(L"\nStart security data verification"), 0);
    EXPECT_EQ(ColourOf(L"Security data verificate OK"), 38400);
    EXPECT_EQ(TextLog(), (std::vector<std::wstring>{L"Start security data verification",
                                                    L"MCU firmware version: XR6112_APP_V1.0.6_20230301",
                                                    L"Security data verificate OK"}));
    // The verification request is the last frame sent: the version query comes before it and
    // nothing follows.
    EXPECT_EQ(Sent().back(), (Bytes{0x02, 0x00, 0x01, 0xC5, 0xC4}));

    // A module without verified security data: the version is shown all the same.
    SimModuleProfile p = DirectProfile();
    p.burn.provisioned = false;
    Start(p);
    EXPECT_EQ(g_ModuleComm.SecurityDataVerify(), 0);
    EXPECT_EQ(ColourOf(L"Security data verificate NG"), 250);
    EXPECT_TRUE(Posted(L"MCU firmware version: XR6112_APP_V1.0.6_20230301"));
    const std::vector<std::wstring> log = TextLog();
    // Also keeps size() - 2 below from wrapping round on a short log.
    ASSERT_GE(log.size(), 2u);
    // Checks only the beginning of the line: rfind from position 0 returns 0 exactly when the text
    // starts with it. The status byte at the end is left open.
    EXPECT_EQ(log[log.size() - 2].rfind(L"connect error_SrvCheckVerifyData, redata[0]=0x02, redata[3]=0x", 0),
              0u);

    Start();
    Module().InjectFault(SimFault::Of(SimFaultKind::WriteFails).On(0xC5));
    // Called directly, the inner check returns the mode error and logs its reason, but adds no NG
    // line; that line comes from SecurityDataVerify.
    EXPECT_EQ(g_ModuleComm.SrvCheckVerifyData(), kModeWriteFailed);
    EXPECT_EQ(TextLog(), std::vector<std::wstring>{L"connect error_SrvCheckVerifyData, ret=-3"});
    Module().InjectFault(SimFault::Of(SimFaultKind::NoAnswer).On(0x30));
    EXPECT_EQ(g_ModuleComm.SecurityDataVerify(), 0);
    EXPECT_EQ(ColourOf(L"Getting mcu firmware version NG"), 250);
}

TEST_F(OlderTest, InitialisationAndResultExportsOnTheModuleDirectTool) {
    Start(DirectProfile(), "", false);
    // Success is 0 here and failure 2, unlike the test exports, where 1 is a pass and 0 a failure.
    EXPECT_EQ(FP_SensorInitial(), 0);
    EXPECT_TRUE(Module().InTestMode());
    EXPECT_TRUE(InTextLog(L"BrenvoltaFpTestApi lib version: " + g_LibVersion));

    ClearRecords();
    // The argument is the overall result, 1 giving result=Pass in the log. The call also takes the
    // module out of its test mode.
    EXPECT_EQ(FP_GetTestResultInfo(1), 1);
    EXPECT_FALSE(Module().InTestMode());
    EXPECT_EQ(TextLog().front(), L"result=Pass");
    EXPECT_FALSE(Folder().Exists("TestResult"));  // no result file on this tool

    // A module that does not answer: both fail with their lines.
    Module().InjectFault(SimFault::Of(SimFaultKind::NoAnswer).On(0x82, 'u'));
    // Entering and leaving the test mode use the same 'u' command, so this single fault breaks
    // both exports.
    EXPECT_EQ(FP_SensorInitial(), 2);
    EXPECT_EQ(ColourOf(L"Enter app test mode failed, Please check whether the device is connected."), 250);
    EXPECT_EQ(FP_GetTestResultInfo(1), 0);
    EXPECT_EQ(ColourOf(L"Exit app test mode failed."), 250);
}

}  // namespace
