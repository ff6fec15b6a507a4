// Bilinear resize, rotation and geometric helpers (see geometry.h).
#include "algorithm/core/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "algorithm/core/fastmath.h"
#include "algorithm/core/float_plane.h"
#include "algorithm/core/kernel_arith.h"
#include "algorithm/core/region2d.h"

namespace {

namespace fp = float_plane;

// Size of the table that draw_matches keeps on the stack and build_key_index fills, so an array
// handed to build_key_index needs this many entries. Keys 0 .. 511 have a slot; records with other
// keys are left out of the table.
constexpr uint32_t key_count = 512;

// Truncation toward zero to a signed 32-bit value (0x80000000 when it does
// not fit), for coordinates taken from floats.
int32_t trunc_i32(float v) { return static_cast<int32_t>(kernel_arith::trunc_bits32(v)); }

// Gate for resample_quad and crop_rotated: past it the elements are read and written through
// int32_t pointers, whichever of the four types the tensor carries.
bool is_word_integer(int32_t type) {
    return type == ELEM_INT || type == ELEM_UINT || type == ELEM_LONGLONG || type == ELEM_ULONGLONG;
}

// Plane of any element type 0 .. 9 held in full by the data.
bool any_plane(const tensor_t* t, uint32_t* w, uint32_t* h) {
    // The range test lets callers use the type as an index into element_size_table and
    // copy_rect_kernels without a check of their own. Unlike the float accept, t itself must not
    // be null.
    if (t->type < 0 || t->type >= ELEMENT_KERNEL_SLOTS || t->data == nullptr) return false;
    *w = plane_columns(t);
    *h = plane_rows(t);
    // Multiplied in 64 bits: in 32 bits a 65536 x 65536 plane would wrap to 0 and pass for any
    // tensor.
    return uint64_t{*w} * *h <= t->num;
}

// The list must be an ELEM_PTR tensor with i below its num; callers check both. An entry may be
// null, which the drawing functions test for and fit_rigid_transform does not.
const point_record_t* record(const tensor_t* list, uint32_t i) {
    return static_cast<const point_record_t* const*>(list->data)[i];
}

// Writes value at (x, y) when it lies inside the plane.
inline void put(float* p, uint32_t w, uint32_t h, int64_t x, int64_t y, float value) {
    // Signed 64-bit coordinates keep the comparison with the unsigned sizes honest: -1 stays
    // negative. The 0x80000000 that trunc_i32 gives for a value that does not fit is negative as
    // well, so such a point is dropped when used directly as a coordinate.
    if (x >= 0 && y >= 0 && x < w && y < h) p[static_cast<size_t>(y) * w + static_cast<size_t>(x)] = value;
}

}  // namespace

