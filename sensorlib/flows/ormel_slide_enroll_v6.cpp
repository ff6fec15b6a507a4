// Slide enrolment version 6 (see ormel_slide_enroll_v6.h).
//
// The first, last, best and chosen images live in fixed stores zeroed at the
// start of each call, so a run whose frames all have quality 0 explains a
// blank best image. Thresholds: physical area fails at or below its
// threshold, quality, condition and valid area fail strictly below theirs,
// wetness fails strictly above the wet threshold (compared signed).
#include "sensorlib/flows/ormel_slide_enroll_v6.h"

#include <cstring>

#include "sensorlib/assess/xr_image_checks.h"
#include "sensorlib/assess/xr_image_quality.h"
#include "sensorlib/features/xr_image_overlap.h"
#include "sensorlib/features/xr_template.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/flows/ormel_flow_intake.h"
#include "sensorlib/flows/ormel_slide_enroll_frames.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/sensor/ormel_config_info.h"
#include "sensorlib/sensor/ormel_image_buf.h"
#include "sensorlib/sensor/ormel_lists.h"

namespace {

constexpr const char* kFn = "ormel_SlideEnroll_V6";

// The fixed stores of one call (single-threaded library).
uint8_t gFirstImage[kXrSlideStoreBytes];
// Filled through the stores given in Version6 and read by NoFramePassed, which compares it with
// the first image to judge speed.
uint8_t gLastImage[kXrSlideStoreBytes];
// NoFramePassed measures this image to find the reason for a failure.
uint8_t gBestImage[kXrSlideStoreBytes];
// Holds the frame the template in run.fist is built from. It is not zeroed at the start of a call,
// because each handler that uses it fills it first.
uint8_t gChosenImage[kXrSlideStoreBytes];

// The zeros matter: they are what a failed quality measurement reports.
struct Measures {
    ST_FpSensorImageInfo info{0, 0, 0, 0};
    int32_t phy = 0;
    int32_t wet = 0;
};

// Measures a copy in the analysis buffer, so the image passed in stays fit for building a
// template. Whatever the analysis buffer held before is lost.
Measures Measure(XrSlideRun& run, const uint8_t* image) {
    Measures m;
    std::memcpy(run.analysisBuf, image, run.size);
    ST_FpSensorImageInfo info{0xFF, 0xFF, 0xFF, 0xFF};
    // On a negative return the values in info are dropped and m.info stays all 0, which falls
    // below any threshold above 0. Physical area and wetness are still measured.
    if (XrGetImageQuality(run.analysisBuf, &info) >= 0) m.info = info;
    m.phy = XrGetPhyArea(run.analysisBuf);
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    m.wet = XrGetWetPercent(run.analysisBuf, static_cast<uint16_t>(cfg->columns),
                            static_cast<uint16_t>(cfg->rows));
    return m;
}

// Converting to signed first keeps the comparison with m.wet signed, so a negative wetness does
// not turn into a huge number above the threshold.
int32_t WetThr() { return static_cast<int32_t>(g_ormelConfigInfo->wet_thr); }

// Handles a slide thinned to a single frame, which has not been judged yet: it must pass all
// thresholds here before its template is built. The order of the tests decides which reason is
// reported when several fail.
int32_t OneFrameLeft(XrSlideRun& run) {
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...5.5..only one image\n", kFn);
    ormel_get_sensor_image_buff(gChosenImage, static_cast<uint16_t>(run.size), 1);
    const Measures m = Measure(run, gChosenImage);
    XR_LOG(XR_LOG_INFO,
           "brenvolta-lib:%s...5.6..phyArea = %d, area = %d, quality = %d, cond = %d, wetPrcent = %d\n", kFn,
           m.phy, m.info.area, m.info.quality, m.info.cond, m.wet);
    // Equal is refused here, unlike the valid area below: with both thresholds at 50, a physical
    // area of 50 fails and a valid area of 50 passes.
    if (m.phy <= cfg->slide_area_thr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...5.19..area is small, ret = %d\n", kFn, -4);
        return -4;
    }
    if (const int32_t low = XrSlideQualityCondCheck(
            kFn, m.info, "brenvolta-lib:%s...5.7..quality( = %d) low (Thr = %d) , ret = %d\n",
            "brenvolta-lib:%s...5.9..cond( = %d) low (Thr = %d) , ret = %d\n");
        low != 0)
        return low;
    if (m.info.area < cfg->enroll_area_thr) {
        // A small valid area is blamed on wetness when the finger is wet: with a threshold of 60,
        // wetness 70 gives -3 and wetness 60 gives -4.
        const int32_t r = m.wet > WetThr() ? -3 : -4;
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...5.11..ret = %d\n", kFn, r);
        return r;
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...5.13..get valid image, next get tpl\n", kFn);
    if (const int32_t built =
            XrSlideRunBuild(run, run.fist, gChosenImage, "brenvolta-lib:%s...5.14..template_fist, ret = %d\n",
                            "brenvolta-lib:%s...5.16...XrGetTemplateForEnroll() = %d, error, ret = %d\n");
        built != 0)
        return built;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...5.18..get first tpl\n", kFn);
    // One valid frame and speed value 0, as there is no second frame to compare with.
    ormel_SetValidImageInfoBuf(1, 0);
    return 0;
}

// Step 9: no frame passed step 7; explains the failure.
int32_t NoFramePassed(XrSlideRun& run, uint8_t /*bestQuality*/, uint8_t /*bestArea*/) {
    // Every path returns a nonzero code, so this never leads on to enrolment. The two templates
    // built here serve only to tell a slow slide from a fast one; the reason itself comes from
    // measuring gBestImage, which is why the two best values passed in are not used.
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    if (const int32_t built =
            XrSlideRunBuild(run, run.fist, gFirstImage, "brenvolta-lib:%s...9.1...template_fist, ret = %d\n",
                            "brenvolta-lib:%s...9.2..XrGetTemplateForEnroll() = %d, error, ret = %d\n");
        built != 0)
        return built;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...9.3..get first tpl\n", kFn);
    if (const int32_t built =
            XrSlideRunBuild(run, run.end, gLastImage, "brenvolta-lib:%s...9.4...template_end, ret = %d\n",
                            "brenvolta-lib:%s...9.6..XrGetTemplateForEnroll() = %d, error, ret = %d\n");
        built != 0)
        return built;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...9.8..get end tpl\n", kFn);
    // 0 means the first and last images overlap enough, so speed is not the cause.
    const int32_t speed = XrIsGetRequiredImage(run.fist, run.end, cfg->slide_enroll_speed_thr);
    const Measures m = Measure(run, gBestImage);
    // For a slow slide the best image is tested in turn for physical area, quality and condition,
    // then wetness, and the first failure names the reason.
    if (speed == 0) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...9.9..speed < thr, image is ok\n", kFn);
        if (m.phy <= cfg->slide_area_thr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...9.15..phy_area < Thr, ret = %d\n", kFn, -4);
            return -4;
        }
        if (const int32_t low = XrSlideQualityCondCheck(
                kFn, m.info, "brenvolta-lib:%s...9.11..quality( = %d) low (Thr = %d) , ret = %d\n",
                "brenvolta-lib:%s...9.12..cond( = %d) low (Thr = %d) , ret = %d\n");
            low != 0)
            return low;
        if (m.wet > WetThr()) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...9.13..wetPrcent( = %d) > (Thr = %d) , ret = %d\n", kFn,
                   m.wet, WetThr(), -3);
            return -3;
        }
        // Physical area, quality, condition and wetness have all passed, and the area code is what
        // remains.
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...9.14..ret = %d\n", kFn, -4);
        return -4;
    }
    XR_LOG(XR_LOG_INFO,
           "brenvolta-lib:%s...9.16..phyArea = %d, area = %d, quality = %d, cond = %d, wetPrcent = %d\n", kFn,
           m.phy, m.info.area, m.info.quality, m.info.cond, m.wet);
    // For a fast slide wetness is tested before valid area, so a wet finger with a small valid
    // area gets -3, not -4. The physical area must be above its threshold first; a finger that
    // barely touched is not called wet.
    if (m.phy > cfg->slide_area_thr && (m.info.cond < cfg->enroll_cond_thr || m.wet > WetThr())) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:%s...9.18..speed > thr, BUT all image are wet fingers, ret = %d\n", kFn, -3);
        return -3;
    }
    if (m.info.area < cfg->enroll_area_thr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...9.17..area is small, ret = %d\n", kFn, -4);
        return -4;
    }
    // Speed is blamed only when the best image shows neither wetness, low condition nor small
    // area.
    XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...9.19..speed > thr, move too fast! ret = %d\n", kFn, -8);
    return -8;
}

