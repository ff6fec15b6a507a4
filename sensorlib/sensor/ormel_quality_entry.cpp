// Predictor entry points and image-utility forwarders (see
// ormel_quality_entry.h).
#include "sensorlib/sensor/ormel_quality_entry.h"

#include "sensorlib/assess/xr_image_quality.h"
#include "sensorlib/assess/xr_non_finger.h"
#include "sensorlib/assess/xr_slide_consistency.h"
#include "sensorlib/assess/xr_stretch_enhance.h"
#include "sensorlib/enhance/xr_mean_quati.h"
#include "sensorlib/enhance/xr_raw_flatten.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_mean_median.h"
#include "sensorlib/predict/xr_predict.h"
#include "sensorlib/sensor/ormel_config_info.h"
#include "sensorlib/sensor/ormel_image_buf.h"

namespace {

// The record of one image, cleared first; the computation's status.
int32_t Rate(const uint8_t* image, ST_FpSensorImageInfo* r) {
    *r = ST_FpSensorImageInfo{0, 0, 0, 0};
    // The status and the record travel separately, so callers that drop the status must be content
    // with the values left in the record.
    return XrGetImageQuality(image, r);
}

// Yields null while no buffer set exists. Callers hand the result straight to Rate without a test
// of their own, so that case is handled as a failed computation and not by an early return.
const uint8_t* CurrentImage() { return g_fp_image_buf != nullptr ? g_fp_image_buf->g_fpImageBuf : nullptr; }

// Shared body of the two gate entry points; the name serves only the log lines. The record is
// tested before any image work because the threshold comes from it. Equality passes: with a
// threshold of 40, quality 40 returns 0 and 39 returns -1. Area plays no part here, unlike in
// ormel_VerifyImagebuf.
int32_t QualityGate(const char* name) {
    ST_FpSensorImageInfo r;
    const ST_OrmelConfigInfo* c = g_ormelConfigInfo;
    if (c == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input error\n", name);
        return -1;
    }
    Rate(CurrentImage(), &r);  // a failed computation leaves the cleared record
    if (r.quality >= c->enroll_quality_threshold) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...get image quality ok!\n", name);
        return 0;
    }
    XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...quality(=%d) < enroll_quality_threshold(=%d)\n", name, r.quality,
           c->enroll_quality_threshold);
    return -1;
}

// Picks the predictor by the record's mode and passes its status through unchanged. The two
// families take their image size from different places, g_sensor_infor for mode 0 and the record
// for the others, so both must describe the same image.
int32_t NonFingerPredict(const uint8_t* image, const char* name, bool identify) {
    const ST_OrmelConfigInfo* c = g_ormelConfigInfo;
    // This value survives only when there is no record; both branches below overwrite it.
    int32_t ret = -1;
    if (c != nullptr && c->non_finger_detect_mode == 0) {
        // Receives the network's rate, which is dropped here; callers of this path see the status
        // alone.
        float p = 0.0f;
        // A null image is answered with -1 before the network runs. Note the argument order as
        // well: columns come before rows here, while the convolutional calls below take rows
        // first.
        ret = image == nullptr ? -1
                               : XrNonFingerPredict(image, static_cast<uint16_t>(g_sensor_infor.sensor_cols),
                                                    static_cast<uint16_t>(g_sensor_infor.sensor_rows), &p);
    } else if (c != nullptr) {
        const int32_t rows = static_cast<int32_t>(c->rows), cols = static_cast<int32_t>(c->columns);
        if (identify) {
            // A net of 0 in the identification field means none is set, and the enrolment net
            // stands in. With identification 0 and enrolment 3, net 3 is used; with identification
            // 2, net 2 is used whatever enrolment says.
            const uint8_t net =
                c->identify_non_finger_net != 0 ? c->identify_non_finger_net : c->enroll_non_finger_net;
            ret = XrIdentifyNonFingerPredict(image, rows, cols, c->non_finger_detect_mode, net);
        } else {
            // Enrolment has no fallback: its net is passed on as stored, even when it is 0.
            ret = XrEnrollNonFingerPredict(image, rows, cols, c->non_finger_detect_mode,
                                           c->enroll_non_finger_net);
        }
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...leave, ret = %d\n", name, ret);
    return ret;
}

}  // namespace

