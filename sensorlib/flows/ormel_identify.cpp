// Identification entry, press identification and the calls around it (see
// ormel_identify.h).
//
// Press identification keeps its working state in one PressRun: the capture
// loop (Loop) returns the loop's result, and Finish runs the six exit steps in
// order on every path: restore and release, final reason, result callback,
// overlap, optimisation level, empty the enrolment-image list. The two
// templates and the pair check's working arrays are the only allocations; the
// templates are released in Finish, the arrays inside the check.
#include "sensorlib/flows/ormel_identify.h"

#include <cstdio>
#include <cstring>

#include "sensorlib/assess/xr_abnormal_image.h"
#include "sensorlib/assess/xr_image_checks.h"
#include "sensorlib/assess/xr_image_quality.h"
#include "sensorlib/assess/xr_stretch_enhance.h"
#include "sensorlib/features/xr_image_overlap.h"
#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/features/xr_template.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/features/xr_template_update.h"
#include "sensorlib/features/xr_verify_by_template.h"
#include "sensorlib/flows/ormel_flow_intake.h"
#include "sensorlib/flows/ormel_flow_services.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/predict/xr_predict.h"
#include "sensorlib/sensor/ormel_callbacks.h"
#include "sensorlib/sensor/ormel_config_info.h"
#include "sensorlib/sensor/ormel_image_buf.h"
#include "sensorlib/sensor/ormel_lists.h"
#include "sensorlib/sensor/ormel_optimize_identify.h"
#include "sensorlib/sensor/ormel_quality_entry.h"

// Captures images until one matches a stored finger or the retries run out, then turns the outcome
// into a finger id, an update flag and a reason code. ormel_Identify presets the outputs, picks
// the press or slide flow by configuration and feeds the result to the automatic match level. In
// the press flow a capture passes the move, quality and area checks, becomes a template and is
// verified; a failure either asks for another capture or ends the run. Score, finger id and
// overlap stay in globals afterwards for the accessors. ormel_UpdateTemplate, meant to follow an
// identification, works from the current image that was left behind.
uint8_t g_identifyOverlap = 0;
// Counts abnormal valid captures in a row across identifications: a new run does not reset it,
// only a normal capture with detection switched on does.
uint32_t g_abnormalImageCnt = 0;

namespace {

const char* const kPress = "ormel_NoneSlideIdentify";
constexpr uint32_t kPairModelRows = 160;
constexpr uint32_t kPairModelCols = 40;
// Counted in floats, so one array takes 14400 x 4 = 57600 bytes.
constexpr uint32_t kPairWorkValues = 14400;  // one working image of the pair check
// Clips about one pixel in a thousand at each end; a count of 6400 pixels gives 6.4, truncated to
// 6.
constexpr float kStretchClip = 0.001f;

// Handed out by ormel_GetEnrollDebugText without a copy, so the next call with a valid length
// overwrites the text the caller holds.
char gEnrollDebugText[kXrEnrollDebugTextBytes];

// Holds the state of one press identification and is created afresh for each call, so counters and
// maxima start at 0. cfg and buf are borrowed and must be set before Loop runs. first and cur are
// owned: Build replaces them and Finish releases them.
struct PressRun {
    ST_OrmelConfigInfo* cfg = nullptr;
    ST_OrmelImageBuf* buf = nullptr;
    uint32_t size = 0;
    uint32_t rows = 0, cols = 0;
    uint8_t* fingerOut = nullptr;
    uint8_t* updateOut = nullptr;

    uint8_t savedInterrupt = 0;
    uint8_t qualityThr = 0;  // capture checks (0 under force-identify)
    uint16_t areaThr = 0;

    uint32_t count = 0;  // captures
    // Captures that passed the quality and area thresholds. The value 1 selects first as the
    // template to build and verify, a higher value selects cur.
    uint32_t valid = 0;
    // Captures with an area above area_thr that still overlapped too much or failed to match.
    // Reaching normal_image_rescan_cnt ends the run even if captures are left.
    uint32_t normalCnt = 0;
    uint32_t failCnt = 0;  // ret_2 of the logs
    // Maxima over all captures taken, including those refused by the thresholds. They may come
    // from different captures, and Finish derives the final reason from them.
    uint8_t maxArea = 0, maxQuality = 0, maxCond = 0;
    ST_FpSensorImageInfo info = {0, 0, 0, 0};       // the capture now held
    ST_FpSensorImageInfo firstInfo = {0, 0, 0, 0};  // the first capture, for the result callback
    ST_OrmelTemplate* first = nullptr;
    ST_OrmelTemplate* cur = nullptr;
    // Set by the first verification and not cleared again, so Finish can tell a score of this run
    // from none at all.
    bool verified = false;
    uint32_t score = 0;
    uint32_t verifyFid = 255;
    // 255 means no finger. It is 16 bits wide because XrVerifyByTemplate writes through a 16-bit
    // pointer, and is narrowed when handed to the caller.
    uint16_t fid = 255;
    uint16_t upd = 0;
    H_matrix H = {};

    // count already includes the capture in hand. With image_rescan_cnt = 3 this turns true on the
    // third capture, and with 0 or 1 on the first, so the loop always ends.
    bool Last() const { return count >= cfg->image_rescan_cnt; }

