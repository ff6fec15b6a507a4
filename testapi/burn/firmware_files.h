// The firmware files of the three burning roads: the paths that [Burn]
// settings name, and the record every file leaves before it is sent.
//
// Callers: the firmware-burning thread, the in-application upgrade, the bridge
// and the removable-drive downloads. Invariants: a setting's value names a file
// below the executable's folder: it is joined to that folder, and a value that
// is absolute (a drive, a root or a device path) or climbs with ".." is refused;
// each file that is sent has posted and logged its size and SHA-256 first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// folder of the executable + "\\" + value; false (and `out` untouched) for a
// value that could leave the folder. An empty value gives the folder and a
// backslash (a path that names no file).
bool JoinFirmwarePath(const std::wstring& value, std::wstring* out);
// The [Burn] key's value joined as above; on refusal posts
// "Firmware path refused ([Burn] <key>): <value>" in red.
bool FirmwarePathSetting(const wchar_t* key, std::wstring* out);
// Posts (black) and appends to "testresult.txt" one line:
// "Firmware file <path>: <n> bytes, SHA-256 <hex>".
void LogFirmwareFile(const std::wstring& path, const std::uint8_t* bytes, std::size_t count);
// Reads a whole file in byte mode; false when it cannot be opened or read.
bool ReadFileBytes(const std::wstring& path, std::vector<std::uint8_t>* bytes);
