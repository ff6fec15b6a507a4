// The service control manager: open the manager and a service, query a
// service's state, send it a control, close the handles.
//
// Callers: the test library's module-direct transfers, which stop the
// biometric service "wbiosrvc" before every open of the module; simulations
// and tests, which fill the service table through the Plat* functions below.
//
// The service table is simulated and starts empty (no service installed). A
// handle is granted exactly the rights it was opened with, and only when the
// process may have them (PlatServiceSetGrantableAccess; by default every
// right): asking for more than needed can fail where asking for the needed
// rights would succeed. QueryServiceStatus needs SERVICE_QUERY_STATUS on the
// handle, ControlService with SERVICE_CONTROL_STOP needs SERVICE_STOP; a stop
// takes effect at once (the state becomes SERVICE_STOPPED) and is recorded
// with the platform-clock time at which it was asked. Failures return null
// (or FALSE) and set the last error, as the original interface does. Service
// names are matched without regard to case. All functions are thread-safe.
#pragma once

#include <string>

#include "platform/win_types.h"

using SC_HANDLE = HANDLE;

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

// Rights of the manager.
#define SC_MANAGER_CONNECT 0x0001u
#define SC_MANAGER_CREATE_SERVICE 0x0002u
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004u
#define SC_MANAGER_LOCK 0x0008u
#define SC_MANAGER_QUERY_LOCK_STATUS 0x0010u
#define SC_MANAGER_MODIFY_BOOT_CONFIG 0x0020u
#define SC_MANAGER_ALL_ACCESS 0xF003Fu
// Rights of a service.
#define SERVICE_QUERY_CONFIG 0x0001u
#define SERVICE_CHANGE_CONFIG 0x0002u
#define SERVICE_QUERY_STATUS 0x0004u
#define SERVICE_ENUMERATE_DEPENDENTS 0x0008u
#define SERVICE_START 0x0010u
#define SERVICE_STOP 0x0020u
#define SERVICE_PAUSE_CONTINUE 0x0040u
#define SERVICE_INTERROGATE 0x0080u
#define SERVICE_USER_DEFINED_CONTROL 0x0100u
#define SERVICE_ALL_ACCESS 0xF01FFu

// Controls.
#define SERVICE_CONTROL_STOP 0x00000001u
#define SERVICE_CONTROL_INTERROGATE 0x00000004u

// States.
#define SERVICE_STOPPED 0x00000001u
#define SERVICE_START_PENDING 0x00000002u
#define SERVICE_STOP_PENDING 0x00000003u
#define SERVICE_RUNNING 0x00000004u

#define SERVICE_WIN32_SHARE_PROCESS 0x00000020u
#define SERVICE_ACCEPT_STOP 0x00000001u

#ifndef ERROR_INVALID_SERVICE_CONTROL
#define ERROR_INVALID_SERVICE_CONTROL 1052u
#endif
#ifndef ERROR_SERVICE_CANNOT_ACCEPT_CTRL
#define ERROR_SERVICE_CANNOT_ACCEPT_CTRL 1061u
#endif
#ifndef ERROR_INVALID_NAME
#define ERROR_INVALID_NAME 123u
#endif

// machine and database must be null (the local manager); null on failure.
FP_PLATFORM_API SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access);
// Null on failure: ERROR_INVALID_HANDLE (not a manager handle),
// ERROR_SERVICE_DOES_NOT_EXIST, ERROR_ACCESS_DENIED.
FP_PLATFORM_API SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD access);
FP_PLATFORM_API BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
// SERVICE_CONTROL_STOP on a stopped service fails with ERROR_SERVICE_NOT_ACTIVE;
// other controls but SERVICE_CONTROL_INTERROGATE fail with
// ERROR_INVALID_SERVICE_CONTROL. `status` receives the state after the control.
FP_PLATFORM_API BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
FP_PLATFORM_API BOOL CloseServiceHandle(SC_HANDLE handle);

// --- The simulated service table (not of the original interface)

// Installs the service (when missing) and sets its state.
FP_PLATFORM_API void PlatServiceSetState(const std::wstring& name, DWORD state);
FP_PLATFORM_API bool PlatServiceRemove(const std::wstring& name);

struct PlatServiceInfo {
    bool installed = false;
    DWORD state = 0;
    unsigned stopRequests = 0;  // stop controls accepted so far
    long long lastStopNs = -1;  // platform clock of the last accepted stop, -1 none
    DWORD lastAccess = 0;       // rights asked for by the last OpenServiceW of it
};
FP_PLATFORM_API PlatServiceInfo PlatServiceGet(const std::wstring& name);
// Rights of the manager asked for by the last OpenSCManagerW.
FP_PLATFORM_API DWORD PlatServiceLastManagerAccess();

// The rights the process may be granted (a standard user's account grants
// fewer than an administrator's); asking for any other right is refused with
// ERROR_ACCESS_DENIED.
FP_PLATFORM_API void PlatServiceSetGrantableAccess(DWORD managerRights, DWORD serviceRights);

enum class PlatServiceOp : int { OpenManager, OpenService, Query, Control };
// The next `times` calls of `op` fail with `error`.
FP_PLATFORM_API void PlatServiceFailNext(PlatServiceOp op, DWORD error, int times = 1);

// Empties the table, the records and the injected failures; every right
// grantable again.
FP_PLATFORM_API void PlatServiceReset();