    // Only prepares another capture; the caller must continue the loop itself. The write goes to
    // the shared configuration, so Finish has to put the saved interrupt mode back.
    void Rescan(const char* notice) {
        cfg->interrupt_mode = 0;
        XR_LOG(XR_LOG_WARN, "brenvolta-lib:%s...%s\n", kPress, notice);
    }

    // Replaces the template of this capture (template_first for the first
    // valid capture, template_cur after) by a new one built from the algorithm
    // image. 0, -1 no template, or the building failure.
    int32_t Build(const ST_FpSensorImageInfo* quality, const char* noTemplateText) {
        // A reference to the member itself, so that the new pointer lands where Finish will
        // release it. first is not replaced by later valid captures, because the overlap rule
        // compares them with it.
        ST_OrmelTemplate*& t = valid == 1 ? first : cur;
        // Releases the template of the previous capture or, on a retry, the one built earlier from
        // the same capture. Without this, repeated builds would leak.
        XrReleaseSubTemplate(t);
        t = XrCreateSubTemplate();
        if (t == nullptr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...%s, ret = %d\n", kPress, noTemplateText, -1);
            return -1;
        }
        const int32_t r = XrGetTemplate(buf->g_fpImageBufAlg, t, quality);
        // Copied before the result is looked at, so the buffer shows what building left behind
        // even after a failure. A template whose building failed stays in the member until it is
        // replaced or released.
        std::memcpy(buf->g_fpImageBufAfterSpa, buf->g_fpImageBufAlg, size);
        if (r != 0)
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrGetTemplate() = %d, error, ret = %d\n", kPress, r, r);
        return r;
    }

    int32_t Verify() {
        const ST_OrmelTemplate* t = valid == 1 ? first : cur;
        // Both outputs are preset so that a missing template or a failed match cannot leave the
        // finger or update flag of an earlier verification in place.
        fid = 255;
        upd = 0;
        const int32_t r = t == nullptr ? -1 : XrVerifyByTemplate(t, &fid, &upd, H);
        verified = true;
        // Score and finger id are read after a failed match too, because the optimisation level in
        // Finish works with them whatever the result was.
        score = XrGetVerifyScore();
        verifyFid = gVerifyFingerId;
        g_flowMode = 4;
        return r;
    }

    // Rebuild from the current image and verify again (improve-feature and
    // enhancement retries). 0 match, -1/-2 no match, or a build failure in
    // *buildFail.
    int32_t RebuildAndVerify(const ST_FpSensorImageInfo* firstQuality, int32_t* buildFail) {
        // The second build starts from the current image again, not from what the first build left
        // in the algorithm buffer. Enhancement writes to the current image, so it reaches the
        // template through this copy.
        std::memcpy(buf->g_fpImageBufAlg, buf->g_fpImageBuf, size);
        // The quality record goes along only while this is the first valid capture; later captures
        // are rebuilt without one.
        const int32_t r =
            Build(valid == 1 ? firstQuality : nullptr, valid == 1 ? "template_first" : "template_cur");
        if (r != 0) {
            *buildFail = r;
            // The same -1 also means no match, so callers must look at buildFail before they use
            // the returned value.
            return -1;
        }
        return Verify();
    }

    bool FakeByMethod2() {
        // Any non-zero answer of the predictor counts as fake.
        return XrFakeFingerPredict_Method2(buf->g_fpImageBuf, static_cast<int32_t>(rows),
                                           static_cast<int32_t>(cols), 2) != 0;
    }

    // Pair check of a match. 1 fake, 0 not (or skipped), -1 no memory.
    int32_t FakeByPair() {
        float h[kXrHMatrixLen] = {};
        XrGetVerifyHMatrix(h);
        // The id is taken before the globals are set to 255. That reset also happens on the skip
        // path below, so no noted sub-template survives the pair check.
        const uint32_t tid = gVerifyTemplateId;
        gVerifyTemplateId = 255;
        gUpdateTemplateId = 255;
        // The noted id may be 255 (a multi-area match) or beyond the stored
        // images (a finger loaded from stored data); an image larger than a
        // slot was never stored whole.
        if (fid > kXrMaxFingerId || tid >= g_enrollImageStore[fid].count || tid >= kXrEnrollStoreSlots ||
            size > kXrEnrollStoreSlotBytes) {
            XR_LOG(XR_LOG_WARN,
                   "brenvolta-lib:%s...no stored image for finger %d, sub-template %d, pair check skipped\n",
                   kPress, fid, static_cast<int32_t>(tid));
            return 0;
        }
        float* enrolled = static_cast<float*>(XrSafeAlloc(kPairWorkValues * sizeof(float)));
        float* live = static_cast<float*>(XrSafeAlloc(kPairWorkValues * sizeof(float)));
        // Stays -1 if either allocation fails. The caller then withdraws the match, so a memory
        // shortage does not count as a pass.
        int32_t result = -1;
        if (enrolled != nullptr && live != nullptr) {
            const uint8_t* stored = g_enrollImageStore[fid].image[tid];
            // Pixels are converted without scaling, so the model receives values 0 to 255. The
            // size test above keeps the read inside one stored slot.
            for (uint32_t i = 0; i < size; ++i) {
                enrolled[i] = static_cast<float>(stored[i]);
                live[i] = static_cast<float>(buf->g_fpImageBuf[i]);
            }
            const int32_t p = predict_fake_finger_pair_model(
                enrolled, live, h, static_cast<int32_t>(rows), static_cast<int32_t>(cols), kPairModelRows,
                kPairModelCols, cfg->fake_finger_method, &g_lastPredictRate);
            if (p != 1)
                XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...XrFakeFingerPredict() = %d, rate = %f\n", kPress, p,
                       static_cast<double>(g_lastPredictRate));
            result = p == 1 ? 1 : 0;
        } else {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...pair check buffers == NULL, ret = %d\n", kPress, -1);
        }
        // Both are released even if just one of the two allocations succeeded.
        XR_SAFE_FREE(enrolled);
        XR_SAFE_FREE(live);
        return result;
    }

