// Local contrast, gamma and diffusion operators (see contrast.h).
#include "algorithm/core/contrast.h"

#include <cmath>

#include "algorithm/core/elementwise.h"
#include "algorithm/core/filters_box.h"
#include "algorithm/core/filters_gauss.h"
#include "algorithm/core/float_plane.h"
#include "algorithm/core/numeric.h"
#include "algorithm/core/reductions.h"
#include "algorithm/core/region2d.h"

namespace {

namespace fp = float_plane;

// The sum is widened to 64 bits because a radius near UINT32_MAX would wrap in 32 bits and pass:
// 4294967295 + 2 would become 1. Radius 3 needs at least 5 x 5.
bool box_fits(const tensor_t* t, uint32_t r) {
    uint32_t w, h;
    return fp::accept(t, &w, &h) && uint64_t{r} + 2 <= w && uint64_t{r} + 2 <= h;
}

// A copy of t holding its box mean of radius r; null when it cannot be had.
tensor_t* box_mean(const tensor_t* t, uint32_t r) {
    if (!box_fits(t, r)) return nullptr;
    tensor_t* m = tensor_clone(t);
    // The filter overwrites the copy, so a failed run leaves it unusable and it is released here.
    // A non-null result belongs to the caller, who must free it.
    if (m != nullptr && !box_filter(m, r)) {
        tensor_free(m);
        m = nullptr;
    }
    return m;
}

// Runs f(x, m) over every element with m the matching element of mean.
template <typename F>
void against_mean(tensor_t* t, const tensor_t* mean, F f) {
    // Elements are rewritten in place, so mean has to be a separate tensor with at least t->num
    // elements.
    float* p = fp::at(t, 0);
    const float* m = fp::at(mean, 0);
    for (uint32_t i = 0; i < t->num; ++i) p[i] = f(p[i], m[i]);
}

}  // namespace

void local_ramp(tensor_t* t, uint32_t r, float width) {
    tensor_t* m = box_mean(t, r);
    if (m == nullptr) return;
    // With width 100 and mean 120 the ramp runs from 70 to 170, and x = 95 gives (95 - 70) / 100 *
    // 255 = 63.75. Width 0 acts as a plain threshold at the mean: one of the two comparisons then
    // catches every ordinary x, before the division.
    const float h = 0.5f * width;
    against_mean(t, m, [h, width](float x, float mean) {
        if (mean - h > x) return 0.0f;
        if (x >= mean + h) return 255.0f;
        return ((x - (mean - h)) / width) * 255.0f;
    });
    tensor_free(m);
}

void local_ramp_window(tensor_t* t, uint32_t r) {
    tensor_t* m = box_mean(t, r);
    if (m == nullptr) return;
    const float d = static_cast<float>(2 * r + 1), h = 0.5f * d;
    against_mean(t, m, [d, h](float x, float mean) {
        // A pixel equal to its mean lands on h, the middle of the range. For r = 2, d is 5 and h
        // is 2.5, so x = 11 over a mean of 10 gives 3.5.
        const float v = x - (mean - h);
        return v < 0.0f ? 0.0f : (v >= d ? d : v);
    });
    tensor_free(m);
}

void local_ramp_gaussian(tensor_t* t, uint32_t r, float sigma) {
    uint32_t w, h;
    if (!fp::accept(t, &w, &h)) return;
    tensor_t* m = tensor_clone(t);
    if (m == nullptr || !gaussian_blur(m, 0, sigma)) {
        tensor_free(m);
        return;
    }
    // Here r only sets the output range d; the smoothing extent comes from sigma.
    const float d = static_cast<float>(2 * r + 1), half = d * 0.5f;
    against_mean(t, m, [d, half](float x, float mean) {
        // A NaN in x or mean fails this first comparison and yields 0, whereas local_ramp_window
        // lets it through.
        if (mean - half <= x) return x >= mean + half ? d : x - (mean - half);
        return 0.0f;
    });
    tensor_free(m);
}

void normalize_local_mean(tensor_t* t, uint32_t r) {
    tensor_t* m = box_mean(t, r);
    if (m == nullptr) return;
    // Taken from the means, not from t, so the factor is at least 1 for positive means. With a
    // largest mean of 200, x = 40 over a mean of 50 becomes 160.
    const float top = tensor_max(m);
    against_mean(t, m, [top](float x, float mean) { return (top / mean) * x; });
    tensor_free(m);
}

