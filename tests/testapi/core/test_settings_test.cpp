// Test settings: every default, field widths and reloading.
#include <gtest/gtest.h>

#include "testapi/core/globals.h"
#include "testapi/core/ini_config.h"
#include "tests/support/temp_station.h"

namespace {

// Writes settings files into a temporary station, has the global g_FpSensorTest load them and
// compares the fields that result. Values land in two globals: the limits of the single tests in
// g_FpSensorTest (here also `t`) and the general options in g_TestOptions. SetUp points g_IniPath
// at the file and resets both globals, and a test then loads once or several times. The cases
// cover a missing file, a full file, values too wide for their field, equal key names, odd float
// texts and a second load.
class TestSettingsLoad : public ::testing::Test {
  protected:
    void SetUp() override {
        // The path has to name the file that WriteTestSettings("6112", ...) writes, because
        // LoadTestSettings takes no path and finds the file through this global.
        g_IniPath = station.WinPath("Setting\\TestSet6112.ini");
        // Assigning fresh objects removes what an earlier test loaded. The global object itself
        // stays in place, so the reference `t` remains valid.
        g_FpSensorTest = CFpSensorTest();
        g_TestOptions = TestOptions();
    }
    // Writes the whole file first and loads it second. A further call in the same test replaces
    // the earlier content, so keys left out of the new text are missing for the loader.
    void Load(const std::string& content) {
        station.WriteTestSettings("6112", content);
        g_FpSensorTest.LoadTestSettings();
    }
    TempStation station;
    CFpSensorTest& t = g_FpSensorTest;
};

TEST_F(TestSettingsLoad, MissingFileGivesEveryDefault) {
    // No file has been written at this point, so each key read falls back to its default.
    t.LoadTestSettings();
    const TestOptions& o = g_TestOptions;
    EXPECT_EQ(o.SensorW, 64);
    EXPECT_EQ(o.Sensorh, 80);
    EXPECT_EQ(o.SCREENT + o.SCREENB + o.SCREENL + o.SCREENR, 8);
    // The loader sets the path even without a key: an empty string replaces the "C:\" that
    // g_TestOptions holds at load time.
    EXPECT_EQ(o.SavePath, L"");
    EXPECT_FALSE(o.SaveResultData);
    EXPECT_EQ(o.SaveItemTestData + o.SaveTestPic + o.DAC1 + o.DAC2 + o.AGC1 + o.AGC2 + o.AGC3 + o.AGC4, 0u);
    EXPECT_EQ(o.FirstValue, 9u);  // constructor values without a key stay
    EXPECT_EQ(o.SecondValue, 2u);

    // Paired by position with intDefaults, 32 entries each. Index 10, for example, is firstbadmax
    // with 4012, and index 23 is fdt_firstbadmax with 850. A new field must go to the same place
    // in both lists.
    const int ints[] = {t.MaxMinDeviationScale1,
                        t.MaxMinDeviationScale2_L,
                        t.MaxMinDeviationScale2_R,
                        t.Circle_Radius,
                        t.BigCircle_Radius,
                        t.SmallCircle_Radius,
                        t.SanShe_Offset,
                        t.WhiteBadCount,
                        t.T_Value_Low,
                        t.T_Value_High,
                        t.firstbadmax,
                        t.firstbadmin,
                        t.secondbadmax,
                        t.secondbadmin,
                        t.firstbadcnt,
                        t.secondbadcnt,
                        t.avgbadcnt,
                        t.dacmin,
                        t.dacmax,
                        t.secdacstep,
                        t.BadLocalRow,
                        t.SmallBadMaxcount,
                        t.BadLocalCol,
                        t.fdt_firstbadmax,
                        t.fdt_firstbadmin,
                        t.fdt_secondbadmax,
                        t.fdt_secondbadmin,
                        t.fdt_firstbadcnt,
                        t.fdt_secondbadcnt,
                        t.fdt_avgstd,
                        t.fdt_avgbadcnt,
                        t.fdt_secfdastep};
    const int intDefaults[] = {45, 55, 55,  8, 13, 6,  50, 30,  200, 850, 4012, 2000, 800, 350, 30, 30,
                               30, 10, 200, 0, 5,  30, 5,  850, 350, 250, 100,  0,    0,   200, 10, 0};
    // Both arrays hold int, so equal sizes mean equal counts; a field added without its default
    // stops the build here.
    static_assert(sizeof ints == sizeof intDefaults);
    for (std::size_t i = 0; i < std::size(ints); ++i)
        EXPECT_EQ(ints[i], intDefaults[i]) << "integer field " << i;

    const float floats[] = {t.BubbleNumRatio, t.SquareValue_Low, t.SquareValue_High, t.WorkCurrentL,
                            t.WorkCurrentH,   t.WorkVoltageL,    t.WorkVoltageH,     t.SleepCurrentL,
                            t.SleepCurrentH,  t.SleepVoltageL,   t.SleepVoltageH,    t.avgstd};
    // The comparison below is exact, so the f suffix matters: 0.9 as a double differs from 0.9f.
    // The order follows `floats`, from BubbleNumRatio with 0.9f to avgstd with 0.12f.
    const float floatDefaults[] = {0.9f, 0.0f, 20.0f, 20.0f, 40.0f, 3.0f,
                                   3.6f, 0.1f, 0.9f,  3.0f,  3.6f,  0.12f};
    for (std::size_t i = 0; i < std::size(floats); ++i)
        EXPECT_EQ(floats[i], floatDefaults[i]) << "float field " << i;
}

// Every key in its own section with a value unlike its default: a key spelt
// wrong, read from the wrong section or stored in the wrong field shows here
// (a missing file cannot show it: every read falls back to the same default).
TEST_F(TestSettingsLoad, EveryKeyFillsItsOwnField) {
    // The numbers differ from each other, so a wrong value in a failure tells which key was read
    // instead: 31 to 44 belong to SensorBadTest, 51 to 59 to FDTtestpro. Fractions are used only
    // for float fields, and halves such as 37.5 are exact in binary.
    Load(
        "[TestOption]\r\nSensorW=101\r\nSensorh=102\r\nSCREENT=3\r\nSCREENB=4\r\nSCREENL=5\r\nSCREENR=6\r\n"
        "SaveTestPic=7\r\nSaveItemTestData=8\r\nSaveResultData=1\r\nAGC1=11\r\nAGC2=12\r\nAGC3=13\r\n"
        "AGC4=14\r\nDAC1=15\r\nDAC2=16\r\n"
        "[CurrentTest]\r\nWorkCurrentL=21\r\nWorkCurrentH=22\r\nWorkVoltageL=23\r\nWorkVoltageH=24\r\n"
        "SleepCurrentL=25\r\nSleepCurrentH=26\r\nSleepVoltageL=27\r\nSleepVoltageH=28\r\n"
        "[SensorBadTest]\r\nfirstbadmax=31\r\nfirstbadmin=32\r\nfirstbadcnt=33\r\nsecondbadmax=34\r\n"
        "secondbadmin=35\r\nsecondbadcnt=36\r\navgstd=37.5\r\navgbadcnt=38\r\ndacmin=39\r\ndacmax=40\r\n"
        "secdacstep=41\r\nBadLocalRow=42\r\nBadLocalCol=43\r\nSmallBadMaxcount=44\r\n"
        "[FDTtestpro]\r\nfirstbadmax=51\r\nfirstbadmin=52\r\nfirstbadcnt=53\r\nsecondbadmax=54\r\n"
        "secondbadmin=55\r\nsecondbadcnt=56\r\navgstd=57\r\navgbadcnt=58\r\nsecfdastep=59\r\n"
        "[ComBTGTest]\r\nCircle_Radius=61\r\nBigCircle_Radius=62\r\nSmallCircle_Radius=63\r\n"
        "MaxMinDeviationScale1=64\r\nMaxMinDeviationScale2_L=65\r\nMaxMinDeviationScale2_R=66\r\n"
        "SanShe_Offset=67\r\nWhiteBadCount=68\r\nBubbleNumRatio=69.5\r\nT_Value_Low=70\r\nT_Value_High=71\r\n"
        "SquareValue_Low=72.5\r\nSquareValue_High=73.5\r\n");
    const TestOptions& o = g_TestOptions;
    // Integers, floats and the flag are widened to double without loss, so one loop can compare
    // them exactly. The "fdt" in a name tells apart keys that occur in two sections.
    const std::pair<const char*, double> fields[] = {
        {"SensorW", o.SensorW},
        {"Sensorh", o.Sensorh},
        {"SCREENT", o.SCREENT},
        {"SCREENB", o.SCREENB},
        {"SCREENL", o.SCREENL},
        {"SCREENR", o.SCREENR},
        {"SaveTestPic", o.SaveTestPic},
        {"SaveItemTestData", o.SaveItemTestData},
        {"SaveResultData", o.SaveResultData ? 1 : 0},
        {"AGC1", o.AGC1},
        {"AGC2", o.AGC2},
        {"AGC3", o.AGC3},
        {"AGC4", o.AGC4},
        {"DAC1", o.DAC1},
        {"DAC2", o.DAC2},
        {"WorkCurrentL", t.WorkCurrentL},
        {"WorkCurrentH", t.WorkCurrentH},
        {"WorkVoltageL", t.WorkVoltageL},
        {"WorkVoltageH", t.WorkVoltageH},
        {"SleepCurrentL", t.SleepCurrentL},
        {"SleepCurrentH", t.SleepCurrentH},
        {"SleepVoltageL", t.SleepVoltageL},
        {"SleepVoltageH", t.SleepVoltageH},
        {"firstbadmax", t.firstbadmax},
        {"firstbadmin", t.firstbadmin},
        {"firstbadcnt", t.firstbadcnt},
        {"secondbadmax", t.secondbadmax},
        {"secondbadmin", t.secondbadmin},
        {"secondbadcnt", t.secondbadcnt},
        {"avgstd", t.avgstd},
        {"avgbadcnt", t.avgbadcnt},
        {"dacmin", t.dacmin},
        {"dacmax", t.dacmax},
        {"secdacstep", t.secdacstep},
        {"BadLocalRow", t.BadLocalRow},
        {"BadLocalCol", t.BadLocalCol},
        {"SmallBadMaxcount", t.SmallBadMaxcount},
        {"fdt firstbadmax", t.fdt_firstbadmax},
        {"fdt firstbadmin", t.fdt_firstbadmin},
        {"fdt firstbadcnt", t.fdt_firstbadcnt},
        {"fdt secondbadmax", t.fdt_secondbadmax},
        {"fdt secondbadmin", t.fdt_secondbadmin},
        {"fdt secondbadcnt", t.fdt_secondbadcnt},
        {"fdt avgstd", t.fdt_avgstd},
        {"fdt avgbadcnt", t.fdt_avgbadcnt},
        {"fdt secfdastep", t.fdt_secfdastep},
        {"Circle_Radius", t.Circle_Radius},
        {"BigCircle_Radius", t.BigCircle_Radius},
        {"SmallCircle_Radius", t.SmallCircle_Radius},
        {"MaxMinDeviationScale1", t.MaxMinDeviationScale1},
        {"MaxMinDeviationScale2_L", t.MaxMinDeviationScale2_L},
        {"MaxMinDeviationScale2_R", t.MaxMinDeviationScale2_R},
        {"SanShe_Offset", t.SanShe_Offset},
        {"WhiteBadCount", t.WhiteBadCount},
        {"BubbleNumRatio", t.BubbleNumRatio},
        {"T_Value_Low", t.T_Value_Low},
        {"T_Value_High", t.T_Value_High},
        {"SquareValue_Low", t.SquareValue_Low},
        {"SquareValue_High", t.SquareValue_High},
    };
    // Same order as `fields`: the ninth entry, 1, is SaveResultData, and 37.5 is the avgstd of
    // SensorBadTest.
    const double expected[] = {101, 102, 3,  4,  5,  6,  7,  8,  1,  11,   12, 13, 14,   15,  16,
                               21,  22,  23, 24, 25, 26, 27, 28, 31, 32,   33, 34, 35,   36,  37.5,
                               38,  39,  40, 41, 42, 43, 44, 51, 52, 53,   54, 55, 56,   57,  58,
                               59,  61,  62, 63, 64, 65, 66, 67, 68, 69.5, 70, 71, 72.5, 73.5};
    static_assert(std::size(fields) == std::size(expected));
    for (std::size_t i = 0; i < std::size(fields); ++i)
        EXPECT_EQ(fields[i].second, expected[i]) << fields[i].first;
}

TEST_F(TestSettingsLoad, IntegerKeysKeepTheLowBitsOfTheirField) {
    // Values are cut to the field's width, not limited to its maximum. 300 is 256 + 44, so 44
    // stays in a byte; 65537 is 65536 + 1, so 1 stays; -1 has all bits set and reads as 255 in an
    // unsigned byte.
    Load("[ComBTGTest]\r\nWhiteBadCount=300\r\nCircle_Radius=65537\r\n[TestOption]\r\nSCREENT=-1\r\n");
    EXPECT_EQ(t.WhiteBadCount, 44);
    EXPECT_EQ(t.Circle_Radius, 1);
    EXPECT_EQ(g_TestOptions.SCREENT, 255);
}

TEST_F(TestSettingsLoad, SameKeyInTwoSectionsFillsTwoFields) {
    // Only the section separates these keys. Their types differ too: avgstd is a float in the
    // first section and an integer in the second.
    Load(
        "[SensorBadTest]\r\nfirstbadmax=1111\r\navgstd=0.5\r\n[FDTtestpro]\r\nfirstbadmax=2222\r\navgstd="
        "7\r\n");
    EXPECT_EQ(t.firstbadmax, 1111);
    EXPECT_EQ(t.fdt_firstbadmax, 2222);
    EXPECT_EQ(t.avgstd, 0.5f);
    EXPECT_EQ(t.fdt_avgstd, 7);
}

TEST_F(TestSettingsLoad, FloatTextThatIsNoNumberGivesZeroAndEmptyGivesDefault) {
    // Text without a leading number gives 0, not the default of 20. An empty value counts as a
    // missing key and gives 40. In "0.25mA" the number is taken and the unit after it is ignored.
    Load("[CurrentTest]\r\nWorkCurrentL=abc\r\nWorkCurrentH=\r\nSleepCurrentL=0.25mA\r\n");
    EXPECT_EQ(t.WorkCurrentL, 0.0f);
    EXPECT_EQ(t.WorkCurrentH, 40.0f);
    EXPECT_EQ(t.SleepCurrentL, 0.25f);
}

TEST_F(TestSettingsLoad, LoadingAgainReplacesEveryField) {
    // The flag is given as 2 to show that it does not have to be 1 to count as set.
    Load(
        "[TestOption]\r\nSavePath=Z:\\out\r\nSaveResultData=2\r\nSensorW=88\r\n[CurrentTest]\r\nWorkVoltageH="
        "5\r\n");
    EXPECT_EQ(g_TestOptions.SavePath, L"Z:\\out");
    EXPECT_TRUE(g_TestOptions.SaveResultData);
    EXPECT_EQ(g_TestOptions.SensorW, 88);
    EXPECT_EQ(t.WorkVoltageH, 5.0f);
    // SetUp does not run between the two loads, so the loader itself must overwrite the old
    // values: SensorW goes from 88 back to 64 and WorkVoltageH from 5 to 3.6, although neither key
    // is in the file.
    Load("[TestOption]\r\n");
    EXPECT_EQ(g_TestOptions.SavePath, L"");
    EXPECT_FALSE(g_TestOptions.SaveResultData);
    EXPECT_EQ(g_TestOptions.SensorW, 64);
    EXPECT_EQ(t.WorkVoltageH, 3.6f);
}

}  // namespace
