// Rigid transforms of sub-templates: the 10-float form of a match,
// [cos a, -sin a, dx, sin a, cos a, dy, 0, 0, 1, a] (a in radians), mapping
// sample coordinates onto stored-template coordinates, and the 6-byte form
// the records store: the upper 16 bits of the floats dx and dy, then the
// angle x 8192 truncated to a signed 16-bit value (little-endian).
//
// Callers own the 10 floats; every function here allows its output to be one
// of its inputs and does nothing for a null pointer.
#pragma once

#include <cstdint>

#include "algorithm/api/subtpl_record.h"

enum { H_MATRIX_FLOATS = 10, PACKED_TRANSFORM_SIZE = 6 };

void pack_transform(const float* h, uint8_t* slot);
void unpack_transform(const uint8_t* slot, float* h);
// out = B x A as 3 x 3 matrices (the first nine floats); angle of out 0.
void compose_transform(float* out, const float* a, const float* b);
// Inverse of a rigid transform: [a, -b, b ty - tx d, -c, d, tx c - ty a, g,
// h, i, -angle] for [a, b, tx, c, d, ty, g, h, i, angle].
void invert_transform(float* out, const float* in);
// out = B x A, A unpacked from slot ref_index of sub-template index of the
// finger under enrolment, B from slot index of the sample. Nothing for an
// index or ref_index above 15 or before a successful init.
void chain_subtpl_transform(float* out, const jigsaw_t* sample, uint8_t index);
// Pixels (x, y) of the image whose image under h, rounded by adding 0.5 and
// truncating, lies inside the image and is not (0, 0).
void count_overlap_pixels(const float* h, uint32_t* count);
