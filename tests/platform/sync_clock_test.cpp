// Events, mutexes, threads and the clock: time-outs are counted in simulated
// time on every thread; in virtual mode time moves only when every thread that
// takes part is blocked, and then straight to the next deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock.h"
#include "platform/handles.h"
#include "platform/sync.h"
#include "platform/window.h"
#include "tests/support/sim_clock.h"

namespace {

TEST(SyncClock, TimedWaitTimesOutAfterExactlyItsSimulatedTime) {
    SimClock clock;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ULONGLONG before = GetTickCount64();
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_TIMEOUT);
    EXPECT_EQ(GetTickCount64() - before, 5000u);
    CloseHandle(event);
}

TEST(SyncClock, SleepAdvancesTicksAndCounterExactly) {
    SimClock clock;
    LARGE_INTEGER f{}, a{}, b{};
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    DWORD t0 = GetTickCount();
    Sleep(3000);
    QueryPerformanceCounter(&b);
    EXPECT_EQ(GetTickCount() - t0, 3000u);
    EXPECT_EQ(b.QuadPart - a.QuadPart, 3000LL * 10000);
}

TEST(SyncClock, VirtualTimeStandsStillWhileAThreadRuns) {
    SimClock clock;
    const long long before = PlatClockNowNs();
    volatile unsigned sink = 0;
    for (unsigned i = 0; i < 2000000; ++i) sink = sink + i;
    EXPECT_EQ(PlatClockNowNs(), before);
    Sleep(0);  // a yield is no wait
    EXPECT_EQ(PlatClockNowNs(), before);
}

DWORD SetAfterWait(LPVOID p) {
    Sleep(1000);
    SetEvent(static_cast<HANDLE>(p));
    return 42;
}

TEST(SyncClock, EventSetOnAnotherThreadEndsTheWait) {
    SimClock clock;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const ULONGLONG before = GetTickCount64();
    HANDLE thread = CreateThread(nullptr, 0, SetAfterWait, event, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 600000), WAIT_OBJECT_0);
    EXPECT_EQ(GetTickCount64() - before, 1000u);              // the other thread's sleep, not the time-out
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);  // manual reset: stays set
    ResetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);  // join
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_TRUE(CloseHandle(event));
}

TEST(SyncClock, AutoResetEventReleasesOneWait) {
    HANDLE event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

DWORD TryMutex(LPVOID p) { return WaitForSingleObject(static_cast<HANDLE>(p), 100); }

TEST(SyncClock, MutexIsRecursiveAndOwnedByOneThread) {
    SimClock clock;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    EXPECT_FALSE(ReleaseMutex(mutex));  // not owned
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    HANDLE other = CreateThread(nullptr, 0, TryMutex, mutex, 0, nullptr);
    WaitForSingleObject(other, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(other, &code);
    EXPECT_EQ(code, WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
    CloseHandle(other);
    CloseHandle(mutex);
}

TEST(SyncClock, HandlesAreCheckedAndNeverReused) {
    HANDLE a = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(a));
    HANDLE b = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(a, b);
    EXPECT_FALSE(SetEvent(a));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(a));
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"named"), nullptr);  // names are not supported
    CloseHandle(b);
}

TEST(SyncClock, LocalTimeCanBeFixedAndAdvancesWithSimulatedTime) {
    SimClock clock;
    clock.SetLocalTime(2023, 3, 10, 0, 5, 7);
    SYSTEMTIME t{};
    GetLocalTime(&t);
    EXPECT_EQ(t.wYear, 2023);
    EXPECT_EQ(t.wMonth, 3);
    EXPECT_EQ(t.wDay, 10);
    EXPECT_EQ(t.wHour, 0);
    EXPECT_EQ(t.wMinute, 5);
    EXPECT_EQ(t.wDayOfWeek, 5);  // a Friday
    // To the last millisecond of the day, then over midnight.
    clock.Advance((23 * 3600 + 54 * 60 + 52) * 1000u + 999);
    GetLocalTime(&t);
    EXPECT_EQ(t.wDay, 10);
    EXPECT_EQ(t.wHour, 23);
    EXPECT_EQ(t.wMinute, 59);
    EXPECT_EQ(t.wSecond, 59);
    EXPECT_EQ(t.wMilliseconds, 999);
    clock.Advance(1);
    GetLocalTime(&t);
    EXPECT_EQ(t.wDay, 11);
    EXPECT_EQ(t.wHour, 0);
    EXPECT_EQ(t.wMilliseconds, 0);
    EXPECT_EQ(t.wDayOfWeek, 6);
}

