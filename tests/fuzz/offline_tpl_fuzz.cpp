// Fuzz target: the offline evaluation's template operations on stored
// sub-templates of a 32 x 32 sensor (small enough that a record with features
// fits a short input): ormel_EnrollFrrFarByTpl, ormel_IdentifyFrrFarByTpl and
// ormel_VerifyTwoTemplate in both directions, on two records cut from one input.
//
// Input: u8 switches (bit 0 tips check, bit 1 duplicate check), u8 finger id
// (taken modulo 6, so 5 is a bad id), u8 enrol index, u8 score threshold, u16
// length of the first record, then the first record and the second (the rest).
//
// Properties: nothing is read outside the records (each is a private copy of
// exactly the size passed); everything is released on every path (apart from
// the samples a match keeps for the update); a refused
// enrolment leaves every finger's count as it was; a refused identification
// leaves the finger id at 255; g_flowMode is 0 after every call.
//
// Self-contained (the replay test runs the seeds of corpus/offline_tpl/ in
// every build).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/features/xr_template.h"
#include "sensorlib/features/xr_tpl_data.h"
#include "sensorlib/flows/ormel_offline_eval.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/sensor/ormel_config_info.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr int32_t kFuzzSide = 32;

// The configuration record and the matcher at the fuzz sensor size, brought
// up again when something else (another test of the same program) changed them.
void EnsureMatcher() {
    if (g_ormelConfigInfo == nullptr) FUZZ_CHECK(ormel_CreateOrmelConfigInfoInstance() != nullptr);
    g_sensor_infor.alg_max_tpl_count = 48;
    g_sensor_infor.max_feature_num = 160;
    const bool ready = gEnrolledTemplate[0] != nullptr && g_sensor_infor.sensor_cols == kFuzzSide &&
                       g_sensor_infor.sensor_rows == kFuzzSide;
    if (ready) return;
    g_sensor_infor.sensor_cols = kFuzzSide;
    g_sensor_infor.sensor_rows = kFuzzSide;
    FUZZ_CHECK(XrInitAlgorithm() == 0);
}

// Live blocks apart from the feature arrays of the two samples a match keeps
// on purpose: the update sample and the recent-sample buffer's work template.
int64_t LiveBlocks() {
    int64_t kept = 0;
    if (gOrmelTempupdateInfor != nullptr &&
        gOrmelTempupdateInfor->updateVerifyTemplate.pTemplateFeature != nullptr)
        ++kept;
    if (gOrmelTemplateBuff != nullptr && gOrmelTemplateBuff->workTemplate.pTemplateFeature != nullptr) ++kept;
    return XrSafeAllocLiveBlocks() - kept;
}

uint16_t Count(uint8_t f) { return gEnrolledTemplate[f] ? gEnrolledTemplate[f]->currentSubtemplatesNum : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EnsureMatcher();
    for (uint16_t f = 0; f < 5; ++f) XrClearEnrollTemplate(f);
    const int64_t liveBefore = LiveBlocks();
    size_t at = 0;
    auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    const uint8_t switches = byte();
    const uint8_t finger = static_cast<uint8_t>(byte() % 6);
    const uint8_t index = byte();
    const uint8_t threshold = byte();
    const uint8_t lenLow = byte();
    const uint16_t firstLen = static_cast<uint16_t>(lenLow | byte() << 8);
    const size_t left = size - at;
    const size_t n1 = firstLen < left ? firstLen : left;
    // Private copies of exactly the sizes passed, so that any read past a
    // record's end is seen as such; records above 65535 bytes are cut.
    std::vector<uint8_t> a(data + at, data + at + n1);
    std::vector<uint8_t> b(data + at + n1, data + size);
    if (a.size() > 0xFFFF) a.resize(0xFFFF);
    if (b.size() > 0xFFFF) b.resize(0xFFFF);
    const uint16_t sa = static_cast<uint16_t>(a.size()), sb = static_cast<uint16_t>(b.size());
    const uint8_t* pa = a.empty() ? nullptr : a.data();
    const uint8_t* pb = b.empty() ? nullptr : b.data();

    g_ormelConfigInfo->enroll_tips_en = switches & 1u;
    g_ormelConfigInfo->duplicate_check_en = (switches >> 1) & 1u;
    uint16_t before[5];
    for (uint8_t f = 0; f < 5; ++f) before[f] = Count(f);
    const int32_t e = ormel_EnrollFrrFarByTpl(finger, index, pa, sa);
    FUZZ_CHECK(g_flowMode == 0);
    FUZZ_CHECK(e == 0 || e == -1 || e == -2 || e == -6 || e == -7);
    for (uint8_t f = 0; f < 5; ++f) {
        if (e != 0 || f != finger) FUZZ_CHECK(Count(f) == before[f]);
    }
    if (e == 0) {
        FUZZ_CHECK(finger < 5 && Count(finger) == before[finger] + 1);
        XrSetTplValidFlag(finger);
    }

    uint8_t id = 0, update = 0;
    const int32_t v = ormel_IdentifyFrrFarByTpl(&id, &update, sb, pb);
    FUZZ_CHECK(g_flowMode == 0);
    FUZZ_CHECK(v == 0 || v == -1 || v == -2);
    // Without data nothing is written; unreadable data leave the finger id at 255.
    if (v == -1) FUZZ_CHECK(pb == nullptr ? id == 0 : id == 255 && update == 0);
    if (v == 0) FUZZ_CHECK(id < 5);

    float H[10];
    const int32_t ab = ormel_VerifyTwoTemplate(sa, pa, sb, pb, threshold, H);
    const int32_t ba = ormel_VerifyTwoTemplate(sb, pb, sa, pa, threshold, nullptr);
    FUZZ_CHECK(ab >= -4 && ab <= 0 && ba >= -4 && ba <= 0);
    FUZZ_CHECK(g_flowMode == 0);
    // A record is readable or not whichever side it stands on.
    if (ab == -3) FUZZ_CHECK(ba == -4 || ba == -3 || ba == -1);

    for (uint16_t f = 0; f < 5; ++f) XrClearEnrollTemplate(f);
    FUZZ_CHECK(LiveBlocks() == liveBefore);
    return 0;
}
