// Press enrolment (see ormel_press_enroll.h).
//
// Both flows keep one cleanup path: the template record they build is either
// handed to g_lastEnrollTemplate or destroyed after the do-while block, and
// g_flowMode goes back to 0 there. Every copy between buffers of the image
// set is preceded by the intake's size rule (XrFlowImageBytes), which the
// intake itself already applied when a flow gets that far.
#include "sensorlib/flows/ormel_press_enroll.h"

#include <cstring>

#include "sensorlib/assess/xr_image_checks.h"
#include "sensorlib/features/xr_enroll_tips.h"
#include "sensorlib/features/xr_image_overlap.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/features/xr_tpl_data.h"
#include "sensorlib/features/xr_verify_by_template.h"
#include "sensorlib/flows/ormel_flow_intake.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/sensor/ormel_config_info.h"
#include "sensorlib/sensor/ormel_image_buf.h"
#include "sensorlib/sensor/ormel_lists.h"
#include "sensorlib/sensor/ormel_optimize_identify.h"
#include "sensorlib/sensor/ormel_quality_entry.h"

namespace {

// Copies the current image into another buffer of the image set. A size of 0 from XrFlowImageBytes
// means the size rule refused the set, and dst then keeps its old bytes.
void CopyCurrentInto(uint8_t* dst) {
    const uint32_t size = XrFlowImageBytes();
    if (size != 0 && dst != nullptr) std::memcpy(dst, g_fp_image_buf->g_fpImageBuf, size);
}

// Clamps the XrGetPhyArea answer to the byte that the image-info buffer takes. An answer of -1
// gives 0 and 300 gives 255, where a plain cast would turn 300 into 44.
uint8_t PhyAreaByte(const uint8_t* image) {
    const int32_t phy = XrGetPhyArea(image);
    return static_cast<uint8_t>(phy < 0 ? 0 : (phy > 255 ? 255 : phy));
}

// A percentage handed to the overlap rule, whose threshold is a byte.
uint8_t OverlapThreshold(uint32_t percent) { return static_cast<uint8_t>(percent > 255 ? 255 : percent); }

// The enrolment non-finger predictor's refusal of the image, logged.
bool NotFinger(const char* fn, const uint8_t* image) {
    // The one answer that lets the image pass is 0; any other value refuses it, negative ones
    // included.
    const int32_t value = ormel_EnrollNonFingerPredict(image);
    if (value == 0) return false;
    XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...NOT finger image, value = %d, ret = %d\n", fn, value,
           kXrEnrollNotFinger);
    return true;
}

}  // namespace

// ---- shared steps ----

int32_t XrEnrollRefuseArea(const char* fn, uint32_t area, uint32_t threshold) {
    XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...image area is too small(= %d),threshold = %d, error, ret = %d\n",
           fn, static_cast<int32_t>(area), static_cast<int32_t>(threshold), kXrEnrollSmallArea);
    return kXrEnrollSmallArea;
}

int32_t XrEnrollRefuseQuality(const char* fn, uint32_t quality, uint32_t threshold) {
    XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...poor image quality(= %d),threshold = %d, error, ret = %d\n", fn,
           static_cast<int32_t>(quality), static_cast<int32_t>(threshold), kXrEnrollPoorImage);
    return kXrEnrollPoorImage;
}

// Shares the code -3 with the quality refusal, so a caller that must tell the two apart has the
// log line alone to go by.
int32_t XrEnrollRefuseWet(const char* fn, uint32_t cond, uint32_t threshold) {
    XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...image is too wet(= %d),threshold = %d, error, ret = %d\n", fn,
           static_cast<int32_t>(cond), static_cast<int32_t>(threshold), kXrEnrollPoorImage);
    return kXrEnrollPoorImage;
}

