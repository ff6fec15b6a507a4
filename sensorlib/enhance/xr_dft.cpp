// Two-dimensional DFT (see xr_dft.h).
//
// One plan per line length n: the stage radices, the digit-reversal order
// and the twiddle table w[k] = e^(-2 pi i k / n).
// - Factors: n <= 5 is one factor; otherwise the largest power of two
//   dividing n comes first, then the odd factors by trial division (3, 5, 7,
//   ..., a prime rest last), and the factors after the power of two (all of
//   them when there is none) are reversed. The power of two runs as radix-4
//   stages with one radix-2 stage first when its exponent is odd.
// - Twiddles: w1 from the single-precision table of (cos, sin)(2 pi / 2^m)
//   for powers of two, else (cos, sin)(-6.2831855 / n); then w[k + 1] = w[k]
//   w1 for k < (n + 1) / 2, w[n - k] the conjugate of w[k], w[n / 2] = -1.
// - Butterflies: decimation in time. The input is put in digit-reversed order
//   (position d0 + p0 (d1 + p1 (...)) holds input d_{m-1} + p_{m-1} (... + p1
//   d0)); stage s of radix p over sub-transforms of length L multiplies
//   element j of each group by w[j k n / (L p)] and runs a p-point DFT.
// - The inverse negates the imaginary parts of the ordered input, runs the
//   forward stages and multiplies the output by (s, -s).
// The column pass transforms all columns at once: the elements of a column
// transform are whole rows, so every butterfly runs along a row (unit
// stride); each column sees exactly the arithmetic of its own transform.
#include "sensorlib/enhance/xr_dft.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

constexpr int kMaxStages = kXrDftMaxStages;

// (cos, sin)(2 pi / 2^m), m = 0 .. 32, in single precision; the last pair (1, 0).
struct PowTwoTable {
    float c[33];
    float s[33];
    PowTwoTable() {
        const double twoPi = 6.283185307179586476925286766559;
        for (int m = 0; m < 32; ++m) {
            const double a = twoPi / std::ldexp(1.0, m);
            c[m] = static_cast<float>(std::cos(a));
            s[m] = static_cast<float>(std::sin(a));
        }
        c[32] = 1.0f;
        s[32] = 0.0f;
    }
};

const PowTwoTable& PowTwo() {
    static const PowTwoTable table;
    return table;
}

inline ST_Complex Mul(ST_Complex a, ST_Complex w) {
    return ST_Complex{a.re * w.re - a.im * w.im, a.re * w.im + a.im * w.re};
}

using Plan = XrDftPlan;

// The factor list of n in the plan's order.
int32_t Factorize(int32_t n, int32_t* f) {
    int32_t count = 0;
    if (n <= 5) {
        f[count++] = n;
        return count;
    }
    const int32_t pow2 = (((n - 1) ^ n) + 1) >> 1;
    int32_t rest = n;
    int32_t first = 0;
    if (pow2 > 1) {
        f[count++] = pow2;
        rest /= pow2;
        first = 1;
    }
    for (int32_t d = 3; d * d <= rest; d += 2) {
        while (rest % d == 0) {
            f[count++] = d;
            rest /= d;
        }
    }
    if (rest > 1) f[count++] = rest;
    for (int32_t i = first, j = count - 1; i < j; ++i, --j) {
        const int32_t t = f[i];
        f[i] = f[j];
        f[j] = t;
    }
    return count;
}

// Stage radices, the power of two expanded into radix-2 / radix-4 stages.
void Stages(int32_t n, Plan& plan) {
    int32_t f[kMaxStages];
    const int32_t count = Factorize(n, f);
    plan.stages = 0;
    for (int32_t i = 0; i < count; ++i) {
        int32_t v = f[i];
        if ((v & (v - 1)) == 0 && v > 1) {
            int32_t e = 0;
            while ((1 << e) < v) ++e;
            if (e & 1) plan.radix[plan.stages++] = 2;
            for (int32_t k = 0; k < e / 2; ++k) plan.radix[plan.stages++] = 4;
        } else if (v > 1) {
            plan.radix[plan.stages++] = v;
            if (v > 5 && v > plan.maxOdd) plan.maxOdd = v;
        }
    }
}

