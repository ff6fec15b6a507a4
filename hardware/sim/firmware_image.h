// Firmware images of the simulated module's controller and the receiver of its
// in-application programmer.
//
// An image is any run of bytes; the controller learns the version it will
// report from the tag "FWVER=" in it, followed by the version text up to the
// next zero byte or line end (SimMakeFirmwareImage writes such images; the
// station's firmware files hold one). An image without the tag keeps the
// version the controller had.
//
// SimIapReceiver takes the payloads of command 0x33 as the programmer gets
// them: a 130-byte header (1, 0, 64-byte name, big-endian length, big-endian
// CRC-32 of the whole file), then 1026-byte data blocks (type 2, or 4 for the
// last; numbers counted from 1, modulo 256; 1024 file bytes each, the last
// padded with zeros). It checks the layout, the numbering, the length and the
// CRC-32 (reflected, polynomial 0xEDB88320, as zlib computes it) and hands out
// the image once the last block completes it. Invariants: a refused payload
// ends the transfer (the next one must start with a header); an image is handed
// out only when its length and CRC-32 match the header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hardware/sim/sim_export.h"

FPSIM_API std::uint32_t SimCrc32(const std::uint8_t* bytes, std::size_t count);
// An image of at least `size` bytes that names `version`.
FPSIM_API std::vector<std::uint8_t> SimMakeFirmwareImage(const std::string& version, std::size_t size = 0);
// The version an image names; false when it has no tag.
FPSIM_API bool SimFirmwareVersion(const std::vector<std::uint8_t>& image, std::string* version);

class FPSIM_API SimIapReceiver {
  public:
    static constexpr std::size_t kHeaderSize = 130;
    static constexpr std::size_t kBlockSize = 1024;

    // Takes one payload: the status byte of the answer (0x04 accepted). When it
    // completes the image, *image receives it and *complete is set.
    std::uint8_t Take(const std::vector<std::uint8_t>& payload, std::vector<std::uint8_t>* image,
                      bool* complete);
    // Back to waiting for a header.
    void Reset();
    // The file name of the header in progress or last completed.
    const std::string& FileName() const { return name_; }
    // Blocks accepted in the transfer in progress.
    std::uint32_t Blocks() const { return blocks_; }

  private:
    bool started_ = false;
    std::string name_;
    std::uint32_t length_ = 0;
    std::uint32_t crc_ = 0;
    std::uint32_t blocks_ = 0;
    std::vector<std::uint8_t> data_;
};