// The order of the tests decides the code when several values are low. With thresholds of 30 for
// area and 40 for quality, an image with area 25 and quality 10 is refused as -4, and its quality
// is not tested. A missing configuration record gives -1, the same code as a failed allocation.
int32_t XrEnrollCheckImage(const char* fn, const ST_FpSensorImageInfo& info) {
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    if (cfg == nullptr) return kXrEnrollNoMemory;
    const uint32_t areaThr = cfg->enroll_area_thr;
    const uint32_t qualityThr = cfg->enroll_quality_threshold;
    const uint32_t condThr = cfg->enroll_cond_thr;
    XR_LOG(XR_LOG_INFO,
           "brenvolta-lib:%s...image quality = %d (thr = %d), area = %d (thr = %d), cond = %d (thr = %d)\n",
           fn, info.quality, static_cast<int32_t>(qualityThr), info.area, static_cast<int32_t>(areaThr),
           info.cond, static_cast<int32_t>(condThr));
    if (info.area < areaThr) return XrEnrollRefuseArea(fn, info.area, areaThr);
    if (info.quality < qualityThr) return XrEnrollRefuseQuality(fn, info.quality, qualityThr);
    if (info.cond < condThr) return XrEnrollRefuseWet(fn, info.cond, condThr);
    return kXrEnrollOk;
}

// Takes over ownership of t: from here on the record is released by the next call that brings a
// different template, or by a call with null, as ormel_CancelEnroll makes.
void XrEnrollSetCurrentTemplate(ST_OrmelTemplate* t) {
    // Setting the template that is already current must not release it, or g_lastEnrollTemplate
    // would be left pointing at a destroyed record.
    if (g_lastEnrollTemplate != t) XrReleaseSubTemplate(g_lastEnrollTemplate);
    g_lastEnrollTemplate = t;
}

// Runs the verification search with t as the probe and reads a match as a refusal. The finger id,
// update flag and matrix it fills are needed for the call but are dropped here.
int32_t XrEnrollCheckDuplicate(const char* fn, const ST_OrmelTemplate* t) {
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    if (cfg == nullptr || cfg->duplicate_check_en == 0) return kXrEnrollOk;
    uint16_t fingerId = 255;
    uint16_t updateFlag = 0;
    float H[kXrHMatrixLen] = {};
    const int32_t ret = XrVerifyByTemplate(t, &fingerId, &updateFlag, H);
    // For the search 0 means that an enrolled finger matched, so success there is failure here.
    if (ret == 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...The finger already existence, enroll failed!, ret = %d\n",
               fn, kXrEnrollDuplicate);
        return kXrEnrollDuplicate;
    }
    // An answer of -1 is the plain "no match" and is logged. Other nonzero answers also let the
    // enrolment go on, but without a log line.
    if (ret == -1) XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...The finger is new, not existence!\n", fn);
    return kXrEnrollOk;
}

// The setting enroll_tips_en has two roles: 0 switches the check off, and any other value is
// handed to XrEnrollTipsTemplate as its first argument. Changing the value can therefore change
// the comparison and not just enable it.
int32_t XrEnrollCheckTips(const char* fn, const ST_OrmelTemplate* t, uint8_t fingerId, uint8_t enrollIndex,
                          bool keepForForce) {
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    if (cfg == nullptr || cfg->enroll_tips_en == 0) return kXrEnrollOk;
    const int16_t tips =
        XrEnrollTipsTemplate(cfg->enroll_tips_en, t, fingerId, enrollIndex, cfg->enroll_tips_param1,
                             cfg->enroll_tips_param2, cfg->enroll_tips_param4);
    if (tips == 0) return kXrEnrollOk;
    XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...should move a little! XrEnrollTipsTemplate() = %d, ret = %d\n",
           fn, tips, kXrEnrollMoveALittle);
    // The touch can still be enrolled by forced enrolment, which takes this image.
    if (keepForForce && g_fp_image_buf != nullptr) CopyCurrentInto(g_fp_image_buf->g_forceEnrollBuf);
    return kXrEnrollMoveALittle;
}

