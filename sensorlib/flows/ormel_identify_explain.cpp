// Identify result explanation (see ormel_identify_explain.h).
//
// Both forms share one frame: a size check, the clear of imageInfoBuf, two
// sub-templates and a work image, and one exit every path goes through
// (index table, release, "leave" line). Comparisons are the flows' own:
// below is strictly less, at most is less or equal, above strictly greater;
// qualities, areas and conds are bytes, the area, cond and physical-area
// thresholds 16-bit; the wet percentage is compared with the flows' rule
// (XrWetAboveThreshold: signed, so a failed measure of -1 or -2 is never wet).
#include "sensorlib/flows/ormel_identify_explain.h"

#include <cstring>

#include "sensorlib/assess/xr_image_checks.h"
#include "sensorlib/assess/xr_image_quality.h"
#include "sensorlib/assess/xr_non_finger_check.h"
#include "sensorlib/assess/xr_slide_consistency.h"
#include "sensorlib/assess/xr_stretch_enhance.h"
#include "sensorlib/features/xr_image_overlap.h"
#include "sensorlib/features/xr_template.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/flows/ormel_flow_intake.h"
#include "sensorlib/flows/ormel_flow_services.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/sensor/ormel_config_info.h"
#include "sensorlib/sensor/ormel_image_buf.h"
#include "sensorlib/sensor/ormel_lists.h"
#include "sensorlib/sensor/ormel_quality_entry.h"

namespace {

constexpr uint8_t kMinValidArea = 10;  // an image whose area is below this shows no finger

// Working state of one call.
struct Explain {
    const char* fn;
    int32_t given;  // the result to explain
    const ST_OrmelConfigInfo* cfg;
    uint8_t* cur;   // g_fpImageBuf
    uint8_t* alg;   // g_fpImageBufAlg
    uint8_t* work;  // rows x cols bytes of our own
    ST_OrmelTemplate* first;
    ST_OrmelTemplate* last;
    uint16_t cols, rows;
    uint32_t size;
};

// Physical area, quality record and wet percentage of one image.
struct Measures {
    int32_t phyArea;
    ST_FpSensorImageInfo info;
    int32_t wet;
};

// The flows' image size rule, and the best-quality buffer that the full form
// reads; 0 when either fails.
uint32_t ExplainImageSize() {
    const uint32_t size = XrFlowImageBytes();
    if (size == 0 || size > 0xFFFF || g_fp_image_buf->g_fpImageBufReserve2 == nullptr) return 0;
    return size;  // a list copy takes a 16-bit length
}

void CopyImage(const Explain& e, uint8_t count, uint8_t* dst) {
    ormel_GetEnrollImageBuffOnly(dst, static_cast<uint16_t>(e.size), count);
}

ST_FpSensorImageInfo Quality(const uint8_t* image) {
    ST_FpSensorImageInfo info;
    std::memset(&info, 0xFF, sizeof info);
    (void)XrGetImageQuality(image, &info);  // a failed rating leaves "no value" (0xFF)
    return info;
}

Measures Measure(const Explain& e, const uint8_t* image) {
    Measures m;
    m.phyArea = XrGetPhyArea(image);
    m.info = Quality(image);
    m.wet = XrGetWetPercent(image, e.cols, e.rows);
    return m;
}

uint8_t CountLeft(const Explain& e, const char* step) {
    ormel_DeleteInvalidEnrollImage();
    const uint8_t n = ormel_GetEnrollImageNum();
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...%s..get_img_num = %d\n", e.fn, step, n);
    return n;
}

// Marks image i + 1 invalid when it correlates with image i above the cover
// threshold (or the check refuses): the finger did not move between them.
void MarkUnmoved(const Explain& e, uint8_t n, const char* step) {
    for (uint32_t i = 1; i < n; ++i) {
        CopyImage(e, static_cast<uint8_t>(i), e.cur);
        CopyImage(e, static_cast<uint8_t>(i + 1), e.work);
        const int32_t c = XrCoverArea(e.cur, e.work, e.rows, e.cols, 0, e.cfg->cover_area_ratio);
        if (c == 1 || c == -1) {
            ormel_SetEnrollImageInvalid(static_cast<uint8_t>(i + 1));
            XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...%s image %d is invalid\n", e.fn, step,
                   static_cast<int32_t>(i + 1));
        }
    }
}

