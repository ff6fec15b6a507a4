// Predictor entry points and image-utility forwarders (see
// ormel_quality_entry.h).
#include "sensorlib/sensor/ormel_quality_entry.h"

#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_mean_median.h"
#include "sensorlib/predict/xr_predict.h"
#include "sensorlib/sensor/ormel_config_info.h"

int32_t ormel_FakeFingerPredict(const uint8_t* image) {
    static const char kName[] = "ormel_FakeFingerPredict";
    const ST_OrmelConfigInfo* c = g_ormelConfigInfo;
    int32_t ret = 0;
    if (c == nullptr) {
        ret = -1;
    } else if (c->fake_finger_method == 2) {
        // Method 1 needs the enrolled images of a finger and runs inside identification.
        ret = XrFakeFingerPredict_Method2(image, static_cast<int32_t>(c->rows), static_cast<int32_t>(c->columns), 2);
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...leave, ret = %d\n", kName, ret);
    return ret;
}

int32_t ormel_MirrorFill(const uint8_t* src, int32_t height, int32_t width, int32_t b, int32_t a, uint8_t* dst) {
    return XrMirrorFill_u8(src, height, width, b, a, dst);
}
