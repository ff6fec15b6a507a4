// The INT and reset test on the simulated station: a good module passes with
// the sequence of its Part; a sensor that ignores its reset fails with B02, one
// without an INT event with B01; the second chances of the check hold.
#include <gtest/gtest.h>

#include "tests/testapi/measure/measure_station.h"

namespace {

TEST(IntResetTest, GoodModulePassesWithTheWholeSequence) {
    MeasureStation st;
    EXPECT_EQ(FP_IntResetTest(0), 1);
    EXPECT_TRUE(st.Logged(L"\nStart int and reset pin test"));
    EXPECT_EQ(st.ColourOf(L"Int and reset test: OK"), static_cast<long>(kColourPass));
    std::vector<std::vector<std::uint8_t>> sequence;
    for (const auto& r : st.module().Requests())
        if (r.command == 0x82) sequence.push_back(r.payload);
    const std::vector<std::vector<std::uint8_t>> expected = {
        {'q', 0x01}, {'p', 0x09, 0xF6, 0xFD, 0x3A}, {'p', 0x08, 0xF7, 0xFD, 0x00},
        {'r'},       {'p', 0x08, 0xF7, 0xFD, 0x00}, {'s'},
        {'t'}};
    EXPECT_EQ(sequence, expected);
    EXPECT_TRUE(g_ErrorCodes[1].empty());
    EXPECT_TRUE(g_ErrorCodes[2].empty());
}

TEST(IntResetTest, SensorIgnoringItsResetFailsWithB02) {
    SimModuleProfile p = MeasureProfile();
    p.behaviour.resetRestoresRegisters = false;
    MeasureStation st(p);
    EXPECT_EQ(FP_IntResetTest(0), 0);
    EXPECT_EQ(st.ColourOf(L"Reset sensor fail, wdata=0x3a, sfrData=0x3a"), static_cast<long>(kColourFail));
    EXPECT_EQ(st.ColourOf(L"Reset test: NG"), static_cast<long>(kColourFail));
    EXPECT_EQ(g_ErrorCodes[2], L"B02");
    EXPECT_TRUE(g_ErrorCodes[1].empty());
}

TEST(IntResetTest, RegisterThatCannotBeWrittenFailsWithB02) {
    MeasureStation st;
    st.module().InjectFault(SimFault::Of(SimFaultKind::WriteFails).On(0x82, 'p').Times(4));
    EXPECT_EQ(FP_IntResetTest(0), 0);
    EXPECT_TRUE(st.Logged(L"Write register err, wdata=0x3a, sfrData=0x00"));
    EXPECT_EQ(g_ErrorCodes[2], L"B02");
}

TEST(IntResetTest, NoIntEventFailsWithB01AfterASecondReset) {
    SimModuleProfile p = MeasureProfile();
    p.behaviour.intEventStatus = 0;
    MeasureStation st(p);
    EXPECT_EQ(FP_IntResetTest(0), 0);
    EXPECT_EQ(st.ColourOf(L"Get the INT event status is 0x00"), static_cast<long>(kColourFail));
    EXPECT_EQ(st.ColourOf(L"Int test: NG"), static_cast<long>(kColourFail));
    EXPECT_EQ(g_ErrorCodes[1], L"B01");
    EXPECT_EQ(st.ModuleRequests(0x82, 'r').size(), 2u);
    EXPECT_EQ(st.ModuleRequests(0x82, 's').size(), 2u);
}

TEST(IntResetTest, IntEventAfterTheSecondResetPasses) {
    MeasureStation st;
    // The first status read brings no answer (status 0); the second reset's event counts.
    st.module().InjectFault(SimFault::Of(SimFaultKind::Status).On(0x82, 's').Times(1));
    EXPECT_EQ(FP_IntResetTest(0), 1);
    EXPECT_EQ(st.ModuleRequests(0x82, 'r').size(), 2u);
}

}  // namespace
