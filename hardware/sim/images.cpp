// The module's 8-bit images: see images.h. The ridges are concentric around a
// point below the centre, as on a fingertip; outside the pressed oval the image
// shows the background.
#include "hardware/sim/images.h"

#include <algorithm>
#include <cmath>

#include "hardware/sim/fingers/fingers.h"

namespace {

// Hashes the pixel position into -amplitude..amplitude: with amplitude 3 the remainder is 0..6 and
// the result -3..3. An amplitude of zero or less returns early, as a negative one would give a
// meaningless divisor.
int Noise(int row, int col, int amplitude) {
    if (amplitude <= 0) return 0;
    std::uint32_t x =
        static_cast<std::uint32_t>(row) * 2654435761u ^ static_cast<std::uint32_t>(col) * 40503u;
    x ^= x >> 15;
    x *= 0x2c1b3c6du;
    x ^= x >> 12;
    return static_cast<int>(x % static_cast<std::uint32_t>(2 * amplitude + 1)) - amplitude;
}

// Fades every pixel towards the background by the contrast percentage.
void Fade(std::vector<std::uint8_t>* image, int contrastPercent, int background) {
    const int c = std::clamp(contrastPercent, 0, 100);
    if (c == 100) return;
    // Background 235, pixel 50 and 50 percent give 235 + (-185 * 50 / 100) = 235 - 92 = 143; the
    // division drops the fraction.
    for (std::uint8_t& v : *image) v = static_cast<std::uint8_t>(background + (v - background) * c / 100);
}

std::vector<std::uint8_t> MakeImage(int w, int h, const SimFingerImageDesc& s, bool finger) {
    // A synthetic finger needs a real area; an empty size falls through to the code below, which
    // then returns an empty image.
    if (finger && s.finger >= 0 && w > 0 && h > 0) {
        fingers::ImpressionDesc d;
        d.rows = h, d.cols = w;
        d.wet = s.wet, d.dry = s.dry, d.partial = s.partial;
        d.pressure = std::clamp(s.pressurePercent, 0, 100) / 100.0;
        fingers::GreyImage img = fingers::Impression(s.finger, s.impression, d);
        // Where the finger does not touch, the compensated sensor reads white.
        for (std::size_t k = 0; k < img.pixels.size(); ++k)
            if (img.contact[k] == 0) img.pixels[k] = 255;
        return img.pixels;
    }
    std::vector<std::uint8_t> image(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    // Dividing by 200 turns a percentage of the full width into a radius: 100 pixels at 85 percent
    // give 42.5. The minimum of 1 keeps the divisions by rx and ry defined.
    const double rx = std::max(1.0, w * s.contactPercent / 200.0),
                 ry = std::max(1.0, h * s.contactPercent / 200.0);
    const double period = std::max(2, s.period);
    const double pi = 3.14159265358979323846;
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            int v = s.background;
            const double dx = (c - cx) / rx, dy = (r - cy) / ry;
            if (finger && dx * dx + dy * dy <= 1.0) {
                // The ring centre lies 0.3 of the height below the middle, at row 79.5 of a
                // 100-row image.
                const double d = std::hypot(c - cx, r - (cy + h * 0.3));
                // t runs from 0 (ridge level) to 1 (valley level). With period 8, distance 0 gives
                // 1 and distance 4 gives 0.
                const double t = 0.5 + 0.5 * std::cos(2 * pi * d / period);
                v = static_cast<int>(std::lround(s.ridge + (s.valley - s.ridge) * t));
            }
            v += Noise(r, c, s.noise);
            // Clamped before narrowing, since noise can push a bright background past 255 and the
            // byte would wrap to nearly black.
            image[static_cast<std::size_t>(r) * static_cast<std::size_t>(w) + static_cast<std::size_t>(c)] =
                static_cast<std::uint8_t>(std::clamp(v, 0, 255));
        }
    }
    return image;
}

}  // namespace

std::vector<std::uint8_t> SimModuleImage(int width, int height, const SimFingerImageDesc& s, bool finger) {
    const int w = std::max(width, 0), h = std::max(height, 0);
    std::vector<std::uint8_t> image = MakeImage(w, h, s, finger);
    // The fade goes to the level of the untouched area: white for a synthetic finger, the
    // described background for the rings. Without a finger there are no ridges to fade.
    if (finger) Fade(&image, s.contrastPercent, s.finger >= 0 ? 255 : s.background);
    return image;
}

std::vector<std::uint16_t> SimModuleImage16(int width, int height, const SimFingerImageDesc& s, bool finger) {
    constexpr int kDarkLevel = 200;
    fingers::GreyImage grey;
    grey.cols = std::max(width, 0);
    grey.rows = std::max(height, 0);
    grey.pixels = SimModuleImage(grey.cols, grey.rows, s, finger);
    const fingers::RawFrame raw = fingers::RawFromImage(grey, fingers::RawDesc{});
    // Each value is the dark level plus the drop of the frame below its base: a drop of 500 gives
    // 200 + 500 = 700.
    std::vector<std::uint16_t> out(raw.frame.size());
    for (std::size_t k = 0; k < out.size(); ++k)
        out[k] = static_cast<std::uint16_t>(std::clamp(kDarkLevel + raw.base[k] - raw.frame[k], 0, 4095));
    return out;
}
