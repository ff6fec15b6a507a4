// The clock, its two modes and the one blocking step every platform wait makes.
//
// Scaled mode: simulated time (ns) = anchorSim + (real steady time - anchorReal)
// x scale. Virtual mode: simulated time is `virtualNs`, moved only by the
// advance below. A mode or scale change first moves the anchor to the present,
// so simulated time is continuous.
//
// Every blocked thread is a Waiter on the clock's list, waiting on its own
// std::condition_variable under the clock's lock. The clock counts the
// participating threads that run: a participant that blocks counts down, a
// notification or a time-out that wakes it counts up at once (before the thread
// is scheduled), so "every participant is blocked" is never seen while a woken
// thread has yet to run. When the count reaches 0 in virtual mode, time jumps
// to the earliest deadline of the list and the waiters due then are woken.
// Lock order: a caller's own lock before the clock's lock; the clock's lock is
// never held while a caller's lock is taken.
//
// Local time is kept as "local epoch milliseconds" (the local wall time read as
// if it were UTC), so that conversions use gmtime/timegm only and never depend
// on the process's time-zone or locale settings.
#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Waiter {
    Waiter(const PlatCondition* c, long long d) : condition(c), deadlineNs(d) {}
    const PlatCondition* condition;
    long long deadlineNs;  // < 0: none
    std::condition_variable cv;
    bool woken = false;
    bool timedOut = false;
};

struct ClockState {
    std::mutex lock;
    double scale = 1.0;
    bool virtualMode = false;
    long double virtualNs = 0;
    SteadyClock::time_point anchorReal = SteadyClock::now();
    long double anchorSimNs = 0;
    // Local time base: localBaseMs local epoch ms at simulated time localBaseSimNs.
    long long localBaseMs = 0;
    long double localBaseSimNs = 0;
    std::vector<Waiter*> waiters;
    long running = 0;  // participating threads not blocked in a platform wait

    ClockState() {
        // Ticks start at the real monotonic time so that they are not near zero.
        anchorSimNs = static_cast<long double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(anchorReal.time_since_epoch()).count());
        ResetLocalLocked();
    }
    long double SimNowLocked() const {
        if (virtualMode) return virtualNs;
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
    // Scaled mode at `factor` from the present.
    void ScaledLocked(double factor) {
        anchorSimNs = SimNowLocked();
        anchorReal = SteadyClock::now();
        scale = factor;
        virtualMode = false;
        RecheckAllLocked();
    }
    // Waiters work their real wait out again (mode or scale changed).
    void RecheckAllLocked() {
        for (Waiter* w : waiters) w->cv.notify_one();
    }
    void WakeLocked(Waiter* w, bool timedOut) {
        w->woken = true;
        w->timedOut = timedOut;
        ++running;
        w->cv.notify_one();
    }
    // Virtual mode, every participant blocked: the next deadline is now. With no
    // deadline at all every thread waits for another: nothing can move.
    void AdvanceLocked() {
        if (!virtualMode || running > 0) return;
        long long next = -1;
        for (const Waiter* w : waiters)
            if (!w->woken && w->deadlineNs >= 0 && (next < 0 || w->deadlineNs < next)) next = w->deadlineNs;
        if (next < 0) return;
        if (static_cast<long double>(next) > virtualNs) virtualNs = static_cast<long double>(next);
        for (Waiter* w : waiters)
            if (!w->woken && w->deadlineNs >= 0 && static_cast<long double>(w->deadlineNs) <= virtualNs)
                WakeLocked(w, true);
    }
};

ClockState& State() {
    static ClockState* state = new ClockState();  // used by threads until process exit
    return *state;
}

// Whether the calling thread takes part; it leaves when it ends.
struct Participation {
    bool in = false;
    ~Participation() {
        if (!in) return;
        ClockState& s = State();
        std::lock_guard<std::mutex> g(s.lock);
        --s.running;
        s.AdvanceLocked();
    }
};
thread_local Participation t_participation;

void JoinLocked(ClockState& s) {
    if (t_participation.in) return;
    t_participation.in = true;
    ++s.running;
}

long double SimNowNs() {
    ClockState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    return s.SimNowLocked();
}

}  // namespace

void PlatCondition::NotifyAll() const {
    ClockState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    for (Waiter* w : s.waiters)
        if (w->condition == this && !w->woken) s.WakeLocked(w, false);
}

bool PlatClockBlock(const PlatCondition* condition, std::unique_lock<std::mutex>* lock,
                    long long deadlineNs) {
    ClockState& s = State();
    std::unique_lock<std::mutex> c(s.lock);
    JoinLocked(s);
    if (deadlineNs >= 0 && s.SimNowLocked() >= static_cast<long double>(deadlineNs)) return false;
    Waiter w(condition, deadlineNs);
    s.waiters.push_back(&w);
    --s.running;
    s.AdvanceLocked();  // may wake this waiter at once
    // Registered before the caller's lock is released: a notifier that changes
    // the state under that lock finds this waiter on the list.
    if (lock) lock->unlock();
    while (!w.woken) {
        if (s.virtualMode || deadlineNs < 0) {
            w.cv.wait(c);
            continue;
        }
        const long double now = s.SimNowLocked();
        if (now >= static_cast<long double>(deadlineNs)) {
            s.WakeLocked(&w, true);
            break;
        }
        w.cv.wait_for(c, std::chrono::nanoseconds(static_cast<long long>((deadlineNs - now) / s.scale) + 1));
    }
    s.waiters.erase(std::find(s.waiters.begin(), s.waiters.end(), &w));
    c.unlock();
    if (lock) lock->lock();
    return !w.timedOut;
}

std::thread PlatClockStartThread(std::function<void()> body) {
    ClockState& s = State();
    {
        std::lock_guard<std::mutex> g(s.lock);
        ++s.running;  // counted from now, before the thread is scheduled
    }
    try {
        return std::thread([body = std::move(body)] {
            t_participation.in = true;
            body();
        });
    } catch (...) {
        std::lock_guard<std::mutex> g(s.lock);
        --s.running;
        s.AdvanceLocked();
        throw;
    }
}

long long PlatClockNowNs() { return static_cast<long long>(SimNowNs()); }

void Sleep(DWORD ms) {
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    const long long target = PlatClockNowNs() + static_cast<long long>(ms) * 1000000;
    while (PlatClockBlock(nullptr, nullptr, target)) {}
}

void PlatClockAdvance(DWORD ms) { Sleep(ms); }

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
    s.ScaledLocked(scale);
}

double PlatClockScale() {
    ClockState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    return s.scale;
}

void PlatClockSetVirtual() {
    ClockState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    JoinLocked(s);
    if (s.virtualMode) return;
    s.virtualNs = floorl(s.SimNowLocked());  // whole nanoseconds from here on
    s.virtualMode = true;
    s.RecheckAllLocked();
}

bool PlatClockIsVirtual() {
    ClockState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    return s.virtualMode;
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
    s.ScaledLocked(1.0);
    s.ResetLocalLocked();
}
