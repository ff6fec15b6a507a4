// What the simulated module gives the module-direct tests: the controller's
// unique id (0x36), finger state 11 until the application is reset, and raw
// frames with temporal noise and, under a finger, ridges; the profile keys
// that describe them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "hardware/sim/module.h"
#include "hardware/sim/snr_frames.h"
#include "tests/hardware/sim_answers.h"
#include "tests/support/sim_clock.h"
#include "tests/support/temp_station.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

SimModuleProfile Quick() {
    SimModuleProfile p;
    p.behaviour.answerDelayMs = 0;
    p.behaviour.testModeRequired = false;
    p.identity.width = 16;
    p.identity.height = 12;
    return p;
}

std::vector<std::uint16_t> Values(const Bytes& highFirst) {
    std::vector<std::uint16_t> v(highFirst.size() / 2);
    for (std::size_t k = 0; k < v.size(); ++k)
        v[k] = static_cast<std::uint16_t>(highFirst[2 * k] << 8 | highFirst[2 * k + 1]);
    return v;
}

TEST(DirectModule, AnswersItsUniqueIdAndAsksForAnApplicationReset) {
    SimClock clock;
    SimModuleProfile p = Quick();
    p.behaviour.wantsAppReset = true;
    SimModule module(p);
    EXPECT_EQ(SimTestAsk(module, 0x36).data, p.identity.uniqueId);
    EXPECT_EQ(SimTestAsk(module, 0x36, {0x00}).status, kModuleStatusBadPayload);

    module.PlaceFinger();
    EXPECT_EQ(SimTestAsk(module, 0x82, {'s'}).data, (Bytes{11, 0}));  // whatever is on the sensor
    EXPECT_EQ(SimTestAsk(module, 0x82, {'r'}).status, kModuleStatusOk);
    EXPECT_EQ(SimTestAsk(module, 0x82, {'s'}).data, (Bytes{11, 0}));  // a sensor reset is not enough
    EXPECT_EQ(SimTestAsk(module, 0x82, {'t'}).status, kModuleStatusOk);
    EXPECT_EQ(SimTestAsk(module, 0x82, {'s'}).data, (Bytes{5, 0}));
    module.RequestAppReset();
    EXPECT_EQ(SimTestAsk(module, 0x82, {'s'}).data, (Bytes{11, 0}));
}

TEST(DirectModule, RawFramesCarryTemporalNoiseAndRidgesUnderAFinger) {
    SimClock clock;
    SimModuleProfile p = Quick();
    p.snr = {6, 100, 8};
    SimModule module(p);
    const std::vector<std::uint16_t> still = SimRawFrameValues(module.RawDesc(), 0);
    const std::vector<std::uint16_t> a = Values(SimTestAsk(module, 0x82, {'w', 0}).data);
    const std::vector<std::uint16_t> b = Values(SimTestAsk(module, 0x82, {'w', 0}).data);
    ASSERT_EQ(a.size(), still.size());
    EXPECT_NE(a, b);  // every read differs
    for (std::size_t k = 0; k < a.size(); ++k) ASSERT_LE(std::abs(a[k] - still[k]), 6) << k;
    EXPECT_EQ(a, SimSnrFrameValues(module.RawDesc(), p.snr, 0, 0, false));

    module.PlaceFinger();
    const std::vector<std::uint16_t> f = Values(SimTestAsk(module, 0x82, {'w', 0}).data);
    const int w = 16;
    // Column 0 of row 0 is on a ridge (+100), column 4 in a valley (-100).
    EXPECT_NEAR(f[0] - still[0], 100, 6);
    EXPECT_NEAR(f[4] - still[4], -100, 6);
    EXPECT_NEAR(f[4 * w + 3] - still[4 * w + 3], -100, 6);  // four rows down, the valley is one column nearer
    // Without noise and ridges the frames are the bad-point frames.
    module.SetSnrDesc(SimSnrFrameDesc{});
    EXPECT_EQ(SimTestAsk(module, 0x82, {'w', 3}).data, SimRawFrameBytes(module.RawDesc(), 3));
}

TEST(DirectModule, ProfileKeys) {
    TempStation folder;
    folder.WriteFile(
        "m.ini",
        "[Behaviour]\nWantsAppReset=1\n[SnrFrames]\nTemporalNoise=40\nRidgeAmplitude=12\nRidgePeriod=6\n");
    SimModuleProfile p;
    std::string error;
    ASSERT_TRUE(SimLoadModuleProfile(folder.WinPath("m.ini"), &p, &error)) << error;
    EXPECT_TRUE(p.behaviour.wantsAppReset);
    EXPECT_EQ(p.snr.temporalNoise, 40);
    EXPECT_EQ(p.snr.ridgeAmplitude, 12);
    EXPECT_EQ(p.snr.ridgePeriod, 6);
    folder.WriteFile("bad.ini", "[SnrFrames]\nRidgePeriod=1\n");
    EXPECT_FALSE(SimLoadModuleProfile(folder.WinPath("bad.ini"), &p, &error));
}

}  // namespace
