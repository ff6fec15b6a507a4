// The simulated module's rubber-head image for the bubble, gradient and
// thickness test.
//
// A pressed rubber head shows as a bright disc on a darker background: level
// `white` inside the small radius, a ring whose level falls in even steps from
// the disc to the background between the small and the big radius, and level
// `black` outside. Faults are laid over it: bubbles and impurities (round spots
// of a fixed level), a background ramp across the columns, and a wrong
// thickness (a disc level too close to the background). Pure: the image is a
// function of the description. Header-only, so the tests of the analysis use the
// same images as the simulated module without linking it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

struct SimBtgSpot {
    int row = 0, col = 0, radius = 1;  // pixels with distance < radius
    uint8_t value = 0;
};

struct SimBtgImageDesc {
    int width = 64, height = 80;
    int centreRow = -1, centreCol = -1;  // -1: the middle of the image
    int smallRadius = 6, bigRadius = 13;
    uint8_t white = 200, black = 60;
    int rampAmplitude = 0;          // background runs black - a .. black + a over the columns
    std::vector<SimBtgSpot> spots;  // bubbles inside, impurities outside the disc
};

// width x height bytes, row-major. The ring falls by the integer step
// (white - black) / (big - small + 1) per pixel of distance, so a good image
// lies on the level the analysis expects.
inline std::vector<uint8_t> SimBtgImage(const SimBtgImageDesc& s) {
    const int w = std::max(s.width, 0), h = std::max(s.height, 0);
    std::vector<uint8_t> image(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    const int cr = s.centreRow >= 0 ? s.centreRow : h / 2;
    const int cc = s.centreCol >= 0 ? s.centreCol : w / 2;
    const int ringWidth = s.bigRadius - s.smallRadius + 1;
    const int step = ringWidth > 0 ? (s.white - s.black) / ringWidth : 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const int n = (r - cr) * (r - cr) + (c - cc) * (c - cc);
            int v;
            if (n < s.smallRadius * s.smallRadius) {
                v = s.white;
            } else if (n <= s.bigRadius * s.bigRadius) {
                const double d = std::sqrt(static_cast<double>(n));
                v = static_cast<int>(std::lround(s.white - ((d - s.smallRadius) + 1) * step));
            } else {
                v = s.black;
                if (s.rampAmplitude != 0 && w > 1)
                    v += -s.rampAmplitude + (2 * s.rampAmplitude * c) / (w - 1);
            }
            image[static_cast<size_t>(r) * static_cast<size_t>(w) + static_cast<size_t>(c)] =
                static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    for (const SimBtgSpot& spot : s.spots)
        for (int r = std::max(spot.row - spot.radius, 0); r <= std::min(spot.row + spot.radius, h - 1); ++r)
            for (int c = std::max(spot.col - spot.radius, 0); c <= std::min(spot.col + spot.radius, w - 1);
                 ++c)
                if ((r - spot.row) * (r - spot.row) + (c - spot.col) * (c - spot.col) <
                    spot.radius * spot.radius)
                    image[static_cast<size_t>(r) * static_cast<size_t>(w) + static_cast<size_t>(c)] =
                        spot.value;
    return image;
}
