// Offline evaluation on stored sub-templates (see ormel_offline_eval.h): the
// template operations, the transform overlap and the image-to-template call.
//
// Every operation here that makes a template record owns it alone and
// releases it on the one exit path; loaded data are checked whole by the
// loader (XrInitSubTplData) against the size the host gave before anything is
// kept.
#include "sensorlib/flows/ormel_offline_eval.h"

#include <cstring>

#include "sensorlib/features/xr_enroll_tips.h"
#include "sensorlib/features/xr_template.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/features/xr_tpl_data.h"
#include "sensorlib/features/xr_verify.h"
#include "sensorlib/features/xr_verify_by_template.h"
#include "sensorlib/flows/ormel_flow_intake.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/sensor/ormel_config_info.h"
#include "sensorlib/sensor/ormel_image_buf.h"
#include "sensorlib/sensor/ormel_lists.h"

namespace {

// Reads one stored sub-template from offset 0 of data (size bytes) into t: 0,
// or the loader's refusal (t left without features), values the matcher
// could not use included.
int32_t LoadSubTemplate(const uint8_t* data, uint16_t size, ST_OrmelTemplate* t) {
    // The loader advances the offset through a pointer, so it needs a variable of its own.
    // Starting at 0 makes data hold the record at its very beginning; the end position is not
    // looked at here.
    uint32_t offset = 0;
    return XrInitSubTplData(size, data, &offset, t);
}

// Writes t into out, whose capacity the host gave in *size; 0 and the byte
// count in *size, or -1 with nothing written.
int32_t WriteSubTemplate(const ST_OrmelTemplate* t, uint8_t* out, uint32_t* size) {
    // The size is asked for first, so a buffer that is too small is refused before the writer
    // runs. With room for 500 bytes and a need of 800 the result is -1 and *size still reads 500,
    // which the caller's error log relies on. A need of 0 counts as a failure too.
    const uint32_t need = XrGetSubTplDataSize(t);
    if (need == 0 || *size < need) return -1;
    uint32_t offset = 0;
    // The capacity goes to the writer as its limit, and *size is replaced by the byte count only
    // once the writer has succeeded.
    if (XrGetSubTplData(out, &offset, t, *size) != 0) return -1;
    *size = offset;
    return 0;
}

}  // namespace

// Turns one raw image into a stored sub-template. On entry *tplSize is the capacity of tplData, on
// success the number of bytes written. Returns 0, -1 for a bad argument, an unusable image size or
// an output that does not fit, -2 when memory is short, -3 when building fails.
int32_t ormel_GetImageTemplate(const uint8_t* image, uint32_t* tplSize, uint8_t* tplData) {
    static const char* const kName = "ormel_GetImageTemplate";
    int32_t ret = 0;
    // Both pointers start as null because the argument check can leave the block before either is
    // allocated, and the release calls at the end run on every path.
    ST_OrmelTemplate* t = nullptr;
    uint8_t* work = nullptr;
    const uint32_t size = XrFlowImageBytes();
    do {
        if (image == nullptr || tplSize == nullptr || tplData == nullptr || size == 0) {
            ret = -1;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input error, ret = %d\n", kName, ret);
            break;
        }
        t = XrCreateSubTemplate();
        // Template building works in place: the host's image stays as it was.
        work = static_cast<uint8_t*>(XrSafeAlloc(size));
        // Both allocations are judged together: when only one succeeded, the shared exit still
        // releases it.
        if (t == nullptr || work == nullptr) {
            ret = -2;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...template_cur = NULL, ret = %d\n", kName, ret);
            break;
        }
        // The host passes no image length, so image must hold at least the size bytes that the
        // flows' rule gives.
        std::memcpy(work, image, size);
        const int32_t built = XrGetTemplate(work, t, nullptr);
        if (built != 0) {
            ret = -3;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrGetTemplate() = %d, error, ret = %d\n", kName, built,
                   ret);
            break;
        }
        if (WriteSubTemplate(t, tplData, tplSize) != 0) {
            ret = -1;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...tpl buffer too small(= %d), need %d, ret = %d\n", kName,
                   static_cast<int32_t>(*tplSize), static_cast<int32_t>(XrGetSubTplDataSize(t)), ret);
            break;
        }
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...tpl size = %d\n", kName, static_cast<int32_t>(*tplSize));
    } while (false);
    XrReleaseSubTemplate(t);
    XrSafeFree(work);
    // The flow mode goes back to 0 on every path, the argument error included.
    g_flowMode = 0;
    return ret;
}

