// Weight files of the built-in models (see xr_cnn_weights.h).
//
// A load reads and checks the whole header before it allocates, reads the
// values into one XrSafeAlloc block, checks that the file ends right after
// them, and only then hands the block to the caller; every failure closes the
// file and releases the block on the one exit path. Numbers are decoded byte
// by byte, so the files are the same on any host.
#include "sensorlib/predict/xr_cnn_weights.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"

namespace {

// Exactly eight characters with no closing NUL, so it has to be handled with memcmp and memcpy and
// a length of 8, not with the string functions.
constexpr char kMagic[8] = {'X', 'R', 'C', 'N', 'N', 'W', 'T', '1'};
constexpr size_t kNameBytes = 32;
constexpr size_t kNoteBytes = 64;
// The sum fixes the offsets that load and write use as plain numbers: name at 8, flags at 40,
// parameter count at 44, array count at 48, note at 52. A changed field size must be carried into
// both functions.
constexpr size_t kFixedHeader = 8 + kNameBytes + 4 + 4 + 4 + kNoteBytes;  // 116
constexpr size_t kPathMax = 4096;

char g_weightDir[kPathMax];   // set folder; "" = default
char g_defaultDir[kPathMax];  // computed once

// Each byte is widened to 32 unsigned bits before its shift, since a promoted int shifted by 24
// could run into the sign bit. The bytes 1, 2, 0, 0 give 1 + 2 * 256 = 513.
uint32_t GetU32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PutU32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// "predict" beside the binary holding this code, or "predict" in the working
// folder when the system cannot tell.
const char* DefaultDir() {
    if (g_defaultDir[0] != '\0') return g_defaultDir;
    Dl_info info{};
    const char* file = nullptr;
    // The address of a function defined here makes dladdr report the path of the binary that
    // contains this code, whichever program loaded it.
    if (dladdr(reinterpret_cast<void*>(&XrPredictWeightDir), &info) != 0) file = info.dli_fname;
    const char* slash = file != nullptr ? std::strrchr(file, '/') : nullptr;
    // The sizeof counts the closing NUL, so the joined path with its terminator must fit the
    // buffer. For /opt/lib/x.so the last slash is at 8, and the result is /opt/lib/predict.
    if (slash != nullptr && static_cast<size_t>(slash - file) + sizeof "/predict" <= kPathMax) {
        const size_t n = static_cast<size_t>(slash - file);
        std::memcpy(g_defaultDir, file, n);
        std::memcpy(g_defaultDir + n, "/predict", sizeof "/predict");
    } else {
        std::memcpy(g_defaultDir, "predict", sizeof "predict");
    }
    return g_defaultDir;
}

}  // namespace

int32_t XrPredictSetWeightDir(const char* dir) {
    if (dir == nullptr || dir[0] == '\0') {
        g_weightDir[0] = '\0';
        return 0;
    }
    const size_t n = std::strlen(dir);
    // A path that is too long is refused before anything is copied, so the folder set earlier
    // stays in force.
    if (n >= kPathMax) return -1;
    std::memcpy(g_weightDir, dir, n + 1);
    return 0;
}

// The result points at a static buffer, not a copy: a later XrPredictSetWeightDir can change the
// text behind a pointer that a caller kept.
const char* XrPredictWeightDir(void) { return g_weightDir[0] != '\0' ? g_weightDir : DefaultDir(); }

void XrCnnWeightsRelease(ST_CnnWeights* weights) {
    if (weights == nullptr) return;
    XR_SAFE_FREE(weights->data);
    weights->count = 0;
    weights->placeholder = false;
}

