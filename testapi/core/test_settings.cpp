// CFpSensorTest::LoadTestSettings: fills TestOptions (section TestOption) and
// the thresholds of TestSettings from the current test-settings file.
//
// Reads go in the fixed order of the settings table; integer fields keep the
// low bits of the value read (WhiteBadCount = 300 gives 44), float fields are
// the double read rounded to float. Every field is written on every load, so a
// second load replaces everything and nothing accumulates.
#include "testapi/core/fp_sensor_test.h"
#include "testapi/core/globals.h"
#include "testapi/core/ini_config.h"

namespace {

// The target type T is deduced from the field, so the field's declared width alone decides how
// much of the value survives. Defaults pass through the same cast: a default of 850 would become
// 82 in an 8-bit field, so narrowing a field can change even a load without any keys.
template <class T>
void ReadInt(T& field, const wchar_t* section, const wchar_t* key, int defaultValue) {
    field = static_cast<T>(CIniConfig::Instance().GetInt(section, key, defaultValue));
}

// The limits are kept in single precision: a default such as 0.12 is stored as the nearest float,
// which does not compare equal to the double 0.12.
void ReadFloat(float& field, const wchar_t* section, const wchar_t* key, double defaultValue) {
    field = static_cast<float>(CIniConfig::Instance().GetDouble(section, key, defaultValue));
}

}  // namespace

// Reads whatever file g_IniPath names at this moment, so LoadAppConfig has to run first for the
// values to come from the sensor type's file.
void CFpSensorTest::LoadTestSettings() {
    CIniConfig& ini = CIniConfig::Instance();
    TestOptions& o = g_TestOptions;
    const wchar_t* s = L"TestOption";
    ReadInt(o.Sensorh, s, L"Sensorh", 80);
    ReadInt(o.SensorW, s, L"SensorW", 64);
    ReadInt(o.SCREENT, s, L"SCREENT", 2);
    ReadInt(o.SCREENB, s, L"SCREENB", 2);
    ReadInt(o.SCREENL, s, L"SCREENL", 2);
    ReadInt(o.SCREENR, s, L"SCREENR", 2);
    ReadInt(o.SaveTestPic, s, L"SaveTestPic", 0);
    ReadInt(o.SaveItemTestData, s, L"SaveItemTestData", 0);
    // The assignment copies the text out of the reader's shared buffer. A missing key replaces the
    // constructor's "C:\\" with an empty path.
    o.SavePath = ini.GetString(s, L"SavePath", L"");
    // Any nonzero number, 2 as well as 1, switches saving on.
    o.SaveResultData = ini.GetInt(s, L"SaveResultData", 0) != 0;
    ReadInt(o.AGC1, s, L"AGC1", 0);
    ReadInt(o.AGC2, s, L"AGC2", 0);
    ReadInt(o.AGC3, s, L"AGC3", 0);
    ReadInt(o.AGC4, s, L"AGC4", 0);
    ReadInt(o.DAC1, s, L"DAC1", 0);
    ReadInt(o.DAC2, s, L"DAC2", 0);

    // From here on the targets are members of this object, no longer g_TestOptions. Each read
    // takes the section that s holds at that point, so a line moved across an assignment to s
    // would look in another section and quietly get its default.
    s = L"CurrentTest";
    ReadFloat(WorkCurrentL, s, L"WorkCurrentL", 20);
    ReadFloat(WorkCurrentH, s, L"WorkCurrentH", 40);
    ReadFloat(WorkVoltageL, s, L"WorkVoltageL", 3.0);
    ReadFloat(WorkVoltageH, s, L"WorkVoltageH", 3.6);
    ReadFloat(SleepCurrentL, s, L"SleepCurrentL", 0.1);
    ReadFloat(SleepCurrentH, s, L"SleepCurrentH", 0.9);
    ReadFloat(SleepVoltageL, s, L"SleepVoltageL", 3.0);
    ReadFloat(SleepVoltageH, s, L"SleepVoltageH", 3.6);

    s = L"SensorBadTest";
    ReadInt(firstbadmax, s, L"firstbadmax", 4012);
    ReadInt(firstbadmin, s, L"firstbadmin", 2000);
    ReadInt(firstbadcnt, s, L"firstbadcnt", 30);
    ReadInt(secondbadmax, s, L"secondbadmax", 800);
    ReadInt(secondbadmin, s, L"secondbadmin", 350);
    ReadInt(secondbadcnt, s, L"secondbadcnt", 30);
    ReadFloat(avgstd, s, L"avgstd", 0.12);
    ReadInt(avgbadcnt, s, L"avgbadcnt", 30);
    ReadInt(dacmin, s, L"dacmin", 10);
    ReadInt(dacmax, s, L"dacmax", 200);
    // Only the base step key is loaded here; the foundry variants named by DacStepKeyForFoundry,
    // such as secdacstepsmicC, are not part of this load.
    ReadInt(secdacstep, s, L"secdacstep", 0);
    ReadInt(BadLocalRow, s, L"BadLocalRow", 5);
    ReadInt(BadLocalCol, s, L"BadLocalCol", 5);
    ReadInt(SmallBadMaxcount, s, L"SmallBadMaxcount", 30);

    // The key names repeat those of SensorBadTest, so the section alone keeps the two sets apart;
    // the fdt_ prefix exists only in the fields. Here avgstd is a whole number with default 200,
    // while the one above is a float with default 0.12.
    s = L"FDTtestpro";
    ReadInt(fdt_firstbadmax, s, L"firstbadmax", 850);
    ReadInt(fdt_firstbadmin, s, L"firstbadmin", 350);
    ReadInt(fdt_firstbadcnt, s, L"firstbadcnt", 0);
    ReadInt(fdt_secondbadmax, s, L"secondbadmax", 250);
    ReadInt(fdt_secondbadmin, s, L"secondbadmin", 100);
    ReadInt(fdt_secondbadcnt, s, L"secondbadcnt", 0);
    ReadInt(fdt_avgstd, s, L"avgstd", 200);
    ReadInt(fdt_avgbadcnt, s, L"avgbadcnt", 10);
    ReadInt(fdt_secfdastep, s, L"secfdastep", 0);

    s = L"ComBTGTest";
    ReadInt(Circle_Radius, s, L"Circle_Radius", 8);
    ReadInt(BigCircle_Radius, s, L"BigCircle_Radius", 13);
    ReadInt(SmallCircle_Radius, s, L"SmallCircle_Radius", 6);
    ReadInt(MaxMinDeviationScale1, s, L"MaxMinDeviationScale1", 45);
    ReadInt(MaxMinDeviationScale2_L, s, L"MaxMinDeviationScale2_L", 55);
    ReadInt(MaxMinDeviationScale2_R, s, L"MaxMinDeviationScale2_R", 55);
    ReadInt(SanShe_Offset, s, L"SanShe_Offset", 50);
    ReadInt(WhiteBadCount, s, L"WhiteBadCount", 30);
    ReadFloat(BubbleNumRatio, s, L"BubbleNumRatio", 0.9);
    ReadInt(T_Value_Low, s, L"T_Value_Low", 200);
    ReadInt(T_Value_High, s, L"T_Value_High", 850);
    ReadFloat(SquareValue_Low, s, L"SquareValue_Low", 0.0);
    ReadFloat(SquareValue_High, s, L"SquareValue_High", 20.0);
}
