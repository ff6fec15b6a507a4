// Weight files of the built-in convolutional models.
//
// Every model's parameters (weights, biases, batch-normalisation scale, mean
// and shift) come from one file "<model>.xrw" in the weight folder, holding
// the arrays in the models' storage order: layers in the order they run, each
// layer's arrays weights then bias (dense), weights (convolution), scale then
// mean then shift (batch normalisation), back to back. A file is accepted only
// when it names the model, holds exactly the model's parameter count and lists
// exactly the model's array lengths in order; anything else is refused with a
// level-5 line naming the file, and nothing of it is kept.
//
// File layout (all numbers little-endian):
//   0   char[8]  magic "XRCNNWT1"
//   8   char[32] model name, NUL-padded
//   40  u32      flags: bit 0 = placeholder (untrained) values
//   44  u32      parameter count P
//   48  u32      array count A
//   52  char[64] free note, NUL-padded (placeholders say so here too)
//   116 u32[A]   array lengths, in storage order; their sum is P
//   ... f32[P]   the values
// and nothing after them.
//
// The weight folder is the folder "predict" beside the binary that holds the
// sensor library (the test library or a test program, both in build/bin), or
// the folder given to XrPredictSetWeightDir. Placeholder files are generated
// by the build (sensorlib/data/predict/); trained files replace them there.
#pragma once

#include <cstdint>

enum XrCnnParamKind : uint8_t {
    XR_CNN_WEIGHTS = 0,   // convolution or dense weights
    XR_CNN_BIAS = 1,      // dense bias
    XR_CNN_BN_SCALE = 2,  // batch normalisation
    XR_CNN_BN_MEAN = 3,
    XR_CNN_BN_SHIFT = 4,
};

// One parameter array: its length, kind and (for weights) the fan-in of one
// output, which the placeholder generator scales its values by.
struct ST_CnnParamArray {
    uint32_t length;
    uint8_t kind;
    uint32_t fan_in;
};

inline constexpr uint32_t kXrCnnMaxArrays = 256;

// The storage layout of one model's file: its arrays in order.
struct ST_CnnWeightShape {
    const char* model;
    uint32_t array_count;
    uint32_t param_count;
    ST_CnnParamArray arrays[kXrCnnMaxArrays];
};

// Values of one loaded file (data from XrSafeAlloc).
struct ST_CnnWeights {
    float* data;
    uint32_t count;
    bool placeholder;
};

// Status codes of the weight files.
enum XrCnnWeightStatus : int32_t {
    XR_CNN_W_OK = 0,
    XR_CNN_W_ARG = -1,        // null argument, or a path too long
    XR_CNN_W_MEM = -2,        // no memory for the values
    XR_CNN_W_OPEN = -3,       // file missing or unreadable
    XR_CNN_W_HEADER = -4,     // not a weight file, or another model's
    XR_CNN_W_COUNT = -5,      // parameter count differs from the model's
    XR_CNN_W_SHAPE = -6,      // array lengths differ from the model's
    XR_CNN_W_TRUNCATED = -7,  // shorter or longer than its header says
};

// Sets the weight folder (copied); null or "" returns to the default.
// -1 when the path does not fit (4095 bytes at most).
int32_t XrPredictSetWeightDir(const char* dir);
// The folder the next load reads from.
const char* XrPredictWeightDir(void);

// Loads "<folder>/<shape->model>.xrw" into out (released first). 0 or a
// status above; out is empty after a failure.
int32_t XrCnnWeightsLoad(const ST_CnnWeightShape* shape, ST_CnnWeights* out);
// Releases the values (empty weights are ignored).
void XrCnnWeightsRelease(ST_CnnWeights* weights);

// Writes a weight file for the shape with the given values (shape->param_count
// of them) and note. 0, -1 null argument, -3 the file cannot be written.
int32_t XrCnnWeightsWrite(const char* path, const ST_CnnWeightShape* shape, const float* values,
                          bool placeholder, const char* note);
// Deterministic placeholder values for the shape (a fixed generator seeded by
// the model name): weights uniform in +-sqrt(3 / fan_in), bias and BN mean and
// shift 0, BN scale 1. values holds shape->param_count floats.
void XrCnnPlaceholderValues(const ST_CnnWeightShape* shape, float* values);
