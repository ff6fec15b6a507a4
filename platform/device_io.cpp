// The device registry and the handles of open devices.
//
// Each registration carries a shared "present" flag; an open handle keeps the
// device and that flag, so unplugging (unregistering) fails the handle's later
// requests without destroying the device under a request in progress.
#include "platform/device_io.h"

#include <atomic>
#include <cwctype>
#include <map>
#include <mutex>

#include "platform/io_counters.h"

namespace {

// Opening copies a registration out of the registry under its lock, offers the open to the device,
// and wraps the copy in a handle that later requests go through. The registry entry and its
// handles share one flag per registration. Replacing or removing the entry clears that flag, so
// old handles start to fail while their shared pointer still keeps the device alive.
struct Registration {
    std::shared_ptr<PlatDevice> device;
    std::shared_ptr<std::atomic<bool>> present;
};

struct DeviceRegistry {
    std::mutex lock;
    std::map<std::wstring, Registration> devices;   // key: lower-case path
    std::map<std::wstring, std::wstring> spelling;  // key -> path as registered
};

DeviceRegistry& Registry() {
    // Never deleted, so code that still runs during static destruction can reach it.
    static DeviceRegistry* r = new DeviceRegistry();
    return *r;
}

std::wstring Key(std::wstring_view path) {
    std::wstring k(path);
    for (auto& c : k) c = static_cast<wchar_t>(std::towlower(c));
    return k;
}

class DeviceHandle final : public PlatIoObject {
  public:
    explicit DeviceHandle(Registration r) : r_(std::move(r)) {}
    // Does not ask Present(): a device unplugged while open still gets the OnClose that pairs with
    // its OnOpen.
    void OnClose() override { r_.device->OnClose(); }
    bool Present() const {
        // Tested once, before the request goes to the device, so a request already past this point
        // runs on when the path is unregistered.
        if (r_.present->load()) return true;
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return false;
    }
    BOOL Read(void* buffer, DWORD count, DWORD* done) override {
        if (done) *done = 0;
        return Present() ? r_.device->Read(buffer, count, done) : FALSE;
    }
    BOOL Write(const void* buffer, DWORD count, DWORD* done) override {
        if (done) *done = 0;
        return Present() ? r_.device->Write(buffer, count, done) : FALSE;
    }
    BOOL Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
        return Present() ? r_.device->IoControl(code, in, inSize, out, outSize, returned) : FALSE;
    }

  private:
    Registration r_;
};

}  // namespace

PlatDevice::~PlatDevice() = default;
DWORD PlatDevice::OnOpen(DWORD, DWORD) { return ERROR_SUCCESS; }
void PlatDevice::OnClose() {}

BOOL PlatDevice::IoControl(DWORD, const void*, DWORD, void*, DWORD, DWORD* returned) {
    if (returned) *returned = 0;
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

BOOL PlatDevice::Read(void*, DWORD, DWORD* done) {
    if (done) *done = 0;
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

BOOL PlatDevice::Write(const void*, DWORD, DWORD* done) {
    if (done) *done = 0;
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

void PlatRegisterDevice(const std::wstring& path, std::shared_ptr<PlatDevice> device) {
    if (!device) return;
    DeviceRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    std::wstring key = Key(path);
    auto old = r.devices.find(key);
    // The flag must fall before the entry is overwritten, which drops the registry's pointer to
    // it. The new registration gets its own flag, so old handles stay disconnected even if the
    // same device object is registered again.
    if (old != r.devices.end()) old->second.present->store(false);
    r.devices[key] = Registration{std::move(device), std::make_shared<std::atomic<bool>>(true)};
    r.spelling[key] = path;
}

bool PlatUnregisterDevice(const std::wstring& path) {
    DeviceRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.devices.find(Key(path));
    if (it == r.devices.end()) return false;
    it->second.present->store(false);
    // Goes first because it->first belongs to the node that the next erase destroys.
    r.spelling.erase(it->first);
    r.devices.erase(it);
    return true;
}

std::vector<std::wstring> PlatRegisteredDevicePaths() {
    DeviceRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    std::vector<std::wstring> paths;
    for (auto& [key, path] : r.spelling) paths.push_back(path);
    return paths;
}

HANDLE PlatOpenDevicePath(LPCWSTR path, DWORD access, DWORD share, DWORD) {
    PlatCountIo(PlatIoKind::DeviceOpen);
    Registration reg;
    {
        DeviceRegistry& r = Registry();
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.devices.find(Key(path ? path : L""));
        if (it != r.devices.end()) reg = it->second;
    }
    if (!reg.device) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Runs on the copy with the lock released, so OnOpen may itself register or unregister paths.
    // A refusal creates no handle, and hence no OnClose. If the path is unregistered meanwhile,
    // the open can still succeed, but the handle's requests then fail at Present().
    DWORD error = reg.device->OnOpen(access, share);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return PlatHandleInsert(std::make_shared<DeviceHandle>(std::move(reg)));
}

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, LPOVERLAPPED) {
    auto h = PlatHandleAs<DeviceHandle>(device);
    if (returned) *returned = 0;
    if (!h) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Gives the device somewhere to write the count when the caller passed null.
    DWORD ignored = 0;
    return h->Control(code, in, inSize, out, outSize, returned ? returned : &ignored);
}
