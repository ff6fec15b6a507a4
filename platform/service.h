// Services of the operating system, simulated: a table of named services with
// their state, and the service-control calls over it.
//
// The module-direct tool stops the biometric service before every transfer; here
// a simulation or a test enters such a service (PlatSetServiceState) and reads
// back what the library did to it. A service that is not in the table does not
// exist (OpenServiceW fails with ERROR_SERVICE_DOES_NOT_EXIST). Service handles
// live in the handle table; CloseServiceHandle closes them.
#pragma once

#include <string>

#include "platform/win_types.h"

using SC_HANDLE = HANDLE;

#define SC_MANAGER_ALL_ACCESS 0xF003Fu
#define SERVICE_ALL_ACCESS 0xF01FFu
#define SERVICE_CONTROL_STOP 0x1u
#define SERVICE_STOPPED 0x1u
#define SERVICE_START_PENDING 0x2u
#define SERVICE_STOP_PENDING 0x3u
#define SERVICE_RUNNING 0x4u

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};

// Enters or changes a service (names match without regard to case).
FP_PLATFORM_API void PlatSetServiceState(const std::wstring& name, DWORD state);
// The state, or 0 when the service does not exist.
FP_PLATFORM_API DWORD PlatServiceState(const std::wstring& name);
// Number of stop controls the service has received.
FP_PLATFORM_API unsigned PlatServiceStopCount(const std::wstring& name);
FP_PLATFORM_API void PlatResetServices();

FP_PLATFORM_API SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access);
FP_PLATFORM_API SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access);
FP_PLATFORM_API BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
// SERVICE_CONTROL_STOP stops a running service; other controls are refused.
FP_PLATFORM_API BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);
FP_PLATFORM_API BOOL CloseServiceHandle(SC_HANDLE handle);
