// Offline evaluation on images (see ormel_offline_eval.h): enrolment and
// identification of an image the host hands in, on finger 0 with the library's
// own enrol index (the _frr_far pair) or on the finger and index the host names,
// and the image-and-template call.
//
// Each operation copies the host's image into the current image buffer, takes
// its quality record (the firmware callback's answer when it counts, else
// computed), builds its template from the algorithm buffer (a copy of the
// current image, which template building may change) and matches or enrols as
// the live flows do. Every template record, work image and flow stage is
// released or reset on the one exit path of each operation.
#include <cstring>

#include "sensorlib/assess/xr_abnormal_image.h"
#include "sensorlib/assess/xr_image_checks.h"
#include "sensorlib/assess/xr_image_quality.h"
#include "sensorlib/assess/xr_stretch_enhance.h"
#include "sensorlib/features/xr_enroll_tips.h"
#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/features/xr_template.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/features/xr_template_update.h"
#include "sensorlib/features/xr_tpl_data.h"
#include "sensorlib/features/xr_verify_by_template.h"
#include "sensorlib/flows/ormel_flow_intake.h"
#include "sensorlib/flows/ormel_flow_services.h"
#include "sensorlib/flows/ormel_identify.h"
#include "sensorlib/flows/ormel_offline_eval.h"
#include "sensorlib/flows/ormel_press_enroll.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/sensor/ormel_callbacks.h"
#include "sensorlib/sensor/ormel_config_info.h"
#include "sensorlib/sensor/ormel_image_buf.h"
#include "sensorlib/sensor/ormel_lists.h"
#include "sensorlib/sensor/ormel_quality_entry.h"

