// Slide enrolment versions 4 and 5 (see ormel_slide_enroll_v4_5.h).
//
// Quick templates filter their image in place, so what goes into the
// enrol-image list, the rescan list and g_forceEnrollBuf is always the image
// as it was taken (version 4: the algorithm copy made first; version 5: the
// frame fetched again from the saved-image list), never the filtered one the
// template was built from: the later enrolment builds its own templates.
// Fast-slide acceptance is the record's byte after the cover threshold
// (spare_option), written by ormel_SetSlideEnrollFastEn.
#include "sensorlib/flows/ormel_slide_enroll_v4_5.h"

#include <cstring>

#include "sensorlib/assess/xr_image_quality.h"
#include "sensorlib/features/xr_image_overlap.h"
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

// Without a configuration record the call does nothing and the value is lost, so the record has to
// exist first. JudgeSlide only compares the stored byte with 0, so 1 and 7 both accept fast
// slides.
void ormel_SetSlideEnrollFastEn(uint8_t v) {
    if (g_ormelConfigInfo != nullptr) g_ormelConfigInfo->spare_option = v;
}

namespace {

// Overlap rule: true when the new template overlaps the kept one at or above
// the threshold (XrIsGetRequiredImage 0).
bool TooClose(const char* fn, const ST_OrmelTemplate* kept, const ST_OrmelTemplate* t, uint8_t thr) {
    // Only a return of exactly 0 counts as too close; any other value lets the new template pass.
    const int32_t t0 = XrTimeNow();
    const int32_t r = XrIsGetRequiredImage(kept, t, thr);
    XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...XrIsGetRequiredImage cost time = %d ms\n", fn);
    return r == 0;
}

// The order of the checks decides which code a bad image gets: measuring, non-finger, quality,
// area, template, overlap, duplicate. Nothing is kept until all have passed, so a refusal leaves
// the enrol-image list and the kept template alone. tpl is a reference to the caller's pointer
// because XrSlideKeepTemplate takes the record over on success.
int32_t JudgeImage(const char* fn, uint8_t enrollIndex, ST_OrmelTemplate*& tpl, uint32_t size) {
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    ST_OrmelImageBuf* set = g_fp_image_buf;
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...GetFpImage ret = %d\n", fn, 0);
    // This copy must come before XrGetQuickTemplate, which filters g_fpImageBuf in place. It later
    // restores the current image and is the source for g_forceEnrollBuf.
    std::memcpy(set->g_fpImageBufAlg, set->g_fpImageBuf, size);
    ST_FpSensorImageInfo info{};
    const int32_t measured = XrSlideSaveAndMeasure(fn, enrollIndex, &info);
    if (measured != 0) return measured;
    // Only the value 1 turns the check on. It runs before the thresholds, so an image that is no
    // finger gets -5 even if its quality is low too.
    if (cfg->enroll_non_finger_detect == 1) {
        const int32_t v = ormel_EnrollNonFingerPredict(set->g_fpImageBuf);
        if (v != 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...NOT finger image, value = %d, ret = %d\n", fn, v, -5);
            return -5;
        }
    }
    // An image exactly at a threshold passes: with a threshold of 40, quality 40 goes on and 39 is
    // refused. The area test below works the same way.
    if (info.quality < cfg->enroll_quality_threshold)
        return XrEnrollRefuseQuality(fn, info.quality, cfg->enroll_quality_threshold);
    if (info.area < cfg->enroll_area_thr) return XrEnrollRefuseArea(fn, info.area, cfg->enroll_area_thr);
    const int32_t built = XrGetQuickTemplate(set->g_fpImageBuf, tpl);
    // The quick template filtered the current image: give it back as taken.
    std::memcpy(set->g_fpImageBuf, set->g_fpImageBufAlg, size);
    // Tested only after the image has been restored, so a failed build does not leave a half
    // filtered image in the current buffer.
    if (built != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrGetTemplate() = %d, error, ret = %d\n", fn, built, built);
        return built;
    }
    // The first image of an enrolment has no kept template to compare with and skips the overlap
    // rule.
    if (cfg->enroll_tips_en != 0 && g_lastEnrollTemplate != nullptr &&
        TooClose(fn, g_lastEnrollTemplate, tpl, cfg->slide_arealap_thr)) {
        std::memcpy(set->g_forceEnrollBuf, set->g_fpImageBufAlg, size);
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...should move a little! thr = %d, ret = %d\n", fn,
               cfg->slide_arealap_thr, -6);
        return -6;
    }
    if (XrEnrollCheckDuplicate(fn, tpl) == kXrEnrollDuplicate) return kXrEnrollDuplicate;
    // From here on nothing can refuse the image. The template and the image are kept together, so
    // the next overlap test measures against the image collected last.
    XrSlideKeepTemplate(tpl);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...save tpl\n", fn);
    ormel_SaveEnrollImage(set->g_fpImageBuf);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...save %d enroll image\n", fn, enrollIndex);
    return 0;
}

