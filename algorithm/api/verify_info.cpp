// The debug row, the store checks, the comparison report and the raw
// conversion (see verify_info.h and ormel_algo.h). The row reads the debug
// record as the last identification, anti-spoofing call and update left it;
// a record zeroed by init reads "NONE" in both names and "TRUE" in result.
#include "algorithm/api/verify_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algorithm/api/algo_records.h"
#include "algorithm/api/algo_state.h"
#include "algorithm/api/flow_log.h"
#include "algorithm/api/ormel_algo.h"
#include "algorithm/api/subtpl_transform.h"
#include "algorithm/api/template_build.h"
#include "algorithm/core/convert.h"
#include "algorithm/core/memory.h"
#include "algorithm/core/tensor.h"
#include "algorithm/image/binary_image.h"
#include "algorithm/image/contrast_stretch.h"
#include "algorithm/match/match_template.h"

// The position of a name is the column number that column_text switches on, so inserting or moving
// a column means renumbering the cases there, including the 12 to 21 range of H. The closing "END"
// is not a column; it stops the count.
const char verify_csv_columns[][VERIFY_CSV_TEXT] = {"verify",
                                                    "template",
                                                    "update_sub_template",
                                                    "template_name",
                                                    "result",
                                                    "finger_type",
                                                    "quality_score",
                                                    "valid_area",
                                                    "match_num",
                                                    "dx",
                                                    "dy",
                                                    "angle",
                                                    "H[0]",
                                                    "H[1]",
                                                    "H[2]",
                                                    "H[3]",
                                                    "H[4]",
                                                    "H[5]",
                                                    "H[6]",
                                                    "H[7]",
                                                    "H[8]",
                                                    "H[9]",
                                                    "area",
                                                    "ssim",
                                                    "logis",
                                                    "END"};

namespace {

constexpr float kRadToDeg = 180.0f / 3.1415927f;

// The text of column c of the row.
void column_text(int32_t c, char* out) {
    // Relies on the caller having checked that the debug record exists. Each text is written with
    // a bound of VERIFY_CSV_TEXT, so a longer one is cut and still terminated.
    const verify_info_t& v = *g_verify_info;
    auto name_or_none = [out](const char* s) {
        std::snprintf(out, VERIFY_CSV_TEXT, "%s", s[0] != '\0' ? s : "NONE");
    };
    auto fixed = [out](float f) { std::snprintf(out, VERIFY_CSV_TEXT, "%.4f", static_cast<double>(f)); };
    auto whole = [out](int32_t n) { std::snprintf(out, VERIFY_CSV_TEXT, "%d", n); };
    switch (c) {
        case 0:
            std::snprintf(out, VERIFY_CSV_TEXT, "%s", cur_image_name);
            break;
        case 1:
            name_or_none(v.matched_template);
            break;
        case 2:
            name_or_none(v.update_sub_template);
            break;
        case 3:
            std::snprintf(out, VERIFY_CSV_TEXT, "%s", debug_template_name);
            break;
        case 4:
            // Only 0 reads as a match; the -2 set at the start of a search therefore shows as
            // FALSE until a result replaces it.
            std::snprintf(out, VERIFY_CSV_TEXT, "%s", v.result == 0 ? "TRUE" : "FALSE");
            break;
        case 5:
            // The precision limits how many characters are read from finger_type as well as how
            // many are written, so this column does not depend on a terminator within that length.
            std::snprintf(out, VERIFY_CSV_TEXT, "%.*s", VERIFY_CSV_TEXT - 1, v.finger_type);
            break;
        case 6:
            whole(v.quality_score);
            break;
        case 7:
            whole(v.valid_area);
            break;
        case 8:
            whole(v.match_num);
            break;
        case 9:
            whole(v.dx);
            break;
        case 10:
            whole(v.dy);
            break;
        case 11:
            fixed(v.angle);
            break;
        case 22:
            whole(v.area);
            break;
        case 23:
            fixed(v.ssim);
            break;
        case 24:
            fixed(v.logis);
            break;
        default:
            // Columns 12 to 21 hold the ten floats of the transform, so column 14 prints H[2], the
            // x shift. Other unknown columns become an empty text.
            if (c >= 12 && c <= 21)
                fixed(v.H[c - 12]);
            else
                out[0] = '\0';
    }
}

}  // namespace

// Puts the record into the state of a search that found nothing: result -2, no finger or
// sub-template (255) and empty names, which the row prints as "NONE". The measured values, such as
// quality, transform and similarity, are not reset here and keep their previous contents.
void verify_info_begin_search() {
    if (g_verify_info == nullptr) return;
    g_verify_info->result = -2;
    g_verify_info->match_sub = 255;
    g_verify_info->match_fid = 255;
    std::snprintf(g_verify_info->finger_type, SUBTPL_NAME_SIZE, "%s", "real");
    g_verify_info->matched_template[0] = '\0';
    g_verify_info->update_sub_template[0] = '\0';
}

