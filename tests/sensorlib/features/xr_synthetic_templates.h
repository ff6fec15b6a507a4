// Synthetic templates of the matching tests: the quick template of one
// impression of a synthetic finger, posed as every matching test takes it
// (rotation up to 8 degrees, shift up to 8 pixels, no elastic distortion,
// seed 3), so that genuine pairs register and impostors do not.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/features/xr_template.h"
#include "sensorlib/features/xr_template_build.h"

namespace xrtest {

// A new sub-template holding the quick template of impression `imp` of
// `finger` at rows x cols; *image receives the impression. The caller
// releases the template.
inline ST_OrmelTemplate* QuickTemplateOfImpression(int finger, int imp, int rows, int cols,
                                                   fingers::GreyImage* image) {
    fingers::ImpressionDesc d;
    d.rows = rows;
    d.cols = cols;
    d.maxRotationDeg = 8;
    d.maxShift = 8;
    d.seed = 3;
    d.distortion = 0.0;
    *image = fingers::Impression(finger, imp, d);
    ST_OrmelTemplate* t = XrCreateSubTemplate();
    EXPECT_NE(t, nullptr);
    if (t == nullptr) return nullptr;
    std::vector<uint8_t> work = image->pixels;
    EXPECT_EQ(XrGetQuickTemplate(work.data(), t), 0);
    return t;
}

}  // namespace xrtest
