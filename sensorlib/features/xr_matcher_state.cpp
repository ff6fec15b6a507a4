// Matcher state: creation, release, far-level state and last results (see
// xr_matcher_state.h).
//
// XrInitAlgorithm builds in a fixed order and, on any failure, releases
// everything through XrReleaseAlgorithm, whose every step skips what does not
// exist; so init and release can be called in any order and any number of
// times, and no failure leaves part of the state behind.
#include "sensorlib/features/xr_matcher_state.h"

#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/predict/xr_predict.h"

// Owns the matcher's heap buffers and last-match globals, and builds and tears the buffers down as
// one unit. XrInitAlgorithm releases what is left, resets the automatic match level from the
// current sensor settings, then creates the buffers one after another; a failure part way goes
// back through XrReleaseAlgorithm. The getters and clearers at the end touch only plain globals
// and sensor settings, so they work even when no buffer exists. The functions take no lock of
// their own, so init and release must not overlap with use of the buffers.
ST_OrmelTempupdateInfor* gOrmelTempupdateInfor = nullptr;
ST_OrmelMatchPriority* gOrmelMatchPriority = nullptr;
uint32_t gOrmelPriorityInited = 0;
ST_OrmelTemplateBuff* gOrmelTemplateBuff = nullptr;
uint8_t* gMatchWorkBuf = nullptr;

uint32_t gVerifyScores = 0;
uint32_t gVerifyFingerId = 255;
uint32_t gVerifyTemplateId = 255;
H_matrix gVerifyHMatrix = {};
uint32_t gVerifyMatchScore = 0;
uint32_t gUpdateTemplateId = 255;
uint32_t gFeatureMaxNum = 0;
uint32_t gFeatureMinNum = 0;

// The needed value is held in an unsigned, so a high entry does not wrap: 252 asks for 257, which
// no table entry can reach, and the result is 28. With 40 at the base, the scan stops at the first
// entry of 45 or more. Starting at the base is harmless, since an entry never reaches itself plus
// 5.
uint8_t XrFarLevelUpper(const uint8_t* table, uint8_t level) {
    const uint8_t base = XrClampFarLevel(level);
    const unsigned need = table[base] + 5u;
    for (unsigned u = base; u <= kXrMaxFarLevel; ++u) {
        if (table[u] >= need) return static_cast<uint8_t>(u);
    }
    return kXrMaxFarLevel;
}

// The levels in g_sensor_infor must be set before this runs, because the record takes copies that
// do not follow later changes. Verify and update use different tables, so equal levels can still
// get different upper levels.
void XrResetAutoMatchLevel(void) {
    const uint8_t verify = g_sensor_infor.far_level;
    const uint8_t update = g_sensor_infor.update_far_level;
    gAutoMatchLevel.continueFailMatchThr = 6;
    gAutoMatchLevel.continueSucessMatchThr = 6;
    gAutoMatchLevel.continueFailMatchNum = 0;
    gAutoMatchLevel.continueSucessMatchNum = 0;
    gAutoMatchLevel.continueSucessUpdateNum = 0;
    gAutoMatchLevel.verifyFarLevelLow = verify;
    gAutoMatchLevel.verifyFarLevelHigh = XrFarLevelUpper(gFarLevelScoreThr, verify);
    gAutoMatchLevel.verifyFarLevelBase = verify;
    gAutoMatchLevel.updateFarLevelBase = update;
    gAutoMatchLevel.updateFarLevelHigh = XrFarLevelUpper(gUpdateFarLevelScoreThr, update);
    gAutoMatchLevel.recallEn = 1;
}

int32_t XrInitTempalteBuf(void) {
    static const char kName[] = "XrInitTempalteBuf";
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...enter.\n", kName);
    XrReleaseTemplateBuff();
    int32_t ret = 0;
    do {
        gOrmelTemplateBuff = static_cast<ST_OrmelTemplateBuff*>(XrSafeAlloc(sizeof(ST_OrmelTemplateBuff)));
        if (gOrmelTemplateBuff == nullptr) {
            ret = -2;
            break;
        }
        ST_OrmelTemplateBuff* b = gOrmelTemplateBuff;
        // The loop ends at the first sub-template that fails, leaving later slots without their
        // start values; a caller that gets an error must therefore release the buffer before using
        // it.
        for (uint32_t i = 0; i < kXrTemplateBuffSlots && ret == 0; ++i) {
            ret = XrInitSubTemplate(&b->bufTemplate[i]);
            b->bufOrder[i] = static_cast<uint8_t>(i);
            b->bufFlag[i] = 0;
            b->bufFingerId[i] = 255;
        }
        if (ret != 0) break;
        ret = XrInitSubTemplate(&b->workTemplate);
    } while (false);
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...leave, ret = %d\n", kName, ret);
    return ret;
}

// The sub-templates are embedded in the record, so they are destroyed while it still exists;
// freeing the record first would lose the way to them.
void XrReleaseTemplateBuff(void) {
    ST_OrmelTemplateBuff* b = gOrmelTemplateBuff;
    if (b == nullptr) return;
    for (uint32_t i = 0; i < kXrTemplateBuffSlots; ++i) {
        XrDestroySubTemplate(&b->bufTemplate[i]);
        b->bufFlag[i] = 0;
        b->bufOrder[i] = static_cast<uint8_t>(i);
        b->bufFingerId[i] = 255;
    }
    XrDestroySubTemplate(&b->workTemplate);
    std::memset(b->bufState, 0, sizeof b->bufState);
    XR_SAFE_FREE(gOrmelTemplateBuff);
}

