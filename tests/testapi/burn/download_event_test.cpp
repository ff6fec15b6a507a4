// The download event: an arrival signalled before the wait is kept once the
// event was armed; a set or close without an event is harmless; the connection
// code's set from another thread ends a wait.
#include "testapi/burn/download_event.h"

#include <gtest/gtest.h>

#include <thread>

#include "testapi/core/globals.h"
#include "tests/support/sim_clock.h"

namespace {

TEST(DownloadEventTest, ArmedEventKeepsAnEarlyArrival) {
    SimClock clock;
    ASSERT_TRUE(DownloadEventCreate());
    DownloadEventArm();
    DownloadEventSignal();  // the module came back before the wait started
    EXPECT_TRUE(DownloadEventWait(5000));
    DownloadEventArm();  // the next switch waits for a new arrival
    EXPECT_FALSE(DownloadEventWait(100));
    // The host's thread takes part in the simulation: the wait cannot time out
    // before it has run.
    std::thread host = PlatClockStartThread([] { DownloadEventSignal(); });
    EXPECT_TRUE(DownloadEventWait(5000));
    host.join();
    DownloadEventClose();
    EXPECT_EQ(g_DownloadEvent.load(), INVALID_HANDLE_VALUE);
}

TEST(DownloadEventTest, NoEventMeansNothingToSet) {
    SimClock clock;
    DownloadEventClose();
    DownloadEventSignal();
    DownloadEventArm();
    EXPECT_FALSE(DownloadEventWait(10));
    ASSERT_TRUE(DownloadEventCreate());
    HANDLE first = g_DownloadEvent.load();
    EXPECT_TRUE(DownloadEventCreate());  // one event: a second create keeps it
    EXPECT_EQ(g_DownloadEvent.load(), first);
    DownloadEventClose();
    DownloadEventClose();
}

}  // namespace