namespace {

// The quality record of the current image: the firmware callback's answer
// when it counts (at least 0, no byte 0xFF), else computed. Always stored in
// gLastImageQuality.
struct QualityTaken {
    // The bytes start at 0xFF, the same value that marks a missing answer, so a field nobody
    // filled in cannot be taken for a measured one.
    ST_FpSensorImageInfo info;
    // True means the callback's bytes are in info and XrGetImageQuality was not run, so computed
    // stays 0 and only an area or quality of 0 can make the record unusable.
    bool fromFirmware;
    int32_t fwRet;     // the callback's result (0 when none is registered)
    int32_t computed;  // XrGetImageQuality's result (0 when the callback's answer counted)
    // A negative result, an area of 0 or a quality of 0.
    bool Unusable() const { return computed < 0 || info.area == 0 || info.quality == 0; }
};

// Expects the image to be in place already, in its repaired form where repair applies, because
// both the callback and the computation describe what the current buffer holds now.
QualityTaken TakeQuality(const uint8_t* current) {
    QualityTaken q{{0xFF, 0xFF, 0xFF, 0xFF}, false, 0, 0};
    if (g_pfnImgQualityByFw != nullptr) {
        q.fwRet = g_pfnImgQualityByFw(&q.info.quality, &q.info.area, &q.info.cond, &q.info.contrast);
        // One missing byte rejects the whole answer: a result of 0 with quality 80, area 90, cond
        // 0xFF and contrast 40 does not count, and all four values are then computed. A negative
        // result rejects it whatever the bytes say.
        q.fromFirmware = q.fwRet >= 0 && q.info.quality != 0xFF && q.info.area != 0xFF &&
                         q.info.cond != 0xFF && q.info.contrast != 0xFF;
    }
    if (!q.fromFirmware) {
        // Clears what a rejected callback may have partly written, so firmware values and computed
        // values never mix in one record.
        q.info = {0xFF, 0xFF, 0xFF, 0xFF};
        q.computed = XrGetImageQuality(current, &q.info);
    }
    // Stored before any caller judges the record, so a refused image also replaces the previous
    // value. The contrast is not passed on.
    gLastImageQuality = {q.info.quality, q.info.area, q.info.cond};
    return q;
}

// The host's image into the current buffer, repaired under bad-pixel mode 2,
// then copied into the algorithm buffer. 0, or -2 the repair failed.
int32_t TakeImage(const uint8_t* image, uint32_t size) {
    // The configuration record and the image buffers are used unchecked here. Callers must first
    // have had a nonzero size from XrFlowImageBytes, and size must be that value, since it bounds
    // both copies.
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    std::memcpy(g_fp_image_buf->g_fpImageBuf, image, size);
    if (cfg->bad_pix_mode == 2) {
        const int32_t r = XrBadPixRepair(g_fp_image_buf->g_fpImageBuf, static_cast<uint16_t>(cfg->columns),
                                         static_cast<uint16_t>(cfg->rows));
        // On this path the algorithm buffer still holds its earlier contents, while the current
        // buffer already has the new image. Callers return at once, before a quality record is
        // taken.
        if (r != 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrBadPixRepair() = %d...error, ret = %d\n", r, -2);
            return -2;
        }
    }
    // The copy comes after the repair so that both buffers start from the same pixels. Quality is
    // read from the current buffer and the template is built from the algorithm buffer, and they
    // must describe the same image.
    std::memcpy(g_fp_image_buf->g_fpImageBufAlg, g_fp_image_buf->g_fpImageBuf, size);
    return 0;
}

// Replaces *t by a template newly built from the algorithm buffer. 0; -1 no
// record; otherwise XrGetTemplate's code.
int32_t Rebuild(const char* name, ST_OrmelTemplate** t, const ST_FpSensorImageInfo* info) {
    // The old record is released first, so two are never held at once. The caller's pointer is
    // replaced in every case: it is null after -1, and after a failed build it names the new
    // record, which the caller still has to release.
    XrReleaseSubTemplate(*t);
    *t = XrCreateSubTemplate();
    if (*t == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...template_cur, ret = %d\n", name, -1);
        return -1;
    }
    return XrGetTemplate(g_fp_image_buf->g_fpImageBufAlg, *t, info);
}

// Shared body of the two image enrolments. byHost: ormel_EnrollByImage's
// order and messages (quality before the predictor, duplicate before tips).
struct EnrollCall {
    const char* name;
    uint8_t fingerId;
    // Passed on to the tips check and to XrEnrollAddTemplate without a range check here.
    uint8_t enrollIndex;
    bool byHost;
    // Set once info holds this image's record. ormel_EnrollByImage reads it afterwards to tell a
    // refusal before the quality step, such as a failed repair, from one after it.
    bool qualityTaken = false;
    ST_FpSensorImageInfo info{0xFF, 0xFF, 0xFF, 0xFF};
};

// Runs the checks from cheap to costly and returns at the first refusal, so the code tells which
// check stopped the image. Returns after the repair step leave g_flowMode at 1, and the two
// callers set it back to 0. They must also have checked image and size.
int32_t EnrollImage(EnrollCall& c, const uint8_t* image, uint32_t size) {
    const char* const kName = c.name;
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    uint8_t* cur = g_fp_image_buf->g_fpImageBuf;
    int32_t ret = TakeImage(image, size);
    if (ret != 0) return ret;
    g_flowMode = 1;
    // Shared by both orders: it returns 0 when the predictor is switched off or accepts the image,
    // and turns any nonzero prediction into -5. The predicted value itself appears only in the
    // log.
    auto predict = [&]() -> int32_t {
        if (cfg->enroll_non_finger_detect != 1) return 0;
        const int32_t p = ormel_EnrollNonFingerPredict(cur);
        if (p == 0) return 0;
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...NOT finger image, value = %d, ret = %d\n", kName, p, -5);
        return -5;
    };
    // The predictor runs before the quality step here, so an image it refuses leaves
    // gLastImageQuality unchanged and c.qualityTaken false.
    if (!c.byHost && (ret = predict()) != 0) return ret;
    const QualityTaken q = TakeQuality(cur);
    c.info = q.info;
    c.qualityTaken = true;
    if (c.byHost) {
        // Applies to firmware and computed records alike, unlike the other branch. A firmware
        // quality of 0 gives -5 here.
        if (q.Unusable()) {
            XR_LOG(XR_LOG_ERROR,
                   "brenvolta-lib:%s...XrGetImageQuality() = %d, error, NOT finger image, ret = %d\n", kName,
                   q.computed, -5);
            return -5;
        }
        if ((ret = predict()) != 0) return ret;
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...image quality = %d (thr = %d), area = %d (thr = %d)\n", kName,
               q.info.quality, cfg->enroll_quality_threshold, q.info.area, cfg->enroll_area_thr);
    } else {
        // A firmware record is not tested for zeros in this order. A firmware quality of 0 goes on
        // to the threshold checks and, with a threshold of 30, is refused as -3 rather than -5.
        if (!q.fromFirmware && q.Unusable()) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrGetImageQuality error, NOT finger image, ret = %d\n",
                   kName, -5);
            return -5;
        }
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...image quality = %d ,threshold = %d\n", kName, q.info.quality,
               cfg->enroll_quality_threshold);
    }
    // A value equal to the threshold passes: with 30 configured, 30 goes on and 29 is refused.
    // Quality is tested before area, so an image that fails both reports -3.
    if (q.info.quality < cfg->enroll_quality_threshold) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...poor image quality(= %d),threshold = %d, error, ret = %d\n",
               kName, q.info.quality, cfg->enroll_quality_threshold, -3);
        return -3;
    }
    if (!c.byHost)
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...image area = %d ,threshold = %d\n", kName, q.info.area,
               cfg->enroll_area_thr);
    if (q.info.area < cfg->enroll_area_thr) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:%s...image area is too small(= %d),threshold = %d, error, ret = %d\n", kName,
               q.info.area, cfg->enroll_area_thr, -4);
        return -4;
    }
    ST_OrmelTemplate* t = XrCreateSubTemplate();
    if (t == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...template_cur = NULL, ret = %d\n", kName, -1);
        return -1;
    }
    // The quality record goes in with the image. Until XrEnrollSetCurrentTemplate is called the
    // record belongs to this function, which is why the failure path below has to release it.
    const int32_t built = XrGetTemplate(g_fp_image_buf->g_fpImageBufAlg, t, &q.info);
    if (built != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrGetTemplate() = %d, error, ret = %d\n", kName, built,
               built);
        XrReleaseSubTemplate(t);
        return built;
    }
    // This hands the record over: no return below releases t, neither a refusal nor a success.
    // Adding a release after this point would free a template that the enrolment state still
    // refers to.
    XrEnrollSetCurrentTemplate(t);  // the current one from here on, whatever follows
    if (c.byHost)
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...fingerId = %d, enrollIndex = %d\n", kName, c.fingerId,
               c.enrollIndex);
    // The forced-enrolment buffer keeps the image of a tips refusal.
    auto tips = [&]() { return XrEnrollCheckTips(kName, t, c.fingerId, c.enrollIndex, true); };
    // Matches the new template against the enrolled fingers, and only a result of 0 refuses the
    // enrolment. Every other result counts as not a duplicate, and -1 is merely logged. The
    // matched finger goes to the log, while update and H are discarded.
    auto duplicate = [&]() -> int32_t {
        if (cfg->duplicate_check_en != 1) return 0;
        uint16_t matched = 255, update = 0;
        float H[kXrHMatrixLen] = {};
        const int32_t v = XrVerifyByTemplate(t, &matched, &update, H);
        if (v == 0) {
            XR_LOG(XR_LOG_ERROR,
                   "brenvolta-lib:%s...The finger(%d) already existence, enroll failed!, ret = %d\n", kName,
                   matched, -7);
            return -7;
        }
        if (v == -1) XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...The finger is new, not existence!\n", kName);
        return 0;
    };
    // The order decides which code the caller sees when both checks would refuse: -7 for the
    // host's call, the tips check's code for the other. The second check does not run once the
    // first refuses, so its side effects are absent too.
    if (c.byHost) {
        if ((ret = duplicate()) != 0 || (ret = tips()) != 0) return ret;
    } else {
        if ((ret = tips()) != 0 || (ret = duplicate()) != 0) return ret;
    }
    // The image store (fake-finger method 1) takes the accepted touch.
    return XrEnrollAddTemplate(kName, t, c.fingerId, c.enrollIndex, nullptr);
}

