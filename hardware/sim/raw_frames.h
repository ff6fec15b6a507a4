// The simulated module's 16-bit raw frames for the bad-point tests.
//
// Each pixel reads a base level plus the DAC offset times a response, plus a
// small deterministic noise, so the difference between the frame at offset 0
// and the frame at the DAC step is about step x response everywhere. Faults
// are laid over it: a dead pixel reads 0, a hot pixel the top of the 12-bit
// range, a stuck pixel the same level at every offset (a difference of 0).
// Clusters are blocks of stuck pixels. Frames are delivered as the module
// sends them: two bytes a pixel, high byte first. Pure: a function of the description
// and the offset. Header-only, so the tests of the search use the same frames
// as the simulated module without linking it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

enum class SimRawFaultKind { Dead, Hot, Stuck };

struct SimRawFault {
    int row = 0, col = 0;
    SimRawFaultKind kind = SimRawFaultKind::Dead;
};

struct SimRawFrameDesc {
    int width = 64, height = 80;
    uint16_t base = 3000;    // level at offset 0
    uint16_t response = 50;  // added per unit of DAC offset
    uint16_t noise = 20;     // pixels vary by at most this much
    std::vector<SimRawFault> faults;
};

// Noise of a pixel: a hash of its position and the offset, so a frame is the
// same at every read.
inline int SimRawNoise(int row, int col, int offset, int amplitude) {
    if (amplitude <= 0) return 0;
    uint32_t x = static_cast<uint32_t>(row) * 73856093u ^ static_cast<uint32_t>(col) * 19349663u ^
                 static_cast<uint32_t>(offset) * 83492791u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return static_cast<int>(x % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
}

// Adds a rows x cols block of faults of one kind with its top-left corner at (row, col).
inline void SimRawAddBlock(SimRawFrameDesc& desc, int row, int col, int rows, int cols,
                           SimRawFaultKind kind) {
    for (int r = row; r < row + rows; ++r)
        for (int c = col; c < col + cols; ++c) desc.faults.push_back({r, c, kind});
}

// The frame at the given DAC offset as width x height 16-bit values.
inline std::vector<uint16_t> SimRawFrameValues(const SimRawFrameDesc& s, uint8_t offset) {
    const int w = std::max(s.width, 0), h = std::max(s.height, 0);
    std::vector<uint16_t> v(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            int level = s.base + offset * s.response + SimRawNoise(r, c, offset, s.noise);
            v[static_cast<size_t>(r) * static_cast<size_t>(w) + static_cast<size_t>(c)] =
                static_cast<uint16_t>(std::clamp(level, 0, 65535));
        }
    for (const SimRawFault& f : s.faults) {
        if (f.row < 0 || f.row >= h || f.col < 0 || f.col >= w) continue;
        uint16_t& p = v[static_cast<size_t>(f.row) * static_cast<size_t>(w) + static_cast<size_t>(f.col)];
        switch (f.kind) {
            case SimRawFaultKind::Dead:
                p = 0;
                break;
            case SimRawFaultKind::Hot:
                p = 4095;
                break;
            case SimRawFaultKind::Stuck:
                p = s.base;
                break;
        }
    }
    return v;
}

// The same frame as the module's answer bytes, high byte first.
inline std::vector<uint8_t> SimRawFrameBytes(const SimRawFrameDesc& s, uint8_t offset) {
    const std::vector<uint16_t> v = SimRawFrameValues(s, offset);
    std::vector<uint8_t> bytes(v.size() * 2);
    for (size_t k = 0; k < v.size(); ++k) {
        bytes[2 * k] = static_cast<uint8_t>(v[k] >> 8);
        bytes[2 * k + 1] = static_cast<uint8_t>(v[k] & 0xFF);
    }
    return bytes;
}
