// Firmware burning on its three roads against the simulated station: the
// in-application upgrade over the module protocol, the USB-bridge download
// library and the removable download drive. Each writes the firmware into the
// module, which then reports the new version; each injected fault ends with
// its status text, B19 and 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/files.h"
#include "platform/module.h"
#include "platform/sha256.h"
#include "testapi/burn/drive_download.h"
#include "testapi/burn/firmware_files.h"
#include "testapi/burn/iap_upgrade.h"
#include "tests/testapi/burn/burn_station.h"

namespace {

// Takes over each character by its value, so it fits ASCII text only; here it just labels failed
// checks.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// --- In-application upgrade (a board is connected) --------------------------------

TEST(BurnFirmwareTest, UpgradeOverTheModuleProtocol) {
    // The list in the middle overrides single settings as section, key and value; an empty list
    // keeps the station's own. Together with a connected board that selects the upgrade over the
    // module protocol.
    BurnStation st(BurnProfile(), {}, 1);
    EXPECT_EQ(FP_BurnFirmware(0), 1);
    EXPECT_EQ(st.module().Identity().appVersion, kAppVersion);
    EXPECT_EQ(st.module().Firmware(), st.FileBytes("BurnFirmware/app.bin"));
    EXPECT_EQ(st.ColourOf(L"Download APP succeeded."), static_cast<long>(kColourPass));
    EXPECT_FALSE(st.Logged(L"WaitForSingleObject: No device detected."));
    EXPECT_EQ(g_ChipUid, L"01AB005C37129E04");
    EXPECT_TRUE(st.module().InTestMode());
    // The event that the burn waits on is gone afterwards, and the global is back at its idle
    // value.
    EXPECT_EQ(g_DownloadEvent.load(), INVALID_HANDLE_VALUE);
    // 2049 bytes: the header, blocks 1 and 2 of type 2, block 3 of type 4 with 1 byte.
    const auto frames = st.Requests(kCmdFirmwareUpgrade);
    // The header and three blocks, from 1024 + 1024 + 1 bytes. An ASSERT, because the checks below
    // index into all four frames.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].size(), kUpgradeHeaderSize);
    // The file name stands in the header from byte 2 on and ends with a zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&frames[0][2])), "app.bin");
    // Byte 0 of a block is its type and byte 1 its number, counted from 1.
    EXPECT_EQ((std::vector<int>{frames[1][0], frames[1][1], frames[2][0], frames[2][1], frames[3][0],
                                frames[3][1]}),
              (std::vector<int>{2, 1, 2, 2, 4, 3}));
    // The block's data starts at byte 3: one byte of the file, then zeros up to 1024.
    EXPECT_EQ(std::count(frames[3].begin() + 3, frames[3].end(), 0), 1023);
    // The file was logged with its size and digest before it was sent.
    const auto bytes = st.FileBytes("BurnFirmware/app.bin");
    EXPECT_TRUE(st.LoggedPart(L": 2049 bytes, SHA-256 " +
                              PlatSha256::Hex(PlatSha256::Of(bytes.data(), bytes.size()))));
    // The line with size and digest also goes into the text file on disk, not only to the window.
    EXPECT_NE(st.folder().ReadFile("testresult.txt").find("2049 bytes, SHA-256"), std::string::npos);
}

TEST(BurnFirmwareTest, ApplicationIndexChoosesTheFileOfTheRealtekRoad) {
    {
        // The two stations live in separate scopes, so the first is gone before the second sets up
        // the same globals.
        BurnStation st(BurnProfile(), {}, 1);
        EXPECT_EQ(FP_BurnFirmware(3), 1);  // AppPath3
        EXPECT_EQ(st.module().Identity().appVersion, "XR6112_APP_V3.0.0_20240101");
    }
    {
        BurnStation st(BurnProfile(), {{"Burn", "MCU", "gx"}}, 1);
        EXPECT_EQ(FP_BurnFirmware(2), 1);  // gx with a board: always AppPath
        EXPECT_EQ(st.module().Identity().appVersion, kAppVersion);
    }
}

TEST(BurnFirmwareTest, ModuleAlreadyInItsProgrammer) {
    SimModuleProfile p = BurnProfile();
    // The module starts in its programmer, so the only request 0x32 seen is the one with 0x00 that
    // leaves it after the upgrade; the one with 0x01 that enters it is skipped.
    p.behaviour.startInIap = true;
    BurnStation st(p, {}, 1);
    EXPECT_EQ(FP_BurnFirmware(0), 1);
    EXPECT_EQ(st.Requests(0x32), (std::vector<std::vector<std::uint8_t>>{{0x00}}));
    EXPECT_EQ(st.module().Identity().appVersion, kAppVersion);
}

TEST(BurnFirmwareTest, UpgradeFailures) {
    struct Case {
        const char* name;
        SimFault fault;
        const wchar_t* message;
    };
    // After(n) lets n requests pass before the fault applies. The refusal therefore hits from the
    // third request 0x33 on, and the damage hits the second one only, as Times(1) ends it.
    const Case cases[] = {
        {"refused block", SimFault::Of(SimFaultKind::Status).On(0x33).After(2), L"Download APP failed."},
        {"block damaged on its way in", SimFault::Of(SimFaultKind::CorruptPayload).On(0x33).After(1).Times(1),
         L"Download APP failed."},
        {"programmer refused", SimFault::Of(SimFaultKind::WriteFails).On(0x32, 0x01),
         L"Enter bootloader failed."},
        {"stuck in the programmer", SimFault::Of(SimFaultKind::StuckInIap), L"Download APP succeeded."},
    };
    for (const Case& c : cases) {
        // A new station for each case, so that neither a fault nor a half-written module carries
        // over to the next.
        BurnStation st(BurnProfile(), {}, 1);
        // Kept for the check at the end of the loop: an upgrade that breaks off must leave the
        // reported version as it was.
        const std::string before = st.module().Identity().appVersion;
        st.module().InjectFault(c.fault);
        const int result = FP_BurnFirmware(0);
        EXPECT_TRUE(st.Logged(c.message)) << c.name;
        st.Settle();
        // Writing the firmware works here, so the success line is logged and no B19 is set. The
        // result is 0 only because the module cannot enter test mode afterwards.
        if (std::string(c.name) == "stuck in the programmer") {
            // The exit is acknowledged but the controller keeps its programmer: the
            // module answers no test-mode command afterwards.
            EXPECT_EQ(result, 0) << c.name;
            EXPECT_TRUE(g_ErrorCodes[12].empty()) << c.name;
            EXPECT_TRUE(
                st.Logged(L"Enter app test mode failed, Please check whether the device is connected."))
                << c.name;
            continue;
        }
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_EQ(g_ErrorCodes[12], L"B19") << c.name;
        EXPECT_EQ(st.module().Identity().appVersion, before) << c.name;
    }
}

TEST(BurnFirmwareTest, FirmwarePathsStayInTheStationFolder) {
    // The ways out of the folder: the parent directly, more parents than subfolders, a drive
    // letter, a path from the root and a network share, with both kinds of slash.
    for (const char* value :
         {"..\\outside.bin", "BurnFirmware\\..\\..\\x.bin", "C:\\app.bin", "\\app.bin", "//srv/app.bin"}) {
        BurnStation st(BurnProfile(), {{"Burn", "AppPath", value}}, 1);
        EXPECT_EQ(FP_BurnFirmware(0), 0) << value;
        EXPECT_TRUE(st.LoggedPart(L"Firmware path refused ([Burn] AppPath)")) << value;
        // The path is refused before the module is touched: it is not even asked to enter its
        // programmer.
        EXPECT_TRUE(st.Requests(0x32).empty()) << value;
        EXPECT_EQ(g_ErrorCodes[12], L"B19") << value;
    }
    std::wstring joined;
    // An empty setting is accepted and gives the folder itself with a closing backslash.
    EXPECT_TRUE(JoinFirmwarePath(L"", &joined));
    EXPECT_EQ(joined, GetModuleDirW() + L"\\");
    // Two dots inside a file name are no step to the parent, so a plain search for ".." would
    // refuse too much.
    EXPECT_TRUE(JoinFirmwarePath(L"BurnFirmware\\a..b.bin", &joined));
}

TEST(BurnFirmwareTest, UnknownControllerKind) {
    // This value is not among the accepted kinds. It is quoted in the status text, and the burn
    // ends with B19 even though a board is connected.
    BurnStation st(BurnProfile(), {{"Burn", "MCU", "Realtek"}}, 1);
    EXPECT_EQ(FP_BurnFirmware(0), 0);
    EXPECT_EQ(st.ColourOf(L"Download firmware failed, not support this mcu(Realtek)."),
              static_cast<long>(kColourFail));
    EXPECT_EQ(g_ErrorCodes[12], L"B19");
}

TEST(BurnFirmwareTest, Crc32AndBlockLayoutOfShortFiles) {
    // The customary check text of CRC-32, whose known result is 0xCBF43926 with seed 0.
    const char* text = "123456789";
    EXPECT_EQ(FirmwareCrc32(reinterpret_cast<const std::uint8_t*>(text), 9, 0), 0xCBF43926u);
    // A CRC continues with itself as the seed.
    const std::uint32_t part = FirmwareCrc32(reinterpret_cast<const std::uint8_t*>(text), 4, 0);
    // The remaining five characters, started with the CRC of the first four, give the same value
    // as all nine at once.
    EXPECT_EQ(FirmwareCrc32(reinterpret_cast<const std::uint8_t*>(text) + 4, 5, part), 0xCBF43926u);
    // Both edges of the block layout: exactly 1024 bytes fill the last block with no empty one
    // after it, and an empty file still sends one block.
    for (const std::size_t size : {std::size_t{1024}, std::size_t{0}}) {
        SimModuleProfile p = BurnProfile();
        p.behaviour.startInIap = true;
        BurnStation st(p, {}, 1);
        st.folder().WriteFile("BurnFirmware/app.bin", std::string(size, 'x'));
        EXPECT_EQ(FP_BurnFirmware(0), 1) << size;
        const auto frames = st.Requests(kCmdFirmwareUpgrade);
        ASSERT_EQ(frames.size(), 2u) << size;  // the header and one last block numbered 1
        EXPECT_EQ(frames[1][0], 4);
        EXPECT_EQ(frames[1][1], 1);
        // The module keeps the file's real length, not the padded block: 0 bytes stay 0.
        EXPECT_EQ(st.module().Firmware().size(), size);
    }
}

// --- USB bridge (no board; a blank module behind the bridge) -------------------------

TEST(BurnFirmwareTest, BridgeRoadBurnsABlankModule) {
    BurnStation st(BlankBridgeProfile(), {}, 1);
    // No connected board is what sends the burn to the bridge and not to the module protocol.
    EXPECT_EQ(g_DeviceConnected, 0u);
    EXPECT_EQ(FP_BurnFirmware(0), 1);
    EXPECT_TRUE(st.Logged(L"Download data complete."));
    EXPECT_EQ(st.ColourOf(L"Download IAP and APP succeeded."), static_cast<long>(kColourPass));
    EXPECT_FALSE(st.Logged(L"WaitForSingleObject: No device detected."));
    EXPECT_EQ(st.module().Identity().appVersion, kAppVersion);
    // The image of the in-application programmer must reach the bridge unchanged as file 2.
    EXPECT_EQ(st.station().Bridge()->File(2), st.FileBytes("BurnFirmware/iap.bin"));
    EXPECT_EQ(st.station().Bridge()->Address(1), 0x24000u);
    // The blank module has started its new firmware, arrived on the bus and been connected within
    // the same call.
    EXPECT_NE(g_DeviceConnected, 0u);
    EXPECT_EQ(g_Downloading.load(), 0);
    EXPECT_TRUE(st.module().InTestMode());
    EXPECT_TRUE(st.LoggedPart(L"rompatch.bin: "));
}

TEST(BurnFirmwareTest, BridgeRoadFailures) {
    // A variant of the library that loads but lacks a needed function, which gives error 127
    // (procedure not found) where a missing library gives 126 (module not found).
    const std::string variants = PlatLibraryDirPosix() + "/variants/noerase";
    struct Case {
        const char* name;
        std::string libraryDir;  // empty: the real library
        std::function<void(BurnStation&)> arrange;
        const wchar_t* status;
    };
    // A folder without the library. It is declared before the cases, because they take its path
    // and it has to exist while they run.
    TempStation emptyDir;
    const Case cases[] = {
        {"library missing", emptyDir.Path(), nullptr, L"Load Dll Fail, last error 126."},
        {"function missing", variants, nullptr, L"Load Dll API Fail, last error 127."},
        {"no bridge", "", [](BurnStation& s) { s.station().UnplugBridge(); }, L"FP_GetDevInfo fail."},
        {"download refused", "",
         [](BurnStation& s) { s.station().Bridge()->FailStep(SimBridgeStep::Download); },
         L"FP_Download fail."},
        {"reset refused", "", [](BurnStation& s) { s.station().Bridge()->FailStep(SimBridgeStep::Reset); },
         L"FP_ResetToCache fail."},
    };
    for (const Case& c : cases) {
        BurnStation st(BlankBridgeProfile(), {}, 1);
        // The first two cases have no arrange step; calling an empty std::function would throw.
        if (c.arrange) c.arrange(st);
        if (!c.libraryDir.empty()) PlatSetLibraryDir(c.libraryDir);
        EXPECT_EQ(FP_BurnFirmware(0), 0) << c.name;
        // The library folder is a setting of the whole process. It goes back to the real library
        // right after the burn, before the next case can load from the wrong place.
        PlatSetLibraryDir("");
        EXPECT_EQ(st.ColourOf(c.status), static_cast<long>(kColourFail)) << c.name;
        EXPECT_TRUE(st.Logged(L"Download IAP and APP failed.")) << c.name;
        EXPECT_EQ(g_ErrorCodes[12], L"B19") << c.name;
        // The module stays blank after these failures and does not show up on the bus.
        EXPECT_FALSE(st.station().ModulePresent()) << c.name;
        EXPECT_EQ(g_Downloading.load(), 0) << c.name;
        // Cleared so that a B19 seen in the next case was set by that case.
        g_ErrorCodes[12].clear();
    }
}

TEST(BurnFirmwareTest, ModuleThatNeverArrivesFailsWithoutB19) {
    SimModuleProfile p = BlankBridgeProfile();
    // The download itself succeeds, but the module does not come back, so the wait for its arrival
    // has to end on its own. That is why the result is 0 while no B19 is set.
    p.burn.arrivalDelayMs = SimReenumerator::kNeverReturns;
    BurnStation st(p, {}, 1);
    EXPECT_EQ(FP_BurnFirmware(0), 0);
    EXPECT_TRUE(st.Logged(L"WaitForSingleObject: No device detected."));
    EXPECT_TRUE(st.Logged(L"Please check whether the device is connected."));
    EXPECT_TRUE(g_ErrorCodes[12].empty());
}

// --- Removable download drive (no board; a blank gx module shows drive E:) ----------

std::vector<BurnSetting> Gx(const std::vector<BurnSetting>& more = {}) {
    // The kind gx comes first and further settings follow it; gx without a board leads to the
    // download drive.
    std::vector<BurnSetting> s = {{"Burn", "MCU", "gx"}};
    s.insert(s.end(), more.begin(), more.end());
    return s;
}

TEST(BurnFirmwareTest, DriveRoadBurnsABlankModule) {
    BurnStation st(BlankDriveProfile(), Gx(), 1);
    EXPECT_EQ(FP_BurnFirmware(0), 1);
    EXPECT_TRUE(st.Logged(L"Download data complete"));
    EXPECT_EQ(st.module().Identity().appVersion, "XR6112_APP_V2.0.0_20240101");
    // The reference belongs to the station and is valid only as long as st lives.
    SimDownloadDrive& drive = *st.station().DownloadDrive();
    EXPECT_EQ(drive.Image(), st.FileBytes("BurnFirmware/gx.bin"));
    EXPECT_EQ(drive.StartAddress(), 0x1F00u);
    // The drive's handle is closed and the drive has disappeared by the time the burned module is
    // connected.
    EXPECT_EQ(drive.OpenHandles(), 0);
    EXPECT_FALSE(drive.Shown());
    EXPECT_NE(g_DeviceConnected, 0u);
}

TEST(BurnFirmwareTest, DriveRoadFailures) {
    struct Case {
        const char* name;
        std::function<void(BurnStation&)> arrange;
        const wchar_t* status;
    };
    // Where a step fails, the drive's error code ends the status text in hexadecimal. The missing
    // drive, the chip that was not CP tested, the kept boot mode and the missing image have fixed
    // texts.
    const Case cases[] = {
        {"no drive now", [](BurnStation& s) { s.station().DownloadDrive()->Hide(); },
         L"No download drive found, please check the device."},
        {"open refused", [](BurnStation& s) { s.station().DownloadDrive()->FailStep(SimDriveStep::Open, 0); },
         L"Failed to open the device:0xe0000002"},
        {"version refused",
         [](BurnStation& s) { s.station().DownloadDrive()->FailStep(SimDriveStep::Version, 0); },
         L"Failed to get version information:0xe0006001"},
        {"download refused",
         [](BurnStation& s) { s.station().DownloadDrive()->FailStep(SimDriveStep::Download, 0); },
         L"Failed to download code:0xe0006001"},
        {"image damaged", [](BurnStation& s) { s.station().DownloadDrive()->CorruptNextImage(); },
         L"Validation code failed:0xe0006002"},
        {"chip not CP tested",
         [](BurnStation& s) {
             // This particular status gets a text of its own instead of the hexadecimal code.
             s.station().DownloadDrive()->FailStep(SimDriveStep::DisBoot, kDriveStatusNotCpTested);
         },
         L"DisBoot failed, the chip was not CP tested!!"},
        {"boot mode kept",
         [](BurnStation& s) {
             // Replaces the boot settings so that the image is written but the chip does not
             // change its mode. The module then does not start its application, so the burn counts
             // as failed despite the download.
             s.folder().WriteFile("BurnFirmware/BootConfig.ini", "[GxConfig]\nDISBOOT=1\n");
         },
         L"Download succeeded without switching mode"},
        {"image missing",
         [](BurnStation& s) { DeleteFileW(s.folder().WinPath("BurnFirmware/gx.bin").c_str()); },
         L"The download file cannot be opened!!"},
    };
    for (const Case& c : cases) {
        BurnStation st(BlankDriveProfile(), Gx(), 1);
        // Runs after the station is complete, since the steps act on its drive and its files.
        c.arrange(st);
        EXPECT_EQ(FP_BurnFirmware(0), 0) << c.name;
        EXPECT_EQ(st.ColourOf(c.status), static_cast<long>(kColourFail)) << c.name;
        EXPECT_EQ(g_ErrorCodes[12], L"B19") << c.name;
        // Each of these failures must still close the drive, whichever step it stopped at.
        EXPECT_EQ(st.station().DownloadDrive()->OpenHandles(), 0) << c.name;
        EXPECT_FALSE(st.station().ModulePresent()) << c.name;
        g_ErrorCodes[12].clear();
    }
}

TEST(BurnFirmwareTest, BootConfigValues) {
    TempStation folder;
    folder.WriteFile("BurnFirmware/BootConfig.ini",
                     "[GxConfig]\nADDR=0X1F00\nTIME_CODE_EN=1\nNUM_CODE_EN=1\nrsten=0x66\nblkeras64=D8\n"
                     "read_dummy_cycle=1ff\nreset_cmd_time =0x1234\n");
    // The settings are a global; starting from defaults keeps values of earlier burns out of the
    // checks.
    g_BootConfig = BootConfig();
    LoadBootConfig();
    // 0X1F00 is 1 * 4096 + 15 * 256 = 7936; the prefix may be in either case.
    EXPECT_EQ(ParseHexNumber(g_BootConfig.address.c_str()), 7936u);
    EXPECT_DOUBLE_EQ(g_BootConfig.timeCode, 1.35);
    // The command values are hexadecimal with or without the prefix: 0x66 and D8 are both read
    // that way.
    EXPECT_EQ(g_BootConfig.flashCommands[0], 0x66);
    EXPECT_EQ(g_BootConfig.flashCommands[13], 0xD8);
    EXPECT_EQ(g_BootConfig.flashCommands[23], 0xFF);  // the low 8 bits
    // The time 0x1234 fills the last four entries with its low byte first. The space before its
    // equals sign does not keep the key from being found.
    EXPECT_EQ((std::vector<int>(g_BootConfig.flashCommands.begin() + 28, g_BootConfig.flashCommands.end())),
              (std::vector<int>{0x34, 0x12, 0, 0}));
    // Reading stops at the first character that is no hexadecimal digit: 0X1f00z9 still gives
    // 7936, while g100 and the empty text give 0.
    for (const auto& [text, value] : std::vector<std::pair<const wchar_t*, std::uint32_t>>{
             {L"0x1F00", 7936}, {L"1f00", 7936}, {L"0X1f00z9", 7936}, {L"g100", 0}, {L"", 0}})
        EXPECT_EQ(ParseHexNumber(text), value) << Narrow(text);
    // Puts the defaults back, so the values of this test do not reach the tests after it.
    g_BootConfig = BootConfig();
}

}  // namespace
