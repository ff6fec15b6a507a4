// Events, mutexes, threads and the scaled clock: time-outs are counted in
// simulated time on every thread.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/clock.h"
#include "platform/handles.h"
#include "platform/sync.h"
#include "tests/support/sim_clock.h"

namespace {

TEST(SyncClock, TimedWaitTimesOutAfterSimulatedTime) {
  SimClock clock(10000);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ULONGLONG before = GetTickCount64();
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_TIMEOUT);
  EXPECT_GE(GetTickCount64() - before, 5000u);
  CloseHandle(event);
}

TEST(SyncClock, SleepAdvancesTicksAndCounter) {
  SimClock clock(10000);
  LARGE_INTEGER f{}, a{}, b{};
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&a);
  DWORD t0 = GetTickCount();
  Sleep(3000);
  QueryPerformanceCounter(&b);
  EXPECT_GE(GetTickCount() - t0, 3000u);
  EXPECT_GE((b.QuadPart - a.QuadPart) * 1000 / f.QuadPart, 3000);
}

DWORD SetAfterWait(LPVOID p) {
  Sleep(1000);
  SetEvent(static_cast<HANDLE>(p));
  return 42;
}

TEST(SyncClock, EventSetOnAnotherThreadEndsTheWait) {
  SimClock clock(1000);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, SetAfterWait, event, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 600000), WAIT_OBJECT_0);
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
  SimClock clock(1000);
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
  SimClock clock(1);
  clock.SetLocalTime(2023, 3, 10, 0, 5, 7);
  SYSTEMTIME t{};
  GetLocalTime(&t);
  EXPECT_EQ(t.wYear, 2023);
  EXPECT_EQ(t.wMonth, 3);
  EXPECT_EQ(t.wDay, 10);
  EXPECT_EQ(t.wHour, 0);
  EXPECT_EQ(t.wMinute, 5);
  EXPECT_EQ(t.wDayOfWeek, 5);  // a Friday
  // One simulated day in 86 ms; a stall of almost as long after the sleep still
  // reads the next day.
  clock.SetScale(1e6);
  Sleep(86400u * 1000u);
  clock.SetScale(1);
  GetLocalTime(&t);
  EXPECT_EQ(t.wDay, 11);
}

TEST(SyncClock, ScaleChangesKeepTimeMonotonic) {
  SimClock clock(1);
  ULONGLONG a = GetTickCount64();
  clock.SetScale(100000);
  ULONGLONG b = GetTickCount64();
  clock.SetScale(0.5);
  ULONGLONG c = GetTickCount64();
  EXPECT_LE(a, b);
  EXPECT_LE(b, c);
  clock.SetScale(-1);  // ignored
  EXPECT_EQ(PlatClockScale(), 0.5);
}

}  // namespace
