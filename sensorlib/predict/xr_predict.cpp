// Predictors, selection and lifecycle of the built-in models (see xr_predict.h).
//
// A prediction allocates only its input buffers (and the convolutions'
// scratch planes inside the forward pass) and releases them on its one exit
// path. The rate pointer is written only by find_max, and only when it found
// a winning output.
#include "sensorlib/predict/xr_predict.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/predict/xr_cnn_models.h"
#include "sensorlib/predict/xr_model_input.h"
#include "sensorlib/predict/xr_pair_input.h"

namespace {

// Runs built-in classifiers on sensor images and manages their set-up and release. A single-image
// prediction allocates an input, has it prepared, runs the forward pass for the chosen model and
// lets find_max pick the class and its rate; the pair path adds a softmax before that choice.
// Sensor type, method and selector decide which model runs, and set-up uses the same settings, so
// a change of settings calls for XrPredictModelReinit first. The Xr entry points share
// g_lastPredictRate, which keeps its earlier value when a prediction yields no class.
constexpr int32_t kPairRows = 160;
constexpr int32_t kPairCols = 40;

float* AllocFloats(int64_t n) {
    // Keeps the byte count within the 32-bit size argument, which would otherwise wrap to a small
    // allocation.
    if (n < 0 || n * 4 > 0xFFFFFF00LL) return nullptr;
    return static_cast<float*>(XrSafeAlloc(static_cast<uint32_t>(n * 4)));
}

// A verdict of a model with placeholder weights is never passed off as trained.
void NotePlaceholder(int32_t id, int32_t result) {
    if (result >= 0 && XrCnnModelPlaceholder(id)) {
        XR_LOG(XR_LOG_WARN,
               "brenvolta-lib:%s...verdict %d from PLACEHOLDER weights of %s, not a trained result\n",
               "predict", result, XrCnnModelName(id));
    }
}

// find_max over the two outputs of a single-input model after its forward pass.
int32_t RunSingle(int32_t id, const float* input, float* rate) {
    int32_t fwd = -1;
    switch (id) {
        case XR_MODEL_FAKE_160X40:
            fwd = fake_finger_model_160x40_forward(input);
            break;
        case XR_MODEL_FAKE_80X64:
            fwd = fake_finger_model_80x64_forward(input);
            break;
        case XR_MODEL_NO_FINGER_40X40:
            fwd = no_finger_model_40x40_forward(input);
            break;
        case XR_MODEL_NO_FINGER_120X40:
            fwd = no_finger_model_120x40_forward(input);
            break;
        case XR_MODEL_NO_FINGER_120X40B:
            fwd = no_finger_model_120x40b_forward(input);
            break;
        default:
            break;
    }
    if (fwd != 0) return -1;
    const int32_t result = find_max(XrCnnModelOutputs(id), 2, rate);
    NotePlaceholder(id, result);
    return result;
}

}  // namespace

// Decides the tall flag used throughout: tall sensors get the 160 x 40 and 120 x 40 inputs, others
// 80 x 64 and 40 x 40.
bool XrPredictTallSensor(uint16_t sensor_model_index) {
    return sensor_model_index == 9 || sensor_model_index == 10;
}

// ---- lifecycle ----

int32_t predict_pair_model_init(uint8_t method) { return method == 1 ? fake_finger_pair_model_init() : 0; }

int32_t predict_pair_model_release(void) { return fake_finger_pair_model_release(); }

int32_t predict_fake_model_init(int32_t tall) {
    return tall ? fake_finger_model_160x40_init() : fake_finger_model_80x64_init();
}

int32_t predict_fake_model_release(int32_t tall) {
    return tall ? fake_finger_model_160x40_release() : fake_finger_model_80x64_release();
}

// A tall sensor has two models, and predict_no_finger_model later picks one by selector. Both are
// attempted even if the first fails, and one failure makes the result -1.
int32_t predict_no_finger_model_init(int32_t tall, uint8_t selector) {
    if (!tall) return no_finger_model_40x40_init();
    const int32_t a = no_finger_model_120x40_init(selector);  // selector 2 or more: left uninitialised
    const int32_t b = no_finger_model_120x40b_init();
    return a == 0 && b == 0 ? 0 : -1;
}

