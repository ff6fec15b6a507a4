// Slide enrolment versions 4 and 5: they enrol nothing but collect the
// images worth enrolling in the enrol-image list and keep the quick template
// of the newest accepted image in g_lastEnrollTemplate, against which the
// next call measures how far the finger moved (the overlap rule). Version 4
// judges the single image in the current buffer; version 5 reads one slide,
// trims it as version 1 does, applies the overlap and duplicate rules to its
// first frame and judges the slide's speed by the overlap of its first and
// last frame. ormel_SlideEnrollAllImage enrols what they collected.
//
// Callers: ormel_Enroll (slide_enroll_en 4, 5) with the enrol index alone.
//
// What always holds: a refused call appends nothing to the enrol-image list
// and leaves g_lastEnrollTemplate as it was; every template record not handed
// to g_lastEnrollTemplate is released; g_flowMode is 0 after every exit.
// Version 5 leaves the trimmed frames in the saved-image list.
#pragma once

#include <cstdint>

// 0 accepted; -1 no memory or sizes that disagree; -3 quality; -4 area; -5 no
// quality or not a finger; -6 overlaps the kept template by the slide overlap
// threshold or more (the image is kept in g_forceEnrollBuf); -7 enrolled
// already; XrGetQuickTemplate's code.
int32_t ormel_SlideEnroll_V4(uint8_t enrollIndex);
// k >= 1 images collected (2 for a single usable frame while two or more
// enrolments remain); 0 a sampled fast slide with nothing remaining; -1 no
// memory, sizes that disagree or no usable frame; -5 the slide read failed;
// -6 the first frame overlaps the kept template too much; -7 enrolled
// already; -8 a fast slide while fast-slide acceptance is off;
// XrGetQuickTemplate's code.
int32_t ormel_SlideEnroll_V5(uint8_t enrollIndex);
// Fast-slide acceptance of version 5 (0 at creation: a fast slide is refused).
void ormel_SetSlideEnrollFastEn(uint8_t v);
