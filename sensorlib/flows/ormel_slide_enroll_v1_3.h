// Slide enrolment versions 1, 2 and 3. Version 1 reads one slide, trims its
// saved frames (leading blank frames, near copies, trailing frames of too
// little area), picks evenly spaced frames and enrols each as a sub-template
// of the finger; version 2 also drops the frames that resemble the frame the
// read left in the algorithm buffer; version 3 reads nothing and enrols the
// image in the current buffer after its quality, area, non-finger, tips and
// duplicate checks.
//
// Callers: ormel_Enroll (slide_enroll_en 1, 2, 3), which has refused a null
// out and set *out to 0; the flows hand out only to XrEnrollByTemplate.
//
// What always holds: g_flowMode is 1 while a flow runs and 0 after every
// exit; versions 1 and 2 leave the saved-image list empty; each call
// releases its template record and work image on every exit. Results: see
// the comment of each entry.
#pragma once

#include <cstdint>

// Versions 1 and 2: k > 0 sub-templates added; 0 nothing picked (remaining or
// the per-slide maximum 0); -1 no memory, sizes that disagree or no usable
// frame; -2 / XrGetTemplate's code: the last pick failed and nothing was
// added; -5 the slide read failed; -7 the finger is enrolled already.
int32_t ormel_SlideEnroll_V1(uint8_t fingerId, uint8_t enrollIndex, uint8_t* out);
int32_t ormel_SlideEnroll_V2(uint8_t fingerId, uint8_t enrollIndex, uint8_t* out);
// Version 3: 0 enrolled; -1 no memory or sizes that disagree; -2 refused by
// XrEnrollByTemplate; -3 quality; -4 area; -5 no quality or not a finger;
// -6 tips (the image is kept in g_forceEnrollBuf); -7 enrolled already;
// XrGetTemplate's code.
int32_t ormel_SlideEnroll_V3(uint8_t fingerId, uint8_t enrollIndex, uint8_t* out);
