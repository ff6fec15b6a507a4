// SHA-256, the hash the operating system's cryptography provider offers (the
// SHA-256 algorithm of its hash interface there).
//
// Used by the test library (it logs the digest of every firmware file it sends)
// and by the device libraries and simulations that sign and check security
// data. Invariants: the result is the FIPS 180-4 digest of every byte given, in
// order, whatever the split into Update calls; Final may be called once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win_types.h"

class FP_PLATFORM_API PlatSha256 {
  public:
    static constexpr std::size_t kDigestSize = 32;
    using Digest = std::array<std::uint8_t, kDigestSize>;

    PlatSha256();
    void Update(const void* bytes, std::size_t count);
    Digest Final();

    // The digest of one run of bytes.
    static Digest Of(const void* bytes, std::size_t count);
    // Lower-case hexadecimal text of a digest (64 characters).
    static std::wstring Hex(const Digest& digest);

  private:
    void Block(const std::uint8_t* block);
    std::uint32_t state_[8];
    std::uint8_t buffer_[64];
    std::size_t used_ = 0;
    std::uint64_t total_ = 0;
};
