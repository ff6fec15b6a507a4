// Identification entry and press identification, and the calls a host makes
// after an identification: result accessors, the enrolment debug text,
// finger deletion and the template update with its small-area rule.
//
// ormel_Identify chooses slide identification (slide enrolment 1 to 5) or
// press identification, hands the result to the automatic match level and
// returns it. ormel_NoneSlideIdentify runs the capture loop: up to the rescan
// count of captures through the image intake (each capture is what the
// current image buffer holds when the intake runs; the host refills it between
// captures, e.g. from the finger-status callback), capture checks (move check,
// quality, area, template overlap), a sub-template per valid capture, the
// match, the improve-feature and enhancement retries and the fake-finger
// checks; then the final reason, the result callback, the overlap and the
// optimisation level.
//
// Callers: the host (the test library registers no callback and runs none of
// this).
//
// What always holds:
// - g_flowMode is 2 for the first capture, 5 from the second, 4 from every
//   later capture and after every verification, and 0 on every exit; the
//   interrupt mode is 0 during rescans and back at its entry value on exit.
// - Both working templates are released and the enrolment-image list is empty
//   on every exit; nothing the flow allocates outlives the call.
// - The outs keep 255 and 0 unless a verification matched (or an optimisation
//   level accepted a finger id 0 to 4).
// - An optimisation level never overturns a fake-finger verdict (-20).
// - The pair fake-finger check reads a stored image only for a matched finger
//   0..4 and a sub-template id below the finger's stored count, at most 9216
//   pixels; otherwise it is skipped (logged).
// - Sizes: the flows work at cols x rows of the record and refuse (-1, nothing
//   copied) when record, buffer set and matcher disagree
//   (XrFlowImageBytes).
#pragma once

#include <cstdint>

#include "sensorlib/flows/ormel_slide_identify.h"
#include "sensorlib/imagecore/xr_state.h"

extern uint8_t g_identifyOverlap;    // image overlap (percent) of the last press identification (0)
extern uint32_t g_abnormalImageCnt;  // abnormal captures in a row, over identifications (0)

// 0 match; -1 null out (or the flow's -1); otherwise the flow's failure. The
// outs start at 255 and 0; the fake-finger rate starts at 0.
int32_t ormel_Identify(uint8_t* fingerId, uint8_t* updateFlag);
// Press identification. 0 match; -1 null out, sizes that disagree, no memory,
// a failed wet measure with a result callback; -2 no match or finger off; -3
// poor quality; -4 too little area; -5 not a finger or too wet (cond); -8 the
// intake failed; -20 fake finger. (-9, -11 and template-building codes are
// turned into the final reason before return.)
int32_t ormel_NoneSlideIdentify(uint8_t* fingerId, uint8_t* updateFlag);
// 1 the first and the last image of the enrolment-image list correlate above
// the cover threshold (the finger did not move); 0 it moved or fewer than
// three images; -1 no memory.
int32_t ormel_CheckIdentifyImageMove(void);
// Applies the waiting result (g_lastIdentifyRet) to the automatic match level
// once, then marks none waiting (-2).
void ormel_UpdateAutoMatchLevel(void);

uint32_t ormel_GetVerifyScore(void);
void ormel_ClearVerifyScore(void);
uint32_t ormel_GetVerifyFingerId(void);
// Sets the matcher's finger id to 255 (none); 0 would name finger 0.
void ormel_ClearVerifyFingerId(void);
// Writes g_identifyOverlap to *out (when not null) and returns it.
uint32_t ormel_GetIdentifyOverlap(uint32_t* out);
void ormel_ClearIdentifyOverlap(void);
void ormel_ClearFakeFingerRate(void);
// Second entry points of the match debug text and its reset.
const char* ormel_GetMatchDebugTextFwd(uint32_t* length);
void ormel_ResetMatchDebugInfoFwd(void);

inline constexpr uint32_t kXrEnrollDebugTextBytes = 1024;
// Renders gEnrollDebugInfo as eight lines, writes the length, then sets every
// byte of the record to 0xFF. Null (nothing touched) for a null length.
const char* ormel_GetEnrollDebugText(uint32_t* length);

// Empties finger 0..4: the current enrolment template, the enrolment-image,
// template and rescan lists, its optimisation history and stored images, its
// record (XrDeleteFingerTemplate's 0). -1 for an id above 4, nothing touched.
int32_t ormel_DelFinger(uint8_t fingerId);
// Learns the sample the last identification kept into its finger. 0 updated;
// -1 null out, or (small-area switch off, not offline) a current image whose
// cond is at most the identify cond threshold or has no quality; else the
// template update's code (-2 no update needed). *fingerId gets 255 or the
// finger. With fake-finger method 1 the current image replaces the stored
// image of the slot written.
int32_t ormel_UpdateTemplate(uint8_t updateFlag, uint8_t* fingerId);
