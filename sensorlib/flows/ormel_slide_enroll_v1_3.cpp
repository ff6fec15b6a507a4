// Slide enrolment versions 1 to 3 (see ormel_slide_enroll_v1_3.h).
//
// Versions 1 and 2 share one body: version 2 adds the background trim and
// copies each enrolled frame back into the algorithm buffer. The running
// enrol index starts at the caller's index and grows with each sub-template
// added, so every XrEnrollByTemplate call names the finger's next slot.
// Remaining is the record's u8 maximum minus the index, modulo 256.
#include "sensorlib/flows/ormel_slide_enroll_v1_3.h"

#include <cstring>

#include "sensorlib/assess/xr_image_checks.h"
#include "sensorlib/assess/xr_image_quality.h"
#include "sensorlib/features/xr_template.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/features/xr_verify_by_template.h"
#include "sensorlib/flows/ormel_press_enroll.h"
#include "sensorlib/flows/ormel_slide_enroll_frames.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/sensor/ormel_config_info.h"
#include "sensorlib/sensor/ormel_image_buf.h"
#include "sensorlib/sensor/ormel_lists.h"
#include "sensorlib/sensor/ormel_quality_entry.h"

namespace {

// Enrols a finger from a touch, either several frames of one slide (versions 1 and 2) or the image
// already in the record's current buffer (version 3). In the slide path, SlideEnrollV12 owns the
// template and the work buffer and PickAndEnrol does the steps: read, trim, pick, then build and
// enrol each pick. The single-image path runs a chain of checks in EnrolSingleImage, where the
// first failure ends the call. Both paths work in the shared buffers of g_fp_image_buf and take
// their limits from g_ormelConfigInfo, so one call overwrites the images of the one before.
int32_t PickAndEnrol(const char* fn, bool version2, uint8_t fingerId, uint8_t enrollIndex, uint8_t* out,
                     ST_OrmelTemplate* tpl, uint32_t size, uint8_t* work) {
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    uint8_t* current = g_fp_image_buf->g_fpImageBuf;
    uint8_t* alg = g_fp_image_buf->g_fpImageBufAlg;
    const uint16_t len = static_cast<uint16_t>(size);

    // A null work buffer is refused in here with -1, which is why the caller passes its allocation
    // on unchecked.
    const int32_t saved = XrSlideReadSaved(fn, size, work);
    if (saved != 0) return saved;
    uint32_t count = XrSlideTrimFrames(fn, "brenvolta-lib:%s...4..get_img_num = %d, get_img_index = %d\n");
    if (count == 0) return -1;

    if (version2) {
        // 5.1: frames that resemble what the read left in the algorithm buffer
        // (the last frame read, normally the empty sensor).
        for (uint32_t i = 1; i <= count; ++i) {
            ormel_get_sensor_image_buff(work, len, static_cast<uint8_t>(i));
            // The comparison needs alg exactly as the slide read left it, so nothing may write to
            // alg between the read and the end of this loop.
            if (XrCoverArea(alg, work, static_cast<uint16_t>(cfg->rows), static_cast<uint16_t>(cfg->columns),
                            0, cfg->cover_area_ratio) == 1) {
                // Frames are just marked here and removed together after the loop, so the numbers
                // 1 to count stay valid while it runs.
                ormel_set_sensor_image_invalid(static_cast<uint8_t>(i));
                XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...5.1 image %d is invalid\n", fn,
                       static_cast<int32_t>(i));
            }
        }
        ormel_delete_invalid_sensor_image();
        // The removal changes how many frames there are, so count is read again before the picks
        // are computed from it.
        count = ormel_get_sensor_image_num(nullptr);
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...6...value_num = %d\n", fn, static_cast<int32_t>(count));
        if (count == 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...NOT finger image, ret = %d\n", fn, -1);
            return -1;
        }
    }

