// Line-offset tables (see xr_line_offsets.h), filled by a static initialiser
// in single precision so they match the stated rounding bit for bit.
#include "sensorlib/enhance/xr_line_offsets.h"

#include <cmath>

namespace {

struct Tables {
    int8_t x[180 * kXrLineSteps + 12];
    int8_t y[180 * kXrLineSteps + 12];
    Tables() : x{}, y{} {
        for (int a = 0; a < 180; ++a) {
            const float rad = static_cast<float>(a) * 3.14159265f / 180.0f;
            const float c = std::cos(rad), s = std::sin(rad);
            for (int k = 1; k <= kXrLineSteps; ++k) {
                x[a * kXrLineSteps + k - 1] = static_cast<int8_t>(std::round(static_cast<float>(k) * c));
                y[a * kXrLineSteps + k - 1] = static_cast<int8_t>(std::round(static_cast<float>(k) * s));
            }
        }
    }
};

const Tables& Get() {
    static const Tables t;
    return t;
}

}  // namespace

const int8_t* const XrLineOffsetX = Get().x;
const int8_t* const XrLineOffsetY = Get().y;
