// Slide enrolment version 7 and the enrolment of all kept images (see
// ormel_slide_enroll_v7.h).
//
// The closing speed check reads the rescan list, whose images are numbered
// from 0; ormel_GetFpImageNum gives the last number, 255 for an empty list,
// which means no image (never 256 images).
#include "sensorlib/flows/ormel_slide_enroll_v7.h"

#include <cstring>

#include "sensorlib/assess/xr_image_quality.h"
#include "sensorlib/assess/xr_slide_consistency.h"
#include "sensorlib/features/xr_image_overlap.h"
#include "sensorlib/features/xr_template.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/features/xr_verify_by_template.h"
#include "sensorlib/flows/ormel_slide_enroll_frames.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/sensor/ormel_config_info.h"
#include "sensorlib/sensor/ormel_image_buf.h"
#include "sensorlib/sensor/ormel_lists.h"
#include "sensorlib/sensor/ormel_quality_entry.h"

namespace {

constexpr const char* kFn = "ormel_SlideEnroll_V7";

// Separate from the store of the same name in version 6, as both have internal linkage. Each
// handler that uses it fills it first, so nothing clears it between calls.
uint8_t gChosenImage[kXrSlideStoreBytes];

// The enrolment non-finger check on the analysis buffer: its verdict (0 when
// the check is off).
int32_t NotAFinger(XrSlideRun& run) {
    // The caller must have copied the image to be judged into run.analysisBuf; otherwise the
    // verdict belongs to an earlier frame.
    if (g_ormelConfigInfo->enroll_non_finger_detect != 1) return 0;
    return ormel_EnrollNonFingerPredict(run.analysisBuf);
}

// Judges the only frame left, by finger, quality, condition and valid area in that order. Physical
// area and wetness play no part in this version, and the log line prints a fixed 0 for wetness.
int32_t OneFrameLeft(XrSlideRun& run) {
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...5.5..only one image\n", kFn);
    ormel_get_sensor_image_buff(gChosenImage, static_cast<uint16_t>(run.size), 1);
    // The checks work on this copy, while the template is built from gChosenImage.
    std::memcpy(run.analysisBuf, gChosenImage, run.size);
    ST_FpSensorImageInfo info{0xFF, 0xFF, 0xFF, 0xFF};
    // A failed measurement counts as all zeros; left at 0xFF, the starting values would pass as a
    // perfect image.
    if (XrGetImageQuality(run.analysisBuf, &info) < 0) info = ST_FpSensorImageInfo{0, 0, 0, 0};
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...5.6..area = %d, quality = %d, cond = %d, wetPrcent = %d\n", kFn,
           info.area, info.quality, info.cond, 0);
    // Placed before the thresholds so that something other than a finger is reported as -5 and not
    // as a poor image.
    const int32_t v = NotAFinger(run);
    if (v != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...5.8..NOT finger image, value = %d, ret = %d\n", kFn, v, -5);
        return -5;
    }
    if (const int32_t low = XrSlideQualityCondCheck(
            kFn, info, "brenvolta-lib:%s...5.9..quality( = %d) low (Thr = %d) , ret = %d\n",
            "brenvolta-lib:%s...5.10..cond( = %d) low (Thr = %d) , ret = %d\n");
        low != 0)
        return low;
    // Strictly below: an area of 30 with a threshold of 30 is accepted here, though NoFramePassed
    // treats that same value as too small.
    if (info.area < cfg->enroll_area_thr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...5.11..ret = %d\n", kFn, -4);
        return -4;
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...5.12..get valid image, next get tpl\n", kFn);
    if (const int32_t built =
            XrSlideRunBuild(run, run.fist, gChosenImage, "brenvolta-lib:%s...5.13..template_fist, ret = %d\n",
                            "brenvolta-lib:%s...5.14...XrGetTemplateForEnroll() = %d, error, ret = %d\n");
        built != 0)
        return built;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...5.15..get first tpl\n", kFn);
    return 0;
}

// Step 8: every frame rejected; judged by the best quality and valid area.
int32_t NoFramePassed(XrSlideRun& run, uint8_t bestQuality, uint8_t bestArea) {
    // Always returns a nonzero code. The analysis buffer is not refilled here, so the finger check
    // judges the image the shared steps left in it.
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    const int32_t v = NotAFinger(run);
    if (v != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...8.3..NOT finger image, value = %d, ret = %d\n", kFn, v, -5);
        return -5;
    }
    // Equality counts as failing here and for the area below, so a best quality of 40 with a
    // threshold of 40 gives -3.
    if (bestQuality <= cfg->enroll_quality_threshold) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...8.4..maxQuality(= %d) <= thr(= %d), ret = %d\n", kFn,
               bestQuality, cfg->enroll_quality_threshold, -3);
        return -3;
    }
    if (bestArea <= cfg->enroll_area_thr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...8.5..maxValidArea(= %d) <= thr(= %d), ret = %d\n", kFn,
               bestArea, cfg->enroll_area_thr, -4);
        return -4;
    }
    // Neither best value explains the rejection, so the general code is used. The entry function
    // passes -2 on to ClosingSpeedCheck, which can still turn it into -8.
    XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...8.6...ret = %d\n", kFn, -2);
    return -2;
}

