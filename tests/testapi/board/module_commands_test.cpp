// Decoding of the module's answers by the command routines, against simulated
// modules with chosen identities, and the measuring board's readings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testapi/board/module_commands.h"
#include "testapi/board/module_protocol.h"
#include "testapi/core/globals.h"
#include "tests/testapi/board/board_road_fixture.h"

namespace {

class ModuleCommandsTest : public BoardRoadTest {
  protected:
    void SetUp() override { Configure(); }
    // A connected module of the given identity, in its app test mode.
    SimModule& ModuleWith(const SimModuleIdentity& identity) {
        // Connect replaces the whole station, so a module reference from an earlier call is no
        // longer valid. A test may call this repeatedly to go through several identities.
        SimModuleProfile profile;
        profile.identity = identity;
        Connect(profile);
        EXPECT_TRUE(ModuleCmdEnterAppTestMode());
        return Sim().Module();
    }
};

TEST_F(ModuleCommandsTest, IdentityDecodes) {
    struct Case {
        std::vector<std::uint8_t> uid;
        std::uint16_t chipId;  // answered low byte first
        std::uint8_t foundry, lot;
        const wchar_t *uidText, *chipText, *foundryText;
    };
    // The unique id prints two hex digits per byte and keeps leading zeros. The chip id prints
    // each byte without padding, so 0x1261 gives XR1261 but 0x0102 gives XR12. The foundry name is
    // followed by a letter for the lot, counted from A: foundry 1 with lot 2 gives SMICC, foundry
    // 2 with lot 5 gives DBF.
    const Case cases[] = {
        {{0x01, 0xAB, 0x00}, 0x1261, 1, 2, L"01AB00", L"XR1261", L"SMICC"},
        {{0xFF}, 0x6112, 3, 0, L"FF", L"XR6112", L"NEXCHIPA"},
        {{0x0A, 0x0B}, 0x0102, 7, 9, L"0A0B", L"XR12", L"" /* unknown foundry and lot */},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9F},
         0x6112,
         2,
         5,
         L"00000000000000000000000000000000000000000000000000000000009F",
         L"XR6112",
         L"DBF"},
    };
    for (const Case& c : cases) {
        SimModuleIdentity id;
        id.uniqueId = c.uid;
        id.chipId = c.chipId;
        id.foundry = c.foundry;
        id.foundryLot = c.lot;
        ModuleWith(id);
        EXPECT_EQ(ModuleCmdGetChipUid(), c.uidText);
        EXPECT_EQ(ModuleCmdGetChipId(), c.chipText);
        EXPECT_EQ(ModuleCmdGetFoundry(), c.foundryText);
    }
}

TEST_F(ModuleCommandsTest, MissingAnswersDecodeTheirZeroedBuffer) {
    SimModule& module = ModuleWith(SimModuleIdentity());
    // All the readings below travel under command 0x80, so one fault silences them together;
    // without a Times limit it lasts until ClearFaults. Zeroed bytes then decode like real ones:
    // two zero bytes give XR00, and foundry 0 has no name while lot 0 still adds its A.
    module.InjectFault(SimFault::Of(SimFaultKind::NoAnswer).On(0x80));
    EXPECT_EQ(ModuleCmdGetChipId(), L"XR00");
    EXPECT_EQ(ModuleCmdGetFoundry(), L"A");
    EXPECT_EQ(ModuleCmdGetChipUid(), L"");
    EXPECT_EQ(ModuleCmdGetDac(), 0);
    module.ClearFaults();
    module.InjectFault(SimFault::Of(SimFaultKind::MissingUniqueId));
    EXPECT_EQ(ModuleCmdGetChipUid(), L"");
}

TEST_F(ModuleCommandsTest, VersionTextsEndAtTheFirstZeroAndHoldFiftyCharacters) {
    SimModuleIdentity id;
    id.appVersion = "ABC";
    // Fifty characters leave no zero inside the field, so the decoder has to stop at the field's
    // length; the short version above stops at its zero instead.
    id.secondVersion = std::string(50, 'v');
    ModuleWith(id);
    EXPECT_EQ(ModuleCmdGetMcuFwVersion(), L"ABC");
    EXPECT_EQ(ModuleCmdGetSecondFwVersion(), std::wstring(50, L'v'));
}

TEST_F(ModuleCommandsTest, SmallReadingsAndImage) {
    SimModuleIdentity id;
    id.width = 64;
    id.height = 80;
    id.dac = 0x40;
    id.info9 = 0x0102;
    ModuleWith(id);
    EXPECT_EQ(ModuleCmdGetSensorWidth(), 64);
    EXPECT_EQ(ModuleCmdGetSensorHeight(), 80);
    EXPECT_EQ(ModuleCmdGetDac(), 0x40);
    EXPECT_EQ(ModuleCmdReadInfo9(), 0x0102);
    EXPECT_EQ(ModuleCmdGetFingerState(), 0);
    Sim().Module().PlaceFinger();
    EXPECT_EQ(ModuleCmdGetFingerState(), 1);
    std::vector<std::uint8_t> image(64 * 80);
    EXPECT_EQ(ModuleCmdReadImage(image.data(), 64 * 80), 64u * 80u);
    // An image larger than the caller's buffer is refused whole.
    EXPECT_EQ(ModuleCmdReadImage(image.data(), 100), 0u);
    EXPECT_TRUE(ModuleCmdEnterSleep());
    EXPECT_TRUE(ModuleCmdWakeUp());
}

// Small data answers: the register written comes back, the finger-detect state
// and the five finger-detect values are taken little-endian (556 = 2C 02).
TEST_F(ModuleCommandsTest, RegisterAndFingerDetectAnswersDecode) {
    SimModuleIdentity id;
    id.foundry = 1;  // the full response per DAC step
    ModuleWith(id);
    ASSERT_TRUE(ModuleCmdWriteRegister(0x21, 0x5A));
    EXPECT_EQ(ModuleCmdReadRegister(0x21), 0x5A);
    ASSERT_TRUE(ModuleCmdSetFdtDac(0x40));
    EXPECT_EQ(ModuleCmdReadFdtState(), 0x40);
    std::uint16_t values[5] = {};
    ASSERT_TRUE(ModuleCmdReadFdtValues(values));
    // A default behaviour object supplies the expected constants. The DAC value 0x40 set above
    // enters each reading, and adding i makes the five values differ, so swapped or repeated
    // entries would fail.
    const SimModuleBehaviour b;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(values[i], b.fdtBase + b.fdtPerDac * 0x40 + i) << i;
}

TEST_F(ModuleCommandsTest, MeasuringBoardReadings) {
    // Replaces the settings from SetUp, which leave the Siu board out of use; this has to come
    // before Connect.
    Configure("", /*useSiuBoard=*/1);
    Connect();
    ASSERT_NE(g_SiuDevice, 0u);
    // The command routines talk to whichever board the transport points at, so the readings need
    // it moved to the Siu board first.
    SetTransportDevice(&g_SiuDevice);
    float mA = 0, volts = 0;
    ASSERT_TRUE(ModuleCmdReadCurrent(&mA));
    ASSERT_TRUE(ModuleCmdReadVoltage(&volts));
    // Raw 0x03E8 is 1000, which makes 0.005 per step; raw 0x0A50 is 2640, which makes 0.00125 per
    // step.
    EXPECT_FLOAT_EQ(mA, 5.0f);     // raw 0x03E8
    EXPECT_FLOAT_EQ(volts, 3.3f);  // raw 0x0A50
    SetTransportDevice(&g_DeviceConnected);
}

}  // namespace
