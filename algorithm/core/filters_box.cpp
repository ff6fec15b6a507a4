// Integral image, box-window and extreme filters (see filters_box.h). Every
// filter builds its temporaries first and writes t only once all of them
// exist, so a failure anywhere leaves t as it was; one cleanup path releases
// them on every exit.
#include "algorithm/core/filters_box.h"

#include <cmath>

#include "algorithm/core/elementwise.h"
#include "algorithm/core/float_plane.h"
#include "algorithm/core/region2d.h"
#include "algorithm/core/window_extremes.h"

namespace {

namespace fp = float_plane;

// Stands in for a negative variance in local_stddev; its root is about 1.08e-19, tiny but still
// positive.
constexpr float smallest_normal = 1.17549435e-38f;  // bit pattern 0x00800000

// Works in place: each row keeps a running sum of its own values and adds the finished total
// directly above. The rows (1 2), (3 4) become (1 3), (4 10).
void integral_plane(float* p, uint32_t w, uint32_t h) {
    if (w == 0 || h == 0) return;
    float s = p[0];
    for (uint32_t x = 1; x < w; ++x) {
        s = s + p[x];
        p[x] = s;
    }
    for (uint32_t y = 1; y < h; ++y) {
        float* row = p + static_cast<size_t>(y) * w;
        const float* above = row - w;
        // The running sum must take the original first value before row[0] absorbs the row above;
        // otherwise above[0] would be counted again in every later column.
        s = row[0];
        row[0] = row[0] + above[0];
        for (uint32_t x = 1; x < w; ++x) {
            s = s + row[x];
            row[x] = above[x] + s;
        }
    }
}

// Walks from the last element to the first, because each step needs its left, upper and diagonal
// neighbours still in integral form. In (1 3), (4 10) the last value returns as 10 - 4 - 3 + 1 =
// 4.
void integral_plane_inverse(float* p, uint32_t w, uint32_t h) {
    if (w == 0 || h == 0) return;
    for (uint32_t y = h - 1; y >= 1; --y) {
        float* row = p + static_cast<size_t>(y) * w;
        const float* above = row - w;
        for (uint32_t x = w - 1; x >= 1; --x) row[x] = ((row[x] - row[x - 1]) - above[x]) + above[x - 1];
        row[0] = row[0] - above[0];
    }
    // The first row has nothing above it and is undone last, since row 1 still needed its integral
    // values.
    for (uint32_t x = w - 1; x >= 1; --x) p[x] = p[x] - p[x - 1];
}

// The window-sum machinery: the reflected copy P (and, for the filters that
// need squares, Q = P before P is squared), both turned into integral images.
struct window_sums_t {
    tensor_t* sums = nullptr;     // integral of the values
    tensor_t* squares = nullptr;  // integral of the squares, or null
    // w and h are t's extents and d is the window side. stride is the padded row length, w + (r +
    // 1) + r = w + d: for w = 10 and r = 2 it is 15.
    uint32_t w = 0, h = 0, d = 0, stride = 0;
    float inv = 0.0f;  // 1 / (d * d)
};

void release(window_sums_t* ws) {
    tensor_free(ws->sums);
    tensor_free(ws->squares);
    ws->sums = ws->squares = nullptr;
}

// On success ws owns the integral images and the caller must release them; on failure it holds no
// tensor.
bool prepare(const tensor_t* t, uint32_t r, bool with_squares, window_sums_t* ws) {
    // Reflecting r + 1 columns without repeating the edge needs r + 2 of them: w = 5 admits r = 3
    // but not r = 4. The 64-bit sums keep a huge r from wrapping past the test.
    if (!fp::accept(t, &ws->w, &ws->h) || uint64_t{r} + 2 > ws->w || uint64_t{r} + 2 > ws->h) return false;
    ws->d = 2 * r + 1;
    ws->stride = ws->w + ws->d;
    ws->inv = 1.0f / static_cast<float>(ws->d * ws->d);
    // The extra row and column on the top and left give every window an integral value just before
    // its first element, so window_sum needs no edge cases.
    tensor_t* p = tensor_pad_border(t, r + 1, r + 1, r, r);
    if (p == nullptr) return false;
    if (with_squares) {
        // The plain values must be cloned before p is squared in place; p itself then passes to
        // ws->squares.
        ws->sums = tensor_clone(p);
        if (ws->sums == nullptr) {
            tensor_free(p);
            return false;
        }
        tensor_mul(p, p, p);
        ws->squares = p;
        integral_plane(fp::at(ws->squares, 0), ws->stride, ws->h + ws->d);
    } else {
        ws->sums = p;
    }
    integral_plane(fp::at(ws->sums, 0), ws->stride, ws->h + ws->d);
    return true;
}

// Window sum at output (x, y) from an integral image in the padded frame.
inline float window_sum(const float* i, size_t stride, uint32_t x, uint32_t y, uint32_t d) {
    // top lies one column left of and one row above the window. With r = 1, output (0, 0) has its
    // centre at padded (2, 2) and its window over 1 .. 3, so the corners are read at 0 and 3.
    const float* top = i + static_cast<size_t>(y) * stride + x;
    const float* bottom = top + static_cast<size_t>(d) * stride;
    return ((top[0] - top[d]) - bottom[0]) + bottom[d];
}

// Runs value(x, S, S2) for every element of t's row-major plane and stores
// the result; S2 is 0 when no squares were prepared.
template <typename F>
bool apply_window(tensor_t* t, uint32_t r, bool with_squares, F value) {
    window_sums_t ws;
    if (!prepare(t, r, with_squares, &ws)) return false;
    // The sums come from the padded copy, so writing t in place cannot disturb later windows;
    // value sees each element's old content just before it is replaced.
    const float* s = fp::at(ws.sums, 0);
    const float* s2 = with_squares ? fp::at(ws.squares, 0) : nullptr;
    float* out = fp::at(t, 0);
    for (uint32_t y = 0; y < ws.h; ++y)
        for (uint32_t x = 0; x < ws.w; ++x) {
            const float sum = window_sum(s, ws.stride, x, y, ws.d);
            const float sum2 = s2 != nullptr ? window_sum(s2, ws.stride, x, y, ws.d) : 0.0f;
            float* e = out + static_cast<size_t>(y) * ws.w + x;
            *e = value(*e, sum, sum2, ws.inv);
        }
    release(&ws);
    return true;
}

bool box(tensor_t* t, uint32_t r) {
    return apply_window(t, r, false, [](float, float s, float, float inv) { return s * inv; });
}

// The 1 / d^2 factor is folded into b, so the lambda ignores inv. With p = 4 the result is a
// quarter of the element plus three quarters of the window mean; p = 1 returns the element itself.
bool blend(tensor_t* t, uint32_t r, float p) {
    const float a = 1.0f / p;
    const uint32_t d = 2 * r + 1;
    const float b = (1.0f - a) / static_cast<float>(d * d);
    return apply_window(t, r, false, [a, b](float x, float s, float, float) { return x * a + s * b; });
}

// t = first(t) - second(copy of t). The copy is filtered first, so a failure
// of either filter leaves t unchanged.
template <typename First, typename Second>
void difference(tensor_t* t, First first, Second second) {
    uint32_t w, h;
    if (!fp::accept(t, &w, &h)) return;
    tensor_t* u = tensor_clone(t);
    // The short circuit fixes the order: t is touched only once the filtered copy exists, and the
    // subtraction runs only when t already holds first's result.
    if (u != nullptr && second(u) && first(t)) tensor_sub(t, t, u);
    tensor_free(u);
}

typedef void (*running_fn)(tensor_t*, const tensor_t*, uint32_t);

// Running extremes along each of `rows` rows of n values of `in`, through
// `pad` (rows of n + 2r, margins reflected), into the rows of `out`.
void extreme_rows(running_fn run, tensor_t* pad, const tensor_t* in, float* out, uint32_t n, uint32_t rows,
                  uint32_t r) {
    const uint32_t padded = n + 2 * r;
    // All rows are copied into pad before any output is written, which lets out be in's own
    // storage, as in both calls from extreme.
    copy_rect_kernels[ELEM_FLOAT](pad, in, r, 0, 0, 0, n, rows);
    fill_border_kernels[ELEM_FLOAT](pad, r, 0, r, 0);
    uint32_t src_extent, dst_extent;
    for (uint32_t y = 0; y < rows; ++y) {
        // Each row is presented as a tensor of its own, so a running window cannot reach into the
        // next row.
        tensor_t src = fp::row_view(fp::at(pad, static_cast<size_t>(y) * padded), padded, &src_extent);
        tensor_t dst = fp::row_view(out + static_cast<size_t>(y) * n, n, &dst_extent);
        run(&dst, &src, r);
    }
}

// Square window extreme with reflected edges: running extremes along the rows
// of a horizontally padded copy, transpose, the same along the former
// columns, transpose back.
bool extreme(tensor_t* t, uint32_t r, bool maximum) {
    uint32_t w, h;
    // The margin here is r, not r + 1, because no integral image is involved; r + 1 columns and
    // rows are enough to reflect it.
    if (!fp::accept(t, &w, &h) || uint64_t{r} + 1 > w || uint64_t{r} + 1 > h) return false;
    const running_fn run = maximum ? running_max : running_min;
    tensor_t* across = tensor_create(ELEM_FLOAT, 3, w + 2 * r, h, 1u);
    tensor_t* turned = tensor_create(ELEM_FLOAT, 3, h, w, 1u);
    tensor_t* down = tensor_create(ELEM_FLOAT, 3, h + 2 * r, w, 1u);
    const bool ok = across != nullptr && turned != nullptr && down != nullptr;
    if (ok) {
        // From here t is overwritten, so all three temporaries had to exist first. Two
        // one-dimensional passes suffice because the extreme of a square is the extreme of its
        // rows' extremes.
        extreme_rows(run, across, t, fp::at(t, 0), w, h, r);
        transpose_kernels[ELEM_FLOAT](turned->data, t->data, w, h);
        // After the transpose a row of turned is a former column of t, hence h values in each of w
        // rows.
        extreme_rows(run, down, turned, fp::at(turned, 0), h, w, r);
        transpose_kernels[ELEM_FLOAT](t->data, turned->data, h, w);
    }
    tensor_free(across);
    tensor_free(turned);
    tensor_free(down);
    return ok;
}

}  // namespace