void resize_bilinear(tensor_t* dst, const tensor_t* src) {
    uint32_t ws, hs, wd, hd;
    // Each output mixes a source pixel with its right and lower neighbours, hence at least 2 x 2;
    // with one column ws - 2 would wrap around. An empty destination is refused before its sizes
    // become divisors.
    if (!fp::accept(dst, &wd, &hd) || !fp::accept(src, &ws, &hs) || hd == 0 || wd == 0 || ws < 2 || hs < 2)
        return;
    const float sx = static_cast<float>(ws) / static_cast<float>(wd);
    const float sy = static_cast<float>(hs) / static_cast<float>(hd);
    const float stepx = static_cast<float>(ws - 1) / static_cast<float>(wd);
    const float stepy = static_cast<float>(hs - 1) / static_cast<float>(hd);
    const float* in = fp::at(src, 0);
    float* out = fp::at(dst, 0);
    // Column positions and weights are the same on every row: they are worked
    // out once per block of columns, the running sum carried across blocks.
    enum { block = 256 };
    uint32_t x0[block];
    float fx[block];
    float xp = 0.0f;
    for (uint32_t bx = 0; bx < wd; bx += block) {
        const uint32_t n = wd - bx < block ? wd - bx : static_cast<uint32_t>(block);
        for (uint32_t i = 0; i < n; ++i) {
            const float px = static_cast<float>(bx + i) * sx;
            const uint32_t pos = static_cast<uint32_t>(xp);
            x0[i] = pos < ws - 2 ? pos : ws - 2;  // the running sum stays below ws - 1
            fx[i] = px - static_cast<float>(static_cast<int32_t>(px));
            xp = xp + stepx;
        }
        // Every block of columns walks all the rows again, so the row position restarts here while
        // xp carries on. A width of 600 is done as blocks of 256, 256 and 88 columns.
        float yp = 0.0f;
        for (uint32_t y = 0; y < hd; ++y) {
            const uint32_t pos = static_cast<uint32_t>(yp);
            // Capped at the last row but one so that r1, one row further down, is still inside the
            // source.
            const uint32_t y0 = pos < hs - 2 ? pos : hs - 2;
            const float py = static_cast<float>(y) * sy;
            const float fy = py - static_cast<float>(static_cast<int32_t>(py));
            const float* r0 = in + static_cast<size_t>(y0) * ws;
            const float* r1 = r0 + ws;
            float* o = out + static_cast<size_t>(y) * wd + bx;
            for (uint32_t i = 0; i < n; ++i) {
                const float a = r0[x0[i]], b = r0[x0[i] + 1], c = r1[x0[i]], d = r1[x0[i] + 1];
                // Two blends along x, then one along y. With a, b, c, d = 10, 20, 30, 40, fx = 0.5
                // and fy = 0.25: top = 15, bottom = 35, result 20.
                const float top = (b - a) * fx[i] + a;
                const float bottom = (d - c) * fx[i] + c;
                o[i] = (bottom - top) * fy + top;
            }
            yp = yp + stepy;
        }
    }
}

// Walks the destination and fetches one source pixel for each position, without blending, so the
// result has no holes. Destination pixels whose source position falls outside keep their old
// value. dst and src must not share data, since pixels already written would be read again.
void rotate_into(tensor_t* dst, const tensor_t* src, float angle) {
    uint32_t ws, hs, wd, hd;
    if (!fp::accept(dst, &wd, &hd) || !fp::accept(src, &ws, &hs) || hd == 0) return;
    const float c = static_cast<float>(std::cos(static_cast<double>(angle)));
    const float s = static_cast<float>(std::sin(static_cast<double>(angle)));
    const float u0 =
        (static_cast<float>(ws) +
         (static_cast<float>(-static_cast<int64_t>(wd)) * c - static_cast<float>(hd) * s) + 1.0f) *
        0.5f;
    const float v0 =
        (static_cast<float>(hs) + (static_cast<float>(wd) * s - static_cast<float>(hd) * c) + 1.0f) * 0.5f;
    const float* in = fp::at(src, 0);
    float* out = fp::at(dst, 0);
    for (uint32_t y = 0; y < hd; ++y) {
        // The row start is computed from y rather than stepped, so the rounding error of the
        // additions below builds up along one row only.
        float u = static_cast<float>(y) * s + u0;
        float v = static_cast<float>(y) * c + v0;
        float* o = out + static_cast<size_t>(y) * wd;
        for (uint32_t x = 0; x < wd; ++x) {
            // trunc(p + 0.5) lies in 0 .. n - 1 exactly when p + 0.5 is in (-1, n).
            const float xr = u + 0.5f, yr = v + 0.5f;
            // Tested while still float, because converting an out-of-range float to an integer is
            // undefined; a NaN fails the comparisons too. A value of -0.7 passes and truncates to
            // 0.
            if (xr > -1.0f && xr < static_cast<float>(ws) && yr > -1.0f && yr < static_cast<float>(hs))
                o[x] = in[static_cast<size_t>(static_cast<int32_t>(yr)) * ws +
                          static_cast<size_t>(static_cast<int32_t>(xr))];
            // One column to the right in the destination moves the source position by (c, -s). For
            // a quarter turn c is about 0 and s is 1, so a destination row reads a source column
            // upwards.
            u = u + c;
            v = v - s;
        }
    }
}

