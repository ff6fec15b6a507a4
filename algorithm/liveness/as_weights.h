// The weight record of the anti-spoofing network: 1106 single-precision
// floats with no gaps, in the network's field order. Note that the dense
// layer's weights and bias stand before the last normalisation pair in the
// record although that normalisation is applied first. Filled by the sensor
// profile's loader (algorithm/api/sensor_profile.h) from a weight file.
#pragma once

#include <cstddef>

struct as_weights_t {
    float conv1_weight[144];  // 16 filters of 3 x 3, filter, row, column
    float bn1_scale[16];
    float bn1_shift[16];
    float pw1_weight[256];  // [output channel][input channel]
    float bn2_scale[16];
    float bn2_shift[16];
    float pw2_weight[256];
    float bn3_scale[16];
    float bn3_shift[16];
    float pw3_weight[256];
    float bn4_scale[16];
    float bn4_shift[16];
    float fc_weight[32];  // [class 2][feature 16]
    float fc_bias[2];
    float bn5_scale[16];  // applied to the 16 global averages
    float bn5_shift[16];
};

enum { AS_WEIGHT_COUNT = 1106 };
static_assert(sizeof(as_weights_t) == 4424 && sizeof(as_weights_t) == AS_WEIGHT_COUNT * 4);
static_assert(offsetof(as_weights_t, conv1_weight) == 0);
static_assert(offsetof(as_weights_t, bn1_scale) == 144 * 4);
static_assert(offsetof(as_weights_t, bn1_shift) == 160 * 4);
static_assert(offsetof(as_weights_t, pw1_weight) == 176 * 4);
static_assert(offsetof(as_weights_t, bn2_scale) == 432 * 4);
static_assert(offsetof(as_weights_t, bn2_shift) == 448 * 4);
static_assert(offsetof(as_weights_t, pw2_weight) == 464 * 4);
static_assert(offsetof(as_weights_t, bn3_scale) == 720 * 4);
static_assert(offsetof(as_weights_t, bn3_shift) == 736 * 4);
static_assert(offsetof(as_weights_t, pw3_weight) == 752 * 4);
static_assert(offsetof(as_weights_t, bn4_scale) == 1008 * 4);
static_assert(offsetof(as_weights_t, bn4_shift) == 1024 * 4);
static_assert(offsetof(as_weights_t, fc_weight) == 1040 * 4);
static_assert(offsetof(as_weights_t, fc_bias) == 1072 * 4);
static_assert(offsetof(as_weights_t, bn5_scale) == 1074 * 4);
static_assert(offsetof(as_weights_t, bn5_shift) == 1090 * 4);
