// Matcher settings: the feature detector's settings record gAlgInfor, the
// detector's maximum feature count, the two detector switches, the sensor
// model index, and the overlap ratio of a transform over the image grid.
//
// Callers: the configuration interface's sensor-size setter
// (XrSetMaxFeatureNum, XrSetFeatureThreshold) and chip selection
// (XrSetSensorModelIndex); the detector, template building, verification and
// the loaders of older stored data read the settings.
//
// What always holds: a setter never fails; an out-of-range value is logged
// where its comment says so, or ignored, and the previous value stays.
// Shared values live in xr_state.h under one name each: the sensor model
// index is g_sensorModelIndex, the matcher's copy of the requested maximum
// feature count g_sensor_infor.max_feature_num, the valid-pixel and bad-pixel
// switches g_validBitRef and g_badPixBitRef.
#pragma once

#include <cstdint>

// Settings of the scale-space detector, in this order.
struct XrAlgInfor {
    uint32_t intvls;  // scale intervals per octave (3)
    int32_t curvThr;  // curvature (edge) threshold (15)
    float sigma;      // base smoothing of the scale space (1.6)
    float contrThr;   // contrast threshold of extrema (0.02)
};
extern XrAlgInfor gAlgInfor;

inline constexpr uint16_t kXrMaxFeatureLimit = 300;
inline constexpr uint16_t kXrSensorModelCount = 13;

// Most features the detector keeps per set (160 at load, at most 300). The
// quick template builder replaces it for the duration of its call.
extern uint16_t gMaxFeatureNum;

// index < 13: g_sensorModelIndex = index; otherwise logs "There is no such
// chip!!" (level 5) and keeps the old value.
void XrSetSensorModelIndex(uint16_t index);
// n <= 300: gMaxFeatureNum = n, otherwise logs "The maximum feature num of
// setting is too large!" (level 5) and keeps it; in both cases
// g_sensor_infor.max_feature_num = n.
void XrSetMaxFeatureNum(uint16_t n);
// g_validBitRef = 1 when v is not 0, else 0.
void XrSetValidFlgEn(uint8_t v);
// g_badPixBitRef = v.
void XrSetBadPixValidBitRefEn(uint8_t v);
// contrThr is taken when 0.001 < contrThr < 0.2 (f32); curvThr, read as an
// unsigned 32-bit number, when it lies strictly between 10 and 30 (so 11..29;
// negative values are refused). Others are ignored without a message.
void XrSetFeatureThreshold(int32_t curvThr, float contrThr);
// Share of the rows x cols grid that H maps into 0 <= x < cols, 0 <= y < rows,
// walked in f32 (row starts built by adding H[1], H[4] once per row, columns
// by adding H[0], H[3]); -1.0 for a null H or a zero size.
float XrGetOverlapRatio(const float* H, uint16_t rows, uint16_t cols);

// The spatial pre-filter of the image smoothing, in place on an image of the
// configured size (g_sensor_infor.sensor_rows x sensor_cols): sets the SPA
// filter's size to that size, its radius to 5 and its weight to 0 (the level
// keeps its value; the settings stay set afterwards) and runs the SPA filter
// core. 0 when the core succeeded; -1 otherwise, and for a null image or a
// configured size outside 1..65535 (nothing set then).
int32_t XrSpaFilter(uint8_t* image);

// Entries of this unit that nothing in the library calls.
// Each stores 0 into the byte it is given (a null pointer is ignored).
void XrClearSettingByte1(uint8_t* byte);
void XrClearSettingByte2(uint8_t* byte);
void XrClearSettingByte3(uint8_t* byte);
void XrClearSettingByte4(uint8_t* byte);
// Each returns 0.
int32_t XrSettingsReturnZero1(void);
int32_t XrSettingsReturnZero2(void);
// Forward their arguments unchanged and return the callee's result.
int XrSettingsFilterDispatch(const uint8_t* src, uint16_t height, uint16_t width, uint8_t code, uint8_t* dst);
int32_t XrSettingsIsNoiseImage(const uint8_t* image, uint16_t height, uint16_t width);
// A block of XrSafeAlloc, and its release through the stored raw pointer
// (null is ignored).
void* XrSettingsAlloc(uint32_t size);
void XrSettingsFree(void* block);
