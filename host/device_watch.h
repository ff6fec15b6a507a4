// The station's device watch: a thread of its own that hears the USB bus's
// arrival and removal notices and calls FP_ConnectToUSBDevice or
// FP_DisconnectToUSBDevice for each, as the production host does when the
// operating system reports a device change.
//
// Bus notices can come on any thread (also inside a read of the library, when a
// device leaves right after answering), so the listener only queues the event;
// the watch's thread makes the calls. Each call holds the library lock that the
// station holds while it runs an ordinary export, so the library sees one call
// at a time; the exports that wait for a device to come back run without that
// lock, and a connection during their wait is what ends it.
//
// Invariants: events are handled in the order the bus reported them; the
// destructor removes the listener and joins the thread before it returns, so no
// call reaches the library after it.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/win_types.h"

class DeviceWatch {
  public:
    using DeviceCall = int (*)(std::uint8_t);

    DeviceWatch(DeviceCall connect, DeviceCall disconnect, PlatMutex* libraryLock);
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    // Events handled so far.
    int Handled() const;
    // Waits (platform clock) until `count` events have been handled; false when
    // that did not happen within `ms`.
    bool WaitHandled(int count, DWORD ms) const;

  private:
    static DWORD ThreadMain(LPVOID self);
    void Loop();

    DeviceCall connect_;
    DeviceCall disconnect_;
    PlatMutex* libraryLock_;
    mutable std::mutex lock_;
    PlatCondition handledChanged_;
    std::deque<bool> events_;  // true: arrival
    bool stop_ = false;
    int handled_ = 0;
    HANDLE wake_ = nullptr;
    HANDLE thread_ = nullptr;
    int listener_ = 0;
};
