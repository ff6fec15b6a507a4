// The scaled clock.
//
// Simulated time (ns) = anchorSim + (real steady time - anchorReal) x scale. A
// scale change first moves the anchor to the present, so the simulated time is
// continuous. Local time is kept as "local epoch milliseconds" (the local wall
// time read as if it were UTC), so that conversions use gmtime/timegm only and
// never depend on the process's time-zone or locale settings.
#include "platform/clock.h"

#include <ctime>
#include <mutex>
#include <thread>

namespace {

using SteadyClock = std::chrono::steady_clock;

struct ClockState {
  std::mutex lock;
  double scale = 1.0;
  SteadyClock::time_point anchorReal = SteadyClock::now();
  long double anchorSimNs = 0;
  // Local time base: localBaseMs local epoch ms at simulated time localBaseSimNs.
  long long localBaseMs = 0;
  long double localBaseSimNs = 0;
  ClockState() {
    // Ticks start at the real monotonic time so that they are not near zero.
    anchorSimNs = static_cast<long double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(anchorReal.time_since_epoch()).count());
    ResetLocalLocked();
  }
  long double SimNowLocked() const {
    auto real = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - anchorReal);
    return anchorSimNs + static_cast<long double>(real.count()) * scale;
  }
  void ResetLocalLocked() {
    auto now = std::chrono::system_clock::now();
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&secs, &local);
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    localBaseMs = ms + static_cast<long long>(local.tm_gmtoff) * 1000;
    localBaseSimNs = SimNowLocked();
  }
};

ClockState& State() {
  static ClockState* state = new ClockState();  // used by threads until process exit
  return *state;
}

long double SimNowNs() {
  ClockState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  return s.SimNowLocked();
}

}  // namespace

long long PlatClockNowNs() { return static_cast<long long>(SimNowNs()); }

std::chrono::nanoseconds PlatClockRealDuration(DWORD ms) {
  ClockState& s = State();
  double scale;
  {
    std::lock_guard<std::mutex> g(s.lock);
    scale = s.scale;
  }
  long double ns = static_cast<long double>(ms) * 1000000.0L / scale;
  return std::chrono::nanoseconds(static_cast<long long>(ns));
}

void Sleep(DWORD ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  // Sleep until the simulated target, so that a scale raised meanwhile shortens
  // the rest of the wait and a short real sleep is never counted twice.
  long double target = SimNowNs() + static_cast<long double>(ms) * 1000000.0L;
  for (;;) {
    long double now = SimNowNs();
    if (now >= target) return;
    long double leftSim = target - now;
    double scale = PlatClockScale();
    auto real = std::chrono::nanoseconds(static_cast<long long>(leftSim / scale) + 1);
    std::this_thread::sleep_for(real);
  }
}

ULONGLONG GetTickCount64() { return static_cast<ULONGLONG>(SimNowNs() / 1000000.0L); }

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  frequency->QuadPart = 10000000;
  return TRUE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return FALSE;
  count->QuadPart = static_cast<LONGLONG>(SimNowNs() / 100.0L);
  return TRUE;
}

void GetLocalTime(SYSTEMTIME* time) {
  if (!time) return;
  ClockState& s = State();
  long long ms;
  {
    std::lock_guard<std::mutex> g(s.lock);
    ms = s.localBaseMs + static_cast<long long>((s.SimNowLocked() - s.localBaseSimNs) / 1000000.0L);
  }
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  long long rest = ms % 1000;
  if (rest < 0) {
    rest += 1000;
    --secs;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  time->wYear = static_cast<WORD>(tm.tm_year + 1900);
  time->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  time->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  time->wDay = static_cast<WORD>(tm.tm_mday);
  time->wHour = static_cast<WORD>(tm.tm_hour);
  time->wMinute = static_cast<WORD>(tm.tm_min);
  time->wSecond = static_cast<WORD>(tm.tm_sec);
  time->wMilliseconds = static_cast<WORD>(rest);
}

void PlatClockSetScale(double scale) {
  if (!(scale > 0)) return;
  ClockState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  s.anchorSimNs = s.SimNowLocked();
  s.anchorReal = SteadyClock::now();
  s.scale = scale;
}

double PlatClockScale() {
  ClockState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  return s.scale;
}

void PlatClockSetLocalTime(const SYSTEMTIME& time) {
  std::tm tm{};
  tm.tm_year = time.wYear - 1900;
  tm.tm_mon = time.wMonth - 1;
  tm.tm_mday = time.wDay;
  tm.tm_hour = time.wHour;
  tm.tm_min = time.wMinute;
  tm.tm_sec = time.wSecond;
  long long ms = static_cast<long long>(timegm(&tm)) * 1000 + time.wMilliseconds;
  ClockState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  s.localBaseMs = ms;
  s.localBaseSimNs = s.SimNowLocked();
}

void PlatClockReset() {
  ClockState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  s.anchorSimNs = s.SimNowLocked();
  s.anchorReal = SteadyClock::now();
  s.scale = 1.0;
  s.ResetLocalLocked();
}
