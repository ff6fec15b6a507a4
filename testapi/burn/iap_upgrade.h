// The in-application upgrade: the controller's application replaced over the
// module command protocol while the module sits on the sensor board.
//
// The controller is switched into its programmer, the firmware file goes in
// numbered 1024-byte blocks of command 0x33 behind a 130-byte header with the
// file's name, length and CRC-32, each frame acknowledged, and the controller
// is switched back. Called by the firmware-burning thread. Invariants: the
// download event is armed before each switch (the controller leaves the bus
// right after it) and waited for after; a failed frame or acknowledgement ends
// the transfer at once, leaving the controller in its programmer; the header's
// name field holds at most 64 bytes of the name.
#pragma once

#include <cstdint>
#include <string>

inline constexpr std::uint8_t kCmdFirmwareUpgrade = 0x33;
inline constexpr std::uint32_t kUpgradeHeaderSize = 130;
inline constexpr std::uint32_t kUpgradeBlockSize = 1024;

// True when the application was written and the controller left its programmer.
bool UpgradeFirmwareIap(const std::wstring& path);
// Reads the file ("File open failed!!" in a message box when it cannot) and sends it.
bool ReadFirmwareFile(const std::wstring& path);
bool SendFirmwareBlocks(const std::uint8_t* bytes, std::uint32_t length, const std::wstring& path);
// The reflected CRC-32 of zlib (polynomial 0xEDB88320); `seed` is complemented
// on entry, so a seed of 0 starts a new CRC and a CRC continues with itself.
std::uint32_t FirmwareCrc32(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t seed);