// For a tall sensor the return value is that of the 120x40 model alone.
int32_t predict_no_finger_model_release(int32_t tall) {
    if (!tall) return no_finger_model_40x40_release();
    no_finger_model_120x40b_release();
    return no_finger_model_120x40_release();
}

// A failure is remembered but does not stop the rest: the no-finger models are still set up after
// a fake-finger model has failed. Version 0 skips the no-finger models, and a method other than 1
// or 2 sets up no fake-finger model.
int32_t predict_model_init_all(uint8_t method, uint8_t version, int32_t tall, uint8_t selector) {
    int32_t ret = 0;
    if (method == 1) {
        if (predict_pair_model_init(method) != 0) ret = -1;
    } else if (method == 2) {
        if (predict_fake_model_init(tall) != 0) ret = -1;
    }
    if (version != 0 && predict_no_finger_model_init(tall, selector) != 0) ret = -1;
    return ret;
}

// Releases what the given settings select, so it needs the method, version and tall flag used at
// set-up. Use XrPredictModelReleaseAll when those may have changed.
int32_t predict_model_release_all(uint8_t method, uint8_t version, int32_t tall) {
    if (method == 1) {
        predict_pair_model_release();
    } else if (method == 2) {
        predict_fake_model_release(tall);
    }
    if (version != 0) predict_no_finger_model_release(tall);
    return 0;
}

void XrPredictModelReleaseAll(void) {
    fake_finger_pair_model_release();
    fake_finger_model_160x40_release();
    fake_finger_model_80x64_release();
    no_finger_model_40x40_release();
    no_finger_model_120x40b_release();
    no_finger_model_120x40_release();
}

// Releases first, then sets up for the current sensor type, and finally logs one warning naming
// the models that report placeholder weights. The warning does not affect the return value.
int32_t XrPredictModelReinit(uint8_t method, uint8_t version, uint8_t selector) {
    const int32_t tall = XrPredictTallSensor(g_sensorModelIndex) ? 1 : 0;
    // Every model goes, not only those the new settings select: a model of
    // earlier settings must not outlive them.
    XrPredictModelReleaseAll();
    const int32_t ret = predict_model_init_all(method, version, tall, selector);
    char names[256];
    size_t used = 0;
    names[0] = '\0';
    for (int32_t id = 0; id < XR_MODEL_COUNT; ++id) {
        if (!XrCnnModelPlaceholder(id)) continue;
        // The separator is written only after a name has been kept, so the list never starts with
        // a comma.
        const int n = std::snprintf(names + used, sizeof names - used, "%s%s", used > 0 ? ", " : "",
                                    XrCnnModelName(id));
        // snprintf returns the length it wanted, so used moves on only if the whole name fitted.
        // With 6 bytes left, a piece of 10 characters does not count, and the next name is written
        // over it from the same position.
        if (n > 0 && static_cast<size_t>(n) < sizeof names - used) used += static_cast<size_t>(n);
    }
    if (used > 0) {
        XR_LOG(XR_LOG_WARN,
               "brenvolta-lib:%s...running with PLACEHOLDER weights (untrained, verdicts are not "
               "meaningful): %s\n",
               "XrPredictModelReinit", names);
    }
    return ret;
}

// ---- softmax and find_max ----

void softmax(float* values, int32_t n) {
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        values[i] = static_cast<float>(std::exp(static_cast<double>(values[i])));
        sum += values[i];
    }
    for (int32_t i = 0; i < n; ++i) values[i] /= sum;
}

