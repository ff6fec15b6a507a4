// Slide identification (see ormel_slide_identify.h). Every exit goes through
// one cleanup block: interrupt mode restored, saved-image list emptied, both
// templates released, g_flowMode 0.
#include "sensorlib/flows/ormel_slide_identify.h"

#include <cstring>

#include "sensorlib/assess/xr_image_quality.h"
#include "sensorlib/features/xr_image_overlap.h"
#include "sensorlib/features/xr_template.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/features/xr_verify_by_template.h"
#include "sensorlib/flows/ormel_flow_intake.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/sensor/ormel_config_info.h"
#include "sensorlib/sensor/ormel_image_buf.h"
#include "sensorlib/sensor/ormel_lists.h"
#include "sensorlib/sensor/ormel_quality_entry.h"

// Runs up to image_rescan_cnt passes over the algorithm image and reports the first match against
// the enrolled fingers. Each pass goes from the cheap checks to the costly ones: finger test,
// quality and area, sub-template, overlap with the first valid pass, then the match. Too small an
// area, too much overlap or a failed match leads to another pass while one is left, whereas a
// non-finger, a missing quality record or a failed template build ends the run at once. The
// template of the first valid pass stays the reference that later passes are compared with.
int32_t ormel_SildeIdentify(uint8_t* fingerId, uint8_t* updateFlag) {
    static const char* const fn = "ormel_SildeIdentify";
    const int32_t tStart = XrTimeNow();
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...enter\n", fn);
    // Returns directly instead of through cleanup, since no state has changed yet. It has to stay
    // ahead of the reads through the configuration and image buffer pointers below.
    if (fingerId == nullptr || updateFlag == nullptr || XrFlowImageBytes() == 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input error or image sizes differ, ret = %d\n", fn, -1);
        return -1;
    }
    ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    const uint32_t size = XrFlowImageBytes();
    uint8_t* const alg = g_fp_image_buf->g_fpImageBufAlg;
    g_flowMode = 2;
    const uint8_t savedInterrupt = cfg->interrupt_mode;
    const uint8_t rescanCnt = cfg->image_rescan_cnt;
    const uint16_t areaThr = cfg->verify_area_thr;

    // Locals that live up to the cleanup label are initialised before the goto below, because C++
    // rejects a jump past an initialised variable into its scope.
    int32_t ret = -2;
    ST_OrmelTemplate* first = nullptr;
    ST_OrmelTemplate* cur = XrCreateSubTemplate();
    uint8_t pass = 0;
    uint8_t valid = 0;
    if (cur == nullptr) {
        ret = -1;
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...template_cur = NULL, ret = %d\n", fn, ret);
        goto cleanup;
    }
    for (;;) {
        ++pass;
        // A count of 0 behaves like 1, as pass is already 1 here. Both values are 8 bits wide, so
        // even a count of 255 is reached before pass could wrap.
        const bool last = pass >= rescanCnt;
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...verify %d times\n", fn, pass);
        // Saved ahead of the checks, so rejected images enter the list too.
        if (cfg->image_save_en == 1) {
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...save %d image\n", fn, pass);
            ormel_SaveRescanImage(alg);
        }
        if (cfg->identify_non_finger_detect == 1) {
            const int32_t v = ormel_IdentifyNonFingerPredict(alg);
            if (v != 0) {
                ret = -5;
                XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...NOT finger image, value = %d, ret = %d\n", fn, v,
                       ret);
                break;
            }
        }
        ST_FpSensorImageInfo info;
        // Gives the record a fixed content, so a field the quality call leaves unwritten holds no
        // stack leftovers.
        std::memset(&info, 0xFF, sizeof info);
        if (XrGetImageQuality(alg, &info) < 0) {
            ret = -5;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrGetImageQuality error, ret = %d\n", fn, ret);
            break;
        }
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...image area = %d, threshold = %d\n", fn, info.area, areaThr);
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...image quality = %d, threshold = %d\n", fn, info.quality,
               cfg->verify_quality_threshold);
        // At most the threshold is too little (not below).
        if (info.area <= areaThr) {
            // The last pass alone decides the code: with a count of 3, two failed matches followed
            // by too small an area give -4, not -2.
            if (last) {
                ret = -4;
                XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...identify fail! , error, ret = %d\n", fn, ret);
                break;
            }
            cfg->interrupt_mode = 0;
            XR_LOG(XR_LOG_WARN, "brenvolta-lib:%s...current image area = 0, rescan again\n", fn);
            continue;
        }
        // Counts passes with enough area, not all passes, so it can lag behind pass.
        ++valid;
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...validImage = %d\n", fn, valid);
        int32_t built;
        if (valid == 1) {
            first = XrCreateSubTemplate();
            if (first == nullptr) {
                ret = -1;
                XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...template_first = NULL, ret = %d\n", fn, ret);
                break;
            }
            built = XrGetTemplate(alg, first, &info);
        } else {
            // Each later valid pass builds into cur again, while first keeps its content.
            built = XrGetTemplate(alg, cur, &info);
        }
        // Runs before the build result is tested, so the copy is refreshed even when the build
        // failed.
        std::memcpy(g_fp_image_buf->g_fpImageBufAfterSpa, alg, size);
        if (built != 0) {
            ret = built;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrGetTemplate() = %d, error, ret = %d\n", fn, built,
                   ret);
            break;
        }
        if (pass >= 2 && first != nullptr) {
            // When the first valid pass is this one, cur is still empty: no
            // match, so the rule lets the pass through.
            if (XrIsGetRequiredImage(first, cur, cfg->rescan_overlap_area_thr) == 0) {
                if (!last) {
                    cfg->interrupt_mode = 0;
                    XR_LOG(
                        XR_LOG_WARN,
                        "brenvolta-lib:%s...current tpl and first tpl overlap area > overlap_area_thr(=%d), "
                        "rescan again\n",
                        fn, cfg->rescan_overlap_area_thr);
                    continue;
                }
                XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...the last image, need verify!\n", fn);
            } else {
                XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...get the usefully image! (rescan times = %d)\n", fn,
                       pass);
            }
        }
        // Local results keep the caller's outs untouched until a match is certain.
        uint16_t fid = 255;
        uint16_t upd = 0;
        H_matrix H = {};
        // Picks the template built in this pass. If pass 1 had too little area, pass 2 has valid 1
        // and matches first, and pass 3 matches cur.
        const int32_t vr = XrVerifyByTemplate(valid == 1 ? first : cur, &fid, &upd, H);
        // Every nonzero code counts as no match; its value survives only in the log.
        if (vr != 0) {
            if (last) {
                ret = -2;
                XR_LOG(XR_LOG_ERROR,
                       "brenvolta-lib:%s...identify fail! XrVerifyByTemplate() = %d, error, ret = %d\n", fn,
                       vr, ret);
                break;
            }
            cfg->interrupt_mode = 0;
            XR_LOG(XR_LOG_WARN,
                   "brenvolta-lib:%s...identify fail! XrVerifyByTemplate() = %d, error, ret = %d, rescan "
                   "again\n",
                   fn, vr, -2);
            continue;
        }
        ret = 0;
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...identify success!, ret = %d\n", fn, ret);
        *fingerId = static_cast<uint8_t>(fid);
        *updateFlag = static_cast<uint8_t>(upd);
        break;
    }

cleanup:
    cfg->interrupt_mode = savedInterrupt;
    ormel_DestroyImage();
    // Either pointer may be null here: both when creating cur failed, first alone when no pass had
    // enough area.
    XrReleaseSubTemplate(cur);
    XrReleaseSubTemplate(first);
    g_flowMode = 0;
    XR_LOG_STEP_TIME(tStart, XrTimeNow(), "brenvolta-lib:%s...total cost time = %d ms\n", fn);
    return ret;
}
