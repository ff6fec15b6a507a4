// Gaussian blur, separable convolution and gradients (see filters_gauss.h).
// Every correlation runs row by row: a block of outputs keeps its sums in
// vector registers through all non-zero taps, in tap order, so each output
// gets the additions of one whole-plane pass per tap, in the same order, with
// one load and store per output. The plain loop is the reference, the build
// for processors without SSE2 and the tail of each row.
#include "algorithm/core/filters_gauss.h"

#include <cmath>

#include "algorithm/core/conv1d.h"
#include "algorithm/core/elementwise.h"
#include "algorithm/core/filters_box.h"
#include "algorithm/core/float_plane.h"
#include "algorithm/core/region2d.h"
#include "algorithm/core/simd.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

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

// The taps of a kernel laid over a source plane: tap (kx, ky), weight
// w[ky * kw + kx], reads the source kx columns right and ky rows down.
struct tap_grid {
    const float* w;
    uint32_t kw, kh;
    size_t stride;  // floats from one source row to the next
};

// A run of a kernel's non-zero taps (a NaN counts) in tap order: weight and
// offset into the source. Kernels with more non-zero taps go in several runs.
constexpr uint32_t run_taps = 32;
struct tap_run {
    uint32_t count;
    float w[run_taps];
    size_t offset[run_taps];
};

// Fills `run` with the next non-zero taps from tap index `from` on; returns
// the index after the last tap looked at (kw * kh once all are taken).
uint32_t next_run(const tap_grid& k, uint32_t from, tap_run* run) {
    const uint32_t taps = k.kw * k.kh;
    run->count = 0;
    for (; from < taps && run->count < run_taps; ++from) {
        const float wgt = k.w[from];
        if (wgt == 0.0f) continue;
        run->w[run->count] = wgt;
        run->offset[run->count] = from / k.kw * k.stride + from % k.kw;
        ++run->count;
    }
    return from;
}

// Widest vector the rows use: 8 (AVX, where the processor has it), 4 (SSE2)
// or 1 (the plain loop); see correlate_vector_limit.
uint32_t vector_limit = 8;

// The reference: out[x] (x < n) = start + w * src[offset + x] for each tap of
// the run in order, start out[x] (Acc) or +0.0. One pass over the row per
// tap, which the compiler vectorises.
template <bool Acc>
void plain_row(float* out, const float* src, const tap_run& run, uint32_t n) {
    if (!Acc)
        for (uint32_t x = 0; x < n; ++x) out[x] = 0.0f;
    for (uint32_t j = 0; j < run.count; ++j) {
        const float wgt = run.w[j];
        const float* in = src + run.offset[j];
        for (uint32_t x = 0; x < n; ++x) out[x] = out[x] + in[x] * wgt;
    }
}

// The vector rows keep K vectors of sums in registers through all taps of
// the run: the same products and additions in the same order as plain_row,
// IEEE single precision either way (no fused multiply-add). Vector i < K - 1
// starts at x0 + i * lanes, the last one at `last`. A row that starts from
// +0.0 (not Acc) ends with a block whose last vector ends at the row's end
// and may overlap the one before: those outputs are computed again, to the
// same bits. An accumulating row never overlaps (it reads what it wrote);
// the caller finishes its tail. Each returns the columns it did.
#if ALGO_SIMD_SSE2

template <uint32_t K, bool Acc>
void sse2_block(float* out, const float* src, const tap_run& run, size_t x0, size_t last) {
    __m128 acc[K];
    for (uint32_t i = 0; i < K; ++i)
        acc[i] = Acc ? _mm_loadu_ps(out + (i + 1 < K ? x0 + 4 * i : last)) : _mm_setzero_ps();
    for (uint32_t j = 0; j < run.count; ++j) {
        const float* in = src + run.offset[j];
        const __m128 vw = _mm_set1_ps(run.w[j]);
        for (uint32_t i = 0; i < K; ++i)
            acc[i] = _mm_add_ps(acc[i], _mm_mul_ps(_mm_loadu_ps(in + (i + 1 < K ? x0 + 4 * i : last)), vw));
    }
    for (uint32_t i = 0; i < K; ++i) _mm_storeu_ps(out + (i + 1 < K ? x0 + 4 * i : last), acc[i]);
}