void local_detail_gain(tensor_t* t, uint32_t r, float a, float b) {
    if (!box_fits(t, r)) return;
    tensor_t* detail = tensor_clone(t);
    tensor_t* gain = detail != nullptr ? tensor_create_like(t) : nullptr;
    // s holds the mean, then the variance of the mean image, then its root;
    // t is written only at the end, so a failure on the way leaves it as it was.
    tensor_t* s = gain != nullptr ? tensor_clone(t) : nullptr;
    if (s != nullptr && box_filter(s, r)) {
        tensor_sub(detail, detail, s);  // x - m
        if (local_variance(s, r)) {
            // Shifting by the minimum makes the smallest variance exactly 0 and keeps the input of
            // the root non-negative. The flattest places of the mean image therefore get gain 0.
            tensor_sub_scalar(s, s, tensor_min(s));
            tensor_fast_sqrt(s);
            const float* sp = fp::at(s, 0);
            float* g = fp::at(gain, 0);
            for (uint32_t i = 0; i < gain->num; ++i) {
                // The quotient may be infinite when sp[i] is 0, but the next line discards it in
                // that case. With a = 4 and b = 10, a root of 2 gives 5, capped to 4, and a root
                // of 5 gives 2.
                const float q = b / sp[i];
                g[i] = sp[i] == 0.0f ? 0.0f : (q < a ? q : a);
            }
            tensor_mul(detail, detail, gain);
            float* out = fp::at(t, 0);
            const float* dp = fp::at(detail, 0);
            for (uint32_t i = 0; i < detail->num; ++i) out[i] = dp[i];
        }
    }
    tensor_free(detail);
    tensor_free(gain);
    tensor_free(s);
}

void gamma_keep_max(tensor_t* t, float gamma) {
    if (t->type != ELEM_FLOAT) return;
    const float top = tensor_max(t);
    // The scale top / top^gamma maps the maximum back onto itself, up to rounding. For top 200 and
    // gamma 2 it is 200 / 40000 = 0.005, so 100 becomes 10000 * 0.005 = 50.
    const double k = std::pow(static_cast<double>(top), static_cast<double>(gamma));
    const double s = static_cast<float>(static_cast<double>(top) / k);
    float* p = fp::at(t, 0);
    for (uint32_t i = 0; i < t->num; ++i)
        p[i] = static_cast<float>(std::pow(static_cast<double>(p[i]), static_cast<double>(gamma)) * s);
}

void gamma_normalised(tensor_t* t, float gamma) {
    if (t->type != ELEM_FLOAT) return;
    // The reciprocal is rounded to float before use, so the largest element may come out a hair
    // away from 1.
    const float inv = 1.0f / tensor_max(t);
    float* p = fp::at(t, 0);
    for (uint32_t i = 0; i < t->num; ++i)
        p[i] = static_cast<float>(std::pow(static_cast<double>(p[i] * inv), static_cast<double>(gamma)));
}

// Both tensors must be float, and a needs at least b->num elements, since b alone sets the loop
// length. Identical non-zero inputs give infinity; a ratio of 100 gives 20 dB.
float snr_db(const tensor_t* a, const tensor_t* b) {
    const float* pa = fp::at(a, 0);
    const float* pb = fp::at(b, 0);
    float sb = 0.0f, sd = 0.0f;
    for (uint32_t i = 0; i < b->num; ++i) {
        sb = sb + pb[i] * pb[i];
        const float d = pa[i] - pb[i];
        sd = sd + d * d;
    }
    return static_cast<float>(std::log10(static_cast<double>(sb / sd)) * 10.0);
}

void perona_malik_diffusion(tensor_t* t, float kappa, float lambda, uint32_t r, uint32_t iterations) {
    uint32_t w, h;
    if (!fp::accept(t, &w, &h) || uint64_t{r} + 1 > w || uint64_t{r} + 1 > h || iterations == 0) return;
    const uint32_t stride = w + 2 * r;
    tensor_t* p = tensor_create(ELEM_FLOAT, 3, stride, h + 2 * r, 1u);
    if (p == nullptr) return;
    const float inv = 1.0f / (kappa * kappa);
    // Small differences pass almost whole and large ones are suppressed, which preserves edges.
    // With kappa 10, a difference of 10 contributes 10 / e, about 3.68, while 50 contributes
    // practically nothing.
    const auto term = [inv](float dn) {
        return static_cast<float>(static_cast<double>(dn) * std::exp(static_cast<double>(-dn * dn * inv)));
    };
    float* out = fp::at(t, 0);
    const float* q = fp::at(p, 0);
    for (uint32_t it = 0; it < iterations; ++it) {
        // Each step reads from this fresh snapshot while writing to t, so no pixel sees a
        // neighbour already updated in the same step. The border is filled after the copy because
        // it derives from the new interior.
        copy_rect_kernels[ELEM_FLOAT](p, t, r, r, 0, 0, w, h);
        fill_border_kernels[ELEM_FLOAT](p, r, r, r, r);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const float* centre = q + static_cast<size_t>(y + r) * stride + (x + r);
                const float c = *centre;
                // r is made signed before the negation; negating the unsigned value would wrap to
                // a huge positive offset.
                const float up = centre[-static_cast<ptrdiff_t>(r) * stride],
                            left = centre[-static_cast<ptrdiff_t>(r)];
                const float right = centre[r], down = centre[static_cast<size_t>(r) * stride];
                const float flux = ((term(up - c) + term(left - c)) + term(right - c)) + term(down - c);
                // For lambda between 0 and 0.25 the four weights sum to at most 1, so the result
                // stays within the range of the pixel and its neighbours, apart from rounding.
                out[static_cast<size_t>(y) * w + x] = flux * lambda + c;
            }
    }
    tensor_free(p);
}