// Does nothing unless the fake-finger method is 1. The finger id is tested before the store is
// indexed, so an id out of range cannot reach the array.
void XrEnrollKeepImage(const char* fn, uint8_t fingerId) {
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    if (cfg == nullptr || cfg->fake_finger_method != 1 || fingerId >= kXrFingerCount) return;
    ST_EnrollImageStore& store = g_enrollImageStore[fingerId];
    const uint32_t size = XrFlowImageBytes();
    // A full store drops the new image and keeps the older ones; nothing is overwritten in a ring.
    if (store.count >= kXrEnrollStoreSlots || size == 0) return;
    // An image larger than a slot is cut to the slot size. A smaller one leaves the rest of the
    // slot as it was, and its length is not recorded in the store here.
    std::memcpy(store.image[store.count], g_fp_image_buf->g_fpImageBuf,
                size < kXrEnrollStoreSlotBytes ? size : kXrEnrollStoreSlotBytes);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...save enroll image data, index = %d\n", fn,
           static_cast<int32_t>(store.count));
    // The count is raised after the copy because it is also the index of the slot being filled:
    // with count 3 the image goes to image[3] and the count becomes 4.
    ++store.count;
}

// Turns every nonzero answer of XrEnrollByTemplate into -2; the original answer survives in the
// log line alone.
int32_t XrEnrollAddTemplate(const char* fn, const ST_OrmelTemplate* t, uint8_t fingerId, uint8_t enrollIndex,
                            uint8_t* progress) {
    const int16_t ret = XrEnrollByTemplate(t, fingerId, enrollIndex, progress);
    if (ret != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...fail to enroll! XrEnrollByTemplate() = %d, ret = %d\n", fn,
               ret, kXrEnrollFailed);
        return kXrEnrollFailed;
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...enroll success!, ret = %d\n", fn, kXrEnrollOk);
    // The image is stored after the record has accepted the template, so a refused touch adds
    // nothing to the finger's stored images.
    XrEnrollKeepImage(fn, fingerId);
    return kXrEnrollOk;
}

// A finger without a record also gives 0. The count is narrowed to a byte for the caller.
uint8_t XrEnrollSubTplsNum(uint8_t fingerId) {
    if (fingerId >= kXrFingerCount || gEnrolledTemplate[fingerId] == nullptr) return 0;
    return static_cast<uint8_t>(gEnrolledTemplate[fingerId]->currentSubtemplatesNum);
}

// ---- flows ----

