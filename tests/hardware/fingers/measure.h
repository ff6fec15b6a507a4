// Measurements the finger tests make on images, written from textbook
// definitions and independent of the generator's code: local ridge orientation
// from the gradient structure tensor, ridge period from mean-level crossings
// along the ridge normal, bilinear sampling, Pearson correlation.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace fingertest {

constexpr double kPi = 3.14159265358979323846;

inline double Pixel(const std::vector<std::uint8_t>& img, int rows, int cols, int r, int c) {
    r = r < 0 ? 0 : r >= rows ? rows - 1 : r;
    c = c < 0 ? 0 : c >= cols ? cols - 1 : c;
    return img[static_cast<std::size_t>(r) * cols + c];
}

inline double Sample(const std::vector<std::uint8_t>& img, int rows, int cols, double x, double y) {
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    const double a = Pixel(img, rows, cols, y0, x0), b = Pixel(img, rows, cols, y0, x0 + 1);
    const double c = Pixel(img, rows, cols, y0 + 1, x0), d = Pixel(img, rows, cols, y0 + 1, x0 + 1);
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
}

// Ridge direction in [0, pi) around (x, y) over a (2 half + 1)^2 window.
inline double MeasuredOrientation(const std::vector<std::uint8_t>& img, int rows, int cols, int x, int y,
                                  int half) {
    double gxx = 0, gyy = 0, gxy = 0;
    for (int r = y - half; r <= y + half; ++r)
        for (int c = x - half; c <= x + half; ++c) {
            const double gx = Pixel(img, rows, cols, r, c + 1) - Pixel(img, rows, cols, r, c - 1);
            const double gy = Pixel(img, rows, cols, r + 1, c) - Pixel(img, rows, cols, r - 1, c);
            gxx += gx * gx, gyy += gy * gy, gxy += gx * gy;
        }
    double theta = 0.5 * std::atan2(2 * gxy, gxx - gyy) + kPi / 2;  // the gradient is across the ridges
    theta = std::fmod(theta + 2 * kPi, kPi);
    return theta;
}

// Difference of two orientations, in [0, pi/2].
inline double AngleGap(double a, double b) {
    double d = std::fabs(std::fmod(a - b, kPi));
    return d > kPi / 2 ? kPi - d : d;
}

// Ridge period at (x, y): the profile along the normal of `theta` over
// +-length pixels, 4 samples a pixel; period = 2 x span / mean-level crossings.
inline double MeasuredPeriod(const std::vector<std::uint8_t>& img, int rows, int cols, double x, double y,
                             double theta, double length) {
    const double nx = -std::sin(theta), ny = std::cos(theta);
    std::vector<double> profile;
    for (double t = -length; t <= length; t += 0.25) {
        // Average three parallel lines along the ridge to smooth the noise.
        double v = 0;
        for (int k = -1; k <= 1; ++k)
            v += Sample(img, rows, cols, x + t * nx + k * std::cos(theta), y + t * ny + k * std::sin(theta));
        profile.push_back(v / 3);
    }
    double mean = 0;
    for (double v : profile) mean += v;
    mean /= static_cast<double>(profile.size());
    int crossings = 0;
    double first = -1, last = -1;
    for (std::size_t i = 1; i < profile.size(); ++i)
        if ((profile[i - 1] < mean) != (profile[i] < mean)) {
            const double at = static_cast<double>(i) * 0.25;
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    if (crossings < 3) return 0;
    return 2 * (last - first) / (crossings - 1);
}

inline double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const double n = static_cast<double>(a.size());
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
    ma /= n, mb /= n;
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sab += (a[i] - ma) * (b[i] - mb), saa += (a[i] - ma) * (a[i] - ma), sbb += (b[i] - mb) * (b[i] - mb);
    return sab / std::sqrt(saa * sbb);
}

}  // namespace fingertest
