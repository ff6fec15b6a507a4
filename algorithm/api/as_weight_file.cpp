// Reading and writing the anti-spoofing weight files (layout in
// as_weight_file.h), and the folder they are looked up in. A read either
// fills the whole record or leaves it untouched. The default folder is that of
// the binary (shared library or program) that holds this code: the weight
// files are installed beside the binaries.
#include "algorithm/api/as_weight_file.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Moves a network's weights between memory and a fixed-size file, and resolves the folder such
// files live in. Reading loads the file into a local buffer, checks it field by field and copies
// the floats out as the last step. Writing builds the same image in memory and stores it with one
// call. The folder is resolved on first demand and cached until another is set; neither reading
// nor writing consults it, so callers build the full path.
constexpr char kMagic[8] = {'A', 'S', 'W', 'E', 'I', 'G', 'H', 'T'};
constexpr uint32_t kVersion = 1;
constexpr const char* kPlaceholderLabel = "PLACEHOLDER - NOT TRAINED";

std::string configured_dir;  // "" = beside the binary
std::string resolved_dir;

// Assembled byte by byte, so neither host byte order nor alignment matters: 52 04 00 00 in hex
// gives 1024 + 82 = 1106.
uint32_t get_u32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void put_u32(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

// Asks the dynamic loader which binary contains as_weight_dir. A name without a slash gives ".",
// and a binary directly under the root gives "/" rather than an empty string.
std::string binary_dir() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&as_weight_dir), &info) == 0 || info.dli_fname == nullptr) return ".";
    std::string path = info.dli_fname;
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int32_t as_weight_file_read(const char* path, const char* profile_name, as_weights_t* out, bool* placeholder,
                            const char** why) {
    const char* reason = nullptr;
    uint8_t file[AS_WEIGHT_FILE_SIZE + 1];
    std::FILE* f = path != nullptr ? std::fopen(path, "rb") : nullptr;
    do {
        if (out == nullptr || profile_name == nullptr) {
            reason = "no record or profile";
            break;
        }
        if (f == nullptr) {
            reason = "cannot be opened";
            break;
        }
        // One byte more than a file may hold tells a longer file apart.
        const size_t got = std::fread(file, 1, sizeof file, f);
        // The buffer takes 4489 bytes, so a short file and a long one both miss 4488 here, and the
        // fields below are known to be present.
        if (got != AS_WEIGHT_FILE_SIZE) {
            reason = "size is not 4488 bytes";
            break;
        }
        if (std::memcmp(file, kMagic, sizeof kMagic) != 0) {
            reason = "not a weight file";
            break;
        }
        if (get_u32(file + 8) != kVersion) {
            reason = "unknown format version";
            break;
        }
        if (get_u32(file + 12) != AS_WEIGHT_COUNT) {
            reason = "float count is not 1106";
            break;
        }
        // The seventeenth byte stays zero and ends a name that fills all 16 bytes of the field.
        char name[17] = {};
        std::memcpy(name, file + 16, 16);
        if (std::strcmp(name, profile_name) != 0) {
            reason = "made for another profile";
            break;
        }
        // The floats are copied as they lie in the file, which relies on a little-endian host.
        std::memcpy(out, file + AS_WEIGHT_FILE_HEADER, sizeof(as_weights_t));
        if (placeholder != nullptr) *placeholder = (get_u32(file + 32) & AS_WEIGHT_FLAG_PLACEHOLDER) != 0;
    } while (false);
    if (f != nullptr) std::fclose(f);
    // Set to null on success, so a caller may test it instead of the result.
    if (why != nullptr) *why = reason;
    return reason == nullptr ? 0 : -1;
}

int32_t as_weight_file_write(const char* path, const char* profile_name, const as_weights_t* w,
                             bool placeholder) {
    // A name of 15 characters is the longest accepted, which leaves a zero at the end of the
    // 16-byte field.
    if (path == nullptr || profile_name == nullptr || w == nullptr || std::strlen(profile_name) >= 16)
        return -1;
    uint8_t file[AS_WEIGHT_FILE_SIZE] = {};
    std::memcpy(file, kMagic, sizeof kMagic);
    put_u32(file + 8, kVersion);
    put_u32(file + 12, AS_WEIGHT_COUNT);
    std::memcpy(file + 16, profile_name, std::strlen(profile_name));
    put_u32(file + 32, placeholder ? AS_WEIGHT_FLAG_PLACEHOLDER : 0);
    if (placeholder) std::memcpy(file + 36, kPlaceholderLabel, std::strlen(kPlaceholderLabel));
    std::memcpy(file + AS_WEIGHT_FILE_HEADER, w, sizeof(as_weights_t));
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return -1;
    const bool written = std::fwrite(file, 1, sizeof file, f) == sizeof file;
    // Closed even after a short write. The result counts because buffered bytes may fail to reach
    // the disk at this point.
    const bool closed = std::fclose(f) == 0;
    return written && closed ? 0 : -1;
}

int32_t as_weight_dir_set(const char* dir) {
    const std::string value = dir != nullptr ? dir : "";
    // A path of 4096 characters or more is refused and the earlier folder stays in force.
    if (value.size() >= 4096) return -1;
    configured_dir = value;
    resolved_dir.clear();
    return 0;
}

const char* as_weight_dir() {
    // The returned pointer is into the cache and becomes invalid when as_weight_dir_set is called.
    if (resolved_dir.empty()) {
        // Trailing slashes are dropped but a lone "/" is kept: "/data/w//" becomes "/data/w".
        resolved_dir = configured_dir.empty() ? binary_dir() : configured_dir;
        while (resolved_dir.size() > 1 && resolved_dir.back() == '/') resolved_dir.pop_back();
    }
    return resolved_dir.c_str();
}