void integral_image(tensor_t* t) {
    uint32_t w, h;
    if (fp::accept(t, &w, &h)) integral_plane(fp::at(t, 0), w, h);
}

void integral_image_inverse(tensor_t* t) {
    uint32_t w, h;
    if (fp::accept(t, &w, &h)) integral_plane_inverse(fp::at(t, 0), w, h);
}

bool box_filter(tensor_t* t, uint32_t r) { return box(t, r); }

void box_sum_threshold(tensor_t* t, uint32_t r, float threshold) {
    apply_window(t, r, false,
                 [threshold](float, float s, float, float) { return threshold < s ? 1.0f : 0.0f; });
}

// Mean of squares minus square of the mean: a 3 x 3 window with one 9 and eight zeros gives 81 / 9
// - 1 = 8. Rounding can leave a nearly flat window slightly below zero.
bool local_variance(tensor_t* t, uint32_t r) {
    return apply_window(t, r, true,
                        [](float, float s, float s2, float inv) { return s2 * inv - (s * inv) * (s * inv); });
}

void local_stddev(tensor_t* t, uint32_t r) {
    apply_window(t, r, true, [](float, float s, float s2, float inv) {
        float var = s2 * inv - (s * inv) * (s * inv);
        // Without this, a variance rounded below zero would make the root NaN. An exact zero is
        // left alone and gives 0.
        if (var < 0.0f) var = smallest_normal;
        return static_cast<float>(std::sqrt(static_cast<double>(var)));
    });
}