void Twiddles(int32_t n, ST_Complex* w) {
    w[0] = ST_Complex{1.0f, 0.0f};
    if (n == 1) return;
    ST_Complex w1;
    if ((n & (n - 1)) == 0) {
        int32_t m = 0;
        while ((1 << m) < n) ++m;
        w1 = ST_Complex{PowTwo().c[m], -PowTwo().s[m]};
    } else {
        // The cosine itself: sqrt(1 - s^2) would lose its sign for n = 3.
        const double a = static_cast<double>(-6.2831855f / static_cast<float>(n));
        w1 = ST_Complex{static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    }
    for (int32_t k = 0; k < (n + 1) / 2; ++k) w[k + 1] = Mul(w[k], w1);
    for (int32_t k = 1; k <= (n - 1) / 2; ++k) w[n - k] = ST_Complex{w[k].re, -w[k].im};
    if ((n & 1) == 0) w[n / 2] = ST_Complex{-1.0f, 0.0f};
}

void Permutation(const Plan& plan, int32_t* perm) {
    int32_t digit[kMaxStages] = {};
    for (int32_t pos = 0; pos < plan.n; ++pos) {
        int32_t r = digit[0];
        for (int32_t s = 1; s < plan.stages; ++s) r = r * plan.radix[s] + digit[s];
        perm[pos] = r;
        for (int32_t s = 0; s < plan.stages; ++s) {  // mixed-radix counter, d0 fastest
            if (++digit[s] < plan.radix[s]) break;
            digit[s] = 0;
        }
    }
}

// Bytes a plan for n needs with the given batch (for the generic scratch).
int64_t PlanBytes(int32_t n, int32_t batch) {
    Plan p;
    Stages(n, p);
    return static_cast<int64_t>(n) * 4 + static_cast<int64_t>(n) * 8 +
           static_cast<int64_t>(p.maxOdd) * batch * 8 + 32;
}

// Builds the plan inside block (PlanBytes(n, batch) bytes, 8-byte aligned).
void BuildPlan(int32_t n, int32_t batch, uint8_t* block, Plan& plan) {
    plan = Plan{};
    plan.n = n;
    plan.lanes = batch;
    Stages(n, plan);
    plan.tw = reinterpret_cast<ST_Complex*>(block);
    plan.scratch = plan.tw + n;
    plan.perm = reinterpret_cast<int32_t*>(plan.scratch + static_cast<int64_t>(plan.maxOdd) * batch);
    Twiddles(n, plan.tw);
    Permutation(plan, plan.perm);
}

// The stages over split planes: element e of the transform is re[e * B ..
// e * B + B) and im[e * B .. e * B + B), so every butterfly runs as B
// independent lanes (unit stride, which vectorises); each lane sees exactly
// the arithmetic of its own one-dimensional transform.
// Twiddle multiplication (x + iy)(wr + i wi) = (x wr - y wi) + i (x wi + y wr).
#define XR_TW(xr, xi, w, outr, outi)                  \
    const float outr = (xr) * (w).re - (xi) * (w).im; \
    const float outi = (xr) * (w).im + (xi) * (w).re;

// Butterflies over B lanes. The element rows never overlap, which the
// restrict parameters tell the compiler, so the lanes vectorise. kTw: the
// group's twiddles differ from 1 (k > 0).
template <bool kTw>
void Bfly2(float* __restrict r0, float* __restrict i0, float* __restrict r1, float* __restrict i1, int32_t B,
           ST_Complex w1) {
    for (int32_t b = 0; b < B; ++b) {
        const float a0r = r0[b], a0i = i0[b];
        float a1r = r1[b], a1i = i1[b];
        if constexpr (kTw) {
            XR_TW(r1[b], i1[b], w1, tr, ti);
            a1r = tr;
            a1i = ti;
        }
        r0[b] = a0r + a1r;
        i0[b] = a0i + a1i;
        r1[b] = a0r - a1r;
        i1[b] = a0i - a1i;
    }
}

template <bool kTw>
void Bfly4(float* __restrict r0, float* __restrict i0, float* __restrict r1, float* __restrict i1,
           float* __restrict r2, float* __restrict i2, float* __restrict r3, float* __restrict i3, int32_t B,
           ST_Complex w1, ST_Complex w2, ST_Complex w3) {
    for (int32_t b = 0; b < B; ++b) {
        float a1r = r1[b], a1i = i1[b], a2r = r2[b], a2i = i2[b], a3r = r3[b], a3i = i3[b];
        if constexpr (kTw) {
            XR_TW(r1[b], i1[b], w1, x1r, x1i);
            XR_TW(r2[b], i2[b], w2, x2r, x2i);
            XR_TW(r3[b], i3[b], w3, x3r, x3i);
            a1r = x1r;
            a1i = x1i;
            a2r = x2r;
            a2i = x2i;
            a3r = x3r;
            a3i = x3i;
        }
        const float t0r = r0[b] + a2r, t0i = i0[b] + a2i;
        const float t1r = r0[b] - a2r, t1i = i0[b] - a2i;
        const float t2r = a1r + a3r, t2i = a1i + a3i;
        const float t3r = a1r - a3r, t3i = a1i - a3i;
        r0[b] = t0r + t2r;
        i0[b] = t0i + t2i;
        r2[b] = t0r - t2r;
        i2[b] = t0i - t2i;
        r1[b] = t1r + t3i;  // t1 - i t3
        i1[b] = t1i - t3r;
        r3[b] = t1r - t3i;  // t1 + i t3
        i3[b] = t1i + t3r;
    }
}

template <bool kTw>
void Bfly3(float* __restrict r0, float* __restrict i0, float* __restrict r1, float* __restrict i1,
           float* __restrict r2, float* __restrict i2, int32_t B, ST_Complex w1, ST_Complex w2) {
    const float s3 = 0.866025404f;
    for (int32_t b = 0; b < B; ++b) {
        float a1r = r1[b], a1i = i1[b], a2r = r2[b], a2i = i2[b];
        if constexpr (kTw) {
            XR_TW(r1[b], i1[b], w1, x1r, x1i);
            XR_TW(r2[b], i2[b], w2, x2r, x2i);
            a1r = x1r;
            a1i = x1i;
            a2r = x2r;
            a2i = x2i;
        }
        const float a0r = r0[b], a0i = i0[b];
        const float tr = a1r + a2r, ti = a1i + a2i;
        const float dr = (a1r - a2r) * s3, di = (a1i - a2i) * s3;
        const float mr = a0r - 0.5f * tr, mi = a0i - 0.5f * ti;
        r0[b] = a0r + tr;
        i0[b] = a0i + ti;
        r1[b] = mr + di;  // m - i d
        i1[b] = mi - dr;
        r2[b] = mr - di;  // m + i d
        i2[b] = mi + dr;
    }
}

template <bool kTw>
void Bfly5(float* __restrict r0, float* __restrict i0, float* __restrict r1, float* __restrict i1,
           float* __restrict r2, float* __restrict i2, float* __restrict r3, float* __restrict i3,
           float* __restrict r4, float* __restrict i4, int32_t B, const ST_Complex* tw) {
    const ST_Complex w1 = tw[0], w2 = tw[1], w3 = tw[2], w4 = tw[3];
    for (int32_t b = 0; b < B; ++b) {
        float a1r = r1[b], a1i = i1[b], a2r = r2[b], a2i = i2[b];
        float a3r = r3[b], a3i = i3[b], a4r = r4[b], a4i = i4[b];
        if constexpr (kTw) {
            XR_TW(r1[b], i1[b], w1, x1r, x1i);
            XR_TW(r2[b], i2[b], w2, x2r, x2i);
            XR_TW(r3[b], i3[b], w3, x3r, x3i);
            XR_TW(r4[b], i4[b], w4, x4r, x4i);
            a1r = x1r;
            a1i = x1i;
            a2r = x2r;
            a2i = x2i;
            a3r = x3r;
            a3i = x3i;
            a4r = x4r;
            a4i = x4i;
        }
        const float a0r = r0[b], a0i = i0[b];
        const float s1r = a1r + a4r, s1i = a1i + a4i, s2r = a2r + a3r, s2i = a2i + a3i;
        const float d1r = a1r - a4r, d1i = a1i - a4i, d2r = a2r - a3r, d2i = a2i - a3i;
        const float tr = s1r + s2r, ti = s1i + s2i;
        const float ar = a0r - 0.25f * tr, ai = a0i - 0.25f * ti;
        const float m2r = 0.559017f * (s1r - s2r), m2i = 0.559017f * (s1i - s2i);
        const float mmr = 0.95105654f * (d1r + d2r), mmi = 0.95105654f * (d1i + d2i);
        // b1 = sin72 d1 + sin36 d2, b2 = sin36 d1 - sin72 d2.
        const float b1r = mmr - 0.36327127f * d2r, b1i = mmi - 0.36327127f * d2i;
        const float b2r = 1.5388417f * d1r - mmr, b2i = 1.5388417f * d1i - mmi;
        const float c1r = ar + m2r, c1i = ai + m2i, c2r = ar - m2r, c2i = ai - m2i;
        r0[b] = a0r + tr;
        i0[b] = a0i + ti;
        r1[b] = c1r + b1i;  // c1 - i b1
        i1[b] = c1i - b1r;
        r4[b] = c1r - b1i;  // c1 + i b1
        i4[b] = c1i + b1r;
        r2[b] = c2r + b2i;  // c2 - i b2
        i2[b] = c2i - b2r;
        r3[b] = c2r - b2i;  // c2 + i b2
        i3[b] = c2i + b2r;
    }
}

// out += a * w over B lanes (the generic radix's accumulation).
void MulAdd(float* __restrict outR, float* __restrict outI, const float* __restrict aR,
            const float* __restrict aI, int32_t B, ST_Complex wq) {
    for (int32_t b = 0; b < B; ++b) {
        XR_TW(aR[b], aI[b], wq, vr, vi);
        outR[b] += vr;
        outI[b] += vi;
    }
}

void RunStages(const Plan& plan, float* re, float* im, int32_t B) {
    const int32_t n = plan.n;
    const ST_Complex* w = plan.tw;
    int32_t L = 1;
    for (int32_t s = 0; s < plan.stages; ++s) {
        const int32_t p = plan.radix[s];
        const int32_t span = L * p;
        const int32_t stride = n / span;
        const int64_t step = static_cast<int64_t>(L) * B;
        for (int32_t base = 0; base < n; base += span) {
            for (int32_t k = 0; k < L; ++k) {
                const int64_t off = static_cast<int64_t>(base + k) * B;
                float* r0 = re + off;
                float* i0 = im + off;
                const int32_t tk = k * stride;
                if (p == 2) {
                    if (k) {
                        Bfly2<true>(r0, i0, r0 + step, i0 + step, B, w[tk]);
                    } else {
                        Bfly2<false>(r0, i0, r0 + step, i0 + step, B, w[tk]);
                    }
                } else if (p == 4) {
                    float *r1 = r0 + step, *i1 = i0 + step, *r2 = r1 + step, *i2 = i1 + step, *r3 = r2 + step,
                          *i3 = i2 + step;
                    if (k) {
                        Bfly4<true>(r0, i0, r1, i1, r2, i2, r3, i3, B, w[tk], w[2 * tk], w[3 * tk]);
                    } else {
                        Bfly4<false>(r0, i0, r1, i1, r2, i2, r3, i3, B, w[0], w[0], w[0]);
                    }
                } else if (p == 3) {
                    float *r1 = r0 + step, *i1 = i0 + step, *r2 = r1 + step, *i2 = i1 + step;
                    if (k) {
                        Bfly3<true>(r0, i0, r1, i1, r2, i2, B, w[tk], w[2 * tk]);
                    } else {
                        Bfly3<false>(r0, i0, r1, i1, r2, i2, B, w[0], w[0]);
                    }
                } else if (p == 5) {
                    float *r1 = r0 + step, *i1 = i0 + step, *r2 = r1 + step, *i2 = i1 + step, *r3 = r2 + step,
                          *i3 = i2 + step, *r4 = r3 + step, *i4 = i3 + step;
                    const ST_Complex tw[4] = {w[tk], w[2 * tk], w[3 * tk], w[4 * tk]};
                    if (k) {
                        Bfly5<true>(r0, i0, r1, i1, r2, i2, r3, i3, r4, i4, B, tw);
                    } else {
                        Bfly5<false>(r0, i0, r1, i1, r2, i2, r3, i3, r4, i4, B, tw);
                    }
                } else {
                    // Generic odd radix: the twiddled inputs in the scratch
                    // planes, then each output as a sum over them.
                    float* ar = reinterpret_cast<float*>(plan.scratch);
                    float* ai = ar + static_cast<int64_t>(p) * B;
                    for (int32_t j = 0; j < p; ++j) {
                        const float* rj = r0 + j * step;
                        const float* ij = i0 + j * step;
                        float* sr = ar + static_cast<int64_t>(j) * B;
                        float* si = ai + static_cast<int64_t>(j) * B;
                        if (k && j) {
                            const ST_Complex wj = w[j * tk];
                            for (int32_t b = 0; b < B; ++b) {
                                XR_TW(rj[b], ij[b], wj, xr, xi);
                                sr[b] = xr;
                                si[b] = xi;
                            }
                        } else {
                            for (int32_t b = 0; b < B; ++b) {
                                sr[b] = rj[b];
                                si[b] = ij[b];
                            }
                        }
                    }
                    const int32_t wp = n / p;  // w_p = w[n / p]
                    for (int32_t q = 0; q < p; ++q) {
                        float* rq = r0 + q * step;
                        float* iq = i0 + q * step;
                        for (int32_t b = 0; b < B; ++b) {
                            rq[b] = ar[b];
                            iq[b] = ai[b];
                        }
                        for (int32_t j = 1; j < p; ++j) {
                            const ST_Complex wq = w[((j * q) % p) * wp];
                            MulAdd(rq, iq, ar + static_cast<int64_t>(j) * B, ai + static_cast<int64_t>(j) * B,
                                   B, wq);
                        }
                    }
                }
            }
        }
        L = span;
    }
}

#undef XR_TW

// Quadrant rotation by (dr, dc) through a scratch copy.
void Rotate(ST_Complex* buf, uint16_t rows, uint16_t cols, int32_t dr, int32_t dc) {
    if (buf == nullptr || rows == 0 || cols == 0) return;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    ST_Complex* copy = XrAllocTyped<ST_Complex>(n);
    if (copy == nullptr) return;
    std::memcpy(copy, buf, static_cast<size_t>(n) * sizeof(ST_Complex));
    for (int32_t r = 0; r < rows; ++r) {
        const ST_Complex* s = copy + static_cast<int64_t>(r) * cols;
        ST_Complex* d = buf + static_cast<int64_t>((r + dr) % rows) * cols;
        const int32_t split = cols - dc;  // s[split..] wraps to the row's start
        std::memcpy(d + dc, s, static_cast<size_t>(split) * sizeof(ST_Complex));
        std::memcpy(d, s + split, static_cast<size_t>(dc) * sizeof(ST_Complex));
    }
    XrSafeFree(copy);
}

}  // namespace