    void LogFake(int32_t ret) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...identify FAIL, is fake finger!, ret = %d, rate = %f\n",
               kPress, ret, static_cast<double>(g_lastPredictRate));
    }

    int32_t Loop();
    int32_t Finish(int32_t ret);
};

// One turn handles one capture. Quality, area, overlap and match failures call Rescan while
// captures remain and return a code on the last one; a failed intake or template build returns at
// once. The code returned is provisional, since Finish may replace it.
int32_t PressRun::Loop() {
    for (;;) {
        // Step 1: before every capture but the first.
        if (count > 0) {
            // The value depends on how many captures are already done: 5 before the second
            // capture, 4 before later ones.
            g_flowMode = count == 1 ? 5 : 4;
            if (g_pfnFingerStatus != nullptr) {
                const uint8_t st = g_pfnFingerStatus();
                XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...finget status = %d\n", kPress, st);
                if (st == 0) {
                    XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...fail to get image, finger off, ret = %d\n",
                           kPress, -2);
                    // Finish replaces this -2 by a reason derived from the captures taken so far.
                    return -2;
                }
            }
        }
        // Step 2.
        ++count;
        // Must run before the intake below overwrites info: at the second capture it still holds
        // the record of the first.
        if (count == 2) firstInfo = info;
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...verify %d times\n", kPress, static_cast<int32_t>(count));
        const bool last = Last();
        // Step 3.
        const int32_t got = ormel_GetImageData(&info);
        // A missing quality record keeps its own code; other intake failures become -8 below.
        // Finish passes both codes through unchanged, as there may be no rated image to derive a
        // reason from.
        if (got == -5) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...NOT finger image, value = %d, ret = %d\n", kPress, got,
                   -5);
            return -5;
        }
        if (got != 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...fail to get image, finger move too fast, ret = %d\n",
                   kPress, -8);
            return -8;
        }
        // Step 4: move check (a -1, no memory, counts as moved).
        if (cfg->force_identify_en != 2) {
            // The capture is appended before it is judged, so the list also holds captures refused
            // later. The check compares the first entry with this newest one and does not decide
            // before the third, so a finger resting still is noticed from then on.
            ormel_SaveEnrollImage(buf->g_fpImageBufAlg);
            if (ormel_CheckIdentifyImageMove() == 1) {
                if (last) {
                    XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...finger not move, end. ret = %d\n", kPress, -11);
                    return -11;
                }
                // The capture is dropped before the maxima are updated, so an unmoved image does
                // not influence the final reason.
                Rescan("finger not move, rescan again");
                continue;
            }
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...finger has moved\n", kPress);
        }
        // Step 5.
        XR_LOG(
            XR_LOG_INFO,
            "brenvolta-lib:%s...image quality = %d (thr = %d), area = %d (thr = %d), cond = %d (thr = %d)\n",
            kPress, info.quality, cfg->verify_quality_threshold, info.area, cfg->verify_area_thr, info.cond,
            cfg->verify_cond_thr);
        // Step 6: strictly greater, so the earliest of equal captures stays.
        if (info.area > maxArea) {
            maxArea = info.area;
            // Taken before template building runs on the algorithm buffer. This buffer keeps the
            // capture with the largest area and g_fpImageBufReserve2 the one with the best
            // quality, which Finish uses for its non-finger check.
            std::memcpy(buf->g_fpImageBufReserve1, buf->g_fpImageBufAlg, size);
        }
        if (info.quality > maxQuality) {
            maxQuality = info.quality;
            std::memcpy(buf->g_fpImageBufReserve2, buf->g_fpImageBufAlg, size);
        }
        if (info.cond > maxCond) maxCond = info.cond;
        // Step 7.
        if (info.quality < qualityThr) {
            // A value equal to the threshold passes: with a threshold of 20, quality 20 goes on
            // and 19 stops here. Under force-identify the threshold is 0, which an unsigned value
            // cannot fall below.
            if (last) {
                XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...quality is too low, ret = %d\n", kPress, -3);
                return -3;
            }
            Rescan("current image quality < thr, rescan again");
            continue;
        }
        if (info.area < areaThr) {
            if (last) {
                XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...area is too small, ret = %d\n", kPress, -4);
                return -4;
            }
            // Reached only by a capture whose quality was sufficient, because quality is judged
            // first.
            Rescan("current image area < thr, rescan again");
            continue;
        }
        // Step 8.
        ++valid;
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...validImage = %d\n", kPress, static_cast<int32_t>(valid));
        bool abnormal = false;
        if (cfg->abnormal_img_detect_mode != 0) {
            abnormal = XrAbnormalImgDetect(buf->g_fpImageBufAlg, rows, cols) != 0;
            if (abnormal) {
                ++g_abnormalImageCnt;
                // Fires at the fifth abnormal capture in a row and again at each further one,
                // until a normal capture resets the counter. The five may be spread over several
                // identifications.
                if (g_abnormalImageCnt >= 5 && g_sensor_infor.adjust_match_en == 1) XrRestoreVerifyFarLevel();
            } else {
                g_abnormalImageCnt = 0;
            }
        }
        // Step 9.
        const int32_t built = Build(&info, valid == 1 ? "template_first = NULL" : "template_cur");
        // A build failure ends the run even when captures are left; no rescan is tried.
        if (built != 0) return built;
        // Step 10: overlap rule.
        if (first != nullptr && cur != nullptr && count > 1 && cfg->rescan_overlap_area_thr < 99) {
            // An answer of 0 means the new image shows too much of what the first one showed, so
            // verifying it is skipped. A threshold of 99 or more switches the rule off.
            if (XrIsGetRequiredImage(first, cur, cfg->rescan_overlap_area_thr) == 0) {
                failCnt = 1;
                if (info.area > cfg->area_thr) {
                    ++normalCnt;
                    XR_LOG(XR_LOG_WARN,
                           "brenvolta-lib:%s...tpl overlap..normalImageCnt = %d, area = %d, area_thr = %d\n",
                           kPress, static_cast<int32_t>(normalCnt), info.area, cfg->area_thr);
                }
                // Overlapping captures use the same budget as failed matches. With
                // normal_image_rescan_cnt = 2, a large first capture that fails to match brings
                // the counter to 1, and a large second one that overlaps brings it to 2 and ends
                // the run.
                if (normalCnt >= cfg->normal_image_rescan_cnt) {
                    XR_LOG(XR_LOG_ERROR,
                           "brenvolta-lib:%s...tpl overlap..identify fail! normalImageCnt = %d, "
                           "normalImageThr = %d, "
                           "ret = %d\n",
                           kPress, static_cast<int32_t>(normalCnt), cfg->normal_image_rescan_cnt, -9);
                    return -9;
                }
                if (last) {
                    XR_LOG(XR_LOG_ERROR,
                           "brenvolta-lib:%s...tpl overlap..identify fail! XrVerifyByTemplate() = %d, ret = "
                           "%d\n",
                           kPress, -1, -9);
                    return -9;
                }
                char notice[128];
                std::snprintf(notice, sizeof notice,
                              "tpl overlap..current tpl and first tpl overlap area > overlap_area_thr(=%d), "
                              "rescan again",
                              cfg->rescan_overlap_area_thr);
                Rescan(notice);
                continue;
            }
            XR_LOG(XR_LOG_INFO,
                   "brenvolta-lib:%s...tpl overlap..get the usefully image! (rescan times = %d)\n", kPress,
                   static_cast<int32_t>(count));
        }
        // Step 11.
        int32_t vr = Verify();
        // Step 12: improve-feature retry.
        if (vr != 0 && cfg->improve_feature_en == 1 && g_sensor_infor.algo_mode == 4) {
            int32_t buildFail = 0;
            // The flag is global, so it is raised just for this rebuild and lowered before the
            // failure test; an early return would otherwise leave it set for later template
            // builds.
            g_improveFeatureFlag = 1;
            vr = RebuildAndVerify(&info, &buildFail);
            g_improveFeatureFlag = 0;
            if (buildFail != 0) return buildFail;
        }
        // Step 13: enhancement retry.
        if (vr != 0 && info.cond <= cfg->filter_enhance_param &&
            (cfg->contrast_enhance_en != 0 || cfg->filter_enhance_en != 0)) {
            // The enhancement works in place on the current image. Whatever reads that buffer
            // later in this run, such as the fake-finger check or the copies made on success, sees
            // the enhanced pixels.
            uint8_t* image = buf->g_fpImageBuf;
            if (cfg->contrast_enhance_en != 0) {
                XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...image contrast enhance\n", kPress);
                // param1 is the left and right border and param2 the top and bottom border. The
                // stretch comes before the filter, so with both enabled the filter works on
                // stretched pixels.
                ormel_ImageContrastStretch(image, static_cast<int16_t>(cols), static_cast<int16_t>(rows),
                                           cfg->contrast_enhance_param1, cfg->contrast_enhance_param2, image,
                                           kStretchClip, kStretchClip);
            }
            if (cfg->filter_enhance_en != 0) {
                XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...image filter enhance\n", kPress);
                XrFilterEnhance(image, cols, rows, image);
            }
            int32_t buildFail = 0;
            // No quality record is passed, because info was measured before the pixels were
            // changed.
            vr = RebuildAndVerify(nullptr, &buildFail);
            if (buildFail != 0) return buildFail;
        }
        // Step 14.
        if (abnormal && cfg->abnormal_img_detect_mode == 2) upd = 0;
        score = XrGetVerifyScore();
        verifyFid = gVerifyFingerId;
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...machScore = %d, machFingerId = %d\n", kPress,
               static_cast<int32_t>(score), static_cast<int32_t>(verifyFid));
        // Step 15: failure.
        if (vr != 0) {
            ++failCnt;
            // Only a capture with enough area counts towards the early end. A smaller one costs a
            // capture but leaves normalCnt as it is.
            if (info.area > cfg->area_thr) {
                ++normalCnt;
                XR_LOG(XR_LOG_WARN, "brenvolta-lib:%s...normalImageCnt = %d, area = %d, area_thr = %d\n",
                       kPress, static_cast<int32_t>(normalCnt), info.area, cfg->area_thr);
            }
            // With normal_image_rescan_cnt = 2 and image_rescan_cnt = 5, two large captures that
            // fail to match end the run after the second, not the fifth.
            if (normalCnt >= cfg->normal_image_rescan_cnt) {
                XR_LOG(XR_LOG_ERROR,
                       "brenvolta-lib:%s...identify fail! normalImageCnt = %d, normalImageThr = %d, ret = "
                       "%d, ret_2 = %d\n",
                       kPress, static_cast<int32_t>(normalCnt), cfg->normal_image_rescan_cnt, -2,
                       static_cast<int32_t>(failCnt));
                return -2;
            }
            if (!last) {
                char notice[128];
                std::snprintf(
                    notice, sizeof notice,
                    "identify fail! XrVerifyByTemplate() = %d, error, ret = %d, ret_2 = %d, rescan again", vr,
                    -2, static_cast<int32_t>(failCnt));
                Rescan(notice);
                continue;
            }
            XR_LOG(
                XR_LOG_ERROR,
                "brenvolta-lib:%s...identify fail! XrVerifyByTemplate() = %d, error, ret = %d, ret_2 = %d\n",
                kPress, vr, -2, static_cast<int32_t>(failCnt));
            // Failure check for a fake finger.
            const uint8_t stage = cfg->fake_finger_param2;
            // fake_finger_param2 decides when the check runs: 0 or 2 after a failure on the last
            // capture, 1 after a match. Finish leaves the -20 alone, so it reaches the host
            // instead of a quality reason.
            if ((stage == 0 || stage == 2) && cfg->fake_finger_method == 2 && FakeByMethod2()) {
                LogFake(-20);
                return -20;
            }
            return -2;
        }
        // Step 16: success.
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...identify success!, ret = %d, ret_2 = %d\n", kPress, 0,
               static_cast<int32_t>(failCnt));
        // Both reserve buffers now hold the matched image in place of the captures with the best
        // area and quality.
        std::memcpy(buf->g_fpImageBufReserve1, buf->g_fpImageBuf, size);
        std::memcpy(buf->g_fpImageBufReserve2, buf->g_fpImageBuf, size);
        int32_t ret = 0;
        if (cfg->fake_finger_param2 == 1) {
            int32_t fake = 0;
            if (cfg->fake_finger_method == 2) fake = FakeByMethod2() ? 1 : 0;
            // The pair check needs a match, because it compares the live image with the stored
            // image of the matched sub-template.
            if (cfg->fake_finger_method == 1) fake = FakeByPair();
            if (fake == 1) {
                ret = -20;
                LogFake(ret);
            } else if (fake < 0) {
                ret =
                    -1;  // no memory for the check: no unchecked match is reported (the final reason follows)
            }
            // Clears the match before the outputs are written below. The other returns of this
            // loop do not touch the caller's outputs, which keep their presets from
            // ormel_Identify.
            if (ret != 0) {
                fid = 255;
                upd = 0;
            }
        }
        *fingerOut = static_cast<uint8_t>(fid);
        *updateOut = static_cast<uint8_t>(upd);
        return ret;
    }
}