// -5 when the identify non-finger switch is on and the predictor calls the
// image no finger, else 0.
int32_t NonFinger(const Explain& e, const uint8_t* image, bool v2) {
    if (e.cfg->identify_non_finger_detect != 1) return 0;
    const int32_t value = v2 ? XrIdentifyNonFingerCheck(image) : ormel_IdentifyNonFingerPredict(image);
    if (value == 0) return 0;
    XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...NOT finger image, value = %d, ret = %d\n", e.fn, value, -5);
    return -5;
}

// The step labels of the one-image rules of the first form.
struct RuleTexts {
    const char* small;  // physical area at most its threshold
    const char* quality;
    const char* cond;
    const char* wet;
    const char* area;
    const char* otherwise;
};

// First rule that holds: physical area, quality, cond, wet, area, else -2.
// recordZero: the quality, cond, wet and area rules record valid count and
// score 0 and 0.
int32_t JudgeOne(const Explain& e, const Measures& m, const RuleTexts& t, bool recordZero) {
    const ST_OrmelConfigInfo* c = e.cfg;
    int32_t ret = -2;
    if (m.phyArea <= static_cast<int32_t>(c->result_area_thr)) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...%s..area is small, ret = %d\n", e.fn, t.small, -4);
        return -4;
    }
    if (m.info.quality < c->verify_quality_threshold) {
        ret = -3;
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...%s..quality( = %d) low (Thr = %d) , ret = %d\n", e.fn,
               t.quality, m.info.quality, c->verify_quality_threshold, ret);
    } else if (m.info.cond < c->verify_cond_thr) {
        ret = -3;
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...%s..cond( = %d) low (Thr = %d) , ret = %d\n", e.fn, t.cond,
               m.info.cond, c->verify_cond_thr, ret);
    } else if (XrWetAboveThreshold(m.wet)) {
        ret = -3;
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...%s..wetPrcent( = %d) > (Thr = %d) , ret = %d\n", e.fn, t.wet,
               m.wet, static_cast<int32_t>(c->wet_thr), ret);
    } else if (m.info.area < c->verify_area_thr) {
        ret = -4;
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...%s..area( = %d) low (Thr = %d) , ret = %d\n", e.fn, t.area,
               m.info.area, c->verify_area_thr, ret);
    } else {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...%s..ret = %d\n", e.fn, t.otherwise, ret);
        return ret;
    }
    if (recordZero) ormel_SetValidImageInfoBuf(0, 0);
    return ret;
}

void LogMeasures(const Explain& e, const char* step, const Measures& m) {
    XR_LOG(XR_LOG_INFO,
           "brenvolta-lib:%s...%s..phyArea = %d, area = %d, quality = %d, cond = %d, wetPrcent = %d\n", e.fn,
           step, m.phyArea, m.info.area, m.info.quality, m.info.cond, m.wet);
}

// Replaces a sub-template by an empty one built from the work image
// (XrGetQuickTemplate processes the work image in place). 0; 1 the record
// could not be made anew; -3 building failed.
int32_t BuildAnew(const Explain& e, ST_OrmelTemplate* t) {
    XrDestroySubTemplate(t);
    if (XrInitSubTemplate(t) != 0) return 1;
    return XrGetQuickTemplate(e.work, t) == 0 ? 0 : -3;
}