int32_t ormel_NoneSlideEnroll(uint8_t fingerId, uint8_t enrollIndex, uint8_t* progress) {
    // Runs the touch through intake, non-finger test, image check, template building, duplicate
    // check, tips check and finally the finger's record. Each step can end the flow with break, so
    // that the cleanup after the loop runs on every path; a return inside the loop would leave
    // g_flowMode at 1 and could leak the template.
    static const char* const fn = "ormel_NoneSlideEnroll";
    const int32_t tStart = XrTimeNow();
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...enter\n", fn);
    ormel_ClearImageInfoBuf();
    ormel_DestroyRescanImage();
    ormel_ClearFingerHistory(fingerId);
    g_flowMode = 1;

    ST_OrmelTemplate* fresh = nullptr;  // owned until it becomes current
    int32_t ret = kXrEnrollOk;
    do {
        ST_FpSensorImageInfo info;
        // The fields start at 255, so the debug record shows that value for whatever the intake
        // did not fill in.
        std::memset(&info, 0xFF, sizeof info);
        int32_t t0 = XrTimeNow();
        ret = ormel_GetImageData(&info);
        XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...ormel_GetImageData cost time = %d ms\n", fn);
        XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...ormel_GetImageData ret = %d\n", fn, ret);
        // The debug record is written before the intake's answer is tested, so a failed touch
        // leaves its trace there too.
        gEnrollDebugInfo.imageInfo = info;
        gEnrollDebugInfo.fingerId = fingerId;
        gEnrollDebugInfo.enrollIndex = enrollIndex;
        if (ret < 0) {
            if (ret == kXrEnrollNotFinger)
                XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...none finger image, error, ret = %d\n", fn, ret);
            else
                XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...fail to get image, error, ret = %d\n", fn, ret);
            break;
        }
        // Positive answers of the intake count as success and are reset to 0, so they cannot leak
        // out as the flow's result.
        ret = kXrEnrollOk;
        const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
        uint8_t* alg = g_fp_image_buf->g_fpImageBufAlg;
        // A press has a single image, so it goes to slot 0. The entry is made before any check
        // refuses the image, which lets the host see the values of refused touches as well.
        ormel_SetImageInfoBuf_v2(0, info.area, info.quality, info.cond, PhyAreaByte(alg),
                                 ormel_GetImagePixel(alg));

        if (cfg->enroll_non_finger_detect == 1 && NotFinger(fn, alg)) {
            ret = kXrEnrollNotFinger;
            break;
        }
        ret = XrEnrollCheckImage(fn, info);
        if (ret != 0) break;

        // The template record is created after the cheaper image checks, so a refused image costs
        // no allocation.
        fresh = XrCreateSubTemplate();
        if (fresh == nullptr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...template_cur = NULL, ret = %d\n", fn, kXrEnrollNoMemory);
            ret = kXrEnrollNoMemory;
            break;
        }
        t0 = XrTimeNow();
        const int32_t built = XrGetTemplate(alg, fresh, &info);
        XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...XrGetTemplate cost time = %d ms\n", fn);
        // Keeps the working image as template building left it. The copy sits before the test of
        // built, so it is made for a failed build too.
        std::memcpy(g_fp_image_buf->g_fpImageBufAfterSpa, alg, XrFlowImageBytes());
        if (built != 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrGetTemplate() = %d, error, ret = %d\n", fn, built,
                   built);
            ret = built;
            break;
        }
        // Ownership passes to g_lastEnrollTemplate here. The local pointer has to be cleared right
        // after it, or the release behind the loop would destroy the template that is now current.
        // The checks that follow can still refuse the touch, but the template stays current.
        XrEnrollSetCurrentTemplate(fresh);
        fresh = nullptr;

        t0 = XrTimeNow();
        ret = XrEnrollCheckDuplicate(fn, g_lastEnrollTemplate);
        XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...duplicate check cost time = %d ms\n", fn);
        if (ret != 0) break;

        t0 = XrTimeNow();
        ret = XrEnrollCheckTips(fn, g_lastEnrollTemplate, fingerId, enrollIndex, true);
        XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...XrEnrollTipsTemplate cost time = %d ms\n", fn);
        if (ret != 0) break;

        t0 = XrTimeNow();
        ret = XrEnrollAddTemplate(fn, g_lastEnrollTemplate, fingerId, enrollIndex, progress);
        XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...XrEnrollByTemplate cost time = %d ms\n", fn);
    } while (false);

    // Releases the template of a failed build. On the paths that made it current, and on those
    // that left before it was created, the pointer is null here.
    XrReleaseSubTemplate(fresh);
    g_flowMode = 0;
    // Both result globals receive the enrolment's code, so they no longer hold the answer of an
    // earlier identification.
    g_lastIdentifyRet = ret;
    g_lastMatchRet = ret;
    XR_LOG_STEP_TIME(tStart, XrTimeNow(), "brenvolta-lib:%s...total cost time = %d ms\n", fn);
    return ret;
}

