// The USB-bridge download: the three firmware files (ROM patch, boot program,
// application) handed to the bridge download library, which the library loads
// for each burn ("Tolvex.dll": libTolvex.so from the folder of the program's
// binaries, by full path, never through a search path) and unloads again.
//
// Called by the firmware-burning thread while no sensor board is connected.
// Invariants: the library is unloaded on every exit; the status of the last
// download is in g_BridgeStatusText and the caller gets an owned copy of it;
// each file is logged with its size and SHA-256 before the library sends it;
// `beforeReset` runs right before FP_ResetToCache, the call that makes the
// module re-enumerate (the burning thread arms the download event there).
#pragma once

#include <functional>
#include <string>

bool DownloadByBridgeDll(const std::wstring& romPatchPath, const std::wstring& iapPath,
                         const std::wstring& appPath, std::wstring* status,
                         const std::function<void()>& beforeReset = {});
