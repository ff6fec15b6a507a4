// The executable's folder and dynamic loading.
//
// The executable's folder is the base of every file the system reads or writes.
// It is the folder of the running program (/proc/self/exe) unless the
// environment variable FP_EXE_DIR names another POSIX folder, or a test has set
// one with PlatSetExeDir (which wins over both). Either way it is reported in
// Windows form ("Z:\\work\\station").
//
// Libraries are loaded by full path, never through a search path: "X.dll" maps to
// "libX.so" in the folder of the running program's binaries (the real one, not
// the FP_EXE_DIR override: a station folder holds settings, not code) unless
// PlatSetLibraryDir names another; a name with a folder maps that folder.
#pragma once

#include <string>

#include "platform/win_types.h"

// Full Windows-form path of the executable (module must be null). Copies at
// most size - 1 characters and a zero; returns the length, or `size` with
// ERROR_INSUFFICIENT_BUFFER when the path was cut.
FP_PLATFORM_API DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
// Folder of the executable without a trailing backslash.
FP_PLATFORM_API std::wstring GetModuleDirW();
// The same folder as a POSIX path.
FP_PLATFORM_API std::string PlatExeDirPosix();
// Empty text: back to FP_EXE_DIR or the running program's folder.
FP_PLATFORM_API void PlatSetExeDir(const std::string& posixFolder);

FP_PLATFORM_API void PlatSetLibraryDir(const std::string& posixFolder);
FP_PLATFORM_API std::string PlatLibraryDirPosix();
// The POSIX file a library name maps to ("Tolvex.dll" -> ".../libTolvex.so").
FP_PLATFORM_API std::string PlatLibraryPath(LPCWSTR name);
FP_PLATFORM_API HMODULE LoadLibraryW(LPCWSTR name);
FP_PLATFORM_API FARPROC GetProcAddress(HMODULE module, LPCSTR name);
FP_PLATFORM_API BOOL FreeLibrary(HMODULE module);
// The loader's text for the last failed load or lookup of this thread.
FP_PLATFORM_API std::string PlatLastLoadError();
