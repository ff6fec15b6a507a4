// Helpers of the assessment tests: synthetic finger and no-finger images at a
// sensor size, the chip-id and size globals set for one test and restored.
#pragma once

#include <cstdint>
#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/imagecore/xr_state.h"

namespace assesstest {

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