// The outputs are touched only after all three pointers pass the test. A -1 for a null pointer
// therefore leaves the caller's values alone, while a -1 from the computation leaves both at 0.
int32_t ormel_SendImageAndGetQualityArea(const uint8_t* image, uint8_t* quality, uint8_t* area) {
    static const char kName[] = "ormel_SendImageAndGetQualityArea";
    if (image == nullptr || quality == nullptr || area == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input error\n", kName);
        return -1;
    }
    *quality = 0;
    *area = 0;
    ST_FpSensorImageInfo r;
    if (Rate(image, &r) != 0) return -1;
    *quality = r.quality;
    *area = r.area;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...quality = %d, area = %d\n", kName, r.quality, r.area);
    return 0;
}

// Unlike quality and area, the condition is not preset, so after a failed computation it still
// holds whatever the caller had in it. Check the result before reading it.
int32_t ormel_SendImageAndGetQualityAreaCond(const uint8_t* image, uint8_t* quality, uint8_t* area,
                                             uint8_t* cond) {
    static const char kName[] = "ormel_SendImageAndGetQualityAreaCond";
    if (image == nullptr || quality == nullptr || area == nullptr || cond == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input error\n", kName);
        return -1;
    }
    *quality = 0;
    *area = 0;
    ST_FpSensorImageInfo r;
    if (Rate(image, &r) != 0) return -1;
    *quality = r.quality;
    *area = r.area;
    *cond = r.cond;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...quality = %d, area = %d, cond = %d\n", kName, r.quality, r.area,
           r.cond);
    return 0;
}

// Presetting to 255 rather than 0 lets a caller tell a failed computation from an image that
// really rates 0, which the two functions above cannot show through their outputs.
int32_t ormel_SendImageAndGetImgInfo(const uint8_t* image, uint8_t* quality, uint8_t* area, uint8_t* cond,
                                     uint8_t* contrast) {
    static const char kName[] = "ormel_SendImageAndGetImgInfo";
    if (image == nullptr || quality == nullptr || area == nullptr || cond == nullptr || contrast == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input error\n", kName);
        return -1;
    }
    *quality = *area = *cond = *contrast = 255;
    ST_FpSensorImageInfo r;
    if (Rate(image, &r) != 0) return -1;
    *quality = r.quality;
    *area = r.area;
    *cond = r.cond;
    *contrast = r.contrast;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...quality = %d, area = %d, cond = %d, contrast = %d\n", kName,
           r.quality, r.area, r.cond, r.contrast);
    return 0;
}

// The selector does not match the buffer numbers: 2 picks reserve 1, and every other value, 1
// included, picks reserve 2.
int32_t ormel_GetIdentifyImageQualityArea(uint8_t which, uint8_t* quality, uint8_t* area) {
    static const char kName[] = "ormel_GetIdentifyImageQualityArea";
    if (quality == nullptr || area == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input error\n", kName);
        return -1;
    }
    *quality = 0;
    *area = 0;
    // Stays null without a buffer set and goes to Rate like that, so no separate error line is
    // logged for this case.
    const uint8_t* image = nullptr;
    if (g_fp_image_buf != nullptr) {
        image = which == 2 ? g_fp_image_buf->g_fpImageBufReserve1 : g_fp_image_buf->g_fpImageBufReserve2;
    }
    ST_FpSensorImageInfo r;
    if (Rate(image, &r) != 0) return -1;
    *quality = r.quality;
    *area = r.area;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...quality = %d, area = %d\n", kName, r.quality, r.area);
    return 0;
}

