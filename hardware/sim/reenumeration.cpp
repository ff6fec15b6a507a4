// Re-enumeration of a simulated device: see reenumeration.h. The arrival runs
// without the re-enumerator's lock, so a listener may call back into it.
#include "hardware/sim/reenumeration.h"

#include "platform/clock.h"

SimReenumerator::SimReenumerator(std::function<void()> leave, std::function<void()> arrive,
                                 std::uint32_t delayMs)
    : leave_(std::move(leave)), arrive_(std::move(arrive)), delayMs_(delayMs) {
    thread_ = PlatClockStartThread([this] { Loop(); });
}

SimReenumerator::~SimReenumerator() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    cv_.NotifyAll();
    thread_.join();
}

void SimReenumerator::SetArrivalDelayMs(std::uint32_t ms) {
    std::lock_guard<std::mutex> g(lock_);
    delayMs_ = ms;
}

std::uint32_t SimReenumerator::ArrivalDelayMs() const {
    std::lock_guard<std::mutex> g(lock_);
    return delayMs_;
}

void SimReenumerator::LeaveAndReturn() {
    if (leave_) leave_();
    Schedule();
}

void SimReenumerator::ReturnLater() { Schedule(); }

void SimReenumerator::Schedule() {
    {
        std::lock_guard<std::mutex> g(lock_);
        dueNs_ =
            delayMs_ == kNeverReturns ? -1 : PlatClockNowNs() + static_cast<long long>(delayMs_) * 1000000;
    }
    cv_.NotifyAll();
}

std::uint32_t SimReenumerator::Returns() const {
    std::lock_guard<std::mutex> g(lock_);
    return returns_;
}

bool SimReenumerator::Pending() const {
    std::lock_guard<std::mutex> g(lock_);
    return dueNs_ >= 0 || arriving_;
}

bool SimReenumerator::WaitSettled(std::uint32_t ms) const {
    std::unique_lock<std::mutex> l(lock_);
    const long long deadline = PlatClockNowNs() + static_cast<long long>(ms) * 1000000;
    // A return due by the deadline counts as in time even when the re-enumerator's
    // thread gets to run it later: the outcome depends on simulated time only. Its
    // thread notifies once the arrival is done, and a second leave that moves the
    // return notifies too.
    for (;;) {
        if (dueNs_ < 0 && !arriving_) return true;
        if (arriving_ || dueNs_ <= deadline) {
            PlatClockBlock(&cv_, &l, -1);
            continue;
        }
        if (!PlatClockBlock(&cv_, &l, deadline)) return dueNs_ < 0 && !arriving_;
    }
}

void SimReenumerator::Loop() {
    std::unique_lock<std::mutex> l(lock_);
    for (;;) {
        if (stop_) return;
        if (dueNs_ < 0 || PlatClockNowNs() < dueNs_) {
            PlatClockBlock(&cv_, &l, dueNs_);
            continue;
        }
        dueNs_ = -1;
        arriving_ = true;
        l.unlock();
        if (arrive_) arrive_();
        l.lock();
        arriving_ = false;
        ++returns_;
        cv_.NotifyAll();
    }
}
