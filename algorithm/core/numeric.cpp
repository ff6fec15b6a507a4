// Numeric helpers (see numeric.h).
#include "algorithm/core/numeric.h"

#include <bit>
#include <cmath>

#include "algorithm/core/convert.h"
#include "algorithm/core/reductions.h"

namespace {

// Computes scalar results and element-by-element maps over float tensor data, with no state kept
// between calls. The gradient magnitude and the conductances differ only in the lambda they hand
// to over_gradients, which walks the three buffers. Both inverse-root square roots start from the
// same bit estimate, and the standard deviation is built on the variance. Min-max normalisation
// relies on the conversion and reduction code to get a float tensor and its range.
constexpr float smallest_normal = 1.17549435e-38f;  // bit pattern 0x00800000

const float* floats(const tensor_t* t) { return static_cast<const float*>(t->data); }
float* floats(tensor_t* t) { return static_cast<float*>(t->data); }

// Inverse-root estimate of the classic bit trick (arithmetic shift). The
// subtraction wraps in 32 bits: for a sign-bit pattern (-0.0 and below) the
// signed difference would overflow.
float inverse_root_estimate(float x) {
    const uint32_t half = static_cast<uint32_t>(std::bit_cast<int32_t>(x) >> 1);
    // For x = 1 the halved pattern is 0x1FC00000 and the difference 0x3F7759DF, about 0.966; one
    // Newton step in fast_sqrt brings that to about 0.998.
    return std::bit_cast<float>(0x5F3759DFu - half);
}

// Calls f(g2, i) for every i below out's num, g2 = gx^2 + gy^2.
template <typename F>
void over_gradients(tensor_t* out, const tensor_t* gx, const tensor_t* gy, F f) {
    float* o = floats(out);
    const float* x = floats(gx);
    const float* y = floats(gy);
    // Both inputs are read before the write at the same index, so out may share its data with gx
    // or gy; each needs at least out->num elements.
    for (uint32_t i = 0; i < out->num; ++i) o[i] = f(x[i] * x[i] + y[i] * y[i]);
}

}  // namespace

float tensor_variance(const tensor_t* t) {
    const float* p = floats(t);
    float sxx = 0.0f, sx = 0.0f;
    for (uint32_t i = 0; i < t->num; ++i) {
        sxx = sxx + p[i] * p[i];
        sx = sx + p[i];
    }
    const float inv = 1.0f / static_cast<float>(t->num);
    return sxx * inv - (sx * inv) * (sx * inv);
}

float tensor_stddev(const tensor_t* t) {
    // The addend turns a variance of 0 into a root of about 1.08e-19 instead of 0, and is lost in
    // rounding at ordinary magnitudes.
    return static_cast<float>(std::sqrt(static_cast<double>(tensor_variance(t) + smallest_normal)));
}

float line_through_points(float* intercept, float x1, float y1, float x2, float y2) {
    const float d = x1 - x2;
    if (std::fabs(d) > 1e-5f) {
        const float slope = (y1 - y2) / d;
        *intercept = y1 - x1 * slope;
        return slope;
    }
    *intercept = 0.0f;
    return 1.0f;
}

void intersect_lines(float* x, float* y, float a1, float b1, float c1, float a2, float b2, float c2) {
    // Scaling the first equation by q cancels x. For x + y = 3 and 2x - y = 0, q = 2 gives y = 6 /
    // 3 = 2, then x = 1. Both a1 and a2 must be non-zero, since each is a divisor.
    const float q = a2 / a1;
    *y = (c1 * q - c2) / (q * b1 - b2);
    *x = (c2 - *y * b2) / a2;
}

