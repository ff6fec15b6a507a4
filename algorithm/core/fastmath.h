// Fast arctangent in degrees, bit counts and the float matrix product of the
// tensor core.
//
// fast_atan2 evaluates an odd degree-7 polynomial (error below 0.01 degree,
// no library arctangent, never divides by zero). The bit counts sum a
// constant 256-entry table over bytes. tensor_matmul multiplies two
// two-dimensional float tensors (shape[0] columns, shape[1] rows, row by row)
// with sequential single-precision sums, and answers null unless the inner
// extents agree. Nothing here logs. Called by the match drawing (Hamming
// distance of 64-byte descriptors).
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"

// Set bits of every byte value.
extern const uint8_t bit_count_table[256];

// Angle of (x, y) in degrees from the positive x axis towards positive y,
// in [0, 360]; (0, 0) gives 0, a NaN argument gives NaN.
float fast_atan2(float y, float x);
uint32_t popcount_bytes(const uint8_t* bytes, uint32_t count);
uint32_t hamming_distance(const uint8_t* a, const uint8_t* b, uint32_t count);
// a (N columns, R rows) times b (Q columns, M rows): a new float tensor of Q
// columns and R rows. Null when N != M, when either is not a two-dimensional
// float tensor, or when the result cannot be created.
tensor_t* tensor_matmul(const tensor_t* a, const tensor_t* b);
