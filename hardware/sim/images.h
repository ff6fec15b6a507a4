// The module's images: a finger (a ridge pattern on a pressed oval, or a
// synthetic finger chosen by number) and no finger (the bright, even background
// of an empty sensor), as 8-bit images and as the 16-bit images of the sensors
// that deliver 16 bits a pixel.
//
// Used by the simulated module for its image command. Pure and deterministic: an
// image is a function of its size, description and the finger flag (the noise is a hash
// of the pixel position), so a test can compute what the module sends.
#pragma once

#include <cstdint>
#include <vector>

#include "hardware/sim/sim_export.h"

struct SimFingerImageDesc {
    std::uint8_t background = 235;  // empty sensor
    std::uint8_t ridge = 50;        // darkest level of a ridge
    std::uint8_t valley = 190;      // brightest level between ridges
    int period = 8;                 // ridge period in pixels
    int noise = 3;                  // pixels vary by at most this much
    int contactPercent = 85;        // size of the pressed oval against the image
    // finger >= 0: a synthetic finger of hardware/sim/fingers (impression, skin,
    // pressure as below) instead of the rings; the levels above then do not
    // apply, and the sensor reads white (255) where the finger does not touch.
    int finger = -1;
    int impression = 1;
    bool wet = false, dry = false, partial = false;
    int pressurePercent = 50;
    // 100: the image as made; lower values fade the ridges towards the
    // background (a weakly coupled finger: little contrast, low quality).
    int contrastPercent = 100;
};

// width x height bytes, row-major.
FPSIM_API std::vector<std::uint8_t> SimModuleImage(int width, int height, const SimFingerImageDesc& desc,
                                                   bool finger);

// The same image as a 16-bit sensor delivers it, width x height values in
// 0..4095: a dark level plus the base-compensated signal of the 8-bit image
// (fingers::RawFromImage: the sensor's offsets removed, its temporal noise
// kept), so ridges read high and the background low.
FPSIM_API std::vector<std::uint16_t> SimModuleImage16(int width, int height, const SimFingerImageDesc& desc,
                                                      bool finger);
