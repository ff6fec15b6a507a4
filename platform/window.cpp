// Window table, per-thread message queues, message boxes and debugger output.
//
// Window handles are keys from a counter (never reused), cast to HWND. Each
// thread that owns a window has one queue; posts go to the owner's queue. The
// table lock is released before a procedure or a message-box handler runs, so
// they may post, send or open further message boxes.
#include "platform/window.h"

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/io_counters.h"

namespace {

// Emulates window messaging inside one process: a single WindowSystem holds the windows, queues,
// message-box handler and debug capture, and its one mutex guards them all. Creating a window
// records the calling thread as owner; posting appends to the owner's queue and wakes it, while
// peeking and getting search the caller's own queue through TakeLocked. Sending and dispatching
// copy the procedure pointer under the lock and call it after release. Functions ending in Locked
// expect the caller to hold the mutex, which is not recursive.
struct Queue {
    std::deque<MSG> messages;
    // Waited on with WindowSystem::lock, so append a message under that lock and notify
    // afterwards, or GetMessageW sleeps on.
    PlatCondition cv;
};

struct WindowRecord {
    // Shared, so a call in progress keeps the function object alive when DestroyWindow erases the
    // record meanwhile.
    std::shared_ptr<PlatWindowProc> procedure;
    std::thread::id owner;
};

struct WindowSystem {
    std::mutex lock;
    std::map<std::uintptr_t, WindowRecord> windows;
    std::map<std::thread::id, std::shared_ptr<Queue>> queues;
    // The first keys are 0x10010, 0x10012 and 0x10014; starting above zero means a null handle
    // finds no window.
    std::uintptr_t next = 0x10010;
    PlatMessageBoxHandler messageBox;
    std::deque<std::wstring> debugOutput;
    bool debugEcho = false;
};

WindowSystem& System() {
    // Allocated once and not deleted, so threads and static destructors that run during process
    // exit can still use it.
    static WindowSystem* s = new WindowSystem();
    return *s;
}

std::uintptr_t KeyOf(HWND w) { return reinterpret_cast<std::uintptr_t>(w); }

// Creates the queue on first use, which lets a thread without any window peek or post a quit
// request.
std::shared_ptr<Queue> QueueOfLocked(WindowSystem& s, std::thread::id id) {
    auto& q = s.queues[id];
    if (!q) q = std::make_shared<Queue>();
    return q;
}

// The queue of the thread that owns the window `it` points to; null (and the
// error set) for an unknown window.
std::shared_ptr<Queue> OwnerQueueLocked(WindowSystem& s,
                                        std::map<std::uintptr_t, WindowRecord>::iterator it) {
    // Callers pass the result of find unchecked, so this test must come before the iterator is
    // dereferenced.
    if (it == s.windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return QueueOfLocked(s, it->second.owner);
}

bool Matches(const MSG& m, HWND window, UINT first, UINT last) {
    if (window && m.hwnd != window) return false;
    if (first == 0 && last == 0) return true;
    return m.message >= first && m.message <= last;
}

// Takes the first matching message from the calling thread's queue.
bool TakeLocked(WindowSystem& s, Queue& q, MSG* out, HWND window, UINT first, UINT last, bool remove) {
    for (auto it = q.messages.begin(); it != q.messages.end(); ++it) {
        // WM_QUIT passes both filters: its hwnd is null, so a window filter would otherwise hide
        // it and a filtered GetMessageW loop would not end. It still waits its turn behind earlier
        // matching messages.
        if (it->message != WM_QUIT && !Matches(*it, window, first, last)) continue;
        *out = *it;
        if (remove) q.messages.erase(it);
        return true;
    }
    (void)s;
    return false;
}

}  // namespace

HWND PlatCreateWindow(PlatWindowProc procedure) {
    WindowSystem& s = System();
    std::lock_guard<std::mutex> g(s.lock);
    std::uintptr_t key = s.next;
    s.next += 2;
    s.windows[key] =
        WindowRecord{std::make_shared<PlatWindowProc>(std::move(procedure)), std::this_thread::get_id()};
    QueueOfLocked(s, std::this_thread::get_id());
    return reinterpret_cast<HWND>(key);
}

BOOL DestroyWindow(HWND window) {
    WindowSystem& s = System();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.windows.find(KeyOf(window));
    std::shared_ptr<Queue> q = OwnerQueueLocked(s, it);
    if (!q) return FALSE;
    // Matching on the handle keeps the owner's quit requests and the messages of its other
    // windows.
    std::erase_if(q->messages, [&](const MSG& m) { return m.hwnd == window; });
    s.windows.erase(it);
    return TRUE;
}

BOOL IsWindow(HWND window) {
    WindowSystem& s = System();
    std::lock_guard<std::mutex> g(s.lock);
    return s.windows.count(KeyOf(window)) ? TRUE : FALSE;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Counted before the lookup, so posts to unknown windows count too.
    PlatCountIo(PlatIoKind::MessagePost);
    WindowSystem& s = System();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.windows.find(KeyOf(window));
    std::shared_ptr<Queue> q = OwnerQueueLocked(s, it);
    if (!q) return FALSE;
    q->messages.push_back(MSG{window, message, wParam, lParam, GetTickCount()});
    q->cv.NotifyAll();
    return TRUE;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    PlatCountIo(PlatIoKind::MessageSend);
    std::shared_ptr<PlatWindowProc> procedure;
    {
        WindowSystem& s = System();
        std::lock_guard<std::mutex> g(s.lock);
        auto it = s.windows.find(KeyOf(window));
        if (it != s.windows.end()) procedure = it->second.procedure;
    }
    // Covers an unknown window and one registered with an empty function, which would throw if
    // called.
    if (!procedure || !*procedure) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return (*procedure)(window, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
    WindowSystem& s = System();
    std::lock_guard<std::mutex> g(s.lock);
    auto q = QueueOfLocked(s, std::this_thread::get_id());
    // Quit is an ordinary queue entry rather than a flag, so messages posted earlier come out
    // first.
    q->messages.push_back(MSG{nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0, GetTickCount()});
    q->cv.NotifyAll();
}

BOOL PeekMessageW(MSG* msg, HWND window, UINT first, UINT last, UINT remove) {
    if (!msg) return FALSE;
    WindowSystem& s = System();
    std::lock_guard<std::mutex> g(s.lock);
    auto q = QueueOfLocked(s, std::this_thread::get_id());
    return TakeLocked(s, *q, msg, window, first, last, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL GetMessageW(MSG* msg, HWND window, UINT first, UINT last) {
    if (!msg) return FALSE;
    WindowSystem& s = System();
    std::unique_lock<std::mutex> g(s.lock);
    auto q = QueueOfLocked(s, std::this_thread::get_id());
    // The predicate itself fills msg and removes the message under the lock, leaving no gap
    // between test and removal. It must not be called again after returning true, or a second
    // message would overwrite the first.
    PlatClockWait(q->cv, g, INFINITE, [&] { return TakeLocked(s, *q, msg, window, first, last, true); });
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg || !msg->hwnd) return 0;
    std::shared_ptr<PlatWindowProc> procedure;
    {
        WindowSystem& s = System();
        std::lock_guard<std::mutex> g(s.lock);
        auto it = s.windows.find(KeyOf(msg->hwnd));
        if (it != s.windows.end()) procedure = it->second.procedure;
    }
    // A window destroyed after its message was taken ends here; unlike SendMessageW, no error is
    // set.
    if (!procedure || !*procedure) return 0;
    return (*procedure)(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

int PlatPumpMessages() {
    int count = 0;
    MSG msg;
    // Runs until the queue is empty, so messages that procedures post to this thread are handled
    // in the same call.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // Leave the quit request for the owner's GetMessageW loop.
            PostQuitMessage(static_cast<int>(msg.wParam));
            // Without the break the loop would take its own reposted quit again. With A, quit, B
            // queued, the call returns 1 and leaves B, quit.
            break;
        }
        DispatchMessageW(&msg);
        ++count;
    }
    return count;
}

std::size_t PlatPendingMessages() {
    WindowSystem& s = System();
    std::lock_guard<std::mutex> g(s.lock);
    return QueueOfLocked(s, std::this_thread::get_id())->messages.size();
}

// ---------------------------------------------------------------- message boxes

PlatMessageBoxHandler PlatSetMessageBoxHandler(PlatMessageBoxHandler handler) {
    WindowSystem& s = System();
    std::lock_guard<std::mutex> g(s.lock);
    // The former handler ends up in the parameter, which outlives the guard, so it is not
    // destroyed under the lock.
    std::swap(s.messageBox, handler);
    return handler;
}

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    PlatCountIo(PlatIoKind::MessageBox);
    PlatMessageBoxHandler handler;
    {
        WindowSystem& s = System();
        std::lock_guard<std::mutex> g(s.lock);
        // Calling a copy lets the handler install another one without destroying itself while it
        // runs.
        handler = s.messageBox;
    }
    std::wstring t = text ? text : L"";
    std::wstring c = caption ? caption : L"";
    if (handler) return handler(t, c, type);
    std::fprintf(stderr, "[message box] %s%s%s\n", PlatWideToMultiByte(CP_UTF8, c).c_str(),
                 c.empty() ? "" : ": ", PlatWideToMultiByte(CP_UTF8, t).c_str());
    // The low four bits hold the button set: MB_YESNO with MB_ICONERROR is 0x14, masked to 4,
    // giving IDYES.
    return (type & 0xF) == MB_YESNO ? IDYES : IDOK;
}

int AfxMessageBox(LPCWSTR text, UINT type, UINT) { return MessageBoxW(nullptr, text, L"", type); }

// ---------------------------------------------------------------- debugger output

static void AddDebugOutput(std::wstring text) {
    PlatCountIo(PlatIoKind::DebugOutput);
    bool echo;
    {
        WindowSystem& s = System();
        std::lock_guard<std::mutex> g(s.lock);
        echo = s.debugEcho;
        // Echoed before the text is moved away, and under the lock so that echo and capture keep
        // the same order. No newline is added.
        if (echo) std::fprintf(stderr, "[debug] %s", PlatWideToMultiByte(CP_UTF8, text).c_str());
        s.debugOutput.push_back(std::move(text));
        // Each call adds one entry, so removing one is enough to return from 4097 to 4096.
        if (s.debugOutput.size() > 4096) s.debugOutput.pop_front();
    }
}

void OutputDebugStringA(LPCSTR text) { AddDebugOutput(PlatMultiByteToWide(CP_ACP, text ? text : "")); }

void OutputDebugStringW(LPCWSTR text) { AddDebugOutput(text ? text : L""); }

std::vector<std::wstring> PlatDebugOutput() {
    WindowSystem& s = System();
    std::lock_guard<std::mutex> g(s.lock);
    return {s.debugOutput.begin(), s.debugOutput.end()};
}

void PlatClearDebugOutput() {
    WindowSystem& s = System();
    std::lock_guard<std::mutex> g(s.lock);
    s.debugOutput.clear();
}

void PlatSetDebugOutputEcho(bool on) {
    WindowSystem& s = System();
    std::lock_guard<std::mutex> g(s.lock);
    s.debugEcho = on;
}
