// Synthetic finger images for the ridge and texture enhancement tests, as 8-
// and 16-bit packed buffers, and a test clock for the timing lines.
#pragma once

#include <cstdint>
#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/imagecore/xr_log.h"

namespace enhtest {

using Words = std::vector<uint16_t>;

inline std::vector<uint8_t> Finger8(int rows, int cols, int finger = 3, int impression = 1) {
    fingers::ImpressionDesc d;
    d.rows = rows;
    d.cols = cols;
    return fingers::Impression(finger, impression, d).pixels;
}

inline Words Finger16(int rows, int cols, int finger = 3, int impression = 1) {
    const auto p = Finger8(rows, cols, finger, impression);
    return Words(p.begin(), p.end());
}

// A clock that advances 2 ms a reading, with timing on, while it lives.
class TestClock {
  public:
    TestClock() {
        now() = 0;
        ormel_print_func_time = 1;
        g_pfnGetTimeMs = &Tick;
    }
    ~TestClock() {
        ormel_print_func_time = 0;
        g_pfnGetTimeMs = nullptr;
    }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

  private:
    static int32_t& now() {
        static int32_t t = 0;
        return t;
    }
    static int32_t Tick() { return now() += 2; }
};

}  // namespace enhtest
