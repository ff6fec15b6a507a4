// Two-dimensional region operations (see region2d.h). The public operations
// check every rectangle against the plane (columns x rows within num) before
// a kernel runs; the border-fill kernel checks its own margins, since the
// float filters call it directly. Integer arithmetic of the accumulations runs
// in unsigned 32 bits and keeps the element's width, so it wraps and never
// saturates; a weight becomes the low 32 bits of its truncation toward zero
// (exact for every weight a 32-bit integer can hold).
#include "algorithm/core/region2d.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "algorithm/core/memory.h"
#include "algorithm/core/simd.h"

namespace {

template <typename T>
T* element_at(const tensor_t* t, uint32_t x, uint32_t y) {
    return static_cast<T*>(t->data) + static_cast<size_t>(y) * plane_columns(t) + x;
}

bool rect_fits(const tensor_t* t, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    const uint64_t cols = plane_columns(t), rows = plane_rows(t);
    return cols * rows <= t->num && uint64_t{x} + w <= cols && uint64_t{y} + h <= rows;
}

template <typename U>
void fill_rect_kernel(tensor_t* t, uint32_t value, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    const U v = static_cast<U>(value);
    for (uint32_t r = 0; r < h; ++r) {
        U* row = element_at<U>(t, x, y + r);
        if constexpr (sizeof(U) == 1)
            std::memset(row, v, w);
        else
            for (uint32_t i = 0; i < w; ++i) row[i] = v;
    }
}

template <typename T>
bool rows_overlap(const T* a, const T* b, uint32_t w) {
    const uintptr_t pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
    const uintptr_t bytes = uintptr_t{w} * sizeof(T);
    return pa < pb + bytes && pb < pa + bytes;
}

// Runs row(d, s) over the rows of a rectangle, last row first (see
// region2d.h for why); d and s point at the rectangle's row in dst and src.
template <typename T, typename Row>
void rows_backward(tensor_t* dst, const tensor_t* src, uint32_t dst_x, uint32_t dst_y, uint32_t src_x,
                   uint32_t src_y, uint32_t h, Row row) {
    for (uint32_t r = h; r > 0; --r)
        row(element_at<T>(dst, dst_x, dst_y + r - 1), element_at<const T>(src, src_x, src_y + r - 1));
}

// Copies bytes from s to d, which do not overlap. Short rows (the 40 x 40
// network blocks) go in 16-byte moves without a library call, the last move
// ending at the row's end; long ones take the AVX2 copy where the processor
// has it (see simd.h), else the library copy.
void copy_bytes(uint8_t* d, const uint8_t* s, size_t bytes) {
#if ALGO_SIMD_SSE2
    if (bytes >= 16 && bytes <= 256) {
        size_t i = 0;
        for (; i + 16 <= bytes; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
        if (i < bytes)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + bytes - 16),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + bytes - 16)));
        return;
    }
#endif
#if ALGO_SIMD_AVX2
    if (bytes >= 64 && algo_use_avx2()) {
        algo_copy_avx2(d, s, bytes);
        return;
    }
#endif
    if (bytes != 0) std::memcpy(d, s, bytes);
}

// True when the bytes of the two rectangles (first row start to last row
// end) lie apart: then no row of one meets any row of the other, and the
// rows may be copied in any order with the same result.
template <typename U>
bool rects_apart(const tensor_t* dst, const tensor_t* src, uint32_t dst_x, uint32_t dst_y, uint32_t src_x,
                 uint32_t src_y, uint32_t w, uint32_t h) {
    const uintptr_t d0 = reinterpret_cast<uintptr_t>(element_at<U>(dst, dst_x, dst_y));
    const uintptr_t d1 = reinterpret_cast<uintptr_t>(element_at<U>(dst, dst_x + w, dst_y + h - 1));
    const uintptr_t s0 = reinterpret_cast<uintptr_t>(element_at<const U>(src, src_x, src_y));
    const uintptr_t s1 = reinterpret_cast<uintptr_t>(element_at<const U>(src, src_x + w, src_y + h - 1));
    return d1 <= s0 || s1 <= d0;
}

