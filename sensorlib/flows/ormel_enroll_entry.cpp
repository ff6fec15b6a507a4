// Enrolment entry (see ormel_enroll_entry.h). Versions 4 and 5 take the enrol
// index alone: they collect images and leave *progress at 0.
#include "sensorlib/flows/ormel_enroll_entry.h"

#include <cstring>

#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/flows/ormel_press_enroll.h"
#include "sensorlib/flows/ormel_slide_enroll_v1_3.h"
#include "sensorlib/flows/ormel_slide_enroll_v4_5.h"
#include "sensorlib/flows/ormel_slide_enroll_v6.h"
#include "sensorlib/flows/ormel_slide_enroll_v7.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/sensor/ormel_config_info.h"

// Refuses a null output, clears what the previous touch left in the shared globals, hands the
// touch to one enrolment flow and then copies the outcome into the debug record. The clearing has
// to come before the flow and the copying after it, because the feature counts reach the record
// through gFeatureMaxNum and gFeatureMinNum and not through the flow's return value. The flow's
// own code goes back to the caller unchanged.
int32_t ormel_Enroll(uint8_t fingerId, uint8_t enrollIndex, uint8_t* progress) {
    static const char* const fn = "ormel_Enroll";
    if (progress == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input error\n", fn);
        return -1;
    }
    *progress = 0;
    g_lastPredictRate = 0.0f;
    std::memset(&gEnrollDebugInfo, 0xFF, sizeof gEnrollDebugInfo);
    gFeatureMaxNum = 0;
    gFeatureMinNum = 0;
    // Without a configuration the version is 0, which takes the default branch below, so the press
    // flow runs.
    const uint8_t version = g_ormelConfigInfo != nullptr ? g_ormelConfigInfo->slide_enroll_en : 0;
    int32_t result = 0;
    if (version >= 1 && version <= 7)
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...slide_enroll_en = %d, do ormel_SlideEnroll_V%d\n", fn,
               version, version);
    else
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...slide_enroll_en = %d, do ormel_NoneSlideEnroll\n", fn,
               version);
    switch (version) {
        case 1:
            result = ormel_SlideEnroll_V1(fingerId, enrollIndex, progress);
            break;
        case 2:
            result = ormel_SlideEnroll_V2(fingerId, enrollIndex, progress);
            break;
        case 3:
            result = ormel_SlideEnroll_V3(fingerId, enrollIndex, progress);
            break;
        case 4:
            result = ormel_SlideEnroll_V4(enrollIndex);
            break;
        case 5:
            result = ormel_SlideEnroll_V5(enrollIndex);
            break;
        case 6:
            result = ormel_SlideEnroll_V6(fingerId, enrollIndex, progress);
            break;
        case 7:
            result = ormel_SlideEnroll_V7(fingerId, enrollIndex, progress);
            break;
        default:
            result = ormel_NoneSlideEnroll(fingerId, enrollIndex, progress);
            break;
    }
    gEnrollDebugInfo.enrollIndex = enrollIndex;
    // The cast keeps the low eight bits of the count: 300 features would be recorded as 44.
    gEnrollDebugInfo.maxNum = static_cast<uint8_t>(gFeatureMaxNum);
    gEnrollDebugInfo.minNum = static_cast<uint8_t>(gFeatureMinNum);
    gEnrollDebugInfo.fingerId = fingerId;
    gEnrollDebugInfo.enrollRet = result;
    gEnrollDebugInfo.subTplsNum = XrEnrollSubTplsNum(fingerId);
    // Any non-zero code, positive ones included, sets the flag; enrollRet beside it keeps the
    // exact value.
    gEnrollDebugInfo.failed = result != 0 ? 1 : 0;
    return result;
}
