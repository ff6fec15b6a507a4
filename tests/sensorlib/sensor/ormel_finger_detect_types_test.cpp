// Which IC types run which finger detection: the normal detection waits and
// polls on types 1, 2 and 3 alike (only type 2 was walked before), and the
// factory detection returns at once, with no wait, on types 4 to 12 except 7,
// while 7 and the types below 4 wait the 5000 ms and read the finger. A
// finger reply that is neither 0 nor 1 is no finger answer to the normal
// detection (busy, 2) and "finger off" (1) to the factory detection.
#include "tests/sensorlib/sensor/sim_sensor_fixture.h"

namespace xrtest {
namespace {

using FingerDetectTypesTest = AcquireTest;

TEST_F(FingerDetectTypesTest, NormalDetectionWaitsOnTypesOneToThree) {
    for (uint8_t ic : {uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
        SCOPED_TRACE(testing::Message() << "IC " << int(ic));
        Configure(ic, 96, 96);
        sim_.ScriptBusy({false, false});
        sim_.SetFingerPresent(true);
        const uint64_t t0 = sim_.NowMs();
        EXPECT_EQ(ormel_FingerDetect(), 0);
        EXPECT_GE(sim_.NowMs() - t0, 6000u);  // 1000 before the busy query, 5000 after the start
        sim_.ScriptBusy({false, false});
        sim_.SetFingerPresent(false);
        EXPECT_EQ(ormel_FingerDetect(), 1);
    }
}

TEST_F(FingerDetectTypesTest, FactoryDetectionReturnsAtOnceOnlyOnTypesFourToTwelveBut7) {
    struct Case {
        uint8_t ic;
        bool waits;
    };
    const Case cases[] = {{1, true}, {3, true}, {4, false}, {5, false}, {7, true}, {11, false}, {12, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "IC " << int(c.ic));
        Configure(c.ic, 96, 96);
        const uint64_t t0 = sim_.NowMs();
        const uint8_t r = ormel_FactoryFingerDetect();
        if (c.waits) {
            EXPECT_EQ(sim_.NowMs() - t0, 5000u);
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(sim_.NowMs(), t0);
        }
    }
}

TEST_F(FingerDetectTypesTest, FingerReplyOtherThanZeroOrOne) {
    for (int reply : {2, 0xFF}) {
        // IC 7 reads reply byte 4 of 0x1D directly, IC 1 and 2 after the poll.
        for (uint8_t ic : {uint8_t{7}, uint8_t{1}, uint8_t{2}}) {
            SCOPED_TRACE(testing::Message() << "IC " << int(ic) << ", reply " << reply);
            Configure(ic, 96, 96);
            sim_.ScriptBusy({false, false});
            sim_.SetFingerReply(reply);
            EXPECT_EQ(ormel_FingerDetect(), 2);
        }
        // The factory detection reads the 0x1D reply byte on IC 1 and 7: only 0 is a finger.
        for (uint8_t ic : {uint8_t{7}, uint8_t{1}}) {
            SCOPED_TRACE(testing::Message() << "factory, IC " << int(ic) << ", reply " << reply);
            Configure(ic, 96, 96);
            sim_.SetFingerReply(reply);
            EXPECT_EQ(ormel_FactoryFingerDetect(), 1);
            sim_.SetFingerReply(0);
            EXPECT_EQ(ormel_FactoryFingerDetect(), 0);
        }
    }
}

}  // namespace
}  // namespace xrtest
