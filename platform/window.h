// Windows and window messages, message boxes and debugger output.
//
// A window is a handle plus a procedure, registered by a host (the station or a
// test). It belongs to the thread that registered it. PostMessageW queues a
// message to that thread and never runs the procedure itself; the owner pumps
// its queue (PeekMessageW / GetMessageW / DispatchMessageW, or PlatPumpMessages).
// SendMessageW calls the procedure at once on the caller's thread and returns
// its result. A null or unknown window is accepted and nothing happens (post:
// FALSE, send: 0). No platform lock is held while a procedure runs.
//
// Message boxes go to the handler the host installs (the station shows them, a
// test records them); without a handler the text goes to standard error and
// the call returns IDOK at once, so a test never blocks on one.
//
// Debugger output (OutputDebugStringA/W) is kept in a capture that tests read
// (the last 4096 entries) and is echoed to standard error when
// PlatSetDebugOutputEcho is on.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win_types.h"

#define WM_NULL 0x0000u
#define WM_CLOSE 0x0010u
#define WM_QUIT 0x0012u
#define WM_USER 0x0400u
#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_YESNO 0x00000004u
#define MB_ICONERROR 0x00000010u
#define MB_ICONWARNING 0x00000030u
#define MB_ICONINFORMATION 0x00000040u
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
};

using PlatWindowProc = std::function<LRESULT(HWND window, UINT message, WPARAM wParam, LPARAM lParam)>;

// Registers a window owned by the calling thread.
FP_PLATFORM_API HWND PlatCreateWindow(PlatWindowProc procedure);
// Unregisters it; its queued messages are dropped.
FP_PLATFORM_API BOOL DestroyWindow(HWND window);
FP_PLATFORM_API BOOL IsWindow(HWND window);

FP_PLATFORM_API BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
FP_PLATFORM_API LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Posts WM_QUIT to the calling thread's queue: GetMessageW then returns 0.
FP_PLATFORM_API void PostQuitMessage(int exitCode);
// Queue of the calling thread; `window` null takes any of its windows; the
// range [first, last] of message ids, or 0, 0 for all.
FP_PLATFORM_API BOOL PeekMessageW(MSG* msg, HWND window, UINT first, UINT last, UINT remove);
// Waits for a message (no time limit); 0 for WM_QUIT.
FP_PLATFORM_API BOOL GetMessageW(MSG* msg, HWND window, UINT first, UINT last);
FP_PLATFORM_API LRESULT DispatchMessageW(const MSG* msg);
// Dispatches every message queued for the calling thread; returns the count.
FP_PLATFORM_API int PlatPumpMessages();
// Messages queued for the calling thread.
FP_PLATFORM_API std::size_t PlatPendingMessages();

// --- Message boxes --------------------------------------------------------------
using PlatMessageBoxHandler =
    std::function<int(const std::wstring& text, const std::wstring& caption, UINT type)>;
// Installs a handler and returns the previous one (empty: none).
FP_PLATFORM_API PlatMessageBoxHandler PlatSetMessageBoxHandler(PlatMessageBoxHandler handler);
FP_PLATFORM_API int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
// The class library's message box: caption of the application (empty here).
FP_PLATFORM_API int AfxMessageBox(LPCWSTR text, UINT type = MB_OK, UINT helpId = 0);

// --- Debugger output ----------------------------------------------------------------
// The narrow form is text of the active code page (936).
FP_PLATFORM_API void OutputDebugStringA(LPCSTR text);
FP_PLATFORM_API void OutputDebugStringW(LPCWSTR text);
FP_PLATFORM_API std::vector<std::wstring> PlatDebugOutput();
FP_PLATFORM_API void PlatClearDebugOutput();
FP_PLATFORM_API void PlatSetDebugOutputEcho(bool on);
