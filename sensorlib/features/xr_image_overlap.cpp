// Image overlap rules (see xr_image_overlap.h).
#include "sensorlib/features/xr_image_overlap.h"

#include <cmath>

#include "sensorlib/features/xr_verify.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"

// Measures how much of the sensor grid a match transform keeps inside the frame, as a pixel count,
// a percentage or an enough-overlap answer. The two template functions verify b against a and pass
// the resulting H to the stepped counter. Grid size comes from g_sensor_infor, so it must be set
// before the percentage and template functions run. H acts as two rows of three: x = H[0]c + H[1]r
// + H[2], y = H[3]c + H[4]r + H[5].
uint32_t XrSteppedOverlapCount(const float* H, int32_t cols, int32_t rows) {
    if (H == nullptr || cols <= 0 || rows <= 0) return 0;
    const float fc = static_cast<float>(cols), fr = static_cast<float>(rows);
    uint32_t count = 0;
    float rx = H[2], ry = H[5];
    for (int32_t r = 0; r < rows; ++r) {
        float x = rx, y = ry;
        for (int32_t c = 0; c < cols; ++c) {
            // The test is half-open and unrounded: with 56 columns, x = 55.9 counts while 56.0 and
            // -0.1 do not. A NaN coordinate fails the comparisons and is not counted.
            if (x >= 0.0f && x < fc && y >= 0.0f && y < fr) ++count;
            x += H[0];
            y += H[3];
        }
        rx += H[1];
        ry += H[4];
    }
    return count;
}

namespace {
// Widening to 64 bits comes before the multiplication by 100, so large counts cannot wrap. The
// division truncates: 1567 of 3136 pixels gives 49, not 50.
int32_t AreaPercent(uint32_t count, int32_t cols, int32_t rows) {
    const int64_t grid = static_cast<int64_t>(cols) * rows;
    return grid > 0 ? static_cast<int32_t>(static_cast<int64_t>(count) * 100 / grid) : 0;
}
}  // namespace

int32_t XrCalImageOverlap(const float* H) {
    if (H == nullptr) return 0;
    const int32_t cols = g_sensor_infor.sensor_cols, rows = g_sensor_infor.sensor_rows;
    const int32_t area = AreaPercent(XrSteppedOverlapCount(H, cols, rows), cols, rows);
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s..matchArea = %d\n", "XrCalImageOverlap", area);
    return area;
}

int32_t XrCalImageOverlap_v1(const float* H) {
    if (H == nullptr) return 0;
    const int32_t cols = g_sensor_infor.sensor_cols, rows = g_sensor_infor.sensor_rows;
    uint32_t count = 0;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
            // Adding 0.5 before truncation widens the lower edge: a mapped x of -1.4 becomes -0.9,
            // truncates to 0 and counts, though the stepped count rejects it. At 56 columns, 55.5
            // becomes 56 and falls outside.
            const float fx = H[0] * c + H[1] * r + H[2] + 0.5f;
            const float fy = H[3] * c + H[4] * r + H[5] + 0.5f;
            // Truncation toward zero: (-1, 0) gives 0; what lies beyond -1 or
            // the frame (or is not finite) is outside without converting.
            if (fx > -1.0f && fx < static_cast<float>(cols) && fy > -1.0f && fy < static_cast<float>(rows)) {
                const int32_t x = static_cast<int32_t>(fx), y = static_cast<int32_t>(fy);
                if (x >= 0 && x < cols && y >= 0 && y < rows) ++count;
            }
        }
    }
    const int32_t area = AreaPercent(count, cols, rows);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s..matchArea = %d\n", "XrCalImageOverlap_v1", area);
    return area;
}

int32_t XrIsGetRequiredImage(const ST_OrmelTemplate* a, const ST_OrmelTemplate* b, uint8_t thr) {
    if (a == nullptr || b == nullptr) return -1;
    float H[kXrHMatrixLen] = {};
    const uint16_t score = XrVerifyTwoTemplate(b, a, H, 0);
    // A zero score means no match, so H is not evaluated.
    if (score == 0) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s..mach FAIL! matchNum = %d, ret = 2\n", "XrIsGetRequiredImage",
               0);
        return 2;
    }
    const int32_t cols = g_sensor_infor.sensor_cols, rows = g_sensor_infor.sensor_rows;
    const uint32_t count = XrSteppedOverlapCount(H, cols, rows);
    const int32_t area = AreaPercent(count, cols, rows);
    // Equality is enough: on a 56 x 56 grid, thr 50 needs 1568 pixels. With a zero dimension both
    // sides are 0, so the answer is 0.
    if (static_cast<int64_t>(count) * 100 >= static_cast<int64_t>(thr) * cols * rows) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s..matchNum = %d, matchArea(= %d) > thr(= %d), ret = 0\n",
               "XrIsGetRequiredImage", score, area, thr);
        return 0;
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s..matchNum = %d, matchArea(= %d) < thr(= %d), ret = 1\n",
           "XrIsGetRequiredImage", score, area, thr);
    return 1;
}

int32_t XrGetImageOverlap(const ST_OrmelTemplate* a, const ST_OrmelTemplate* b) {
    if (a == nullptr || b == nullptr) return -1;
    float H[kXrHMatrixLen] = {};
    const uint16_t score = XrVerifyTwoTemplate(b, a, H, 0);
    const int32_t cols = g_sensor_infor.sensor_cols, rows = g_sensor_infor.sensor_rows;
    // No match and an overlap below one percent both give 0 here; XrIsGetRequiredImage keeps them
    // apart.
    const int32_t area = score != 0 ? AreaPercent(XrSteppedOverlapCount(H, cols, rows), cols, rows) : 0;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s..matchNum = %d, matchArea = %d\n", "XrGetImageOverlap", score,
           area);
    return area;
}