// The frame has already passed the frame by frame judging, so no threshold is tested again and
// only a failed build can refuse it.
int32_t OneFramePassed(XrSlideRun& run) {
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...10.1..only one image\n", kFn);
    ormel_get_sensor_image_buff(gChosenImage, static_cast<uint16_t>(run.size), 1);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...10.2..get valid image\n", kFn);
    if (const int32_t built =
            XrSlideRunBuild(run, run.fist, gChosenImage, "brenvolta-lib:%s...10.3..template_fist, ret = %d\n",
                            "brenvolta-lib:%s...10.5...XrGetTemplateForEnroll() = %d, error, ret = %d\n");
        built != 0)
        return built;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...10.7..get first tpl\n", kFn);
    ormel_SetValidImageInfoBuf(1, 0);
    return 0;
}

// Steps 11 and 12: the speed check on the last two usable frames.
int32_t LastTwoFrames(XrSlideRun& run, uint32_t n) {
    // Needs n of at least 2. With n = 5, frame 4 goes into run.end and frame 5 into run.fist, so
    // run.fist holds the later frame, the one that is enrolled.
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    const uint16_t len = static_cast<uint16_t>(run.size);
    ormel_get_sensor_image_buff(run.readBuf, len, static_cast<uint8_t>(n - 1));
    if (const int32_t built =
            XrSlideRunBuild(run, run.end, run.readBuf, "brenvolta-lib:%s...11.1..template_end, ret = %d\n",
                            "brenvolta-lib:%s...11.3...XrGetTemplateForEnroll() = %d, error, ret = %d\n");
        built != 0)
        return built;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...11.5..get end tpl\n", kFn);
    ormel_get_sensor_image_buff(gChosenImage, len, static_cast<uint8_t>(n));
    if (const int32_t built = XrSlideRunBuild(
            run, run.fist, gChosenImage, "brenvolta-lib:%s...12.1...template_fist, ret = %d\n",
            "brenvolta-lib:%s...12.3..XrGetTemplateForEnroll() = %d, error, ret = %d\n");
        built != 0)
        return built;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...12.5..get first tpl\n", kFn);
    const int32_t speed = XrIsGetRequiredImage(run.end, run.fist, cfg->slide_enroll_speed_thr);
    // Recorded before the verdict, so a slide refused as too fast still leaves its speed value.
    // The cast keeps the low byte only: -1 would be stored as 255.
    ormel_SetValidImageInfoBuf(2, static_cast<uint8_t>(speed));
    return XrSlideSpeedVerdict(kFn, speed);
}