// Unlike its counterpart in version 6, this runs the non-finger check before the build, which is
// why the frame is also copied into the analysis buffer.
int32_t OneFramePassed(XrSlideRun& run) {
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...10.1..only one image\n", kFn);
    ormel_get_sensor_image_buff(gChosenImage, static_cast<uint16_t>(run.size), 1);
    std::memcpy(run.analysisBuf, gChosenImage, run.size);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...10.2..get valid image\n", kFn);
    const int32_t v = NotAFinger(run);
    if (v != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...10.4..NOT finger image, value = %d, ret = %d\n", kFn, v, -5);
        return -5;
    }
    if (const int32_t built =
            XrSlideRunBuild(run, run.fist, gChosenImage, "brenvolta-lib:%s...10.5..template_fist, ret = %d\n",
                            "brenvolta-lib:%s...10.6...XrGetTemplate() = %d, error, ret = %d\n");
        built != 0)
        return built;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...10.7..get first tpl\n", kFn);
    return 0;
}

// Needs n of at least 2: with n = 4, frame 3 goes into run.end and frame 4 into run.fist. Each
// frame must pass the finger check before its template is built, so one bad frame of the two
// refuses the slide.
int32_t LastTwoFrames(XrSlideRun& run, uint32_t n) {
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    const uint16_t len = static_cast<uint16_t>(run.size);
    ormel_get_sensor_image_buff(run.readBuf, len, static_cast<uint8_t>(n - 1));
    std::memcpy(run.analysisBuf, run.readBuf, run.size);
    int32_t v = NotAFinger(run);
    if (v != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...11.1..NOT finger image, value = %d, ret = %d\n", kFn, v, -5);
        return -5;
    }
    if (const int32_t built =
            XrSlideRunBuild(run, run.end, run.readBuf, "brenvolta-lib:%s...11.2..template_end, ret = %d\n",
                            "brenvolta-lib:%s...11.3...XrGetTemplate() = %d, error, ret = %d\n");
        built != 0)
        return built;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...11.4..get end tpl\n", kFn);
    ormel_get_sensor_image_buff(gChosenImage, len, static_cast<uint8_t>(n));
    // Replaces the earlier frame in the analysis buffer; without it the second check would judge
    // frame n - 1 again.
    std::memcpy(run.analysisBuf, gChosenImage, run.size);
    v = NotAFinger(run);
    if (v != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...12.1..NOT finger image, value = %d, ret = %d\n", kFn, v, -5);
        return -5;
    }
    if (const int32_t built = XrSlideRunBuild(
            run, run.fist, gChosenImage, "brenvolta-lib:%s...12.2...template_fist, ret = %d\n",
            "brenvolta-lib:%s...12.3..XrGetTemplate() = %d, error, ret = %d\n");
        built != 0)
        return built;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...12.4..get first tpl\n", kFn);
    // Earlier frame first, later frame second. XrSlideSpeedVerdict turns the measure into this
    // function's result.
    const int32_t speed = XrIsGetRequiredImage(run.end, run.fist, cfg->slide_enroll_speed_thr);
    return XrSlideSpeedVerdict(kFn, speed);
}