// Compares two stored sub-templates, trying the opposite direction when the first score is
// positive but short. Returns 0 when the better score reaches scoreThreshold, -2 when it does not,
// -1 for null data or lack of memory, -3 when the sample cannot be loaded and -4 when the enrolled
// template cannot. H, when given, needs room for kXrHMatrixLen floats.
int32_t ormel_VerifyTwoTemplate(uint16_t sampleSize, const uint8_t* sampleData, uint16_t templateSize,
                                const uint8_t* templateData, uint32_t scoreThreshold, float* H) {
    static const char* const kName = "ormel_VerifyTwoTemplate";
    if (sampleData == nullptr || templateData == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input error, ret = %d\n", kName, -1);
        return -1;
    }
    // Set only after the null check, so that early return leaves both globals as they were. At the
    // end g_flowMode returns to 0, while gOfflineMode keeps its 1.
    g_flowMode = 2;
    gOfflineMode = 1;
    int32_t ret = 0;
    ST_OrmelTemplate* sample = XrCreateSubTemplate();
    ST_OrmelTemplate* enrolled = XrCreateSubTemplate();
    float localH[kXrHMatrixLen] = {};
    float* outH = H != nullptr ? H : localH;  // the transform is optional for the host
    do {
        if (sample == nullptr || enrolled == nullptr) {
            ret = -1;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...fail to enroll! template_cur = NULL, ret = %d\n", kName,
                   ret);
            break;
        }
        if (LoadSubTemplate(sampleData, sampleSize, sample) != 0) {
            ret = -3;
            XR_LOG(XR_LOG_ERROR,
                   "brenvolta-lib:%s...fail to get sample template! XrDataToOrmelTemplate() != 0, ret = %d\n",
                   kName, ret);
            break;
        }
        if (LoadSubTemplate(templateData, templateSize, enrolled) != 0) {  // XrDataToOrmelTemplate, checked
            ret = -4;
            XR_LOG(XR_LOG_ERROR,
                   "brenvolta-lib:%s...fail to get template! XrDataToOrmelTemplate() != 0, ret = %d\n", kName,
                   ret);
            break;
        }
        // Cleared before the forward pass because an earlier call may have left it at 1 after its
        // reverse pass.
        gReverseMatchFlag = 0;
        uint32_t score = XrVerifyTwoTemplate(sample, enrolled, outH, 1);
        // A score of 0 is not retried, and one that already passes needs no second run. With a
        // threshold of 60 and a forward score of 40, a reverse score of 70 gives success; a
        // reverse score of 30 leaves 40 standing and the call returns -2.
        if (score > 0 && score < scoreThreshold) {
            gReverseMatchFlag = 1;
            float reverseH[kXrHMatrixLen] = {};
            const uint32_t reverse = XrVerifyTwoTemplate(enrolled, sample, reverseH, 1);
            if (reverse > score) {
                score = reverse;
                // The reverse pass swapped the two templates, so its transform runs the other way.
                // Inverting it keeps outH in the direction of the forward pass. When the reverse
                // score is no better, the forward transform stays.
                XrInverseHMatrix(outH, reverseH);
            }
        }
        if (score >= scoreThreshold) {
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...identify success!, ret = %d\n", kName, ret);
        } else {
            ret = -2;
            XR_LOG(XR_LOG_ERROR,
                   "brenvolta-lib:%s...identify fail! XrVerifyTwoTemplate() = %d, error, ret = %d\n", kName,
                   static_cast<int32_t>(score), ret);
        }
    } while (false);
    XrReleaseSubTemplate(sample);
    XrReleaseSubTemplate(enrolled);
    g_flowMode = 0;
    return ret;
}