#if ALGO_SIMD_AVX2
// The rows of a rectangle of 32 .. 256 bytes across (the 40 x 40 float
// network blocks are 160), whose bytes lie apart from the source's: 32-byte
// moves, the last ending at the row's end.
ALGO_TARGET_AVX2 void copy_short_rows_avx2(uint8_t* d, const uint8_t* s, size_t bytes, size_t dst_step,
                                           size_t src_step, uint32_t h) {
    for (uint32_t r = 0; r < h; ++r, d += dst_step, s += src_step) {
        size_t i = 0;
        for (; i + 32 <= bytes; i += 32) algo_move32_avx2(d + i, s + i);
        if (i < bytes) algo_move32_avx2(d + bytes - 32, s + bytes - 32);
    }
}
#endif

template <typename U>
void copy_rect_kernel(tensor_t* dst, const tensor_t* src, uint32_t dst_x, uint32_t dst_y, uint32_t src_x,
                      uint32_t src_y, uint32_t w, uint32_t h) {
    if (h != 0 && rects_apart<U>(dst, src, dst_x, dst_y, src_x, src_y, w, h)) {
        const size_t bytes = size_t{w} * sizeof(U);
        const size_t dst_step = size_t{plane_columns(dst)} * sizeof(U);
        const size_t src_step = size_t{plane_columns(src)} * sizeof(U);
        uint8_t* d = reinterpret_cast<uint8_t*>(element_at<U>(dst, dst_x, dst_y));
        const uint8_t* s = reinterpret_cast<const uint8_t*>(element_at<const U>(src, src_x, src_y));
#if ALGO_SIMD_AVX2
        if (bytes >= 32 && bytes <= 256 && algo_use_avx2()) {
            copy_short_rows_avx2(d, s, bytes, dst_step, src_step, h);
            return;
        }
#endif
        for (uint32_t r = 0; r < h; ++r, d += dst_step, s += src_step) copy_bytes(d, s, bytes);
        return;
    }
    rows_backward<U>(dst, src, dst_x, dst_y, src_x, src_y, h, [w](U* d, const U* s) {
        if (!rows_overlap(d, s, w)) {
            if (w != 0) std::memcpy(d, s, size_t{w} * sizeof(U));
        } else {
            for (uint32_t i = w; i > 0; --i) d[i - 1] = s[i - 1];
        }
    });
}

// The unsigned type of T's width, for wrapping integer arithmetic.
template <typename T>
using wrap_t =
    std::conditional_t<sizeof(T) == 1, uint8_t, std::conditional_t<sizeof(T) == 2, uint16_t, uint32_t>>;

template <typename T>
T add_wrapping(T a, T b) {
    if constexpr (std::is_floating_point_v<T>)
        return a + b;
    else
        return static_cast<T>(static_cast<wrap_t<T>>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)));
}

template <typename T>
void accumulate_rect_kernel(tensor_t* dst, const tensor_t* src, uint32_t dst_x, uint32_t dst_y,
                            uint32_t src_x, uint32_t src_y, uint32_t w, uint32_t h) {
    rows_backward<T>(dst, src, dst_x, dst_y, src_x, src_y, h, [w](T* d, const T* s) {
        for (uint32_t i = w; i > 0; --i) d[i - 1] = add_wrapping(d[i - 1], s[i - 1]);
    });
}

uint32_t weight_low_bits(float weight) {
    if (!(weight > -9.2e18f && weight < 9.2e18f)) return 0x80000000u;
    return static_cast<uint32_t>(static_cast<int64_t>(weight));
}