// Shared body of the two image identifications. byHost: ormel_IdentifyByImage
// (thresholds, flow mode and update flag of the host's call, no predictor,
// the abnormal count kept after a restore, the enhanced retry without the
// quality record).
struct IdentifyCall {
    const char* name;
    bool byHost;
    // In force for the non-finger predictor, the quality step and the first match. The retries run
    // under mode 4 instead.
    uint32_t firstFlowMode;
    uint8_t qualityThr;
    uint16_t areaThr;
    bool qualityTaken = false;
    ST_FpSensorImageInfo info{0xFF, 0xFF, 0xFF, 0xFF};
    // Handed to each match attempt as an output and not reset between attempts, so after a failure
    // it need not be 255. Use it only when IdentifyImage returned 0.
    uint16_t fingerId = 255;
    uint16_t updateFlag = 0;
};

// Tries up to three matches on one image: as taken, with the improve-feature flag, and after
// enhancement. Each retry needs the previous attempt to have failed. Callers check the arguments
// and the size first, and reset g_flowMode afterwards.
int32_t IdentifyImage(IdentifyCall& c, const uint8_t* image, uint32_t size) {
    const char* const kName = c.name;
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    uint8_t* cur = g_fp_image_buf->g_fpImageBuf;
    int32_t ret = TakeImage(image, size);
    if (ret != 0) return ret;
    g_flowMode = c.firstFlowMode;
    if (!c.byHost && cfg->identify_non_finger_detect == 1) {
        const int32_t p = ormel_IdentifyNonFingerPredict(cur);
        if (p != 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...NOT finger image, value = %d, ret = %d\n", kName, p, -5);
            return -5;
        }
    }
    const QualityTaken q = TakeQuality(cur);
    c.info = q.info;
    c.qualityTaken = true;
    if (c.byHost && g_pfnImgQualityByFw != nullptr && !q.fromFirmware)
        XR_LOG(XR_LOG_WARN,
               "brenvolta-lib:%s...ormel_GetImgQualityByFw() = %d, area = %d, quality = %d, cond = %d, "
               "contrast = "
               "%d\n",
               kName, q.fwRet, q.info.area, q.info.quality, q.info.cond, q.info.contrast);
    if (q.Unusable()) {
        if (c.byHost) {
            XR_LOG(XR_LOG_ERROR,
                   "brenvolta-lib:%s...XrGetImageQuality() = %d, area = %d, quality = %d, NOT finger image, "
                   "ret = "
                   "%d\n",
                   kName, q.computed, q.info.area, q.info.quality, -5);
        } else {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrGetImageQuality error, NOT finger image, ret = %d\n",
                   kName, -5);
        }
        return -5;
    }
    // The thresholds this call compares with (the enrol ones appeared here
    // before, although the checks never used them).
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...image quality = %d (thr = %d), area = %d (thr = %d)\n", kName,
           q.info.quality, c.qualityThr, q.info.area, c.areaThr);
    // With a threshold of 0 neither this test nor the area test can refuse, because the values are
    // unsigned. Records with a quality or area of 0 were already refused above.
    if (q.info.quality < c.qualityThr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...poor image quality(= %d),threshold = %d, error, ret = %d\n",
               kName, q.info.quality, c.qualityThr, -3);
        return -3;
    }
    if (q.info.area < c.areaThr) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:%s...image area is too small(= %d),threshold = %d, error, ret = %d\n", kName,
               q.info.area, c.areaThr, -4);
        return -4;
    }
    // Remembered for the end of the call: an abnormal image is still matched, but under mode 2 it
    // must not report an update to the host.
    bool abnormal = false;
    if (cfg->abnormal_img_detect_mode > 0) {
        abnormal = XrAbnormalImgDetect(g_fp_image_buf->g_fpImageBufAlg, cfg->rows, cfg->columns) != 0;
        if (abnormal) {
            // Counts abnormal images in a row, since a normal one sets the count back to 0. Images
            // refused by the earlier checks do not reach this point and leave the count alone, as
            // does a detect mode of 0.
            ++g_abnormalImageCnt;
            if (g_abnormalImageCnt >= 5) {
                XrRestoreVerifyFarLevel();
                // Without the reset the restore runs again for each further abnormal image: the
                // host's call restores at counts 5, 6 and 7, while the other call starts over and
                // restores again only after five more.
                if (!c.byHost) g_abnormalImageCnt = 0;
            }
        } else {
            g_abnormalImageCnt = 0;
        }
    }
    ST_OrmelTemplate* t = XrCreateSubTemplate();
    // A single pass whose breaks all lead to the release below. ret must hold the final code
    // before each break.
    do {
        if (t == nullptr) {
            ret = -1;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...template_cur = NULL, ret = %d\n", kName, ret);
            break;
        }
        ret = XrGetTemplate(g_fp_image_buf->g_fpImageBufAlg, t, &q.info);
        if (ret != 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrGetTemplate() = %d, error, ret = %d\n", kName, ret,
                   ret);
            break;
        }
        float H[kXrHMatrixLen] = {};
        int32_t v = XrVerifyByTemplate(t, &c.fingerId, &c.updateFlag, H);
        // Set after the first match even when it succeeded, so both retries below build and match
        // under mode 4.
        g_flowMode = 4;
        if (v != 0 && cfg->improve_feature_en == 1 && g_sensor_infor.algo_mode == 4) {
            // The first build may have changed the algorithm buffer, so it is refilled from the
            // current image, which is still unenhanced at this point.
            std::memcpy(g_fp_image_buf->g_fpImageBufAlg, cur, size);
            // The flag has to cover both the rebuild and the match, and is cleared before the
            // break, so a failed build cannot leave it set for the enhancement retry or a later
            // call.
            g_improveFeatureFlag = 1;
            ret = Rebuild(kName, &t, &q.info);
            if (ret == 0) v = XrVerifyByTemplate(t, &c.fingerId, &c.updateFlag, H);
            g_improveFeatureFlag = 0;
            // A failed rebuild ends the call with its own code instead of -2, even though the
            // first template was built and merely did not match.
            if (ret != 0) break;
        }
        const bool enhance = cfg->contrast_enhance_en == 1 || cfg->filter_enhance_en == 1;
        // Reached only while there is still no match, and only for images whose cond is at or
        // below the configured limit: with a limit of 40, a cond of 40 is enhanced and 41 is not.
        // At least one of the two enhancements must be on.
        if (v != 0 && q.info.cond <= cfg->filter_enhance_param && enhance) {
            if (cfg->contrast_enhance_en == 1)
                ormel_ImageContrastStretch(cur, static_cast<int16_t>(cfg->columns),
                                           static_cast<int16_t>(cfg->rows), cfg->contrast_enhance_param1,
                                           cfg->contrast_enhance_param2, cur, 0.001f, 0.001f);
            // Both enhancements work in place on the current buffer, so with both enabled the
            // filter runs on the stretched image. The host's original pixels are no longer in that
            // buffer afterwards.
            if (cfg->filter_enhance_en == 1) XrFilterEnhance(cur, cfg->columns, cfg->rows, cur);
            std::memcpy(g_fp_image_buf->g_fpImageBufAlg, cur, size);
            ret = Rebuild(kName, &t, c.byHost ? nullptr : &q.info);
            if (ret != 0) break;
            v = XrVerifyByTemplate(t, &c.fingerId, &c.updateFlag, H);
        }
        if (v == 0) {
            ret = 0;
            // The match still counts and the finger is still reported. Only the update flag is
            // withdrawn, so an abnormal image is not announced as an update.
            if (c.byHost && abnormal && cfg->abnormal_img_detect_mode == 2) c.updateFlag = 0;
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...identify success!, ret = %d\n", kName, ret);
            // Copies the current buffer as it is now: after a match on the enhancement retry, both
            // reserve buffers hold the enhanced image, not the one handed in.
            std::memcpy(g_fp_image_buf->g_fpImageBufReserve1, cur, size);
            std::memcpy(g_fp_image_buf->g_fpImageBufReserve2, cur, size);
        } else {
            ret = -2;
            XR_LOG(XR_LOG_ERROR,
                   "brenvolta-lib:%s...identify fail! XrVerifyByTemplate() = %d, error, ret = %d\n", kName, v,
                   ret);
        }
    } while (false);
    // Rebuild changes t through its pointer, so this releases whichever record is current after
    // any number of retries. The match results were copied into c and stay valid.
    XrReleaseSubTemplate(t);
    return ret;
}

}  // namespace

