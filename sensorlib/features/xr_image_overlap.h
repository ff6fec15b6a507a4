// Image overlap rules: the share of the image grid that a match transform
// keeps inside the frame, and the decision whether a new image shows enough
// of a different region.
//
// Callers: verification (the match-area trace line), the rescan rules of
// identification, the PC and slide enrolments, the result explanation.
//
// What always holds: matchArea is a percent 0..100 of the configured cols x
// rows grid (integer division); the stepped count walks each row in f32 by
// repeated additions (the row starts too) and rounds nothing.
#pragma once

#include <cstdint>

#include "sensorlib/features/xr_template.h"

// Pixels of the grid that H keeps inside it, stepped form.
uint32_t XrSteppedOverlapCount(const float* H, int32_t cols, int32_t rows);
// matchArea of H (stepped form); 0 for null H.
int32_t XrCalImageOverlap(const float* H);
// matchArea of H with each mapped point rounded (x + 0.5 truncated).
int32_t XrCalImageOverlap_v1(const float* H);
// 0 the two images overlap by at least thr percent, 1 less, 2 no match, -1
// for a missing template.
int32_t XrIsGetRequiredImage(const ST_OrmelTemplate* a, const ST_OrmelTemplate* b, uint8_t thr);
// matchArea of the match of b against a; 0 without a match; -1 missing template.
int32_t XrGetImageOverlap(const ST_OrmelTemplate* a, const ST_OrmelTemplate* b);
