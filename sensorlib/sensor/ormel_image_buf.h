// Image buffer set of the flows: eight buffers of one image each (current,
// before and after spatial filtering, algorithm copy, last image, forced-
// enrolment image, two reserves), sized from the configuration record at
// algorithm init; and the hand-over of a host's image into it and out of it.
//
// Callers: ormel_InitFpAlg creates the set, resource destruction releases it;
// the flows, the lists and the quality entry points read and write it; a host
// that reads the sensor itself hands images in and reads buffers back.
//
// What always holds: g_fp_image_buf is null or a complete set whose eight
// zero-filled buffers all hold imageSize bytes; a failed creation leaves
// nothing allocated. No hand-over reads or writes beyond imageSize bytes of a
// buffer or beyond the length given of the caller's: lengths above the set's
// size (or the record's current columns x rows, whichever is smaller) are
// refused with nothing copied.
#pragma once

#include <cstdint>

struct ST_OrmelImageBuf {
    uint32_t imageSize;  // columns x rows of the record at creation
    uint8_t* g_fpImageBuf;
    uint8_t* g_fpImageBufBeforeSpa;
    uint8_t* g_fpImageBufAfterSpa;
    uint8_t* g_fpImageBufAlg;
    uint8_t* g_lastImageBuf;
    uint8_t* g_forceEnrollBuf;
    uint8_t* g_fpImageBufReserve1;
    uint8_t* g_fpImageBufReserve2;
};

extern ST_OrmelImageBuf* g_fp_image_buf;

// Destroys any set and builds a new one; the set or null (level-5 line).
ST_OrmelImageBuf* ormel_CreateOrmelImgeBufInstance(void);
void ormel_DestroyOrmelImgeBufInstance(void);

// Copies length bytes into the current image and the algorithm copy. 0; -1
// for a null image, length 0 or above the image size, or no buffer set.
int32_t ormel_SendImage(const uint8_t* image, uint16_t length);
// Rows of width bytes lying stride bytes apart (0 <= stride - width < 4),
// packed into the current image and the algorithm copy. 0 or -1.
int32_t ormel_SendImageStride(const uint8_t* image, uint16_t width, uint16_t height, uint16_t stride);
// Copies length bytes into the algorithm copy. 0 or -1.
int32_t ormel_SendAlgImage(const uint8_t* image, uint16_t length);

// Copy length bytes of a buffer out; the buffer given, or null (nothing
// copied) for a null buffer, no buffer set or a length above the image size.
uint8_t* ormel_GetCurrentImageBuff(uint8_t* buffer, uint16_t length);
uint8_t* ormel_GetAlgImageBuff(uint8_t* buffer, uint16_t length);
// which 0: before spatial filtering, 1: after; any other selector copies
// nothing and returns the selector itself as the address.
uint8_t* ormel_GetFpSpaImageBuff(uint8_t* buffer, uint16_t length, uint8_t which);