// Percentage of the cols x rows grid that still falls inside the same grid after the transform M,
// found by mapping each pixel. Only the first six values of M are read, three for x and then three
// for y. The identity gives 100; a shift of 25 along x on 100 columns keeps x = 0 to 74 and gives
// 75. Null or an empty grid gives 0, which also keeps the division below from dividing by zero.
uint32_t ormel_GetTransformOverlap(uint16_t rows, uint16_t cols, const float* M) {
    if (M == nullptr || rows == 0 || cols == 0) return 0;
    const float fc = static_cast<float>(cols), fr = static_cast<float>(rows);
    uint64_t count = 0;
    for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t x = 0; x < cols; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            // The added half makes the later truncation round to the nearest pixel. On 100 columns
            // a mapped x of 99.4 becomes 99.9 and counts, while 99.6 becomes 100.1 and does not.
            // Just below zero, -1.2 becomes -0.7, truncates to 0 and counts.
            const float xp = M[0] * fx + M[1] * fy + M[2] + 0.5f;
            const float yp = M[3] * fx + M[4] * fy + M[5] + 0.5f;
            // Truncation toward zero lands in 0 .. n - 1 exactly when -1 < v < n;
            // testing the float keeps non-finite and huge values defined.
            if (xp > -1.0f && xp < fc && yp > -1.0f && yp < fr) ++count;
        }
    }
    // The product is formed in 64 bits, since 100 times the pixel count of a large grid can exceed
    // 32 bits. The division drops the fraction: 2 of 3 pixels give 66.
    return static_cast<uint32_t>(count * 100u / (static_cast<uint64_t>(rows) * cols));
}

// Enrols a stored sub-template under fingerId at enrollIndex. The movement tips and the duplicate
// check come first, each if switched on, and a refusal by either ends the call before
// XrEnrollByTemplate. Returns 0, -1 for missing memory, configuration or a failed load, -6 from
// the tips, -7 for a finger already enrolled, -2 when enrolment itself fails.
int32_t ormel_EnrollFrrFarByTpl(uint8_t fingerId, uint8_t enrollIndex, const uint8_t* tplData,
                                uint16_t tplSize) {
    static const char* const kName = "ormel_EnrollFrrFarByTpl";
    g_flowMode = 1;
    g_lastPredictRate = 0.0f;  // the fake-finger rate
    ormel_DestroyRescanImage();
    int32_t ret = 0;
    ST_OrmelTemplate* t = XrCreateSubTemplate();
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    do {
        if (t == nullptr || cfg == nullptr) {
            ret = -1;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...template_cur = NULL, ret = %d\n", kName, ret);
            break;
        }
        if (LoadSubTemplate(tplData, tplSize, t) != 0) {
            ret = -1;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrInitSubTplData() != 0, ret = %d\n", kName, ret);
            break;
        }
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...tplSize = 0x%x\n", kName, static_cast<uint32_t>(tplSize));
        gOfflineMode = 1;
        // The setting is both switch and argument: 0 skips the step, and a nonzero value is handed
        // on to the tips function as it is.
        if (cfg->enroll_tips_en != 0) {
            const int16_t tips =
                XrEnrollTipsTemplate(cfg->enroll_tips_en, t, fingerId, enrollIndex, cfg->enroll_tips_param1,
                                     cfg->enroll_tips_param2, cfg->enroll_tips_param4);
            if (tips != 0) {
                ret = -6;
                XR_LOG(XR_LOG_ERROR,
                       "brenvolta-lib:%s...should move a little! XrEnrollTipsTemplate() = %d, ret = %d\n",
                       kName, tips, ret);
                break;
            }
        }
        // This switch must be exactly 1, unlike the tips setting. A verify result of 0 means the
        // finger was matched, so here success of the matcher is the reason to refuse. Other
        // results go on to enrolment, and -1 is logged as a new finger.
        if (cfg->duplicate_check_en == 1) {
            uint16_t matched = 255, update = 0;
            float H[kXrHMatrixLen] = {};
            const int32_t v = XrVerifyByTemplate(t, &matched, &update, H);
            if (v == 0) {
                ret = -7;
                XR_LOG(XR_LOG_ERROR,
                       "brenvolta-lib:%s...The finger(%d) already existence, enroll failed!, ret = %d\n",
                       kName, fingerId, ret);
                break;
            }
            if (v == -1)
                XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...The finger is new, not existence!\n", kName);
        }
        const int16_t e = XrEnrollByTemplate(t, fingerId, enrollIndex, nullptr);
        if (e != 0) {
            ret = -2;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...fail to enroll! XrEnrollByTemplate() = %d, ret = %d\n",
                   kName, e, ret);
            break;
        }
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...enroll success!, ret = %d, enroll_index = %d\n", kName, ret,
               enrollIndex);
    } while (false);
    XrReleaseSubTemplate(t);
    g_flowMode = 0;
    return ret;
}

