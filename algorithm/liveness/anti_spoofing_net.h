// The anti-spoofing network: a fixed small convolutional network that scores
// a transformed raw frame for two classes, 0 imitation and 1 live finger.
// Called by ormel_algo_anti_spoofing (algorithm/api/anti_spoofing.cpp) with
// the frame after the sensor profile's input transform (0 .. 255) and the
// profile's weights.
//
// The frame is resampled to 40 x 40 with resize_bilinear, cut to whole
// numbers, centred, convolved 3 x 3 with stride 2 into 16 channels of 20 x
// 20, pooled, sent through three channel-shift blocks with pointwise
// convolutions (the last residual adds the pooled stem), averaged globally and
// scored by a dense layer; every convolution is followed by a per-channel
// scale and shift. Always: the two work tensors (A 40 x 40 x 4, B 20 x 20 x
// 16, zero-filled, 25,600 bytes of data each) are the only memory taken
// (besides new data for converting an input of another element size, which
// the input keeps) and are released on every exit; the input's first 1,600 floats are overwritten
// (its other elements keep their values); reshapes keep three dimensions, so
// the core never reallocates a shape; the arithmetic is single precision in a
// fixed order, so a score is the same bit for bit on every machine. The
// network keeps no state between calls.
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"
#include "algorithm/liveness/as_weights.h"

enum {
    AS_NET_INPUT_MIN = 1600,  // elements of the input used as scratch
};

enum as_net_status_t : int32_t {
    AS_NET_RAN = 0,        // the network ran; the class and scores are set
    AS_NET_NO_MEMORY = 1,  // a work tensor could not be created
    AS_NET_REFUSED = 2,    // no input, or not (convertible to) a float tensor of 1600 elements
};

// Runs the network over input (converted to float first when it holds another
// element type). On AS_NET_RAN *live_class is 1 when score[1] > score[0] and
// 0 otherwise (equal scores, NaN), and score (when not null) receives both
// scores; on any other status *live_class is 0 and score is not written, and
// nothing of the input is written unless its conversion already changed it.
// Logs "-V-: anti-spoofing score: [ %f , %f ]" when it ran.
as_net_status_t anti_spoofing_net_run(tensor_t* input, const as_weights_t* weights, int32_t* live_class,
                                      float score[2]);

// 1 when the live class wins, 0 otherwise, also when the network could not
// run (see anti_spoofing_net_run for the status).
int32_t anti_spoofing_net(tensor_t* input, as_weights_t weights);
