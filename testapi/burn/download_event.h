// The download event g_DownloadEvent: the manual-reset event that tells a test
// or a download waiting for the module that its device is back on the USB.
//
// The firmware burning, the GPIO reset-line test and the signature test create
// it, arm it (reset) before the command that makes the module leave the bus,
// wait for it after, and close it; the connection code sets it from the host's
// connect thread. Invariants: creation, set, reset and close run under one
// lock, so a set never reaches a closed handle and the handle in g_DownloadEvent
// is valid or INVALID_HANDLE_VALUE; arming happens before the module can leave,
// so an arrival that comes before the wait starts is not lost; a wait holds no
// lock (the platform keeps an event alive while a wait on it runs).
#pragma once

#include "platform/win_types.h"

// Creates the event (not signalled) when none exists; false when it cannot.
bool DownloadEventCreate();
// Resets it: from now on only a new arrival sets it. No event: nothing.
void DownloadEventArm();
// Sets it when it exists (the connection code, on the module's arrival).
void DownloadEventSignal();
// Waits for it at most `ms`: true when it was set, false on time-out or when
// there is no event.
bool DownloadEventWait(DWORD ms);
// Closes it and marks it invalid.
void DownloadEventClose();
// Waits, and on time-out posts "WaitForSingleObject: No device detected." in red
// (the text every waiting step posts). True when the module came back.
bool DownloadEventAwaitModule(DWORD ms);