void normalize_min_max(tensor_t* t, float lo, float hi) {
    if (t->type != ELEM_FLOAT) tensor_convert(t, ELEM_FLOAT);
    if (t->type != ELEM_FLOAT) return;
    const float mx = max_kernels[ELEM_FLOAT](t->data, t->num);
    const float mn = min_kernels[ELEM_FLOAT](t->data, t->num);
    // Written negated so that a NaN range, as an empty tensor gives, also returns here.
    if (!(mx - mn > 1e-5f)) return;
    // Range 10..20 mapped to 0..1 gives scale 0.1 and offset -1.
    const float scale = (lo - hi) / (mn - mx);
    const float offset = lo - mn * scale;
    float* p = floats(t);
    for (uint32_t i = 0; i < t->num; ++i) p[i] = p[i] * scale + offset;
}

uint32_t tensor_argmax(const tensor_t* t) {
    const uint32_t* p = static_cast<const uint32_t*>(t->data);
    uint32_t best = 0, index = 0;
    // Walking down with a strict comparison lets the highest index win a tie: {3, 7, 7} gives 2.
    for (uint32_t i = t->num; i > 0; --i)
        if (p[i - 1] > best) {
            best = p[i - 1];
            index = i - 1;
        }
    return index;
}

float fast_sqrt_babylonian(float x) {
    // Halving the pattern halves the exponent, and 0x1FC00000 restores the lost half of the bias:
    // x = 4 gives exactly 2.
    const float y0 = std::bit_cast<float>((std::bit_cast<int32_t>(x) >> 1) + 0x1FC00000);
    const float s = x / y0 + y0;
    // s is twice the first refined root, so s / 4 + x / s is the second averaging step without
    // another halving.
    return s * 0.25f + x / s;
}

float fast_sqrt(float x) {
    const float y = inverse_root_estimate(x);
    return (((x * -0.5f) * y) * y + 1.5f) * (y * x);
}

void tensor_fast_sqrt(tensor_t* t) {
    float* p = floats(t);
    for (uint32_t i = 0; i < t->num; ++i) {
        const float x = p[i];
        const float y = inverse_root_estimate(x);
        p[i] = ((1.5f - ((0.5f * x) * y) * y) * y) * x;
    }
}

uint32_t next_power_of_two(uint32_t n) {
    // Without this guard p would wrap from 2^31 to 0 and the loop would never end.
    if (n > 0x80000000u) return 0;
    uint32_t p = 1;
    while (p < n) p = 2 * p;
    return p;
}

void gradient_magnitude(tensor_t* out, const tensor_t* gx, const tensor_t* gy) {
    over_gradients(out, gx, gy,
                   [](float g2) { return static_cast<float>(std::sqrt(static_cast<double>(g2))); });
}

void conductance_exp(tensor_t* out, const tensor_t* gx, const tensor_t* gy, float k) {
    const float c = -1.0f / (k * k);
    over_gradients(out, gx, gy,
                   [c](float g2) { return static_cast<float>(std::exp(static_cast<double>(g2 * c))); });
}

void conductance_rational(tensor_t* out, const tensor_t* gx, const tensor_t* gy, float k) {
    const float c = 1.0f / (k * k);
    over_gradients(out, gx, gy, [c](float g2) { return 1.0f / (g2 * c + 1.0f); });
}

void conductance_weickert(tensor_t* out, const tensor_t* gx, const tensor_t* gy, float k) {
    const float c = 1.0f / (k * k);
    over_gradients(out, gx, gy, [c](float g2) {
        const float s = g2 * c;
        const float s4 = ((s * s) * s) * s;
        // A zero gradient makes s4 zero and q minus infinity, so the exponential is 0 and the
        // result exactly 1.
        const double q = -3.315 / static_cast<double>(s4);
        return static_cast<float>(1.0 - std::exp(q));
    });
}

void conductance_charbonnier(tensor_t* out, const tensor_t* gx, const tensor_t* gy, float k) {
    const float c = 1.0f / (k * k);
    over_gradients(out, gx, gy, [c](float g2) {
        return static_cast<float>(1.0 / std::sqrt(static_cast<double>(g2 * c + 1.0f)));
    });
}
