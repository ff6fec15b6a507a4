// Offline evaluation: enrol, identify and compare operations that take their
// input from the host instead of the sensor, for measuring false rejection and
// false acceptance rates on recorded data: an 8-bit image of the configured
// size, or one sub-template in its stored byte form (header size word 485,
// header, features, bit image, mask; see xr_tpl_data.h). They run the live
// flows' decisions and report the same result codes, but keep no rescan
// history and write no image-info entries.
//
// Callers: the host and the evaluation program (bench/sensorlib/flows/).
//
// What always holds:
// - Every template record and buffer made here is released on every path; a
//   refused image or template never changes the finger records.
// - Template data are read with the u16 size given and nothing past it; a
//   record that does not fit its size is refused.
// - A sub-template written for the host goes into a buffer whose capacity the
//   host gives in *tplSize on entry; below the template's size the call is
//   refused (-1) and nothing is written; on success *tplSize is the byte count.
// - An operation that copies images refuses (-1, nothing copied) unless the
//   configuration record, the image buffer set and the matcher agree on the
//   image size (XrFlowImageBytes, the intake's size rule).
// - g_flowMode is 0 again when an operation returns. gOfflineMode is set to 1
//   by ormel_GetFpImageAndTpl, ormel_EnrollFrrFarByTpl, ormel_IdentifyFrrFarByTpl
//   and ormel_VerifyTwoTemplate and cleared only by the configuration record's
//   creation and resource destruction.
//
// What the matcher keeps across calls (so results of a run that does not reset
// depend on the order of its attempts): the match-priority rings of recent
// fingers and sub-templates, the update sample, the automatic match level's
// success and failure counts (with the adjust-match switch on), the abnormal-
// image count, g_lastEnrollTemplate and the finger records themselves. An
// evaluation that wants independent attempts reloads the finger's stored bytes
// before each attempt (ormel_DeleteFingerTemplate, which also empties finger
// 0's priority entries, then ormel_IniAlgTplData) with the adjust-match switch
// and the update off.
#pragma once

#include <cstdint>

// Sub-template from an image (no quality record; the image is not changed).
// 0; -1 a null argument, an image size the record, buffer set and matcher
// disagree on, or a capacity below the template's size; -2 no memory for the
// template record; -3 template building failed.
int32_t ormel_GetImageTemplate(const uint8_t* image, uint32_t* tplSize, uint8_t* tplData);

// Score of a sample against a template, both in stored form; with a first
// score between 0 and the threshold (both exclusive) the reverse match is
// tried too and the higher score kept (H then the inverse of the reverse
// transform). H (10 values) may be null. 0 score >= threshold; -1 null data or
// no memory; -2 no match; -3 unreadable sample; -4 unreadable template.
int32_t ormel_VerifyTwoTemplate(uint16_t sampleSize, const uint8_t* sampleData, uint16_t templateSize,
                                const uint8_t* templateData, uint32_t scoreThreshold, float* H);

// Percent of the rows x cols grid points that the transform M (6 values:
// x' = M0 x + M1 y + M2, y' = M3 x + M4 y + M5, rounded half up by truncating
// value + 0.5) keeps inside the grid; 0 for null M or an empty grid.
uint32_t ormel_GetTransformOverlap(uint16_t rows, uint16_t cols, const float* M);

// Enrols a stored sub-template as sub-template enrollIndex of fingerId, after
// the tips and duplicate checks the settings ask for. 0; -1 unreadable data or
// no memory; -2 the enrolment was refused; -6 the tips check says the sample
// adds too little; -7 the sample matches an enrolled finger.
int32_t ormel_EnrollFrrFarByTpl(uint8_t fingerId, uint8_t enrollIndex, const uint8_t* tplData,
                                uint16_t tplSize);

// Identifies a stored sub-template against the enrolled fingers. *fingerId =
// 255 and *updateFlag = 0 first; then the low bytes of what the match gave.
// 0 matched; -1 a null argument, unreadable data or no memory; -2 no match.
int32_t ormel_IdentifyFrrFarByTpl(uint8_t* fingerId, uint8_t* updateFlag, uint16_t tplSize,
                                  const uint8_t* tplData);

// Forwards to XrLoadCurrentUpdateTemplate.
int32_t ormel_LoadCurrentUpdateTemplate(uint16_t fingerId, uint16_t templateId, uint16_t size,
                                        const uint8_t* data);

// Image operations (the image is cols x rows of the configured size; the
// current image buffer receives it, the algorithm buffer a copy that template
// building may change). Results: 0; -1 a null image, sizes that disagree or no
// memory; -2 bad-pixel repair failed, enrolment refused or no match; -3
// quality below its threshold; -4 area below its threshold; -5 not a finger
// or no usable quality; -6 the tips check refused; -7 already enrolled; other
// negative values are template building's.
//
// Enrols the image as the next sub-template of finger 0 (index
// gFrrFarEnrollIndex, advanced by each acceptance; ormel_DeleteFingerTemplate
// and ormel_ResetFrrFarEnrollIndex set it to 0). Tips before duplicate check.
int32_t ormel_Enroll_frr_far(const uint8_t* image);
// The same on the finger and index given (duplicate before tips, quality
// before the non-finger predictor); fills gEnrollDebugInfo.
int32_t ormel_EnrollByImage(uint8_t fingerId, uint8_t enrollIndex, const uint8_t* image);
// Identifies the image against the enrolled fingers with the verify
// thresholds, the improve-feature and enhancement retries; a match leaves the
// image in both reserve buffers. Writes g_lastIdentifyRet and g_lastMatchRet.
int32_t ormel_Identify_frr_far(const uint8_t* image);
// The same with the host's flow mode for the first match, thresholds 0 under
// force-identify, no non-finger predictor, and a failure after the quality
// record explained with the configured thresholds (-5 cond, -4 area and
// quality, -3 quality, -4 area). Null arguments: -1 with nothing written
// (g_lastMatchRet kept). *fingerId 255 and *updateFlag 0 unless matched.
int32_t ormel_IdentifyByImage(const uint8_t* image, uint8_t flowMode, uint8_t* fingerId, uint8_t* updateFlag);
// The image the host left in the current buffer, checked as an enrolment
// (mode 0) or identification (mode 1) image (any other mode: thresholds 0),
// copied to image (cols x rows) and its sub-template written into tplData
// under the capacity contract above. 0, -1, -3, -4, -5 or template building's code.
int32_t ormel_GetFpImageAndTpl(uint8_t mode, uint8_t* image, uint8_t* tplData, uint32_t* tplSize);
