// Gaussian blur, separable convolution and gradients (see filters_gauss.h).
// The passes add one weighted, shifted row per tap, which keeps every
// output's sum in tap order and lets each add vectorise along the rows.
#include "algorithm/core/filters_gauss.h"

#include <cmath>
#include <cstring>

#include "algorithm/core/conv1d.h"
#include "algorithm/core/elementwise.h"
#include "algorithm/core/filters_box.h"
#include "algorithm/core/float_plane.h"
#include "algorithm/core/region2d.h"
#include "algorithm/core/simd.h"

namespace {

namespace fp = float_plane;

// Largest radius whose kernel length 2r + 1 fits in 32 bits.
constexpr uint32_t max_radius = 0x7FFFFFFEu;

// exp(-d^2 / s2), the square formed in (64-bit) integer arithmetic.
float gauss_tap(int64_t distance2, float s2) {
    return static_cast<float>(std::exp(static_cast<double>(-static_cast<float>(distance2) / s2)));
}

// A [1, 2r + 1] kernel whose taps fill(taps, 2 sigma^2) writes, divided by
// their sum taken in index order.
template <typename Fill>
tensor_t* column_kernel(uint32_t r, float sigma, Fill fill) {
    if (r > max_radius) return nullptr;
    tensor_t* k = tensor_create(ELEM_FLOAT, 2, 1u, 2 * r + 1);
    if (k == nullptr) return nullptr;
    float* p = fp::at(k, 0);
    fill(p, (sigma + sigma) * sigma);
    float sum = 0.0f;
    for (uint32_t i = 0; i < k->num; ++i) sum = sum + p[i];
    for (uint32_t i = 0; i < k->num; ++i) p[i] = p[i] / sum;
    return k;
}

// The kernel's taps seen as a plane of the given extents (a view on the
// stack; the caller supplies the shape storage).
tensor_t kernel_view(const tensor_t* k, uint32_t columns, uint32_t rows, uint32_t* shape) {
    shape[0] = columns;
    shape[1] = rows;
    tensor_t v = *k;
    v.dims = 2;
    v.shape = shape;
    v.elem_size = 0;
    v.volume = 0;
    return v;
}

// Column pass then row pass with reflected margins: t = kh * (kv * P), P the
// copy of t padded by n / 2 across and m / 2 down.
bool separable(tensor_t* t, const tensor_t* kv, const tensor_t* kh) {
    uint32_t w, h;
    if (!fp::accept(t, &w, &h) || kv->num == 0 || kh->num == 0 || kv->type != ELEM_FLOAT ||
        kh->type != ELEM_FLOAT)
        return false;
    const uint32_t m = kv->num, n = kh->num, ax = n / 2, ay = m / 2;
    uint32_t vshape[2], hshape[2];
    const tensor_t column = kernel_view(kv, 1, m, vshape);
    const tensor_t row = kernel_view(kh, n, 1, hshape);
    tensor_t* p = tensor_pad_border(t, ax, ay, ax, ay);
    tensor_t* mid = p != nullptr ? tensor_create(ELEM_FLOAT, 3, w + 2 * ax, h, 1u) : nullptr;
    if (mid != nullptr) {
        correlate_accumulate(mid, p, &column);
        std::memset(t->data, 0, static_cast<size_t>(w) * h * sizeof(float));
        correlate_accumulate(t, mid, &row);
    }
    tensor_free(p);
    tensor_free(mid);
    return mid != nullptr;
}

bool blur(tensor_t* t, uint32_t r, float sigma) {
    // r = 0 takes the radius from sigma: trunc(3 sigma + 0.99999).
    const float from_sigma = 3.0f * sigma + 0.99999f;
    if (!(sigma > 0.0f) || (r == 0 && !(from_sigma < 2147483648.0f))) return false;
    tensor_t* g = gaussian_kernel(r != 0 ? r : static_cast<uint32_t>(from_sigma), sigma);
    const bool ok = g != nullptr && separable(t, g, g);
    tensor_free(g);
    return ok;
}

// Derivative kernel `first` = -1 along one axis, smoothing along the other.
void binomial_gradient(tensor_t* t, uint32_t r, bool across) {
    if (r == 0) return;
    tensor_t* smooth = binomial_kernel(1.0f, 2 * r + 1);
    tensor_t* derive = binomial_kernel(-1.0f, 2 * r + 1);
    if (smooth != nullptr && derive != nullptr) {
        if (across)
            separable(t, smooth, derive);
        else
            separable(t, derive, smooth);
    }
    tensor_free(smooth);
    tensor_free(derive);
}

// Scharr pair: weights 10/32 on the axis, 3/32 on the diagonals.
template <bool Across>
void scharr(tensor_t* dst, const tensor_t* src) {
    uint32_t w, h, dw, dh;
    if (!fp::accept(src, &w, &h) || !fp::accept(dst, &dw, &dh) || uint64_t{dw} * dh < uint64_t{w} * h ||
        w < 2 || h < 2)
        return;
    tensor_t* p = tensor_pad_border(src, 1, 1, 1, 1);
    if (p == nullptr) return;
    const size_t s = w + 2;
    const float* q = fp::at(p, 0);
    float* out = fp::at(dst, 0);
    for (uint32_t y = 0; y < h; ++y) {
        const float* r0 = q + y * s;
        const float* r1 = r0 + s;
        const float* r2 = r1 + s;
        float* o = out + static_cast<size_t>(y) * w;
        for (uint32_t x = 0; x < w; ++x) {
            if (Across)
                o[x] = (r1[x + 2] - r1[x]) * 0.3125f + (((r0[x + 2] + r2[x + 2]) - r0[x]) - r2[x]) * 0.09375f;
            else
                o[x] = (r2[x + 1] - r0[x + 1]) * 0.3125f +
                       (((r2[x] + r2[x + 2]) - r0[x]) - r0[x + 2]) * 0.09375f;
        }
    }
    tensor_free(p);
}

}  // namespace

