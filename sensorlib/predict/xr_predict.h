// Predictor entry points, model selection and the models' lifecycle.
//
// Three questions are answered by the built-in models (xr_cnn_models.h):
// is the image a finger (no-finger models, when the non-finger detection
// version is 1), is the finger fake judged from one image (fake-finger method
// 2), and is it fake judged from the live image aligned to the enrolled image
// it matched (method 1, the pair model). The sensor model index
// g_sensorModelIndex (xr_state.h) picks the family: 9 and 10 are the tall
// sensors (160 x 40 and 120 x 40 inputs), every other index a compact one
// (80 x 64 and 40 x 40).
//
// Results: 0 the first class (real finger / finger), 1 the second (fake / not
// a finger), -1 failure (bad setting, model not initialised, preparation or
// allocation failed, no output above -999999), -2 the pair predictor could not
// allocate its inputs. A successful prediction stores its winning output in
// g_lastPredictRate; a failed one leaves it as it was.
//
// Lifecycle: ormel_InitFpAlg calls XrPredictModelReinit (fake-finger method,
// non-finger detection version, enrolment net selector). It releases all six
// models, whatever the settings, and initialises those the settings select;
// predictions must use settings consistent with that call (a model that was
// not initialised refuses its forward pass, and the prediction reports -1).
// When a loaded weight file is a placeholder, the reinitialisation logs it
// once and every verdict of a placeholder model is logged as such.
//
// Reserved argument words of the original interface are left out. Callers:
// the sensor interface's public predictors and initialisation, the
// identification flow. One thread at a time, like the rest of the library.
#pragma once

#include <cstdint>

// ---- lifecycle ----

// Releases every model, then initialises those selected by the fake-finger
// method (1 pair model, 2 single-image model of the sensor family), the
// non-finger version (non-zero: the no-finger models of the family) and the
// enrolment selector (tall sensors: weight set 0 or 1 of
// no_finger_model_120x40, none for 2 or more). 0, or -1 when an initialisation
// failed (the others still ran).
int32_t XrPredictModelReinit(uint8_t method, uint8_t version, uint8_t selector);
// Releases all six models (the matcher's release and the library's teardown).
void XrPredictModelReleaseAll(void);

int32_t predict_model_init_all(uint8_t method, uint8_t version, int32_t tall, uint8_t selector);
int32_t predict_model_release_all(uint8_t method, uint8_t version, int32_t tall);
int32_t predict_pair_model_init(uint8_t method);
int32_t predict_pair_model_release(void);
int32_t predict_fake_model_init(int32_t tall);
int32_t predict_fake_model_release(int32_t tall);
int32_t predict_no_finger_model_init(int32_t tall, uint8_t selector);
int32_t predict_no_finger_model_release(int32_t tall);

// True for the tall sensor model indexes 9 (QV6109) and 10 (QV6110).
bool XrPredictTallSensor(uint16_t sensor_model_index);

// ---- predictors ----

// Is the 8-bit rows x cols image a finger? enable is the non-finger detection
// version (0 gives -1), selector the net selector.
int32_t predict_no_finger_model(const uint8_t* image, int32_t rows, int32_t cols, uint8_t enable,
                                uint8_t selector, int32_t tall, float* rate);
// Is the finger fake (method 2 only; other methods give -1)?
int32_t predict_fake_finger_model(const uint8_t* image, int32_t rows, int32_t cols, uint8_t method,
                                  int32_t tall, float* rate);
// Method 1 on float images (0..255, rows x cols) and the six floats of the
// match's alignment; both images are changed in place. model_rows x
// model_cols must be the pair model's 160 x 40 (else -1).
int32_t predict_fake_finger_pair_model(float* enrolled, float* live, const float* alignment, int32_t rows,
                                       int32_t cols, int32_t model_rows, int32_t model_cols, int32_t method,
                                       float* rate);
// Pair model forward pass, softmax, find_max.
int32_t fake_finger_pair_model_run(const float* input_a, const float* input_b, float* rate);

// values[i] = exp(values[i]) (double, rounded to float) / their float sum.
void softmax(float* values, int32_t n);
// Index of the first strictly largest value above -999999.0, its value in
// *rate; -1 (rate untouched) when no value exceeds -999999.0.
int32_t find_max(const float* values, int32_t n, float* rate);

// Timed wrappers writing g_lastPredictRate. The two non-finger ones differ
// only in the name they log.
int32_t XrEnrollNonFingerPredict(const uint8_t* image, int32_t rows, int32_t cols, uint8_t enable,
                                 uint8_t selector);
int32_t XrIdentifyNonFingerPredict(const uint8_t* image, int32_t rows, int32_t cols, uint8_t enable,
                                   uint8_t selector);
int32_t XrFakeFingerPredict_Method2(const uint8_t* image, int32_t rows, int32_t cols, uint8_t method);
// Method 1 at the pair model's size, untimed.
int32_t XrFakeFingerPredict(float* enrolled, float* live, int32_t rows, int32_t cols, const float* alignment,
                            uint8_t method);

// Method 1 or 2 by method, then (enable non-zero) the no-finger question;
// the result of the last predictor run, 0 when none ran.
int32_t predict_dispatch(const uint8_t* image, int32_t rows, int32_t cols, uint8_t method, uint8_t enable,
                         uint8_t selector, float* enrolled, float* live, const float* alignment,
                         int32_t model_rows, int32_t model_cols, int32_t tall, float* rate);