// Turns the loop's provisional code into the reported one and undoes the run's changes to shared
// state. The order matters: the reason must be settled before the callback reports it, and the
// optimisation level comes after the callback, so a finger it accepts is not in that report.
int32_t PressRun::Finish(int32_t ret) {
    // Exit 1.
    cfg->interrupt_mode = savedInterrupt;
    XrReleaseSubTemplate(cur);
    XrReleaseSubTemplate(first);
    // Cleared so that the members cannot be used or released a second time.
    cur = first = nullptr;
    g_flowMode = 0;
    // Exit 2: final reason, from the configured thresholds even under force-identify.
    if (ret != 0 && ret != -5 && ret != -8 && ret != -20) {
        // The tests run from the strongest reason to the weakest, and the loop's own code is
        // dropped. With thresholds cond 20, quality 30 and area 60, and maxima 25, 40 and 50, cond
        // and quality pass but area does not, so a loop result of -2 becomes -4. With area at 60
        // it would stay -2.
        if (cfg->identify_non_finger_detect == 1 &&
            ormel_IdentifyNonFingerPredict(buf->g_fpImageBufReserve2) != 0) {
            ret = -5;
        } else if (maxCond < cfg->verify_cond_thr) {
            ret = -5;
        } else if (maxQuality < cfg->verify_quality_threshold) {
            ret = maxArea < cfg->verify_area_thr ? -4 : -3;
        } else {
            ret = maxArea < cfg->verify_area_thr ? -4 : -2;
        }
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...maxQuality = %d, maxArea = %d, ret = %d\n", kPress,
               maxQuality, maxArea, ret);
    }
    // Exit 3: result callback with the first capture's record (zeros without a second capture).
    if (g_pfnIdentifyReport != nullptr) {
        // Measured only when a callback is registered. A negative result suppresses the callback
        // and replaces the return code by -1.
        const int32_t wet =
            XrGetWetPercent(buf->g_fpImageBuf, static_cast<uint16_t>(cols), static_cast<uint16_t>(rows));
        if (wet < 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrGetWetPercent() = %d, ret = %d\n", kPress, wet, -1);
            ret = -1;
        } else {
            g_pfnIdentifyReport(ret, wet, firstInfo.area, firstInfo.quality, firstInfo.cond, 0);
        }
    }
    // Exit 4.
    if (score != 0) {
        // The transform of the last verification yields the overlap. A score of 0 skips this and
        // gives overlap 0.
        float h[kXrHMatrixLen] = {};
        XrGetVerifyHMatrix(h);
        g_identifyOverlap = static_cast<uint8_t>(XrCalImageOverlap(h));
    } else {
        g_identifyOverlap = 0;
    }
    // Exit 5: optimisation level. It records on every identification; it
    // accepts only a finger 0..4 and never overturns a fake-finger verdict.
    if (g_optimizeIdentifyLevel >= 1 && g_optimizeIdentifyLevel <= 7) {
        uint8_t levelFid = 255;
        // Without a verification in this run the level is told score 0 and finger 255, because the
        // globals could still hold values of an earlier identification.
        const uint32_t s = verified ? score : 0;
        const uint32_t f = verified ? verifyFid : 255;
        if (ormel_OptimizeIdentifyLevelDispatch(s, f, &info, &levelFid) == 0) {
            if (ret == -20 || levelFid > kXrMaxFingerId) {
                XR_LOG(XR_LOG_WARN, "brenvolta-lib:%s...optimize level accepts finger %d, kept ret = %d\n",
                       kPress, levelFid, ret);
            } else {
                // Can turn a failed identification into a success, or replace the finger of a
                // successful one. The update flag is not written here.
                ret = 0;
                *fingerOut = levelFid;
            }
        }
    }
    // Exit 6.
    ormel_DestroyEnrollImage();
    return ret;
}

}  // namespace

