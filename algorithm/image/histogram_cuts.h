// Grey-level operations from the 256-bin histogram of an 8-bit image:
// contrast normalisation by the standard deviation, the dominant peak of a
// histogram with the levels below and above it where the counts have fallen
// to about 1 % of it, and the linear stretch around those cuts that
// enhance_local_contrast runs after its surround subtraction. None is on the
// road of enrolment or identification.
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"

// Mean and standard deviation of the rows x cols pixels, level 127 left out
// of both; every pixel (127 included) becomes (p - mean) / sd x gain + mean,
// limited to 0 .. 255 and truncated. 0 in every case; the pixels are left
// alone when there are none, when every pixel is 127 or all are equal (no
// deviation to divide by), or when the gain is not a finite number.
int32_t normalize_contrast_u8(uint8_t* pixels, int32_t rows, int32_t cols, float gain);

// Peak: the lowest bin of 2 .. 252 with the highest count above 10 that is at
// least each of its two neighbours on either side (2 when none). T = 1 % of
// the peak's count, rounded half up. Lower cut: scanning down from the peak,
// the first level where the counts from bin 4 up and a short window stay
// below T (with floors of 3 and 2); 0 for a peak below 5. Upper cut: the first
// level from peak + 1 on that starts five bins all below T; 255 when none or
// for a peak above 248. 0, or -1 for a null pointer.
int32_t find_histogram_cuts(const uint32_t* hist, uint16_t* upper, uint16_t* lower, uint16_t* peak);

// With the cuts of the image's histogram: hi = the upper cut (lower cut + 1
// when not above it), lo = the lower cut, gain = ratio x 255 / (hi - lo) kept
// in 1 .. 100, and every pixel becomes trunc((p - (hi + lo) / 2) x gain + 128)
// limited to 0 .. 255. The pixel count is taken in 16 bits (images of more
// than 65535 pixels are handled for the count modulo 65536). image: unsigned
// char tensor. 0; -1 and unchanged for another element type, a null tensor or
// a NaN ratio.
int32_t stretch_histogram_cuts(tensor_t* image, float ratio);
