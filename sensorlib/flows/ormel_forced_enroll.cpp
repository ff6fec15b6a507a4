// Forced enrolment (see ormel_forced_enroll.h).
//
// The enrolment step and the keeping of the image for the pair fake-finger
// check are press enrolment's (XrEnrollAddTemplate), so a forced touch is
// stored exactly as an accepted one. Copies between buffers of the image set
// follow the intake's size rule.
#include "sensorlib/flows/ormel_forced_enroll.h"

#include <cstring>

#include "sensorlib/assess/xr_image_checks.h"
#include "sensorlib/assess/xr_image_quality.h"
#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/features/xr_template.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/flows/ormel_flow_intake.h"
#include "sensorlib/flows/ormel_press_enroll.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/sensor/ormel_config_info.h"
#include "sensorlib/sensor/ormel_image_buf.h"
#include "sensorlib/sensor/ormel_lists.h"

namespace {

// Builds a template from one image and adds it to a finger's record at the host's request, or just
// queues the kept image for later. ormel_ForceEnroll settles which image sits in the current
// buffer and runs ormel_NoneSlideForceEnroll on it; ormel_ForceEnrollByImage copies in the
// caller's image and rates it first. Both build from the algorithm buffer, so it must be filled
// from the current one beforehand. Failures inside their do-while blocks leave by break, so that
// the release of the working template and the reset of g_flowMode still run. The outcome is
// recorded after the enrolment attempt, so the sub-template count includes its effect.
void RecordOutcome(uint8_t fingerId, uint8_t enrollIndex, int32_t ret) {
    gEnrollDebugInfo.fingerId = fingerId;
    gEnrollDebugInfo.enrollIndex = enrollIndex;
    gEnrollDebugInfo.maxNum = static_cast<uint8_t>(gFeatureMaxNum);
    gEnrollDebugInfo.minNum = static_cast<uint8_t>(gFeatureMinNum);
    gEnrollDebugInfo.forceEnrollRet = ret;
    gEnrollDebugInfo.subTplsNum = XrEnrollSubTplsNum(fingerId);
}

}  // namespace

int32_t ormel_ForceEnroll(uint8_t fingerId, uint8_t enrollIndex, uint8_t* progress) {
    gEnrollDebugInfo.fingerId = fingerId;
    gEnrollDebugInfo.enrollIndex = enrollIndex;
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    const uint8_t slideMode = cfg != nullptr ? cfg->slide_enroll_en : 0;
    // Slide versions 6 and 7 leave the refused touch in the forced-enrolment
    // buffer; the current image then holds a later frame.
    const uint32_t size = XrFlowImageBytes();
    // The size test stands before the pointer is followed, because a non-zero size vouches for the
    // buffer set. In the lower modes, or without a kept image, the current buffer is enrolled as
    // it stands.
    if (slideMode >= 6 && size != 0 && g_fp_image_buf->g_forceEnrollBuf != nullptr)
        std::memcpy(g_fp_image_buf->g_fpImageBuf, g_fp_image_buf->g_forceEnrollBuf, size);
    const int32_t ret = ormel_NoneSlideForceEnroll(fingerId, enrollIndex, progress);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...slide_enroll mode = %d, ret = %d\n", "ormel_ForceEnroll",
           slideMode, ret);
    RecordOutcome(fingerId, enrollIndex, ret);
    gEnrollDebugInfo.failed = ret != 0 ? 1 : 0;
    return ret;
}

// The result comes from the first step that fails, or from XrEnrollAddTemplate. The clean-up after
// the block runs on every path, including the one where no template could be created.
int32_t ormel_NoneSlideForceEnroll(uint8_t fingerId, uint8_t enrollIndex, uint8_t* progress) {
    static const char* const fn = "ormel_NoneSlideForceEnroll";
    const int32_t tStart = XrTimeNow();
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...enter\n", fn);
    ST_OrmelTemplate* work = XrCreateSubTemplate();
    int32_t ret = 0;
    do {
        if (work == nullptr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...template_cur = NULL, ret = %d\n", fn, -1);
            ret = -1;
            break;
        }
        g_flowMode = 1;
        // Tested before the size, since a missing buffer would also give size 0 and the caller
        // would get -1 instead of -3.
        if (g_fp_image_buf == nullptr || g_fp_image_buf->g_fpImageBuf == nullptr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...image buffer = NULL, ret = %d\n", fn, -3);
            ret = -3;
            break;
        }
        const uint32_t size = XrFlowImageBytes();
        if (size == 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...image sizes differ, ret = %d\n", fn, -1);
            ret = -1;
            break;
        }
        uint8_t* alg = g_fp_image_buf->g_fpImageBufAlg;
        // Overwrites whatever the last flow left in the algorithm buffer, so that the template
        // comes from the image now in the current buffer.
        std::memcpy(alg, g_fp_image_buf->g_fpImageBuf, size);
        int32_t t0 = XrTimeNow();
        // No quality record is passed because this path does not rate the image, unlike
        // ormel_ForceEnrollByImage.
        const int32_t built = XrGetTemplate(alg, work, nullptr);
        XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...XrGetTemplate cost time = %d ms\n", fn);
        // Copied before the result is tested, so this buffer follows the algorithm buffer even
        // when building failed.
        std::memcpy(g_fp_image_buf->g_fpImageBufAfterSpa, alg, size);
        if (built != 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrGetTemplate() = %d, error, ret = %d\n", fn, built,
                   built);
            ret = built;
            break;
        }
        t0 = XrTimeNow();
        ret = XrEnrollAddTemplate(fn, work, fingerId, enrollIndex, progress);
        XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...XrEnrollByTemplate cost time = %d ms\n", fn);
    } while (false);

    XrReleaseSubTemplate(work);
    g_flowMode = 0;
    // The list is emptied on failure too. After that it receives at most the forced-enrolment
    // image, and only with image_save_en equal to 1.
    ormel_DestroyRescanImage();
    if (g_ormelConfigInfo != nullptr && g_ormelConfigInfo->image_save_en == 1) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...save image\n", fn);
        // The size is asked for again because the exits for a missing buffer or differing sizes
        // also come through here, and the pointer must not be followed then.
        if (XrFlowImageBytes() != 0 && g_fp_image_buf->g_forceEnrollBuf != nullptr)
            ormel_SaveRescanImage(g_fp_image_buf->g_forceEnrollBuf);
    }
    XR_LOG_STEP_TIME(tStart, XrTimeNow(), "brenvolta-lib:%s...total cost time = %d ms\n", fn);
    return ret;
}

