// Image enhancement before binarisation: the first image step of template
// building. The 8-bit sample becomes a 16-bit image with seven fractional
// bits (grey level x 128, 0 .. 32640) smoothed by three 3 x 3 local means, on
// which keypoint detection runs; template building then shifts it back by 7
// and hands it to build_binary_image.
//
// Always: the work happens in a 16-bit buffer of the arena that replaces the
// tensor's data only when all three smoothing passes have run, so a failure
// leaves the tensor as it came (type, data and values).
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"

// image: [width, height] tensor of unsigned char ("char" is read as unsigned).
// 0: the tensor is unsigned short holding the smoothed grey levels x 128
// (its data replaced, its own 8-bit data released unless it is a view).
// -1: null or not an 8-bit image, or a conversion or smoothing pass could not
// get memory; the tensor is unchanged, and template building must fail.
int32_t image_enhance(tensor_t* image);
