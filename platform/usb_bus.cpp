// The simulated USB bus: see usb_bus.h.
//
// One table of entries in attach order under one lock. The lock is never held
// while a device function runs or a listener is called, so a device may plug or
// unplug itself (or others) from inside its own operations. Every present entry
// is registered with the device registry under its interface path; the
// registration is made and removed under the bus lock, so the two never
// disagree for an observer that goes through the bus.
#include "platform/usb_bus.h"

#include "platform/device_io.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <mutex>

namespace {

// A device on the bus, plugged or not: unplugging only clears present, and the entry stays until
// PlatUsbDetach or PlatUsbReset. generation rises with each plug and is left alone by an unplug.
struct Entry {
    PlatUsbDeviceId id = 0;
    PlatUsbDeviceRecord record;
    std::shared_ptr<PlatUsbFunction> function;
    bool present = false;
    DWORD generation = 0;
};

struct Bus {
    std::mutex lock;
    std::vector<Entry> devices;
    PlatUsbDeviceId nextId = 1;
    std::vector<std::pair<int, PlatUsbListener>> listeners;
    int nextToken = 1;
};

Bus& TheBus() {
    static Bus* bus = new Bus();  // used by device threads until process exit
    return *bus;
}

// The caller holds bus.lock and must not keep the pointer after releasing it, since an attach or
// detach can move the vector's elements.
Entry* FindLocked(Bus& bus, PlatUsbDeviceId id) {
    for (Entry& e : bus.devices)
        if (e.id == id) return &e;
    return nullptr;
}

// Must be called without bus.lock, which is not recursive. Calling from a copy lets a listener add
// or remove listeners while the loop runs; one removed after the copy was made can still get this
// notice.
void Notify(PlatUsbDeviceId id, bool arrived, const std::wstring& path) {
    std::vector<PlatUsbListener> copy;
    {
        Bus& bus = TheBus();
        std::lock_guard<std::mutex> g(bus.lock);
        for (auto& l : bus.listeners) copy.push_back(l.second);
    }
    for (auto& l : copy) l(id, arrived, path);
}

// The payload of PLAT_IOCTL_USB_QUERY: which device a handle was opened on and in which
// generation. PlatUsbFunctionOf compares it with the current entry.
struct UsbQueryAnswer {
    PlatUsbDeviceId id;
    DWORD generation;
};

// The bus's face in the device registry: one registration per plug, so the
// registry's presence flag of an open handle ends with the generation.
class UsbRegistryDevice final : public PlatDevice {
  public:
    UsbRegistryDevice(PlatUsbDeviceId id, DWORD generation, std::shared_ptr<PlatUsbFunction> function)
        : id_(id), generation_(generation), function_(std::move(function)) {}
    DWORD OnOpen(DWORD, DWORD) override { return function_->Open() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED; }
    BOOL IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* returned) override {
        // Answered before the device function sees the request, so a simulation cannot override
        // this code. The values are those fixed at registration, not the entry's current ones,
        // which is what exposes a stale handle. returned must not be null here.
        if (code == PLAT_IOCTL_USB_QUERY) {
            if (out == nullptr || outSize < sizeof(UsbQueryAnswer)) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return FALSE;
            }
            const UsbQueryAnswer a{id_, generation_};
            std::memcpy(out, &a, sizeof a);
            *returned = sizeof a;
            return TRUE;
        }
        return function_->IoControl(code, static_cast<const BYTE*>(in), inSize, static_cast<BYTE*>(out),
                                    outSize, returned)
                   ? TRUE
                   : FALSE;
    }

  private:
    PlatUsbDeviceId id_;
    DWORD generation_;
    std::shared_ptr<PlatUsbFunction> function_;
};

// Registers a present entry under its path (bus lock held by the caller; the
// registry takes its own lock only).
void RegisterLocked(const Entry& e) {
    PlatRegisterDevice(e.record.interfacePath,
                       std::make_shared<UsbRegistryDevice>(e.id, e.generation, e.function));
}

std::wstring Hex4(WORD v, bool upper) {
    wchar_t buf[8];
    std::swprintf(buf, 8, upper ? L"%04X" : L"%04x", static_cast<unsigned>(v));
    return buf;
}

std::wstring GuidText(const GUID& g) {
    wchar_t buf[40];
    // The text takes 38 characters plus the terminator, which fits the 40 of buf. Its hexadecimal
    // digits are upper case.
    std::swprintf(buf, 40, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2),
                  static_cast<unsigned>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

std::wstring Lower(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return s;
}

}  // namespace

