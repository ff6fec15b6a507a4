// Test fixture: the simulated clock. Puts the platform's one clock in its
// virtual mode for the scope of a test: simulated time moves only when every
// thread of the test is blocked in a platform wait (then the next time-out or
// timer fires at once) or when the test advances it, so a 5-second time-out
// costs no real time and no outcome depends on the machine's load. It can fix
// the local time; the destructor puts the clock back to real time.
#pragma once

#include "platform/clock.h"

class SimClock {
  public:
    SimClock();
    ~SimClock();
    SimClock(const SimClock&) = delete;
    SimClock& operator=(const SimClock&) = delete;

    // The test thread waits `ms` simulated milliseconds while the others run.
    void Advance(DWORD ms) { PlatClockAdvance(ms); }
    // Local time from now on: the given moment plus the simulated time elapsed.
    void SetLocalTime(int year, int month, int day, int hour, int minute, int second);
};