// What version 7 adds to the shared steps.
XrSlideVersion Version7() {
    // imageInfo and stores keep their defaults, since NoFramePassed here works from the best
    // values it is given and not from stored images.
    XrSlideVersion v;
    v.oneLeft = OneFrameLeft;
    v.nonePassed = NoFramePassed;
    v.onePassed = OneFramePassed;
    v.lastTwo = LastTwoFrames;
    return v;
}

// Step 17: each consecutive pair of the rescan list; a pair that disagrees
// makes the result -8.
int32_t ClosingSpeedCheck(XrSlideRun& run, int32_t result) {
    // A run that ended before its buffers were allocated has nothing to read into, so its result
    // stands.
    if (run.readBuf == nullptr || run.analysisBuf == nullptr) return result;
    uint8_t lastOut = 0;
    const uint8_t last = ormel_GetFpImageNum(&lastOut);
    if (last == 255) return result;  // an empty list, not 256 images
    // Widened before adding 1 so the sum is not cut to a byte: last = 254 gives 255 images.
    const uint32_t m = uint32_t{last} + 1;
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    const uint16_t len = static_cast<uint16_t>(run.size);
    // With last = 3, m is 4 and the pairs are 0-1, 1-2 and 2-3. A single image gives m = 1 and no
    // pair, so the result stands.
    for (uint32_t k = 0; k + 1 < m; ++k) {
        ormel_GetFpImageBuffOnly(run.analysisBuf, len, static_cast<uint8_t>(k));
        ormel_GetFpImageBuffOnly(run.readBuf, len, static_cast<uint8_t>(k + 1));
        const int32_t t0 = XrTimeNow();
        const int32_t r = XrEnrollSpeedFastJustify(run.analysisBuf, run.readBuf, cfg->columns, cfg->rows);
        XR_LOG_STEP_TIME(t0, XrTimeNow(),
                         "brenvolta-lib:%s...17.3..XrEnrollSpeedFastJustify cost time = %d ms\n", kFn);
        // 1 and 2 both mean the pair disagrees, and the first such pair ends the search. Any other
        // value moves on to the next pair.
        if (r == 1 || r == 2) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...17.4..speed > thr, move too fast! ret = %d\n", kFn, -8);
            return -8;
        }
    }
    return result;
}

}  // namespace

// Runs the shared steps with this version's handlers, then looks once more at some failures before
// cleaning up. As in version 6, a missing configuration record gives -1 without running a step.
int32_t ormel_SlideEnroll_V7(uint8_t fingerId, uint8_t enrollIndex, uint8_t* out) {
    const int32_t tTotal = XrSlideFlowEnter(kFn);
    XrSlideRun run;
    run.fn = kFn;
    run.chosen = gChosenImage;
    int32_t result =
        g_ormelConfigInfo != nullptr ? XrSlideRunSteps(run, Version7(), fingerId, enrollIndex, out) : -1;
    // Only these failures may really have been caused by speed. Success is left alone, and so are
    // -3, -4 and -5, which already name a reason in the image: -6 can become -8, but -4 stays -4.
    if (result == -1 || result == -2 || result == -6 || result == -7 || result == -8)
        result = ClosingSpeedCheck(run, result);
    // Must follow ClosingSpeedCheck, which still reads images into the run's buffers.
    XrSlideRunFinish(run);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...16.4..leave, ret = %d\n", kFn, result);
    XR_LOG_STEP_TIME(tTotal, XrTimeNow(), "brenvolta-lib:%s...total cost time = %d ms\n", kFn);
    return result;
}

