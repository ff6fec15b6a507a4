// Fixed-point bilinear resize of dense 8-bit and 16-bit images.
//
// Pixel centres are aligned between the grids: destination pixel i maps to
// the source position (i + 0.5) * srcRows / dstRows - 0.5 in Q12 (4096 = one
// pixel), computed with integer division; positions before the first pixel
// read it alone, positions past the last pair of rows (columns) read the last
// one alone. Each result is the Q24 weighted sum of the four neighbours plus
// 2^23, shifted right by 24 (round half up). No floating point: the results
// are bit-exact functions of the inputs. A source one pixel high or wide uses
// that row (column) for both neighbours, so no size reads outside it.
// Nothing happens for a null buffer or a size below 1. src and dst must be
// different buffers. No memory is allocated.
// Callers: template building (8-bit) of the features subsystem and the
// multi-scale ridge enhancement (16-bit) of the enhancement subsystem.
#pragma once

#include <cstdint>

void XrResizeBilinear_8u(const uint8_t* src, int32_t srcRows, int32_t srcCols, uint8_t* dst, int32_t dstRows,
                         int32_t dstCols);
void XrResizeBilinear_16u(const uint16_t* src, int32_t srcRows, int32_t srcCols, uint16_t* dst,
                          int32_t dstRows, int32_t dstCols);
