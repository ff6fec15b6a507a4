// Checks that flag sensor images that are not usable although they may pass
// the quality test: a column-profile test and a bright-band test for the two
// tall sensor models (model index 9 and 10), the white-area measure, and two
// small accessors of settings.
//
// Callers: the enrolment and identification flows (XrAbnormalImgDetect when
// the abnormal-image mode is on), the sensor interface's white-image wrapper
// (XrGetWhiteAbnormal); template building reads the column-normalisation skip
// flag (g_improveFeatureFlag) that XrSetColumnNormalizeSkip stores.
//
// What always holds: images are packed row-major bytes; the valid map marks
// the pixels of value at most 250 (one byte per pixel, non-zero = valid). The
// column statistics serve at most 100 columns and the band mean needs at
// least 11, so images outside 11..100 columns count as normal.
#pragma once

#include <cstdint>

// 0 normal, 1 abnormal column profile, 2 bright band. 0 for every model index
// (g_sensorModelIndex) other than 9 and 10, for a null image, a width outside
// 11..100, and when the valid map cannot be allocated.
uint8_t XrAbnormalImgDetect(const uint8_t* image, uint32_t height, uint32_t width);

// The column-profile test alone: 1 when XrColumnProfileCheck scores the
// per-column statistics of the valid pixels above 6.0, else 0 (also for a
// null buffer or more than 100 columns).
uint8_t XrColumnAbnormal(const uint8_t* image, const uint8_t* valid, uint32_t height, uint32_t width);

// 2 when a band of 36 rows (starts every 10 rows between the first and the
// last row whose first two and last two pixels are valid) has a mean above
// 200 over columns 5 .. width - 6, else 0 (also for a null buffer or fewer
// than 11 columns).
uint8_t XrBrightBandCheck(const uint8_t* image, const uint8_t* valid, uint32_t height, uint32_t width);

// *whiteArea = share (percent) of the image covered by the regions above 100
// pixels of the pixels with 201 <= value <= 249 (0 first, and 0 when there is
// no such pixel). The fourth and fifth arguments are not read. 0; -1 null
// image or output, or a zero size; -2 no memory; -3 the region measure failed.
int32_t XrGetWhiteAbnormal(const uint8_t* image, uint16_t width, uint16_t height, int32_t reserved1,
                           int32_t reserved2, uint8_t* whiteArea);

// g_improveFeatureFlag = skip (template building runs the column
// normalisation of algorithm mode 4 only while it is 0).
void XrSetColumnNormalizeSkip(uint8_t skip);

// True when g_sensor_infor.algo_mode is 4.
bool XrIsAlgoMode4(void);