// Tries every collected image in turn and skips those that fail, so one bad image does not spoil
// the rest. Returns the number enrolled, or a nonzero code when none was.
int32_t ormel_SlideEnrollAllImage(uint8_t fingerId) {
    static const char* const fn = "ormel_SlideEnrollAllImage";
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...enter\n", fn);
    const int32_t tTotal = XrTimeNow();
    int32_t result = -1;
    // One record serves all images and is rebuilt on each pass, so it is released once at the end.
    ST_OrmelTemplate* tpl = XrCreateSubTemplate();
    do {
        if (!XrSlideFlowOpen(fn, tpl)) break;
        const uint32_t n = ormel_GetEnrollImageNum();
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...enroll image count = %d\n", fn, static_cast<int32_t>(n));
        // An empty list is an error, not a success with 0 images.
        if (n == 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...ormel_GetListNodeNumber() = 0, error, ret = %d\n", fn,
                   -1);
            break;
        }
        const uint32_t size = XrSlideFlowSizeLogged(fn, false);
        if (size == 0) break;
        // Each image is read into the shared algorithm buffer, so whatever that held before the
        // call is lost.
        uint8_t* alg = g_fp_image_buf->g_fpImageBufAlg;
        // Moves on only after a success, which keeps the indexes free of gaps: if the second of
        // three images fails, the first and third get 0 and 1 and the call returns 2.
        uint8_t enrolIndex = 0;
        uint8_t reserved = 0;
        for (uint32_t i = 1; i <= n; ++i) {
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...enroll cnt = %d\n", fn, static_cast<int32_t>(i));
            // This list is numbered from 1, unlike the rescan list read by ClosingSpeedCheck.
            ormel_GetEnrollImageBuff(alg, static_cast<uint16_t>(size), static_cast<uint8_t>(i));
            int32_t t0 = XrTimeNow();
            const int32_t built = XrGetTemplate(alg, tpl, nullptr);
            XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...XrGetTemplate cost time = %d ms\n", fn);
            if (built != 0) {
                // Remembered in case no image is enrolled; a later image overwrites it.
                result = built;
                XR_LOG(XR_LOG_WARN, "brenvolta-lib:%s...XrGetTemplate() = %d, error, ret = %d\n", fn, built,
                       built);
                continue;
            }
            t0 = XrTimeNow();
            const int16_t enrolled = XrEnrollByTemplate(tpl, fingerId, enrolIndex, &reserved);
            XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...XrEnrollByTemplate cost time = %d ms\n",
                             fn);
            if (enrolled != 0) {
                result = -2;
                XR_LOG(XR_LOG_WARN,
                       "brenvolta-lib:%s...fail to enroll! XrEnrollByTemplate() = %d, index = %d, ret = %d\n",
                       fn, enrolled, static_cast<int32_t>(i), -2);
                continue;
            }
            result = 0;
            ++enrolIndex;
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...enroll success!, enroll_ok_cnt = %d, enroll_index = %d\n",
                   fn, enrolIndex, enrolIndex);
        }
        // One success outweighs all failures: a success followed by a refused image leaves -2 in
        // result, which becomes 1 here. With no success, the code of the last image stands.
        if (enrolIndex > 0) result = enrolIndex;
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...enroll_success_cnt = %d, ret = %d\n", fn, enrolIndex, result);
    } while (false);
    // Reached by every path, failures included, so the cleanup does not depend on how many images
    // were enrolled.
    ormel_DestroyEnrollImage();
    ormel_DestroyImageTpl();
    XrReleaseSubTemplate(tpl);
    XrReleaseSubTemplate(g_lastEnrollTemplate);
    // Cleared because JudgeImage and JudgeSlide take a non-null pointer as a template to compare
    // with. Left set, it would point to the released record when the next finger is enrolled.
    g_lastEnrollTemplate = nullptr;
    g_flowMode = 0;
    XR_LOG_STEP_TIME(tTotal, XrTimeNow(), "brenvolta-lib:%s...total cost time = %d ms\n", fn);
    return result;
}