// Counts the names before "END", which gives 25 for the table above; the maximum is the fallback
// when no end mark turns up.
int32_t ormel_algo_get_csv_column_count() {
    for (int32_t i = 0; i < VERIFY_CSV_MAX_COLUMNS; ++i)
        if (std::strcmp(verify_csv_columns[i], "END") == 0) return i;
    return VERIFY_CSV_MAX_COLUMNS;
}

// Returns one text per column in separate heap blocks, plus the array that points to them. They
// pass to the caller, who has to release each text and then the array. The count stays 0 until the
// whole row is ready, so a failure never reports columns that do not exist.
char** ormel_algo_get_csv_row(int32_t* count) {
    if (count != nullptr) *count = 0;
    if (count == nullptr || g_verify_info == nullptr) return nullptr;
    const int32_t n = ormel_algo_get_csv_column_count();
    char** row = static_cast<char**>(std::calloc(static_cast<size_t>(n), sizeof(char*)));
    if (row == nullptr) return nullptr;
    for (int32_t c = 0; c < n; ++c) {
        row[c] = static_cast<char*>(std::calloc(1, VERIFY_CSV_TEXT));
        if (row[c] == nullptr) {
            // Only the texts before column c exist at this point, so only those are released along
            // with the array.
            for (int32_t k = 0; k < c; ++k) std::free(row[k]);
            std::free(row);
            return nullptr;
        }
        column_text(c, row[c]);
    }
    *count = n;
    return row;
}

void ormel_algo_check_template(uint8_t /*finger_id*/, uint8_t index) {
    // Both limits are needed: the configured maximum decides which indices are in use, while 16 is
    // the size of the record's array.
    if (!g_algo_ready || index >= algo_param.max_subtemplates || index >= FINGER_MAX_SUBTPL) return;
    // Compares the keypoint area that the record points to with the bytes in cluster_feats and
    // only logs the outcome; nothing is repaired or returned. An unresolvable reference gives
    // null, and then all feature_size bytes count as different.
    const uint8_t* stored = jigsaw_features(&g_curr_enroll_finger->subtpl[index]);
    uint32_t differ = 0;
    for (uint32_t i = 0; i < feature_size; ++i)
        if (stored == nullptr || stored[i] != cluster_feats[i]) ++differ;
    ALGO_LOG_D("template address -> 0x%p", static_cast<const void*>(stored));
    ALGO_LOG_D("template size %d", template_slot_size);
    ALGO_LOG_D("template last compare -> %d", differ);
    if (differ != 0) ALGO_LOG_E("template not alignment");
}

void ormel_algo_check_finger(uint8_t finger_id) {
    if (!g_algo_ready || finger_id >= FINGER_SLOTS || g_enroll_fingers[finger_id] == nullptr) return;
    // Compares the host's slot for this finger byte for byte with the finger under enrolment. The
    // code does not check that both are the same finger, so asking about another id simply reports
    // the bytes in which the two records differ.
    const uint8_t* slot = reinterpret_cast<const uint8_t*>(g_enroll_fingers[finger_id]);
    const uint8_t* mine = reinterpret_cast<const uint8_t*>(g_curr_enroll_finger);
    uint32_t differ = 0;
    for (uint32_t i = 0; i < FINGER_SIZE; ++i)
        if (slot[i] != mine[i]) ++differ;
    ALGO_LOG_D("finger address -> 0x%p", static_cast<const void*>(slot));
    ALGO_LOG_D("finger size %d", finger_slot_size);
    ALGO_LOG_D("finger last compare -> %d", differ);
    if (differ != 0) ALGO_LOG_E("template not alignment");
}

void ormel_algo_compare_report(const void*, const void*, const uint8_t* a, const uint8_t* b, char** out) {
    if (out == nullptr) return;
    // All output buffers are tested before any work, so the report is written completely or not at
    // all.
    for (int i = 0; i < COMPARE_REPORT_TEXTS; ++i)
        if (out[i] == nullptr) return;
    jigsaw_t* first = nullptr;
    jigsaw_t* second = nullptr;
    float H[H_MATRIX_FLOATS] = {};
    float ssim = 0.0f, logis = 0.0f;
    int32_t decision = -2;
    uint8_t pairs = 0;
    uint16_t overlap = 0;
    // The second record is requested only when the first succeeded. If either fails, or before
    // init, the initial values are reported: decision -2 and zeros for the rest. Both pointers
    // start null, which free_jigsaw_t ignores.
    if (g_algo_ready && init_jigsaw_t(&first, algo_param.feat_max_num) == 0 &&
        init_jigsaw_t(&second, algo_param.feat_max_num) == 0) {
        // A failed build leaves a record of zeros, which matches nothing.
        build_template(a, first);
        build_template(b, second);
        const int32_t n = match_template(second, first, H);
        // A negative result from the matcher means no pairs; it is turned into 0 before the
        // narrowing cast, which would otherwise make -1 into 255.
        pairs = static_cast<uint8_t>(n > 0 ? n : 0);
        // With too few pairs the decision stays -2, yet the overlap and similarity are still taken
        // from the second record below.
        if (pairs >= algo_param.min_pairs)
            decision = match_decision(second, first, pairs, second->invalid_area + second->overlap_area,
                                      &second->ssim, &logis, H);
        // Copied into locals so that the report can be written the same way whether or not the
        // records exist.
        overlap = second->overlap_area;
        ssim = second->ssim;
    }
    auto text = [out](int i, const char* fmt, auto v) { std::snprintf(out[i], COMPARE_REPORT_TEXT, fmt, v); };
    text(0, "%d", decision);
    text(1, "%d", int32_t{pairs});
    text(2, "%.4f", static_cast<double>(H[2]));
    text(3, "%.4f", static_cast<double>(H[5]));
    // The transform keeps its angle in radians while the report shows degrees: 0.5 becomes
    // 28.6479.
    text(4, "%.4f", static_cast<double>(H[9] * kRadToDeg));
    text(5, "%d", int32_t{overlap});
    text(6, "%.4f", static_cast<double>(ssim));
    text(7, "%.4f", static_cast<double>(logis));
    // The nine matrix elements fill texts 8 to 16; the tenth float is the angle already written as
    // text 4.
    for (int i = 0; i < 9; ++i) text(8 + i, "%.4f", static_cast<double>(H[i]));
    free_jigsaw_t(second);
    free_jigsaw_t(first);
}

