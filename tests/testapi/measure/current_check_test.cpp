// The current test on the simulated station: a good module passes with its
// readings and samples, the suspend delay goes to 10 ms and back, and each
// supply fault fails with B07 after every step ran.
#include <gtest/gtest.h>

#include "testapi/board/module_commands.h"
#include "tests/testapi/measure/measure_station.h"

namespace {

size_t CurrentReads(MeasureStation& st) {
    size_t n = 0;
    for (const auto& r : st.station().Siu()->Requests())
        n += (r.command == 0x3D && r.payload == std::vector<std::uint8_t>{0x01}) ? 1 : 0;
    return n;
}

TEST(CurrentTest, GoodModulePassesWithItsReadings) {
    MeasureStation st;
    EXPECT_EQ(FP_SensorCurrentTest(0), 1);
    EXPECT_TRUE(st.Logged(L"\nStart current test"));
    EXPECT_TRUE(st.Logged(L"Work mode, Current: 30.000mA, Voltage: 3.300V"));
    EXPECT_TRUE(st.Logged(L"Sleep mode, Current: 0.300mA, Voltage: 3.300V"));
    EXPECT_EQ(st.ColourOf(L"CurrentTest OK"), static_cast<long>(kColourPass));
    EXPECT_EQ(g_ResultValues[1], L"30.000,3.300,0.300,3.300");
    EXPECT_TRUE(g_ErrorCodes[5].empty());
    // The first sample may still see the current fall; from the second on (400 ms
    // after the sleep command) it has settled.
    EXPECT_GE(g_SleepCurrentSamples[0], 0.3f);
    for (int i = 1; i < 5; ++i) EXPECT_FLOAT_EQ(g_SleepCurrentSamples[i], 0.3f) << i;
    // Sleep and wake-up went to the module, the readings to the Siu board only.
    EXPECT_EQ(st.ModuleRequests(0x35).size(), 1u);
    EXPECT_EQ(st.ModuleRequests(0x34).size(), 1u);
    EXPECT_TRUE(st.ModuleRequests(0x3D).empty());
    EXPECT_FALSE(st.module().Asleep());
    // The sensor board's suspend delay: 10 ms during the sleep samples, then 10000 ms.
    const auto policies = st.station().SensorBoard()->PowerPolicies();
    ASSERT_EQ(policies.size(), 2u);
    EXPECT_EQ(policies[0], std::make_pair(DWORD{0x83}, DWORD{10}));
    EXPECT_EQ(policies[1], std::make_pair(DWORD{0x83}, DWORD{10000}));
    // The transport is back on the sensor board: the next command reaches the module.
    EXPECT_FALSE(ModuleCmdGetChipUid().empty());
}

TEST(CurrentTest, SupplyFaultsFailWithB07) {
    struct Case {
        const char* name;
        void (*fault)(SimModuleSupply&);
        const wchar_t* redLine;
    } cases[] = {
        {"working current 5 mA", [](SimModuleSupply& s) { s.workCurrentRaw = 1000; },
         L"Work mode, Current: 5.000mA, Voltage: 3.300V"},
        {"sleep current 2 mA", [](SimModuleSupply& s) { s.sleepCurrentRaw = 400; },
         L"Sleep mode, Current: 2.000mA, Voltage: 3.300V"},
        {"sleep voltage 2.5 V", [](SimModuleSupply& s) { s.sleepVoltageRaw = 2000; },
         L"Sleep mode, Current: 0.300mA, Voltage: 2.500V"},
    };
    for (const Case& c : cases) {
        SimModuleProfile p = MeasureProfile();
        c.fault(p.supply);
        MeasureStation st(p);
        EXPECT_EQ(FP_SensorCurrentTest(0), 0) << c.name;
        EXPECT_EQ(st.ColourOf(c.redLine), static_cast<long>(kColourFail)) << c.name;
        EXPECT_EQ(st.ColourOf(L"CurrentTest NG"), static_cast<long>(kColourFail)) << c.name;
        EXPECT_EQ(g_ErrorCodes[5], L"B07") << c.name;
        // A failing working current still measures the sleep current.
        EXPECT_TRUE(st.LoggedPart(L"Sleep mode, Current: ")) << c.name;
        EXPECT_EQ(st.ModuleRequests(0x34).size(), 1u) << c.name;
    }
}

TEST(CurrentTest, SleepCurrentOutOfRangeTakesElevenSamples) {
    SimModuleProfile p = MeasureProfile();
    p.supply.sleepCurrentRaw = 400;  // 2 mA: never inside [0.1, 0.9]
    MeasureStation st(p);
    EXPECT_EQ(FP_SensorCurrentTest(0), 0);
    EXPECT_EQ(CurrentReads(st), 1u + 11u);  // the working current, then samples 1 to 11
    for (float sample : g_SleepCurrentSamples) EXPECT_GT(sample, 0.0f);
}

TEST(CurrentTest, SamplingStopsOnceTheMinimumIsInRange) {
    // The sleep current falls from 30 mA over 2000 ms and enters [0.1, 0.9] after
    // about 1960 ms: samples 6 and later are taken until the first one in range.
    // Which sample that is follows from the moments the Siu board saw the reads.
    SimModuleProfile p = MeasureProfile();
    p.supply.sleepSettleMs = 2000;
    MeasureStation st(p);
    EXPECT_EQ(FP_SensorCurrentTest(0), 1);
    long long asleepAt = 0;
    for (const auto& r : st.module().Received())
        if (r.request.command == 0x35) asleepAt = r.timeNs;
    ASSERT_GT(asleepAt, 0);
    std::vector<long long> samples;  // the times of the sleep-current reads
    for (const auto& r : st.station().Siu()->Received())
        if (r.request.command == 0x3D && r.request.payload == std::vector<std::uint8_t>{0x01} &&
            r.timeNs > asleepAt)
            samples.push_back(r.timeNs);
    size_t firstInRange = 0;
    for (size_t k = 0; k < samples.size() && !firstInRange; ++k) {
        const double ms = static_cast<double>(samples[k] - asleepAt) / 1e6;
        const double mA = ms >= 2000 ? 0.3 : 30.0 - 29.7 * ms / 2000;
        if (k > 0 && mA <= 0.9) firstInRange = k + 1;
    }
    EXPECT_GT(firstInRange, 5u);
    EXPECT_EQ(samples.size(), firstInRange);  // none after the first one in range
    EXPECT_LE(samples.size(), 11u);
    for (int i = 1; i < 5; ++i) EXPECT_LT(g_SleepCurrentSamples[i], g_SleepCurrentSamples[i - 1]) << i;
}

TEST(CurrentTest, FailedReadsFailTheTestWithZeroValues) {
    MeasureStation st;
    st.station().Siu()->InjectFault(SimFault::Of(SimFaultKind::NoAnswer).On(0x3D));
    EXPECT_EQ(FP_SensorCurrentTest(0), 0);
    EXPECT_EQ(g_ErrorCodes[5], L"B07");
    EXPECT_EQ(g_ResultValues[1], L"0.000,0.000,0.000,0.000");
    EXPECT_EQ(st.ModuleRequests(0x34).size(), 1u);  // the module is still woken up
}

}  // namespace
