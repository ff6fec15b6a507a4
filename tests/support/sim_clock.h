// Test fixture: the simulated clock. Speeds the platform's one clock up for
// the scope of a test (so 5-second time-outs cost milliseconds, on every
// thread) and can fix the local time; the destructor puts the clock back to
// real time.
#pragma once

#include "platform/clock.h"

class SimClock {
 public:
  // 1000: a simulated second costs a real millisecond.
  explicit SimClock(double scale = 1000.0);
  ~SimClock();
  SimClock(const SimClock&) = delete;
  SimClock& operator=(const SimClock&) = delete;

  void SetScale(double scale);
  // Local time from now on: the given moment plus the simulated time elapsed.
  void SetLocalTime(int year, int month, int day, int hour, int minute, int second);
};