    const uint8_t remaining = static_cast<uint8_t>(cfg->enroll_max_tpl - enrollIndex);
    // The smaller of the free slots and the per-slide limit. With enroll_max_tpl 20, enrollIndex 5
    // and one_slide_max_tpls 4, remaining is 15 and wanted is 4. When remaining is 0 nothing is
    // picked and the call returns 0.
    const uint32_t wanted = remaining < cfg->one_slide_max_tpls ? remaining : cfg->one_slide_max_tpls;
    uint8_t picks[255] = {};
    // For count 10 and wanted 4 the step is 2.5, the positions are 1.0, 3.5, 6.0 and 8.5, and the
    // picks are frames 1, 4, 6 and 9.
    const uint32_t picked = XrSlidePickFrames(count, wanted, picks);
    XR_LOG(XR_LOG_INFO,
           version2 ? "brenvolta-lib:%s...7...enroll_start_index = %d, enroll_image_num = %d\n"
                    : "brenvolta-lib:%s...5...enroll_start_index = %d, enroll_image_num = %d\n",
           fn, 1, static_cast<int32_t>(picked));

    int32_t result = 0;
    uint8_t valid = 0;
    uint8_t running = enrollIndex;
    bool duplicateChecked = false;
    for (uint32_t k = 0; k < picked; ++k) {
        const uint8_t frame = picks[k];
        ormel_get_sensor_image_buff(current, len, frame);
        // The rescan copy is taken before the build, so a frame that later fails to build or enrol
        // is in the list too.
        if (cfg->image_save_en == 1) {
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...save %d image\n", fn, frame);
            ormel_SaveRescanImage(current);
        }
        const int32_t built = XrGetTemplate(current, tpl, nullptr);
        if (built != 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrGetTemplate() = %d, error, ret = %d\n", fn, built,
                   built);
            // A failed build costs this pick but not the slide: the code is remembered and the
            // next pick is tried.
            result = built;
            continue;
        }
        // The duplicate search runs once, on the first template that was built.
        if (!duplicateChecked) {
            duplicateChecked = true;
            // This runs before the call has enrolled anything, so the search cannot match
            // sub-templates of this same slide, and returning here leaves no partial enrolment
            // behind.
            if (XrEnrollCheckDuplicate(fn, tpl) == kXrEnrollDuplicate) return kXrEnrollDuplicate;
        }
        const int32_t tEnrol = XrTimeNow();
        const int16_t enrolled = XrEnrollByTemplate(tpl, fingerId, running, out);
        XR_LOG_STEP_TIME(tEnrol, XrTimeNow(), "brenvolta-lib:%s...XrEnrollByTemplate cost time = %d ms\n",
                         fn);
        if (enrolled != 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...fail to enroll! XrEnrollByTemplate() = %d, ret = %d\n",
                   fn, enrolled, -2);
            result = -2;
            continue;
        }
        result = 0;
        ++valid;
        // Moves on after a success only, so failed picks leave no gap. With enrollIndex 3 and
        // picks 1, 4, 6, 9 where frame 4 fails to build, frames 1, 6 and 9 are enrolled at 3, 4
        // and 5.
        ++running;
        // After the loop alg therefore holds the last frame that was enrolled.
        if (version2) std::memcpy(alg, current, size);
        XR_LOG(XR_LOG_INFO,
               "brenvolta-lib:%s...img_index = %d, valid_enroll_cont = %d, enroll_index = %d, enroll_remain "
               "= %d\n",
               fn, frame, valid, running, remaining);
        if (valid >= remaining) break;
    }
    // One success is enough for a positive return, the number of sub-templates added, and failures
    // of other picks then show in the log alone. With no success it is the code of the last
    // failure.
    return valid != 0 ? valid : result;
}

// Each early exit breaks out of the do block instead of returning, so the clean-up and the closing
// call below it run whatever happened.
int32_t SlideEnrollV12(const char* fn, bool version2, uint8_t fingerId, uint8_t enrollIndex, uint8_t* out) {
    const int32_t tTotal = XrSlideFlowEnter(fn);
    int32_t result = -1;
    uint8_t* work = nullptr;
    ST_OrmelTemplate* tpl = XrCreateSubTemplate();
    do {
        if (!XrSlideFlowOpen(fn, tpl)) break;
        const uint32_t size = XrSlideFlowSizeLogged(fn, true);
        if (size == 0) break;
        work = static_cast<uint8_t*>(XrSafeAlloc(size));
        result = PickAndEnrol(fn, version2, fingerId, enrollIndex, out, tpl, size, work);
    } while (false);
    // Reached on failed starts as well, when work is still null and tpl may be.
    ormel_DestroyImage();
    XR_SAFE_FREE(work);
    XrReleaseSubTemplate(tpl);
    XrSlideFlowClose(fn, result, tTotal);
    return result;
}