// Returns the index of the largest value and stores that value in rate: {0.3, 0.7} gives 1 and
// 0.7. Of equal values the lower index wins.
int32_t find_max(const float* values, int32_t n, float* rate) {
    float best = -999999.0f;
    int32_t index = -1;
    for (int32_t i = 0; i < n; ++i) {
        // A NaN fails this comparison and is passed over.
        if (values[i] > best) {
            best = values[i];
            index = i;
        }
    }
    if (index < 0) {
        // Nothing above the start value (NaN outputs, n = 0): no class, no rate.
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...no output above -999999, ret = %d\n", "find_max", -1);
        return -1;
    }
    *rate = values[index];
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...detect ret = %d, detect rate = %f\n", "find_max", index,
           static_cast<double>(*rate));
    return index;
}

// ---- predictors ----

int32_t predict_no_finger_model(const uint8_t* image, int32_t rows, int32_t cols, uint8_t enable,
                                uint8_t selector, int32_t tall, float* rate) {
    const int32_t model_rows = tall ? 120 : 40;
    const int32_t model_cols = 40;
    float* input = AllocFloats(static_cast<int64_t>(model_rows) * model_cols);
    if (input == nullptr) return -1;
    int32_t ret = -1;
    // The input is prepared before enable is tested, so a disabled call still does that work and
    // returns -1.
    if (XrPrepModelInput(image, rows, cols, model_rows, model_cols, input) == 0 && enable != 0) {
        // Selectors 0 and 1 use the first tall model, higher ones the second; for other sensors
        // the selector has no effect.
        const int32_t id = !tall ? XR_MODEL_NO_FINGER_40X40
                                 : (selector <= 1 ? XR_MODEL_NO_FINGER_120X40 : XR_MODEL_NO_FINGER_120X40B);
        ret = RunSingle(id, input, rate);
    }
    XrSafeFree(input);
    return ret;
}

// Same course as predict_no_finger_model, with method in the role of enable: a value other than 2
// returns -1.
int32_t predict_fake_finger_model(const uint8_t* image, int32_t rows, int32_t cols, uint8_t method,
                                  int32_t tall, float* rate) {
    // The buffer, the preparation and the forward pass must agree on this size, so change it only
    // together with the model chosen below.
    const int32_t model_rows = tall ? 160 : 80;
    const int32_t model_cols = tall ? 40 : 64;
    float* input = AllocFloats(static_cast<int64_t>(model_rows) * model_cols);
    if (input == nullptr) return -1;
    int32_t ret = -1;
    if (XrPrepModelInput(image, rows, cols, model_rows, model_cols, input) == 0 && method == 2) {
        ret = RunSingle(tall ? XR_MODEL_FAKE_160X40 : XR_MODEL_FAKE_80X64, input, rate);
    }
    XrSafeFree(input);
    return ret;
}

// Takes two prepared inputs of 160 x 40 floats and does not check their size;
// predict_fake_finger_pair_model does that before calling.
int32_t fake_finger_pair_model_run(const float* input_a, const float* input_b, float* rate) {
    if (fake_finger_pair_model_forward(input_a, input_b) != 0) return -1;
    float probs[2];
    // softmax overwrites its argument, so it gets a copy and the model's own outputs stay as they
    // were.
    std::memcpy(probs, XrCnnModelOutputs(XR_MODEL_FAKE_PAIR), sizeof probs);
    softmax(probs, 2);
    const int32_t result = find_max(probs, 2, rate);
    NotePlaceholder(XR_MODEL_FAKE_PAIR, result);
    return result;
}

// Returns the class index, -2 when an input buffer cannot be allocated and -1 for other failures.
// Both caller images are changed in place once the preparation gets to work, so they should not be
// reused as the original images.
int32_t predict_fake_finger_pair_model(float* enrolled, float* live, const float* alignment, int32_t rows,
                                       int32_t cols, int32_t model_rows, int32_t model_cols, int32_t method,
                                       float* rate) {
    const int64_t n = static_cast<int64_t>(model_rows) * model_cols;
    float* a = AllocFloats(n);
    float* b = AllocFloats(n);
    int32_t ret = -1;
    do {
        if (a == nullptr || b == nullptr) {
            ret = -2;
            break;
        }
        // The pair model reads exactly 160 x 40 floats per input.
        if (method != 1 || model_rows != kPairRows || model_cols != kPairCols) break;
        if (XrPrepFakeFingerPairInput(enrolled, live, a, b, alignment, rows, cols, model_rows, model_cols) !=
            0)
            break;
        ret = fake_finger_pair_model_run(a, b, rate);
    } while (false);
    XrSafeFree(b);
    XrSafeFree(a);
    return ret;
}

