// Re-enumeration of a simulated device: it leaves the bus and, after its arrival
// delay, comes back as a new generation (a host must open it anew), as a USB
// device does when its controller restarts or switches firmware.
//
// Used by the station for the module (program switches, RST pulses, a firmware
// written through the bridge or the download drive). Leaving happens on the
// caller's thread (inside the read that delivered the last answer, or inside
// the request that pulsed the RST line); the return happens on the
// re-enumerator's own thread, so bus listeners hear the arrival there. A host
// hands both notices to its own thread.
//
// Invariants: one return is pending at most (a second leave moves it); the
// destructor cancels a pending return and joins the thread before it returns;
// a delay of kNeverReturns leaves the device off the bus.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "hardware/sim/sim_export.h"
#include "platform/clock.h"

class FPSIM_API SimReenumerator {
  public:
    static constexpr std::uint32_t kNeverReturns = 0xFFFFFFFFu;

    // `leave` takes the device off the bus, `arrive` puts it back.
    SimReenumerator(std::function<void()> leave, std::function<void()> arrive, std::uint32_t delayMs);
    ~SimReenumerator();
    SimReenumerator(const SimReenumerator&) = delete;
    SimReenumerator& operator=(const SimReenumerator&) = delete;

    void SetArrivalDelayMs(std::uint32_t ms);
    std::uint32_t ArrivalDelayMs() const;
    // Leaves now and schedules the return after the arrival delay.
    void LeaveAndReturn();
    // Schedules only the return (a device that is off the bus, such as a blank
    // module whose firmware has just been written).
    void ReturnLater();
    // Completed re-enumerations (returns) so far, and whether a return is pending.
    std::uint32_t Returns() const;
    bool Pending() const;
    // Waits until no return is pending; false when the pending return is not due
    // within `ms` (platform clock). A return due in time is waited for however
    // late its thread runs it.
    bool WaitSettled(std::uint32_t ms) const;

  private:
    void Loop();
    void Schedule();

    std::function<void()> leave_, arrive_;
    mutable std::mutex lock_;
    PlatCondition cv_;
    std::uint32_t delayMs_;
    long long dueNs_ = -1;  // platform clock; -1 none pending
    bool stop_ = false;
    bool arriving_ = false;
    std::uint32_t returns_ = 0;
    std::thread thread_;
};
