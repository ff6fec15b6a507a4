// The predictors' non-finger checks of enrolment and identification: thin
// entries over the texture network and the coverage check of the assessment
// (xr_non_finger.h), at the configured image size.
//
// Callers: the identification flow (XrIdentifyNonFingerCheck); the other two
// have no caller in the library and are kept for hosts and tests.
//
// What always holds: the image is g_sensor_infor.sensor_cols wide and
// sensor_rows high; the network's probability is computed and dropped; nothing
// is allocated here.
#pragma once

#include <cstdint>

// 0 a finger, -5 not a finger, other negative values a failure of the network
// (as XrNonFingerPredict); -1 for a null image or a configured size outside
// 1..65535.
int32_t XrEnrollNonFingerCheck(const uint8_t* image);
int32_t XrIdentifyNonFingerCheck(const uint8_t* image);

// XrNonFingerImageCheck with the arguments passed on unchanged: 0 finger-like,
// 1 too little coverage, 2 grey-level statistics out of range, -1 null image,
// -2 no memory.
int32_t XrNonFingerQuickCheck(const uint8_t* image, uint16_t width, uint16_t height, uint8_t level);
