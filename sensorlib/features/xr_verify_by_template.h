// Matching against the enrolled fingers and enrolment by template.
// XrVerifyByTemplate finds the finger a sample belongs to: it tries the
// sub-templates of the five fingers in the order learned from recent
// successes (gOrmelMatchPriority), verifies each forward and, for a weak
// match, in reverse, accepts the first candidate whose score reaches the
// verify far level's threshold, and as a last resort registers the pairs of
// several weak matches of one finger together. XrEnrollByTemplate adds a
// sample as the next sub-template of a finger with its relations to the
// earlier ones. XrLoadCurrentUpdateTemplate loads a stored sub-template as
// the sample of the next update.
//
// Callers: the identification and enrolment flows, offline evaluation, the
// template update (through the kept sample).
//
// What always holds:
// - The result globals (gVerifyScores, gVerifyFingerId, ...) describe the
//   last XrVerifyByTemplate call; they are reset at its start.
// - A match is never accepted without a finger: the best finger and slot
//   start at 255 and only a verified candidate sets them.
// - Everything a match reports (H, gVerifyHMatrix, gVerifyFingerId,
//   gVerifyTemplateId, gVerifyScores, the point ratios and the debug record)
//   is the accepted candidate's: a candidate the cross check rejects leaves
//   the search, and the next best one is reported even at or below its score.
// - XrEnrollByTemplate writes slot n = the finger's count and nothing else;
//   a failure after the copy takes the slot back (count and slot as before).
// - Finger ids outside 0..4 and slots outside 0..95 never index a record.
#pragma once

#include <cstdint>

#include "sensorlib/features/xr_template.h"

// 0 match (*fingerId, *updateFlag, H set); -1 no match or bad input.
int32_t XrVerifyByTemplate(const ST_OrmelTemplate* sample, uint16_t* fingerId, uint16_t* updateFlag,
                           float* H);
// 0, or -1 (bad argument, an index other than the finger's count, a full
// finger, no memory).
int16_t XrEnrollByTemplate(const ST_OrmelTemplate* sample, uint16_t fingerId, int16_t enrollIndex,
                           uint8_t* reservedOut);
// 0; -1 bad id, no memory or a failed copy; -2 unreadable stored data (the
// kept sample unchanged).
int32_t XrLoadCurrentUpdateTemplate(uint16_t fingerId, uint16_t templateId, uint16_t size,
                                    const uint8_t* data);
// Mutual nearest-point pairing of a's and b's features under H (a to b):
// nine percentages per set and over both sets (-1.0 for an empty
// denominator). 0; -1 bad input or a template without features; -2 no memory.
int32_t XrCalMatchPointRatio(const ST_OrmelTemplate* a, const ST_OrmelTemplate* b, uint32_t cols,
                             uint32_t rows, const float* H, float* ratio);
// The multi-area acceptance of a group registration of m pairs.
bool XrMultiAreaAccept(uint8_t adjustMatchEn, uint32_t m, uint32_t thr, uint8_t continueSucessMatchNum,
                       float groupRatio);