// Sizes the result as the bounding box of the four turned corners, then lets rotate_into fill it.
// The angle is in radians. The caller owns the new tensor; null means src was not a float plane,
// the size was unusable or creation failed.
tensor_t* rotate_image(const tensor_t* src, float angle) {
    uint32_t ws, hs;
    if (!fp::accept(src, &ws, &hs)) return nullptr;
    const float c = static_cast<float>(std::cos(static_cast<double>(angle)));
    const float s = static_cast<float>(std::sin(static_cast<double>(angle)));
    if (c != c || s != s) return nullptr;  // no size for a NaN or infinite angle
    const float w = static_cast<float>(ws), h = static_cast<float>(hs);
    const float xs[4] = {0.0f, w * c, -h * s, w * c - h * s};
    const float ys[4] = {0.0f, w * s, h * c, w * s + h * c};
    float min_x = xs[0], max_x = xs[0], min_y = ys[0], max_y = ys[0];
    for (int k = 1; k < 4; ++k) {
        min_x = xs[k] < min_x ? xs[k] : min_x;
        max_x = xs[k] > max_x ? xs[k] : max_x;
        min_y = ys[k] < min_y ? ys[k] : min_y;
        max_y = ys[k] > max_y ? ys[k] : max_y;
    }
    // The 0.5 rounds to the nearest size when truncated below. A 100 x 50 plane turned by a
    // quarter gives 50.5 and 100.5, hence 50 x 100.
    const float ew = max_x - min_x + 0.5f, eh = max_y - min_y + 0.5f;
    if (!(ew < 2147483648.0f && eh < 2147483648.0f)) return nullptr;
    tensor_t* out = tensor_create(ELEM_FLOAT, 3, static_cast<uint32_t>(ew), static_cast<uint32_t>(eh), 1u);
    // Parts of the box that the turned image does not cover are not written here and keep what
    // tensor_create put there.
    if (out != nullptr) rotate_into(out, src, angle);
    return out;
}

// Quarter turn counter-clockwise, for 4-byte elements of any type since they are moved as raw
// words. The rows 1 2 3 / 4 5 6 become 3 6 / 2 5 / 1 4. t keeps its own tensor; the scratch one is
// only a staging area.
void rotate_90(tensor_t* t) {
    uint32_t w, h;
    if (!any_plane(t, &w, &h) || element_size_table[t->type] != 4) return;
    tensor_t* turned = tensor_create(t->type, 3, h, w, 1u);
    if (turned == nullptr) return;
    // The reshape result is not looked at; the shape is checked instead, and the pixels move only
    // if it took effect. They are read from t after this call, so the code relies on
    // tensor_reshape keeping the element data. w and h still hold the old sizes.
    tensor_reshape(t, 3, h, w, 1u);
    if (t->dims == 3 && t->shape[0] == h && t->shape[1] == w) {
        const uint32_t* in = static_cast<const uint32_t*>(t->data);
        uint32_t* out = static_cast<uint32_t*>(turned->data);
        // The top row, left to right, becomes the left column, bottom to top.
        for (uint32_t i = 0; i < h; ++i)
            for (uint32_t j = 0; j < w; ++j)
                out[static_cast<size_t>(w - 1 - j) * h + i] = in[static_cast<size_t>(i) * w + j];
        std::memcpy(t->data, turned->data, static_cast<size_t>(w) * h * sizeof(uint32_t));
    }
    tensor_free(turned);
}

