// Slide enrolment version 6: one slide read, thinned to frames that show a
// finger and differ from the frame before them, judged frame by frame; the
// last usable frame (or the single one) is enrolled as one sub-template after
// a speed check on the last two usable frames and the non-finger, tips and
// duplicate checks. When nothing is usable it tells why (area, quality or
// condition, wet finger, moved too fast). The step numbers of the log lines
// (1.1 .. 16.4) follow the flow.
//
// Callers: ormel_Enroll (slide_enroll_en 6), which has refused a null out.
//
// What always holds: the four image stores are fixed 25600-byte blocks, so
// a sensor of more pixels (or sizes of record, buffer set, slide frames and
// matcher that disagree) is refused with -1 before the read; every exit
// records the valid-frame trailer of imageInfoBuf, releases what the call
// allocated (the enrolment template stays when g_lastEnrollTemplate took it)
// and sets g_flowMode to 0.
#pragma once

#include <cstdint>

// 0 enrolled; -1 no memory or sizes refused; -2 refused by XrEnrollByTemplate;
// -3 quality, condition, wetness or no template; -4 physical or valid area;
// -5 read failed or not a finger; -6 tips; -7 enrolled already; -8 no usable
// frame or moved too fast.
int32_t ormel_SlideEnroll_V6(uint8_t fingerId, uint8_t enrollIndex, uint8_t* out);