// Collects one touch for a later enrolment. The template becomes current and its bytes go to a
// list, while the finger records are not written.
int32_t ormel_NoneSlideEnroll_PC(void) {
    static const char* const fn = "ormel_NoneSlideEnroll_PC";
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...enter\n", fn);
    ST_OrmelTemplate* fresh = XrCreateSubTemplate();
    // This return comes before g_flowMode is set, so it needs none of the cleanup below.
    if (fresh == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...template_cur = NULL, ret = %d\n", fn, kXrEnrollNoMemory);
        return kXrEnrollNoMemory;
    }
    g_flowMode = 1;
    uint8_t* tplBytes = nullptr;
    int32_t ret = kXrEnrollOk;
    do {
        ST_FpSensorImageInfo info;
        std::memset(&info, 0xFF, sizeof info);
        ret = ormel_GetImageData(&info);
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...ormel_GetImageData ret = %d\n", fn, ret);
        if (ret < 0) {
            // Whatever negative code the intake gave is replaced by -10; the original is in the
            // log line above.
            ret = kXrEnrollIntakeFailed;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...fail to get image, error, ret = %d\n", fn, ret);
            break;
        }
        ret = kXrEnrollOk;
        ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
        uint8_t* alg = g_fp_image_buf->g_fpImageBufAlg;
        if (cfg->enroll_non_finger_detect == 1 && NotFinger(fn, alg)) {
            ret = kXrEnrollNotFinger;
            break;
        }
        // Quality, then area; this variant has no cond check.
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...image quality = %d ,threshold = %d\n", fn, info.quality,
               cfg->enroll_quality_threshold);
        // Quality is tested first here, so an image that is both poor and small gives -3, while
        // XrEnrollCheckImage would give -4 for it.
        if (info.quality < cfg->enroll_quality_threshold) {
            ret = XrEnrollRefuseQuality(fn, info.quality, cfg->enroll_quality_threshold);
            break;
        }
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...image area = %d ,threshold = %d\n", fn, info.area,
               cfg->enroll_area_thr);
        if (info.area < cfg->enroll_area_thr) {
            ret = XrEnrollRefuseArea(fn, info.area, cfg->enroll_area_thr);
            break;
        }
        const int32_t built = XrGetQuickTemplate(alg, fresh);
        std::memcpy(g_fp_image_buf->g_fpImageBufAfterSpa, alg, XrFlowImageBytes());
        if (built != 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrGetTemplate() = %d, error, ret = %d\n", fn, built,
                   kXrEnrollNoMemory);
            // A failed build is reported as -1 whatever the builder answered, unlike the press
            // flow, which passes the builder's code on.
            ret = kXrEnrollNoMemory;
            break;
        }
        // The variant always compares with the current template (the setting stays changed).
        cfg->enroll_tips_en = 1;
        // Compares the new template with that of the previous touch; 0 means the two do not meet
        // the overlap rule and the finger has to move. The first touch after a cancel has no
        // current template and skips the comparison. A configured threshold of 300 is passed as
        // 255.
        if (g_lastEnrollTemplate != nullptr &&
            XrIsGetRequiredImage(g_lastEnrollTemplate, fresh, OverlapThreshold(cfg->enroll_tips_param2)) ==
                0) {
            XR_LOG(XR_LOG_ERROR,
                   "brenvolta-lib:%s...should move a little! XrEnrollTipsTemplate() = %d, ret = %d\n", fn, 0,
                   kXrEnrollMoveALittle);
            ret = kXrEnrollMoveALittle;
            break;
        }
        ret = XrEnrollCheckDuplicate(fn, fresh);
        if (ret != 0) break;

        // The stored bytes are made before anything is appended, so that a
        // refused buffer leaves both lists as they were.
        const uint32_t tplSize = XrGetSubTplDataSize(fresh);
        tplBytes = static_cast<uint8_t*>(XrSafeAlloc(tplSize));
        // Starts at 0, is advanced by XrGetSubTplData, and then serves as the length handed to
        // ormel_SaveImageTpls.
        uint32_t offset = 0;
        if (tplBytes == nullptr || XrGetSubTplData(tplBytes, &offset, fresh, tplSize) != 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...tpl buf = NULL, ret = %d\n", fn, kXrEnrollNoMemory);
            ret = kXrEnrollNoMemory;
            break;
        }
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...16.1..save valid enroll image\n", fn);
        // The save gives no result that is used here, so success is read from the list's count: 3
        // before and 4 after means the image was added, 3 and 3 means it was not.
        const uint8_t imagesBefore = ormel_GetEnrollImageNum();
        ormel_SaveEnrollImage(g_fp_image_buf->g_fpImageBuf);
        const uint8_t imagesAfter = ormel_GetEnrollImageNum();
        if (imagesAfter == imagesBefore) {
            ret = kXrEnrollNoMemory;
            break;
        }
        if (cfg->image_save_en == 1) {
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...16.2..save image\n", fn);
            // Emptying the list first leaves the rescan list with this touch's image alone.
            ormel_DestroyRescanImage();
            ormel_SaveRescanImage(g_fp_image_buf->g_fpImageBuf);
        }
        // This comes after the image was added, so the refusals above keep the previous touch's
        // template current for the next overlap comparison. If the template list refuses the bytes
        // below, the new template stays current all the same.
        XrEnrollSetCurrentTemplate(fresh);
        fresh = nullptr;
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...16.3..get tplSize = %d\n", fn, XrGetTplSize());
        const uint8_t tplsBefore = ormel_GetImageTplNum();
        ormel_SaveImageTpls(tplBytes, offset);
        if (ormel_GetImageTplNum() == tplsBefore) {
            // Keep the two lists in step: the image without its template goes.
            ormel_SetEnrollImageInvalid(imagesAfter);
            ormel_DeleteInvalidEnrollImage();
            ret = kXrEnrollNoMemory;
            break;
        }
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...16.4..save tpl\n", fn);
    } while (false);

    // The serialized bytes are freed on every path, also after ormel_SaveImageTpls received them.
    XR_SAFE_FREE(tplBytes);
    XrReleaseSubTemplate(fresh);
    g_flowMode = 0;
    return ret;
}

