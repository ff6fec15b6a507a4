// Small flow services: the finger-status query, the two window stretches that
// identification, the result explanation and two slide enrolment versions
// use, a finger's sub-template count, and forwarders into the sensor layer.
//
// Callers: the host and the flows. What always holds: a stretch touches only
// cols x rows bytes of src and dst, and refuses (-1) a border that leaves no
// window (2y >= rows, 2x >= cols, 2b >= rows or cols) or is negative.
#pragma once

#include <cstdint>

// 2 controller busy, 1 finger off, 0 finger on (the busy query comes first).
int32_t ormel_GetFingerStutasFlag(void);

// Histogram stretch of the window rows y .. rows - y - 1, columns x .. cols - x - 1
// (clip counts of (rows - y) x (cols - x) pixels), border painted with half
// the bright end. src and dst may be the same image. 0 or -1.
int32_t ormel_ImageContrastStretch(const uint8_t* src, int16_t cols, int16_t rows, int16_t x, int16_t y,
                                   uint8_t* dst, float brightClip, float darkClip);
// The same shape with the window's least and greatest pixel as the ends and
// one border width b. 0 or -1.
int32_t ormel_ImageMinMaxStretch(const uint8_t* src, int16_t cols, int16_t rows, int16_t b, uint8_t* dst);

// Enrolled sub-templates of a finger; 0 for an id above 4 or no record.
uint16_t ormel_GetCurrentSubtemplatesNum(uint8_t fingerId);

// Second entries of the assessment's conditioning steps, arguments and
// results unchanged: XrFilterEnhance (-1 also for a null src), FFTFilter (the
// filter entry QSTFilter), XrImageSmooth, XrNonLinearStretch (16-bit input)
// and XrNonLinearStretch_U8.
int32_t ormel_ImageFilterEnhance(const uint8_t* src, uint32_t cols, uint32_t rows, uint8_t* dst);
int32_t ormel_QSTFilter(uint8_t* image, uint8_t code, uint16_t rows, uint16_t cols, float ratio,
                        uint8_t* dst);
int32_t ormel_ImageSmooth(uint8_t* image, int32_t rows, int32_t cols, uint8_t* out);
int32_t ormel_NonLinearStretch(const uint16_t* image, int32_t rows, int32_t cols, uint8_t* out);
int32_t ormel_NonLinearStretch_U8(const uint8_t* image, int32_t rows, int32_t cols, uint8_t* out);

int32_t ormel_SetQV61A5KScanTime(uint32_t count);
int32_t ormel_SetQV6106FilterThr(float threshold);
// Copies length bytes of the SPI instance's third work buffer. 0; -1 for a
// null buf, no instance or a length above 25600.
int32_t ormel_CopySpiWorkBuf(uint8_t* buf, uint16_t length);
// Stores a byte no operation reads; 0.
extern uint8_t gSpareByte;
int32_t ormel_SetSpareByte(uint8_t value);
