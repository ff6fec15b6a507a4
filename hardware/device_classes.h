// Identifiers of the devices behind the test station, as their drivers and
// firmware define them: device setup classes, device interface classes, USB ids
// and the fixed answers of the module firmware.
//
// Used by the sensor-board library (hardware/sensor_api/), which finds boards by
// the board interface class, and by the device simulations (hardware/sim/), which
// put devices of these classes on the bus. The test library defines its own copy
// of what it needs (the bridge setup class, the module driver interface class,
// the two fixed answers): these values are the devices' side of that contract.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win_types.h"

// Setup class of USB devices (boards and modules on their own driver).
inline constexpr GUID kUsbSetupClass = {
    0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// Setup class of the USB bridge used for firmware download.
inline constexpr GUID kBridgeSetupClass = {
    0x88BAE032, 0x5A81, 0x49F0, {0xBC, 0x3D, 0xA4, 0xFF, 0x13, 0x82, 0x16, 0xD6}};
// Setup class of biometric devices (a module on its own driver).
inline constexpr GUID kBiometricSetupClass = {
    0x53D29EF7, 0x377C, 0x4D14, {0x86, 0x4B, 0xEB, 0x3A, 0x85, 0x76, 0x93, 0x59}};

// Interface class of the sensor-board library's driver: the sensor test board and
// the Siu board expose it; the library enumerates it.
// {3B1E7C52-8D4F-4A61-9C2E-5F7A0B6D1E23}
inline constexpr GUID kBoardInterfaceClass = {
    0x3B1E7C52, 0x8D4F, 0x4A61, {0x9C, 0x2E, 0x5F, 0x7A, 0x0B, 0x6D, 0x1E, 0x23}};
// Interface class of the module's own driver (module-direct access with
// DeviceIoControl). {6F2A9D41-3C7B-4E58-A1D6-2B9E8C4F7A10}
inline constexpr GUID kModuleDriverInterfaceClass = {
    0x6F2A9D41, 0x3C7B, 0x4E58, {0xA1, 0xD6, 0x2B, 0x9E, 0x8C, 0x4F, 0x7A, 0x10}};
// Interface class of the USB bridge's driver. {0BDA5813-1D2E-4C3B-8A7F-6E5D4C3B2A19}
inline constexpr GUID kBridgeInterfaceClass = {
    0x0BDA5813, 0x1D2E, 0x4C3B, {0x8A, 0x7F, 0x6E, 0x5D, 0x4C, 0x3B, 0x2A, 0x19}};

// USB ids.
inline constexpr WORD kSensorBoardVid = 0x7A3C;
inline constexpr WORD kSensorBoardPid = 0x9E69;
inline constexpr WORD kSiuBoardVid = 0xC251;
inline constexpr WORD kSiuBoardPid = 0x2203;
inline constexpr WORD kBridgeVid = 0x0BDA;
inline constexpr WORD kBridgePid = 0x5813;
inline constexpr WORD kDirectModuleVid = 0x7A3C;
inline constexpr WORD kDirectModulePid = 0xA658;

// Pipes of the board interface.
inline constexpr BYTE kBoardPipeOut = 0x01;
inline constexpr BYTE kBoardPipeIn = 0x81;

// Vendor control requests of the board interface (bmRequestType 0x40 host to
// device, 0xC0 device to host).
inline constexpr BYTE kBoardRequestPortRead = 0x01;    // IN, wValue port: 1 byte level
inline constexpr BYTE kBoardRequestPortWrite = 0x02;   // OUT, wValue port, wIndex level
inline constexpr BYTE kBoardRequestSetIntFreq = 0x03;  // OUT, wValue low 16 bits, wIndex high 16 bits
inline constexpr BYTE kBoardRequestGetIntFreq = 0x04;  // IN: 4 bytes, little-endian

// Device-control codes of the module's own driver.
inline constexpr DWORD kModuleIoctlWrite = 0x442034;
inline constexpr DWORD kModuleIoctlRead = 0x442038;
inline constexpr DWORD kModuleIoctlWriteRead = 0x442048;

// Fixed two-byte answers of the module firmware to the wake-up (0x34) and
// sleep-entry (0x35) commands.
inline constexpr std::uint8_t kModuleWakeAnswer[2] = {0x5A, 0xA5};
inline constexpr std::uint8_t kModuleSleepAnswer[2] = {0xA5, 0x5A};

// Status bytes of the module firmware's answers.
inline constexpr std::uint8_t kModuleStatusOk = 0x04;
inline constexpr std::uint8_t kModuleStatusBadFrame = 0x10;     // start byte, length or checksum wrong
inline constexpr std::uint8_t kModuleStatusUnknown = 0x11;      // command or operation not known
inline constexpr std::uint8_t kModuleStatusBadPayload = 0x12;   // payload length or value wrong
inline constexpr std::uint8_t kModuleStatusWrongMode = 0x13;    // not allowed in the present mode
inline constexpr std::uint8_t kModuleStatusCrcMismatch = 0x14;  // a firmware image whose CRC-32 is wrong
inline constexpr std::uint8_t kModuleStatusRefused = 0x15;      // security data that does not verify

// The USB bridge's download interface: vendor control requests (bmRequestType
// 0xC0 device to host, 0x40 host to device) and one bulk OUT pipe that takes a
// whole file per transfer: "TVX", the file kind (1 ROM patch, 2 boot program,
// 3 application), the load address and the byte count (little-endian), then
// the bytes.
inline constexpr BYTE kBridgeRequestDevInfo = 0x10;  // IN: up to 64 bytes of identity text
inline constexpr BYTE kBridgeRequestErase = 0x11;    // OUT
inline constexpr BYTE kBridgeRequestReset = 0x13;    // OUT: run the downloaded firmware
inline constexpr BYTE kBridgePipeOut = 0x02;
inline constexpr std::uint32_t kBridgeDownloadHeader = 12;

// The removable download drive of a controller that waits for firmware: device
// control codes on its raw device ("\\.\E:"). Every request answers a 32-bit
// status in its output (0 success).
inline constexpr DWORD kDriveIoctlVersion = 0x0022E001;   // out: 64 bytes of version text
inline constexpr DWORD kDriveIoctlDownload = 0x0022E005;  // in: DriveImageHeader, then the image
inline constexpr DWORD kDriveIoctlValidate = 0x0022E006;  // in: DriveImageHeader (length and CRC-32)
inline constexpr DWORD kDriveIoctlDisBoot = 0x0022E007;   // switch the boot mode off
inline constexpr DWORD kDriveIoctlFinish = 0x0022E00C;    // after a successful switch
inline constexpr std::uint32_t kDriveStatusNotCpTested = 0xE0006009u;
inline constexpr std::uint32_t kDriveStatusRefused = 0xE0006001u;
inline constexpr std::uint32_t kDriveStatusBadImage = 0xE0006002u;
inline constexpr std::uint32_t kDriveStatusNoDevice = 0xE0006010u;

// The head of a download or validation request to the drive.
struct DriveImageHeader {
    std::uint32_t startAddress;
    std::uint32_t flags;
    double timeCode;
    std::uint32_t eraseMode;
    std::uint8_t flashCommands[32];
    std::uint32_t length;
    std::uint32_t crc32;
};

// CRC-32 of the download drive's validation and the programmer's image check:
// reflected, polynomial 0xEDB88320, initial value and final complement all ones
// (the CRC of zlib).
inline std::uint32_t DeviceCrc32(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
