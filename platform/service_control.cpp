// The simulated service control manager behind platform/service_control.h.
//
// One table of services under one lock; manager and service handles are
// objects of the platform handle table that remember the rights they were
// granted. Invariants: a handle never carries a right it was not asked for;
// every failure sets the last error; injected failures are consumed in call
// order.
#include "platform/service_control.h"

#include <cwctype>
#include <map>
#include <memory>
#include <mutex>

#include "platform/clock.h"
#include "platform/handles.h"

namespace {

// The live state sits beside the record because the `installed` and `state` members of `record`
// are not maintained here; PlatServiceGet fills them in its copy. A new entry is stopped, with no
// stop counted.
struct ServiceEntry {
    DWORD state = SERVICE_STOPPED;
    PlatServiceInfo record;
};

// A pending injected failure for one operation. It is inert when `times` is zero or less, so a
// default-built one never fires.
struct Injected {
    DWORD error = 0;
    int times = 0;
};

struct ServiceTable {
    std::mutex lock;
    std::map<std::wstring, ServiceEntry> services;  // by lower-case name
    DWORD grantManager = SC_MANAGER_ALL_ACCESS;
    DWORD grantService = SERVICE_ALL_ACCESS;
    DWORD lastManagerAccess = 0;
    // Indexed by the numeric value of PlatServiceOp, whose four enumerators run from 0 to 3. A new
    // enumerator needs a larger array, or Fails and PlatServiceFailNext would index past its end.
    Injected failures[4];
};

ServiceTable& Table() {
    // Allocated once and never destroyed, so the table and its lock stay usable even from code
    // that runs during static destruction.
    static ServiceTable* t = new ServiceTable();
    return *t;
}

std::wstring Key(const std::wstring& name) {
    std::wstring key = name;
    for (wchar_t& c : key) c = static_cast<wchar_t>(std::towlower(c));
    return key;
}

// True (and the last error set) when an injected failure of `op` fires.
bool Fails(ServiceTable& t, PlatServiceOp op) {
    Injected& f = t.failures[static_cast<int>(op)];
    if (f.times <= 0) return false;
    --f.times;
    SetLastError(f.error);
    return true;
}

// Being a type of its own is what tells a manager handle from a service handle: PlatHandleAs is
// asked for the exact kind each call needs.
class ManagerObject : public PlatObject {
  public:
    explicit ManagerObject(DWORD access) : access(access) {}
    const DWORD access;
};

class ServiceObject : public PlatObject {
  public:
    ServiceObject(std::wstring key, DWORD access) : key(std::move(key)), access(access) {}
    // The handle keeps the name, not a pointer to the entry, so removing the service cannot leave
    // it dangling. If the same name is installed again, the open handle works on the new entry.
    const std::wstring key;
    const DWORD access;
};

void Fill(const ServiceEntry& e, LPSERVICE_STATUS status) {
    if (!status) return;
    *status = SERVICE_STATUS{};
    status->dwServiceType = SERVICE_WIN32_SHARE_PROCESS;
    status->dwCurrentState = e.state;
    // Stop is advertised only while the service runs; pending and stopped states report that no
    // control is accepted.
    status->dwControlsAccepted = e.state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
}

// The entry behind a service handle that holds `right`, or null with the last
// error set. Called under the table lock.
ServiceEntry* EntryFor(ServiceTable& t, SC_HANDLE service, DWORD right) {
    std::shared_ptr<ServiceObject> s = PlatHandleAs<ServiceObject>(service);
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // All bits of `right` must be present, not just some. A handle opened with 0x0024 (query
    // status and stop) passes for SERVICE_STOP, as 0x0024 & 0x0020 is 0x0020; one opened with
    // 0x0004 is denied.
    if ((s->access & right) != right) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    auto it = t.services.find(s->key);
    if (it == t.services.end()) {  // removed while the handle was open
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    return &it->second;
}

}  // namespace

SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access) {
    ServiceTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    // Recorded before any check, so a test can read what was asked for even when the open is then
    // refused.
    t.lastManagerAccess = access;
    // Comes before the argument and rights checks, so even a call that would fail anyway uses up
    // one injected failure.
    if (Fails(t, PlatServiceOp::OpenManager)) return nullptr;
    if ((machine && *machine) || (database && *database)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // Any requested bit outside the grantable mask refuses the whole request; rights are never
    // silently trimmed. With a mask of 0x0001, asking for 0x0005 leaves 0x0004 and is denied.
    if ((access & ~t.grantManager) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return PlatHandleInsert(std::make_shared<ManagerObject>(access));
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD access) {
    ServiceTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    if (!PlatHandleAs<ManagerObject>(manager)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!serviceName) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    const std::wstring key = Key(serviceName);
    auto it = t.services.find(key);
    // Noted before the injected failure and the rights check, so refused opens show up too. A name
    // without an entry has nowhere to record it.
    if (it != t.services.end()) it->second.record.lastAccess = access;
    if (Fails(t, PlatServiceOp::OpenService)) return nullptr;
    if (it == t.services.end()) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    if ((access & ~t.grantService) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return PlatHandleInsert(std::make_shared<ServiceObject>(key, access));
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
    ServiceTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    ServiceEntry* e = EntryFor(t, service, SERVICE_QUERY_STATUS);
    if (!e) return FALSE;
    if (!status) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Reached only once handle, right and `status` are valid, so malformed calls do not use up an
    // injected failure.
    if (Fails(t, PlatServiceOp::Query)) return FALSE;
    Fill(*e, status);
    return TRUE;
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
    ServiceTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    // Any control but stop maps to SERVICE_INTERROGATE here, which is harmless because the next
    // check rejects the unsupported ones before `right` is used.
    const DWORD right = control == SERVICE_CONTROL_STOP ? SERVICE_STOP : SERVICE_INTERROGATE;
    if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_INTERROGATE) {
        SetLastError(ERROR_INVALID_SERVICE_CONTROL);
        return FALSE;
    }
    ServiceEntry* e = EntryFor(t, service, right);
    if (!e) return FALSE;
    if (Fails(t, PlatServiceOp::Control)) return FALSE;
    if (control == SERVICE_CONTROL_STOP) {
        // Only an already stopped service is refused; a pending state is stopped like a running
        // one. The refusal returns before the counters, so two stops in a row count as one
        // request.
        if (e->state == SERVICE_STOPPED) {
            SetLastError(ERROR_SERVICE_NOT_ACTIVE);
            return FALSE;
        }
        e->state = SERVICE_STOPPED;
        ++e->record.stopRequests;
        e->record.lastStopNs = PlatClockNowNs();
    }
    Fill(*e, status);
    return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
    // The kind is checked first so that this call cannot close some other object of the shared
    // handle table, such as a device information set.
    if (!PlatHandleAs<ManagerObject>(handle) && !PlatHandleAs<ServiceObject>(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(handle);
}

void PlatServiceSetState(const std::wstring& name, DWORD state) {
    ServiceTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    // Indexing creates a missing entry. For an existing one only the state changes, so its stop
    // count and last stop time survive a restart by the test.
    t.services[Key(name)].state = state;
}

bool PlatServiceRemove(const std::wstring& name) {
    ServiceTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    return t.services.erase(Key(name)) > 0;
}

PlatServiceInfo PlatServiceGet(const std::wstring& name) {
    ServiceTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.services.find(Key(name));
    if (it == t.services.end()) return PlatServiceInfo{};
    PlatServiceInfo info = it->second.record;
    info.installed = true;
    info.state = it->second.state;
    return info;
}

DWORD PlatServiceLastManagerAccess() {
    ServiceTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    return t.lastManagerAccess;
}

void PlatServiceSetGrantableAccess(DWORD managerRights, DWORD serviceRights) {
    ServiceTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    // The masks are consulted only when a handle is opened; handles already open keep the rights
    // they have.
    t.grantManager = managerRights;
    t.grantService = serviceRights;
}

void PlatServiceFailNext(PlatServiceOp op, DWORD error, int times) {
    ServiceTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    // Replaces whatever was still pending for `op` rather than adding to it; a `times` of 0
    // cancels it.
    t.failures[static_cast<int>(op)] = Injected{error, times};
}

void PlatServiceReset() {
    ServiceTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    // Service handles stay open across a reset, but calls through them fail with
    // ERROR_SERVICE_DOES_NOT_EXIST until the name is installed again.
    t.services.clear();
    t.grantManager = SC_MANAGER_ALL_ACCESS;
    t.grantService = SERVICE_ALL_ACCESS;
    t.lastManagerAccess = 0;
    for (Injected& f : t.failures) f = Injected{};
}
