// The public enrolment step: ormel_Enroll runs, once per touch, the flow the
// slide-enrolment setting selects (slide_enroll_en 1 to 7: slide versions 1
// to 7; any other value the press flow) and records the outcome in the
// enrolment debug record gEnrollDebugInfo.
//
// Callers: the host, once per touch, with enrol indexes 0, 1, 2, ... for one
// finger id.
//
// What always holds: a null progress changes nothing (-1); otherwise
// *progress, g_lastPredictRate (the fake-finger rate) and the feature counts
// start at 0, the debug record starts as all 0xFF and ends with the call's
// finger, index, feature counts, sub-template count and result.
#pragma once

#include <cstdint>

// The selected flow's result (the press flow's or a slide version's codes);
// -1 for a null progress.
int32_t ormel_Enroll(uint8_t fingerId, uint8_t enrollIndex, uint8_t* progress);
