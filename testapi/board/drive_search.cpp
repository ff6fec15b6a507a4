// The removable-drive search over the platform's logical drives (see
// drive_search.h). The list is built in a local buffer and copied only after a
// successful search, so a failed one never disturbs the names kept from before.
#include "testapi/board/drive_search.h"

#include <wctype.h>
#include <cwchar>

#include "platform/drives.h"

wchar_t g_DownloadDriveNames[kDriveNamesSize] = {};

int FindRemovableDrive(wchar_t* names, int* count) {
    wchar_t drives[MAX_PATH + 1] = {};
    const DWORD length = GetLogicalDriveStringsW(MAX_PATH, drives);
    if (length > MAX_PATH) return -1;  // more than a full alphabet: cannot happen

    wchar_t list[kDriveNamesSize] = {};
    std::size_t used = 0;
    for (const wchar_t* entry = drives; *entry && entry < drives + length; entry += std::wcslen(entry) + 1) {
        if (GetDriveTypeW(entry) != DRIVE_REMOVABLE) continue;
        if (used + kDriveNameLength + 1 > kDriveNamesSize) break;
        std::swprintf(list + used, kDriveNameLength, L"\\\\.\\%lc:", static_cast<wint_t>(entry[0]));
        used += kDriveNameLength;  // the name's zero stays in place
    }
    if (used == 0) return -1;
    ++used;  // the final zero
    if (names) std::wmemcpy(names, list, used);
    if (count) *count = static_cast<int>(used);
    return 0;
}

int FindDownloadDrive() { return FindRemovableDrive(g_DownloadDriveNames, nullptr); }

int ListDownloadDrives() { return FindRemovableDrive(g_DownloadDriveNames, nullptr); }
