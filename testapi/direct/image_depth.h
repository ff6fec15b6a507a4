// Image depth conversions: two ways from a 16-bit sensor image to the 8-bit
// image the fingerprint libraries rate, and their helpers.
//
// - Convert16To8Bit: an inverting histogram stretch (the largest raw value
//   becomes 0, the grey range is cut where the smoothed histogram thins out).
// - Convert16To8BitMasked: finds over-bright regions, decides from their
//   gradients whether to leave them out of the grey range, then stretches to
//   0..250 (saturated masked pixels become 254).
// Called by the image-quality test. Both write `out` (width x height bytes,
// zero-filled by the caller) only once they get that far: a flat image, an
// image too small for the masked conversion (fewer than 4 rows) or a failed
// allocation leaves it as it was. Spans are computed in 32 bits or wider, so
// the full 16-bit range never wraps. Every working buffer is released on every
// exit.
#pragma once

#include <cstdint>

// Convert16To8Bit reads the image as signed values (machine order, low byte
// first); it does not modify it.
void Convert16To8Bit(const std::int16_t* image, std::uint32_t width, std::uint32_t height, std::uint8_t* out);
// Convert16To8BitMasked reads unsigned values and overwrites the image with
// intermediate values (the caller must not use it afterwards). Up to 255 x 255.
void Convert16To8BitMasked(std::uint16_t* image, std::uint8_t* out, std::uint8_t height, std::uint8_t width);

// --- Helpers of Convert16To8Bit
// counts[bin] for each value, bin = trunc((v - min) x bins / (max - min +
// 0.000001)) in double precision (the largest value falls into the last bin).
void BuildHistogram16(const std::int32_t* values, std::uint32_t count, int bins, std::uint32_t* counts);
void HistogramToFloat(const std::uint32_t* counts, int bins, float* out);
// Each entry becomes the mean of the unsmoothed entries within `radius`
// (clipped at both ends).
void SmoothHistogram(float* values, int count, int radius);
// Sum of values[first..last], both inclusive.
float SumRange(const float* values, int first, int last);
void EstimateCutThreshold(float* values, int count, int radius, float* threshold, int* upperBound);
int FindHistogramCut(const float* values, int count, int upperBound, int radius, float threshold);

// --- Helpers of Convert16To8BitMasked
// Border modes: 0 constant (-1), 1 replicate, 2 mirror with the end pixel
// repeated, 3 wrap, 4 reflect-101 (mirror without repeating the end pixel);
// any other mode, or an index inside 0..length-1, is returned unchanged.
int BorderInterpolate(int index, int length, int mode);
// Maximum over kx x ky windows with reflect-101 borders; src and dst may be the
// same buffer. 0, or -1 for null buffers, kx or ky below 1, or no memory.
int MaxFilter2D(const std::uint8_t* src, int kx, int ky, std::uint8_t* dst, std::uint8_t height,
                std::uint8_t width);
// One row: dst[c] = max of the kx values of `extended` (the row with rx = kx/2
// values added on both sides) centred on column c.
void RowMax(const std::uint8_t* extended, int kx, int width, std::uint8_t* dst);
// dst[c] = max over the ky rows[] at column c.
void ColumnMax(const std::uint8_t* const* rows, int ky, int width, std::uint8_t* dst);
// The grey levels below which and above which `perMille` of the unmasked
// pixels lie (400-bin histogram).
void PercentileRange(const std::uint16_t* values, const std::uint8_t* mask, std::uint32_t* high,
                     std::uint32_t* low, std::uint32_t perMille, std::uint8_t height, std::uint8_t width);
// Gradient magnitude of the interior pixels (9-tap differences, FastSqrt);
// border pixels keep their value. The mask is not used. Returns 0.
int SobelMagnitude(const std::uint8_t* image, const std::uint8_t* mask, std::uint32_t* gradients,
                   std::uint8_t height, std::uint8_t width);
// Square root through the inverse-square-root bit trick and one (FastSqrt) or
// three (FastSqrt3) Newton steps.
float FastSqrt(float x);
float FastSqrt3(float x);
// Clears *flag when the bright mask is not to be trusted (its gradients
// against the rest's); 0, or -1 when no memory.
int DecideBrightMask(const std::uint8_t* inverted, const std::uint8_t* mask, std::uint8_t* flag,
                     std::uint8_t height, std::uint8_t width);

// Swaps the two bytes of each of `count` values in place.
void SwapBytes16(std::uint16_t* values, std::uint32_t count);