void flip_vertical(tensor_t* t) {
    uint32_t w, h;
    if (!any_plane(t, &w, &h)) return;
    // Rows swapped in place through a small buffer: nothing to allocate, and
    // only the first plane moves.
    const size_t row = static_cast<size_t>(w) * element_size_table[t->type];
    uint8_t* p = static_cast<uint8_t*>(t->data);
    uint8_t chunk[256];
    // Stopping at h / 2 leaves the middle row of an odd height in place and keeps pairs from being
    // swapped back.
    for (uint32_t i = 0; i < h / 2; ++i) {
        uint8_t* a = p + i * row;
        uint8_t* b = p + (h - 1 - i) * row;
        for (size_t off = 0; off < row; off += sizeof chunk) {
            const size_t n = row - off < sizeof chunk ? row - off : sizeof chunk;
            std::memcpy(chunk, a + off, n);
            std::memcpy(a + off, b + off, n);
            std::memcpy(b + off, chunk, n);
        }
    }
}

// Puts b to the right of a in a new tensor owned by the caller. Both need the same element type,
// as one copy kernel serves both. The height is the larger of the two; the area under the shorter
// image is not written here.
tensor_t* concat_horizontal(const tensor_t* a, const tensor_t* b) {
    uint32_t wa, ha, wb, hb;
    if (a->type != b->type || !any_plane(a, &wa, &ha) || !any_plane(b, &wb, &hb) ||
        uint64_t{wa} + wb > UINT32_MAX)
        return nullptr;
    tensor_t* out = tensor_create(a->type, 3, wa + wb, ha > hb ? ha : hb, 1u);
    if (out == nullptr) return nullptr;
    copy_rect_kernels[a->type](out, a, 0, 0, 0, 0, wa, ha);
    copy_rect_kernels[a->type](out, b, wa, 0, 0, 0, wb, hb);
    return out;
}

// Fills dst from the quadrilateral with p0 top left, p1 top right, p2 bottom left and p3 bottom
// right. One point slides from p0 to p2, another from p1 to p3, and each output row is sampled on
// the line between them. Pixels that fall outside src keep their old value.
void resample_quad(tensor_t* dst, const tensor_t* src, point_i32_t p0, point_i32_t p1, point_i32_t p2,
                   point_i32_t p3) {
    uint32_t ws, hs, wd, hd;
    if (!is_word_integer(dst->type) || !is_word_integer(src->type) || !any_plane(dst, &wd, &hd) ||
        !any_plane(src, &ws, &hs) || hd == 0)
        return;
    const float rows = static_cast<float>(hd);
    // Divided by the row count, so the last row stops one step short of p2 and p3: from x = 10 to
    // 30 over 10 rows the step is 2 and rows start at 10, 12 .. 28. The 64-bit difference cannot
    // overflow for distant corners.
    const float step_lx = static_cast<float>(int64_t{p2.x} - p0.x) / rows,
                step_ly = static_cast<float>(int64_t{p2.y} - p0.y) / rows;
    const float step_rx = static_cast<float>(int64_t{p3.x} - p1.x) / rows,
                step_ry = static_cast<float>(int64_t{p3.y} - p1.y) / rows;
    const float inv_w = 1.0f / static_cast<float>(wd);
    float lx = static_cast<float>(p0.x), ly = static_cast<float>(p0.y);
    float rx = static_cast<float>(p1.x), ry = static_cast<float>(p1.y);
    const int32_t* in = static_cast<const int32_t*>(src->data);
    int32_t* out = static_cast<int32_t*>(dst->data);
    for (uint32_t y = 0; y < hd; ++y) {
        if (wd != 0) {
            const float sx = (rx - lx) * inv_w, sy = (ry - ly) * inv_w;
            float px = lx, py = ly;
            int32_t* o = out + static_cast<size_t>(y) * wd;
            for (uint32_t x = 0; x < wd; ++x) {
                // trunc(p) and trunc(p) + 1 both inside: p in (-1, n - 1).
                if (px > -1.0f && px < static_cast<float>(ws) - 1.0f && py > -1.0f &&
                    py < static_cast<float>(hs) - 1.0f) {
                    const int32_t xi = static_cast<int32_t>(px), yi = static_cast<int32_t>(py);
                    const float fx = px - static_cast<float>(xi), fy = py - static_cast<float>(yi);
                    const int32_t* r0 = in + static_cast<size_t>(yi) * ws + xi;
                    const int32_t* r1 = r0 + ws;
                    const float top =
                        static_cast<float>(int64_t{r0[1]} - r0[0]) * fx + static_cast<float>(r0[0]);
                    const float bottom =
                        static_cast<float>(int64_t{r1[1]} - r1[0]) * fx + static_cast<float>(r1[0]);
                    // The blend is cut toward zero, not rounded: 7.9 is stored as 7.
                    o[x] = trunc_i32((bottom - top) * fy + top);
                }
                px = px + sx;
                py = py + sy;
            }
        }
        lx = lx + step_lx;
        ly = ly + step_ly;
        rx = rx + step_rx;
        ry = ry + step_ry;
    }
}

