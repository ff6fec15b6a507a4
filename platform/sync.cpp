// Mutexes, events and threads on the handle table.
//
// A thread's run state lives apart from its handle object: the worker holds the
// state, the handle holds the std::thread and the state, so the worker never
// has to destroy (and join) itself. Waits use PlatClockWait so that every time-out
// is counted on the one clock, and threads take part in its virtual mode from
// their start (PlatClockStartThread).
#include "platform/sync.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/clock.h"

namespace {

// Folds the hash of the std::thread id into a DWORD. The mask clears bit 31 and the OR with 4
// keeps the result non-zero: a hash of 0 gives 4, and 0x80000001 gives 5.
DWORD ThreadIdOf(std::thread::id id) {
    return static_cast<DWORD>(std::hash<std::thread::id>()(id) & 0x7FFFFFFF) | 4u;
}

class MutexObject final : public PlatObject {
  public:
    DWORD Wait(DWORD ms) override {
        std::unique_lock<std::mutex> g(lock_);
        auto self = std::this_thread::get_id();
        // The owner re-enters without waiting; otherwise it would wait for a count of 0 that only
        // it can bring about. owner_ is not cleared on release, so it means something only while
        // count_ is above 0.
        if (count_ > 0 && owner_ == self) {
            ++count_;
            return WAIT_OBJECT_0;
        }
        if (!PlatClockWait(cv_, g, ms, [&] { return count_ == 0; })) return WAIT_TIMEOUT;
        owner_ = self;
        count_ = 1;
        return WAIT_OBJECT_0;
    }
    BOOL Release() {
        std::lock_guard<std::mutex> g(lock_);
        if (count_ == 0 || owner_ != std::this_thread::get_id()) {
            SetLastError(ERROR_ACCESS_DENIED);  // not the owner
            return FALSE;
        }
        // Waiters can proceed only at 0, so inner releases wake nobody: after two waits by the
        // owner the first release takes 2 to 1, and the second takes 1 to 0 and notifies.
        if (--count_ == 0) cv_.NotifyAll();
        return TRUE;
    }

  private:
    std::mutex lock_;
    PlatCondition cv_;
    std::thread::id owner_;
    unsigned count_ = 0;
};

class EventObject final : public PlatObject {
  public:
    EventObject(bool manual, bool state) : manual_(manual), signalled_(state) {}
    DWORD Wait(DWORD ms) override {
        std::unique_lock<std::mutex> g(lock_);
        if (!PlatClockWait(cv_, g, ms, [&] { return signalled_; })) return WAIT_TIMEOUT;
        // The signal is consumed under the same lock that saw it, so although Set wakes every
        // waiter, one of them gets through an automatic-reset event and the others find it false
        // again. Two Sets before a wait count as one signal.
        if (!manual_) signalled_ = false;
        return WAIT_OBJECT_0;
    }
    void Set(bool state) {
        std::lock_guard<std::mutex> g(lock_);
        signalled_ = state;
        if (state) cv_.NotifyAll();
    }