int32_t XrCnnWeightsLoad(const ST_CnnWeightShape* shape, ST_CnnWeights* out) {
    if (shape == nullptr || out == nullptr || shape->model == nullptr) return XR_CNN_W_ARG;
    // Emptying out before the file is touched keeps a failed reload from leaving old values
    // behind, and a successful one from losing the earlier block.
    XrCnnWeightsRelease(out);
    // The 64 extra bytes leave room for the slash, the model name, the extension and the NUL after
    // a folder of up to 4095 bytes. With the longest folder, a name of up to 59 characters still
    // fits.
    char path[kPathMax + 64];
    const int len = std::snprintf(path, sizeof path, "%s/%s.xrw", XrPredictWeightDir(), shape->model);
    if (len < 0 || static_cast<size_t>(len) >= sizeof path) return XR_CNN_W_ARG;

    int32_t ret = XR_CNN_W_OK;
    std::FILE* f = std::fopen(path, "rb");
    unsigned char* raw = nullptr;
    float* values = nullptr;
    bool placeholder = false;
    do {
        if (f == nullptr) {
            ret = XR_CNN_W_OPEN;
            break;
        }
        unsigned char head[kFixedHeader];
        if (std::fread(head, 1, sizeof head, f) != sizeof head || std::memcmp(head, kMagic, 8) != 0) {
            ret = XR_CNN_W_HEADER;
            break;
        }
        // One byte more than the field, zeroed, so that strcmp finds an end even when the file
        // fills all 32 bytes.
        char name[kNameBytes + 1] = {};
        std::memcpy(name, head + 8, kNameBytes);
        if (std::strcmp(name, shape->model) != 0) {
            ret = XR_CNN_W_HEADER;
            break;
        }
        placeholder = (GetU32(head + 40) & 1u) != 0;
        const uint32_t count = GetU32(head + 44);
        const uint32_t arrays = GetU32(head + 48);
        // From here on count equals the model's own number, so the file cannot dictate the size of
        // the allocations below.
        if (count != shape->param_count) {
            ret = XR_CNN_W_COUNT;
            break;
        }
        // Has to come before the loop, which indexes shape->arrays by the file's array count.
        if (arrays != shape->array_count) {
            ret = XR_CNN_W_SHAPE;
            break;
        }
        for (uint32_t i = 0; i < arrays && ret == XR_CNN_W_OK; ++i) {
            unsigned char b[4];
            if (std::fread(b, 1, 4, f) != 4) {
                ret = XR_CNN_W_TRUNCATED;
            } else if (GetU32(b) != shape->arrays[i].length) {
                ret = XR_CNN_W_SHAPE;
            }
        }
        if (ret != XR_CNN_W_OK) break;
        raw = static_cast<unsigned char*>(XrSafeAlloc(count * 4u));
        values = static_cast<float*>(XrSafeAlloc(count * 4u));
        if (raw == nullptr || values == nullptr) {
            ret = XR_CNN_W_MEM;
            break;
        }
        // Reading one byte past the values must hit the end of the file, so a file that is too
        // long is refused with the same status as one that is too short.
        if (std::fread(raw, 4, count, f) != count || std::fgetc(f) != EOF) {
            ret = XR_CNN_W_TRUNCATED;
            break;
        }
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t bits = GetU32(raw + 4u * i);
            // Copies the bit pattern unchanged, so NaN payloads and signed zeros survive. A cast
            // would convert the integer's value instead.
            std::memcpy(&values[i], &bits, 4);
        }
    } while (false);
    if (f != nullptr) std::fclose(f);
    XrSafeFree(raw);
    if (ret != XR_CNN_W_OK) {
        XrSafeFree(values);
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...weight file %s refused, ret = %d\n", "XrCnnWeightsLoad",
               path, ret);
        return ret;
    }
    // Ownership of the block passes to out here, and XrCnnWeightsRelease gives it back later.
    out->data = values;
    out->count = shape->param_count;
    out->placeholder = placeholder;
    return XR_CNN_W_OK;
}

int32_t XrCnnWeightsWrite(const char* path, const ST_CnnWeightShape* shape, const float* values,
                          bool placeholder, const char* note) {
    if (path == nullptr || shape == nullptr || shape->model == nullptr || values == nullptr) return -1;
    unsigned char head[kFixedHeader] = {};
    std::memcpy(head, kMagic, 8);
    // At most 31 characters are stored, and the zeroed header supplies the NUL. The loader
    // compares the whole name, so only names of up to 31 characters can be read back.
    std::strncpy(reinterpret_cast<char*>(head + 8), shape->model, kNameBytes - 1);
    PutU32(head + 40, placeholder ? 1u : 0u);
    PutU32(head + 44, shape->param_count);
    PutU32(head + 48, shape->array_count);
    if (note != nullptr) std::strncpy(reinterpret_cast<char*>(head + 52), note, kNoteBytes - 1);
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return -3;
    bool ok = std::fwrite(head, 1, sizeof head, f) == sizeof head;
    for (uint32_t i = 0; ok && i < shape->array_count; ++i) {
        unsigned char b[4];
        PutU32(b, shape->arrays[i].length);
        ok = std::fwrite(b, 1, 4, f) == 4;
    }
    for (uint32_t i = 0; ok && i < shape->param_count; ++i) {
        uint32_t bits = 0;
        std::memcpy(&bits, &values[i], 4);
        unsigned char b[4];
        PutU32(b, bits);
        ok = std::fwrite(b, 1, 4, f) == 4;
    }
    // Buffered output may reach the disk only at the close, so a full disk can first show up here.
    if (std::fclose(f) != 0) ok = false;
    return ok ? 0 : -3;
}

void XrCnnPlaceholderValues(const ST_CnnWeightShape* shape, float* values) {
    // 32-bit xorshift seeded by an FNV-1a hash of the model name.
    uint32_t state = 2166136261u;
    for (const char* c = shape->model; *c != '\0'; ++c)
        state = (state ^ static_cast<unsigned char>(*c)) * 16777619u;
    // Zero is a fixed point of xorshift: every later state would be zero too.
    if (state == 0) state = 1;
    uint32_t k = 0;
    for (uint32_t a = 0; a < shape->array_count; ++a) {
        const ST_CnnParamArray& arr = shape->arrays[a];
        // A uniform value in +-b has variance b * b / 3, so this bound gives variance 1 / fan_in.
        // A fan-in of 12 gives sqrt(0.25) = 0.5.
        const float bound = arr.fan_in > 0 ? static_cast<float>(std::sqrt(3.0 / arr.fan_in)) : 1.0f;
        for (uint32_t i = 0; i < arr.length; ++i, ++k) {
            float v = 0.0f;
            if (arr.kind == XR_CNN_WEIGHTS) {
                // The state advances only for weights, so bias and batch normalisation arrays do
                // not shift the sequence.
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                // The upper 24 bits fit a float exactly, so the quotient cannot round up to 1.
                // With u = 0.75 and a bound of 0.5, the weight is 0.5 * 0.5 = 0.25.
                const float u = static_cast<float>(state >> 8) / 16777216.0f;  // [0, 1)
                v = (2.0f * u - 1.0f) * bound;
            } else if (arr.kind == XR_CNN_BN_SCALE) {
                v = 1.0f;
            }
            values[k] = v;
        }
    }
}
