// The download event (see download_event.h).
#include "testapi/burn/download_event.h"

#include <mutex>

#include "platform/sync.h"
#include "testapi/core/globals.h"

namespace {

// Keeps one manual-reset event in g_DownloadEvent, and every function that touches the handle
// takes the same mutex first. A caller creates and arms the event, starts what makes the module
// leave, awaits the return and closes it.
std::mutex& EventLock() {
    static std::mutex lock;
    return lock;
}

bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

}  // namespace

bool DownloadEventCreate() {
    std::lock_guard<std::mutex> g(EventLock());
    // An event that already exists is kept in its present state, possibly signalled, so creating
    // does not replace arming.
    if (Valid(g_DownloadEvent.load())) return true;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_DownloadEvent = event ? event : INVALID_HANDLE_VALUE;
    return event != nullptr;
}

void DownloadEventArm() {
    std::lock_guard<std::mutex> g(EventLock());
    HANDLE event = g_DownloadEvent.load();
    if (Valid(event)) ResetEvent(event);
}

void DownloadEventSignal() {
    std::lock_guard<std::mutex> g(EventLock());
    HANDLE event = g_DownloadEvent.load();
    if (Valid(event)) SetEvent(event);
}

bool DownloadEventWait(DWORD ms) {
    HANDLE event;
    {
        std::lock_guard<std::mutex> g(EventLock());
        // Only the copy of the handle is made under the lock; holding it through the wait would
        // block DownloadEventSignal until the time-out.
        event = g_DownloadEvent.load();
    }
    return Valid(event) && WaitForSingleObject(event, ms) == WAIT_OBJECT_0;
}

void DownloadEventClose() {
    std::lock_guard<std::mutex> g(EventLock());
    HANDLE event = g_DownloadEvent.exchange(INVALID_HANDLE_VALUE);
    if (Valid(event)) CloseHandle(event);
}

bool DownloadEventAwaitModule(DWORD ms) {
    if (DownloadEventWait(ms)) return true;
    g_MsgPoster.Post(L"WaitForSingleObject: No device detected.", kColourFail);
    return false;
}