int32_t XrDftFactorize(int32_t n, int32_t* factors) {
    if (n < 1 || factors == nullptr) return 0;
    return Factorize(n, factors);
}

int64_t XrDftPlanBytes(int32_t n, int32_t lanes) {
    if (n < 1 || lanes < 1) return 0;
    return PlanBytes(n, lanes);
}

int32_t XrDftInit(int32_t n, int32_t lanes, void* block, XrDftPlan* plan) {
    if (n < 1 || lanes < 1 || block == nullptr || plan == nullptr) return -1;
    BuildPlan(n, lanes, static_cast<uint8_t*>(block), *plan);
    return 0;
}

int32_t XrDft1D(const XrDftPlan* plan, float* re, float* im, int32_t lanes) {
    // The generic stage's scratch holds the lanes the plan was made for.
    if (plan == nullptr || re == nullptr || im == nullptr || lanes < 1 || lanes > plan->lanes) return -1;
    RunStages(*plan, re, im, lanes);
    return 0;
}

int XrDft2D(const ST_Complex* src, uint16_t rows, uint16_t cols, int32_t inverse, ST_Complex* dst) {
    if (src == nullptr || dst == nullptr || rows == 0 || cols == 0 || (inverse != 0 && inverse != 1)) {
        return -1;
    }
    const int32_t R = rows, C = cols;
    const int64_t n = static_cast<int64_t>(R) * C;
    const int64_t colPlanBytes = R > 1 ? PlanBytes(R, C) : 0;
    const int64_t rowPlanBytes = C > 1 ? PlanBytes(C, R) : 0;
    // Two pairs of planes: the column pass in row order (R x C), the row
    // pass transposed (C x R), so both run with unit-stride lanes.
    uint8_t* block =
        XrAllocTyped<uint8_t>(4 * n * static_cast<int64_t>(sizeof(float)) + colPlanBytes + rowPlanBytes);
    if (block == nullptr) {
        return -2;
    }
    const float neg = inverse ? -1.0f : 1.0f;
    float* pRe = reinterpret_cast<float*>(block);
    float* pIm = pRe + n;
    float* qRe = pIm + n;
    float* qIm = qRe + n;
    uint8_t* planMem = reinterpret_cast<uint8_t*>(qIm + n);
    const float s = inverse ? static_cast<float>(1.0 / static_cast<double>(n)) : 1.0f;
    // After the column pass, P holds the column transforms in row order; for
    // the inverse their imaginary parts are still negated, as the row pass's
    // own negation of its input wants them (two negations cancel exactly).
    if (R > 1) {
        XrDftPlan plan;
        XrDftInit(R, C, planMem, &plan);
        planMem += colPlanBytes;
        for (int32_t pos = 0; pos < R; ++pos) {
            const ST_Complex* sr = src + static_cast<int64_t>(plan.perm[pos]) * C;
            float* dr = pRe + static_cast<int64_t>(pos) * C;
            float* di = pIm + static_cast<int64_t>(pos) * C;
            for (int32_t c = 0; c < C; ++c) {
                dr[c] = sr[c].re;
                di[c] = neg * sr[c].im;
            }
        }
        XrDft1D(&plan, pRe, pIm, C);
    } else {
        for (int32_t c = 0; c < C; ++c) {
            pRe[c] = src[c].re;
            pIm[c] = neg * src[c].im;
        }
    }
    if (C > 1) {
        XrDftPlan plan;
        XrDftInit(C, R, planMem, &plan);
        for (int32_t pos = 0; pos < C; ++pos) {
            const int32_t c = plan.perm[pos];
            float* dr = qRe + static_cast<int64_t>(pos) * R;
            float* di = qIm + static_cast<int64_t>(pos) * R;
            for (int32_t r = 0; r < R; ++r) {
                dr[r] = pRe[static_cast<int64_t>(r) * C + c];
                di[r] = pIm[static_cast<int64_t>(r) * C + c];
            }
        }
        XrDft1D(&plan, qRe, qIm, R);
        const float sr = s, si = inverse ? -s : s;
        for (int32_t c = 0; c < C; ++c) {
            const float* rr = qRe + static_cast<int64_t>(c) * R;
            const float* ri = qIm + static_cast<int64_t>(c) * R;
            for (int32_t r = 0; r < R; ++r) {
                ST_Complex& d = dst[static_cast<int64_t>(r) * C + c];
                d = inverse ? ST_Complex{rr[r] * sr, ri[r] * si} : ST_Complex{rr[r], ri[r]};
            }
        }
    } else {
        // No row pass: the column output (imaginary parts negated back for
        // the inverse), times s.
        for (int64_t i = 0; i < n; ++i) {
            dst[i] = inverse ? ST_Complex{pRe[i] * s, (neg * pIm[i]) * s} : ST_Complex{pRe[i], pIm[i]};
        }
    }
    XrSafeFree(block);
    return 0;
}

