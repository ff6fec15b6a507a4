// Application settings: the choice of the test-settings file, the unsafe
// sensor type, and the reader's conversions.
#include <gtest/gtest.h>

#include "testapi/core/globals.h"
#include "testapi/core/ini_config.h"
#include "tests/support/host_capture.h"
#include "tests/support/temp_station.h"

namespace {

class AppConfig : public ::testing::Test {
  protected:
    // LoadAppConfig writes these process-wide globals and leaves them alone when AppConfig.ini is
    // missing, so values from an earlier test would otherwise show through.
    void SetUp() override {
        g_ToolType = 0;
        g_SensorType.clear();
        g_UseSiuBoard = 0;
        g_BurnFirmwareItem = 0;
    }
    TempStation station;
    MessageBoxCapture boxes;
};

struct ChoiceCase {
    int toolType;
    const char* sensorType;
    const wchar_t* file;
};

// Tool type 0 selects the Setting folder, while 1 and 7 both select MachineSetting. The sensor
// type is appended to the file name, so "6112" gives TestSet6112.ini and an empty type gives plain
// TestSet.ini.
TEST_F(AppConfig, SettingsFileFollowsToolAndSensorType) {
    const ChoiceCase cases[] = {
        {0, "6112", L"\\Setting\\TestSet6112.ini"},
        {1, "6112", L"\\MachineSetting\\TestSet6112.ini"},
        {7, "6112", L"\\MachineSetting\\TestSet6112.ini"},
        {0, "", L"\\Setting\\TestSet.ini"},
    };
    for (const auto& c : cases) {
        station.WriteAppConfig(c.toolType, c.sensorType);
        CIniConfig::Instance().LoadAppConfig();
        EXPECT_EQ(g_IniPath, station.WinPath() + c.file) << c.toolType << " " << c.sensorType;
        EXPECT_EQ(g_ToolType, static_cast<std::uint32_t>(c.toolType));
    }
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(AppConfig, SwitchesAreRead) {
    station.WriteAppConfig(0, "6112", 1, 5);
    CIniConfig::Instance().LoadAppConfig();
    EXPECT_EQ(g_SensorType, L"6112");
    EXPECT_EQ(g_UseSiuBoard, 1u);
    EXPECT_EQ(g_BurnFirmwareItem, 1);  // any nonzero value switches the item on
}

TEST_F(AppConfig, MissingAppConfigShowsBoxAndKeepsGlobals) {
    // Values other than the fixture's defaults, so that a load which reset the globals instead of
    // keeping them would be noticed.
    g_ToolType = 3;
    g_SensorType = L"kept";
    CIniConfig::Instance().LoadAppConfig();
    // ASSERT rather than EXPECT, because the next line indexes the first box.
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, L"AppConfig.ini file does not exist.");
    // The path does change even though the other globals are kept: it is left pointing at the
    // missing AppConfig.ini.
    EXPECT_EQ(g_IniPath, station.WinPath() + L"\\AppConfig.ini");
    EXPECT_EQ(g_ToolType, 3u);
    EXPECT_EQ(g_SensorType, L"kept");
}

// The type becomes part of a file name, so separators, a drive colon and ".." are refused. A
// refused type is treated as empty: the load goes on with TestSet.ini and shows one box, hence six
// boxes for six values.
TEST_F(AppConfig, SensorTypeThatCouldLeaveTheSettingsFolderIsRefused) {
    for (const char* bad : {"..\\..\\Windows\\x", "../x", "a/b", "6112\\..", "C:x", ".."}) {
        station.WriteAppConfig(0, bad);
        CIniConfig::Instance().LoadAppConfig();
        EXPECT_EQ(g_SensorType, L"") << bad;
        EXPECT_EQ(g_IniPath, station.WinPath() + L"\\Setting\\TestSet.ini") << bad;
    }
    ASSERT_EQ(boxes.boxes().size(), 6u);
    EXPECT_NE(boxes.boxes()[0].text.find(L"SensorType"), std::wstring::npos);
    // A single dot and an underscore are accepted; it is the double dot that is refused.
    EXPECT_TRUE(IsSafeSensorType(L"6112_A.v2"));
}

TEST_F(AppConfig, FpUpdateConfigFilePathRunsTheLoad) {
    station.WriteAppConfig(1, "9001");
    g_FpSensorTest.UpdateConfigFilePath();
    EXPECT_EQ(g_IniPath, station.WinPath() + L"\\MachineSetting\\TestSet9001.ini");
}

class IniReader : public ::testing::Test {
  protected:
    void SetUp() override {
        station.WriteFile("r.ini",
                          "[V]\r\nLong=" + std::string(300, 'x') + "\r\nNum=1.25\r\nBad=abc\r\nEmpty=\r\n");
        // Sets the path directly instead of going through LoadAppConfig, because the reader's
        // calls without a path argument work on g_IniPath.
        g_IniPath = station.WinPath("r.ini");
    }
    TempStation station;
    CIniConfig& ini = CIniConfig::Instance();
};

// The 300-character value comes back as its first 254 characters, both from the current settings
// file and from a file named by the caller.
TEST_F(IniReader, LongValueIsCutTo254Characters) {
    EXPECT_EQ(std::wstring(ini.GetString(L"V", L"Long", L"")), std::wstring(254, L'x'));
    EXPECT_EQ(std::wstring(ini.GetStringFrom(L"V", L"Long", L"", g_IniPath.c_str())).size(), 254u);
}

// "abc" is not empty, so it is converted and gives 0.0 instead of the default 9. An empty value
// and a missing key both give the default, so a caller cannot tell these two apart.
TEST_F(IniReader, DoubleReadsUseDefaultOnlyForEmptyText) {
    EXPECT_EQ(ini.GetDouble(L"V", L"Num", 9), 1.25);
    EXPECT_EQ(ini.GetDouble(L"V", L"Bad", 9), 0.0);
    EXPECT_EQ(ini.GetDouble(L"V", L"Empty", 9), 9.0);
    EXPECT_EQ(ini.GetDouble(L"V", L"Missing", 9), 9.0);
}

// The last argument of WriteDouble is the number of decimals: 1.5 with 3 is stored as "1.500". For
// WriteHex it selects the format: 26 is written as decimal with 0, padded to four hex digits with
// 1, and unpadded with 2 or 3. An unknown format such as 9 still creates the key, but with an
// empty value.
TEST_F(IniReader, WritersFormatTheirValues) {
    ini.WriteDouble(L"W", L"D", 1.5, 3);
    ini.WriteHex(L"W", L"H0", 26, 0);
    ini.WriteHex(L"W", L"H1", 26, 1);
    ini.WriteHex(L"W", L"H2", 26, 2);
    ini.WriteHex(L"W", L"H3", 26, 3);
    ini.WriteHex(L"W", L"H9", 26, 9);
    KeyValueList pairs;
    ini.GetSection(L"W", pairs);
    EXPECT_EQ(pairs, (KeyValueList{{L"D", L"1.500"},
                                   {L"H0", L"26"},
                                   {L"H1", L"0x001a"},
                                   {L"H2", L"0x1a"},
                                   {L"H3", L"0x1a"},
                                   {L"H9", L""}}));
    // With true as the last argument the section is replaced, not merged: D and the H keys from
    // above are gone afterwards and only A is left.
    EXPECT_EQ(ini.WriteSection(L"W", {{L"A", L"1"}}, true), 1);
    pairs.clear();
    ini.GetSection(L"W", pairs);
    EXPECT_EQ(pairs, (KeyValueList{{L"A", L"1"}}));
    ini.DeleteKey(L"W", L"A");
    // A deleted key reads as a missing one, so the caller's default 4 comes back instead of the
    // stored 1.
    EXPECT_EQ(ini.GetInt(L"W", L"A", 4), 4u);
}

}  // namespace
