// Image-quality and predictor entry points of the sensor library: the public
// functions through which a host or a flow asks whether an image shows a real
// finger, and forwarders to image utilities.
//
// Callers: the host, the identification flow.
//
// What always holds: the entry points read the configuration record (method,
// size) and change nothing but the predictors' last rate.
//
// Not here yet: the quality entry points (ormel_SendImageAndGetQualityArea,
// ...AreaCond, ormel_SendImageAndGetImgInfo, ormel_GetIdentifyImageQualityArea,
// ormel_VerifyImagebuf, ormel_ImageQuality, ormel_verify_image_quality_frr_far,
// ormel_GetImageQuality, ormel_GetImageArea) and the non-finger predictors
// (ormel_EnrollNonFingerPredict, ormel_IdentifyNonFingerPredict) come with the
// assessment's XrGetImageQuality and XrNonFingerPredict; the forwarders
// ormel_EnrollSpeedFastJustify, ormel_ImageClahe, ormel_RawImageFlatten and
// ormel_MeanImage with their callees.
#pragma once

#include <cstdint>

// Method 2 of the record: XrFakeFingerPredict_Method2 (image, rows, columns,
// 2) and its result; any other method 0 without a prediction. -1 without the
// record.
int32_t ormel_FakeFingerPredict(const uint8_t* image);
// XrMirrorFill_u8 with the same arguments and result.
int32_t ormel_MirrorFill(const uint8_t* src, int32_t height, int32_t width, int32_t b, int32_t a, uint8_t* dst);
