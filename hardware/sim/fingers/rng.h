// The generator's random numbers: splitmix64 streams seeded from a key (finger,
// impression, set seed, purpose), and smooth value noise over the plane.
//
// Used by every unit of hardware/sim/fingers. What always holds: a stream is a
// pure function of its key, so the images depend on neither the standard
// library, the word size nor the order in which fingers are made; no
// std::random distribution is used (their outputs differ between libraries).
// Internal to the generator.
#pragma once

#include <cmath>
#include <cstdint>

namespace fingers::rng {

inline std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// One key from up to four parts.
inline std::uint64_t Key(std::uint64_t a, std::uint64_t b = 0, std::uint64_t c = 0, std::uint64_t d = 0) {
    return Mix(Mix(Mix(Mix(a) ^ b) ^ c) ^ d);
}

class Stream {
  public:
    explicit Stream(std::uint64_t key) : state_(key) {}
    std::uint64_t Next() {
        state_ += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // [0, 1) with 53 random bits (exact).
    double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
    double Range(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
    // 0 .. n - 1 (n >= 1).
    int Below(int n) { return static_cast<int>((Next() >> 33) % static_cast<std::uint64_t>(n)); }
    // About normal with mean 0 and deviation 1: the sum of four uniforms, rescaled.
    double Normal() {
        const double s = Uniform() + Uniform() + Uniform() + Uniform();
        return (s - 2.0) * 1.7320508075688772;
    }

  private:
    std::uint64_t state_;
};

// Value noise: uniform values in [-1, 1] on a square grid of spacing `cell`,
// blended with smoothstep weights. Continuous, with detail at the cell's scale.
inline double GridValue(std::uint64_t key, long long gx, long long gy) {
    const std::uint64_t h = Key(key, static_cast<std::uint64_t>(gx), static_cast<std::uint64_t>(gy));
    return static_cast<double>(h >> 11) * (2.0 / 9007199254740992.0) - 1.0;
}

inline double ValueNoise(std::uint64_t key, double x, double y, double cell) {
    const double u = x / cell, v = y / cell;
    const double fx = std::floor(u), fy = std::floor(v);
    const long long gx = static_cast<long long>(fx), gy = static_cast<long long>(fy);
    double tx = u - fx, ty = v - fy;
    tx = tx * tx * (3.0 - 2.0 * tx);
    ty = ty * ty * (3.0 - 2.0 * ty);
    const double a = GridValue(key, gx, gy), b = GridValue(key, gx + 1, gy);
    const double c = GridValue(key, gx, gy + 1), d = GridValue(key, gx + 1, gy + 1);
    const double top = a + (b - a) * tx, bottom = c + (d - c) * tx;
    return top + (bottom - top) * ty;
}

}  // namespace fingers::rng
