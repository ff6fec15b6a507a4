// The in-application upgrade (see iap_upgrade.h).
#include "testapi/burn/iap_upgrade.h"

#include <array>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/window.h"
#include "testapi/board/module_commands.h"
#include "testapi/board/module_protocol.h"
#include "testapi/burn/download_event.h"
#include "testapi/burn/firmware_files.h"
#include "testapi/burn/module_switch.h"
#include "testapi/core/globals.h"

namespace {

// Switches the module from its application to its programmer, sends the firmware as a header and
// numbered blocks that must each be acknowledged, and switches it back. UpgradeFirmwareIap leads,
// and checks the running program by its version text. The download event is armed before each
// switch and awaited after it, but not created here: without one, the waits fail at once.
constexpr DWORD kArrivalWaitMs = 5000;
constexpr DWORD kAfterSwitchMs = 60;
constexpr DWORD kBeforeExitMs = 3;
// The name fills header bytes 2 to 65, so the length starts at 66.
constexpr std::size_t kNameField = 64;

void Post(const std::wstring& text, COLORREF colour = kColourInfo) { g_MsgPoster.Post(text, colour); }

// Writes the highest byte first: 0x00012345 becomes 00 01 23 45.
void PutBe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// One frame and its acknowledgement, as one exchange on the transport.
bool SendAcked(const std::uint8_t* payload, std::uint32_t length) {
    ModuleTransportLock hold;
    return SendModuleFrame(payload, length, kCmdFirmwareUpgrade) && ReadModuleAck(kModuleAnswerTimeoutMs);
}

}  // namespace

// The usual reflected CRC-32, inverted at both ends, so an earlier result passed as seed continues
// the sum over further bytes. The text "123456789" with seed 0 gives 0xCBF43926.
std::uint32_t FirmwareCrc32(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t seed) {
    std::uint32_t crc = ~seed;
    for (std::uint32_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        // The mask is all ones when the low bit is set and 0 otherwise, which applies the
        // polynomial without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

bool SendFirmwareBlocks(const std::uint8_t* bytes, std::uint32_t length, const std::wstring& path) {
    std::array<std::uint8_t, kUpgradeHeaderSize> header{};
    header[0] = 1;
    header[1] = 0;
    const std::size_t slash = path.find_last_of(L'\\');
    const std::string name =
        PlatWideToMultiByte(CP_ACP, slash == std::wstring::npos ? path : path.substr(slash + 1));
    // A shorter name is followed by zeros from the cleared header; one of 64 bytes or more fills
    // the field with no terminator.
    std::memcpy(&header[2], name.data(), std::min(name.size(), kNameField));
    PutBe32(&header[66], length);
    PutBe32(&header[70], FirmwareCrc32(bytes, length, 0));
    if (!SendAcked(header.data(), kUpgradeHeaderSize)) return false;

    // Rounds up without adding to the length first, which could overflow near the 32-bit limit.
    const std::uint32_t count = length / kUpgradeBlockSize + (length % kUpgradeBlockSize ? 1 : 0);
    std::array<std::uint8_t, kUpgradeBlockSize + 2> block{};
    // Written as i + 1 < count because count - 1 would wrap for an empty file. With count 3 it
    // sends blocks 1 and 2.
    for (std::uint32_t i = 0; i + 1 < count; ++i) {
        block[0] = 2;
        // Numbers start at 1 and keep their low byte, so block 256 is sent as 0.
        block[1] = static_cast<std::uint8_t>((i + 1) & 0xFF);
        std::memcpy(&block[2], bytes + static_cast<std::size_t>(i) * kUpgradeBlockSize, kUpgradeBlockSize);
        if (!SendAcked(block.data(), static_cast<std::uint32_t>(block.size()))) return false;
    }
    // The last block (block 1 for an empty file) carries the rest, then zeros.
    const std::uint32_t last = count == 0 ? 1 : count;
    block.fill(0);
    block[0] = 4;
    block[1] = static_cast<std::uint8_t>(last & 0xFF);
    // Five bytes beyond two full blocks give last 3 and rest 5; exactly two blocks give last 2 and
    // a full rest; an empty file gives 0 and copies nothing.
    const std::uint32_t rest = length - (last - 1) * kUpgradeBlockSize;
    if (rest) std::memcpy(&block[2], bytes + static_cast<std::size_t>(last - 1) * kUpgradeBlockSize, rest);
    return SendAcked(block.data(), static_cast<std::uint32_t>(block.size()));
}

// Also sends what it reads: true means that the last block was acknowledged.
bool ReadFirmwareFile(const std::wstring& path) {
    std::vector<std::uint8_t> bytes;
    if (!ReadFileBytes(path, &bytes) || bytes.size() > UINT32_MAX) {
        AfxMessageBox(L"File open failed!!");
        return false;
    }
    LogFirmwareFile(path, bytes.data(), bytes.size());
    return SendFirmwareBlocks(bytes.data(), static_cast<std::uint32_t>(bytes.size()), path);
}

bool UpgradeFirmwareIap(const std::wstring& path) {
    bool ok = true;
    std::wstring version = ModuleCmdGetMcuFwVersion();
    Post(L"Before upgrade, APP version: " + version);
    // A module already in the programmer skips the switch, since no arrival would follow.
    if (!RunsProgrammer(version)) {
        DownloadEventArm();
        if (!ModuleCmdEnterBootloader()) {
            Post(L"Enter bootloader failed.", kColourFail);
            ok = false;
        } else {
            // The result is not needed: the version read next decides whether the switch worked.
            DownloadEventAwaitModule(kArrivalWaitMs);
            Sleep(kAfterSwitchMs);
        }
    }
    if (ok) {
        version = ModuleCmdGetMcuFwVersion();
        Post(L"Before upgrade, IAP version: " + version);
        if (!RunsProgrammer(version)) {
            Post(L"Not in the IAP program.", kColourFail);
            ok = false;
        }
    }
    if (ok) {
        if (!ReadFirmwareFile(path)) {
            ok = false;
        } else {
            Sleep(kBeforeExitMs);
            DownloadEventArm();
            // A failed exit command is accepted when the version shows that the application
            // already runs.
            if (!ModuleCmdExitBootloader() && !RunsApplication(ModuleCmdGetMcuFwVersion())) {
                Post(L"Exit bootloader failed.", kColourFail);
                ok = false;
            }
        }
    }
    if (!ok) {
        Post(L"Download APP failed.", kColourFail);
        return false;
    }
    Post(L"Download APP succeeded.", kColourPass);
    // A time-out here only posts its message; the upgrade still returns true.
    DownloadEventAwaitModule(kArrivalWaitMs);
    Sleep(kAfterSwitchMs);
    return true;
}
