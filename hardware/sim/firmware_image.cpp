// Firmware images and the programmer's receiver: see firmware_image.h.
#include "hardware/sim/firmware_image.h"

#include <algorithm>
#include <cstring>

#include "hardware/device_classes.h"

namespace {

constexpr char kVersionTag[] = "FWVER=";

std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

std::uint32_t SimCrc32(const std::uint8_t* bytes, std::size_t count) { return DeviceCrc32(bytes, count); }

// The result can be longer than `size`: the tag, the version text and its ending zero are written
// first, and the filler loop adds nothing once they reach `size`.
std::vector<std::uint8_t> SimMakeFirmwareImage(const std::string& version, std::size_t size) {
    const std::string head = std::string(kVersionTag) + version;
    std::vector<std::uint8_t> image(head.begin(), head.end());
    // The zero ends the version text; without it SimFirmwareVersion would read on into the filler
    // bytes.
    image.push_back(0);
    // A body that is not all zeros, so that a lost or swapped block changes the CRC.
    for (std::uint32_t x = 0x12345678u; image.size() < size;) {
        // A xorshift step from a fixed seed, so the same version and size give the same image on
        // each call.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        image.push_back(static_cast<std::uint8_t>(x));
    }
    return image;
}

bool SimFirmwareVersion(const std::vector<std::uint8_t>& image, std::string* version) {
    // sizeof counts the literal's ending zero, so 7 - 1 = 6 characters are searched; the first tag
    // in the image wins.
    const std::size_t tagLength = sizeof kVersionTag - 1;
    auto it = std::search(image.begin(), image.end(), kVersionTag, kVersionTag + tagLength);
    if (it == image.end()) return false;
    it += static_cast<std::ptrdiff_t>(tagLength);
    auto end = std::find_if(it, image.end(), [](std::uint8_t c) { return c == 0 || c == '\n' || c == '\r'; });
    version->assign(it, end);
    return true;
}

// name_ is kept on purpose of FileName, which still answers after a transfer ends; length_ and
// crc_ are overwritten by the next header.
void SimIapReceiver::Reset() {
    started_ = false;
    blocks_ = 0;
    data_.clear();
}

std::uint8_t SimIapReceiver::Take(const std::vector<std::uint8_t>& p, std::vector<std::uint8_t>* image,
                                  bool* complete) {
    *complete = false;
    if (p.size() == kHeaderSize && p[0] == 1 && p[1] == 0) {
        Reset();
        const char* name = reinterpret_cast<const char*>(&p[2]);
        // A 64-character name fills its field and has no ending zero, hence the bounded length.
        name_.assign(name, strnlen(name, 64));
        length_ = Be32(&p[66]);
        crc_ = Be32(&p[70]);
        started_ = true;
        return kModuleStatusOk;
    }
    if (!started_) return kModuleStatusWrongMode;
    const bool block = p.size() == kBlockSize + 2 && (p[0] == 2 || p[0] == 4);
    // Block 255 is followed by number 0, since (255 + 1) & 0xFF is 0.
    const std::uint8_t expected = static_cast<std::uint8_t>((blocks_ + 1) & 0xFF);
    // This cannot wrap below zero: a type 2 block is taken only while more than 1024 bytes remain.
    // A 2048-byte file is therefore one type 2 block and one full type 4 block.
    const std::size_t remaining = length_ - data_.size();
    // Every block but the last is full; the last carries the rest (a 0-byte file
    // still sends one last block).
    const bool fits = block && (p[0] == 2 ? remaining > kBlockSize : remaining <= kBlockSize);
    if (!block || p[1] != expected || !fits) {
        Reset();
        return kModuleStatusBadPayload;
    }
    const std::size_t n = p[0] == 2 ? kBlockSize : remaining;
    data_.insert(data_.end(), p.begin() + 2, p.begin() + 2 + static_cast<std::ptrdiff_t>(n));
    ++blocks_;
    if (p[0] == 2) return kModuleStatusOk;
    const bool good = SimCrc32(data_.data(), data_.size()) == crc_;
    // The bytes are moved out first because Reset clears data_; Reset also runs on a CRC mismatch,
    // so the host starts again with a header.
    std::vector<std::uint8_t> done = std::move(data_);
    Reset();
    if (!good) return kModuleStatusCrcMismatch;
    *image = std::move(done);
    *complete = true;
    return kModuleStatusOk;
}