template <typename T>
void accumulate_rect_weighted_kernel(tensor_t* dst, const tensor_t* src, float weight, uint32_t dst_x,
                                     uint32_t dst_y, uint32_t src_x, uint32_t src_y, uint32_t w, uint32_t h) {
    for (uint32_t r = 0; r < h; ++r) {
        T* d = element_at<T>(dst, dst_x, dst_y + r);
        const T* s = element_at<T>(src, src_x, src_y + r);
        if constexpr (std::is_same_v<T, float>) {
            for (uint32_t i = 0; i < w; ++i) d[i] = d[i] + s[i] * weight;
        } else if constexpr (std::is_same_v<T, double>) {
            const double wd = weight;
            for (uint32_t i = 0; i < w; ++i) d[i] = d[i] + s[i] * wd;
        } else {
            const uint32_t wi = weight_low_bits(weight);
            for (uint32_t i = 0; i < w; ++i) {
                const uint32_t sum = static_cast<uint32_t>(d[i]) + static_cast<uint32_t>(s[i]) * wi;
                d[i] = static_cast<T>(static_cast<wrap_t<T>>(sum));
            }
        }
    }
}

// Reflect-101 margins, rows first, then columns over the whole height. A
// margin whose mirror row or column lies outside the tensor refuses the call.
template <typename U>
void fill_border_kernel(tensor_t* t, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
    const uint64_t W = plane_columns(t), H = plane_rows(t);
    const auto mirror_outside = [](uint64_t margin, uint64_t extent) {
        return margin != 0 && 2 * margin >= extent;
    };
    if (W * H > t->num || mirror_outside(top, H) || mirror_outside(bottom, H) || mirror_outside(left, W) ||
        mirror_outside(right, W))
        return;
    U* p = static_cast<U*>(t->data);
    const size_t row_bytes = W * sizeof(U);
    for (uint32_t r = 0; r < top; ++r) std::memcpy(p + r * W, p + (2 * top - r) * W, row_bytes);
    for (uint32_t k = 0; k < bottom; ++k)
        std::memcpy(p + (H - 1 - k) * W, p + (H - 1 - 2 * bottom + k) * W, row_bytes);
    for (uint64_t y = 0; y < H; ++y) {
        U* row = p + y * W;
        for (uint32_t c = 0; c < left; ++c) row[c] = row[2 * left - c];
        for (uint32_t k = 0; k < right; ++k) row[W - 1 - k] = row[W - 1 - 2 * right + k];
    }
}

// tensor_pad followed by the reflect-101 margins, in one pass over the rows
// of out (new, not zeroed, cols + left + right by rows + top + bottom, margins
// below the extents they face): each source row is copied and its side
// margins mirrored, and a padded row that a top or bottom margin row mirrors
// is copied there at once, while it is fresh in the cache. Every element ends
// as tensor_pad and fill_border give it: mirroring the columns of a mirrored
// row is mirroring the rows of the mirrored columns.
template <typename U>
void pad_reflect_kernel(tensor_t* out, const tensor_t* src, uint32_t left, uint32_t top, uint32_t right,
                        uint32_t bottom) {
    const size_t cols = plane_columns(src), rows = plane_rows(src);
    const size_t W = plane_columns(out);
    const size_t row_bytes = W * sizeof(U);
    const size_t H = rows + top + bottom;
    U* p = static_cast<U*>(out->data);
    const U* s = static_cast<const U*>(src->data);
    for (size_t y = 0; y < rows; ++y) {
        U* row = p + (top + y) * W;
        const U* in = s + y * cols;
        // The margins read the source row: padded column 2 left - c is
        // source column left - c, padded column W - 1 - 2 right + k source
        // column cols - 1 - right + k.
        for (uint32_t c = 0; c < left; ++c) row[c] = in[left - c];
        copy_bytes(reinterpret_cast<uint8_t*>(row + left), reinterpret_cast<const uint8_t*>(in),
                   cols * sizeof(U));
        for (uint32_t k = 0; k < right; ++k) row[W - 1 - k] = in[cols - 1 - right + k];
        // Padded row r < top mirrors padded row 2 top - r (source row
        // top - r); padded row H - 1 - k, k < bottom, mirrors source row
        // rows - 1 - bottom + k.
        const uint8_t* done = reinterpret_cast<const uint8_t*>(row);
        if (y >= 1 && y <= top) copy_bytes(reinterpret_cast<uint8_t*>(p + (top - y) * W), done, row_bytes);
        if (y + 1 + bottom >= rows && y + 1 < rows)
            copy_bytes(reinterpret_cast<uint8_t*>(p + (H - 1 - (y + 1 + bottom - rows)) * W), done,
                       row_bytes);
    }
}