int32_t XrReleaseAlgorithm(void) {
    // Every predictor model goes, whatever the fake-finger method and
    // non-finger version are now: a model set up under earlier settings must
    // not outlive the matcher.
    XrPredictModelReleaseAll();
    if (gOrmelTempupdateInfor != nullptr) {
        // The sample lives inside the record and has to go before it.
        XrDestroySubTemplate(&gOrmelTempupdateInfor->updateVerifyTemplate);
        XR_SAFE_FREE(gOrmelTempupdateInfor);
    }
    XrReleaseEnrollTemplate();
    XrReleaseTemplateBuff();
    XR_SAFE_FREE(gOrmelMatchPriority);
    XR_SAFE_FREE(gMatchWorkBuf);
    return 0;
}

int32_t XrInitAlgorithm(void) {
    static const char kName[] = "XrInitAlgorithm";
    XrReleaseAlgorithm();
    XrResetAutoMatchLevel();

    gOrmelTempupdateInfor =
        static_cast<ST_OrmelTempupdateInfor*>(XrSafeAlloc(sizeof(ST_OrmelTempupdateInfor)));
    // Returning directly is enough here, because the release above has already emptied everything
    // and this is the first buffer to be made.
    if (gOrmelTempupdateInfor == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrInitAlgorithm...create gUpdateScores FAIL!\n");
        return -1;
    }
    // Starts as true so that each break below counts as a failure; only reaching the end of the
    // block clears it.
    bool failed = true;
    do {
        if (XrInitSubTemplate(&gOrmelTempupdateInfor->updateVerifyTemplate) != 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrInitSubTemplate() err.\n", kName);
            break;
        }
        if (XrInitErollTemplate() != 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrInitErollTemplate() err.\n", kName);
            break;
        }
        gOrmelMatchPriority = static_cast<ST_OrmelMatchPriority*>(XrSafeAlloc(sizeof(ST_OrmelMatchPriority)));
        if (gOrmelMatchPriority == nullptr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrInitAlgorithm...create gOrmelMatchPriority FAIL!\n");
            break;
        }
        // Zero would read as finger 0 or sub-template 0, so the entries need an explicit empty
        // mark.
        for (uint32_t& f : gOrmelMatchPriority->recentFingerId) f = kXrPriorityEmpty;
        for (auto& row : gOrmelMatchPriority->recentTemplateId) {
            for (uint32_t& t : row) t = kXrPriorityEmpty;
        }
        gMatchWorkBuf = static_cast<uint8_t*>(XrSafeAlloc(kXrMatchWorkBufSize));
        if (gMatchWorkBuf == nullptr) break;
        if (XrInitTempalteBuf() != 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrInitTempalteBuf() err.\n", kName);
            break;
        }
        failed = false;
    } while (false);
    if (failed) {
        XrReleaseAlgorithm();
        return -1;
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...leave, ret = 0\n", kName);
    return 0;
}

uint32_t XrGetVerifyScore(void) {
    if (g_sensor_infor.algo_mode == 4 && g_sensorModelIndex == 10) return gVerifyMatchScore;
    return gVerifyScores;
}

void XrClearVerifyScore(void) { gVerifyScores = 0; }

int32_t XrGetVerifyHMatrix(float* out) {
    if (out == nullptr) return -1;
    std::memcpy(out, gVerifyHMatrix, sizeof gVerifyHMatrix);
    return 0;
}

void XrClearVerifyHMatrix(void) { std::memset(gVerifyHMatrix, 0, sizeof gVerifyHMatrix); }

uint32_t XrGetVerifyFingerId(void) { return gVerifyFingerId; }
void XrClearVerifyFingerId(void) { gVerifyFingerId = 0; }
uint32_t XrGetVerifyTemplateId(void) { return gVerifyTemplateId; }
void XrClearVerifyTemplateId(void) { gVerifyTemplateId = 255; }
uint32_t XrGetUpdateTemplateId(void) { return gUpdateTemplateId; }
void XrClearUpdateTemplateId(void) { gUpdateTemplateId = 255; }

// Each pointer is tested by itself, so a null one is skipped and the other count is still
// delivered.
void XrGetFeatureNum(uint32_t* maxNum, uint32_t* minNum) {
    if (maxNum != nullptr) *maxNum = gFeatureMaxNum;
    if (minNum != nullptr) *minNum = gFeatureMinNum;
}

void XrClearFeatureNum(void) {
    gFeatureMaxNum = 0;
    gFeatureMinNum = 0;
}

// The level is reported as stored, while the threshold is looked up with the clamped one: a stored
// 40 gives level 40 and the threshold of entry 28.
void XrGetVerifyFarLevel(uint8_t* level, uint8_t* thr) {
    const uint8_t l = g_sensor_infor.far_level;
    if (level != nullptr) *level = l;
    if (thr != nullptr) *thr = gFarLevelScoreThr[XrClampFarLevel(l)];
}
