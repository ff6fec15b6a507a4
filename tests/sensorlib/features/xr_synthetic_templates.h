// Synthetic templates of the matching tests: the quick template of one
// impression of a synthetic finger, posed as every matching test takes it
// (rotation up to 8 degrees, shift up to 8 pixels, no elastic distortion,
// seed 3), so that genuine pairs register and impostors do not.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/features/xr_template.h"
#include "sensorlib/features/xr_template_build.h"

namespace xrtest {

// The pose every matching test takes an impression in, at rows x cols.
inline fingers::ImpressionDesc MatcherPose(int rows, int cols) {
    fingers::ImpressionDesc d;
    d.rows = rows;
    d.cols = cols;
    d.maxRotationDeg = 8;
    d.maxShift = 8;
    d.seed = 3;
    d.distortion = 0.0;
    return d;
}

// A new sub-template holding the quick template of impression `imp` of
// `finger` at rows x cols; *image receives the impression. The caller
// releases the template.
inline ST_OrmelTemplate* QuickTemplateOfImpression(int finger, int imp, int rows, int cols,
                                                   fingers::GreyImage* image) {
    *image = fingers::Impression(finger, imp, MatcherPose(rows, cols));
    ST_OrmelTemplate* t = XrCreateSubTemplate();
    EXPECT_NE(t, nullptr);
    if (t == nullptr) return nullptr;
    std::vector<uint8_t> work = image->pixels;
    EXPECT_EQ(XrGetQuickTemplate(work.data(), t), 0);
    return t;
}

// Marks as valid exactly the contact pixels of `image` (cols wide) in its first
// keepRows rows.
inline void KeepContactPixels(ST_OrmelTemplate* t, const fingers::GreyImage& image, int keepRows, int cols) {
    std::memset(t->templatePixValid, 0, t->maskBufSize);
    for (int i = 0; i < keepRows * cols; ++i)
        if (image.contact[i]) t->templatePixValid[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
}

}  // namespace xrtest