template <typename U>
void transpose_kernel(void* dst, const void* src, uint32_t columns, uint32_t rows) {
    U* d = static_cast<U*>(dst);
    const U* s = static_cast<const U*>(src);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < columns; ++c)
            d[static_cast<size_t>(c) * rows + r] = s[static_cast<size_t>(r) * columns + c];
}

}  // namespace

const type_dispatch_table<fill_rect_kernel_fn> fill_rect_kernels = ALGO_TABLE_BY_WIDTH(fill_rect_kernel);
const type_dispatch_table<copy_rect_kernel_fn> copy_rect_kernels = ALGO_TABLE_BY_WIDTH(copy_rect_kernel);
const type_dispatch_table<accumulate_rect_weighted_kernel_fn> accumulate_rect_weighted_kernels =
    ALGO_TABLE_PER_TYPE(accumulate_rect_weighted_kernel);
const type_dispatch_table<accumulate_rect_kernel_fn> accumulate_rect_kernels =
    ALGO_TABLE_PER_TYPE(accumulate_rect_kernel);
const type_dispatch_table<fill_border_kernel_fn> fill_border_kernels =
    ALGO_TABLE_BY_WIDTH(fill_border_kernel);
const type_dispatch_table<transpose_kernel_fn> transpose_kernels = ALGO_TABLE_BY_WIDTH(transpose_kernel);

namespace {
typedef void (*pad_reflect_kernel_fn)(tensor_t* out, const tensor_t* src, uint32_t left, uint32_t top,
                                      uint32_t right, uint32_t bottom);
const type_dispatch_table<pad_reflect_kernel_fn> pad_reflect_kernels =
    ALGO_TABLE_BY_WIDTH(pad_reflect_kernel);
}  // namespace

uint32_t plane_columns(const tensor_t* t) { return t->dims >= 1 ? t->shape[0] : 1; }
uint32_t plane_rows(const tensor_t* t) { return t->dims >= 2 ? t->shape[1] : 1; }

void fill_rect(tensor_t* t, uint32_t value, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    if (rect_fits(t, x, y, w, h)) fill_rect_kernels[t->type](t, value, x, y, w, h);
}

void copy_rect(tensor_t* dst, const tensor_t* src, uint32_t dst_x, uint32_t dst_y, uint32_t src_x,
               uint32_t src_y, uint32_t w, uint32_t h) {
    if (rect_fits(dst, dst_x, dst_y, w, h) && rect_fits(src, src_x, src_y, w, h))
        copy_rect_kernels[dst->type](dst, src, dst_x, dst_y, src_x, src_y, w, h);
}

void accumulate_rect_weighted(tensor_t* dst, const tensor_t* src, float weight, uint32_t dst_x,
                              uint32_t dst_y, uint32_t src_x, uint32_t src_y, uint32_t w, uint32_t h) {
    if (rect_fits(dst, dst_x, dst_y, w, h) && rect_fits(src, src_x, src_y, w, h))
        accumulate_rect_weighted_kernels[dst->type](dst, src, weight, dst_x, dst_y, src_x, src_y, w, h);
}

void accumulate_rect(tensor_t* dst, const tensor_t* src, uint32_t dst_x, uint32_t dst_y, uint32_t src_x,
                     uint32_t src_y, uint32_t w, uint32_t h) {
    if (rect_fits(dst, dst_x, dst_y, w, h) && rect_fits(src, src_x, src_y, w, h))
        accumulate_rect_kernels[dst->type](dst, src, dst_x, dst_y, src_x, src_y, w, h);
}

void fill_border(tensor_t* t, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
    fill_border_kernels[t->type](t, left, top, right, bottom);
}

tensor_t* tensor_crop(const tensor_t* src, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    if (!rect_fits(src, x, y, w, h)) return nullptr;
    tensor_t* out = tensor_create(src->type, 3, w, h, 1u);
    if (out == nullptr) return nullptr;
    copy_rect_kernels[src->type](out, src, 0, 0, x, y, w, h);
    return out;
}