tensor_t* gaussian_kernel(uint32_t r, float sigma) {
    return column_kernel(r, sigma, [r](float* p, float s2) {
        for (uint32_t i = 0; i <= 2 * r; ++i) {
            const int64_t d = int64_t{i} - r;
            p[i] = gauss_tap(d * d, s2);
        }
    });
}

tensor_t* gaussian_kernel_mirrored(uint32_t r, float sigma) {
    return column_kernel(r, sigma, [r](float* p, float s2) {
        for (uint32_t i = 0; i <= r; ++i) p[r - i] = p[r + i] = gauss_tap(int64_t{i} * i, s2);
    });
}

tensor_t* gaussian_kernel_2d(uint32_t r, float sigma) {
    if (r > max_radius) return nullptr;
    const uint32_t side = 2 * r + 1;
    tensor_t* k = tensor_create(ELEM_FLOAT, 3, side, side, 1u);
    if (k == nullptr) return nullptr;
    const float s2 = (sigma + sigma) * sigma;
    const double c = 1.0f / (3.141593f * s2);
    float* p = fp::at(k, 0);
    for (uint32_t i = 0; i < side; ++i)
        for (uint32_t j = 0; j < side; ++j) {
            const int64_t dx = int64_t{j} - r, dy = int64_t{i} - r;
            const float e = -static_cast<float>(dx * dx + dy * dy) / s2;
            p[static_cast<size_t>(i) * side + j] = static_cast<float>(std::exp(static_cast<double>(e)) * c);
        }
    div_scalar_kernels[ELEM_FLOAT](k->data, k->data, static_cast<float>(side * side), k->num);
    return k;
}

#if ALGO_SIMD_SSE2
namespace {

// Blocks of Lanes outputs of row y from column `from` while a whole block
// fits before w: the sums stay in registers through all taps, the same
// products and additions in the same order as the plain loop. Returns the
// first column not done.
template <uint32_t Lanes>
uint32_t accumulate_blocks(float* out, const float* sp, uint64_t sw, const float* taps, uint32_t kw,
                           uint32_t kh, uint32_t y, uint32_t from, uint32_t w) {
    uint32_t done = from;
    for (; done + Lanes <= w; done += Lanes) {
        __m128 acc[Lanes / 4];
        for (uint32_t k = 0; k < Lanes / 4; ++k) acc[k] = _mm_loadu_ps(out + done + 4 * k);
        for (uint32_t ky = 0; ky < kh; ++ky)
            for (uint32_t kx = 0; kx < kw; ++kx) {
                const float wgt = taps[static_cast<size_t>(ky) * kw + kx];
                if (wgt == 0.0f) continue;  // a NaN tap is applied
                const float* in = sp + static_cast<size_t>(y + ky) * sw + kx + done;
                const __m128 vw = _mm_set1_ps(wgt);
                for (uint32_t k = 0; k < Lanes / 4; ++k)
                    acc[k] = _mm_add_ps(acc[k], _mm_mul_ps(_mm_loadu_ps(in + 4 * k), vw));
            }
        for (uint32_t k = 0; k < Lanes / 4; ++k) _mm_storeu_ps(out + done + 4 * k, acc[k]);
    }
    return done;
}

}  // namespace
#endif

