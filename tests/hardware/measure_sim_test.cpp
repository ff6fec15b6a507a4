// The simulation behind the measurement tests: the finger-detect DAC and its
// foundry-dependent response, the PowerKey pressed by the rubber head, and the
// profile sections of the raw frames and the rubber-head image.
#include <gtest/gtest.h>

#include "hardware/sim/measure_profile.h"
#include "hardware/sim/module.h"
#include "hardware/sim/siu_board.h"
#include "tests/hardware/sim_answers.h"
#include "tests/support/sim_clock.h"
#include "tests/support/temp_station.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Joins bytes 2*i and 2*i+1, low byte first, so i counts 16-bit values and not bytes: i = 1 reads
// bytes 2 and 3. The index is not checked, so the answer must hold at least 2*i + 2 bytes.
int Value(const Bytes& v, int i) {
    return v[static_cast<size_t>(2 * i)] | (v[static_cast<size_t>(2 * i + 1)] << 8);
}

// Each foundry gives its own slope per DAC step. With the DAC at 0x20 (32), channel 0 reads 300 +
// 4*32 = 428 for foundry 1, 396 for foundry 2 and 460 for foundry 3.
TEST(MeasureSim, FingerDetectDacFollowsTheFoundryAndTheReset) {
    SimClock clock;
    struct Case {
        std::uint8_t foundry;
        int perDac;
    } cases[] = {{1, 4}, {2, 3}, {3, 5}};
    for (const Case& c : cases) {
        SimModuleProfile p;
        p.identity.foundry = c.foundry;
        // This is the start value that the reset at the end of the loop has to bring back, so the
        // value written in between must differ from it.
        p.identity.fdtDac = 0x20;
        p.behaviour.answerDelayMs = 0;
        // Without the gate the 0x82 commands are answered at once, so no {'u', 1} has to come
        // first.
        p.behaviour.testModeRequired = false;
        SimModule module(p);
        EXPECT_EQ(SimTestAsk(module, 0x82, {0x80, 0x01}).data, (Bytes{0x20, 0, 0})) << int{c.foundry};
        EXPECT_EQ(Value(SimTestAsk(module, 0x82, {0x80, 0x02}).data, 0), 300 + c.perDac * 0x20);
        SimTestAsk(module, 0x82, {0x80, 0x00, 0x10});
        EXPECT_EQ(SimTestAsk(module, 0x82, {0x80, 0x01}).data.at(0), 0x10);
        // A channel also adds its own index, which tells neighbours apart: for foundry 1 channel 1
        // reads 300 + 4*16 + 1 = 365.
        EXPECT_EQ(Value(SimTestAsk(module, 0x82, {0x80, 0x02}).data, 1), 300 + c.perDac * 0x10 + 1);
        SimTestAsk(module, 0x82, {'t'});  // the application reset starts the sensor again
        EXPECT_EQ(module.FdtDac(), 0x20);
    }
}

// The profile counts channels from 1 while Value counts from 0, so stuck channel 3 is index 2. It
// keeps reading as if the DAC stood at 0x40: 300 + 4*64 + 2 = 558.
TEST(MeasureSim, StuckChannelIgnoresTheDac) {
    SimClock clock;
    SimModuleProfile p;
    p.behaviour.answerDelayMs = 0;
    p.behaviour.testModeRequired = false;
    p.behaviour.fdtStuckChannel = 3;
    SimModule module(p);
    // A DAC of zero removes the slope term from a working channel, which leaves channel 0 at the
    // bare 300.
    SimTestAsk(module, 0x82, {0x80, 0x00, 0x00});
    const Bytes v = SimTestAsk(module, 0x82, {0x80, 0x02}).data;
    EXPECT_EQ(Value(v, 0), 300);
    EXPECT_EQ(Value(v, 2), 300 + 4 * 0x40 + 2);
}

