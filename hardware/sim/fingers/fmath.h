// Deterministic elementary functions of the finger generator: sine, cosine,
// arc tangent and exponential from range reduction and fixed polynomials, built
// only of IEEE additions, multiplications, divisions and square roots.
//
// Used by every unit of hardware/sim/fingers instead of <cmath>'s sin, cos,
// atan2 and exp, whose results differ between C libraries and between the 32-
// and 64-bit builds of one library (the 32-bit one may use the x87 unit). What
// always holds: the same argument gives the same bits on every build that does
// IEEE double arithmetic without contraction (-ffp-contract=off; the 32-bit
// build of the generator adds -msse2 -mfpmath=sse). Accuracy is about 1e-15,
// far beyond what the images need. Internal to the generator.
#pragma once

#include <cmath>
#include <limits>

namespace fingers::fm {

constexpr double kPi = 3.14159265358979323846;

// sin and cos together. |x| up to about 1e6 keeps the reduction exact enough;
// beyond 1e9 (and for NaN) both are NaN.
inline void SinCos(double x, double* s, double* c) {
    if (!(std::fabs(x) <= 1e9)) {  // NaN, infinities and huge angles: no reduction
        *s = *c = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    // Cody-Waite: pi/2 split in a part with zero low bits and the rest.
    constexpr double kPio2Hi = 1.57079632673412561417e+00;
    constexpr double kPio2Lo = 6.07710050650619224932e-11;
    const double k = std::floor(x * (2.0 / kPi) + 0.5);
    const double r = (x - k * kPio2Hi) - k * kPio2Lo;
    const double r2 = r * r;
    // Taylor series to r^15 / r^16 on |r| <= pi/4 (remainder below 1e-17).
    double sp = 1.0 / 1307674368000.0;
    sp = sp * -r2 + 1.0 / 6227020800.0;
    sp = sp * -r2 + 1.0 / 39916800.0;
    sp = sp * -r2 + 1.0 / 362880.0;
    sp = sp * -r2 + 1.0 / 5040.0;
    sp = sp * -r2 + 1.0 / 120.0;
    sp = sp * -r2 + 1.0 / 6.0;
    const double sr = r - r * r2 * sp;
    double cp = 1.0 / 20922789888000.0;
    cp = cp * -r2 + 1.0 / 87178291200.0;
    cp = cp * -r2 + 1.0 / 479001600.0;
    cp = cp * -r2 + 1.0 / 3628800.0;
    cp = cp * -r2 + 1.0 / 40320.0;
    cp = cp * -r2 + 1.0 / 720.0;
    cp = cp * -r2 + 1.0 / 24.0;
    cp = cp * -r2 + 0.5;
    const double cr = 1.0 - r2 * cp;
    const long long q = static_cast<long long>(k) & 3;
    switch (q) {
        case 0:
            *s = sr, *c = cr;
            break;
        case 1:
            *s = cr, *c = -sr;
            break;
        case 2:
            *s = -sr, *c = -cr;
            break;
        default:
            *s = -cr, *c = sr;
            break;
    }
}

inline double Sin(double x) {
    double s, c;
    SinCos(x, &s, &c);
    return s;
}

inline double Cos(double x) {
    double s, c;
    SinCos(x, &s, &c);
    return c;
}

// atan on [0, inf).
inline double AtanPositive(double x) {
    bool inverted = false;
    if (x > 1.0) x = 1.0 / x, inverted = true;
    double base = 0.0;
    if (x > 0.41421356237309503) base = kPi / 4, x = (x - 1.0) / (x + 1.0);  // |x| <= tan(pi/8)
    // Halve the angle once more: atan t = 2 atan(t / (1 + sqrt(1 + t^2))), |t'| < 0.2.
    const double t = x / (1.0 + std::sqrt(1.0 + x * x));
    const double t2 = t * t;
    double p = 1.0 / 21;
    for (int n = 19; n >= 1; n -= 2) p = p * -t2 + 1.0 / n;
    double a = base + 2.0 * t * p;
    if (inverted) a = kPi / 2 - a;
    return a;
}

// atan2 with the usual quadrants; (0, 0) gives 0.
inline double Atan2(double y, double x) {
    if (x == 0.0 && y == 0.0) return 0.0;
    const double ax = x < 0 ? -x : x, ay = y < 0 ? -y : y;
    double a = ax == 0.0 ? kPi / 2 : AtanPositive(ay / ax);
    if (x < 0) a = kPi - a;
    return y < 0 ? -a : a;
}

// e^x; below -700 gives 0.
inline double Exp(double x) {
    if (x < -700.0) return 0.0;
    constexpr double kLn2Hi = 6.93147180369123816490e-01;
    constexpr double kLn2Lo = 1.90821492927058770002e-10;
    const double k = std::floor(x * 1.44269504088896338700 + 0.5);
    const double r = (x - k * kLn2Hi) - k * kLn2Lo;  // |r| <= 0.35
    double p = 1.0 / 6227020800.0;
    for (int n = 12; n >= 1; --n) {
        double f = 1.0;
        for (int i = 2; i <= n; ++i) f *= i;
        p = p * r + 1.0 / f;
    }
    p = p * r + 1.0;
    return std::ldexp(p, static_cast<int>(k));
}

}  // namespace fingers::fm