int32_t ormel_NoneSlideIdentify(uint8_t* fingerId, uint8_t* updateFlag) {
    const int32_t tStart = XrTimeNow();
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...enter\n", kPress);
    const uint32_t size = XrFlowImageBytes();
    // Size 0 also covers a missing configuration or buffer set, so the code below follows both
    // pointers without further tests. This exit leaves the lists and g_flowMode as they were.
    if (fingerId == nullptr || updateFlag == nullptr || size == 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input error or image sizes differ, ret = %d\n", kPress, -1);
        return -1;
    }
    PressRun run;
    run.cfg = g_ormelConfigInfo;
    run.buf = g_fp_image_buf;
    run.size = size;
    run.cols = run.cfg->columns;
    run.rows = run.cfg->rows;
    run.fingerOut = fingerId;
    run.updateOut = updateFlag;

    ormel_ClearImageInfoBuf();
    // Emptied before the first capture, because the move check compares the list's first entry
    // with the newest; an image left from another flow would be taken as the start of this touch.
    ormel_DestroyEnrollImage();
    ormel_DestroyRescanImage();
    g_flowMode = 2;
    // Must be saved before Loop, where a rescan sets the shared value to 0.
    run.savedInterrupt = run.cfg->interrupt_mode;
    // Any non-zero setting drops both thresholds, while only the value 2 also skips the move check
    // in Loop.
    const bool force = run.cfg->force_identify_en != 0;
    run.qualityThr = force ? 0 : run.cfg->verify_quality_threshold;
    run.areaThr = force ? 0 : run.cfg->verify_area_thr;

    // Loop's result goes straight into Finish, so none of its many returns can bypass the
    // clean-up.
    const int32_t ret = run.Finish(run.Loop());
    XR_LOG_STEP_TIME(tStart, XrTimeNow(), "brenvolta-lib:%s...total cost time = %d ms\n", kPress);
    return ret;
}

