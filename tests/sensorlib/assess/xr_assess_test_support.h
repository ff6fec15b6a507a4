// Helpers of the assessment tests: synthetic finger and no-finger images at a
// sensor size, the chip-id and size globals set for one test and restored, and
// the 8 x 8 blocks of the quality tests' hand-made images.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/imagecore/xr_state.h"

namespace assesstest {

// An 8 x 8 block whose eight rows are alike, given by its eight column values.
using Block = std::array<uint8_t, 8>;

// The block variance over its 64 pixels, (8 sum(p^2) - sum(p)^2) / 64.
inline float BlockVariance(const Block& b) {
    int32_t s = 0, q = 0;
    for (uint8_t v : b) {
        s += v;
        q += v * v;
    }
    return static_cast<float>(8 * q - s * s) / 64.0f;
}

// Ten blocks, each exactly at the lower bound of one variance bin: 5000
// (weight 10), 30 (1), 800 (5), 100 (2), 1200 (5), 200 (3), 2000 (8), 400 (4),
// 600 (4), 3200 (8); side by side, neighbouring blocks differ enough in level
// that every 9 x 9 window has a sample variance above 100.
inline const std::array<Block, 10> kBlocksAtBinBounds = {{{1, 149, 11, 159, 11, 149, 19, 149},
                                                          {188, 204, 194, 198, 194, 204, 198, 204},
                                                          {66, 130, 74, 130, 74, 130, 82, 130},
                                                          {183, 209, 189, 203, 189, 209, 193, 209},
                                                          {37, 114, 46, 110, 46, 114, 47, 114},
                                                          {174, 213, 185, 201, 185, 213, 196, 213},
                                                          {54, 145, 59, 157, 59, 145, 64, 145},
                                                          {167, 219, 179, 207, 179, 219, 187, 219},
                                                          {44, 104, 56, 96, 56, 104, 60, 104},
                                                          {0, 120, 8, 118, 8, 120, 10, 120}}};

struct SensorSize {
    int cols;
    int rows;
};

// The configured sensor sizes the quality variants meet (cols x rows).
inline const std::vector<SensorSize>& SensorSizes() {
    static const std::vector<SensorSize> sizes = {{80, 128}, {80, 64}, {96, 96},
                                                  {64, 80},  {56, 56}, {50, 50}};
    return sizes;
}

inline std::vector<uint8_t> Finger(int cols, int rows, int finger = 3, int impression = 0,
                                   bool partial = false, bool wet = false) {
    fingers::ImpressionDesc d;
    d.rows = rows;
    d.cols = cols;
    d.partial = partial;
    d.wet = wet;
    d.seed = 7;
    return fingers::Impression(finger, impression, d).pixels;
}

inline std::vector<uint8_t> NoFinger(fingers::NoFingerKind kind, int cols, int rows) {
    return fingers::NoFinger(kind, rows, cols, 5).pixels;
}

// Sets the chip id and the configured size for one scope.
class ChipScope {
  public:
    ChipScope(uint16_t chip, int cols, int rows)
        : chip_(g_chipId), cols_(g_sensor_infor.sensor_cols), rows_(g_sensor_infor.sensor_rows) {
        g_chipId = chip;
        g_sensor_infor.sensor_cols = cols;
        g_sensor_infor.sensor_rows = rows;
    }
    ~ChipScope() {
        g_chipId = chip_;
        g_sensor_infor.sensor_cols = cols_;
        g_sensor_infor.sensor_rows = rows_;
    }
    ChipScope(const ChipScope&) = delete;
    ChipScope& operator=(const ChipScope&) = delete;

  private:
    uint16_t chip_;
    int32_t cols_;
    int32_t rows_;
};

}  // namespace assesstest