int32_t ormel_Enroll_frr_far(const uint8_t* image) {
    static const char* const kName = "ormel_Enroll_frr_far";
    ormel_DestroyRescanImage();
    g_lastPredictRate = 0.0f;  // the fake-finger rate
    const uint32_t size = XrFlowImageBytes();
    if (image == nullptr || size == 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input error, ret = %d\n", kName, -1);
        return -1;
    }
    // Finger 0 is fixed, and the index is read before the attempt, so the log and the added
    // template carry the number of acceptances so far.
    EnrollCall c{kName, 0, static_cast<uint8_t>(gFrrFarEnrollIndex), false};  // at most the enrolment maximum
    const int32_t ret = EnrollImage(c, image, size);
    // Only an acceptance advances the index. A refused image leaves the slot for the next one:
    // after two acceptances and one refusal, the next image is again enrolled at index 2.
    if (ret == 0) ++gFrrFarEnrollIndex;
    g_flowMode = 0;
    return ret;
}

int32_t ormel_EnrollByImage(uint8_t fingerId, uint8_t enrollIndex, const uint8_t* image) {
    static const char* const kName = "ormel_EnrollByImage";
    ormel_DestroyRescanImage();
    g_lastPredictRate = 0.0f;
    // The feature counts are copied into the debug record at the end, so they are cleared first.
    // An attempt that stops before template building then does not show the previous attempt's
    // numbers.
    gFeatureMaxNum = 0;
    gFeatureMinNum = 0;
    // Done before the null check, so a null image leaves the whole record at 0xFF. With a size of
    // 0, the fields below are still filled in and only imageInfo stays 0xFF.
    std::memset(&gEnrollDebugInfo, 0xFF, sizeof gEnrollDebugInfo);
    if (image == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:image == NULL\n");
        return -1;
    }
    const uint32_t size = XrFlowImageBytes();
    EnrollCall c{kName, fingerId, enrollIndex, true};
    const int32_t ret = size == 0 ? -1 : EnrollImage(c, image, size);
    if (size == 0) XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input error, ret = %d\n", kName, ret);
    ST_EnrollDebugInfo& d = gEnrollDebugInfo;
    // imageInfo is filled in for refused images too, provided the quality step was reached, so the
    // host can see the values behind a -3 or -4.
    if (c.qualityTaken) d.imageInfo = c.info;
    d.maxNum = static_cast<uint8_t>(gFeatureMaxNum);
    d.minNum = static_cast<uint8_t>(gFeatureMinNum);
    d.fingerId = fingerId;
    d.enrollIndex = enrollIndex;
    d.enrollRet = ret;
    d.failed = ret != 0 ? 1 : 0;
    // Read after the attempt, so the number describes the finger as this call left it.
    d.subTplsNum = XrEnrollSubTplsNum(fingerId);
    g_flowMode = 0;
    return ret;
}