// Cuts a w x h rectangle centred on (cx, cy) and turned by angle, given in degrees unlike in
// rotate_image. The result is a new ELEM_INT tensor whatever integer type src has, owned by the
// caller.
tensor_t* crop_rotated(const tensor_t* src, uint32_t w, uint32_t h, float cx, float cy, float angle) {
    if (!is_word_integer(src->type)) return nullptr;
    const float theta = angle * 3.1415927f / 180.0f;
    const float c = static_cast<float>(std::cos(static_cast<double>(theta)));
    const float s = static_cast<float>(std::sin(static_cast<double>(theta)));
    const float wf = static_cast<float>(w), hf = static_cast<float>(h);
    const float qx[4] = {cx, wf * c + cx, cx - hf * s, wf * c + cx - hf * s};
    const float qy[4] = {cy, wf * s + cy, hf * c + cy, wf * s + cy + hf * c};
    // The corners above were laid out with (cx, cy) as the first corner; this shift moves their
    // mean onto it. With w = 100, angle 0 and cx = 200 they lie at 200 and 300, the mean is 250,
    // ox is -50, and the crop spans 150 to 250.
    const float ox = cx - (((qx[1] + qx[0]) + qx[2]) + qx[3]) * 0.25f;
    const float oy = cy - (((qy[1] + qy[0]) + qy[2]) + qy[3]) * 0.25f;
    point_i32_t p[4];
    for (int k = 0; k < 4; ++k) p[k] = {trunc_i32(qx[k] + ox), trunc_i32(qy[k] + oy)};
    tensor_t* out = tensor_create(ELEM_INT, 3, w, h, 1u);
    if (out != nullptr) resample_quad(out, src, p[0], p[1], p[2], p[3]);
    return out;
}

