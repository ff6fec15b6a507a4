// Fuzz target: the stored template loader (XrIniAlgTplData, every layout) on
// a finger of an 8 x 8 sensor, so that a whole current-layout finger fits in a
// small input. Each input is loaded twice: as it is, and with its last two
// bytes replaced by the CRC of the rest, so that mutations also reach the
// paths behind the CRC check.
//
// Properties: the loader reads nothing outside the input and releases
// everything on every path; a refused load leaves the finger exactly as it
// was (every field, every buffer byte) and not valid; a finger it loads can be
// written, loaded into another finger and written again with the same bytes,
// and a valid current-layout finger is written back as the bytes it came from.
//
// Self-contained (the matcher tests replay the seeds of corpus/tpl_data/
// through it in every build).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/features/xr_template.h"
#include "sensorlib/features/xr_tpl_data.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_state.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr int32_t kFuzzSide = 8;

// Every field of the finger record and every byte its buffers hold.
std::vector<uint8_t> FingerImage(const ST_OrmelEnrollTemplate& e) {
    std::vector<uint8_t> out;
    // resize and copy: g++ 12 at -O3 misreads insert's range copy (-Wstringop-overflow).
    auto put = [&out](const void* p, size_t n) {
        const size_t at = out.size();
        out.resize(at + n);
        if (n != 0) std::memcpy(out.data() + at, p, n);
    };
    put(&e, sizeof e);
    for (const ST_OrmelTemplate& t : e.subtemplates) {
        if (t.pTemplateFeature != nullptr) put(t.pTemplateFeature, t.featBufSize);
        if (t.templateBinDiscr != nullptr) put(t.templateBinDiscr, t.binBufSize);
        if (t.templatePixValid != nullptr) put(t.templatePixValid, t.maskBufSize);
    }
    return out;
}

// The matcher up at the fuzz sensor size with load-time limits; brought up
// again when something else (another test of the same program) changed it.
void EnsureMatcher() {
    g_sensor_infor.alg_max_tpl_count = 48;
    g_sensor_infor.max_feature_num = 160;
    const bool ready = gEnrolledTemplate[0] != nullptr && g_sensor_infor.sensor_cols == kFuzzSide &&
                       g_sensor_infor.sensor_rows == kFuzzSide &&
                       gEnrolledTemplate[0]->subtemplates[0].binBufSize == 16;
    if (ready) return;
    g_sensor_infor.sensor_cols = kFuzzSide;
    g_sensor_infor.sensor_rows = kFuzzSide;
    FUZZ_CHECK(XrInitAlgorithm() == 0);
}

std::vector<uint8_t> Write(uint16_t id) {
    std::vector<uint8_t> out(XrGetTplDataSize(id));
    uint8_t type = 0;
    uint32_t size = static_cast<uint32_t>(out.size());
    if (XrGetTplData(id, &type, &size, out.data()) != 0) return {};
    FUZZ_CHECK(size == out.size() && type == 'y');
    return out;
}

void LoadOnce(const uint8_t* data, size_t size) {
    XrClearEnrollTemplate(0);
    XrClearEnrollTemplate(1);
    const std::vector<uint8_t> before = FingerImage(*gEnrolledTemplate[0]);
    const uint32_t n = static_cast<uint32_t>(size);
    // A private copy, so that any read past the input's end is seen as such.
    std::vector<uint8_t> copy(data, data + size);
    const int32_t ret = XrIniAlgTplData(0, 'y', n, copy.empty() ? nullptr : copy.data());
    if (ret != 0) {
        FUZZ_CHECK(FingerImage(*gEnrolledTemplate[0]) == before);
        return;
    }
    const ST_OrmelEnrollTemplate& e = *gEnrolledTemplate[0];
    FUZZ_CHECK(e.currentSubtemplatesNum <= MAX_SUBTEMPLATES_PER_FINGER);
    const bool wasValid = e.validFlg == 1;
    const bool current =
        size >= 4 && data[0] == 0x7D && data[1] == 0x92 && data[2] == 0x15 && data[3] == 0x14;
    const std::vector<uint8_t> first = Write(0);
    if (first.empty()) {
        FUZZ_CHECK(e.currentSubtemplatesNum == 0);  // the only refusal of a loaded finger
        return;
    }
    if (current && wasValid) {
        FUZZ_CHECK(first.size() <= size && std::memcmp(first.data(), data, first.size()) == 0);
    }
    FUZZ_CHECK(XrIniAlgTplData(1, 'y', static_cast<uint32_t>(first.size()), first.data()) == 0);
    FUZZ_CHECK(Write(1) == first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFFF) return 0;
    EnsureMatcher();
    const int64_t liveBefore = XrSafeAllocLiveBlocks();
    LoadOnce(data, size);
    if (size >= 6) {
        std::vector<uint8_t> fixed(data, data + size);
        const uint16_t crc = XrCalCrc16(fixed.data(), static_cast<uint32_t>(size - 2));
        fixed[size - 2] = static_cast<uint8_t>(crc);
        fixed[size - 1] = static_cast<uint8_t>(crc >> 8);
        LoadOnce(fixed.data(), fixed.size());
    }
    XrClearEnrollTemplate(0);
    XrClearEnrollTemplate(1);
    FUZZ_CHECK(XrSafeAllocLiveBlocks() == liveBefore);
    return 0;
}