template <bool Acc>
uint32_t sse2_row(float* out, const float* src, const tap_run& run, uint32_t n) {
    uint32_t done = 0;
    // 8 registers of sums: enough in flight to hide the add latency.
    for (; done + 32 <= n; done += 32) sse2_block<8, Acc>(out, src, run, done, done + 28);
    const uint32_t rest = n - done;
    const uint32_t vectors = Acc || n < 4 ? rest / 4 : (rest + 3) / 4;
    const size_t last = Acc ? done + 4 * (vectors - 1) : n - 4;
    switch (vectors) {
        case 1:
            sse2_block<1, Acc>(out, src, run, done, last);
            break;
        case 2:
            sse2_block<2, Acc>(out, src, run, done, last);
            break;
        case 3:
            sse2_block<3, Acc>(out, src, run, done, last);
            break;
        case 4:
            sse2_block<4, Acc>(out, src, run, done, last);
            break;
        case 5:
            sse2_block<5, Acc>(out, src, run, done, last);
            break;
        case 6:
            sse2_block<6, Acc>(out, src, run, done, last);
            break;
        case 7:
            sse2_block<7, Acc>(out, src, run, done, last);
            break;
        default:
            break;
    }
    return vectors == 0 ? done : Acc ? done + 4 * vectors : n;
}

#endif

// AVX (8 floats) on 64-bit builds where the processor and the system have
// it, checked once at run time; AVX without FMA gives the SSE2 bits.
#if ALGO_SIMD_SSE2 && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define GAUSS_AVX 1

bool have_avx() {
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}

template <uint32_t K, bool Acc>
__attribute__((target("avx"))) void avx_block(float* out, const float* src, const tap_run& run, size_t x0,
                                              size_t last) {
    __m256 acc[K];
    for (uint32_t i = 0; i < K; ++i)
        acc[i] = Acc ? _mm256_loadu_ps(out + (i + 1 < K ? x0 + 8 * i : last)) : _mm256_setzero_ps();
    for (uint32_t j = 0; j < run.count; ++j) {
        const float* in = src + run.offset[j];
        const __m256 vw = _mm256_broadcast_ss(run.w + j);
        for (uint32_t i = 0; i < K; ++i)
            acc[i] = _mm256_add_ps(acc[i],
                                   _mm256_mul_ps(_mm256_loadu_ps(in + (i + 1 < K ? x0 + 8 * i : last)), vw));
    }
    for (uint32_t i = 0; i < K; ++i) _mm256_storeu_ps(out + (i + 1 < K ? x0 + 8 * i : last), acc[i]);
}

template <bool Acc>
__attribute__((target("avx"))) uint32_t avx_row(float* out, const float* src, const tap_run& run,
                                                uint32_t n) {
    uint32_t done = 0;
    for (; done + 64 <= n; done += 64) avx_block<8, Acc>(out, src, run, done, done + 56);
    const uint32_t rest = n - done;
    const uint32_t vectors = Acc || n < 8 ? rest / 8 : (rest + 7) / 8;
    const size_t last = Acc ? done + 8 * (vectors - 1) : n - 8;
    switch (vectors) {
        case 1:
            avx_block<1, Acc>(out, src, run, done, last);
            break;
        case 2:
            avx_block<2, Acc>(out, src, run, done, last);
            break;
        case 3:
            avx_block<3, Acc>(out, src, run, done, last);
            break;
        case 4:
            avx_block<4, Acc>(out, src, run, done, last);
            break;
        case 5:
            avx_block<5, Acc>(out, src, run, done, last);
            break;
        case 6:
            avx_block<6, Acc>(out, src, run, done, last);
            break;
        case 7:
            avx_block<7, Acc>(out, src, run, done, last);
            break;
        default:
            break;
    }
    return vectors == 0 ? done : Acc ? done + 8 * vectors : n;
}

#else
#define GAUSS_AVX 0
#endif

