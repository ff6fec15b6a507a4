// SetupAPI-shaped enumeration over the simulated bus: see setupapi.h.
//
// A set is a handle-table object holding a snapshot of the matching devices.
// SP_DEVINFO_DATA and SP_DEVICE_INTERFACE_DATA carry the snapshot position + 1
// in Reserved, so a record handed back by the caller is checked against its set
// before it is used. Properties come from the device's current record while it
// is on the bus, else from the snapshot.
#include "platform/setupapi.h"

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

#include "platform/usb_bus.h"

namespace {

// Filled only by SetupDiGetClassDevsW before the handle exists and not changed afterwards. The
// positions handed out in `Reserved` rely on this: removing or reordering devices would make
// callers' records name the wrong one.
class DevInfoSet : public PlatObject {
  public:
    std::vector<PlatUsbDeviceInfo> devices;
};

// Compares lengths first, so the loop never reads past either string. `b` must not be null; the
// caller checks that.
bool EqualNoCase(const std::wstring& a, const wchar_t* b) {
    std::size_t n = std::wcslen(b);
    if (n != a.size()) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::towupper(static_cast<wint_t>(a[i])) != std::towupper(static_cast<wint_t>(b[i])))
            return false;
    return true;
}

// The set and the device a caller's SP_DEVINFO_DATA names, or null with the error set.
const PlatUsbDeviceInfo* DeviceOf(const std::shared_ptr<DevInfoSet>& set, const SP_DEVINFO_DATA* d) {
    // The caller must set cbSize before the call; a record with another size is refused before its
    // other members are read.
    if (d == nullptr || d->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return nullptr;
    }
    // Zero means the record was never filled by an enumeration. In a set of three devices, 1 to 3
    // are accepted and 4 is refused, so the subtraction below cannot wrap or run past the vector.
    // The returned pointer lives as long as the caller holds the set.
    if (d->Reserved == 0 || d->Reserved > set->devices.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return &set->devices[d->Reserved - 1];
}

// Looks the device up by its id, so changes made to its record after the snapshot are seen. When
// the lookup fails, the snapshot's copy keeps the properties readable.
PlatUsbDeviceRecord CurrentRecord(const PlatUsbDeviceInfo& snap) {
    PlatUsbDeviceInfo now;
    if (PlatUsbDeviceById(snap.id, &now)) return now.record;
    return snap.record;
}

// Callers have already checked `index` and cbSize; cbSize is left as the caller set it. The stored
// position is what DeviceOf later turns back into an index.
void FillDevInfo(const DevInfoSet& set, std::size_t index, SP_DEVINFO_DATA* d) {
    d->ClassGuid = set.devices[index].record.setupClass;
    d->DevInst = set.devices[index].id;
    d->Reserved = index + 1;
}

// Copies `chars` (zero terminators included) as the property value.
BOOL PutProperty(const std::vector<wchar_t>& chars, DWORD type, DWORD* regType, BYTE* buffer, DWORD size,
                 DWORD* required) {
    const DWORD bytes = static_cast<DWORD>(chars.size() * sizeof(wchar_t));
    // Type and size are written before the buffer is checked, so a first call with a null buffer
    // learns how much to allocate for the second.
    if (regType != nullptr) *regType = type;
    if (required != nullptr) *required = bytes;
    if (buffer == nullptr || size < bytes) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, chars.data(), bytes);
    return TRUE;
}

// Builds a REG_MULTI_SZ value: the items "AB" and "C" become A, B, 0, C, 0, 0, which is 6
// characters, or 24 bytes with 4-byte wide characters. The last zero marks the end of the list.
std::vector<wchar_t> MultiSz(const std::vector<std::wstring>& items) {
    std::vector<wchar_t> out;
    for (const std::wstring& s : items) {
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
    }
    out.push_back(0);
    return out;
}

std::vector<wchar_t> Sz(const std::wstring& s) {
    std::vector<wchar_t> out(s.begin(), s.end());
    out.push_back(0);
    return out;
}

}  // namespace