  private:
    std::mutex lock_;
    PlatCondition cv_;
    const bool manual_;
    bool signalled_;
};

// Shared by the worker's closure and the ThreadObject, so it lives until both have let go,
// whichever ends first. lock guards done and exitCode.
struct ThreadState {
    std::mutex lock;
    PlatCondition cv;
    bool done = false;
    DWORD exitCode = STILL_ACTIVE;
};

class ThreadObject final : public PlatObject {
  public:
    ThreadObject(std::shared_ptr<ThreadState> state, std::thread worker)
        : state_(std::move(state)), worker_(std::move(worker)) {}
    // Destroying a std::thread that is still joinable terminates the process, so each path past
    // the first check either joins or detaches.
    ~ThreadObject() override {
        if (!worker_.joinable()) return;
        bool done;
        {
            std::lock_guard<std::mutex> g(state_->lock);
            done = state_->done;
        }
        // A finished thread is joined (it is only leaving its function); one that
        // still runs goes on detached, as closing a thread handle never stops it.
        if (done && worker_.get_id() != std::this_thread::get_id())
            worker_.join();
        else
            worker_.detach();
    }
    // done is never set back, so any number of waits, before or after the end, succeed for the
    // same thread.
    DWORD Wait(DWORD ms) override {
        std::unique_lock<std::mutex> g(state_->lock);
        return PlatClockWait(state_->cv, g, ms, [&] { return state_->done; }) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    DWORD ExitCode() {
        std::lock_guard<std::mutex> g(state_->lock);
        return state_->exitCode;
    }

  private:
    std::shared_ptr<ThreadState> state_;
    std::thread worker_;
};

}  // namespace

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
    if (name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto m = std::make_shared<MutexObject>();
    // The new mutex has no other user yet, so this returns at once with the calling thread as
    // owner and a count of 1, which one ReleaseMutex undoes.
    if (initialOwner) m->Wait(INFINITE);
    return PlatHandleInsert(m);
}

BOOL ReleaseMutex(HANDLE mutex) {
    auto m = PlatHandleAs<MutexObject>(mutex);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return m->Release();
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    if (name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return PlatHandleInsert(std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE));
}

static BOOL SetEventState(HANDLE event, bool state) {
    auto e = PlatHandleAs<EventObject>(event);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    e->Set(state);
    return TRUE;
}

BOOL SetEvent(HANDLE event) { return SetEventState(event, true); }
BOOL ResetEvent(HANDLE event) { return SetEventState(event, false); }

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD threadId) {
    if (!start || flags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto state = std::make_shared<ThreadState>();
    // The closure copies the shared_ptr, so the state outlives a handle closed early. Exit code
    // and done change under one lock, so a waiter that sees done also reads the final code.
    std::thread worker = PlatClockStartThread([state, start, parameter] {
        DWORD code = start(parameter);
        std::lock_guard<std::mutex> g(state->lock);
        state->exitCode = code;
        state->done = true;
        state->cv.NotifyAll();
    });
    // The id must be read before worker is moved from below. The new thread may already be
    // running, so it cannot count on *threadId being filled in.
    if (threadId) *threadId = ThreadIdOf(worker.get_id());
    return PlatHandleInsert(std::make_shared<ThreadObject>(state, std::move(worker)));
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    auto t = PlatHandleAs<ThreadObject>(thread);
    if (!t || !exitCode) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = t->ExitCode();
    return TRUE;
}

// Uses the same mapping as CreateThread, so a thread sees the id that its creator was given.
DWORD GetCurrentThreadId() { return ThreadIdOf(std::this_thread::get_id()); }

DWORD WaitForSingleObject(HANDLE handle, DWORD ms) {
    auto object = PlatHandleLookup(handle);
    if (!object) return WAIT_FAILED;
    return object->Wait(ms);
}

void PlatMutex::lock() {
    std::unique_lock<std::mutex> g(state_);
    const auto self = std::this_thread::get_id();
    if (count_ > 0 && owner_ == self) {
        ++count_;
        return;
    }
    // Ownership is taken right after this wait without looking at a result, so the code relies on
    // the wait ending only when count_ is 0.
    PlatClockWaitUntil(freed_, g, -1, [&] { return count_ == 0; });
    owner_ = self;
    count_ = 1;
}

bool PlatMutex::try_lock() {
    std::lock_guard<std::mutex> g(state_);
    const auto self = std::this_thread::get_id();
    // Refuses only when another thread holds the lock. A free mutex goes from 0 to 1 and a
    // re-entry by the owner from 1 to 2, each needing its own unlock.
    if (count_ > 0 && owner_ != self) return false;
    owner_ = self;
    ++count_;
    return true;
}

void PlatMutex::unlock() {
    std::lock_guard<std::mutex> g(state_);
    // A call by a thread that does not own the mutex changes nothing and reports nothing, unlike
    // MutexObject::Release, which sets the last error.
    if (count_ == 0 || owner_ != std::this_thread::get_id()) return;
    if (--count_ == 0) freed_.NotifyAll();
}
