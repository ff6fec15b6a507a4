// The one clock of the process: every delay, tick count, performance counter,
// local time and timed wait of the system goes through it.
//
// Two modes:
// - scaled (the station program): simulated time runs at a factor of real time
//   (1 by default), so a 5000 ms time-out costs 5 ms of real time at 1000;
// - virtual (tests): simulated time stands still while any thread that takes
//   part in the simulation runs. It moves only when every such thread is
//   blocked in a platform wait (PlatClockWait, Sleep, and the waits built on
//   them); it then jumps to the earliest time-out or timer and that waiter runs,
//   in the manner of a discrete-event simulator. A test advances time by
//   sleeping (PlatClockAdvance). Outcomes then depend on simulated time only,
//   never on the machine's load or the number of cores.
// A thread takes part from its first platform wait; threads started by
// CreateThread or PlatClockStartThread take part from their start, and every
// thread leaves when it ends. A participant must block in platform waits only:
// one blocked elsewhere (a plain std::thread::join, a std::condition_variable)
// counts as running and holds the virtual clock still.
//
// Invariants: simulated time never goes backwards, across scale and mode changes
// too (each change re-anchors at the present); the local time advances with
// simulated time from a base that is the real local time unless a test has
// fixed it; a notification reaches every waiter that was waiting on the
// condition when the notifier changed the state under the waiter's lock.
#pragma once

#include <functional>
#include <mutex>
#include <thread>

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

// Control of the clock (tests, simulations, the station program).
// Scaled mode at the given speed factor (> 0; values <= 0 are ignored); leaves
// the virtual mode. 1000 makes a simulated second cost a real millisecond.
FP_PLATFORM_API void PlatClockSetScale(double scale);
FP_PLATFORM_API double PlatClockScale();
// Virtual mode from now on (see above); the calling thread takes part.
FP_PLATFORM_API void PlatClockSetVirtual();
FP_PLATFORM_API bool PlatClockIsVirtual();
// The calling thread waits `ms` simulated milliseconds while the others run
// (Sleep by its name for tests: in virtual mode every timer due meanwhile fires
// in order, each once the threads it woke are blocked again).
FP_PLATFORM_API void PlatClockAdvance(DWORD ms);
// Fixes the local time: from now on GetLocalTime returns `time` plus the
// simulated time elapsed since this call.
FP_PLATFORM_API void PlatClockSetLocalTime(const SYSTEMTIME& time);
// Scaled mode at 1 and the real local time again.
FP_PLATFORM_API void PlatClockReset();
// Simulated time in nanoseconds (monotonic).
FP_PLATFORM_API long long PlatClockNowNs();

// A condition that platform waits wait for (the platform's condition variable:
// the virtual clock must know who waits and who has been woken).
class FP_PLATFORM_API PlatCondition {
  public:
    PlatCondition() = default;
    PlatCondition(const PlatCondition&) = delete;
    PlatCondition& operator=(const PlatCondition&) = delete;
    // Wakes every thread waiting on it. Change the state under the waiters' lock
    // first; the lock may be held or released when notifying.
    void NotifyAll() const;
};

// One blocking step: releases `lock` (may be null), waits until `condition`
// (may be null) is notified or simulated time reaches `deadlineNs` (< 0: no
// limit), and takes `lock` again. False when the deadline was reached.
FP_PLATFORM_API bool PlatClockBlock(const PlatCondition* condition, std::unique_lock<std::mutex>* lock,
                                    long long deadlineNs);

// Waits on `condition` until `pred` holds or simulated time reaches `deadlineNs`
// (< 0: no limit); returns pred(). `lock` guards what `pred` reads.
template <class Pred>
bool PlatClockWaitUntil(const PlatCondition& condition, std::unique_lock<std::mutex>& lock,
                        long long deadlineNs, Pred pred) {
    while (!pred()) {
        if (!PlatClockBlock(&condition, &lock, deadlineNs)) return pred();
    }
    return true;
}

// The same for `ms` simulated milliseconds from now (INFINITE: no limit). Every
// timed wait of the platform layer and of the simulations uses it.
template <class Pred>
bool PlatClockWait(const PlatCondition& condition, std::unique_lock<std::mutex>& lock, DWORD ms, Pred pred) {
    const long long deadline = ms == INFINITE ? -1 : PlatClockNowNs() + static_cast<long long>(ms) * 1000000;
    return PlatClockWaitUntil(condition, lock, deadline, pred);
}

// Starts `body` on a thread that takes part in the simulation from its start
// (so the virtual clock cannot move between the start and its first wait).
FP_PLATFORM_API std::thread PlatClockStartThread(std::function<void()> body);