tensor_t* tensor_pad(const tensor_t* src, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
    const uint32_t cols = plane_columns(src), rows = plane_rows(src);
    const uint64_t out_cols = uint64_t{cols} + left + right, out_rows = uint64_t{rows} + top + bottom;
    if (out_cols > UINT32_MAX || out_rows > UINT32_MAX || !rect_fits(src, 0, 0, cols, rows)) return nullptr;
    tensor_t* out = tensor_create(src->type, 3, uint32_t(out_cols), uint32_t(out_rows), 1u);
    if (out == nullptr) return nullptr;
    copy_rect_kernels[src->type](out, src, left, top, 0, 0, cols, rows);
    return out;
}

tensor_t* tensor_pad_border(const tensor_t* src, uint32_t left, uint32_t top, uint32_t right,
                            uint32_t bottom) {
    // Reflection mirrors the inside only: every margin stays below the extent
    // of the source it faces.
    const uint32_t cols = plane_columns(src), rows = plane_rows(src);
    if ((left >= cols && left != 0) || (right >= cols && right != 0) || (top >= rows && top != 0) ||
        (bottom >= rows && bottom != 0))
        return nullptr;
    const uint64_t out_cols = uint64_t{cols} + left + right, out_rows = uint64_t{rows} + top + bottom;
    if (out_cols > UINT32_MAX || out_rows > UINT32_MAX || !rect_fits(src, 0, 0, cols, rows)) return nullptr;
    // The kernel writes every element of out (margins below the extents they
    // face), so its data need not be zeroed first.
    const uint32_t extents[3] = {uint32_t(out_cols), uint32_t(out_rows), 1u};
    tensor_t* out = tensor_create_shape_unzeroed(src->type, 3, extents);
    if (out != nullptr) pad_reflect_kernels[src->type](out, src, left, top, right, bottom);
    return out;
}

void tensor_transpose(tensor_t* dst, const tensor_t* src) {
    const uint32_t cols = plane_columns(src), rows = plane_rows(src);
    if (uint64_t{cols} * rows > src->num || uint64_t{cols} * rows > dst->num) return;
    transpose_kernels[dst->type](dst->data, src->data, cols, rows);
}

void tensor_transpose_in_place(tensor_t* t) {
    const uint32_t cols = plane_columns(t), rows = plane_rows(t);
    if (uint64_t{cols} * rows > t->num) return;
    tensor_t* copy = tensor_clone(t);
    if (copy == nullptr) return;
    const uint32_t extents[2] = {rows, cols};
    tensor_reshape_shape(t, 2, extents);
    if (t->dims == 2 && t->shape[0] == rows && t->shape[1] == cols)
        transpose_kernels[t->type](t->data, copy->data, cols, rows);
    tensor_free(copy);
}

void tensor_clear_border(tensor_t* t, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
    // Margins wider than the plane clear all of it.
    const uint32_t cols = plane_columns(t), rows = plane_rows(t);
    if (left > cols) left = cols;
    if (right > cols) right = cols;
    if (top > rows) top = rows;
    if (bottom > rows) bottom = rows;
    if (left != 0) fill_rect(t, 0, 0, 0, left, rows);
    if (top != 0) fill_rect(t, 0, 0, 0, cols, top);
    if (right != 0) fill_rect(t, 0, cols - right, 0, right, rows);
    if (bottom != 0) fill_rect(t, 0, 0, rows - bottom, cols, bottom);
}

void tensor_shift(tensor_t* t, uint32_t dx, uint32_t dy) {
    const uint32_t cols = plane_columns(t), rows = plane_rows(t);
    if (uint64_t{cols} * rows > t->num) return;
    if (dx > cols) dx = cols;
    if (dy > rows) dy = rows;
    copy_rect_kernels[t->type](t, t, dx, dy, 0, 0, cols - dx, rows - dy);
    if (dx != 0) fill_rect_kernels[t->type](t, 0, 0, 0, dx, rows);
    if (dy != 0) fill_rect_kernels[t->type](t, 0, 0, 0, cols, dy);
}