int32_t ormel_Identify_frr_far(const uint8_t* image) {
    static const char* const kName = "ormel_Identify_frr_far";
    ormel_DestroyRescanImage();
    g_lastPredictRate = 0.0f;
    const uint32_t size = XrFlowImageBytes();
    int32_t ret = -1;
    if (image == nullptr || size == 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input error, ret = %d\n", kName, ret);
    } else {
        const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
        // Starts in flow mode 2 with the configured verify thresholds. The finger and update flag
        // that come back in c are not passed on, as this call reports only the result code.
        IdentifyCall c{kName, false, 2, cfg->verify_quality_threshold, cfg->verify_area_thr};
        ret = IdentifyImage(c, image, size);
    }
    // Input errors share this exit, so a null image also records -1 as the last identify and match
    // results.
    g_lastIdentifyRet = ret;
    g_lastMatchRet = ret;
    g_improveFeatureFlag = 0;
    g_flowMode = 0;
    return ret;
}

int32_t ormel_IdentifyByImage(const uint8_t* image, uint8_t flowMode, uint8_t* fingerId,
                              uint8_t* updateFlag) {
    static const char* const kName = "ormel_IdentifyByImage";
    if (image == nullptr || fingerId == nullptr || updateFlag == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:input = NULL\n");
        return -1;
    }
    *fingerId = 255;
    *updateFlag = 0;
    ormel_DestroyRescanImage();
    g_lastPredictRate = 0.0f;
    const uint32_t size = XrFlowImageBytes();
    // May be taken before the size check because only the pointer is copied. It is dereferenced
    // only in the branch where the size is nonzero.
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    int32_t ret = -1;
    if (size == 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input error, ret = %d\n", kName, ret);
    } else {
        // Forcing removes the quality and area refusals, so a weak image still gets a match
        // attempt. An unusable record, with quality or area 0, is still refused.
        const bool force = cfg->force_identify_en != 0;
        IdentifyCall c{kName, true, flowMode, force ? uint8_t{0} : cfg->verify_quality_threshold,
                       force ? uint16_t{0} : static_cast<uint16_t>(cfg->verify_area_thr & 0xFFu)};
        ret = IdentifyImage(c, image, size);
        if (ret == 0) {
            *fingerId = static_cast<uint8_t>(c.fingerId & 0xFFu);
            *updateFlag = static_cast<uint8_t>(c.updateFlag & 0xFFu);
        } else if (c.qualityTaken) {
            // Failure explanation with the configured thresholds, whatever the
            // capture compared with.
            const ST_FpSensorImageInfo& q = c.info;
            const uint8_t qThr = cfg->verify_quality_threshold;
            const uint16_t aThr = cfg->verify_area_thr;
            // Replaces the failure code by the first reason that fits. With thresholds of 30 for
            // quality and 50 for area, quality 20 and area 40 stopped the capture as -3 but are
            // reported as -4, cond being sufficient. Under force-identify, quality 20 with a
            // sufficient area and cond turns a -2 from the match into -3. If no value is below its
            // threshold, the earlier code stands.
            if (q.cond < cfg->verify_cond_thr) {
                ret = -5;
                XR_LOG(XR_LOG_ERROR,
                       "brenvolta-lib:%s...image cond is too small(= %d),threshold = %d, error, ret = %d\n",
                       kName, q.cond, cfg->verify_cond_thr, ret);
            } else if (q.quality < qThr && q.area < aThr) {
                ret = -4;
                XR_LOG(XR_LOG_ERROR,
                       "brenvolta-lib:%s...image area is too small(= %d) and poor image quality(= %d),Athr = "
                       "%d, "
                       "Qthr = %d, error, ret = %d\n",
                       kName, q.area, q.quality, aThr, qThr, ret);
            } else if (q.quality < qThr) {
                ret = -3;
                XR_LOG(XR_LOG_ERROR,
                       "brenvolta-lib:%s...poor image quality(= %d),threshold = %d, error, ret = %d\n", kName,
                       q.quality, qThr, ret);
            } else if (q.area < aThr) {
                ret = -4;
                XR_LOG(XR_LOG_ERROR,
                       "brenvolta-lib:%s...image area is too small(= %d),threshold = %d, error, ret = %d\n",
                       kName, q.area, aThr, ret);
            }
        }
    }
    g_lastIdentifyRet = ret;
    g_lastMatchRet = ret;
    g_improveFeatureFlag = 0;
    g_flowMode = 0;
    return ret;
}