TEST(SyncClock, ModeAndScaleChangesKeepTimeMonotonic) {
    SimClock clock;
    Sleep(60000);
    const long long a = PlatClockNowNs();
    PlatClockSetScale(100000);  // the station program's scaled mode
    EXPECT_FALSE(PlatClockIsVirtual());
    const long long b = PlatClockNowNs();
    PlatClockSetScale(0.5);
    const long long c = PlatClockNowNs();
    PlatClockSetScale(-1);  // ignored
    EXPECT_EQ(PlatClockScale(), 0.5);
    PlatClockSetVirtual();
    const long long d = PlatClockNowNs();
    EXPECT_LE(a, b);
    EXPECT_LE(b, c);
    EXPECT_LE(c, d);
    EXPECT_EQ(PlatClockNowNs(), d);
}

// Two threads of the library and the test: timers fire in the order of their
// deadlines, each at its own simulated time, whatever the machine's load.
struct Stamp {
    HANDLE done;
    DWORD sleepMs;
    ULONGLONG wokeAt = 0;
};

DWORD SleepAndStamp(LPVOID p) {
    auto* s = static_cast<Stamp*>(p);
    Sleep(s->sleepMs);
    s->wokeAt = GetTickCount64();
    SetEvent(s->done);
    return 0;
}

TEST(SyncClock, TimersOfSeveralThreadsFireInDeadlineOrder) {
    SimClock clock;
    const ULONGLONG start = GetTickCount64();
    Stamp late{CreateEventW(nullptr, TRUE, FALSE, nullptr), 700};
    Stamp early{CreateEventW(nullptr, TRUE, FALSE, nullptr), 250};
    HANDLE a = CreateThread(nullptr, 0, SleepAndStamp, &late, 0, nullptr);
    HANDLE b = CreateThread(nullptr, 0, SleepAndStamp, &early, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(early.done, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(GetTickCount64() - start, 250u);
    EXPECT_EQ(WaitForSingleObject(late.done, 300), WAIT_TIMEOUT);  // ends at 550: still asleep
    EXPECT_EQ(WaitForSingleObject(late.done, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(early.wokeAt - start, 250u);
    EXPECT_EQ(late.wokeAt - start, 700u);
    EXPECT_EQ(GetTickCount64() - start, 700u);
    for (HANDLE h : {a, b}) {
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }
    CloseHandle(late.done);
    CloseHandle(early.done);
}

TEST(SyncClock, AdvanceRunsEveryTimerDueMeanwhileInOrder) {
    SimClock clock;
    std::atomic<int> ticks{0};
    std::atomic<bool> stop{false};
    std::atomic<ULONGLONG> lastTick{0};
    std::thread ticker = PlatClockStartThread([&] {
        while (!stop) {
            Sleep(10);
            lastTick = GetTickCount64();
            ++ticks;
        }
    });
    const ULONGLONG start = GetTickCount64();
    clock.Advance(1005);  // 100 ticks of 10 ms while the test waits; the next is due at 1010
    EXPECT_EQ(ticks.load(), 100);
    EXPECT_EQ(lastTick.load() - start, 1000u);
    stop = true;
    clock.Advance(10);  // its last sleep ends; it sees the stop
    ticker.join();
}

TEST(SyncClock, AThreadBlockedOnItsMessageQueueWakesForAPost) {
    SimClock clock;
    std::atomic<HWND> window{nullptr};
    std::atomic<ULONGLONG> gotAt{0};
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread owner = PlatClockStartThread([&] {
        window = PlatCreateWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
        SetEvent(ready);
        MSG msg;
        if (GetMessageW(&msg, nullptr, 0, 0)) gotAt = GetTickCount64();
        DestroyWindow(window);
    });
    ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
    const ULONGLONG start = GetTickCount64();
    clock.Advance(400);  // the owner waits without a time-out: nothing else is due
    EXPECT_EQ(GetTickCount64() - start, 400u);
    EXPECT_TRUE(PostMessageW(window, 0x400, 0, 0));
    owner.join();
    EXPECT_EQ(gotAt.load() - start, 400u);
    CloseHandle(ready);
}

// A lock held across a sleep: the thread that waits for it is blocked in a
// platform wait, so the holder's sleep runs out and the lock passes on at the
// holder's simulated time. PlatMutex is recursive for its owner.
TEST(SyncClock, PlatMutexWaitLetsTheHoldersSleepEnd) {
    SimClock clock;
    PlatMutex lock;
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder = PlatClockStartThread([&] {
        std::lock_guard<PlatMutex> hold(lock);
        std::lock_guard<PlatMutex> again(lock);
        SetEvent(held);
        Sleep(250);
    });
    ASSERT_EQ(WaitForSingleObject(held, INFINITE), WAIT_OBJECT_0);
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(lock.try_lock());
    {
        std::lock_guard<PlatMutex> mine(lock);
        EXPECT_EQ(GetTickCount64() - start, 250u);
    }
    holder.join();
    CloseHandle(held);
}

}  // namespace
