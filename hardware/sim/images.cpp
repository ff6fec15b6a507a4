// The module's 8-bit images: see images.h. The ridges are concentric around a
// point below the centre, as on a fingertip; outside the pressed oval the image
// shows the background.
#include "hardware/sim/images.h"

#include <algorithm>
#include <cmath>

#include "hardware/sim/fingers/fingers.h"

namespace {

int Noise(int row, int col, int amplitude) {
  if (amplitude <= 0) return 0;
  std::uint32_t x = static_cast<std::uint32_t>(row) * 2654435761u ^ static_cast<std::uint32_t>(col) * 40503u;
  x ^= x >> 15;
  x *= 0x2c1b3c6du;
  x ^= x >> 12;
  return static_cast<int>(x % static_cast<std::uint32_t>(2 * amplitude + 1)) - amplitude;
}

}  // namespace

std::vector<std::uint8_t> SimModuleImage(int width, int height, const SimFingerImageDesc& s, bool finger) {
  const int w = std::max(width, 0), h = std::max(height, 0);
  if (finger && s.finger >= 0 && w > 0 && h > 0) {
    fingers::ImpressionDesc d;
    d.rows = h, d.cols = w;
    d.wet = s.wet, d.dry = s.dry, d.partial = s.partial;
    d.pressure = std::clamp(s.pressurePercent, 0, 100) / 100.0;
    return fingers::Impression(s.finger, s.impression, d).pixels;
  }
  std::vector<std::uint8_t> image(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
  const double rx = std::max(1.0, w * s.contactPercent / 200.0), ry = std::max(1.0, h * s.contactPercent / 200.0);
  const double period = std::max(2, s.period);
  const double pi = 3.14159265358979323846;
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      int v = s.background;
      const double dx = (c - cx) / rx, dy = (r - cy) / ry;
      if (finger && dx * dx + dy * dy <= 1.0) {
        const double d = std::hypot(c - cx, r - (cy + h * 0.3));
        const double t = 0.5 + 0.5 * std::cos(2 * pi * d / period);
        v = static_cast<int>(std::lround(s.ridge + (s.valley - s.ridge) * t));
      }
      v += Noise(r, c, s.noise);
      image[static_cast<std::size_t>(r) * static_cast<std::size_t>(w) + static_cast<std::size_t>(c)] =
          static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
  }
  return image;
}