// Least-squares rotation and shift taking the second point b of each pair onto the first, a: a.x =
// b.x c - b.y s + tx, a.y = b.x s + b.y c + ty. Returns the angle in radians. Unusable input gives
// angle 0 and shift 0, which a caller cannot tell from a true identity.
float fit_rigid_transform(const tensor_t* pairs, float* tx, float* ty, int32_t n) {
    *tx = 0.0f;
    *ty = 0.0f;
    // Entries 2i and 2i + 1 form pair i, so n pairs need 2n entries, none of them null.
    if (n < 1 || pairs->type != ELEM_PTR || uint64_t{pairs->num} < 2 * uint64_t(n)) return 0.0f;
    const auto a = [pairs](int32_t i) { return record(pairs, 2 * static_cast<uint32_t>(i)); };
    const auto b = [pairs](int32_t i) { return record(pairs, 2 * static_cast<uint32_t>(i) + 1); };
    float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        s1 = s1 + (b(i)->x * a(i)->x + b(i)->y * a(i)->y);
        s2 = s2 + (b(i)->x * a(i)->y - a(i)->x * b(i)->y);
        // The double loop forms the products of the coordinate sums, which take the centroids out
        // of s1 and s2 below. Its cost grows with n squared.
        for (int32_t j = 0; j < n; ++j) {
            s3 = s3 + (a(j)->y * b(i)->y + a(j)->x * b(i)->x);
            s4 = s4 + (b(j)->y * a(i)->x - b(j)->x * a(i)->y);
        }
    }
    const float count = static_cast<float>(n);
    // Angle from the centred cross and dot products. For b = (0,0), (1,0) and a = (0,0), (0,1): s1
    // = 0, s2 = 1, s3 = 0, s4 = -1, so atan2(1, 0) gives a quarter turn. A single pair gives 0 / 0
    // here, hence angle 0 and a pure shift.
    const float theta = static_cast<float>(
        std::atan2(static_cast<double>(s2 * count + s4), static_cast<double>(s1 * count - s3)));
    const float s = static_cast<float>(std::sin(static_cast<double>(theta)));
    const float c = static_cast<float>(std::cos(static_cast<double>(theta)));
    float sum_x = 0.0f, sum_y = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        // What remains of a after turning b; the mean over all pairs is the shift.
        sum_y = ((a(i)->y - b(i)->x * s) - b(i)->y * c) + sum_y;
        sum_x = b(i)->y * s + (a(i)->x - b(i)->x * c) + sum_x;
    }
    *tx = sum_x / count;
    *ty = sum_y / count;
    return theta;
}

// Steps one pixel at a time along the longer axis. The end point is not drawn, and a line of zero
// length draws nothing. From (0,0) to (4,2) it sets (0,0), (1,1), (2,1) and (3,2).
void draw_line(tensor_t* t, int32_t x0, int32_t y0, int32_t x1, int32_t y1, float value) {
    uint32_t w, h;
    if (!fp::accept(t, &w, &h)) return;
    const int64_t dx = int64_t{x1} - x0, dy = int64_t{y1} - y0;
    const int64_t n = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
    if (n == 0) return;
    const float sx = static_cast<float>(dx) / static_cast<float>(n);
    const float sy = static_cast<float>(dy) / static_cast<float>(n);
    float* p = fp::at(t, 0);
    float ax = 0.0f, ay = 0.0f;
    for (int64_t k = 0; k < n; ++k) {
        // The offsets are added in 64 bits and put drops what lies off the plane, so end points
        // may be anywhere outside it.
        put(p, w, h, x0 + int64_t{trunc_i32(ax + 0.5f)}, y0 + int64_t{trunc_i32(ay + 0.5f)}, value);
        ax = ax + sx;
        ay = ay + sy;
    }
}

void draw_points(tensor_t* t, const tensor_t* points) {
    uint32_t w, h;
    if (!fp::accept(t, &w, &h) || points->type != ELEM_PTR) return;
    float* p = fp::at(t, 0);
    for (uint32_t i = 0; i < points->num; ++i) {
        const point_record_t* r = record(points, i);
        if (r != nullptr) put(p, w, h, trunc_i32(r->x), trunc_i32(r->y), 256.0f);
    }
}

// Records where each key's run starts in a list sorted by key. index must come in zeroed, because
// 0 also marks a key not seen. Null records and keys outside the table are passed over.
void build_key_index(uint32_t* index, const tensor_t* points) {
    if (points->type != ELEM_PTR) return;
    // Starting at 0 means a leading run of key 0 stores nothing, and its entry stays 0 as
    // supplied.
    int32_t previous = 0;
    for (uint32_t i = 0; i < points->num; ++i) {
        const point_record_t* r = record(points, i);
        if (r == nullptr || r->key < 0 || r->key >= static_cast<int32_t>(key_count)) continue;
        if (r->key != previous) {
            index[r->key] = i;
            previous = r->key;
        }
    }
    // A key without points takes the start of the nearest lower key. For keys 1, 1, 4, 7 the
    // starts are 0, 2 and 3; keys 2 and 3 then get 0, 5 and 6 get 2, and 8 onwards get 3.
    for (uint32_t j = 1; j < key_count; ++j)
        if (index[j] == 0) index[j] = index[j - 1];
}

