// Multi-part base-compensated reads of QV6108: a frame of one or more parts
// read in one go (parts side by side in each row, added together), the
// difference to the host's base image with robust extremes from cascades of
// five kept values, an optional forced centring offset, weak images blacked
// out on request, bad-pixel repair, and an inverted 8-bit image in the
// caller's buffer.
//
// Callers: none in the system.
//
// What always holds: the checks of the base-compensated reads hold (see
// ormel_slide_reads_x.h); the parts times the frame length must fit the
// 51200-byte raw frame, and a frame of several parts must be 64 columns
// wide with at least 64 rows (-1 otherwise, after the end hook). The
// caller's buffer holds the frame length (two bytes a pixel); the image is
// written into its first frame columns x frame rows bytes. No end hook is
// called after an image has been read.
#pragma once

#include <cstdint>

int32_t qv6108_SlideEnrollReadImage_X(uint8_t* image);
int32_t qv6108_SlideVerifyReadImage_X(uint8_t* image);
