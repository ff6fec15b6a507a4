// Synchronisation objects and threads: unnamed mutexes, events (manual or
// automatic reset), threads with join, and the one wait for any of them.
//
// All objects live in the handle table (platform/handles.h) and are closed with
// CloseHandle. Timed waits count simulated milliseconds of the one clock
// (platform/clock.h). Invariants: a mutex is recursive and owned by one thread;
// a manual-reset event stays signalled until ResetEvent; closing a thread's
// handle never stops the thread, and a finished thread is joined when its last
// handle closes.
#pragma once

#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/handles.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

// Names are not supported: a non-null name fails with ERROR_NOT_SUPPORTED.
FP_PLATFORM_API HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
FP_PLATFORM_API BOOL ReleaseMutex(HANDLE mutex);

FP_PLATFORM_API HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                                    LPCWSTR name);
FP_PLATFORM_API BOOL SetEvent(HANDLE event);
FP_PLATFORM_API BOOL ResetEvent(HANDLE event);

// Starts `start(parameter)` on a new thread. `flags` must be 0; the id is written
// when `threadId` is given.
FP_PLATFORM_API HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                                    LPDWORD threadId);
// STILL_ACTIVE (259) while the thread runs, then its return value.
#define STILL_ACTIVE 259u
FP_PLATFORM_API BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
FP_PLATFORM_API DWORD GetCurrentThreadId();

// A recursive mutex of the process whose wait for the lock is a platform wait:
// a lock held while its owner sleeps on the clock (the module transport, the
// host's library lock) lets the virtual clock move while another thread waits
// for it. BasicLockable, for std::lock_guard and std::unique_lock.
class FP_PLATFORM_API PlatMutex {
  public:
    PlatMutex() = default;
    PlatMutex(const PlatMutex&) = delete;
    PlatMutex& operator=(const PlatMutex&) = delete;
    void lock();
    bool try_lock();
    void unlock();  // by the owner only

  private:
    std::mutex state_;
    PlatCondition freed_;
    std::thread::id owner_;
    unsigned count_ = 0;
};

// Mutex: acquires it. Event: waits until signalled (an automatic-reset event is
// reset by the wait). Thread: waits until the thread has ended.
FP_PLATFORM_API DWORD WaitForSingleObject(HANDLE handle, DWORD ms);
