// The one clock of the process: every delay, tick count, performance counter,
// local time and timed wait of the system goes through it.
//
// The clock runs at a scale factor against real time (1 by default). A test or a
// simulation raises the factor so that a 5000 ms time-out costs 5 ms of real
// time; waits on other threads are scaled alike, because every timed wait turns
// its simulated duration into real time here. Invariants: simulated time never
// goes backwards, also when the scale changes (the clock re-anchors at the
// change); the local time advances with simulated time from a base that is the
// real local time unless a test has fixed it.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/win_types.h"

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};

FP_PLATFORM_API void Sleep(DWORD ms);
FP_PLATFORM_API DWORD GetTickCount();
FP_PLATFORM_API ULONGLONG GetTickCount64();
// Frequency is 10 MHz (100 ns units), as on the original platform.
FP_PLATFORM_API BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
FP_PLATFORM_API BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
FP_PLATFORM_API void GetLocalTime(SYSTEMTIME* time);

// Control of the clock (tests and simulations).
// Sets the speed factor (> 0; values <= 0 are ignored). 1000 makes a simulated
// second cost a real millisecond.
FP_PLATFORM_API void PlatClockSetScale(double scale);
FP_PLATFORM_API double PlatClockScale();
// Fixes the local time: from now on GetLocalTime returns `time` plus the
// simulated time elapsed since this call.
FP_PLATFORM_API void PlatClockSetLocalTime(const SYSTEMTIME& time);
// Scale 1 and the real local time again.
FP_PLATFORM_API void PlatClockReset();
// The real duration that a simulated wait of `ms` milliseconds takes now. For
// device simulations that wait on their own condition variables.
FP_PLATFORM_API std::chrono::nanoseconds PlatClockRealDuration(DWORD ms);
// Simulated time in nanoseconds (monotonic).
FP_PLATFORM_API long long PlatClockNowNs();

// Waits on `cv` until `pred` holds or `ms` simulated milliseconds have passed
// (INFINITE: no limit); returns pred(). The wait re-reads the scale at least
// every 20 ms of real time, so raising the scale shortens a wait in progress.
// Every timed wait of the platform layer and of the simulations uses it.
template <class Pred>
bool PlatClockWait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, DWORD ms,
                   Pred pred) {
  if (ms == INFINITE) {
    cv.wait(lock, pred);
    return true;
  }
  const long long deadline = PlatClockNowNs() + static_cast<long long>(ms) * 1000000;
  while (!pred()) {
    const long long now = PlatClockNowNs();
    if (now >= deadline) return pred();
    const double scale = PlatClockScale();
    auto real = std::chrono::nanoseconds(static_cast<long long>((deadline - now) / scale) + 1);
    cv.wait_for(lock, std::min<std::chrono::nanoseconds>(real, std::chrono::milliseconds(20)));
  }
  return true;
}
