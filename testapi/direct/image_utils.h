// Small routines for 8-bit grey images and their histograms: two Otsu
// threshold routines, a rectangle copy, a mirrored (reflect-101) border
// extension, a box mean filter built on it, and an in-place quicksort of
// bytes. No test of the library calls them; they are kept for the tools built
// on it.
//
// Images are dense (row stride = width), one byte per pixel. Results: 0
// success, -1 a null pointer or bad geometry (also an empty histogram), -2 no
// memory, -3 the border extension failed. Nothing is written on failure.
#pragma once

#include <cstdint>

// Otsu's threshold of a 256-bin histogram (the lowest of equally good ones).
int OtsuThreshold(const std::uint32_t* histogram, std::uint8_t* threshold);
// Also the mean grey level (rounded half up), the pixel count and the largest
// between-class variance (0 when only one grey level occurs).
int OtsuThresholdStats(const std::uint32_t* histogram, std::uint8_t* threshold, std::uint8_t* mean,
                       std::uint32_t* total, float* bestVariance);
// rows x columns bytes from (top, left) of the source into a dense
// destination; the region must lie inside the source.
int CopyImageRegion(const std::uint8_t* source, std::uint16_t sourceHeight, std::uint16_t sourceWidth,
                    std::uint16_t top, std::uint16_t left, std::uint16_t rows, std::uint16_t columns,
                    std::uint8_t* destination);
// The image with a border of r pixels on every side, reflect-101 (the edge
// pixel is not repeated); destination of (height + 2r) x (width + 2r). r must
// be below height and width.
int MirrorPadImage(const std::uint8_t* source, std::uint16_t height, std::uint16_t width, std::uint16_t r,
                   std::uint8_t* destination);
// Mean over (2r + 1) x (2r + 1) windows, reflect-101 borders, truncated.
int BoxMeanFilter(const std::uint8_t* source, std::uint16_t height, std::uint16_t width, std::uint16_t r,
                  std::uint8_t* destination);
// Ascending sort of bytes[first..last] (both inclusive).
void QuickSortU8(std::uint8_t* bytes, int first, int last);
