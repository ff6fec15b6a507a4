// The simulated drive table behind platform/drives.h.
#include "platform/drives.h"

#include <cwctype>
#include <map>
#include <mutex>
#include <string>

namespace {

// Keeps one map from upper-case letter to drive type, guarded by its lock; a drive exists exactly
// while its letter is in the map. The setters change the map, and the queries work out the bit
// mask, string list or type from it at each call, so a change shows at once.
struct DriveTable {
    std::mutex lock;
    std::map<wchar_t, UINT> types{{L'Z', DRIVE_FIXED}};
};

DriveTable& Table() {
    static DriveTable* t = new DriveTable();
    return *t;
}

}  // namespace

void PlatSetDriveType(wchar_t letter, UINT type) {
    letter = static_cast<wchar_t>(std::towupper(letter));
    if (letter < L'A' || letter > L'Z') return;
    DriveTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    if (type == DRIVE_NO_ROOT_DIR)
        t.types.erase(letter);
    else
        t.types[letter] = type;
}

void PlatResetDrives() {
    DriveTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    t.types = {{L'Z', DRIVE_FIXED}};
}

DWORD GetLogicalDrives() {
    DriveTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    DWORD mask = 0;
    // PlatSetDriveType admits only A..Z, so the shift is 0 to 25: E and Z give 0x10 | 0x2000000 =
    // 0x2000010.
    for (auto& [letter, type] : t.types) mask |= 1u << (letter - L'A');
    return mask;
}

DWORD GetLogicalDriveStringsW(DWORD size, LPWSTR buffer) {
    std::wstring list;
    {
        DriveTable& t = Table();
        std::lock_guard<std::mutex> g(t.lock);
        for (auto& [letter, type] : t.types) {
            list += letter;
            list += L":\\";
            list += L'\0';
        }
    }
    // Each entry takes four characters: with E and Z the list is 8 long, a size below 9 returns 9,
    // and success returns 8.
    if (!buffer || list.size() + 1 > size) return static_cast<DWORD>(list.size() + 1);
    list.copy(buffer, list.size());
    buffer[list.size()] = 0;
    return static_cast<DWORD>(list.size());
}

UINT GetDriveTypeW(LPCWSTR root) {
    if (!root || !std::iswalpha(root[0]) || root[1] != L':') return DRIVE_NO_ROOT_DIR;
    wchar_t letter = static_cast<wchar_t>(std::towupper(root[0]));
    DriveTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.types.find(letter);
    return it == t.types.end() ? DRIVE_NO_ROOT_DIR : it->second;
}
