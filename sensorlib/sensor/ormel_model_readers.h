// Per-model image readers: the QV6104 reader, which reads up to three
// frames itself, adds them up with a per-pixel jump threshold, compensates
// the sum against the host's base image and returns an inverted, normalised
// and centred 8-bit image with replaced borders; its wrapper between the
// read-start, base-image and read-end hooks; and the QV6106, QV6108, QV6109
// and QV6112 readers, which leave the read to the host's image-read callback.
//
// Callers: the sensor image read (by IC type, index 0) and the slide loops.
//
// What always holds: the QV6104 reader needs frames of two bytes a pixel of
// at most 10240 bytes and a transfer maximum that is even and at most 10254
// (refused with -1 otherwise), the transfer callback (-2 without it) and a
// base image whose length is 0, 1 or the frame length (-1 otherwise; the
// caller's buffer then stays unwritten). Its working arrays are fixed
// blocks; the result is also left in the SPI instance's first frame buffer.
// The host readers return exactly what the callback returns (-1 without it).
#pragma once

#include <cstdint>

// Base parameter bytes behind the base image, at frame length plus:
inline constexpr uint32_t kXrBaseParamImgCnt = 3;
inline constexpr uint32_t kXrQv6104MaxFrame = 10240;

int32_t ormel_fp_sensor_read_qv6104_image(uint8_t* image);
int32_t qv6104_NoneSlideEnrollReadImage(uint8_t* image);
int32_t ormel_fp_sensor_read_qv6106_image(uint8_t* image, uint32_t index);
int32_t ormel_fp_sensor_read_qv6108_image(uint8_t* image, uint32_t index);
int32_t ormel_fp_sensor_read_qv6109_image(uint8_t* image, uint32_t index);
int32_t ormel_fp_sensor_read_qv6112_image(uint8_t* image, uint32_t index);
int32_t ormel_fp_sensor_read_qv6106_image_first(uint8_t* image);
int32_t ormel_fp_sensor_read_qv6108_image_first(uint8_t* image);
int32_t ormel_fp_sensor_read_qv6109_image_first(uint8_t* image);
int32_t ormel_fp_sensor_read_qv6112_image_first(uint8_t* image);