// Every trimmed frame to the rescan list when image saving is on.
void SaveAllFrames(const char* fn, uint8_t* work, uint32_t count, uint32_t size) {
    // Callers lose the content of work when saving is on, since each frame is read through it.
    if (g_ormelConfigInfo->image_save_en != 1) return;
    // The saved-image list is numbered from 1, and the number is passed as a byte, so count has to
    // stay within 255.
    for (uint32_t i = 1; i <= count; ++i) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...save %d image\n", fn, static_cast<int32_t>(i));
        ormel_get_sensor_image_buff(work, static_cast<uint16_t>(size), static_cast<uint8_t>(i));
        ormel_SaveRescanImage(work);
    }
}

// Frame `number` of the saved list into work, as read.
void Fetch(uint8_t* work, uint32_t size, uint32_t number) {
    ormel_get_sensor_image_buff(work, static_cast<uint16_t>(size), static_cast<uint8_t>(number));
}

// Works in two stages: the first frame alone decides overlap and duplicate, then the first and
// last frames together decide the speed. Images and template are kept only after the last possible
// refusal. Returns the number of images to count, or a negative code.
int32_t JudgeSlide(const char* fn, uint8_t enrollIndex, ST_OrmelTemplate*& first, ST_OrmelTemplate*& last,
                   uint32_t size, uint8_t* work) {
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    ST_OrmelImageBuf* set = g_fp_image_buf;
    // Enrolments still open, held in a byte: a maximum of 20 at index 18 gives 2. enrollIndex must
    // not exceed the maximum, or the subtraction wraps to a large count.
    const uint8_t remaining = static_cast<uint8_t>(cfg->enroll_max_tpl - enrollIndex);
    int32_t result = 0;

    const int32_t saved = XrSlideReadSaved(fn, size, work);
    if (saved != 0) return saved;
    const uint32_t count =
        XrSlideTrimFrames(fn, "brenvolta-lib:%s...4..get_img_num = %d, get_img_index = %d\n");
    if (count == 0) return -1;

    Fetch(work, size, 1);
    int32_t built = XrGetQuickTemplate(work, first);
    if (built != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrGetTemplate() = %d, error, ret = %d\n", fn, built, built);
        return built;
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...5..get first tpl\n", fn);
    if (cfg->enroll_tips_en != 0 && g_lastEnrollTemplate != nullptr &&
        TooClose(fn, g_lastEnrollTemplate, first, cfg->slide_arealap_thr)) {
        // Fetched straight from the list because work now holds the filtered frame.
        Fetch(set->g_forceEnrollBuf, size, 1);
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...6.should move a little! thr = %d, ret = %d\n", fn,
               cfg->slide_arealap_thr, -6);
        SaveAllFrames(fn, work, count, size);
        return -6;
    }
    if (cfg->duplicate_check_en == 1) {
        // 0 means the finger was found and -1 that it is new. Any other value also lets the slide
        // continue, just without a log line.
        const int32_t r = XrSlideDuplicateSearch(fn, first);
        if (r == 0) {
            XR_LOG(XR_LOG_ERROR,
                   "brenvolta-lib:%s...7.The finger already existence, enroll failed!, ret = %d\n", fn, -7);
            SaveAllFrames(fn, work, count, size);
            return -7;
        }
        if (r == -1) XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...The finger is new, not existence!\n", fn);
    }
    // One frame gives no pair to measure speed with, so it is accepted as it is. It is fetched
    // again because building the template filtered work.
    if (count == 1) {
        Fetch(work, size, 1);
        ormel_SaveEnrollImage(work);
        XrSlideKeepTemplate(first);
        // Only one image is saved, yet it counts as two while there is room: remaining 5 returns
        // 2, remaining 1 returns 1.
        result = remaining >= 2 ? 2 : 1;
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...8.normall enroll, enroll cnt = %d\n", fn, result);
        if (cfg->image_save_en == 1) {
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...save %d image\n", fn, enrollIndex);
            ormel_SaveRescanImage(work);
        }
        return result;
    }

    Fetch(work, size, count);
    built = XrGetQuickTemplate(work, last);
    if (built != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrGetTemplate() = %d, error, ret = %d\n", fn, built, built);
        return built;
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...9..get last tpl\n", fn);
    uint32_t collected = 0;
    const int32_t tSpeed = XrTimeNow();
    // The same overlap measure as in TooClose, read the other way: 0 means the first and last
    // frames still overlap enough, so the finger moved slowly.
    const int32_t speed = XrIsGetRequiredImage(first, last, cfg->slide_enroll_speed_thr);
    XR_LOG_STEP_TIME(tSpeed, XrTimeNow(), "brenvolta-lib:%s...XrIsGetRequiredImage cost time = %d ms\n", fn);
    // A slow slide adds little new area, so one frame, the last, stands for all of it, whatever
    // remaining says.
    if (speed == 0) {
        Fetch(work, size, count);
        ormel_SaveEnrollImage(work);
        collected = 1;
        XR_LOG(XR_LOG_INFO,
               "brenvolta-lib:%s...10..speed < thr, slide_enroll_cont = %d, save %d enroll image\n", fn, 1,
               enrollIndex);
        if (cfg->image_save_en == 1) {
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...save %d image\n", fn, enrollIndex);
            ormel_SaveRescanImage(work);
        }
    } else if (cfg->spare_option == 0) {
        // Refused before anything was collected, so the list and the kept template stay as they
        // were.
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...11.speed > thr, move too fast! ret = %d\n", fn, -8);
        SaveAllFrames(fn, work, count, size);
        return -8;
    } else {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...get_img_num = %d, enroll_remain = %d\n", fn,
               static_cast<int32_t>(count), remaining);
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...image_space = %f\n", fn,
               static_cast<double>(XrSlidePickStep(count, remaining)));
        // One slot for each value a byte-sized remaining can ask for.
        uint8_t picks[255] = {};
        const uint32_t picked = XrSlidePickFrames(count, remaining, picks);
        // Follows the enrol index for the log lines only; the result comes from collected.
        uint8_t running = enrollIndex;
        for (uint32_t k = 0; k < picked; ++k) {
            Fetch(work, size, picks[k]);
            ormel_SaveEnrollImage(work);
            ++collected;
            ++running;
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...speed > thr, enroll_cont = %d, save %d enroll image\n",
                   fn, static_cast<int32_t>(collected), picks[k]);
            if (cfg->image_save_en == 1) {
                XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...save %d image\n", fn, running);
                ormel_SaveRescanImage(work);
            }
        }
    }
    // Slow and accepted fast slides both end here: the last frame's template becomes the one the
    // next call is compared with, while first is left for the caller to release.
    XrSlideKeepTemplate(last);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...save tpl\n", fn);
    // result is still 0 at this point, so a fast slide with no picks returns 0.
    return collected != 0 ? static_cast<int32_t>(collected) : result;
}

}  // namespace