// Host query on the current template. It reads neither the configuration's tips switch nor its
// parameters; the caller supplies them all.
int16_t ormel_EnrollTipsTemplate(uint16_t compareIndex, int16_t fingerId, int16_t enrollIndex,
                                 uint32_t tipsParam1, uint32_t tipsParam2, uint8_t tipsParam3,
                                 uint8_t tipsParam4) {
    (void)tipsParam3;  // not read by the tips check
    int16_t ret = 0;
    if (g_lastEnrollTemplate != nullptr)
        ret = XrEnrollTipsTemplate(compareIndex, g_lastEnrollTemplate, fingerId, enrollIndex, tipsParam1,
                                   tipsParam2, tipsParam4);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...ret = %d, compareIndex = %d, fingerId = %d, enrollIndex = %d\n",
           "ormel_EnrollTipsTemplate", ret, compareIndex, fingerId, enrollIndex);
    return ret;
}

// The lists belong to the enrolment in progress and not to one finger, so they are emptied before
// the id is tested: an id out of range still discards the collected touches and then gives -2.
int32_t ormel_CancelEnroll(uint16_t fingerId) {
    static const char* const fn = "ormel_CancelEnroll";
    XrEnrollSetCurrentTemplate(nullptr);
    ormel_DestroyEnrollImage();
    ormel_DestroyImageTpl();
    ormel_DestroyRescanImage();
    // Has to precede the indexing of g_enrollImageStore and gEnrolledTemplate below.
    if (fingerId > kXrMaxFingerId) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...finger( = %d) is error\n", fn, fingerId);
        return -2;
    }
    if (g_ormelConfigInfo != nullptr && g_ormelConfigInfo->fake_finger_method == 1) {
        // A count of 0 makes XrEnrollKeepImage start again at slot 0; clearing the slots removes
        // the old image bytes as well.
        g_enrollImageStore[fingerId].count = 0;
        std::memset(g_enrollImageStore[fingerId].image, 0, sizeof g_enrollImageStore[fingerId].image);
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...del enroll image data\n", fn);
    }
    if (gEnrolledTemplate[fingerId] != nullptr) XrClearEnrollTemplate(fingerId);
    return 0;
}