// Here 0 means pass and 0xFF means refusal, so the result must not be read as a boolean. With
// thresholds 40 and 60, quality 41 and area 61 pass, but quality 40 with area 61 does not.
uint8_t ormel_VerifyImagebuf(const uint8_t* image, uint16_t qualityThreshold, uint16_t areaThreshold) {
    static const char kName[] = "ormel_VerifyImagebuf";
    if (image == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input error\n", kName);
        return 0xFF;
    }
    ST_FpSensorImageInfo r;
    // The status can be ignored because a cleared record is refused below: 0 is not greater than
    // any unsigned threshold.
    Rate(image, &r);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...quality %d area %d\n\n", kName, r.quality, r.area);
    return (r.quality > qualityThreshold && r.area > areaThreshold) ? 0 : 0xFF;
}

// Both names run the same gate with the same threshold and differ only in the name they log.
int32_t ormel_ImageQuality(void) { return QualityGate("ormel_ImageQuality"); }
int32_t ormel_verify_image_quality_frr_far(void) { return QualityGate("ormel_verify_image_quality_frr_far"); }

// The status is lost here, so a caller cannot tell a failed computation from a true quality of 0.
uint8_t ormel_GetImageQuality(void) {
    ST_FpSensorImageInfo r;
    Rate(CurrentImage(), &r);  // the cleared record after a failure
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...quality = %d\n", "ormel_GetImageQuality", r.quality);
    return r.quality;
}

// Runs the whole quality computation again, so asking for quality and area separately costs two
// passes over the current image.
uint8_t ormel_GetImageArea(void) {
    ST_FpSensorImageInfo r;
    Rate(CurrentImage(), &r);  // the cleared record after a failure
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...area = %d\n", "ormel_GetImageArea", r.area);
    return r.area;
}

// The false selects the enrolment predictor and its net.
int32_t ormel_EnrollNonFingerPredict(const uint8_t* image) {
    return NonFingerPredict(image, "ormel_EnrollNonFingerPredict", false);
}

int32_t ormel_IdentifyNonFingerPredict(const uint8_t* image) {
    return NonFingerPredict(image, "ormel_IdentifyNonFingerPredict", true);
}

int32_t ormel_EnrollSpeedFastJustify(const uint8_t* imageA, const uint8_t* imageB, uint16_t cols,
                                     uint16_t rows) {
    return XrEnrollSpeedFastJustify(imageA, imageB, cols, rows);
}

// A 0 does not prove that a prediction ran, since methods other than 2 also leave ret at 0.
int32_t ormel_FakeFingerPredict(const uint8_t* image) {
    static const char kName[] = "ormel_FakeFingerPredict";
    const ST_OrmelConfigInfo* c = g_ormelConfigInfo;
    int32_t ret = 0;
    if (c == nullptr) {
        ret = -1;
    } else if (c->fake_finger_method == 2) {
        // Method 1 needs the enrolled images of a finger and runs inside identification.
        ret = XrFakeFingerPredict_Method2(image, static_cast<int32_t>(c->rows),
                                          static_cast<int32_t>(c->columns), 2);
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...leave, ret = %d\n", kName, ret);
    return ret;
}

// Height comes before width here, whereas ormel_ImageClahe takes width first; swapped arguments
// would compile without complaint.
int32_t ormel_MirrorFill(const uint8_t* src, int32_t height, int32_t width, int32_t b, int32_t a,
                         uint8_t* dst) {
    return XrMirrorFill_u8(src, height, width, b, a, dst);
}

// There is no separate destination: image is the only buffer passed, and it is not const.
int32_t ormel_ImageClahe(uint8_t* image, uint32_t width, uint32_t height, uint8_t min, uint32_t max,
                         uint32_t tilesX, uint32_t tilesY, int32_t bins, float clip) {
    return XrImageClahe(image, width, height, min, max, tilesX, tilesY, bins, clip);
}

// Takes 16-bit samples and gives 8-bit pixels, so src and dst differ in size per pixel.
int32_t ormel_RawImageFlatten(const uint16_t* raw, int32_t rows, int32_t cols, uint8_t* dst) {
    return XrRawImageFlatten(raw, rows, cols, dst);
}

int32_t ormel_MeanImage(const uint8_t* src, uint16_t rows, uint16_t cols, uint16_t r, uint8_t* dst) {
    return XrMeanImage(src, rows, cols, r, dst);
}
