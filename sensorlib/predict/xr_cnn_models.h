// The six built-in convolutional models: three fake-finger models
// (fake_finger_model_160x40 for tall sensors, fake_finger_model_80x64 for
// compact ones, fake_finger_pair_model on an enrolled and a live image) and
// three no-finger models (no_finger_model_40x40, no_finger_model_120x40 with
// two weight sets, no_finger_model_120x40b).
//
// Five of them are one single-input network: a model-specific stem to
// 8 x 40 x 40, a body of three units (1: 40 x 40; 2: to 20 x 20; 3: to
// 10 x 10; each unit two concatenated convolution pairs around a channel
// attention whose weights are leaky-ReLU outputs) and a head (leaky ReLU, 2 x 2
// max pooling to 200, dense 200-50-20-2 with batch normalisation and leaky
// ReLU). The pair model runs a wider backbone of the same units on each input,
// multiplies the two 800-value features element-wise and maps the product by
// dense 800-200-100-2. Output 0 is the first class (real finger / finger),
// output 1 the second (fake / not a finger).
//
// Each model is a static chain of layer records (xr_cnn_layer.h) whose
// parameter words point into the model's weight file (xr_cnn_weights.h),
// loaded by its initialisation and released with it. Initialisation releases
// what an earlier one left, loads the weights, fills every record and
// allocates every owned output; it returns 0, or -1 for a refused weight file
// or a failed allocation (what was allocated stays until the release). A
// model counts as initialised only after a complete initialisation; the
// forward pass of a model that is not initialised returns -1 and touches
// nothing, as does a forward pass in which a layer operation fails (its
// convolution scratch buffers could not be had). Release frees every owned
// output and the weights and clears the records' output words; it does
// nothing to a model never initialised. Callers: the predictors
// (xr_predict.h); the matcher's release releases the models.
#pragma once

#include <cstdint>

#include "sensorlib/predict/xr_cnn_layer.h"
#include "sensorlib/predict/xr_cnn_weights.h"

// One convolution with its batch normalisation and activation record.
struct ST_CnnConvBlock {
    ST_CnnConvLayer conv;
    ST_CnnBnLayer bn;
    ST_CnnLayer act;  // unused where the step has no activation
};

// Channel attention: average pooling, dense n -> n/2, leaky ReLU,
// dense n/2 -> n, leaky ReLU, channel scaling.
struct ST_CnnAttention {
    ST_CnnLayer pool;
    ST_CnnDenseLayer squeeze;
    ST_CnnLayer squeeze_act;
    ST_CnnDenseLayer excite;
    ST_CnnLayer excite_act;
    ST_CnnScaleLayer scale;
};

// One unit of the body: conv 1x1 + BN + LReLU and depthwise conv 3x3 + BN +
// LReLU concatenated; in units 2 and 3 a stride-2 depthwise conv 3x3 + BN;
// attention; conv 1x1 + BN and depthwise conv 3x3 + BN concatenated.
struct ST_CnnUnit {
    ST_CnnConvBlock expand;
    ST_CnnConvBlock expand_dw;
    ST_CnnLayer concat1;
    ST_CnnConvBlock down;  // units 2 and 3 only
    ST_CnnAttention attention;
    ST_CnnConvBlock mix;
    ST_CnnConvBlock mix_dw;
    ST_CnnLayer concat2;
};

struct ST_CnnDenseBlock {
    ST_CnnDenseLayer dense;
    ST_CnnBnLayer bn;
    ST_CnnLayer act;
};

// A single-input model: input record, stem (up to three convolutions, BN,
// LReLU), body, head.
struct ST_CnnSingleModel {
    ST_CnnLayer input;
    ST_CnnConvLayer stem[3];
    ST_CnnBnLayer stem_bn;
    ST_CnnLayer stem_act;
    ST_CnnUnit unit[3];
    ST_CnnLayer head_act;
    ST_CnnLayer pool;
    ST_CnnLayer flatten;
    ST_CnnDenseBlock fc[2];
    ST_CnnDenseLayer out;
};

