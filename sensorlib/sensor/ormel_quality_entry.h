// Image-quality and predictor entry points of the sensor library: the public
// functions through which a host or a flow asks whether an image shows a real
// finger, and forwarders to image utilities.
//
// Callers: the host, the identification flow.
//
// What always holds: the entry points read the configuration record (method,
// size) and change nothing but the predictors' last rate.
#pragma once

#include <cstdint>

// Quality of a caller's image at the configured size (XrGetImageQuality):
// 0, or -1 for a null pointer (input-error line) or a failed computation.
// Quality and area are preset to 0; the condition (and contrast) are written
// only with the result; ormel_SendImageAndGetImgInfo presets all four to 255.
int32_t ormel_SendImageAndGetQualityArea(const uint8_t* image, uint8_t* quality, uint8_t* area);
int32_t ormel_SendImageAndGetQualityAreaCond(const uint8_t* image, uint8_t* quality, uint8_t* area,
                                             uint8_t* cond);
int32_t ormel_SendImageAndGetImgInfo(const uint8_t* image, uint8_t* quality, uint8_t* area, uint8_t* cond,
                                     uint8_t* contrast);
// Rates reserve 1 of the image buffer set when which is 2, else reserve 2.
int32_t ormel_GetIdentifyImageQualityArea(uint8_t which, uint8_t* quality, uint8_t* area);
// 0 when quality and area exceed both thresholds (strictly), else 0xFF.
uint8_t ormel_VerifyImagebuf(const uint8_t* image, uint16_t qualityThreshold, uint16_t areaThreshold);
// The current image g_fpImageBuf against the record's enrolment quality
// threshold: 0 pass, -1 fail (also without a record or buffer set).
int32_t ormel_ImageQuality(void);
int32_t ormel_verify_image_quality_frr_far(void);
// Quality or area of the current image (0 after a failed computation).
uint8_t ormel_GetImageQuality(void);
uint8_t ormel_GetImageArea(void);
// Non-finger prediction: the feature network (mode 0) or the convolutional
// models with the enrolment (identification, else enrolment) net. 0 finger,
// -5 not a finger, other negative values failures; -1 without the record.
int32_t ormel_EnrollNonFingerPredict(const uint8_t* image);
int32_t ormel_IdentifyNonFingerPredict(const uint8_t* image);
// XrEnrollSpeedFastJustify with the same arguments and result.
int32_t ormel_EnrollSpeedFastJustify(const uint8_t* imageA, const uint8_t* imageB, uint16_t cols,
                                     uint16_t rows);
// Method 2 of the record: XrFakeFingerPredict_Method2 (image, rows, columns,
// 2) and its result; any other method 0 without a prediction. -1 without the
// record.
int32_t ormel_FakeFingerPredict(const uint8_t* image);
// XrMirrorFill_u8 with the same arguments and result.
int32_t ormel_MirrorFill(const uint8_t* src, int32_t height, int32_t width, int32_t b, int32_t a,
                         uint8_t* dst);
// XrImageClahe (padded CLAHE, at least 8 tiles each way), XrRawImageFlatten
// (raw, rows, cols, dst) and XrMeanImage (src, rows, cols, r, dst) with the
// same arguments and results.
int32_t ormel_ImageClahe(uint8_t* image, uint32_t width, uint32_t height, uint8_t min, uint32_t max,
                         uint32_t tilesX, uint32_t tilesY, int32_t bins, float clip);
int32_t ormel_RawImageFlatten(const uint16_t* raw, int32_t rows, int32_t cols, uint8_t* dst);
int32_t ormel_MeanImage(const uint8_t* src, uint16_t rows, uint16_t cols, uint16_t r, uint8_t* dst);