void local_mean_blend(tensor_t* t, uint32_t r, float p) { blend(t, r, p); }

void local_wiener_filter(tensor_t* t, uint32_t r, float eps) {
    apply_window(t, r, true, [eps](float x, float s, float s2, float inv) {
        const float var = (s2 - s * s * inv) * inv;
        // k nears 1 where the variance dwarfs eps, keeping detail, and 0 in flat areas, giving the
        // mean. With var = 3, eps = 1, x = 8 and mean 4, k is 0.75 and the result 7. A positive
        // eps also keeps a zero variance from dividing 0 by 0.
        const float k = var / (var + eps);
        return k * x + ((1.0f - k) * s) * inv;
    });
}

// The radii are not interchangeable: swapping them flips the sign of the result. If either window
// does not fit, t stays unchanged.
void box_difference(tensor_t* t, uint32_t r1, uint32_t r2) {
    difference(
        t, [r1](tensor_t* a) { return box(a, r1); }, [r2](tensor_t* b) { return box(b, r2); });
}

void blend_difference(tensor_t* t, uint32_t r1, uint32_t r2, float p1, float p2) {
    difference(
        t, [r1, p1](tensor_t* a) { return blend(a, r1, p1); },
        [r2, p2](tensor_t* b) { return blend(b, r2, p2); });
}

