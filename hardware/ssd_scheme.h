// The signing scheme of the module's security data, as the signature library
// (hardware/ssd_api/) produces it and the module's firmware checks it: keyed
// SHA-256 (HMAC-SHA256, RFC 2104) under a provisioning key that the station and
// the module share. Neither side keeps the key in code: the library reads it
// from its setting, the module from its profile.
//
// Pieces, for a model name M (empty when no model was set) and the module's
// public key P:
// - firmware digest D = SHA-256("ssd-fw:" M);
// - signature (512 bytes) = HMAC(key, i || "sig" || D) for i = 0..15, each block
//   of 32 bytes in turn;
// - model certificate = "SSDC", one byte |M|, M, then HMAC(key, "cert" || M);
// - key signature (64 bytes) = SHA-256(P), then HMAC(key, "pub" || SHA-256(P)).
// Invariants: every piece depends on the key, so a module with another key
// refuses what the library made; nothing here logs or stores the key.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sha256.h"

namespace ssd_scheme {

inline constexpr std::size_t kDigestSize = 32;
inline constexpr std::size_t kSignatureSize = 512;
inline constexpr std::size_t kKeySignatureSize = 64;
inline constexpr std::size_t kMinKeySize = 16;

using Bytes = std::vector<std::uint8_t>;

inline PlatSha256::Digest Hmac(const Bytes& key, const Bytes& message) {
    std::uint8_t block[64] = {};
    if (key.size() > 64) {
        const PlatSha256::Digest k = PlatSha256::Of(key.data(), key.size());
        std::memcpy(block, k.data(), k.size());
    } else if (!key.empty()) {
        std::memcpy(block, key.data(), key.size());
    }
    std::uint8_t inner[64], outer[64];
    for (int i = 0; i < 64; ++i) inner[i] = block[i] ^ 0x36, outer[i] = block[i] ^ 0x5C;
    PlatSha256 h1;
    h1.Update(inner, 64);
    h1.Update(message.data(), message.size());
    const PlatSha256::Digest d1 = h1.Final();
    PlatSha256 h2;
    h2.Update(outer, 64);
    h2.Update(d1.data(), d1.size());
    return h2.Final();
}

inline Bytes Tagged(const char* tag, const std::uint8_t* data, std::size_t count) {
    Bytes m(tag, tag + std::strlen(tag));
    m.insert(m.end(), data, data + count);
    return m;
}

inline PlatSha256::Digest FirmwareDigest(const std::string& model) {
    const std::string text = "ssd-fw:" + model;
    return PlatSha256::Of(text.data(), text.size());
}

inline Bytes Signature(const Bytes& key, const PlatSha256::Digest& digest) {
    Bytes out;
    for (std::uint8_t i = 0; out.size() < kSignatureSize; ++i) {
        Bytes m = Tagged("sig", digest.data(), digest.size());
        m.insert(m.begin(), i);
        const PlatSha256::Digest block = Hmac(key, m);
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

inline Bytes Certificate(const Bytes& key, const std::string& model) {
    Bytes out(5 + model.size() + kDigestSize, 0);
    std::memcpy(out.data(), "SSDC", 4);
    out[4] = static_cast<std::uint8_t>(model.size());
    std::memcpy(out.data() + 5, model.data(), model.size());
    const PlatSha256::Digest mac =
        Hmac(key, Tagged("cert", reinterpret_cast<const std::uint8_t*>(model.data()), model.size()));
    std::memcpy(out.data() + 5 + model.size(), mac.data(), mac.size());
    return out;
}

inline Bytes KeySignature(const Bytes& key, const std::uint8_t* publicKey, std::size_t count) {
    const PlatSha256::Digest h = PlatSha256::Of(publicKey, count);
    Bytes out(h.begin(), h.end());
    const PlatSha256::Digest mac = Hmac(key, Tagged("pub", h.data(), h.size()));
    out.insert(out.end(), mac.begin(), mac.end());
    return out;
}

// The model named by a certificate; false when it is not well formed.
inline bool CertificateModel(const Bytes& cert, std::string* model) {
    if (cert.size() < 5 || std::memcmp(cert.data(), "SSDC", 4) != 0) return false;
    const std::size_t n = cert[4];
    if (cert.size() != 5 + n + kDigestSize) return false;
    model->assign(cert.begin() + 5, cert.begin() + 5 + static_cast<std::ptrdiff_t>(n));
    return true;
}

// Hexadecimal key text ("00ff..."); false for odd length, other characters or
// fewer than kMinKeySize bytes.
inline bool ParseKey(const std::wstring& text, Bytes* key) {
    auto digit = [](wchar_t c) -> int {
        if (c >= L'0' && c <= L'9') return c - L'0';
        if (c >= L'a' && c <= L'f') return c - L'a' + 10;
        if (c >= L'A' && c <= L'F') return c - L'A' + 10;
        return -1;
    };
    if (text.size() % 2 != 0 || text.size() / 2 < kMinKeySize) return false;
    Bytes out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    *key = std::move(out);
    return true;
}

}  // namespace ssd_scheme