void correlate_accumulate(tensor_t* dst, const tensor_t* src, const tensor_t* kernel) {
    const uint32_t kw = plane_columns(kernel), kh = plane_rows(kernel);
    const uint32_t w = plane_columns(dst), h = plane_rows(dst);
    const uint64_t sw = plane_columns(src), sh = plane_rows(src);
    if (kw == 0 || kh == 0 || uint64_t{kw} * kh > kernel->num || uint64_t{w} * h > dst->num ||
        sw * sh > src->num || sw + 1 < uint64_t{w} + kw || sh + 1 < uint64_t{h} + kh ||
        src->type != dst->type)
        return;
    const float* taps = static_cast<const float*>(kernel->data);
    if (dst->type == ELEM_FLOAT) {
        // Row by row, every tap added in tap order: each output sees the same
        // sequence of additions as one whole-plane pass per tap, while the row
        // stays in cache.
        // With SSE2 the sums of 32 outputs stay in registers through all taps
        // (the same products and additions in the same order, IEEE single
        // precision either way); the plain loop finishes each row.
        float* d = fp::at(dst, 0);
        const float* sp = fp::at(src, 0);
        for (uint32_t y = 0; y < h; ++y) {
            float* out = d + static_cast<size_t>(y) * w;
            uint32_t done = 0;
#if ALGO_SIMD_SSE2
            // 32 outputs at a time (8 registers: enough sums in flight to
            // hide the add latency), then the rest of the row by 4.
            done = accumulate_blocks<32>(out, sp, sw, taps, kw, kh, y, done, w);
            done = accumulate_blocks<4>(out, sp, sw, taps, kw, kh, y, done, w);
#endif
            for (uint32_t ky = 0; ky < kh; ++ky)
                for (uint32_t kx = 0; kx < kw; ++kx) {
                    const float wgt = taps[static_cast<size_t>(ky) * kw + kx];
                    if (wgt == 0.0f) continue;  // a NaN tap is applied
                    const float* in = sp + static_cast<size_t>(y + ky) * sw + kx;
                    for (uint32_t x = done; x < w; ++x) out[x] = out[x] + in[x] * wgt;
                }
        }
        return;
    }
    const accumulate_rect_weighted_kernel_fn add = accumulate_rect_weighted_kernels[dst->type];
    for (uint32_t ky = 0; ky < kh; ++ky)
        for (uint32_t kx = 0; kx < kw; ++kx) {
            const float wgt = taps[static_cast<size_t>(ky) * kw + kx];
            if (wgt != 0.0f) add(dst, src, wgt, 0, 0, kx, ky, w, h);
        }
}

bool gaussian_blur(tensor_t* t, uint32_t r, float sigma) { return blur(t, r, sigma); }

void convolve_2d(tensor_t* t, const tensor_t* kv, const tensor_t* kh) { separable(t, kv, kh); }

void difference_of_gaussians(tensor_t* t, uint32_t r1, uint32_t r2, float sigma1, float sigma2) {
    uint32_t w, h;
    if (!fp::accept(t, &w, &h)) return;
    // The copy is blurred first, so a failure of either blur leaves t as it was.
    tensor_t* u = tensor_clone(t);
    if (u != nullptr && blur(u, r2, sigma2) && blur(t, r1, sigma1)) tensor_sub(t, t, u);
    tensor_free(u);
}

void binomial_gradient_x(tensor_t* t, uint32_t r) { binomial_gradient(t, r, true); }
void binomial_gradient_y(tensor_t* t, uint32_t r) { binomial_gradient(t, r, false); }

void scharr_gradient_x(tensor_t* dst, const tensor_t* src) { scharr<true>(dst, src); }
void scharr_gradient(tensor_t* dst, const tensor_t* src) { scharr<false>(dst, src); }

tensor_t* hessian_response(const tensor_t* t) {
    uint32_t w, h;
    if (!fp::accept(t, &w, &h)) return nullptr;
    tensor_t* out = tensor_create(ELEM_FLOAT, 2, w, h);
    if (out == nullptr || w < 10 || h < 10) return out;
    tensor_t* integral = tensor_clone(t);
    if (integral == nullptr) {
        tensor_free(out);
        return nullptr;
    }
    integral_image(integral);
    const float* ii = fp::at(integral, 0);
    float* o = fp::at(out, 0);
    // Sum over columns c0 .. c1 and rows r0 .. r1 (c0, r0 >= 1).
    const auto box = [ii, w](uint32_t c0, uint32_t c1, uint32_t r0, uint32_t r1) {
        const size_t above = static_cast<size_t>(r0 - 1) * w, last = static_cast<size_t>(r1) * w;
        return ((ii[above + c0 - 1] - ii[above + c1]) - ii[last + c0 - 1]) + ii[last + c1];
    };
    for (uint32_t cy = 5; cy <= h - 5; ++cy)
        for (uint32_t cx = 5; cx <= w - 5; ++cx) {
            const float dxx =
                box(cx - 4, cx + 4, cy - 2, cy + 2) - box(cx - 1, cx + 1, cy - 2, cy + 2) * 3.0f;
            const float dyy =
                box(cx - 2, cx + 2, cy - 4, cy + 4) - box(cx - 2, cx + 2, cy - 1, cy + 1) * 3.0f;
            const float dxy = ((box(cx + 1, cx + 3, cy + 1, cy + 3) + box(cx - 3, cx - 1, cy - 3, cy - 1)) -
                               box(cx + 1, cx + 3, cy - 3, cy - 1)) -
                              box(cx - 3, cx - 1, cy + 1, cy + 3);
            o[static_cast<size_t>(cy) * w + cx] = dxy * dxy * -0.912f + dyy * dxx;
        }
    tensor_free(integral);
    return out;
}