// A null argument returns before anything is changed, so the stored results and the match level
// stay as they were. Otherwise the outputs are preset to finger 255 and flag 0, which is what the
// caller sees when no finger is reported.
int32_t ormel_Identify(uint8_t* fingerId, uint8_t* updateFlag) {
    static const char* const fn = "ormel_Identify";
    if (fingerId == nullptr || updateFlag == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input error\n", fn);
        return -1;
    }
    *fingerId = 255;
    *updateFlag = 0;
    // Reset here so that a run without a fake-finger check does not show the rate of an earlier
    // one.
    g_lastPredictRate = 0.0f;
    // Without a configuration the press flow refuses (-1) like any size disagreement.
    const uint8_t slide = g_ormelConfigInfo != nullptr ? g_ormelConfigInfo->slide_enroll_en : 0;
    int32_t ret;
    // Modes 1 to 3 and 4 to 5 call the same function and differ here only in the log text. Mode 0
    // and modes from 6 upward use the press flow.
    if (slide >= 1 && slide <= 3) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...slide_enroll_en = %d, do ormel_SildeIdentify V%d\n", fn,
               slide, slide);
        ret = ormel_SildeIdentify(fingerId, updateFlag);
    } else if (slide == 4 || slide == 5) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...slide_enroll_en = %d, do ormel_SildeIdentify V4\n", fn,
               slide);
        ret = ormel_SildeIdentify(fingerId, updateFlag);
    } else {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...slide_enroll_en = %d, do ormel_NoneSlideIdentify\n", fn,
               slide);
        ret = ormel_NoneSlideIdentify(fingerId, updateFlag);
    }
    // Must be stored before the level update below, which reads this variable and then resets it.
    // g_lastMatchRet keeps the result for later readers.
    g_lastIdentifyRet = ret;
    g_lastMatchRet = ret;
    ormel_UpdateAutoMatchLevel();
    return ret;
}