int32_t ormel_GetFpImageAndTpl(uint8_t mode, uint8_t* image, uint8_t* tplData, uint32_t* tplSize) {
    static const char* const kName = "ormel_GetFpImageAndTpl";
    ormel_DestroyRescanImage();
    const uint32_t size = XrFlowImageBytes();
    if (image == nullptr || tplData == nullptr || tplSize == nullptr || size == 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input error, ret = %d\n", kName, -1);
        return -1;
    }
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    int32_t ret = 0;
    ST_OrmelTemplate* t = XrCreateSubTemplate();
    // A private copy of the image as the host left it. The caller's buffer is filled from this
    // copy later, once the image has passed the checks.
    uint8_t* work = static_cast<uint8_t*>(XrSafeAlloc(size));
    do {
        if (t == nullptr || work == nullptr) {
            ret = -1;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...template_cur = NULL, ret = %d\n", kName, ret);
            break;
        }
        // Set once both allocations have succeeded and not cleared at the end, so it stays 1 for
        // later calls, including when this one is refused below.
        gOfflineMode = 1;
        // The image is the one the host left in the current buffer, as for
        // the other image entry points.
        std::memcpy(work, g_fp_image_buf->g_fpImageBuf, size);
        // With a mode other than 0 or 1 the thresholds stay 0, g_flowMode is not set and neither
        // predictor runs, so only an unusable record can refuse the image before the template is
        // built.
        uint8_t qThr = 0;
        uint16_t aThr = 0;
        if (mode == 0) {
            qThr = cfg->enroll_quality_threshold;
            aThr = cfg->enroll_area_thr;
            g_flowMode = 1;
        } else if (mode == 1) {
            qThr = cfg->verify_quality_threshold;
            aThr = cfg->verify_area_thr;
            g_flowMode = 2;
        }
        std::memcpy(g_fp_image_buf->g_fpImageBuf, work, size);
        const QualityTaken q = TakeQuality(g_fp_image_buf->g_fpImageBuf);
        // The algorithm buffer is refilled from the current one here because this call does not go
        // through TakeImage. The bad-pixel setting is therefore not consulted.
        std::memcpy(g_fp_image_buf->g_fpImageBufAlg, g_fp_image_buf->g_fpImageBuf, size);
        if (q.Unusable()) {
            ret = -5;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrGetImageQuality error, NOT finger image, ret = %d\n",
                   kName, ret);
            break;
        }
        if (q.info.quality < qThr) {
            ret = -3;
            XR_LOG(XR_LOG_ERROR,
                   "brenvolta-lib:%s...poor image quality(= %d),threshold = %d, error, ret = %d\n", kName,
                   q.info.quality, qThr, ret);
            break;
        }
        if (q.info.area < aThr) {
            ret = -4;
            XR_LOG(XR_LOG_ERROR,
                   "brenvolta-lib:%s...image area is too small(= %d),threshold = %d, error, ret = %d\n",
                   kName, q.info.area, aThr, ret);
            break;
        }
        // The predictor comes after the thresholds in this call, so a poor image reports -3 or -4
        // even where the predictor would have refused it too.
        int32_t p = 0;
        if (mode == 0 && cfg->enroll_non_finger_detect == 1)
            p = ormel_EnrollNonFingerPredict(g_fp_image_buf->g_fpImageBuf);
        if (mode == 1 && cfg->identify_non_finger_detect == 1)
            p = ormel_IdentifyNonFingerPredict(g_fp_image_buf->g_fpImageBuf);
        if (p != 0) {
            ret = -5;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...NOT finger image, value = %d, ret = %d\n", kName, p,
                   ret);
            break;
        }
        // Refusals above leave the caller's image buffer untouched. A failure below, in building
        // or writing the template, leaves it filled although the call returns an error.
        std::memcpy(image, work, size);
        // Built from the algorithm copy, so the current image stays as the host left it.
        ret = XrGetTemplate(g_fp_image_buf->g_fpImageBufAlg, t, &q.info);
        if (ret != 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrGetTemplate() = %d, error, ret = %d\n", kName, ret,
                   ret);
            break;
        }
        const uint32_t need = XrGetSubTplDataSize(t);
        uint32_t offset = 0;
        // The capacity is tested before anything is written: with 4096 given and 5000 needed, the
        // call returns -1, tplData is untouched and *tplSize still reads 4096. The needed size
        // appears only in the log. On success, offset has advanced from 0 to the number of bytes
        // written.
        if (*tplSize < need || XrGetSubTplData(tplData, &offset, t, *tplSize) != 0) {
            ret = -1;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...tpl buffer too small(= %d), need %d, ret = %d\n", kName,
                   static_cast<int32_t>(*tplSize), static_cast<int32_t>(need), ret);
            break;
        }
        *tplSize = offset;
    } while (false);
    XrReleaseSubTemplate(t);
    XrSafeFree(work);
    g_flowMode = 0;
    return ret;
}
