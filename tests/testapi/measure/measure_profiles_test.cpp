// The shipped module profiles of the measurement tests, under the demo
// station's own settings: the good module passes every measurement test, and
// each faulty profile fails its test with its code.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/testapi/measure/measure_station.h"

namespace {

// The demo station's test settings as overrides of the fixture's base.
std::vector<SettingOverride> DemoSettings() {
    // The source root is whatever stands before this file's own relative path in __FILE__. Only
    // the length of that suffix is used, so moving or renaming the file means changing the literal
    // below too.
    std::string here = __FILE__;  // <source>/tests/testapi/measure/measure_profiles_test.cpp
    const std::string root =
        here.substr(0, here.size() - std::string("tests/testapi/measure/measure_profiles_test.cpp").size());
    std::ifstream in(root + "station/Setting/TestSet6112.ini");
    std::vector<SettingOverride> out;
    std::string line, section;
    // Keys take the section of the last header line, so "[CurrentTest]" has its "]" at 12 and
    // gives the 11 characters after the bracket. Lines without "=" are skipped.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > 2 && line.front() == '[') {
            section = line.substr(1, line.find(']') - 1);
        } else if (const size_t eq = line.find('='); eq != std::string::npos) {
            out.emplace_back(section, line.substr(0, eq), line.substr(eq + 1));
        }
    }
    // A file that fails to open makes the loop read nothing; without this check the tests would
    // silently run on the fixture's base settings.
    EXPECT_FALSE(out.empty());
    return out;
}

TEST(MeasureProfiles, GoodModulePassesEveryMeasurementTest) {
    // One station serves all five tests in turn, so each also has to leave it usable for the next.
    MeasureStation st(SimModuleFixture::Profile("good"), DemoSettings());
    EXPECT_EQ(FP_SensorCurrentTest(0), 1);
    EXPECT_EQ(FP_SensorFDTtest(0), 1);
    EXPECT_EQ(FP_SensorBadTest(0), 1);
    EXPECT_EQ(FP_SensorComBTGTest(0), 1);
    EXPECT_EQ(FP_IntResetTest(0), 1);
    for (const auto& code : g_ErrorCodes) EXPECT_TRUE(code.empty()) << std::string(code.begin(), code.end());
}

TEST(MeasureProfiles, EachFaultyModuleFailsItsTestWithItsCode) {
    struct Case {
        const char* profile;
        int (*run)(std::uint8_t);
        // Slot in g_ErrorCodes, which does not follow the number in the code: B07 sits in slot 5,
        // B12 in slot 8.
        int index;
        const wchar_t* code;
    } cases[] = {
        {"high_sleep_current", FP_SensorCurrentTest, 5, L"B07"},
        {"fdt_stuck_channel", FP_SensorFDTtest, 6, L"B08"},
        {"bad_pixel_cluster", FP_SensorBadTest, 4, L"B04"},
        {"bubble", FP_SensorComBTGTest, 8, L"B12"},
        {"gradient", FP_SensorComBTGTest, 9, L"B13"},
        {"thin_head", FP_SensorComBTGTest, 10, L"B14"},
        {"no_int_event", FP_IntResetTest, 1, L"B01"},
        {"reset_ignored", FP_IntResetTest, 2, L"B02"},
    };
    for (const Case& c : cases) {
        MeasureStation st(SimModuleFixture::Profile(c.profile), DemoSettings());
        EXPECT_EQ(c.run(0), 0) << c.profile;
        for (int i = 0; i < kResultTableSize; ++i) {
            // Compares the whole table, so a failing module must record its own code and no other.
            EXPECT_EQ(g_ErrorCodes[static_cast<size_t>(i)], i == c.index ? c.code : L"")
                << c.profile << " " << i;
        }
    }
}

}  // namespace