bool PlatGuidEqual(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

// The array size is exact: 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters, plus
// the terminating zero. The reference parameter makes the compiler refuse a buffer of another
// length.
void PlatGuidToText(const GUID& g, WCHAR (&text)[39]) {
    std::swprintf(text, 39, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2),
                  static_cast<unsigned>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
}

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND, DWORD flags) {
    const bool allClasses = (flags & DIGCF_ALLCLASSES) != 0;
    const bool interfaces = (flags & DIGCF_DEVICEINTERFACE) != 0;
    // A null class is allowed only with DIGCF_ALLCLASSES, since the loop below dereferences it
    // whenever that flag is absent.
    if (classGuid == nullptr && !allClasses) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto set = std::make_shared<DevInfoSet>();
    for (PlatUsbDeviceInfo& d : PlatUsbDevices((flags & DIGCF_PRESENT) != 0)) {
        if (!allClasses) {
            // DIGCF_DEVICEINTERFACE changes which GUID of the device is compared, not the kind of
            // entry stored. Together with DIGCF_ALLCLASSES it has no effect, as the class test is
            // skipped.
            const GUID& own = interfaces ? d.record.interfaceClass : d.record.setupClass;
            if (!PlatGuidEqual(own, *classGuid)) continue;
        }
        if (enumerator != nullptr && enumerator[0] != 0 && !EqualNoCase(d.record.enumerator, enumerator))
            continue;
        // Appending keeps the bus order. The entry is moved from, so `d` must not be read after
        // this line.
        set->devices.push_back(std::move(d));
    }
    // A set without matches is still a valid handle that must be destroyed; the caller finds out
    // from ERROR_NO_MORE_ITEMS on the first enumeration.
    return PlatHandleInsert(set);
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    // Handles of other kinds are refused here, so this cannot close a file or service handle by
    // mistake.
    if (!PlatHandleAs<DevInfoSet>(set)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(set);
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD memberIndex, PSP_DEVINFO_DATA devInfo) {
    auto set = PlatHandleAs<DevInfoSet>(handle);
    if (!set) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (devInfo == nullptr || devInfo->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    // The normal end of an enumeration: callers count up from 0 until this error. The bounds check
    // also protects the unchecked indexing in FillDevInfo.
    if (memberIndex >= set->devices.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    FillDevInfo(*set, memberIndex, devInfo);
    return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO handle, PSP_DEVINFO_DATA devInfo, DWORD property,
                                       DWORD* regType, BYTE* buffer, DWORD size, DWORD* required) {
    auto set = PlatHandleAs<DevInfoSet>(handle);
    if (!set) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const PlatUsbDeviceInfo* dev = DeviceOf(set, devInfo);
    if (dev == nullptr) return FALSE;
    // A copy, so the values used below stay consistent for the whole call, even if the device
    // changes on the bus meanwhile.
    const PlatUsbDeviceRecord r = CurrentRecord(*dev);
    switch (property) {
        case SPDRP_HARDWAREID:
            // Leaving the switch by `break` means the property is unavailable and ends in
            // ERROR_INVALID_DATA. An empty id list takes that path instead of returning an empty
            // multi-string.
            if (!r.hardwareIdsReadable || r.hardwareIds.empty()) break;
            return PutProperty(MultiSz(r.hardwareIds), REG_MULTI_SZ, regType, buffer, size, required);
        case SPDRP_COMPATIBLEIDS:
            if (r.compatibleIds.empty()) break;
            return PutProperty(MultiSz(r.compatibleIds), REG_MULTI_SZ, regType, buffer, size, required);
        case SPDRP_DEVICEDESC:
            return PutProperty(Sz(r.description), REG_SZ, regType, buffer, size, required);
        case SPDRP_ENUMERATOR_NAME:
            return PutProperty(Sz(r.enumerator), REG_SZ, regType, buffer, size, required);
        case SPDRP_CLASSGUID: {
            WCHAR text[39];
            PlatGuidToText(r.setupClass, text);
            return PutProperty(Sz(text), REG_SZ, regType, buffer, size, required);
        }
        default:
            break;
    }
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
}

BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO handle, PSP_DEVINFO_DATA devInfo, LPWSTR instanceId, DWORD size,
                                 DWORD* required) {
    auto set = PlatHandleAs<DevInfoSet>(handle);
    if (!set) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const PlatUsbDeviceInfo* dev = DeviceOf(set, devInfo);
    if (dev == nullptr) return FALSE;
    const std::wstring& id = dev->record.instanceId;  // fixed for a device's life
    // Counted in characters, unlike the byte sizes of the property call. An id of 10 characters
    // needs 11; a size of 10 fails and reports 11 through `required`.
    const DWORD chars = static_cast<DWORD>(id.size() + 1);
    if (required != nullptr) *required = chars;
    if (instanceId == nullptr || size < chars) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::wmemcpy(instanceId, id.c_str(), chars);
    return TRUE;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO handle, PSP_DEVINFO_DATA devInfo, const GUID* interfaceClass,
                                 DWORD memberIndex, PSP_DEVICE_INTERFACE_DATA data) {
    auto set = PlatHandleAs<DevInfoSet>(handle);
    if (!set) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (interfaceClass == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    // The search covers positions from `first` up to but not including `last`: the whole set by
    // default, or the single device that `devInfo` names.
    std::size_t first = 0, last = set->devices.size();
    if (devInfo != nullptr) {
        if (DeviceOf(set, devInfo) == nullptr) return FALSE;
        first = devInfo->Reserved - 1;
        last = first + 1;
    }
    DWORD seen = 0;
    for (std::size_t i = first; i < last; ++i) {
        const PlatUsbDeviceInfo& d = set->devices[i];
        if (!PlatGuidEqual(d.record.interfaceClass, *interfaceClass)) continue;
        // `memberIndex` counts only the devices of the requested class, not positions in the set.
        // If positions 0 and 2 match, index 1 skips position 0, raising `seen` to 1, then stops at
        // position 2 and stores 3 in Reserved.
        if (seen++ != memberIndex) continue;
        data->InterfaceClassGuid = d.record.interfaceClass;
        // Presence comes from the snapshot, so unplugging the device after the set was made does
        // not clear the flag.
        data->Flags = d.present ? SPINT_ACTIVE : 0;
        data->Reserved = i + 1;
        return TRUE;
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                      DWORD* required, PSP_DEVINFO_DATA devInfo) {
    auto set = PlatHandleAs<DevInfoSet>(handle);
    if (!set) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The same position rule as in DeviceOf, but for interface records: 0 is an unfilled record
    // and anything above the device count is out of range.
    if (data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || data->Reserved == 0 ||
        data->Reserved > set->devices.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::size_t index = data->Reserved - 1;
    const std::wstring& path = set->devices[index].record.interfacePath;
    // Counted from the start of DevicePath instead of the structure's size, which already includes
    // one character. With a 4-byte DWORD and 4-byte characters, a path of 10 characters needs 4 +
    // 11 * 4 = 48 bytes.
    const DWORD bytes = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                           (path.size() + 1) * sizeof(WCHAR));
    if (required != nullptr) *required = bytes;
    // The sizing call of the two-call pattern: `required` is already set, and the error is the
    // expected one only if the size passed is 0.
    if (detail == nullptr) {
        SetLastError(detailSize == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    // cbSize holds the size of the fixed structure, not of the buffer; the buffer's length comes
    // in `detailSize` and is checked next.
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (detailSize < bytes) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // The path runs past the declared one-character array, to the end of the caller's buffer.
    std::memcpy(reinterpret_cast<BYTE*>(detail) + offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath),
                path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    if (devInfo != nullptr) {
        if (devInfo->cbSize != sizeof(SP_DEVINFO_DATA)) {
            SetLastError(ERROR_INVALID_USER_BUFFER);
            return FALSE;
        }
        // Gives the caller a device record valid for this set, ready for the property and instance
        // id calls without a separate SetupDiEnumDeviceInfo.
        FillDevInfo(*set, index, devInfo);
    }
    return TRUE;
}