// Expects the image in g_fpImageBuf on entry, since no sensor read happens here.
int32_t EnrolSingleImage(const char* fn, uint8_t fingerId, uint8_t enrollIndex, uint8_t* out,
                         ST_OrmelTemplate* tpl, uint32_t size) {
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    ST_OrmelImageBuf* set = g_fp_image_buf;
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...GetFpImage ret = %d\n", fn, 0);
    ST_FpSensorImageInfo info{};
    const int32_t measured = XrSlideSaveAndMeasure(fn, enrollIndex, &info);
    if (measured != 0) return measured;
    // From here on the checks and the build use the algorithm buffer, while g_fpImageBuf keeps the
    // image that was measured.
    std::memcpy(set->g_fpImageBufAlg, set->g_fpImageBuf, size);
    if (cfg->enroll_non_finger_detect == 1) {
        const int32_t v = ormel_EnrollNonFingerPredict(set->g_fpImageBufAlg);
        if (v != 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...NOT finger image, value = %d, ret = %d\n", fn, v, -5);
            // A failed measurement gives -5 as well, so the caller can tell the two apart only by
            // the log.
            return -5;
        }
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...image quality = %d ,threshold = %d\n", fn, info.quality,
           cfg->enroll_quality_threshold);
    // A value equal to the threshold passes: with a threshold of 30, quality 30 goes on and 29 is
    // refused. The area check below works the same way.
    if (info.quality < cfg->enroll_quality_threshold)
        return XrEnrollRefuseQuality(fn, info.quality, cfg->enroll_quality_threshold);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...image area = %d ,threshold = %d\n", fn, info.area,
           cfg->enroll_area_thr);
    if (info.area < cfg->enroll_area_thr) return XrEnrollRefuseArea(fn, info.area, cfg->enroll_area_thr);
    const int32_t built = XrGetTemplate(set->g_fpImageBufAlg, tpl, nullptr);
    // Copied before built is checked, so this buffer is refreshed even when the build fails.
    std::memcpy(set->g_fpImageBufAfterSpa, set->g_fpImageBufAlg, size);
    if (built != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrGetTemplate() = %d, error, ret = %d\n", fn, built, built);
        return built;
    }
    // Tips (the refused touch kept for a forced enrolment) and duplicate
    // search, as the press flow runs them.
    int32_t refused = XrEnrollCheckTips(fn, tpl, fingerId, enrollIndex, true);
    // The refusal code goes to the caller unchanged, and the duplicate search is then not run.
    if (refused != 0) return refused;
    refused = XrEnrollCheckDuplicate(fn, tpl);
    if (refused != 0) return refused;
    const int32_t tEnrol = XrTimeNow();
    const int16_t enrolled = XrEnrollByTemplate(tpl, fingerId, enrollIndex, out);
    XR_LOG_STEP_TIME(tEnrol, XrTimeNow(), "brenvolta-lib:%s...XrEnrollByTemplate cost time = %d ms\n", fn);
    if (enrolled != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...fail to enroll! XrEnrollByTemplate() = %d, ret = %d\n", fn,
               enrolled, -2);
        return -2;
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...enroll success!, ret = %d\n", fn, 0);
    // Success is 0 here, whereas versions 1 and 2 return the number of sub-templates added.
    return 0;
}

}  // namespace

int32_t ormel_SlideEnroll_V1(uint8_t fingerId, uint8_t enrollIndex, uint8_t* out) {
    return SlideEnrollV12("ormel_SlideEnroll_V1", false, fingerId, enrollIndex, out);
}

int32_t ormel_SlideEnroll_V2(uint8_t fingerId, uint8_t enrollIndex, uint8_t* out) {
    return SlideEnrollV12("ormel_SlideEnroll_V2", true, fingerId, enrollIndex, out);
}

int32_t ormel_SlideEnroll_V3(uint8_t fingerId, uint8_t enrollIndex, uint8_t* out) {
    static const char* const fn = "ormel_SlideEnroll_V3";
    // With keepCurrent false the template is released after the body whatever the result, so the
    // body must not leave a pointer to it anywhere that outlives the call.
    return XrSlideSingleImageFlow(fn, false, [&](ST_OrmelTemplate*& tpl, uint32_t size) {
        return EnrolSingleImage(fn, fingerId, enrollIndex, out, tpl, size);
    });
}
