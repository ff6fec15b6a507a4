// The bridge and the download drive: see burn_devices.h. Neither holds its lock
// while the install action runs (it brings the module onto the bus).
#include "hardware/sim/burn_devices.h"

#include <cstring>

#include "hardware/device_classes.h"
#include "hardware/sim/firmware_image.h"
#include "platform/drives.h"

namespace {

// Keeps two simulated firmware loaders in memory: each stores what the host sends after checking
// it against the header that came with it. In both, downloads fill the stored data under lock_,
// and a later reset or boot-mode switch copies the firmware out for install_. Downloads therefore
// have to come first: the reset needs all three bridge files, the switch a non-empty image.
// Injected failures are looked up before a step does its work, and the getters for stored data
// return copies.
std::uint32_t Le32(const BYTE* p) {
    // Widening before the shift keeps the top byte out of a signed int, and host byte order does
    // not matter: 78 56 34 12 gives 0x12345678.
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// TRUE only means that the status fitted into the buffer; a failed step also returns TRUE, with a
// non-zero status in the first four bytes.
BOOL Answer(std::uint32_t status, void* out, DWORD outSize, DWORD* returned) {
    if (out == nullptr || outSize < sizeof status) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(out, &status, sizeof status);
    *returned = sizeof status;
    return TRUE;
}

}  // namespace

// --- USB bridge --------------------------------------------------------------------

SimBridgeFunction::SimBridgeFunction(SimInstallAction install) : install_(std::move(install)) {}

bool SimBridgeFunction::BulkWrite(BYTE pipe, const BYTE* data, DWORD count) {
    std::lock_guard<std::mutex> g(lock_);
    // The size check has to come before the header is read, and it keeps count -
    // kBridgeDownloadHeader from wrapping below.
    if (pipe != kBridgePipeOut || data == nullptr || count < kBridgeDownloadHeader ||
        failing_[static_cast<int>(SimBridgeStep::Download)]) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    const int kind = data[3];
    const std::uint32_t length = Le32(data + 8);
    // The length field counts the payload alone: a 100-byte file needs length 100 and a count of
    // 100 plus the header. The kind check also keeps the index into files_ within 1 to 3.
    if (std::memcmp(data, "TVX", 3) != 0 || kind < 1 || kind > 3 || length != count - kBridgeDownloadHeader) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    files_[kind].assign(data + kBridgeDownloadHeader, data + count);
    addresses_[kind] = Le32(data + 4);
    return true;
}

bool SimBridgeFunction::ControlTransfer(const PlatUsbSetupPacket& s, BYTE* buffer, DWORD length,
                                        DWORD* transferred) {
    *transferred = 0;
    std::vector<std::uint8_t> application;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (s.RequestType == 0xC0 && s.Request == kBridgeRequestDevInfo &&
            !failing_[static_cast<int>(SimBridgeStep::DevInfo)]) {
            static const char kInfo[] = "TVX-BRIDGE 5813 V1.4";
            // sizeof counts the terminating zero, so a full answer is 21 bytes; a request for 8
            // gets the first 8 and no terminator.
            const DWORD n = std::min<DWORD>(length, sizeof kInfo);
            if (buffer) std::memcpy(buffer, kInfo, n);
            *transferred = n;
            return true;
        }
        if (s.RequestType == 0x40 && s.Request == kBridgeRequestErase) {
            ++erases_;
            // Only the contents go; addresses_ keeps the values of the last accepted transfers.
            for (auto& f : files_) f.clear();
            return true;
        }
        // A file accepted with an empty payload still counts as absent here.
        const bool complete = !files_[1].empty() && !files_[2].empty() && !files_[3].empty();
        if (s.RequestType != 0x40 || s.Request != kBridgeRequestReset || !complete ||
            failing_[static_cast<int>(SimBridgeStep::Reset)]) {
            SetLastError(ERROR_GEN_FAILURE);
            return false;
        }
        ++resets_;
        application = files_[3];
    }
    if (install_) install_(application);
    return true;
}

void SimBridgeFunction::FailStep(SimBridgeStep step) {
    std::lock_guard<std::mutex> g(lock_);
    failing_[static_cast<int>(step)] = true;
}

std::vector<std::uint8_t> SimBridgeFunction::File(int kind) const {
    std::lock_guard<std::mutex> g(lock_);
    return kind >= 1 && kind <= 3 ? files_[kind] : std::vector<std::uint8_t>();
}

std::uint32_t SimBridgeFunction::Address(int kind) const {
    std::lock_guard<std::mutex> g(lock_);
    return kind >= 1 && kind <= 3 ? addresses_[kind] : 0;
}

int SimBridgeFunction::Erases() const {
    std::lock_guard<std::mutex> g(lock_);
    return erases_;
}

int SimBridgeFunction::Resets() const {
    std::lock_guard<std::mutex> g(lock_);
    return resets_;
}

// --- download drive --------------------------------------------------------------

SimDownloadDrive::SimDownloadDrive(wchar_t letter, SimInstallAction install)
    : letter_(letter), install_(std::move(install)) {}

// The flag is set before the letter appears, so whoever sees the removable drive finds it already
// marked as shown; Hide likewise refuses opens before the letter goes.
void SimDownloadDrive::Show() {
    {
        std::lock_guard<std::mutex> g(lock_);
        shown_ = true;
    }
    PlatSetDriveType(letter_, DRIVE_REMOVABLE);
}

void SimDownloadDrive::Hide() {
    {
        std::lock_guard<std::mutex> g(lock_);
        shown_ = false;
    }
    PlatSetDriveType(letter_, DRIVE_NO_ROOT_DIR);
}

