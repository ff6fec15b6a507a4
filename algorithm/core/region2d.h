// Two-dimensional region operations on the plane view of a tensor: element
// (x, y) at index y * shape[0] + x; rectangles (x, y, w, h); margins in the
// order left, top, right, bottom. Six kernel tables serve the typed steps:
// fill, copy, border fill and transpose move bit patterns (one kernel per
// element width); the two accumulations compute in the element type, integer
// sums wrapping in their width. Copies and plain accumulations walk a
// rectangle from its last element to its first, so an overlapping move
// toward higher positions inside one tensor reads every source element
// before overwriting it.
//
// The public operations refuse (do nothing, or return null) a rectangle or
// margin that would leave a tensor, so no call reads or writes outside it;
// the kernel tables themselves check nothing and are for callers that have
// checked already.
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"

typedef void (*fill_rect_kernel_fn)(tensor_t* t, uint32_t value, uint32_t x, uint32_t y, uint32_t w,
                                    uint32_t h);
typedef void (*copy_rect_kernel_fn)(tensor_t* dst, const tensor_t* src, uint32_t dst_x, uint32_t dst_y,
                                    uint32_t src_x, uint32_t src_y, uint32_t w, uint32_t h);
typedef void (*accumulate_rect_weighted_kernel_fn)(tensor_t* dst, const tensor_t* src, float weight,
                                                   uint32_t dst_x, uint32_t dst_y, uint32_t src_x,
                                                   uint32_t src_y, uint32_t w, uint32_t h);
typedef copy_rect_kernel_fn accumulate_rect_kernel_fn;
typedef void (*fill_border_kernel_fn)(tensor_t* t, uint32_t left, uint32_t top, uint32_t right,
                                      uint32_t bottom);
// (dst elements, src elements, src columns, src rows).
typedef void (*transpose_kernel_fn)(void* dst, const void* src, uint32_t columns, uint32_t rows);

extern const type_dispatch_table<fill_rect_kernel_fn> fill_rect_kernels;
extern const type_dispatch_table<copy_rect_kernel_fn> copy_rect_kernels;
extern const type_dispatch_table<accumulate_rect_weighted_kernel_fn> accumulate_rect_weighted_kernels;
extern const type_dispatch_table<accumulate_rect_kernel_fn> accumulate_rect_kernels;
extern const type_dispatch_table<fill_border_kernel_fn> fill_border_kernels;
extern const type_dispatch_table<transpose_kernel_fn> transpose_kernels;

// Columns and rows of the plane view (rows 1 for a one-dimensional tensor).
uint32_t plane_columns(const tensor_t* t);
uint32_t plane_rows(const tensor_t* t);

// value: the element's bit pattern in the low 8, 16 or 32 bits (the upper
// word of an 8-byte element is cleared).
void fill_rect(tensor_t* t, uint32_t value, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
void copy_rect(tensor_t* dst, const tensor_t* src, uint32_t dst_x, uint32_t dst_y, uint32_t src_x,
               uint32_t src_y, uint32_t w, uint32_t h);
// dst += src * weight; integer types truncate the weight toward zero first.
void accumulate_rect_weighted(tensor_t* dst, const tensor_t* src, float weight, uint32_t dst_x,
                              uint32_t dst_y, uint32_t src_x, uint32_t src_y, uint32_t w, uint32_t h);
void accumulate_rect(tensor_t* dst, const tensor_t* src, uint32_t dst_x, uint32_t dst_y, uint32_t src_x,
                     uint32_t src_y, uint32_t w, uint32_t h);
// Reflect-101 margins: row r of the top margin copies row 2*top - r, and so
// on; rows first, then columns over the whole height (corners reflect twice).
// Refused when a margin's mirror row or column lies outside the tensor.
void fill_border(tensor_t* t, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom);
// New [w, h, 1] tensor holding the rectangle.
tensor_t* tensor_crop(const tensor_t* src, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
// New [columns + left + right, rows + top + bottom, 1] tensor with src at
// (left, top): zero margins (tensor_pad) or reflected ones (tensor_pad_border).
tensor_t* tensor_pad(const tensor_t* src, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom);
tensor_t* tensor_pad_border(const tensor_t* src, uint32_t left, uint32_t top, uint32_t right,
                            uint32_t bottom);
// Writes the transpose of src's plane into dst's data (dst holds at least
// rows x columns elements and does not overlap src).
void tensor_transpose(tensor_t* dst, const tensor_t* src);
// Transposes t itself into a 2-D [rows, columns] tensor; unchanged when the
// temporary copy or the new shape cannot be allocated.
void tensor_transpose_in_place(tensor_t* t);
void tensor_clear_border(tensor_t* t, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom);
// Moves the contents right by dx and down by dy, zero-filling what opens up.
void tensor_shift(tensor_t* t, uint32_t dx, uint32_t dy);
