// Sliding-window extremes along one row of floats: output j is the minimum
// (running_min) or maximum (running_max) of source elements j .. j + 2r, for
// j = 0 .. n - 2r - 1, n being the source's shape[0]. Elements are read and
// written as floats whatever the tensors' type. The minimum and maximum
// filters run these over every row of a padded image, transpose, and run
// them again. A row shorter than one window writes nothing.
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"

void running_min(tensor_t* dst, const tensor_t* src, uint32_t r);
void running_max(tensor_t* dst, const tensor_t* src, uint32_t r);
