// The station's device watch (see device_watch.h).
#include "host/device_watch.h"

#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/usb_bus.h"

DeviceWatch::DeviceWatch(DeviceCall connect, DeviceCall disconnect, PlatMutex* libraryLock)
    : connect_(connect), disconnect_(disconnect), libraryLock_(libraryLock) {
    // An auto-reset event, created before the thread and the listener because both use it.
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, &DeviceWatch::ThreadMain, this, 0, nullptr);
    listener_ = PlatUsbAddListener([this](PlatUsbDeviceId, bool arrived, const std::wstring&) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            events_.push_back(arrived);
        }
        SetEvent(wake_);
    });
}

DeviceWatch::~DeviceWatch() {
    // The listener goes first, so that no notice signals the wake event once it is closed below.
    PlatUsbRemoveListener(listener_);
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    SetEvent(wake_);
    if (thread_) {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    CloseHandle(wake_);
}

DWORD DeviceWatch::ThreadMain(LPVOID self) {
    static_cast<DeviceWatch*>(self)->Loop();
    return 0;
}

void DeviceWatch::Loop() {
    for (;;) {
        WaitForSingleObject(wake_, INFINITE);
        // Several notices may collapse into one wake-up, so the queue is drained before waiting
        // again.
        for (;;) {
            bool arrived = false;
            {
                std::lock_guard<std::mutex> guard(lock_);
                // Stop is checked before the queue, so events still waiting at destruction are
                // dropped.
                if (stop_) return;
                if (events_.empty()) break;
                arrived = events_.front();
                events_.pop_front();
            }
            {
                // lock_ is not held during the library call, so the listener can queue notices
                // meanwhile without blocking.
                std::lock_guard<PlatMutex> library(*libraryLock_);
                DeviceCall call = arrived ? connect_ : disconnect_;
                if (call) call(0);
            }
            std::lock_guard<std::mutex> guard(lock_);
            // Counted after the call returns, and also when the callback is null, so WaitHandled
            // sees finished events only.
            ++handled_;
            handledChanged_.NotifyAll();
        }
    }
}

int DeviceWatch::Handled() const {
    std::lock_guard<std::mutex> guard(lock_);
    return handled_;
}

// The count is a total since construction: with Handled() at 3, waiting for one more event takes
// WaitHandled(4, ms).
bool DeviceWatch::WaitHandled(int count, DWORD ms) const {
    std::unique_lock<std::mutex> guard(lock_);
    return PlatClockWait(handledChanged_, guard, ms, [&] { return handled_ >= count; });
}