// Frame of both forms. Begin returns true when the call goes on; otherwise
// *ret holds the result and the call goes to Finish.
bool Begin(Explain& e, int32_t* ret) {
    const int32_t result = e.given;
    ormel_ClearImageInfoBuf();
    e.first = XrCreateSubTemplate();
    if (e.first == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...template_fist = NULL, ret = %d\n", e.fn, result);
        *ret = result;
        return false;
    }
    e.last = XrCreateSubTemplate();
    if (e.last == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...template_end = NULL, ret = %d\n", e.fn, result);
        *ret = result;
        return false;
    }
    e.work = static_cast<uint8_t*>(XrSafeAlloc(e.size));
    if (e.work == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrAlloc image buf error!, ret = %d\n", e.fn, result);
        *ret = result;
        return false;
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...0.1..Identify ret = %d\n", e.fn, result);
    return true;
}

int32_t Finish(Explain& e, int32_t ret) {
    ormel_SetValidImageIndexInfoBuf(static_cast<uint8_t>(e.cfg->verify_area_thr),
                                    e.cfg->verify_quality_threshold);
    XrReleaseSubTemplate(e.first);
    XrReleaseSubTemplate(e.last);
    e.first = nullptr;
    e.last = nullptr;
    XR_SAFE_FREE(e.work);
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...leave, ret = %d\n", e.fn, ret);
    return ret;
}

// Sets up the working state; false (logged) when the sizes disagree or the
// buffer set is missing.
bool Prepare(Explain& e, const char* fn, int32_t result) {
    e = Explain{};
    e.fn = fn;
    e.given = result;
    e.size = ExplainImageSize();
    if (e.size == 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...image sizes differ or no buffers, ret = %d\n", fn, -1);
        return false;
    }
    e.cfg = g_ormelConfigInfo;
    e.cur = g_fp_image_buf->g_fpImageBuf;
    e.alg = g_fp_image_buf->g_fpImageBufAlg;
    e.cols = static_cast<uint16_t>(e.cfg->columns);
    e.rows = static_cast<uint16_t>(e.cfg->rows);
    return true;
}

// The image count of the list; 0 is logged as the too-fast result.
uint8_t ImageCount(const Explain& e) {
    const uint8_t n = ormel_GetEnrollImageNum();
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...1.1..image count = %d\n", e.fn, n);
    if (n == 0)
        XR_LOG(
            XR_LOG_ERROR,
            "brenvolta-lib:%s...1.2..ormel_GetListNodeNumber() = 0, error, finger move too fast, ret = %d\n",
            e.fn, -8);
    return n;
}

int32_t ExplainFull(Explain& e) {
    const ST_OrmelConfigInfo* c = e.cfg;
    uint8_t n = ImageCount(e);
    if (n == 0) return -8;

    for (uint32_t i = 1; i <= n; ++i) {
        CopyImage(e, static_cast<uint8_t>(i), e.cur);
        std::memcpy(e.alg, e.cur, e.size);
        const int32_t phyArea = XrGetPhyArea(e.alg);
        uint32_t pixel = ormel_GetImagePixel(e.alg);
        const ST_FpSensorImageInfo before = Quality(e.alg);
        ST_FpSensorImageInfo after = before;
        if (c->contrast_enhance_en == 1) {
            ormel_ImageContrastStretch(e.alg, static_cast<int16_t>(e.cols), static_cast<int16_t>(e.rows),
                                       c->contrast_enhance_param1, c->contrast_enhance_param2, e.alg, 0.001f,
                                       0.001f);
            pixel = ormel_GetImagePixel(e.alg);
        }
        if (c->filter_enhance_en == 1) XrFilterEnhance(e.alg, e.cols, e.rows, e.alg);
        // Without either enhancement the image is unchanged and so is its record.
        if (c->contrast_enhance_en == 1 || c->filter_enhance_en == 1) after = Quality(e.alg);
        ormel_SetImageInfoBuf_v2(static_cast<uint8_t>(i - 1), before.area, before.quality, after.cond,
                                 static_cast<uint8_t>(phyArea), pixel);
        if (after.area < kMinValidArea) {
            ormel_SetEnrollImageInvalid(static_cast<uint8_t>(i));
            XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...2.1..image %d is invalid\n", e.fn,
                   static_cast<int32_t>(i));
        }
    }
    n = CountLeft(e, "4.1");
    if (n == 0) {
        XR_LOG(
            XR_LOG_ERROR,
            "brenvolta-lib:%s...1.2..ormel_GetListNodeNumber() = 0, error, finger move too fast, ret = %d\n",
            e.fn, -8);
        ormel_SetValidImageInfoBuf(0, 0);
        return -8;
    }

    MarkUnmoved(e, n, "4.1");
    n = CountLeft(e, "5.1");
    if (n == 0) {  // image 1 is never marked unmoved: kept for a list that changes under us
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...5.2..NOT finger image, finger move too fast, ret = %d\n",
               e.fn, -8);
        ormel_SetValidImageInfoBuf(0, 0);
        return -8;
    }

    if (n == 1) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...5.3..only one image\n", e.fn);
        CopyImage(e, 1, e.work);
        const Measures m = Measure(e, e.work);
        LogMeasures(e, "5.4", m);
        if (NonFinger(e, e.work, false) != 0) return -5;
        return JudgeOne(e, m, RuleTexts{"5.10", "5.6", "5.7", "5.8", "5.5", "5.9"}, true);
    }

    CopyImage(e, 1, e.work);
    if (NonFinger(e, e.work, false) != 0) return -5;
    int32_t r = BuildAnew(e, e.first);
    if (r == 1) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...10.1..template_fist, ret = %d\n", e.fn, e.given);
        return e.given;
    }
    if (r != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...10.2...XrGetTemplateForEnroll() = %d, error, ret = %d\n",
               e.fn, r, -3);
        return -3;
    }
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...10.3..get first tpl\n", e.fn);

    CopyImage(e, n, e.work);
    if (NonFinger(e, e.work, false) != 0) return -5;
    r = BuildAnew(e, e.last);
    if (r == 1) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...10.5...template_end, ret = %d\n", e.fn, e.given);
        return e.given;
    }
    if (r != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...10.6..XrGetTemplateForEnroll() = %d, error, ret = %d\n",
               e.fn, r, -3);
        return -3;
    }
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...10.7..get last tpl\n", e.fn);

    const int32_t speed = XrIsGetRequiredImage(e.first, e.last, c->slide_verify_speed_thr);
    ormel_SetValidImageInfoBuf(2, static_cast<uint8_t>(speed));
    const Measures m = Measure(e, g_fp_image_buf->g_fpImageBufReserve2);
    if (speed == 0) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...11.1..speed < thr, image is ok\n", e.fn);
        LogMeasures(e, "11.2", m);
        return JudgeOne(e, m, RuleTexts{"11.8", "11.4", "11.5", "11.6", "11.3", "11.7"}, false);
    }
    LogMeasures(e, "11.9", m);
    if (m.info.area < c->verify_area_thr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...11.9..area( = %d) low (Thr = %d) , ret = %d\n", e.fn,
               m.info.area, c->verify_area_thr, -4);
        return -4;
    }
    if (m.phyArea > static_cast<int32_t>(c->result_area_thr) &&
        (m.info.cond < c->verify_cond_thr || XrWetAboveThreshold(m.wet))) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:%s...11.10..speed > thr, BUT all image are wet fingers, ret = %d\n", e.fn, -3);
        return -3;
    }
    XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...11.11..speed > thr, move too fast! ret = %d\n", e.fn, -8);
    return -8;
}

