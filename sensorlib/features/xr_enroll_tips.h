// Enrolment tips: whether a new touch shows enough that is new to be kept as
// a sub-template of the finger being enrolled. The new template is verified
// against the finger's most recent sub-templates; a touch that shows nearly
// the same part of the finger at nearly the same angle is refused (-1 too
// much overlap, -2 moderate overlap but too little rotation; 0 enrol).
//
// Callers: the press, slide and offline enrolment flows (through
// ormel_EnrollTipsTemplate) when the tips value of the configuration is not 0.
//
// What always holds:
// - No matcher state changes; the answers are the only output.
// - The decision of each rule is a pure function of (matched, DeltaAng,
//   DeltaOverlap, thresholds): XrTipsRule1Decide, XrTipsRule2Decide,
//   XrTipsRule3Decide. The verification only supplies those measures.
// - A finger id outside 0..4, a missing finger record and a slot at or above
//   the finger's sub-template count are never compared: the answer is 0.
// - Tips value: bits 0-7 the compare window N, bits 16-31 the rule selector
//   (0 rule 2, 1 rule 2 against one slot, other values rule 3).
#pragma once

#include <cstdint>

#include "sensorlib/features/xr_template.h"

// Measures of one comparison under the transform H (sample onto reference).
// Rotation in whole degrees: |H[9]| x 180 / pi + 0.5, truncated (f32).
uint32_t XrTipsDeltaAng(const float* H);
// Pixels (c, r) of the cols x rows grid whose mapped position, rounded by
// + 0.5 and truncation toward zero, lies inside the grid.
uint32_t XrTipsOverlapCount(const float* H, uint32_t cols, uint32_t rows);
// count x 100 / (cols x rows), truncated; 0 for an empty grid.
uint32_t XrTipsDeltaOverlap(uint32_t count, uint32_t cols, uint32_t rows);

// Decisions (0 enrol, -1 overlap too high, -2 rotation too small).
int16_t XrTipsRule2Decide(bool matched, uint32_t deltaAng, uint32_t deltaOverlap, uint32_t overlapLow,
                          uint32_t overlapHigh, uint32_t angleThr);
// Rule 3's bands: limits overlapLow, 60, 70, 80, 90, 100 with the first limit
// at or above overlapHigh replaced by it (top band t), band angle thresholds
// i x angleThr / t below t, angleThr elsewhere.
struct XrTipsBands {
    uint32_t limit[6];
    uint8_t angle[6];
    uint32_t top;  // t
};
XrTipsBands XrTipsRule3Bands(uint32_t overlapLow, uint32_t overlapHigh, uint8_t angleThr);
int16_t XrTipsRule3Decide(bool matched, uint32_t deltaAng, uint32_t deltaOverlap, uint32_t overlapLow,
                          uint32_t overlapHigh, uint8_t angleThr);
// Rule 1 compares count x 100 with overlapThr x cols x rows (no overflow).
int16_t XrTipsRule1Decide(bool matched, uint32_t deltaAng, uint32_t count, uint32_t cols, uint32_t rows,
                          uint32_t overlapThr, uint8_t angleThr);

// The slots the dispatcher compares, in order: slot numbers (1-based) first
// .. last; empty when last < first. Selector 1 gives one slot number.
struct XrTipsWindow {
    int32_t first;
    int32_t last;
};
XrTipsWindow XrTipsPressWindow(uint32_t tipsValue, int32_t enrollIndex);

// Dispatcher of the press flows: 0, -1, -2.
int16_t XrEnrollTipsTemplate(uint32_t tipsValue, const ST_OrmelTemplate* T, int16_t fingerId,
                             int16_t enrollIndex, uint32_t overlapLow, uint32_t overlapHigh,
                             uint8_t angleThr);
// The rules against sub-template j - 1 of finger fingerId (j 1-based).
int16_t XrEnrollTipsTemplate_v2(const ST_OrmelTemplate* T, int16_t fingerId, int16_t j, uint32_t overlapLow,
                                uint32_t overlapHigh, uint8_t angleThr);
int16_t XrEnrollTipsTemplate_v3(const ST_OrmelTemplate* T, int16_t fingerId, int16_t j, uint32_t overlapLow,
                                uint32_t overlapHigh, uint8_t angleThr);
int16_t XrEnrollTipsTemplate_v1(const ST_OrmelTemplate* T, int16_t fingerId, int16_t j, uint32_t overlapThr,
                                uint8_t angleThr);
// Rule 1 over slot numbers 1..n: the first negative answer, else the last
// answer (0 when none ran).
int16_t XrEnrollTipsAllTemplate(const ST_OrmelTemplate* T, int16_t fingerId, int16_t n, uint32_t overlapThr,
                                uint8_t angleThr);
// Slide forms: rules 2 (selector 0) and 3 on the pair (A verified against B),
// run once per index of the window max(0, n - N) .. n - 1.
int16_t XrSlideEnrollTipsTemplate(uint32_t tipsValue, int32_t n, const ST_OrmelTemplate* A,
                                  const ST_OrmelTemplate* B, uint32_t overlapLow, uint32_t overlapHigh,
                                  uint8_t angleThr);
int16_t XrSlideEnrollTipsTemplate_v1(const ST_OrmelTemplate* B, const ST_OrmelTemplate* A,
                                     uint32_t overlapLow, uint32_t overlapHigh, uint8_t angleThr);
int16_t XrSlideEnrollTipsTemplate_v2(const ST_OrmelTemplate* B, const ST_OrmelTemplate* A,
                                     uint32_t overlapLow, uint32_t overlapHigh, uint8_t angleThr);