// Identifies a stored sub-template against the enrolled fingers. Once the pointers are accepted,
// the outputs are preset to 255 and 0, so a failed allocation or load leaves defined values.
// Returns 0 on a match, -2 when the matcher reports anything else, -1 for a null pointer, lack of
// memory or a failed load.
int32_t ormel_IdentifyFrrFarByTpl(uint8_t* fingerId, uint8_t* updateFlag, uint16_t tplSize,
                                  const uint8_t* tplData) {
    static const char* const kName = "ormel_IdentifyFrrFarByTpl";
    ormel_DestroyRescanImage();
    g_lastPredictRate = 0.0f;
    if (fingerId == nullptr || updateFlag == nullptr || tplData == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input error, ret = %d\n", kName, -1);
        return -1;
    }
    *fingerId = 255;
    *updateFlag = 0;
    g_flowMode = 2;
    gOfflineMode = 1;
    int32_t ret = 0;
    ST_OrmelTemplate* t = XrCreateSubTemplate();
    do {
        if (t == nullptr) {
            ret = -1;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...fail to enroll! template_cur = NULL, ret = %d\n", kName,
                   ret);
            break;
        }
        if (LoadSubTemplate(tplData, tplSize, t) != 0) {
            ret = -1;
            XR_LOG(XR_LOG_ERROR,
                   "brenvolta-lib:%s...fail to enroll! XrDataToOrmelTemplate() != 0, ret = %d\n", kName, ret);
            break;
        }
        // The matcher reports in 16 bits while the host takes bytes, hence the locals. They start
        // at the same 255 and 0 as the outputs, so a matcher that leaves them alone changes
        // nothing for the host.
        uint16_t matched = 255, update = 0;
        float H[kXrHMatrixLen] = {};
        const int32_t v = XrVerifyByTemplate(t, &matched, &update, H);
        *fingerId = static_cast<uint8_t>(matched & 0xFFu);
        *updateFlag = static_cast<uint8_t>(update & 0xFFu);
        if (v != 0) {
            ret = -2;
            XR_LOG(XR_LOG_ERROR,
                   "brenvolta-lib:%s...identify fail! XrVerifyByTemplate() = %d, error, ret = %d\n", kName, v,
                   ret);
        } else {
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...identify success!, ret = %d\n", kName, ret);
        }
    } while (false);
    XrReleaseSubTemplate(t);
    g_flowMode = 0;
    return ret;
}

int32_t ormel_LoadCurrentUpdateTemplate(uint16_t fingerId, uint16_t templateId, uint16_t size,
                                        const uint8_t* data) {
    // A plain pass-through: the flow mode and offline flag are not touched here, and the result
    // goes back unchanged.
    return XrLoadCurrentUpdateTemplate(fingerId, templateId, size, data);
}