void min_filter(tensor_t* t, uint32_t r) { extreme(t, r, false); }
void max_filter(tensor_t* t, uint32_t r) { extreme(t, r, true); }

tensor_t* max_filter_unpadded(const tensor_t* t, uint32_t r) {
    uint32_t w, h;
    if (!fp::accept(t, &w, &h)) return nullptr;
    // The maxima accumulate on top of the new tensor's zeros, which is why no result falls below
    // 0.
    tensor_t* out = tensor_create_like(t);
    if (out == nullptr) return nullptr;
    const uint64_t d = 2 * uint64_t{r} + 1;
    // A window larger than the plane is not a failure: the tensor is returned with no maximum
    // written.
    if (d <= w && d <= h) {
        const float* in = fp::at(t, 0);
        float* o = fp::at(out, 0);
        // Number of window positions per axis: w = 10 and r = 2 give d = 5 and iw = 6, filling
        // output columns 2 .. 7.
        const uint32_t iw = w - static_cast<uint32_t>(d) + 1, ih = h - static_cast<uint32_t>(d) + 1;
        // Makes one pass over the plane per window offset, so the inner loop runs over contiguous
        // memory; the work grows with d * d.
        for (uint32_t dy = 0; dy < d; ++dy)
            for (uint32_t dx = 0; dx < d; ++dx)
                for (uint32_t y = 0; y < ih; ++y) {
                    float* dst = o + static_cast<size_t>(y + r) * w + r;
                    const float* src = in + static_cast<size_t>(y + dy) * w + dx;
                    // A NaN source fails the comparison and is skipped.
                    for (uint32_t x = 0; x < iw; ++x) dst[x] = dst[x] < src[x] ? src[x] : dst[x];
                }
    }
    return out;
}

void local_range_stretch(tensor_t* t, uint32_t r) {
    uint32_t w, h;
    if (!fp::accept(t, &w, &h) || uint64_t{r} + 2 > w || uint64_t{r} + 2 > h) return;
    // Uses the same margins as prepare, because the coefficient planes are later read through
    // window_sum.
    tensor_t* hi = tensor_pad_border(t, r + 1, r + 1, r, r);
    tensor_t* lo = hi != nullptr ? tensor_clone(hi) : nullptr;
    // Extremes are taken over the whole padded frame, since the averaging below needs coefficients
    // in the margins too.
    if (lo != nullptr && extreme(hi, r, true) && extreme(lo, r, false)) {
        float* a = fp::at(hi, 0);
        float* b = fp::at(lo, 0);
        for (uint32_t i = 0; i < hi->num; ++i) {
            const float range = a[i] - b[i];
            // Identity coefficients for a nearly flat window, where dividing by the range would
            // blow up noise.
            float ka = 1.0f, kb = 0.0f;
            if (!(range < 1e-5f)) {
                // With lo = 100 and hi = 151 the range is 51, so ka = 5 and kb = -500: 100 maps to
                // 0 and 151 to 255.
                ka = 255.0f / range;
                kb = -ka * b[i];
            }
            // The coefficients replace the extremes in place; each index needs only its own pair.
            a[i] = ka;
            b[i] = kb;
        }
        const uint32_t d = 2 * r + 1, stride = w + d;
        integral_plane(a, stride, h + d);
        integral_plane(b, stride, h + d);
        const float inv = 1.0f / static_cast<float>(d * d);
        float* out = fp::at(t, 0);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                float* e = out + static_cast<size_t>(y) * w + x;
                // The element is mapped by the mean slope and mean offset of all windows centred
                // within r of it, so the mapping changes gradually between neighbours.
                const float sa = window_sum(a, stride, x, y, d), sb = window_sum(b, stride, x, y, d);
                *e = (sb + *e * sa) * inv;
            }
    }
    tensor_free(hi);
    tensor_free(lo);
}
