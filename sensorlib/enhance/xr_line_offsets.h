// Line-offset tables of the oriented maximum filters.
//
// XrLineOffsetX / XrLineOffsetY: 180 x 25 signed bytes (then 12 zero bytes):
// entry a * 25 + k - 1 is round(k cos a) / round(k sin a) of the k-th point of
// a line at a degrees (0 along x, angles growing toward +y), computed in
// single precision with ties away from zero (3 sin 30 = 1.5 gives 2). Built
// once at load; used by the envelope stretches of the small-image chain and
// of the oriented envelope enhancement.
#pragma once

#include <cstdint>

inline constexpr int32_t kXrLineSteps = 25;
extern const int8_t* const XrLineOffsetX;
extern const int8_t* const XrLineOffsetY;
