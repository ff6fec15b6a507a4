// Non-finger checks of the predictors (see xr_non_finger_check.h).
#include "sensorlib/assess/xr_non_finger_check.h"

#include "sensorlib/assess/xr_non_finger.h"
#include "sensorlib/imagecore/xr_state.h"

namespace {

// Runs the enrolment and identification checks through one helper that takes the image size from
// the sensor globals at the time of the call, while the quick check uses the caller's size and
// never reaches the network.
int32_t CheckAtConfiguredSize(const uint8_t* image) {
    const int32_t cols = g_sensor_infor.sensor_cols;
    const int32_t rows = g_sensor_infor.sensor_rows;
    // The range is tested before the casts, because 65536 would become 0 in uint16_t.
    if (image == nullptr || cols < 1 || cols > 65535 || rows < 1 || rows > 65535) return -1;
    float probability = 0.0f;
    return XrNonFingerPredict(image, static_cast<uint16_t>(cols), static_cast<uint16_t>(rows), &probability);
}

}  // namespace

int32_t XrEnrollNonFingerCheck(const uint8_t* image) { return CheckAtConfiguredSize(image); }

int32_t XrIdentifyNonFingerCheck(const uint8_t* image) { return CheckAtConfiguredSize(image); }

int32_t XrNonFingerQuickCheck(const uint8_t* image, uint16_t width, uint16_t height, uint8_t level) {
    return XrNonFingerImageCheck(image, width, height, level);
}
