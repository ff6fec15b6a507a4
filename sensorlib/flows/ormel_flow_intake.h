// Flow image intake and the flows' result accessors. ormel_GetImageData turns
// the image the host put into the current buffer of g_fp_image_buf into the
// flows' working copy (the algorithm buffer) with its quality record; the
// image-info operations write the per-image lines of imageInfoBuf that slide
// enrolment and the identify explanation hand to the host; the rest are the
// host's small reads of what the last flow left and thin forwarders to the
// stored template data.
//
// Callers: the enrolment, identification and evaluation flows, and the host.
// What always holds: nothing here reads the sensor; the image-info operations
// never write at or past imageInfoBufCapacity x 16 + 5 bytes, and do nothing
// (-1) while imageInfoBuf does not exist.
//
// imageInfoBuf layout (handed to the host byte for byte; n = byte 0):
//   1 + 8i .. 8 + 8i  entry i: area, quality, cond, physical area, pixel sum u32 LE
//   1 + 8n .. 4 + 8n  trailer: valid count, score, first and second valid index (1-based)
// The host's copy is capacity x 8 + 5 bytes.
#pragma once

#include <cstdint>

#include "sensorlib/imagecore/xr_state.h"

// Quality, area and cond of the last image taken (all 0 until then).
struct ST_LastImageQuality {
    uint8_t quality;
    uint8_t area;
    uint8_t cond;
};
extern ST_LastImageQuality gLastImageQuality;

// Bytes of one flow image: the record's cols x rows when the record, the
// buffer set made at init (with its current and algorithm buffers) and the
// matcher's g_sensor_infor agree on it; 0 otherwise. Every flow that copies
// between buffers of the set checks it first.
uint32_t XrFlowImageBytes(void);

// Image intake: 0; -1 when the configuration, the buffer set or the sizes of
// record, buffer set and matcher disagree (nothing copied); -2 the bad-pixel
// repair failed; -5 no quality record.
int32_t ormel_GetImageData(ST_FpSensorImageInfo* info);
// True when a wet percentage (XrGetWetPercent) is above the configuration's
// wet threshold. The record keeps the threshold as u32 while the measure is
// signed: the two are compared as signed 64-bit values, so a failed measure
// (-1, -2) is never wet. False without the record.
bool XrWetAboveThreshold(int32_t wetPercent);
// Sum of the configured cols x rows pixels; 0 for null.
uint32_t ormel_GetImagePixel(const uint8_t* image);

int32_t ormel_SetImageInfoBuf(uint8_t index, uint8_t phyArea, ST_FpSensorImageInfo info, uint32_t pixelValue);
int32_t ormel_SetImageInfoBuf_v2(uint8_t index, uint8_t area, uint8_t quality, uint8_t cond, uint8_t phyArea,
                                 uint32_t pixelValue);
int32_t ormel_SetValidImageInfoBuf(uint8_t validCount, uint8_t score);
int32_t ormel_SetValidImageIndexInfoBuf(uint8_t areaThr, uint8_t qualityThr);
int32_t ormel_GetImageInfoBuf(uint8_t* out);  // capacity x 8 + 5 bytes
int32_t ormel_ClearImageInfoBuf(void);
uint8_t ormel_GetDumpImageIndex(uint8_t* out);
// Trims the saved images of a slide (positions 1..N): leading images of area
// 0, each image whose cover check against its predecessor answers 1 or -1,
// and trailing images whose area is not above the enrolment area threshold
// are removed. The number kept; -1 when the work image cannot be had, the
// image sizes disagree (nothing marked) or no image survives (list empty).
int32_t ormel_GetSlideEnrollImageCnt(void);

// Accessors and forwarders (ormel_IniAlgTplData is the resource unit's).
void ormel_GetSensorImageBuff(uint8_t* dst, uint8_t index);
int16_t ormel_GetTplData(uint16_t fingerId, uint8_t* tplType, uint32_t* tplSize, uint8_t* tplData);
int16_t ormel_GetTplData_v2(uint16_t fingerId, uint8_t* tplType, uint32_t* tplSize, uint8_t* tplData);
int16_t ormel_GetTplData_v3(uint16_t fingerId, uint8_t* tplType, uint32_t* tplSize, uint8_t* tplData);
int16_t ormel_SetTplValidFlag(uint16_t fingerId);
void ormel_ResetFrrFarEnrollIndex(void);
int32_t ormel_DeleteFingerTemplate(void);
uint32_t ormel_GetTplDataSize(uint16_t fingerId);
// -1 for null or a configured size outside 1..65535, else XrSpaFilterCore's result.
int32_t ormel_SpaFilter(uint8_t* image);
// XrCoverArea with the configuration's cover threshold (-1 without it).
int32_t ormel_CoverArea(const uint8_t* imageA, const uint8_t* imageB, uint16_t rows, uint16_t cols);
// XrGetWhiteAbnormal with the same image, size and result.
int32_t ormel_GetWhiteAbnormal(const uint8_t* image, uint16_t cols, uint16_t rows, uint8_t* result);
void ormel_GetImageQualityInfo(uint8_t* area, uint8_t* quality, uint8_t* cond);
void ormel_ClearImageQualityInfo(void);
void ormel_GetFeatureNum(uint32_t* maxNum, uint32_t* minNum);
void ormel_ClearFeatureNum(void);
void ormel_SetMatchRet(int32_t value);
void ormel_PrintNeonConfig(void);

// The last match's debug record and its text.
inline constexpr uint32_t kXrMatchDebugTextBytes = 1536;  // at most 1535 characters and the zero
extern char gMatchDebugText[kXrMatchDebugTextBytes];
void XrSetMaxMatchNum(uint32_t value);
uint32_t XrGetMaxMatchNum(void);
void XrClearMaxMatchNum(void);
int32_t ormel_GetMatchDebugInfo(uint8_t* out);  // copies the 661 bytes of gOrmelMachInfo; -1 for null
// Renders the text into gMatchDebugText and returns it with its length;
// null (nothing written) for a null length.
const char* ormel_GetMatchDebugText(uint32_t* length);
uint32_t ormel_GetMatchDebugTextLen(void);
// Zeroes text and record, record ids 255, feature counts 0, g_lastMatchRet -2.
void ormel_ResetMatchDebugInfo(void);