// Compares the first and the newest image of the enrolment-image list. 1 means the finger has not
// moved, 0 that it has or that this cannot be decided, -1 that there was no memory.
int32_t ormel_CheckIdentifyImageMove(void) {
    static const char* const fn = "ormel_CheckIdentifyImageMove";
    const uint8_t n = ormel_GetEnrollImageNum();
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...enroll image count = %d\n", fn, n);
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    // With fewer than three images the answer is 0, so the first two captures of a run are never
    // refused as unmoved.
    if (n < 3 || cfg == nullptr) return 0;
    const uint64_t size64 = static_cast<uint64_t>(cfg->columns) * cfg->rows;
    if (size64 == 0 || size64 > 0xFFFFu) return 0;  // the list copies at most 65535 bytes
    const uint16_t size = static_cast<uint16_t>(size64);
    uint8_t* a = static_cast<uint8_t*>(XrSafeAlloc(size));
    uint8_t* b = static_cast<uint8_t*>(XrSafeAlloc(size));
    int32_t ret = -1;
    if (a != nullptr && b != nullptr) {
        // List positions count from 1, so n is the newest image.
        ormel_GetEnrollImageBuffOnly(a, size, 1);
        ormel_GetEnrollImageBuffOnly(b, size, n);
        // Only an answer of 1 means not moved. Any other answer, a failure included, becomes 0 and
        // lets the capture go on.
        ret = XrCoverArea(a, b, static_cast<uint16_t>(cfg->rows), static_cast<uint16_t>(cfg->columns), 0,
                          cfg->cover_area_ratio) == 1
                  ? 1
                  : 0;
    } else {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...image buf == NULL, ret = %d\n", fn, -1);
    }
    XR_SAFE_FREE(a);
    XR_SAFE_FREE(b);
    return ret;
}

void ormel_UpdateAutoMatchLevel(void) {
    // The result is passed as an unsigned 16-bit value, so -2 arrives as 65534 and 0 stays 0.
    XrUpdateAutoMatchLevel(static_cast<uint16_t>(g_lastIdentifyRet),
                           static_cast<uint16_t>(XrGetVerifyScore()));
    // Consumes the result: a second call without a new identification passes a failure instead of
    // counting the old outcome again.
    g_lastIdentifyRet = -2;
}

uint32_t ormel_GetVerifyScore(void) { return XrGetVerifyScore(); }
void ormel_ClearVerifyScore(void) { gVerifyScores = 0; }
uint32_t ormel_GetVerifyFingerId(void) { return gVerifyFingerId; }
// 255 stands for no finger, since 0 is a valid finger id.
void ormel_ClearVerifyFingerId(void) { gVerifyFingerId = 255; }

// The pointer is optional; the overlap is returned either way.
uint32_t ormel_GetIdentifyOverlap(uint32_t* out) {
    if (out != nullptr) *out = g_identifyOverlap;
    return g_identifyOverlap;
}
void ormel_ClearIdentifyOverlap(void) { g_identifyOverlap = 0; }
void ormel_ClearFakeFingerRate(void) { g_lastPredictRate = 0.0f; }

const char* ormel_GetMatchDebugTextFwd(uint32_t* length) { return ormel_GetMatchDebugText(length); }
void ormel_ResetMatchDebugInfoFwd(void) { ormel_ResetMatchDebugInfo(); }

