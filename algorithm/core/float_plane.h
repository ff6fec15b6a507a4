// Plane access shared by the float image filters of the tensor core.
//
// The filters read a tensor as one plane of W = shape[0] columns and H =
// shape[1] rows of 32-bit floats, element (x, y) at index y * W + x. They
// work on float tensors only: float_plane() accepts a tensor whose type is
// float and whose data hold the whole plane, and every filter leaves any
// other tensor unchanged. row_view() makes a record on the stack that sees
// one row of another tensor, for the kernels that take a row as a tensor;
// it owns nothing and is never released.
#pragma once

#include <cstddef>
#include <cstdint>

#include "algorithm/core/region2d.h"
#include "algorithm/core/tensor.h"

namespace float_plane {

// True for a float tensor whose data hold its W x H plane; W and H are set.
inline bool accept(const tensor_t* t, uint32_t* w, uint32_t* h) {
    if (t == nullptr || t->type != ELEM_FLOAT || t->data == nullptr) return false;
    *w = plane_columns(t);
    *h = plane_rows(t);
    return static_cast<uint64_t>(*w) * *h <= t->num;
}

inline float* at(tensor_t* t, size_t index) { return static_cast<float*>(t->data) + index; }
inline const float* at(const tensor_t* t, size_t index) { return static_cast<const float*>(t->data) + index; }

// A one-dimensional view of `length` floats starting at data; `extent` is
// the caller's storage for the view's shape.
inline tensor_t row_view(float* data, uint32_t length, uint32_t* extent) {
    *extent = length;
    tensor_t v{};
    v.type = ELEM_FLOAT;
    v.dims = 1;
    v.num = length;
    v.shape = extent;
    v.data = v.origin = data;
    return v;
}

}  // namespace float_plane
