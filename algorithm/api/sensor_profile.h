// The two sensor profiles of the algorithm library, 128 x 80 (rows x
// columns) and 80 x 64: matching thresholds, keypoint and descriptor
// parameters written into algo_param, and the anti-spoofing input transform
// and weight loader installed in the as_transform / as_load_weights slots.
//
// ormel_algo_init selects the profile after it copied the init record and
// before it computes the store sizes, then loads the profile's weight file
// (as_weights_128x80.bin / as_weights_80x64.bin, see as_weight_file.h) once
// per process and folder. Without a usable file the loader fills zeros and the
// state says so; the shipped files hold placeholder values, not a trained
// model, and init logs that once.
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"
#include "algorithm/liveness/as_weights.h"

enum sensor_profile_id_t : int32_t {
    SENSOR_PROFILE_NONE = 0,
    SENSOR_PROFILE_128X80 = 1,
    SENSOR_PROFILE_80X64 = 2
};
enum as_weights_state_t : int32_t {
    AS_WEIGHTS_MISSING = 0,      // no usable file: the loader fills zeros
    AS_WEIGHTS_PLACEHOLDER = 1,  // a file marked as placeholder values
    AS_WEIGHTS_TRAINED = 2,      // a file not marked as placeholder
};

// (128, 80) or (80, 64), rows first: applies the profile, 0; any other pair
// -3 and nothing changes.
int32_t select_sensor_profile(uint32_t height, uint32_t width);
void profile_128x80_init();
void profile_80x64_init();
// The profile last applied (kept after a -3 init).
sensor_profile_id_t current_sensor_profile();

// Clamp, shift and scale of the negated raw frame onto 0..255 (float tensor,
// in place).
void profile_128x80_as_transform(tensor_t* t);
void profile_80x64_as_transform(tensor_t* t);
// Fill all 1106 floats from the loaded weights (zeros when none); return w.
as_weights_t* profile_128x80_as_weights(as_weights_t* w);
as_weights_t* profile_80x64_as_weights(as_weights_t* w);

// Reads the weight file of the current profile unless it was read from the
// same folder before; logs a refused file (level 5) and placeholder values
// (level 3) when it reads. Called by ormel_algo_init.
void sensor_profile_load_weights();
as_weights_state_t sensor_profile_weights_state(sensor_profile_id_t profile);
// The weight file name of a profile ("as_weights_128x80.bin"), or null.
const char* sensor_profile_weight_file(sensor_profile_id_t profile);