int32_t ormel_SlideEnroll_V4(uint8_t enrollIndex) {
    static const char* const fn = "ormel_SlideEnroll_V4";
    // The lambda holds enrollIndex by reference, so the flow has to call it before this function
    // returns, not store it.
    return XrSlideSingleImageFlow(fn, true, [&](ST_OrmelTemplate*& tpl, uint32_t size) {
        return JudgeImage(fn, enrollIndex, tpl, size);
    });
}

// Each early break falls through to the same cleanup with result still -1, so a new failure path
// should break too and not return.
int32_t ormel_SlideEnroll_V5(uint8_t enrollIndex) {
    static const char* const fn = "ormel_SlideEnroll_V5";
    const int32_t tTotal = XrSlideFlowEnter(fn);
    int32_t result = -1;
    uint8_t* work = nullptr;
    ST_OrmelTemplate* first = XrCreateSubTemplate();
    ST_OrmelTemplate* last = nullptr;
    do {
        if (first == nullptr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...template_fist = NULL, ret = %d\n", fn, -1);
            break;
        }
        last = XrCreateSubTemplate();
        if (last == nullptr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...template_end = NULL, ret = %d\n", fn, -1);
            break;
        }
        g_flowMode = 1;
        const uint32_t size = XrSlideFlowSizeLogged(fn, true);
        if (size == 0) break;
        work = static_cast<uint8_t*>(XrSafeAlloc(size));
        // first and last go in by reference, so the releases below act on whatever
        // XrSlideKeepTemplate left in these pointers. Passing copies would release the record that
        // is now the kept template.
        result = JudgeSlide(fn, enrollIndex, first, last, size, work);
    } while (false);
    XR_SAFE_FREE(work);
    XrSlideReleaseTemplate(first);
    XrSlideReleaseTemplate(last);
    XrSlideFlowClose(fn, result, tTotal);
    return result;
}