// Turns a 16-bit raw frame into an inverted 8-bit image: negate, shift the minimum to 0, stretch
// to 12 bits, reduce to 8 bits, then apply the ramp threshold. Returns 0, or -1 with out
// untouched; out has to hold height x width bytes.
int32_t ormel_algo_raw_to_8bit(uint8_t* out, const uint16_t* raw, uint32_t height, uint32_t width,
                               uint16_t valid_min, uint16_t valid_max, int32_t radius, int32_t ramp) {
    // The sides are limited to 65535 because they are later passed as 16-bit values, and the
    // window of 2 x radius + 1 pixels has to fit the image: radius 10 needs at least 21 rows and
    // columns. The radius range is tested before the casts, so a negative one is never converted
    // to unsigned.
    if (out == nullptr || raw == nullptr || height == 0 || width == 0 || height > 65535 || width > 65535 ||
        radius < 0 || radius > 10 || ramp < 1 || uint32_t(2 * radius + 1) > height ||
        uint32_t(2 * radius + 1) > width)
        return -1;
    const uint64_t pixels64 = uint64_t{height} * width;
    // The byte size of the 16-bit buffers is a uint32_t, so the doubled pixel count has to fit
    // one. The product is formed in 64 bits so that the test itself cannot wrap.
    if (pixels64 * 2 > UINT32_MAX) return -1;
    const uint32_t pixels = static_cast<uint32_t>(pixels64);
    tensor_t* image = tensor_create(ELEM_USHORT, 2, width, height);
    uint16_t* work = static_cast<uint16_t*>(algo_malloc(pixels * 2u));
    int32_t ret = -1;
    do {
        if (image == nullptr || work == nullptr) break;
        std::memcpy(image->data, raw, size_t{pixels} * 2);
        // Starting at 4096 caps the offset: if every negated value lies above that, 4096 is
        // subtracted instead of the true minimum.
        int32_t m = 4096;
        for (uint32_t i = 0; i < pixels; ++i) {
            // Negation wraps modulo 65536 and is read back as signed: raw 1000 becomes 64536,
            // which is -1000. For raw values 1000 and 3000, m ends as -3000.
            work[i] = static_cast<uint16_t>(-raw[i]);
            if (static_cast<int16_t>(work[i]) < m) m = static_cast<int16_t>(work[i]);
        }
        uint16_t* px = static_cast<uint16_t*>(image->data);
        // Subtracting m, again modulo 65536, moves the smallest value to 0: with m = -3000, raw
        // 1000 gives 2000 and raw 3000 gives 0, so bright and dark are exchanged.
        for (uint32_t i = 0; i < pixels; ++i) px[i] = static_cast<uint16_t>(work[i] - m);
        contrast_stretch_u16_range(px, static_cast<uint16_t>(height), static_cast<uint16_t>(width), valid_min,
                                   valid_max, 0, 4095);
        // Brings the 12-bit range of the stretch down to a byte, 4095 becoming 255, so that the
        // values fit before the conversion to 8-bit elements.
        for (uint32_t i = 0; i < pixels; ++i) px[i] = static_cast<uint16_t>(px[i] >> 4);
        tensor_convert(image, ELEM_UCHAR);
        // No result of the conversion is taken, so the element type tells whether it happened;
        // copying 16-bit data as bytes would garble the output.
        if (image->type != ELEM_UCHAR) break;
        if (ramp_threshold_u8(image, radius, ramp) != 0) break;
        std::memcpy(out, image->data, pixels);
        ret = 0;
    } while (false);
    algo_free(work);
    tensor_free(image);
    return ret;
}
