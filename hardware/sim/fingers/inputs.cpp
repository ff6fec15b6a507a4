// Inputs that are not fingers, for the finger / non-finger and fake-finger
// paths of the assessment: an empty sensor, a flat object pressed on it, a
// coarse periodic pattern (a grating, a fabric) and a smudge (latent residue).
//
// Called by tests and the tool. What always holds: each kind is a pure function
// of (kind, size, seed); none has ridges of a finger's period (7 to 11 pixels)
// over its area: the flat object has no structure, the grating a period of 20
// to 28 pixels, the smudge only blotches larger than a ridge.
#include <algorithm>

#include "hardware/sim/fingers/fmath.h"
#include "hardware/sim/fingers/internal.h"
#include "hardware/sim/fingers/rng.h"

namespace fingers {

const char* NoFingerKindName(NoFingerKind kind) {
    switch (kind) {
        case NoFingerKind::Empty:
            return "empty";
        case NoFingerKind::Flat:
            return "flat";
        case NoFingerKind::Periodic:
            return "periodic";
        case NoFingerKind::Smudge:
            return "smudge";
    }
    return "?";
}

GreyImage NoFinger(NoFingerKind kind, int rows, int cols, std::uint64_t seed) {
    GreyImage img;
    img.rows = std::clamp(rows, 1, 1024);
    img.cols = std::clamp(cols, 1, 1024);
    const std::size_t n = static_cast<std::size_t>(img.rows) * img.cols;
    img.pixels.resize(n);
    img.contact.assign(n, 0);
    const std::uint64_t key = rng::Key(0x0F1A6u, static_cast<std::uint64_t>(kind), seed);
    rng::Stream s(key);
    const double angle = s.Range(0, fm::kPi), period = s.Range(20, 28), dark = s.Range(90, 120);
    double sa, ca;
    fm::SinCos(angle, &sa, &ca);
    rng::Stream noise(rng::Key(key, 1));
    const double cx = (img.cols - 1) / 2.0, cy = (img.rows - 1) / 2.0;
    for (int r = 0; r < img.rows; ++r)
        for (int c = 0; c < img.cols; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * img.cols + c;
            double g = 232 + 3.0 * rng::ValueNoise(key, c, r, 60);  // the empty sensor's slight unevenness
            bool touched = false;
            switch (kind) {
                case NoFingerKind::Empty:
                    break;
                case NoFingerKind::Flat: {
                    const double e =
                        detail::OutlineValue((c - cx) / (0.48 * img.cols), (r - cy) / (0.48 * img.rows));
                    const double t = std::clamp((1.0 - e) * 20.0, 0.0, 1.0);
                    g += (dark - g) * t;
                    touched = t >= 0.5;
                    break;
                }
                case NoFingerKind::Periodic: {
                    const double v = 0.5 + 0.5 * fm::Cos(2 * fm::kPi * (c * ca + r * sa) / period);
                    g = 60 + 140 * v;
                    touched = true;
                    break;
                }
                case NoFingerKind::Smudge: {
                    const double b = rng::ValueNoise(rng::Key(key, 2), c, r, 14) +
                                     0.4 * rng::ValueNoise(rng::Key(key, 3), c, r, 30);
                    const double t = std::clamp((b + 0.1) * 2.5, 0.0, 1.0);
                    g -= 70 * t;
                    touched = t >= 0.5;
                    break;
                }
            }
            g += 2.0 * noise.Normal();
            img.pixels[i] = static_cast<std::uint8_t>(std::clamp(std::floor(g + 0.5), 0.0, 255.0));
            img.contact[i] = touched ? 1 : 0;
        }
    return img;
}

}  // namespace fingers
