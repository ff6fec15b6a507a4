// What the simulated module's 16-bit raw frames ('w') show beyond the
// bad-point frames of raw_frames.h: temporal noise (each read differs from the
// last) and, while a finger is on the sensor, its ridges and valleys. The SNR
// test measures exactly these two: the noise is the frame-to-frame spread of
// each pixel, the signal the ridge-to-valley contrast of the averaged finger
// frames, so a module passes or fails on them and on nothing else.
//
// A ridge pattern of amplitude A adds A x cos(2 pi (col + row / 4) / period):
// ridges about 2A above the valleys, slanting by one column every four rows.
// The temporal noise is uniform in [-noise, noise], a hash of the pixel, the
// DAC offset and the read's number, so a run is repeatable. With both values 0
// (the default) a frame is exactly the frame of raw_frames.h. Header-only, so
// tests compute the frames the module sends without linking it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "hardware/sim/raw_frames.h"

struct SimSnrFrameDesc {
    uint16_t temporalNoise = 0;   // per read, per pixel, at most this much either way
    uint16_t ridgeAmplitude = 0;  // half the ridge-to-valley contrast of a finger
    uint8_t ridgePeriod = 8;      // pixels from one ridge to the next (at least 2)
};

// Temporal noise of a pixel in the read numbered `read`.
inline int SimSnrTemporalNoise(int row, int col, int offset, uint32_t read, int amplitude) {
    if (amplitude <= 0) return 0;
    uint32_t x = static_cast<uint32_t>(row) * 2654435761u ^ static_cast<uint32_t>(col) * 40503u ^
                 static_cast<uint32_t>(offset) * 97u ^ (read + 1u) * 2246822519u;
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return static_cast<int>(x % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
}

// The ridge pattern's value at a pixel.
inline int SimSnrRidge(int row, int col, const SimSnrFrameDesc& s) {
    if (s.ridgeAmplitude == 0) return 0;
    const double period = std::max<int>(s.ridgePeriod, 2);
    const double phase = 2.0 * 3.14159265358979323846 * (col + row / 4.0) / period;
    return static_cast<int>(std::lround(s.ridgeAmplitude * std::cos(phase)));
}

// The frame of read number `read` at the DAC offset, as width x height values.
inline std::vector<uint16_t> SimSnrFrameValues(const SimRawFrameDesc& raw, const SimSnrFrameDesc& snr,
                                               uint8_t offset, uint32_t read, bool finger) {
    std::vector<uint16_t> v = SimRawFrameValues(raw, offset);
    if (snr.temporalNoise == 0 && (snr.ridgeAmplitude == 0 || !finger)) return v;
    const int w = std::max(raw.width, 0), h = std::max(raw.height, 0);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            uint16_t& p = v[static_cast<size_t>(r) * static_cast<size_t>(w) + static_cast<size_t>(c)];
            int level = p + SimSnrTemporalNoise(r, c, offset, read, snr.temporalNoise);
            if (finger) level += SimSnrRidge(r, c, snr);
            p = static_cast<uint16_t>(std::clamp(level, 0, 65535));
        }
    return v;
}

// The same frame as the module's answer bytes, high byte first.
inline std::vector<uint8_t> SimSnrFrameBytes(const SimRawFrameDesc& raw, const SimSnrFrameDesc& snr,
                                             uint8_t offset, uint32_t read, bool finger) {
    const std::vector<uint16_t> v = SimSnrFrameValues(raw, snr, offset, read, finger);
    std::vector<uint8_t> bytes(v.size() * 2);
    for (size_t k = 0; k < v.size(); ++k) {
        bytes[2 * k] = static_cast<uint8_t>(v[k] >> 8);
        bytes[2 * k + 1] = static_cast<uint8_t>(v[k] & 0xFF);
    }
    return bytes;
}