namespace {

// The forward wrappers have no memory of their own: the transform's "no
// memory" is theirs (-2); any other refusal of the transform is -3.
int ForwardStatus(int dft) { return dft == 0 ? 0 : (dft == -2 ? -2 : -3); }

}  // namespace

int XrDftForwardU8(const uint8_t* src, uint16_t rows, uint16_t cols, ST_Complex* dst) {
    if (src == nullptr || dst == nullptr) {
        return -1;
    }
    const int64_t n = static_cast<int64_t>(rows) * cols;
    for (int64_t i = 0; i < n; ++i) dst[i] = ST_Complex{static_cast<float>(src[i]), 0.0f};
    return ForwardStatus(XrDft2D(dst, rows, cols, 0, dst));
}

int XrDftRealForward(const float* src, uint16_t rows, uint16_t cols, ST_Complex* dst) {
    if (src == nullptr || dst == nullptr) {
        return -1;
    }
    const int64_t n = static_cast<int64_t>(rows) * cols;
    for (int64_t i = 0; i < n; ++i) dst[i] = ST_Complex{src[i], 0.0f};
    return ForwardStatus(XrDft2D(dst, rows, cols, 0, dst));
}

int XrDftInverseU8(const ST_Complex* src, uint16_t rows, uint16_t cols, uint8_t* dst) {
    if (src == nullptr || dst == nullptr) {
        return -1;
    }
    const int64_t n = static_cast<int64_t>(rows) * cols;
    ST_Complex* tmp = XrAllocTyped<ST_Complex>(n);
    if (tmp == nullptr) {
        return -2;
    }
    int ret = -3;
    if (XrDft2D(src, rows, cols, 1, tmp) == 0) {
        for (int64_t i = 0; i < n; ++i) {
            const float v = tmp[i].re;
            dst[i] = v > 255.0f ? 255 : (v < 0.0f ? 0 : static_cast<uint8_t>(v));
        }
        ret = 0;
    }
    XrSafeFree(tmp);
    return ret;
}

int XrDftRealInverse(const ST_Complex* src, uint16_t rows, uint16_t cols, float* dst) {
    if (src == nullptr || dst == nullptr) {
        return -1;
    }
    const int64_t n = static_cast<int64_t>(rows) * cols;
    ST_Complex* tmp = XrAllocTyped<ST_Complex>(n);
    if (tmp == nullptr) {
        return -2;
    }
    int ret = -3;
    if (XrDft2D(src, rows, cols, 1, tmp) == 0) {
        for (int64_t i = 0; i < n; ++i) dst[i] = tmp[i].re;
        ret = 0;
    }
    XrSafeFree(tmp);
    return ret;
}

void XrFftShift(ST_Complex* buf, uint16_t rows, uint16_t cols) {
    Rotate(buf, rows, cols, rows / 2, cols / 2);
}

void XrIfftShift(ST_Complex* buf, uint16_t rows, uint16_t cols) {
    Rotate(buf, rows, cols, rows - rows / 2, cols - cols / 2);
}
