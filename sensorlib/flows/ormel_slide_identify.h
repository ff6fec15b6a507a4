// Slide identification: the identification that ormel_Identify runs while a
// slide enrolment version 1 to 5 is switched on. A short loop of passes over
// the algorithm image (g_fpImageBufAlg) as it stands at each pass: check the
// image (non-finger predictor when switched on, quality record, area), build a
// sub-template, apply the overlap rule from the second pass on, match against
// the enrolled fingers. It reads no image itself, has no move check,
// enhancement, fake-finger check, final reason, result callback or
// optimisation level.
//
// Callers: ormel_Identify (identification entry), the host directly.
//
// What always holds: g_flowMode is 2 while a pass runs and 0 on every exit;
// the interrupt mode of the configuration is 0 during further passes and back
// at its entry value on exit; the flow refuses (-1) before anything unless the
// image sizes agree (XrFlowImageBytes); the saved-image list of the slide reads is
// empty and both working templates are released on every exit. The outs are
// written only with a match.
#pragma once

#include <cstdint>

// 0 match (finger id and update flag written); -1 bad input (null out, no
// configuration, sizes that disagree) or a sub-template cannot be created; -2
// no match after the last pass; -4 area at most the identify area threshold at
// the last pass; -5 not a finger or no quality record; or the failure code of
// template building.
int32_t ormel_SildeIdentify(uint8_t* fingerId, uint8_t* updateFlag);