PlatUsbFunction::~PlatUsbFunction() = default;

// By default an open is accepted, as is a power policy, which is ignored; the transfer and control
// defaults fail instead.
bool PlatUsbFunction::Open() { return true; }

bool PlatUsbFunction::BulkWrite(BYTE, const BYTE*, DWORD) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

bool PlatUsbFunction::BulkRead(BYTE, BYTE*, DWORD, DWORD* transferred, DWORD) {
    // The count is cleared on failure too, so a caller that reads it after a refused transfer sees
    // 0 bytes.
    if (transferred != nullptr) *transferred = 0;
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

bool PlatUsbFunction::ControlTransfer(const PlatUsbSetupPacket&, BYTE*, DWORD, DWORD* transferred) {
    if (transferred != nullptr) *transferred = 0;
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

bool PlatUsbFunction::IoControl(DWORD, const BYTE*, DWORD, BYTE*, DWORD, DWORD* returned) {
    if (returned != nullptr) *returned = 0;
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

bool PlatUsbFunction::SetPowerPolicy(DWORD, DWORD) { return true; }

PlatUsbDeviceRecord PlatUsbMakeRecord(const GUID& setupClass, const GUID& interfaceClass, WORD vid, WORD pid,
                                      WORD rev, const std::wstring& instance,
                                      const std::wstring& description) {
    PlatUsbDeviceRecord r;
    r.setupClass = setupClass;
    r.interfaceClass = interfaceClass;
    r.enumerator = L"USB";
    const std::wstring vp = L"VID_" + Hex4(vid, true) + L"&PID_" + Hex4(pid, true);
    r.instanceId = L"USB\\" + vp + L"\\" + instance;
    r.interfacePath = L"\\\\?\\usb#" + Lower(vp) + L"#" + Lower(instance) + L"#" + GuidText(interfaceClass);
    // Ordered from the most specific id, with the revision, to the more general one.
    r.hardwareIds = {L"USB\\" + vp + L"&REV_" + Hex4(rev, true), L"USB\\" + vp};
    r.compatibleIds = {L"USB\\Class_FF&SubClass_00&Prot_00", L"USB\\Class_FF&SubClass_00", L"USB\\Class_FF"};
    r.description = description;
    return r;
}

PlatUsbDeviceId PlatUsbAttach(PlatUsbDeviceRecord record, std::shared_ptr<PlatUsbFunction> function,
                              bool present) {
    if (!function) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Bus& bus = TheBus();
    // Copied now because record is moved into the entry, while the notice after the lock still
    // needs the path.
    const std::wstring path = record.interfacePath;
    PlatUsbDeviceId id = 0;
    {
        std::lock_guard<std::mutex> g(bus.lock);
        Entry e;
        e.id = id = bus.nextId++;
        e.record = std::move(record);
        e.function = std::move(function);
        e.present = present;
        // A device attached unplugged starts at 0, so its first plug also gives generation 1.
        e.generation = present ? 1 : 0;
        // Registration has to come before the push_back, which moves the entry's contents away.
        if (present) RegisterLocked(e);
        bus.devices.push_back(std::move(e));
    }
    if (present) Notify(id, true, path);
    return id;
}

bool PlatUsbDetach(PlatUsbDeviceId id) {
    // Takes the bus lock itself, so it runs before the lock below. Its result does not matter:
    // false just means that the device was already absent or unknown. Listeners hear of the
    // removal while the entry still exists.
    PlatUsbUnplug(id);
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> g(bus.lock);
    auto it =
        std::find_if(bus.devices.begin(), bus.devices.end(), [id](const Entry& e) { return e.id == id; });
    if (it == bus.devices.end()) return false;
    bus.devices.erase(it);
    return true;
}

// Plug (present true) or unplug: a plug starts a new generation and registration.
static bool SetPresence(PlatUsbDeviceId id, bool present) {
    Bus& bus = TheBus();
    std::wstring path;
    {
        std::lock_guard<std::mutex> g(bus.lock);
        Entry* e = FindLocked(bus, id);
        // Plugging a plugged device or unplugging an absent one is no change: no new generation,
        // no registry call and no notice.
        if (e == nullptr || e->present == present) return false;
        e->present = present;
        path = e->record.interfacePath;
        if (present) {
            // Raised before registering, because the registration stores the number. A device
            // attached present has 1; after an unplug and a plug it has 2, and a handle opened
            // before still answers 1.
            ++e->generation;
            RegisterLocked(*e);
        } else {
            PlatUnregisterDevice(path);
        }
    }
    Notify(id, present, path);
    return true;
}

bool PlatUsbPlug(PlatUsbDeviceId id) { return SetPresence(id, true); }

bool PlatUsbUnplug(PlatUsbDeviceId id) { return SetPresence(id, false); }

bool PlatUsbSetRecord(PlatUsbDeviceId id, PlatUsbDeviceRecord record) {
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> g(bus.lock);
    Entry* e = FindLocked(bus, id);
    if (e == nullptr) return false;
    // The registry knows a device by its path, so a changed path of a present device needs the old
    // registration removed, before the record holding that path is overwritten. Otherwise
    // replacing the record is enough, since a registration keeps only id, generation and function.
    // Neither case raises the generation or notifies listeners.
    if (e->present && e->record.interfacePath != record.interfacePath) {
        PlatUnregisterDevice(e->record.interfacePath);
        e->record = std::move(record);
        RegisterLocked(*e);
    } else {
        e->record = std::move(record);
    }
    return true;
}

std::vector<PlatUsbDeviceInfo> PlatUsbDevices(bool presentOnly) {
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> g(bus.lock);
    std::vector<PlatUsbDeviceInfo> out;
    for (const Entry& e : bus.devices) {
        if (presentOnly && !e.present) continue;
        // Copies the record, so the caller can use the list after the lock is released, though it
        // may then be out of date.
        out.push_back(PlatUsbDeviceInfo{e.id, e.record, e.present, e.generation});
    }
    return out;
}

bool PlatUsbDeviceById(PlatUsbDeviceId id, PlatUsbDeviceInfo* info) {
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> g(bus.lock);
    Entry* e = FindLocked(bus, id);
    if (e == nullptr) return false;
    // With a null info the call just tells whether the id is on the bus.
    if (info != nullptr) *info = PlatUsbDeviceInfo{e->id, e->record, e->present, e->generation};
    return true;
}

int PlatUsbAddListener(PlatUsbListener listener) {
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> g(bus.lock);
    // Tokens only count up, so removing with an old token matches nothing instead of hitting a
    // later listener.
    int token = bus.nextToken++;
    bus.listeners.emplace_back(token, std::move(listener));
    return token;
}

void PlatUsbRemoveListener(int token) {
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> g(bus.lock);
    bus.listeners.erase(std::remove_if(bus.listeners.begin(), bus.listeners.end(),
                                       [token](const auto& l) { return l.first == token; }),
                        bus.listeners.end());
}

// Asks the handle for its id and generation, then checks them against the bus table under the
// lock. The shared_ptr returned keeps the function alive even if the device is detached while the
// caller uses it.
std::shared_ptr<PlatUsbFunction> PlatUsbFunctionOf(HANDLE device) {
    UsbQueryAnswer a{};
    DWORD got = 0;
    if (!DeviceIoControl(device, PLAT_IOCTL_USB_QUERY, nullptr, 0, &a, sizeof a, &got, nullptr)) {
        if (GetLastError() == ERROR_INVALID_FUNCTION)
            SetLastError(ERROR_INVALID_HANDLE);  // another kind of device
        return nullptr;
    }
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> g(bus.lock);
    Entry* e = FindLocked(bus, a.id);
    // Both checks are needed: an unplug clears present but leaves the generation, while a replug
    // sets present again under a new number. A handle from generation 1 fails the first test after
    // an unplug and the second after the next plug.
    if (e == nullptr || !e->present || e->generation != a.generation) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return nullptr;
    }
    return e->function;
}

// Returns the id stored in the handle's registration without looking it up in the bus table, so
// unlike PlatUsbFunctionOf it makes no presence or generation check of its own.
PlatUsbDeviceId PlatUsbDeviceOf(HANDLE device) {
    UsbQueryAnswer a{};
    DWORD got = 0;
    if (!DeviceIoControl(device, PLAT_IOCTL_USB_QUERY, nullptr, 0, &a, sizeof a, &got, nullptr)) return 0;
    return a.id;
}

// Sends no removal notices. nextId and nextToken carry on counting, so ids and tokens kept from
// before the reset match nothing added later.
void PlatUsbReset() {
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> g(bus.lock);
    for (const Entry& e : bus.devices)
        if (e.present) PlatUnregisterDevice(e.record.interfacePath);
    bus.devices.clear();
    bus.listeners.clear();
}