// Dirty thresholds of ormel_SetDirtyParameter.
struct Dirty {
    uint8_t area, quality, cond;
};

// Largest quality, cond and area at most their dirty thresholds, in that order.
int32_t JudgeMaxima(const Explain& e, const Dirty& d, const ST_FpSensorImageInfo& max) {
    if (max.quality <= d.quality) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...4.5..maxQuality(= %d) <= thr(= %d), ret = %d\n", e.fn,
               max.quality, d.quality, -3);
        return -3;
    }
    if (max.cond <= d.cond) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...4.6..maxCond(= %d) <= thr(= %d), ret = %d\n", e.fn, max.cond,
               d.cond, -3);
        return -3;
    }
    if (max.area <= d.area) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...4.7..maxValidArea(= %d) <= thr(= %d), ret = %d\n", e.fn,
               max.area, d.area, -4);
        return -4;
    }
    XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...4.8...normal image, ret = %d\n", e.fn, -2);
    return -2;
}

int32_t ExplainDirty(Explain& e) {
    const Dirty d{e.cfg->dirty_param1, e.cfg->dirty_param2, e.cfg->dirty_param3};
    uint8_t n = ImageCount(e);
    if (n == 0) return -8;

    for (uint32_t i = 1; i <= n; ++i) {
        CopyImage(e, static_cast<uint8_t>(i), e.cur);
        std::memcpy(e.alg, e.cur, e.size);
        const ST_FpSensorImageInfo q = Quality(e.alg);
        ormel_SetImageInfoBuf_v2(static_cast<uint8_t>(i - 1), q.area, q.quality, q.cond, 0, 0);
        if (q.area < kMinValidArea) {
            ormel_SetEnrollImageInvalid(static_cast<uint8_t>(i));
            XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...1.3..image %d is invalid\n", e.fn,
                   static_cast<int32_t>(i));
        }
    }
    n = CountLeft(e, "1.4");
    if (n == 0) {
        XR_LOG(
            XR_LOG_ERROR,
            "brenvolta-lib:%s...1.5..ormel_GetListNodeNumber() = 0, error, finger move too fast, ret = %d\n",
            e.fn, -8);
        ormel_SetValidImageInfoBuf(0, 0);
        return -8;
    }

    MarkUnmoved(e, n, "2.1");
    n = CountLeft(e, "3.1");
    if (n == 0) {  // image 1 is never marked unmoved: kept for a list that changes under us
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...3.2..NOT finger image, finger move too fast, ret = %d\n",
               e.fn, -8);
        ormel_SetValidImageInfoBuf(0, 0);
        return -8;
    }

    if (n == 1) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...3.3..only one image\n", e.fn);
        CopyImage(e, 1, e.work);
        const ST_FpSensorImageInfo q = Quality(e.work);
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...3.4..area = %d, quality = %d, cond = %d\n", e.fn, q.area,
               q.quality, q.cond);
        if (NonFinger(e, e.work, true) != 0) return -5;
        int32_t ret = -2;
        if (q.quality < d.quality) {
            ret = -3;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...3.5..quality( = %d) low (Thr = %d) , ret = %d\n", e.fn,
                   q.quality, d.quality, ret);
        } else if (q.cond < d.cond) {
            ret = -3;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...3.6..cond( = %d) low (Thr = %d) , ret = %d\n", e.fn,
                   q.cond, d.cond, ret);
        } else if (q.area < d.area) {
            ret = -4;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...3.7..area( = %d) low (Thr = %d) , ret = %d\n", e.fn,
                   q.area, d.area, ret);
        } else {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...3.8..ret = %d\n", e.fn, ret);
            return ret;
        }
        ormel_SetValidImageInfoBuf(0, 0);
        return ret;
    }

    // The last image is not examined; every other one raises the maxima
    // whether it is dirty or not.
    ST_FpSensorImageInfo max{0, 0, 0, 0};
    for (uint32_t i = 1; i < n; ++i) {
        CopyImage(e, static_cast<uint8_t>(i), e.cur);
        const ST_FpSensorImageInfo q = Quality(e.cur);
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...4.0..quality = %d, area = %d, cond = %d\n", e.fn, q.quality,
               q.area, q.cond);
        if (q.quality < d.quality) {
            ormel_SetEnrollImageInvalid(static_cast<uint8_t>(i));
            XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...4.1 image %d is invalid\n", e.fn,
                   static_cast<int32_t>(i));
        } else if (q.cond < d.cond) {
            ormel_SetEnrollImageInvalid(static_cast<uint8_t>(i));
            XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...4.2 image %d is invalid\n", e.fn,
                   static_cast<int32_t>(i));
        }
        if (q.quality > max.quality) max.quality = q.quality;
        if (q.area > max.area) max.area = q.area;
        if (q.cond > max.cond) max.cond = q.cond;
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...4.4..maxQuality = %d, maxValidArea = %d, maxCond = %d\n", e.fn,
           max.quality, max.area, max.cond);
    n = CountLeft(e, "4.4");

    // Only the unexamined last image left means every examined one was
    // dirty: the maxima explain the failure (a list can never be emptied
    // here, since the last image is never marked).
    if (n <= 1) {
        if (n == 1) {
            CopyImage(e, 1, e.work);
            if (NonFinger(e, e.work, true) != 0) return -5;
        }
        return JudgeMaxima(e, d, max);
    }
    for (uint32_t i = 1; i < n; ++i) {
        CopyImage(e, static_cast<uint8_t>(i), e.cur);
        CopyImage(e, static_cast<uint8_t>(i + 1), e.work);
        const int32_t s = XrEnrollSpeedFastJustify(e.cur, e.work, e.cols, e.rows);
        if (s == 1 || s == 2) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...5.3..move too fast, ret = %d\n", e.fn, -8);
            return -8;
        }
    }
    XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...5.4..normal image, ret = %d\n", e.fn, -2);
    return -2;
}

}  // namespace

int32_t ormel_GetIdentifyResultInfo(int32_t result) {
    static const char* const fn = "ormel_GetIdentifyResultInfo";
    if (result == 0) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...identify ok, do nothing!\n", fn);
        return 0;
    }
    Explain e;
    if (!Prepare(e, fn, result)) return -1;
    int32_t ret = result;
    if (Begin(e, &ret)) ret = ExplainFull(e);
    return Finish(e, ret);
}

int32_t ormel_GetIdentifyResultInfo_v2(int32_t result) {
    static const char* const fn = "ormel_GetIdentifyResultInfo_v2";
    Explain e;
    if (!Prepare(e, fn, result)) return -1;
    XR_LOG(XR_LOG_INFO,
           "brenvolta-lib:%s...0.0..dirty quality thr = %d, dirty cond thr = %d, area thr = %d\n", fn,
           e.cfg->dirty_param2, e.cfg->dirty_param3, e.cfg->dirty_param1);
    int32_t ret = result;
    if (Begin(e, &ret)) ret = ExplainDirty(e);
    return Finish(e, ret);
}