// Reading consumes the record: it is refilled with 0xFF after rendering, so a second call no
// longer shows the enrolment. A null length returns before that and leaves both record and text
// alone.
const char* ormel_GetEnrollDebugText(uint32_t* length) {
    if (length == nullptr) return nullptr;
    std::memset(gEnrollDebugText, 0, sizeof gEnrollDebugText);
    *length = 0;
    const ST_EnrollDebugInfo& d = gEnrollDebugInfo;
    // Either route counts, so a touch refused by normal enrolment and then accepted by force reads
    // True.
    const bool enrolled = d.enrollRet == 0 || d.forceEnrollRet == 0;
    // snprintf cuts the text to the buffer but returns the untruncated length, so the length
    // reported below is measured on the text itself.
    const int n = std::snprintf(gEnrollDebugText, sizeof gEnrollDebugText,
                                "enrollRet = %d\nforceEnrollRet = %d\nisEnroll = %s\nfingerId = %d\n"
                                "enrollIndex = %d\nsubTplsNum = %d\narea = %d, quality = %d, cond = %d\n"
                                "maxNum = %d, minNum = %d, all = %d\n",
                                d.enrollRet, d.forceEnrollRet, enrolled ? "True" : "False", d.fingerId,
                                d.enrollIndex, d.subTplsNum, d.imageInfo.area, d.imageInfo.quality,
                                d.imageInfo.cond, d.maxNum, d.minNum, d.maxNum + d.minNum);
    *length = n < 0 ? 0 : static_cast<uint32_t>(std::strlen(gEnrollDebugText));
    // Must stay after the rendering, because d refers to this same record.
    std::memset(&gEnrollDebugInfo, 0xFF, sizeof gEnrollDebugInfo);
    return gEnrollDebugText;
}

// Removes a finger together with the working data that could still refer to it. The last enrolled
// template and the image lists are dropped whichever finger is named; history, stored images and
// template are dropped for this finger only.
int32_t ormel_DelFinger(uint8_t fingerId) {
    static const char* const fn = "ormel_DelFinger";
    // Comes first because the id is used below as an index into g_enrollImageStore.
    if (fingerId > kXrMaxFingerId) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...finger( = %d) is error, ret = %d\n", fn, fingerId, -1);
        return -1;
    }
    XrReleaseSubTemplate(g_lastEnrollTemplate);
    // Nulled at once so that no later flow uses the released template.
    g_lastEnrollTemplate = nullptr;
    ormel_DestroyEnrollImage();
    ormel_ClearFingerHistory(fingerId);
    ormel_DestroyImageTpl();
    ormel_DestroyRescanImage();
    // A count of 0 makes the pair check skip this finger, since no sub-template id is below it.
    g_enrollImageStore[fingerId].count = 0;
    std::memset(g_enrollImageStore[fingerId].image, 0, sizeof g_enrollImageStore[fingerId].image);
    // The return value reflects this step alone. If it fails, the lists and stored images above
    // are already gone.
    const int32_t ret = XrDeleteFingerTemplate(fingerId);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...leave, ret = %d\n", fn, ret);
    return ret;
}

// Judges the current image first, then lets XrTemplateUpdate work, and finally keeps the image for
// later pair checks. The current buffer must still hold the image of the identification that
// granted the update flag.
int32_t ormel_UpdateTemplate(uint8_t updateFlag, uint8_t* fingerId) {
    static const char* const fn = "ormel_UpdateTemplate";
    if (fingerId == nullptr || g_ormelConfigInfo == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input error\n", fn);
        return -1;
    }
    *fingerId = 255;
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    const uint32_t size = XrFlowImageBytes();
    // Either setting at 1 skips the cond test, so the update goes ahead without rating the image.
    if (cfg->small_area_image_update_en != 1 && gOfflineMode != 1) {
        ST_FpSensorImageInfo q;
        std::memset(&q, 0xFF, sizeof q);
        // The size is tested first because the buffer pointer may be followed only when it is not
        // 0.
        if (size == 0 || XrGetImageQuality(g_fp_image_buf->g_fpImageBuf, &q) < 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...no quality of the current image, ret = %d\n", fn, -1);
            return -1;
        }
        // Equality is refused here: with a threshold of 20, cond 20 gives no update although
        // identification accepts it.
        if (q.cond <= cfg->verify_cond_thr) {
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...NO Need Update Template! cond < thr\n", fn);
            return -1;
        }
    }
    // A 32-bit variable is needed because XrTemplateUpdate writes through a 32-bit pointer; 255
    // remains if it names no finger.
    uint32_t f = 255;
    const int32_t ret = XrTemplateUpdate(updateFlag, &f);
    *fingerId = static_cast<uint8_t>(f);
    XrTemplateUpdateEnhance();
    // Read after both update calls, so a slot they may have set is seen. 255 means there is no
    // slot to store an image for.
    const uint32_t slot = gUpdateTemplateId;
    if (cfg->fake_finger_method == 1 && ret == 0 && slot != 255) {
        // Only a finger 0..4, a slot of the store and an image that fits it.
        if (f <= kXrMaxFingerId && slot < kXrEnrollStoreSlots && size != 0 &&
            size <= kXrEnrollStoreSlotBytes) {
            ST_EnrollImageStore& store = g_enrollImageStore[f];
            // The whole slot is cleared first, so a smaller image leaves no pixels of a former one
            // behind it.
            std::memset(store.image[slot], 0, kXrEnrollStoreSlotBytes);
            std::memcpy(store.image[slot], g_fp_image_buf->g_fpImageBuf, size);
            if (store.count < kXrEnrollStoreSlots) ++store.count;
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...update image data, index = %d\n", fn,
                   static_cast<int32_t>(store.count) - 1);
        }
    }
    // Forgets the slot, so that a later call does not overwrite this stored image on the strength
    // of an old id.
    gUpdateTemplateId = 255;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...leave, ret = %d, update_en = %d, fid = %d\n", fn, ret, updateFlag,
           static_cast<int32_t>(f));
    return ret;
}
