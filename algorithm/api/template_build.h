// Sample template building: one 8-bit sample image becomes a sample
// sub-template (jigsaw_t) holding its keypoints, its 1-bit image, the two
// keypoint counts and the invalid-area byte. Enrolment, identification and
// the comparison report call it on the host's isp_buf or a given image.
//
// Always: the record is written only when every step succeeded (the last
// step is the only writer); only the counted keypoint records are copied, so
// the rest of the record's keypoint area keeps its bytes; all scratch comes
// from the arena and is released on every path.
#pragma once

#include <cstdint>

#include "algorithm/api/subtpl_record.h"

// 0 built; -1 a null argument, a record without its keypoint area or image,
// exhausted arena, or a failed quality measure, enhancement, keypoint step or
// binarisation; -3 quality below min_quality, -4 valid area below
// min_valid_area (both only with quality_gate set).
int32_t build_template(const uint8_t* p_image_buf, jigsaw_t* enroll_tpl);