bool SimDownloadDrive::Shown() const {
    std::lock_guard<std::mutex> g(lock_);
    return shown_;
}

// Takes no lock because OnOpen and IoControl call it with lock_ held, and one thread must not lock
// a std::mutex twice.
std::uint32_t SimDownloadDrive::Status(SimDriveStep step) const { return failing_[static_cast<int>(step)]; }

DWORD SimDownloadDrive::OnOpen(DWORD, DWORD) {
    std::lock_guard<std::mutex> g(lock_);
    // Counts refused attempts too, unlike handles_: one open of a hidden drive adds 1 here and 0
    // there.
    ++opens_;
    if (!shown_ || Status(SimDriveStep::Open) != 0) return ERROR_ACCESS_DENIED;
    ++handles_;
    return ERROR_SUCCESS;
}

void SimDownloadDrive::OnClose() {
    std::lock_guard<std::mutex> g(lock_);
    if (handles_ > 0) --handles_;
}

BOOL SimDownloadDrive::IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                                 DWORD* returned) {
    *returned = 0;
    std::vector<std::uint8_t> install;
    std::uint32_t status = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!shown_) {
            SetLastError(ERROR_DEVICE_NOT_CONNECTED);
            return FALSE;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(in);
        DriveImageHeader head{};
        const bool hasHead = bytes != nullptr && inSize >= sizeof head;
        if (hasHead) std::memcpy(&head, bytes, sizeof head);
        switch (code) {
            case kDriveIoctlVersion: {
                status = Status(SimDriveStep::Version);
                // The text follows the four status bytes, so it needs 68 bytes of buffer, and the
                // zero fill terminates its ten characters. A smaller buffer gets no text.
                if (status == 0 && out != nullptr && outSize >= 4 + 64) {
                    std::memset(static_cast<std::uint8_t*>(out) + 4, 0, 64);
                    std::memcpy(static_cast<std::uint8_t*>(out) + 4, "GX-DL V2.3", 10);
                }
                break;
            }
            case kDriveIoctlDownload:
                status = Status(SimDriveStep::Download);
                // hasHead is tested first so that the subtraction cannot wrap. A refused download
                // leaves the earlier image and its header values in place.
                if (status == 0 && (!hasHead || inSize - sizeof head != head.length))
                    status = kDriveStatusBadImage;
                if (status == 0) {
                    image_.assign(bytes + sizeof head, bytes + inSize);
                    // Changing the middle byte (index 2 of 5) keeps the size, so a later
                    // validation with the same header fails on the CRC, not on the length.
                    if (corrupt_ && !image_.empty()) image_[image_.size() / 2] ^= 0x5A;
                    corrupt_ = false;
                    start_ = head.startAddress;
                    flags_ = head.flags;
                    timeCode_ = head.timeCode;
                    commands_.assign(head.flashCommands, head.flashCommands + 32);
                }
                break;
            case kDriveIoctlValidate:
                status = Status(SimDriveStep::Validate);
                if (status == 0 && (!hasHead || head.length != image_.size() ||
                                    head.crc32 != SimCrc32(image_.data(), image_.size())))
                    status = kDriveStatusBadImage;
                break;
            case kDriveIoctlDisBoot:
                status = Status(SimDriveStep::DisBoot);
                if (status == 0 && image_.empty()) status = kDriveStatusRefused;
                // The copy doubles as the signal that the switch succeeded, since the check above
                // rules out an empty image.
                if (status == 0) install = image_;
                break;
            case kDriveIoctlFinish:
                status = 0;
                break;
            default:
                SetLastError(ERROR_INVALID_FUNCTION);
                return FALSE;
        }
    }
    // Hide locks lock_ itself, so this has to stay outside the locked block.
    if (!install.empty()) {
        // The controller leaves its boot mode: the drive goes, the module arrives.
        Hide();
        if (install_) install_(install);
    }
    return Answer(status, out, outSize, returned);
}

// Zero in failing_ means no failure, so a status of 0 is stored as kDriveStatusRefused; a failure
// can be changed this way but not lifted.
void SimDownloadDrive::FailStep(SimDriveStep step, std::uint32_t status) {
    std::lock_guard<std::mutex> g(lock_);
    failing_[static_cast<int>(step)] = status == 0 ? kDriveStatusRefused : status;
}

// Stays armed through refused downloads and is used up by the next accepted one, even if that
// image is empty.
void SimDownloadDrive::CorruptNextImage() {
    std::lock_guard<std::mutex> g(lock_);
    corrupt_ = true;
}

std::vector<std::uint8_t> SimDownloadDrive::Image() const {
    std::lock_guard<std::mutex> g(lock_);
    return image_;
}

std::uint32_t SimDownloadDrive::StartAddress() const {
    std::lock_guard<std::mutex> g(lock_);
    return start_;
}

std::uint32_t SimDownloadDrive::Flags() const {
    std::lock_guard<std::mutex> g(lock_);
    return flags_;
}

double SimDownloadDrive::TimeCode() const {
    std::lock_guard<std::mutex> g(lock_);
    return timeCode_;
}

// Empty until the first accepted download, then 32 bytes.
std::vector<std::uint8_t> SimDownloadDrive::FlashCommands() const {
    std::lock_guard<std::mutex> g(lock_);
    return commands_;
}

int SimDownloadDrive::Opens() const {
    std::lock_guard<std::mutex> g(lock_);
    return opens_;
}

int SimDownloadDrive::OpenHandles() const {
    std::lock_guard<std::mutex> g(lock_);
    return handles_;
}