// Takes the tall flag from the current sensor index, so that index must match the one the models
// were set up for. The rate goes to g_lastPredictRate; check the return value before reading it,
// since on failure it still belongs to an earlier prediction.
int32_t XrEnrollNonFingerPredict(const uint8_t* image, int32_t rows, int32_t cols, uint8_t enable,
                                 uint8_t selector) {
    const int32_t t0 = XrTimeNow();
    const int32_t tall = XrPredictTallSensor(g_sensorModelIndex) ? 1 : 0;
    const int32_t ret =
        predict_no_finger_model(image, rows, cols, enable, selector, tall, &g_lastPredictRate);
    XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...predict_no_finger_model cost time = %d ms\n",
                     "XrEnrollNonFingerPredict");
    return ret;
}

// Differs from XrEnrollNonFingerPredict only in the name it logs, so a change to one normally
// belongs in the other as well.
int32_t XrIdentifyNonFingerPredict(const uint8_t* image, int32_t rows, int32_t cols, uint8_t enable,
                                   uint8_t selector) {
    const int32_t t0 = XrTimeNow();
    const int32_t tall = XrPredictTallSensor(g_sensorModelIndex) ? 1 : 0;
    const int32_t ret =
        predict_no_finger_model(image, rows, cols, enable, selector, tall, &g_lastPredictRate);
    XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...predict_no_finger_model cost time = %d ms\n",
                     "XrIdentifyNonFingerPredict");
    return ret;
}

// The single-image check: method must be 2, otherwise the result is -1 and the shared rate is
// kept.
int32_t XrFakeFingerPredict_Method2(const uint8_t* image, int32_t rows, int32_t cols, uint8_t method) {
    const int32_t t0 = XrTimeNow();
    const int32_t tall = XrPredictTallSensor(g_sensorModelIndex) ? 1 : 0;
    const int32_t ret = predict_fake_finger_model(image, rows, cols, method, tall, &g_lastPredictRate);
    XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...predict_fake_finger_model cost time = %d ms\n",
                     "XrFakeFingerPredict_Method2");
    return ret;
}

// The pair check: method must be 1. The model size is fixed here, so no sensor type is consulted.
int32_t XrFakeFingerPredict(float* enrolled, float* live, int32_t rows, int32_t cols, const float* alignment,
                            uint8_t method) {
    return predict_fake_finger_pair_model(enrolled, live, alignment, rows, cols, kPairRows, kPairCols, method,
                                          &g_lastPredictRate);
}

// Runs the fake-finger model that method selects and then, if enabled, the no-finger model. With
// neither selected it returns 0 and leaves rate alone.
int32_t predict_dispatch(const uint8_t* image, int32_t rows, int32_t cols, uint8_t method, uint8_t enable,
                         uint8_t selector, float* enrolled, float* live, const float* alignment,
                         int32_t model_rows, int32_t model_cols, int32_t tall, float* rate) {
    int32_t ret = 0;
    if (method == 1) {
        ret = predict_fake_finger_pair_model(enrolled, live, alignment, rows, cols, model_rows, model_cols, 1,
                                             rate);
    } else if (method == 2) {
        ret = predict_fake_finger_model(image, rows, cols, 2, tall, rate);
    }
    // Replaces the earlier verdict: with method 2 and enable set, both models run but the
    // no-finger result is returned. If that one fails, the result is -1 while rate may still hold
    // the fake-finger value.
    if (enable != 0) ret = predict_no_finger_model(image, rows, cols, enable, selector, tall, rate);
    return ret;
}
