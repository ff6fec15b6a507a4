// 8-bit greyscale image files of the generator: BMP (the evaluation sets, the
// form the libraries read) and PNG (documents), and the atomic file write the
// tool uses.
//
// Called by the tool and tests. What always holds: the encoders take top-down
// rows and write complete files in memory (BMP: bottom-up rows padded to four
// bytes, 256-entry grey palette, 500 dpi; PNG: grey 8-bit, filter 0, stored
// deflate blocks with their Adler-32 and CRC-32); a written file appears whole
// under its name or not at all.
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "hardware/sim/fingers/fingers.h"

namespace fingers {
namespace {

void Le(std::vector<std::uint8_t>* out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Be32(std::vector<std::uint8_t>* out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

void Chunk(std::vector<std::uint8_t>* out, const char* type, const std::vector<std::uint8_t>& data) {
    Be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data.begin(), data.end());
    Be32(out, Crc32(out->data() + start, out->size() - start));
}

}  // namespace

std::vector<std::uint8_t> EncodeBmp8(const std::uint8_t* pixels, int rows, int cols) {
    std::vector<std::uint8_t> out;
    if (pixels == nullptr || rows <= 0 || cols <= 0 || rows > 1 << 15 || cols > 1 << 15) return out;
    const std::uint32_t stride = (static_cast<std::uint32_t>(cols) + 3u) & ~3u;
    const std::uint32_t dataSize = stride * static_cast<std::uint32_t>(rows), offset = 14 + 40 + 1024;
    out.reserve(offset + dataSize);
    out.push_back('B');
    out.push_back('M');
    Le(&out, offset + dataSize, 4);
    Le(&out, 0, 4);
    Le(&out, offset, 4);
    Le(&out, 40, 4);
    Le(&out, static_cast<std::uint32_t>(cols), 4);
    Le(&out, static_cast<std::uint32_t>(rows), 4);  // positive: bottom-up
    Le(&out, 1, 2);
    Le(&out, 8, 2);
    Le(&out, 0, 4);  // no compression
    Le(&out, dataSize, 4);
    Le(&out, 19685, 4);  // 500 dpi in pixels a metre
    Le(&out, 19685, 4);
    Le(&out, 256, 4);
    Le(&out, 0, 4);
    for (int g = 0; g < 256; ++g) {
        for (int k = 0; k < 3; ++k) out.push_back(static_cast<std::uint8_t>(g));
        out.push_back(0);
    }
    for (int r = rows - 1; r >= 0; --r) {
        const std::uint8_t* row = pixels + static_cast<std::size_t>(r) * cols;
        out.insert(out.end(), row, row + cols);
        out.insert(out.end(), stride - static_cast<std::uint32_t>(cols), 0);
    }
    return out;
}

std::vector<std::uint8_t> EncodePng8(const std::uint8_t* pixels, int rows, int cols) {
    std::vector<std::uint8_t> out;
    if (pixels == nullptr || rows <= 0 || cols <= 0 || rows > 1 << 15 || cols > 1 << 15) return out;
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.assign(signature, signature + 8);
    std::vector<std::uint8_t> ihdr;
    Be32(&ihdr, static_cast<std::uint32_t>(cols));
    Be32(&ihdr, static_cast<std::uint32_t>(rows));
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});  // 8-bit grey, deflate, filter 0, no interlace
    Chunk(&out, "IHDR", ihdr);
    std::vector<std::uint8_t> raw;
    raw.reserve(static_cast<std::size_t>(rows) * (cols + 1));
    for (int r = 0; r < rows; ++r) {
        raw.push_back(0);  // filter: none
        const std::uint8_t* row = pixels + static_cast<std::size_t>(r) * cols;
        raw.insert(raw.end(), row, row + cols);
    }
    std::vector<std::uint8_t> z = {0x78, 0x01};
    for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const std::size_t len = std::min<std::size_t>(65535, raw.size() - at);
        z.push_back(at + len >= raw.size() ? 1 : 0);  // final block flag, type 00 (stored)
        Le(&z, static_cast<std::uint32_t>(len), 2);
        Le(&z, static_cast<std::uint32_t>(~len & 0xFFFFu), 2);
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                 raw.begin() + static_cast<std::ptrdiff_t>(at + len));
        if (len == 0) break;
    }
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t v : raw) a = (a + v) % 65521u, b = (b + a) % 65521u;
    Be32(&z, (b << 16) | a);
    Chunk(&out, "IDAT", z);
    Chunk(&out, "IEND", {});
    return out;
}

bool WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes,
                         std::string* error) {
    const std::string temp = path + ".tmp" + std::to_string(static_cast<long>(getpid()));
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    bool ok = f != nullptr;
    std::string why = ok ? "" : std::strerror(errno);
    if (ok && !bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
        ok = false, why = std::strerror(errno);
    if (f != nullptr && std::fclose(f) != 0 && ok) ok = false, why = std::strerror(errno);
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false, why = std::strerror(errno);
    if (!ok) {
        if (f != nullptr) std::remove(temp.c_str());
        if (error) *error = path + ": " + why;
    }
    return ok;
}

}  // namespace fingers
