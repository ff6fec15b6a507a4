// Drive letters: which drives exist and of which type.
//
// The drive list is simulated: a drive exists when a simulation or a test has
// given it a type (PlatSetDriveType); drive Z: (the root of the POSIX file
// system, platform/files.h) always exists as a fixed drive. A removable
// download drive of a simulation appears and disappears here, and its raw
// device "\\\\.\\E:" is registered with the device registry (platform/device_io.h).
#pragma once

#include "platform/win_types.h"

#define DRIVE_UNKNOWN 0u
#define DRIVE_NO_ROOT_DIR 1u
#define DRIVE_REMOVABLE 2u
#define DRIVE_FIXED 3u
#define DRIVE_REMOTE 4u
#define DRIVE_CDROM 5u

// DRIVE_NO_ROOT_DIR removes the drive.
FP_PLATFORM_API void PlatSetDriveType(wchar_t letter, UINT type);
FP_PLATFORM_API void PlatResetDrives();
// Bit n set for drive 'A' + n.
FP_PLATFORM_API DWORD GetLogicalDrives();
// Entries "E:\\" each ended by a zero, the list by one more. Returns the
// characters written without the final zero, or the size needed when `size`
// is too small.
FP_PLATFORM_API DWORD GetLogicalDriveStringsW(DWORD size, LPWSTR buffer);
// Root such as "E:\\" or "E:"; DRIVE_NO_ROOT_DIR for a drive that does not exist.
FP_PLATFORM_API UINT GetDriveTypeW(LPCWSTR root);