// The resets come before the null test, so even a refused call clears the feature counts, the rate
// and the debug record of the touch before.
int32_t ormel_ForceEnrollByImage(uint8_t fingerId, uint8_t enrollIndex, const uint8_t* image) {
    static const char* const fn = "ormel_ForceEnrollByImage";
    ormel_DestroyRescanImage();
    gFeatureMaxNum = 0;
    gFeatureMinNum = 0;
    g_lastPredictRate = 0.0f;  // the fake-finger rate
    // Filling with 0xFF leaves neither stored result at 0, so ormel_GetEnrollDebugText reports
    // isEnroll as False until a result of 0 is stored.
    std::memset(&gEnrollDebugInfo, 0xFF, sizeof gEnrollDebugInfo);
    if (image == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:image == NULL\n");
        return -1;
    }
    ST_OrmelTemplate* work = nullptr;
    int32_t ret = 0;
    do {
        const uint32_t size = XrFlowImageBytes();
        if (size == 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...image sizes differ or no buffers, ret = %d\n", fn, -1);
            ret = -1;
            break;
        }
        // The record is used without a null test because a non-zero size already implies that it
        // exists.
        const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
        uint8_t* current = g_fp_image_buf->g_fpImageBuf;
        uint8_t* alg = g_fp_image_buf->g_fpImageBufAlg;
        // The caller's image must hold at least size bytes; its length is not passed and cannot be
        // tested here.
        std::memcpy(current, image, size);
        if (cfg->bad_pix_mode == 2) {
            // The repair works on the current buffer before that is copied to the algorithm
            // buffer, so rating and template building both see the repaired pixels.
            const int32_t repaired = XrBadPixRepair(current, static_cast<uint16_t>(cfg->columns),
                                                    static_cast<uint16_t>(cfg->rows));
            if (repaired != 0) {
                XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrBadPixRepair() = %d...error, ret = %d\n", repaired, -2);
                ret = -2;
                break;
            }
        }
        std::memcpy(alg, current, size);
        g_flowMode = 1;
        ST_FpSensorImageInfo info;
        // Fields that the rating leaves unwritten read 255 rather than 0, which is why the test
        // below needs the return value as well as area and quality.
        std::memset(&info, 0xFF, sizeof info);
        const int32_t rated = XrGetImageQuality(current, &info);
        // Stored before the image is judged, so the quality of a refused image can still be read
        // by the host and in the debug record.
        gLastImageQuality.quality = info.quality;
        gLastImageQuality.area = info.area;
        gLastImageQuality.cond = info.cond;
        gEnrollDebugInfo.imageInfo = info;
        if (rated < 0 || info.area == 0 || info.quality == 0) {
            XR_LOG(XR_LOG_ERROR,
                   "brenvolta-lib:%s...XrGetImageQuality() = %d, error, NOT finger image, ret = %d\n", fn,
                   rated, -5);
            ret = -5;
            break;
        }
        work = XrCreateSubTemplate();
        if (work == nullptr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...template_cur = NULL, ret = %d\n", fn, -1);
            ret = -1;
            break;
        }
        const int32_t built = XrGetTemplate(alg, work, &info);
        if (built != 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrGetTemplate() = %d, error, ret = %d\n", fn, built,
                   built);
            ret = built;
            break;
        }
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...fingerId = %d, enrollIndex = %d\n", fn, fingerId,
               enrollIndex);
        uint8_t progress = 0;  // not reported by this entry
        ret = XrEnrollAddTemplate(fn, work, fingerId, enrollIndex, &progress);
    } while (false);

    // The template is created only after the rating, so work is still null here when an earlier
    // step failed.
    XrReleaseSubTemplate(work);
    RecordOutcome(fingerId, enrollIndex, ret);
    g_flowMode = 0;
    return ret;
}

int32_t ormel_SlideForceEnroll(uint8_t fingerId, uint8_t enrollIndex) {
    (void)fingerId;  // nothing is enrolled here
    // Nothing is saved without a usable size or buffer, and the returned 0 does not tell the two
    // cases apart.
    if (XrFlowImageBytes() != 0 && g_fp_image_buf->g_forceEnrollBuf != nullptr) {
        ormel_SaveEnrollImage(g_fp_image_buf->g_forceEnrollBuf);
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...save force enroll image, enroll_index = %d\n",
               "ormel_SlideForceEnroll", enrollIndex);
    }
    return 0;
}