// One row of n outputs and one run of taps through the widest path allowed,
// the narrower ones and then the plain loop finishing what is left.
template <bool Acc>
void run_row(float* out, const float* src, const tap_run& run, uint32_t n) {
    uint32_t done = 0;
#if GAUSS_AVX
    if (vector_limit >= 8 && have_avx()) done = avx_row<Acc>(out, src, run, n);
#endif
#if ALGO_SIMD_SSE2
    if (vector_limit >= 4 && done < n) done += sse2_row<Acc>(out + done, src + done, run, n - done);
#endif
    if (done < n) plain_row<Acc>(out + done, src + done, run, n - done);
}

// The taps of one pass: all of them in one run when they fit (made once),
// else gathered run by run for every row.
struct tap_pass {
    tap_grid grid;
    tap_run first;
    bool whole;
};

tap_pass make_pass(const tap_grid& k) {
    tap_pass p{k, {}, false};
    p.whole = next_run(k, 0, &p.first) == k.kw * k.kh;
    return p;
}

// One row of n outputs of the pass: out = start + every non-zero tap in tap
// order, start out[x] (accumulate) or +0.0. Later runs add to what the
// first one wrote.
void pass_row(float* out, const float* src, const tap_pass& p, uint32_t n, bool accumulate) {
    if (accumulate)
        run_row<true>(out, src, p.first, n);
    else
        run_row<false>(out, src, p.first, n);
    if (p.whole) return;
    const uint32_t taps = p.grid.kw * p.grid.kh;
    tap_run more;
    for (uint32_t from = next_run(p.grid, 0, &more); from < taps;) {
        from = next_run(p.grid, from, &more);
        if (more.count != 0) run_row<true>(out, src, more, n);
    }
}

// Column pass then row pass with reflected margins: t = kh * (kv * P), P the
// copy of t padded by n / 2 across and m / 2 down. The intermediate kv * P
// is made one row at a time, each row from +0.0 as a cleared plane would
// start, and the row pass writes t's row from +0.0 as a cleared t would: the
// same sums as two whole-plane passes, while the row stays in cache.
bool separable(tensor_t* t, const tensor_t* kv, const tensor_t* kh) {
    uint32_t w, h;
    if (!fp::accept(t, &w, &h) || kv->num == 0 || kh->num == 0 || kv->type != ELEM_FLOAT ||
        kh->type != ELEM_FLOAT)
        return false;
    const uint32_t m = kv->num, n = kh->num, ax = n / 2, ay = m / 2;
    tensor_t* p = tensor_pad_border(t, ax, ay, ax, ay);
    // The pad refuses margins of 2^32 columns or more, so the row's length fits.
    tensor_t* mid = p != nullptr ? tensor_create(ELEM_FLOAT, 1, w + 2 * ax) : nullptr;
    if (mid != nullptr) {
        const size_t pw = mid->num;
        const tap_pass column = make_pass({static_cast<const float*>(kv->data), 1, m, pw});
        const tap_pass row = make_pass({static_cast<const float*>(kh->data), n, 1, 0});
        const float* padded = fp::at(p, 0);
        float* between = fp::at(mid, 0);
        float* out = fp::at(t, 0);
        for (uint32_t y = 0; y < h; ++y) {
            pass_row(between, padded + y * pw, column, static_cast<uint32_t>(pw), false);
            pass_row(out + static_cast<size_t>(y) * w, between, row, w, false);
        }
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
        // sequence of additions as one whole-plane pass per tap.
        const tap_pass k = make_pass({taps, kw, kh, static_cast<size_t>(sw)});
        float* d = fp::at(dst, 0);
        const float* sp = fp::at(src, 0);
        for (uint32_t y = 0; y < h; ++y)
            pass_row(d + static_cast<size_t>(y) * w, sp + static_cast<size_t>(y) * sw, k, w, true);
        return;
    }
    const accumulate_rect_weighted_kernel_fn add = accumulate_rect_weighted_kernels[dst->type];
    for (uint32_t ky = 0; ky < kh; ++ky)
        for (uint32_t kx = 0; kx < kw; ++kx) {
            const float wgt = taps[static_cast<size_t>(ky) * kw + kx];
            if (wgt != 0.0f) add(dst, src, wgt, 0, 0, kx, ky, w, h);
        }
}

uint32_t correlate_vector_limit(uint32_t lanes) {
    const uint32_t previous = vector_limit;
    vector_limit = lanes;
    return previous;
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
