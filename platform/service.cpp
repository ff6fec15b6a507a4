// The simulated service table (see service.h).
#include "platform/service.h"

#include <cwctype>
#include <map>
#include <mutex>

#include "platform/handles.h"

namespace {

// Simulates a service manager in memory: a locked map holds the state and stop count of each
// registered service. PlatSetServiceState registers a service; callers then open the manager, open
// the service through it, query or stop it, and close both handles. The handles live in the shared
// handle table, and a service handle carries just the map key, so each operation looks the service
// up again.
struct Service {
  DWORD state = SERVICE_STOPPED;
  unsigned stops = 0;
};

struct ServiceTable {
  std::mutex lock;
  std::map<std::wstring, Service> services;
};

ServiceTable& Table() {
  static ServiceTable* t = new ServiceTable();
  return *t;
}

// Folds case so that names match without regard to it. The map holds folded keys only, so a lookup
// by a caller's name must pass through here first.
std::wstring Key(const std::wstring& name) {
  std::wstring k = name;
  for (auto& c : k) c = static_cast<wchar_t>(std::towlower(c));
  return k;
}

// Has no data: its type alone lets PlatHandleAs tell a manager handle from other handles.
class ManagerObject final : public PlatObject {};

class ServiceObject final : public PlatObject {
 public:
  explicit ServiceObject(std::wstring key) : key(std::move(key)) {}
  // Already folded by Key, and constant, so it is read without the table's lock.
  const std::wstring key;
};

}  // namespace

void PlatSetServiceState(const std::wstring& name, DWORD state) {
  ServiceTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  // An unknown name is added here with no stops; a known one keeps its stop count.
  t.services[Key(name)].state = state;
}

DWORD PlatServiceState(const std::wstring& name) {
  ServiceTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.services.find(Key(name));
  // 0 reports a name that is not registered.
  return it == t.services.end() ? 0 : it->second.state;
}

unsigned PlatServiceStopCount(const std::wstring& name) {
  ServiceTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.services.find(Key(name));
  return it == t.services.end() ? 0 : it->second.stops;
}

void PlatResetServices() {
  ServiceTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  // Service handles stay open, but their calls fail with ERROR_SERVICE_DOES_NOT_EXIST until the
  // name is registered again.
  t.services.clear();
}

SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR, DWORD) {
  if (machine && *machine) {
    SetLastError(ERROR_NOT_SUPPORTED);  // no remote machines
    return nullptr;
  }
  return PlatHandleInsert(std::make_shared<ManagerObject>());
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD) {
  if (!PlatHandleAs<ManagerObject>(manager) || !name) {
    // Set here because a valid handle of another type yields null without setting an error.
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::wstring key = Key(name);
  {
    ServiceTable& t = Table();
    // This lock ends before the handle is inserted, so it is never held together with the handle
    // table's lock.
    std::lock_guard<std::mutex> g(t.lock);
    if (!t.services.count(key)) {
      SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
      return nullptr;
    }
  }
  return PlatHandleInsert(std::make_shared<ServiceObject>(key));
}

// Takes the table's lock itself, so the caller must not hold it. A null `status` only checks that
// the service exists.
static BOOL Status(const std::wstring& key, SERVICE_STATUS* status) {
  ServiceTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.services.find(key);
  if (it == t.services.end()) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return FALSE;
  }
  if (status) {
    *status = SERVICE_STATUS{};
    status->dwServiceType = 0x20;  // shared process
    status->dwCurrentState = it->second.state;
    status->dwControlsAccepted = SERVICE_CONTROL_STOP;
  }
  return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  auto s = PlatHandleAs<ServiceObject>(service);
  if (!s || !status) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return Status(s->key, status);
}

BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  auto s = PlatHandleAs<ServiceObject>(service);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (control != SERVICE_CONTROL_STOP) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    ServiceTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.services.find(s->key);
    if (it == t.services.end()) {
      SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
      return FALSE;
    }
    // Stopping a running service raises `stops` from 0 to 1; a second stop fails here and leaves
    // it at 1. Any other state goes straight to stopped, with no pending state between.
    if (it->second.state == SERVICE_STOPPED) {
      SetLastError(ERROR_SERVICE_NOT_ACTIVE);
      return FALSE;
    }
    it->second.state = SERVICE_STOPPED;
    ++it->second.stops;
  }
  // The lock above is released by now; std::mutex is not recursive, so calling Status inside that
  // block would deadlock.
  return Status(s->key, status);
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  // Refuses handles of other kinds, such as files or events, and leaves them open. Closing a
  // service handle does not change the service's entry.
  if (!PlatHandleAs<ManagerObject>(handle) && !PlatHandleAs<ServiceObject>(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(handle);
}
