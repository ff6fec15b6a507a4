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

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

constexpr int kMaxStages = 32;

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

struct Plan {
    int32_t n = 0;
    int32_t stages = 0;
    int32_t radix[kMaxStages] = {};
    int32_t maxOdd = 0;        // largest generic odd radix (0 when none)
    int32_t* perm = nullptr;   // n entries
    ST_Complex* tw = nullptr;  // n entries
    ST_Complex* scratch = nullptr;  // maxOdd entries x batch
};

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
    return static_cast<int64_t>(n) * 4 + static_cast<int64_t>(n) * 8 + static_cast<int64_t>(p.maxOdd) * batch * 8 + 32;
}

// Builds the plan inside block (PlanBytes(n, batch) bytes, 8-byte aligned).
void BuildPlan(int32_t n, int32_t batch, uint8_t* block, Plan& plan) {
    plan = Plan{};
    plan.n = n;
    Stages(n, plan);
    plan.tw = reinterpret_cast<ST_Complex*>(block);
    plan.scratch = plan.tw + n;
    plan.perm = reinterpret_cast<int32_t*>(plan.scratch + static_cast<int64_t>(plan.maxOdd) * batch);
    Twiddles(n, plan.tw);
    Permutation(plan, plan.perm);
}

// The stages over data: element e of the transform is data[e * B .. e * B + B).
void RunStages(const Plan& plan, ST_Complex* data, int32_t B) {
    const int32_t n = plan.n;
    const ST_Complex* w = plan.tw;
    int32_t L = 1;
    for (int32_t s = 0; s < plan.stages; ++s) {
        const int32_t p = plan.radix[s];
        const int32_t span = L * p;
        const int32_t stride = n / span;
        for (int32_t base = 0; base < n; base += span) {
            for (int32_t k = 0; k < L; ++k) {
                ST_Complex* e0 = data + static_cast<int64_t>(base + k) * B;
                const int64_t step = static_cast<int64_t>(L) * B;
                const int32_t tk = k * stride;
                if (p == 2) {
                    ST_Complex* e1 = e0 + step;
                    const ST_Complex w1 = w[tk];
                    for (int32_t b = 0; b < B; ++b) {
                        const ST_Complex a0 = e0[b];
                        const ST_Complex a1 = k ? Mul(e1[b], w1) : e1[b];
                        e0[b] = ST_Complex{a0.re + a1.re, a0.im + a1.im};
                        e1[b] = ST_Complex{a0.re - a1.re, a0.im - a1.im};
                    }
                } else if (p == 4) {
                    ST_Complex* e1 = e0 + step;
                    ST_Complex* e2 = e1 + step;
                    ST_Complex* e3 = e2 + step;
                    const ST_Complex w1 = w[tk], w2 = w[2 * tk], w3 = w[3 * tk];
                    for (int32_t b = 0; b < B; ++b) {
                        const ST_Complex a0 = e0[b];
                        const ST_Complex a1 = k ? Mul(e1[b], w1) : e1[b];
                        const ST_Complex a2 = k ? Mul(e2[b], w2) : e2[b];
                        const ST_Complex a3 = k ? Mul(e3[b], w3) : e3[b];
                        const ST_Complex t0{a0.re + a2.re, a0.im + a2.im}, t1{a0.re - a2.re, a0.im - a2.im};
                        const ST_Complex t2{a1.re + a3.re, a1.im + a3.im}, t3{a1.re - a3.re, a1.im - a3.im};
                        e0[b] = ST_Complex{t0.re + t2.re, t0.im + t2.im};
                        e2[b] = ST_Complex{t0.re - t2.re, t0.im - t2.im};
                        e1[b] = ST_Complex{t1.re + t3.im, t1.im - t3.re};  // t1 - i t3
                        e3[b] = ST_Complex{t1.re - t3.im, t1.im + t3.re};  // t1 + i t3
                    }
                } else if (p == 3) {
                    ST_Complex* e1 = e0 + step;
                    ST_Complex* e2 = e1 + step;
                    const ST_Complex w1 = w[tk], w2 = w[2 * tk];
                    const float s3 = 0.866025404f;
                    for (int32_t b = 0; b < B; ++b) {
                        const ST_Complex a0 = e0[b];
                        const ST_Complex a1 = k ? Mul(e1[b], w1) : e1[b];
                        const ST_Complex a2 = k ? Mul(e2[b], w2) : e2[b];
                        const ST_Complex t{a1.re + a2.re, a1.im + a2.im};
                        const ST_Complex d{(a1.re - a2.re) * s3, (a1.im - a2.im) * s3};
                        const ST_Complex m{a0.re - 0.5f * t.re, a0.im - 0.5f * t.im};
                        e0[b] = ST_Complex{a0.re + t.re, a0.im + t.im};
                        e1[b] = ST_Complex{m.re + d.im, m.im - d.re};  // m - i d
                        e2[b] = ST_Complex{m.re - d.im, m.im + d.re};  // m + i d
                    }
                } else if (p == 5) {
                    ST_Complex* e1 = e0 + step;
                    ST_Complex* e2 = e1 + step;
                    ST_Complex* e3 = e2 + step;
                    ST_Complex* e4 = e3 + step;
                    const ST_Complex w1 = w[tk], w2 = w[2 * tk], w3 = w[3 * tk], w4 = w[4 * tk];
                    for (int32_t b = 0; b < B; ++b) {
                        const ST_Complex a0 = e0[b];
                        const ST_Complex a1 = k ? Mul(e1[b], w1) : e1[b];
                        const ST_Complex a2 = k ? Mul(e2[b], w2) : e2[b];
                        const ST_Complex a3 = k ? Mul(e3[b], w3) : e3[b];
                        const ST_Complex a4 = k ? Mul(e4[b], w4) : e4[b];
                        const ST_Complex s1{a1.re + a4.re, a1.im + a4.im}, s2{a2.re + a3.re, a2.im + a3.im};
                        const ST_Complex d1{a1.re - a4.re, a1.im - a4.im}, d2{a2.re - a3.re, a2.im - a3.im};
                        const ST_Complex t{s1.re + s2.re, s1.im + s2.im};
                        const ST_Complex a{a0.re - 0.25f * t.re, a0.im - 0.25f * t.im};
                        const ST_Complex m2{0.559017f * (s1.re - s2.re), 0.559017f * (s1.im - s2.im)};
                        const ST_Complex mm{0.95105654f * (d1.re + d2.re), 0.95105654f * (d1.im + d2.im)};
                        // b1 = sin72 d1 + sin36 d2, b2 = sin36 d1 - sin72 d2.
                        const ST_Complex b1{mm.re - 0.36327127f * d2.re, mm.im - 0.36327127f * d2.im};
                        const ST_Complex b2{1.5388417f * d1.re - mm.re, 1.5388417f * d1.im - mm.im};
                        const ST_Complex c1{a.re + m2.re, a.im + m2.im}, c2{a.re - m2.re, a.im - m2.im};
                        e0[b] = ST_Complex{a0.re + t.re, a0.im + t.im};
                        e1[b] = ST_Complex{c1.re + b1.im, c1.im - b1.re};  // c1 - i b1
                        e4[b] = ST_Complex{c1.re - b1.im, c1.im + b1.re};  // c1 + i b1
                        e2[b] = ST_Complex{c2.re + b2.im, c2.im - b2.re};  // c2 - i b2
                        e3[b] = ST_Complex{c2.re - b2.im, c2.im + b2.re};  // c2 + i b2
                    }
                } else {
                    // Generic odd radix: the twiddled inputs in the scratch
                    // line, then each output as a sum over them.
                    ST_Complex* a = plan.scratch;
                    for (int32_t j = 0; j < p; ++j) {
                        const ST_Complex* ej = e0 + j * step;
                        const ST_Complex wj = w[j * tk];
                        ST_Complex* aj = a + static_cast<int64_t>(j) * B;
                        for (int32_t b = 0; b < B; ++b) aj[b] = (k && j) ? Mul(ej[b], wj) : ej[b];
                    }
                    const int32_t wp = n / p;  // w_p = w[n / p]
                    for (int32_t q = 0; q < p; ++q) {
                        ST_Complex* eq = e0 + q * step;
                        for (int32_t b = 0; b < B; ++b) eq[b] = a[b];
                        for (int32_t j = 1; j < p; ++j) {
                            const ST_Complex wq = w[((j * q) % p) * wp];
                            const ST_Complex* aj = a + static_cast<int64_t>(j) * B;
                            for (int32_t b = 0; b < B; ++b) {
                                const ST_Complex v = Mul(aj[b], wq);
                                eq[b].re += v.re;
                                eq[b].im += v.im;
                            }
                        }
                    }
                }
            }
        }
        L = span;
    }
}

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

