// The removable-drive search: which removable drives the computer has, as device
// names ("\\\\.\\E:") that a raw open takes.
//
// A controller that waits for firmware shows up as a removable drive. The
// connection code asks, while a download is under way, whether the drive is
// back; the removable-drive download opens the first name of the list. Runs on
// the caller's thread.
//
// Invariant: g_DownloadDriveNames always holds a well-formed list (names each
// ended by a zero, the list by one more zero, at most 260 characters); a search
// that finds no drive leaves the names of the last successful search.
#pragma once

#include <cstddef>

inline constexpr std::size_t kDriveNamesSize = 260;
inline constexpr std::size_t kDriveNameLength = 7;  // "\\\\.\\E:" and its zero

extern wchar_t g_DownloadDriveNames[kDriveNamesSize];

// 0 when at least one removable drive exists, -1 when none. `names` (room for 260
// characters), when given, receives the list; `count`, when given, the list's
// length in characters (7 a drive and the final zero).
int FindRemovableDrive(wchar_t* names, int* count);
// The search for the connection code: 0 and g_DownloadDriveNames refreshed when a
// removable drive exists, -1 otherwise.
int FindDownloadDrive();
// The same search for the removable-drive download.
int ListDownloadDrives();
