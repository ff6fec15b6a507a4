// Slide enrolment version 7 and the enrolment of all kept enrolment images.
// Version 7 follows version 6 step for step without the physical-area and
// wetness tests and the per-frame imageInfoBuf records; it runs the
// enrolment non-finger check on every path that picks an image, judges a run
// whose frames are all rejected by their best quality and best valid area,
// and after most failures re-examines the slide's raw frames pair by pair
// (XrEnrollSpeedFastJustify), turning the failure into -8 when a pair
// disagrees. ormel_SlideEnrollAllImage enrols every image of the enrol-image
// list into one finger and empties the list.
//
// Callers: ormel_Enroll (slide_enroll_en 7); the host (after versions 4 and
// 5 collected images).
//
// What always holds: as version 6 (fixed 25600-byte chosen store, sizes
// refused with -1 before the read, g_flowMode 0 after every exit);
// imageInfoBuf stays cleared. ormel_SlideEnrollAllImage always ends with the
// enrol-image and template lists empty and g_lastEnrollTemplate released.
#pragma once

#include <cstdint>

// Version 6's codes; -2 also when every frame was rejected though the best
// quality and best valid area passed; -8 also when the closing check found a
// pair of frames that disagree.
int32_t ormel_SlideEnroll_V7(uint8_t fingerId, uint8_t enrollIndex, uint8_t* out);
// The number of images enrolled when at least one was; else -1 (no template
// record, an empty list or sizes that disagree) or the last image's failure
// (XrGetTemplate's code, or -2 refused by XrEnrollByTemplate).
int32_t ormel_SlideEnrollAllImage(uint8_t fingerId);
