// The image view of a tensor that the image operations of the algorithm
// library share: width = first extent, height = second, rows of width
// elements in a dense buffer.
//
// image_plane accepts a tensor only when its data hold exactly height x width
// elements of one of the two element types the operation works on (8-bit
// images may be "char" or "unsigned char", 16-bit ones "short" or "unsigned
// short"), so no operation reads past a tensor whose shape and data disagree.
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"

struct image_plane_t {
    uint32_t height;
    uint32_t width;
    uint32_t pixels;  // height x width
};

// True when t is an image of element type a or b (see above).
inline bool image_plane(const tensor_t* t, int32_t a, int32_t b, image_plane_t* plane) {
    if (t == nullptr || (t->type != a && t->type != b)) return false;
    if (t->dims < 2 || t->shape == nullptr) return false;
    const uint64_t pixels = uint64_t{t->shape[0]} * t->shape[1];
    if (pixels != t->num || (pixels != 0 && t->data == nullptr)) return false;
    plane->width = t->shape[0];
    plane->height = t->shape[1];
    plane->pixels = static_cast<uint32_t>(pixels);
    return true;
}

inline bool image_plane_u8(const tensor_t* t, image_plane_t* plane) {
    return image_plane(t, ELEM_UCHAR, ELEM_CHAR, plane);
}

inline bool image_plane_u16(const tensor_t* t, image_plane_t* plane) {
    return image_plane(t, ELEM_USHORT, ELEM_SHORT, plane);
}