// What version 6 adds to the shared steps.
XrSlideVersion Version6() {
    // The stores and NoFramePassed belong together: without them the handler would explain a
    // failure from images nobody filled.
    XrSlideVersion v;
    v.imageInfo = true;
    v.stores = XrSlideJudgeStores{gFirstImage, gLastImage, gBestImage};
    v.oneLeft = OneFrameLeft;
    v.nonePassed = NoFramePassed;
    v.onePassed = OneFramePassed;
    v.lastTwo = LastTwoFrames;
    return v;
}

}  // namespace

int32_t ormel_SlideEnroll_V6(uint8_t fingerId, uint8_t enrollIndex, uint8_t* out) {
    const int32_t tTotal = XrSlideFlowEnter(kFn);
    XrSlideRun run;
    run.fn = kFn;
    run.chosen = gChosenImage;
    // The stores outlive the call, so without clearing them a run that fills none would be
    // explained by images of an earlier slide.
    std::memset(gFirstImage, 0, sizeof gFirstImage);
    std::memset(gLastImage, 0, sizeof gLastImage);
    std::memset(gBestImage, 0, sizeof gBestImage);
    // Without a configuration record no step runs, since the handlers read it without testing it.
    const int32_t result =
        g_ormelConfigInfo != nullptr ? XrSlideRunSteps(run, Version6(), fingerId, enrollIndex, out) : -1;
    // Done after the steps and whatever their result, so failed runs record their thresholds too.
    if (g_ormelConfigInfo != nullptr)
        ormel_SetValidImageIndexInfoBuf(static_cast<uint8_t>(g_ormelConfigInfo->enroll_area_thr),
                                        g_ormelConfigInfo->enroll_quality_threshold);
    // Has to come after the last use of run, as it releases the buffers and templates the steps
    // allocated.
    XrSlideRunFinish(run);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...16.4..leave, ret = %d\n", kFn, result);
    XR_LOG_STEP_TIME(tTotal, XrTimeNow(), "brenvolta-lib:%s...total cost time = %d ms\n", kFn);
    return result;
}
