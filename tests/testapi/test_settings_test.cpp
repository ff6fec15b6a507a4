// Test settings: every default, field widths and reloading.
#include <gtest/gtest.h>

#include "testapi/globals.h"
#include "testapi/ini_config.h"
#include "tests/support/temp_station.h"

namespace {

class TestSettingsLoad : public ::testing::Test {
 protected:
  // The settings live in globals that outlast a test, so both objects are reset to their
  // constructed values before each one. The path names the same 6112 file that Load writes.
  void SetUp() override {
    g_IniPath = station.WinPath("Setting\\TestSet6112.ini");
    g_FpSensorTest = CFpSensorTest();
    g_TestOptions = TestOptions();
  }
  // The file has to be written before the settings are loaded, because loading reads whatever
  // g_IniPath points to at that moment.
  void Load(const std::string& content) {
    station.WriteTestSettings("6112", content);
    g_FpSensorTest.LoadTestSettings();
  }
  TempStation station;
  // Stays valid through SetUp, which assigns a new value to the global object and does not replace
  // the object itself.
  CFpSensorTest& t = g_FpSensorTest;
};

TEST_F(TestSettingsLoad, MissingFileGivesEveryDefault) {
  // Called directly and not through Load, so no settings file has been written and each key falls
  // back to its default.
  t.LoadTestSettings();
  const TestOptions& o = g_TestOptions;
  EXPECT_EQ(o.SensorW, 64);
  EXPECT_EQ(o.Sensorh, 80);
  EXPECT_EQ(o.SCREENT + o.SCREENB + o.SCREENL + o.SCREENR, 8);
  EXPECT_EQ(o.SavePath, L"");
  EXPECT_FALSE(o.SaveResultData);
  EXPECT_EQ(o.SaveItemTestData + o.SaveTestPic + o.DAC1 + o.DAC2 + o.AGC1 + o.AGC2 + o.AGC3 + o.AGC4, 0u);
  EXPECT_EQ(o.FirstValue, 9u);  // constructor values without a key stay
  EXPECT_EQ(o.SecondValue, 2u);

  // Paired with intDefaults by position: index 7 is WhiteBadCount with 30. A new field must go in
  // at the same place in both lists, as a failure names only the index.
  const int ints[] = {t.MaxMinDeviationScale1, t.MaxMinDeviationScale2_L, t.MaxMinDeviationScale2_R,
                      t.Circle_Radius, t.BigCircle_Radius, t.SmallCircle_Radius, t.SanShe_Offset, t.WhiteBadCount,
                      t.T_Value_Low, t.T_Value_High, t.firstbadmax, t.firstbadmin, t.secondbadmax, t.secondbadmin,
                      t.firstbadcnt, t.secondbadcnt, t.avgbadcnt, t.dacmin, t.dacmax, t.secdacstep, t.BadLocalRow,
                      t.SmallBadMaxcount, t.BadLocalCol, t.fdt_firstbadmax, t.fdt_firstbadmin, t.fdt_secondbadmax,
                      t.fdt_secondbadmin, t.fdt_firstbadcnt, t.fdt_secondbadcnt, t.fdt_avgstd, t.fdt_avgbadcnt,
                      t.fdt_secfdastep};
  const int intDefaults[] = {45, 55, 55, 8, 13, 6, 50, 30, 200, 850, 4012, 2000, 800, 350, 30, 30,
                             30, 10, 200, 0, 5, 30, 5, 850, 350, 250, 100, 0, 0, 200, 10, 0};
  // Catches lists of different length, but not two entries in swapped order.
  static_assert(sizeof ints == sizeof intDefaults);
  for (std::size_t i = 0; i < std::size(ints); ++i) EXPECT_EQ(ints[i], intDefaults[i]) << "integer field " << i;

  const float floats[] = {t.BubbleNumRatio, t.SquareValue_Low, t.SquareValue_High, t.WorkCurrentL,
                          t.WorkCurrentH,   t.WorkVoltageL,    t.WorkVoltageH,     t.SleepCurrentL,
                          t.SleepCurrentH,  t.SleepVoltageL,   t.SleepVoltageH,    t.avgstd};
  // The f suffix matters, as the comparison is exact: 0.9 as a double is not equal to 0.9 as a
  // float.
  const float floatDefaults[] = {0.9f, 0.0f, 20.0f, 20.0f, 40.0f, 3.0f, 3.6f, 0.1f, 0.9f, 3.0f, 3.6f, 0.12f};
  for (std::size_t i = 0; i < std::size(floats); ++i) EXPECT_EQ(floats[i], floatDefaults[i]) << "float field " << i;
}

TEST_F(TestSettingsLoad, IntegerKeysKeepTheLowBitsOfTheirField) {
  // 300 is 256 + 44, so an 8-bit field keeps 44; 65537 is 65536 + 1 and leaves 1; -1 has all bits
  // set and becomes 255. Values out of range are neither clamped nor replaced by the default.
  Load("[ComBTGTest]\r\nWhiteBadCount=300\r\nCircle_Radius=65537\r\n[TestOption]\r\nSCREENT=-1\r\n");
  EXPECT_EQ(t.WhiteBadCount, 44);
  EXPECT_EQ(t.Circle_Radius, 1);
  EXPECT_EQ(g_TestOptions.SCREENT, 255);
}

TEST_F(TestSettingsLoad, SameKeyInTwoSectionsFillsTwoFields) {
  Load("[SensorBadTest]\r\nfirstbadmax=1111\r\navgstd=0.5\r\n[FDTtestpro]\r\nfirstbadmax=2222\r\navgstd=7\r\n");
  EXPECT_EQ(t.firstbadmax, 1111);
  EXPECT_EQ(t.fdt_firstbadmax, 2222);
  EXPECT_EQ(t.avgstd, 0.5f);
  EXPECT_EQ(t.fdt_avgstd, 7);
}

TEST_F(TestSettingsLoad, FloatTextThatIsNoNumberGivesZeroAndEmptyGivesDefault) {
  // Text without a leading number gives 0, not the default of 20. An empty value counts as absent
  // and gives the default 40. A number followed by a unit keeps the number.
  Load("[CurrentTest]\r\nWorkCurrentL=abc\r\nWorkCurrentH=\r\nSleepCurrentL=0.25mA\r\n");
  EXPECT_EQ(t.WorkCurrentL, 0.0f);
  EXPECT_EQ(t.WorkCurrentH, 40.0f);
  EXPECT_EQ(t.SleepCurrentL, 0.25f);
}

TEST_F(TestSettingsLoad, LoadingAgainReplacesEveryField) {
  Load("[TestOption]\r\nSavePath=Z:\\out\r\nSaveResultData=2\r\nSensorW=88\r\n[CurrentTest]\r\nWorkVoltageH=5\r\n");
  EXPECT_EQ(g_TestOptions.SavePath, L"Z:\\out");
  EXPECT_TRUE(g_TestOptions.SaveResultData);
  EXPECT_EQ(g_TestOptions.SensorW, 88);
  EXPECT_EQ(t.WorkVoltageH, 5.0f);
  // This file has the section but none of its keys, so the values of the first load must give way
  // to the defaults: 88 goes back to 64, and the path to empty.
  Load("[TestOption]\r\n");
  EXPECT_EQ(g_TestOptions.SavePath, L"");
  EXPECT_FALSE(g_TestOptions.SaveResultData);
  EXPECT_EQ(g_TestOptions.SensorW, 64);
  EXPECT_EQ(t.WorkVoltageH, 3.6f);
}

}  // namespace
