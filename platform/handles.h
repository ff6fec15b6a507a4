// The process-wide handle table of the platform layer.
//
// Every kernel-like object (event, mutex, thread, open file, open device, and the
// kinds that simulations add) is a PlatObject held by shared pointer; a HANDLE is
// a pointer-sized key into this table, never the object's address. Invariants:
// keys are never reused during a process's life, so a stale handle fails with
// ERROR_INVALID_HANDLE instead of reaching a newer object; an object lives while
// its handle is open or while an operation on it is still running (a wait in
// progress keeps its event alive after CloseHandle). The table is one shared
// object for the test library and every device library, so all of them see the
// same handles.
#pragma once

#include <memory>

#include "platform/win_types.h"

class FP_PLATFORM_API PlatObject {
  public:
    virtual ~PlatObject();
    // Waits until the object is signalled, for at most `ms` simulated milliseconds
    // (INFINITE: no limit). Returns WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
    // Objects that cannot be waited for keep this default.
    virtual DWORD Wait(DWORD ms);
    // Called once when the last handle of the object is closed.
    virtual void OnClose() {}
};

// Enters an object into the table and returns its new handle.
FP_PLATFORM_API HANDLE PlatHandleInsert(std::shared_ptr<PlatObject> object);
// The object behind a handle, or null (last error ERROR_INVALID_HANDLE).
FP_PLATFORM_API std::shared_ptr<PlatObject> PlatHandleLookup(HANDLE handle);
// The object behind a handle when it is of type T, else null.
template <class T>
std::shared_ptr<T> PlatHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(PlatHandleLookup(handle));
}
// Number of open handles (for leak checks in tests).
FP_PLATFORM_API std::size_t PlatOpenHandleCount();

// Closes a handle: TRUE when it was open; FALSE and ERROR_INVALID_HANDLE for a
// null, invalid-value or unknown handle.
FP_PLATFORM_API BOOL CloseHandle(HANDLE handle);