TEST(MeasureSim, RubberHeadPressesThePowerKeyOfASensorOnIt) {
    SimClock clock;
    for (bool onKey : {false, true}) {
        SimModuleProfile p;
        p.behaviour.answerDelayMs = 0;
        p.behaviour.sensorOnPowerKey = onKey;
        // The module and the board must get the same lines object, because they are separate
        // simulations that meet only through what is handed to both.
        auto lines = std::make_shared<SimLines>();
        auto module = std::make_shared<SimModule>(p, lines);
        SimSiuBoard siu(p.siu, lines, module);
        EXPECT_EQ(SimTestAsk(siu, 0x37, {0x02, 5, 0}).data.at(0), 1);  // released
        module->PlaceFinger();
        // The key reads 0 when pressed. The finger moves it only if the profile puts the sensor on
        // the key; otherwise it stays at 1.
        EXPECT_EQ(SimTestAsk(siu, 0x37, {0x02, 5, 0}).data.at(0), onKey ? 0 : 1);
        module->LiftFinger();
        EXPECT_EQ(SimTestAsk(siu, 0x37, {0x02, 5, 0}).data.at(0), 1);
    }
}

TEST(MeasureSim, ProfileSectionsDescribeTheImages) {
    TempStation folder;
    folder.WriteFile(
        "m.ini",
        "[Module]\nFdtDac=0x30\n[Behaviour]\nFdtStuckChannel=2\nSensorOnPowerKey=1\n"
        "[RawFrames]\nBase=2800\nResponse=40\nNoise=5\nDead=3:4, 5:6\nHot=7:8\nStuckBlocks=10:10:2:3\n"
        "[RubberHead]\nWhite=180\nBlack=50\nSmallRadius=5\nBigRadius=12\nRamp=30\n"
        "Spots=40:32:4:100 10:10:3:140\n");
    SimModuleProfile p;
    std::string error;
    ASSERT_TRUE(SimLoadModuleProfile(folder.WinPath("m.ini"), &p, &error)) << error;
    EXPECT_EQ(p.identity.fdtDac, 0x30);
    EXPECT_EQ(p.behaviour.fdtStuckChannel, 2);
    EXPECT_TRUE(p.behaviour.sensorOnPowerKey);
    EXPECT_EQ(p.raw.base, 2800);
    EXPECT_EQ(p.raw.response, 40);
    EXPECT_EQ(p.raw.noise, 5);
    // Two dead pixels and one hot pixel come first, then the stuck block 10:10:2:3 expands to 2 x
    // 3 = 6 single faults. That puts the stuck ones at indexes 3 to 8. The assertion stops the
    // test before a shorter list is indexed.
    ASSERT_EQ(p.raw.faults.size(), 3u + 6u);
    EXPECT_EQ(p.raw.faults[1].row, 5);
    EXPECT_EQ(p.raw.faults[1].col, 6);
    EXPECT_EQ(p.raw.faults[2].kind, SimRawFaultKind::Hot);
    EXPECT_EQ(p.raw.faults[8].kind, SimRawFaultKind::Stuck);
    EXPECT_EQ(p.btg.white, 180);
    EXPECT_EQ(p.btg.bigRadius, 12);
    EXPECT_EQ(p.btg.rampAmplitude, 30);
    ASSERT_EQ(p.btg.spots.size(), 2u);
    EXPECT_EQ(p.btg.spots[1].value, 140);

    // In order: a pixel without its column, a column that is no number, a spot with three of its
    // four fields, and a channel number above the accepted range.
    for (const char* bad : {"[RawFrames]\nDead=3\n", "[RawFrames]\nDead=3:x\n", "[RubberHead]\nSpots=1:2:3\n",
                            "[Behaviour]\nFdtStuckChannel=6\n"}) {
        folder.WriteFile("bad.ini", bad);
        SimModuleProfile q;
        EXPECT_FALSE(SimLoadModuleProfile(folder.WinPath("bad.ini"), &q, &error)) << bad;
    }
    std::vector<std::vector<int>> tuples;
    // Empty text is a valid empty list, whereas a trailing colon announces a field that never
    // comes and is refused.
    EXPECT_TRUE(SimParseIntTuples("", 2, &tuples));
    EXPECT_TRUE(tuples.empty());
    EXPECT_FALSE(SimParseIntTuples("1:2:", 2, &tuples));
}

}  // namespace
