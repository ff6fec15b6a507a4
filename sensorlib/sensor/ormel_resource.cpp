// Resource lifecycle (see ormel_resource.h). Destruction releases each part
// only when it exists, so it runs in any state.
#include "sensorlib/sensor/ormel_resource.h"

#include <cstring>

#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/features/xr_template.h"
#include "sensorlib/features/xr_tpl_data.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/predict/xr_predict.h"
#include "sensorlib/sensor/ormel_config_info.h"
#include "sensorlib/sensor/ormel_image_buf.h"
#include "sensorlib/sensor/ormel_lists.h"
#include "sensorlib/sensor/ormel_optimize_identify.h"
#include "sensorlib/sensor/ormel_sensor_instance.h"

namespace {

// Frees the buffer and zeroes its capacity together, so the capacity never describes memory that
// is gone. Create, init and destroy all release it through here.
void ReleaseImageInfoBuf(void) {
    XR_SAFE_FREE(imageInfoBuf);
    imageInfoBufCapacity = 0;
}

// Puts the state the flows share back to its start values; only ormel_SensorResourceCreate runs
// it, after the records exist.
void ResetFlowState(void) {
    ormel_SetOptimizeIdentifyLevel(0, 5, 70);
    for (ST_EnrollImageStore& store : g_enrollImageStore) {
        store.count = 0;
        std::memset(store.image, 0, sizeof store.image);
    }
    // Fills with 0xFF bytes, not zero: a signed integer field then reads -1 and an unsigned one
    // its maximum.
    std::memset(&gEnrollDebugInfo, 0xFF, sizeof gEnrollDebugInfo);
}

}  // namespace

// The two ormel_get_ calls are creators, so every run replaces the records and drops what the
// setters wrote to them. Setters therefore belong after this call and before ormel_InitFpAlg.
int8_t ormel_SensorResourceCreate(void) {
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:ormel_SensorResourceCreate enter.\n");
    if (ormel_get_spi_instance() == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:ormel_get_spi_instance FAIL!\n");
        return -1;
    }
    if (ormel_get_slide_enroll_instance() == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:ormel_get_slide_enroll_instance FAIL!\n");
        return -1;
    }
    if (ormel_CreateSensorInstance() == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:ormel_CreateSensorInstance FAIL!\n");
        return -1;
    }
    if (ormel_CreateOrmelConfigInfoInstance() == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:ormel_CreateOrmelConfigInfoInstance FAIL!\n");
        return -1;
    }
    for (uint32_t slot = 0; slot < 5; ++slot) ormel_ClearFingerHistory(slot);
    // Only released here: its size depends on counts the host sets later, so ormel_InitFpAlg
    // allocates it.
    ReleaseImageInfoBuf();
    ResetFlowState();
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:ormel_SensorResourceCreate leave.\n");
    return 0;
}

int32_t ormel_InitFpAlg(void) {
    static const char kName[] = "ormel_InitFpAlg";
    // Cleared ahead of the checks, so an init that fails also forgets the last rate.
    g_lastPredictRate = 0.0f;
    const ST_OrmelConfigInfo* c = g_ormelConfigInfo;
    if (c == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...sensor resources not created\n", kName);
        return -1;
    }
    if (ormel_CreateOrmelImgeBufInstance() == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:ormel_CreateOrmelImgeBufInstance FAIL!\n");
        return -1;
    }
    // Only -1 stops the init here, while the predictor init below fails on any value but 0.
    if (XrInitAlgorithm() == -1) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrInitAlgorithm FAIL!\n", kName);
        return -1;
    }
    const int32_t ret =
        XrPredictModelReinit(c->fake_finger_method, c->non_finger_detect_mode, c->enroll_non_finger_net);
    if (ret != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...init net FAIL!, ret = %d\n", kName, ret);
        return -1;
    }
    // Raises the count to the rescan count and never lowers it: 3 with a rescan count of 5 becomes
    // 5, 50 stays 50. The buffer below thus has room for either loop.
    if (g_slideEnrollGetImageCnt < c->image_rescan_cnt) g_slideEnrollGetImageCnt = c->image_rescan_cnt;
    ReleaseImageInfoBuf();
    // 16 bytes an image plus 5: a count of 50 takes 805 bytes.
    imageInfoBuf = static_cast<uint8_t*>(XrSafeAlloc(uint32_t{g_slideEnrollGetImageCnt} * 16 + 5));
    if (imageInfoBuf == nullptr) return -1;
    // Counted in images, not bytes, and written only after the allocation succeeded; on failure it
    // stays 0 from the release above.
    imageInfoBufCapacity = g_slideEnrollGetImageCnt;
    return 0;
}

void ormel_SensorResourceDestroy(void) {
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:ormel_SensorResourceDestroy enter.\n");
    ormel_destroy_spi_instance();
    ormel_DestroyImage();
    ormel_destroy_slide_enroll_instance();
    ormel_destroy_sensor_instance();
    ormel_DestroyOrmelConfigInfoInstance();
    ormel_DestroyOrmelImgeBufInstance();
    XrReleaseAlgorithm();  // also releases the predictor models
    ormel_DestroyRescanImage();
    ormel_DestroyEnrollImage();
    ormel_DestroyImageTpl();
    if (g_lastEnrollTemplate != nullptr) {
        // The template's contents go first, since the next line frees the structure that leads to
        // them.
        XrDestroySubTemplate(g_lastEnrollTemplate);
        XR_SAFE_FREE(g_lastEnrollTemplate);
    }
    gOfflineMode = 0;
    ReleaseImageInfoBuf();
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:ormel_SensorResourceDestroy leave.\n");
}

int32_t ormel_IniAlgTplData(uint16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData) {
    return XrIniAlgTplData(fingerId, tplType, tplSize, tplData);
}
