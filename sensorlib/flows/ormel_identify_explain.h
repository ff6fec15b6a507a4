// Identify result explanation: after a failed identification the host asks
// why, and these two calls look again at the images of the attempt (the
// enrolment-image list), clean the list of empty and unmoved images and turn
// the result into the most telling reason: -8 the finger moved too fast, -5
// no finger, -4 too little area, -3 poor quality, condition or a wet finger,
// -2 an ordinary failure. Both fill imageInfoBuf with a line per image, the
// valid count and score, and the valid-image index table.
//
// Callers: the host, after press identification (which leaves its captures
// in the list only while it runs) or slide enrolment version 6 (which appends
// the chosen image of each attempt). Neither call keeps state of its own.
//
// What always holds: every path but the first form's shortcut for result 0
// records the index table with the identify area and quality thresholds and
// releases both sub-templates and the work image; a failed allocation returns
// the given result unchanged; the list keeps only the images that passed the
// cleaning steps, renumbered from 1. The list's images, the current and
// algorithm buffers and the matcher's templates must agree on cols x rows of
// the configuration record (-1, nothing touched, otherwise).
#pragma once

#include <cstdint>

// The full form: physical area, wet percentage, enhanced condition, and the
// speed judged by the template overlap of the first and the last image.
// Result 0 is returned at once.
int32_t ormel_GetIdentifyResultInfo(int32_t result);

// The dirty-threshold form (ormel_SetDirtyParameter: area, quality, cond),
// speed by the pairwise slide check; explains every result, 0 included.
int32_t ormel_GetIdentifyResultInfo_v2(int32_t result);