// The pair model: two input records, one backbone (stem of two convolutions,
// BN, LReLU, three units) run on each input, two feature copies, the product
// and the head.
struct ST_CnnPairModel {
    ST_CnnLayer input[2];
    ST_CnnConvLayer stem[2];
    ST_CnnBnLayer stem_bn;
    ST_CnnLayer stem_act;
    ST_CnnUnit unit[3];
    ST_CnnLayer feature[2];
    ST_CnnLayer product;
    ST_CnnLayer flatten;
    ST_CnnDenseBlock fc[2];
    ST_CnnDenseLayer out;
};

// Parameter counts.
inline constexpr uint32_t kFakeFinger160x40Params = 12012;
inline constexpr uint32_t kFakeFinger80x64Params = 12612;
inline constexpr uint32_t kFakeFingerPairParams = 182686;
inline constexpr uint32_t kNoFinger40x40Params = 11928;
inline constexpr uint32_t kNoFinger120x40Params = 11948;  // per weight set; the file holds two
inline constexpr uint32_t kNoFinger120x40bParams = 11948;

int32_t fake_finger_pair_model_init(void);
int32_t fake_finger_pair_model_release(void);
int32_t fake_finger_pair_model_forward(const float* input_a, const float* input_b);

int32_t fake_finger_model_160x40_init(void);
int32_t fake_finger_model_160x40_release(void);
int32_t fake_finger_model_160x40_forward(const float* input);

int32_t fake_finger_model_80x64_init(void);
int32_t fake_finger_model_80x64_release(void);
int32_t fake_finger_model_80x64_forward(const float* input);

int32_t no_finger_model_40x40_init(void);
int32_t no_finger_model_40x40_release(void);
int32_t no_finger_model_40x40_forward(const float* input);

// index 0: first weight set, 1: second; any other index returns 0 and leaves
// the model as it is (uninitialised after a release).
int32_t no_finger_model_120x40_init(uint8_t index);
int32_t no_finger_model_120x40_release(void);
int32_t no_finger_model_120x40_forward(const float* input);

int32_t no_finger_model_120x40b_init(void);
int32_t no_finger_model_120x40b_release(void);
int32_t no_finger_model_120x40b_forward(const float* input);

// The first (0) or second (1) weight set of no_finger_model_120x40 within its
// loaded table of 2 x 11,948 floats, the second directly after the first; null
// for any other index and while the table is not loaded (the sets live in the
// weight file and are loaded by the model's initialisation).
const float* no_finger_weight_table(int32_t index);

// The models by number, for the predictors, the tests and the benchmark.
enum XrCnnModelId : int32_t {
    XR_MODEL_FAKE_PAIR = 0,
    XR_MODEL_FAKE_160X40 = 1,
    XR_MODEL_FAKE_80X64 = 2,
    XR_MODEL_NO_FINGER_40X40 = 3,
    XR_MODEL_NO_FINGER_120X40 = 4,
    XR_MODEL_NO_FINGER_120X40B = 5,
    XR_MODEL_COUNT = 6,
};

// Name ("fake_finger_model_160x40", ...), also the weight file's stem.
const char* XrCnnModelName(int32_t id);
// The storage layout of the model's weight file (null for a bad id).
const ST_CnnWeightShape* XrCnnModelWeightShape(int32_t id);
// True after a complete initialisation, false after a release or a failure.
bool XrCnnModelInitialised(int32_t id);
// True when the model's loaded weights are placeholders.
bool XrCnnModelPlaceholder(int32_t id);
// The two outputs of the last forward pass (the last dense record's output);
// null while the model has no output buffer.
const float* XrCnnModelOutputs(int32_t id);

// The record chains, read-only, for tests that check what initialisation wrote.
const ST_CnnSingleModel* XrCnnSingleModelRecords(int32_t id);  // null for the pair model or a bad id
const ST_CnnPairModel* XrCnnPairModelRecords(void);
