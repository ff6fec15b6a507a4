// Slide enrol and verify reads: runs of images read while a finger slides
// over a small sensor, keeping the useful ones (centre variance at least the
// slide instance's threshold) in the saved-image list g_imageSave; one enrol
// and one verify loop per sliding model, the variance measure, and the
// dispatchers by IC type.
//
// Callers: the public read entry ormel_SlideReadImage (mode 2 enrol, mode 3
// verify), the slide enrolment flows (the four enrol loops directly).
//
// What always holds: an enrol run empties g_imageSave first, a verify run
// appends; a hooked loop calls start and base before the first image and end
// after the last (a run that stops on a failed read skips end); the caller's
// buffer ends holding the last image read. Loops return the result of the
// last read (a survived failure counts as 0; 0 for a count of 0) or -1 (a
// missing hook, a failed read that ends the run, no instance or buffer).
#pragma once

#include <cstdint>

// Variance of the centred 16 x 16 window (the mean and the result are sums
// shifted right by 8); 0 for images smaller than 16 x 16 or a null image.
uint32_t ormel_StandardDeviation(const uint8_t* image, uint8_t cols, uint8_t rows);

int32_t ormel_SlideEnrollReadImage(uint8_t* image);
int32_t ormel_SlideVerifyReadImage(uint8_t* image);
// Mode 2 enrol read, mode 3 verify read, other modes 0 without reading; a
// null buffer -1.
int32_t ormel_SlideReadImage(uint8_t mode, uint8_t* image);

int32_t qv6104_SlideEnrollReadImage(uint8_t* image);
int32_t qv6104_SlideVerifyReadImage(uint8_t* image);
int32_t qv6106_SlideEnrollReadImage(uint8_t* image);
int32_t qv6106_SlideVerifyReadImage(uint8_t* image);
int32_t qv6108_SlideEnrollReadImage(uint8_t* image);
int32_t qv6108_SlideVerifyReadImage(uint8_t* image);
int32_t qv6109_SlideEnrollReadImage(uint8_t* image);
int32_t qv6109_SlideVerifyReadImage(uint8_t* image);
int32_t qv6112_SlideEnrollReadImage(uint8_t* image);
