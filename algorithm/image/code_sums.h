// In-order single-precision sums over a run of 2-bit codes, for pass two of
// the image similarity score (binary_ssim.cpp), which must add its squared and
// crossed deviations pair by pair in row order: the decision's thresholds are
// set for exactly those float sums.
//
// Always: every sum comes out with the bits of the plain loop
// (value += term[code], one code after the other, single precision, rounded
// to nearest); stretches of codes are taken at once only where the sum's
// binade provably holds them (see code_sums.cpp). Nothing is allocated.
#pragma once

#include <cstdint>

// values[s] += terms[s][codes[i]] for i = 0 .. count - 1 in order, for s = 0, 1, 2.
// Every code is 0 .. 3; the terms are finite.
void ordered_code_sums(const uint8_t* codes, uint32_t count, const float terms[3][4], float values[3]);
