// Base-compensated slide reads of QV6104, QV6106 and QV6108 (the loops of
// the slide reads with the suffix _X): they read raw frames of two bytes a
// pixel through the transfer callback, subtract each from the host's base
// image, scale and centre the difference, repair isolated bad pixels and
// turn the result into an inverted 8-bit image. BitConventer cuts the image
// window out of a frame for the QV6104 variants.
//
// Callers: none in the system (complete alternatives to the slide loops).
//
// What always holds: a read starts only when it can be done soundly: the SPI
// and slide instances exist, the frame is at least 5 x 5 and its base image
// with the parameter bytes fits the 25600-byte base buffer (frames of
// several parts also fit the 51200-byte raw frame), the transfer maximum is
// even, not 0 and fits the transfer buffer, and the transfer callback is
// registered (-2 without it); otherwise -1 before any hook. The base length
// must equal the frame length (-1, after the end hook where the variant has
// one). A missing start or base hook gives -1 before anything is read.
#pragma once

#include <cstdint>

inline constexpr uint32_t kXrSlideRawBytes = 51200;

int32_t qv6104_SlideEnrollReadImage_X(void);
int32_t qv6104_SlideVerifyReadImage_X(uint8_t* image);
int32_t qv6106_SlideEnrollReadImage_X(void);
int32_t qv6106_SlideVerifyReadImage_X(uint8_t* image);
// Cuts the centred image window (image columns x image rows) to the start of
// the frame; nothing for a null frame, a frame as wide as the window, a
// window larger than the frame or a block that cannot be had.
void BitConventer(uint8_t* frame);

// ---- steps shared with the QV6108 variants ----
// The soundness checks above for a raw read of rawBytes bytes: 0, -1 or -2.
int32_t XrSlideXCheck(const char* name, uint32_t rawBytes);
// Start and base hooks: 0, or -1 with the level-5 line of the missing hook.
int32_t XrSlideXHooks(const char* name);
// End hook: result, or -1 with the level-5 line when it is missing.
int32_t XrSlideXEnd(const char* name, int32_t result);
// Reads `bytes` bytes with 06 F9 at address into the raw frame and returns
// its bytes / 2 samples in host order (swapped from high byte first when swap).
const int16_t* XrSlideXRead(uint16_t address, uint32_t bytes, bool swap);
// Base sample k of the SPI instance's second frame buffer (host order).
int16_t XrSlideXBase(uint32_t k);
void XrSlideXSetBase(uint32_t k, int16_t v);