int XrDft2D(const ST_Complex* src, uint16_t rows, uint16_t cols, int32_t inverse, ST_Complex* dst) {
    if (src == nullptr || dst == nullptr || rows == 0 || cols == 0 || (inverse != 0 && inverse != 1)) {
        return -1;
    }
    const int32_t R = rows, C = cols;
    const int64_t n = static_cast<int64_t>(R) * C;
    const int64_t colPlanBytes = R > 1 ? PlanBytes(R, C) : 0;
    const int64_t rowPlanBytes = C > 1 ? PlanBytes(C, 1) : 0;
    const int64_t workBytes = (R > 1 ? n : 0) * 8 + (C > 1 ? C : 0) * 8;
    uint8_t* block = XrAllocTyped<uint8_t>(colPlanBytes + rowPlanBytes + workBytes);
    if (block == nullptr) {
        return -2;
    }
    const float neg = inverse ? -1.0f : 1.0f;
    ST_Complex* work = reinterpret_cast<ST_Complex*>(block);
    ST_Complex* line = work + (R > 1 ? n : 0);
    uint8_t* planMem = reinterpret_cast<uint8_t*>(line + (C > 1 ? C : 0));
    if (R > 1) {
        Plan plan;
        BuildPlan(R, C, planMem, plan);
        for (int32_t pos = 0; pos < R; ++pos) {
            const ST_Complex* s = src + static_cast<int64_t>(plan.perm[pos]) * C;
            ST_Complex* d = work + static_cast<int64_t>(pos) * C;
            for (int32_t c = 0; c < C; ++c) d[c] = ST_Complex{s[c].re, neg * s[c].im};
        }
        RunStages(plan, work, C);
        for (int64_t i = 0; i < n; ++i) dst[i] = ST_Complex{work[i].re, neg * work[i].im};
        planMem += colPlanBytes;
    } else if (dst != src) {
        std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(ST_Complex));
    }
    const float s = inverse ? static_cast<float>(1.0 / static_cast<double>(n)) : 1.0f;
    if (C > 1) {
        Plan plan;
        BuildPlan(C, 1, planMem, plan);
        const float sr = s, si = inverse ? -s : s;
        for (int32_t r = 0; r < R; ++r) {
            ST_Complex* row = dst + static_cast<int64_t>(r) * C;
            for (int32_t pos = 0; pos < C; ++pos) {
                const ST_Complex v = row[plan.perm[pos]];
                line[pos] = ST_Complex{v.re, neg * v.im};
            }
            RunStages(plan, line, 1);
            if (inverse) {
                for (int32_t c = 0; c < C; ++c) row[c] = ST_Complex{line[c].re * sr, line[c].im * si};
            } else {
                std::memcpy(row, line, static_cast<size_t>(C) * sizeof(ST_Complex));
            }
        }
    } else if (inverse) {
        for (int64_t i = 0; i < n; ++i) dst[i] = ST_Complex{dst[i].re * s, dst[i].im * s};
    }
    XrSafeFree(block);
    return 0;
}