// Joins each a point to the first b point, in list order, that has a near key and a close enough
// descriptor; later and closer candidates are not considered. b_points must be sorted by key for
// the index to be usable. Returns the number of lines attempted, including those that fall off the
// canvas.
int32_t draw_matches(tensor_t* canvas, const tensor_t* a_points, const tensor_t* b_points, int32_t key_range,
                     int32_t max_distance) {
    uint32_t w, h;
    if (!fp::accept(canvas, &w, &h) || a_points->type != ELEM_PTR || b_points->type != ELEM_PTR) return 0;
    uint32_t index[key_count] = {};
    build_key_index(index, b_points);
    // b points are drawn half a canvas further right, which suits two images side by side. The
    // halving is in whole pixels: a width of 641 gives 320.
    const float half = static_cast<float>(w / 2);
    const auto key_at = [&index](int64_t k) {
        // Keys near either end of the table, plus or minus the range, are pulled back to its first
        // or last slot.
        return index[k < 0 ? 0 : (k > key_count - 1 ? key_count - 1 : k)];
    };
    int32_t count = 0;
    for (uint32_t i = 0; i < a_points->num; ++i) {
        const point_record_t* a = record(a_points, i);
        if (a == nullptr) continue;
        const uint32_t lo = key_at(int64_t{a->key} - key_range), hi = key_at(int64_t{a->key} + key_range);
        // hi is exclusive, so a key_range of 0 compares nothing. The test against num also covers
        // an empty b list.
        for (uint32_t j = lo; j < hi && j < b_points->num; ++j) {
            const point_record_t* b = record(b_points, j);
            // The limit is strict: a distance equal to max_distance is rejected.
            if (b == nullptr || int64_t{hamming_distance(a->descriptor, b->descriptor, 64)} >= max_distance)
                continue;
            count += 1;
            draw_line(canvas, trunc_i32(a->x), trunc_i32(a->y), trunc_i32(b->x + half), trunc_i32(b->y),
                      255.0f);
            break;
        }
    }
    return count;
}

// Adds img to the canvas at (ox, oy) and returns the mean absolute difference where both were
// non-zero beforehand. The canvas is changed even when the answer is 65536 for too little overlap;
// only a tensor that is not a float plane leaves it untouched.
float overlay_difference(tensor_t* canvas, const tensor_t* img, int32_t ox, int32_t oy) {
    uint32_t cw, ch, w, h;
    if (!fp::accept(canvas, &cw, &ch) || !fp::accept(img, &w, &h)) return 65536.0f;
    float* c = fp::at(canvas, 0);
    const float* v = fp::at(img, 0);
    int32_t count = 0;
    float sum = 0.0f;
    for (uint32_t y = 0; y < h; ++y) {
        const int64_t cy = int64_t{oy} + y;
        for (uint32_t x = 0; x < w; ++x) {
            const int64_t cx = int64_t{ox} + x;
            if (cx < 0 || cy < 0 || cx >= cw || cy >= ch) continue;  // off the canvas
            float* e = c + static_cast<size_t>(cy) * cw + static_cast<size_t>(cx);
            const float iv = v[static_cast<size_t>(y) * w + x];
            // Zero stands for an empty pixel on either side. The comparison has to come before the
            // addition, or img would be measured against itself.
            if (*e != 0.0f && iv != 0.0f) {
                count += 1;
                sum = sum + std::fabs(*e - iv);
            }
            *e = *e + iv;
        }
    }
    // No overlap at all counts as "too little" as well, instead of 0 / 0.
    if (count == 0 || count < static_cast<int32_t>(img->num) / 10) return 65536.0f;
    // Reached only with at least a tenth of img's elements overlapping: for 1000 elements a count
    // of 99 is refused and 100 is enough.
    return sum / static_cast<float>(count);
}