int XrDftForwardU8(const uint8_t* src, uint16_t rows, uint16_t cols, ST_Complex* dst) {
    if (src == nullptr || dst == nullptr) {
        return -1;
    }
    const int64_t n = static_cast<int64_t>(rows) * cols;
    for (int64_t i = 0; i < n; ++i) dst[i] = ST_Complex{static_cast<float>(src[i]), 0.0f};
    return XrDft2D(dst, rows, cols, 0, dst) == 0 ? 0 : -3;
}

int XrDftRealForward(const float* src, uint16_t rows, uint16_t cols, ST_Complex* dst) {
    if (src == nullptr || dst == nullptr) {
        return -1;
    }
    const int64_t n = static_cast<int64_t>(rows) * cols;
    for (int64_t i = 0; i < n; ++i) dst[i] = ST_Complex{src[i], 0.0f};
    return XrDft2D(dst, rows, cols, 0, dst) == 0 ? 0 : -3;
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

void XrFftShift(ST_Complex* buf, uint16_t rows, uint16_t cols) { Rotate(buf, rows, cols, rows / 2, cols / 2); }

void XrIfftShift(ST_Complex* buf, uint16_t rows, uint16_t cols) {
    Rotate(buf, rows, cols, rows - rows / 2, cols - cols / 2);
}
